#include "testing/Spawner.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

#include "qocore/base/plat/Mutex.h"
#include "qocore/base/plat/ScopeExit.h"

namespace yarl_test {

namespace {

// One fork asked of the spawner, on the asking thread's stack.
struct Request {
  const std::function<void()>* inChild = nullptr;
  sigset_t mask{};
  pid_t pid = -1;
  int error = 0;
  bool done = false;
};

[[noreturn]] void becomeChild(const Request& request, pid_t parent) {
  ::pthread_sigmask(SIG_SETMASK, &request.mask, nullptr);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(126);
  (*request.inChild)();
  ::_exit(127);
}

class Spawner {
 public:
  // Starts the thread with every signal blocked, which it keeps.
  explicit Spawner(Spawner* before) : owner_(::getpid()), before_(before) {
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    plat::ScopeExit restore([&] { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); });
    thread_ = std::thread([this] { serve(); });
  }
  // Only a spawner that lost the race to be the process's own is
  // destroyed, having forked nothing.
  ~Spawner() {
    {
      const plat::MutexLock lock(mutex_);
      stopping_ = true;
    }
    changed_.notifyAll();
    if (thread_.joinable()) thread_.join();
  }
  Spawner(const Spawner&) = delete;
  Spawner& operator=(const Spawner&) = delete;

  pid_t owner() const { return owner_; }
  // The process's own spawner is never destroyed: its thread waits in it
  // until the process ends.
  void keepForLife() { thread_.detach(); }

  pid_t fork(const std::function<void()>& inChild) {
    Request request;
    request.inChild = &inChild;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &request.mask);
    const plat::MutexLock lock(mutex_);
    while (request_ != nullptr) changed_.wait(mutex_);
    request_ = &request;
    changed_.notifyAll();
    while (!request.done) changed_.wait(mutex_);
    errno = request.error;
    return request.pid;
  }

 private:
  void serve() {
    const plat::MutexLock lock(mutex_);
    while (true) {
      while (!stopping_ && (request_ == nullptr || request_->done)) changed_.wait(mutex_);
      if (stopping_) return;
      Request& request = *request_;
      // The child takes no lock: this one, copied held, stays so there.
      request.pid = ::fork();
      if (request.pid == 0) becomeChild(request, owner_);
      request.error = request.pid < 0 ? errno : 0;
      request.done = true;
      request_ = nullptr;
      changed_.notifyAll();
    }
  }

  const pid_t owner_;
  // The spawner of the process this one was forked from, which its
  // parent's thread serves there: kept reachable, never used.
  Spawner* const before_;
  plat::Mutex mutex_;
  plat::CondVar changed_;
  // The fork asked for, on the asking thread's stack.
  Request* request_ PLAT_GUARDED_BY(mutex_) PLAT_PT_GUARDED_BY(mutex_) = nullptr;
  bool stopping_ PLAT_GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

std::atomic<Spawner*> current{nullptr};

Spawner& processSpawner() {
  const pid_t self = ::getpid();
  Spawner* found = current.load(std::memory_order_acquire);
  while (found == nullptr || found->owner() != self) {
    // None yet, or the one of the process this one was forked from (its
    // lock may have been copied held, its thread was not copied at all).
    auto fresh = std::make_unique<Spawner>(found);
    if (current.compare_exchange_strong(found, fresh.get(), std::memory_order_acq_rel)) {
      fresh->keepForLife();
      return *fresh.release();
    }
    // Another thread's came first, now in `found`.
  }
  return *found;
}

}  // namespace

pid_t forkFromSpawner(const std::function<void()>& inChild) { return processSpawner().fork(inChild); }

}  // namespace yarl_test

#include "testing/Spawner.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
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
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return request_ == nullptr; });
    request_ = &request;
    changed_.notify_all();
    changed_.wait(lock, [&] { return request.done; });
    errno = request.error;
    return request.pid;
  }

 private:
  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return stopping_ || (request_ != nullptr && !request_->done); });
      if (stopping_) return;
      Request& request = *request_;
      // The child takes no lock: this one, copied held, stays so there.
      request.pid = ::fork();
      if (request.pid == 0) becomeChild(request, owner_);
      request.error = request.pid < 0 ? errno : 0;
      request.done = true;
      request_ = nullptr;
      changed_.notify_all();
    }
  }

  const pid_t owner_;
  // The spawner of the process this one was forked from, which its
  // parent's thread serves there: kept reachable, never used.
  Spawner* const before_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Request* request_ = nullptr;
  bool stopping_ = false;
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

/*
 * A process-wide signal dispatcher. The asynchronous handler onSignal only writes the signal
 * number as one byte into the active FdKicker, and the event loop later reads those bytes in
 * kicked and runs every callback registered for that signal on the loop thread. addCallback
 * installs the handler and restores the default disposition once no registration for that signal
 * remains. ForkBlock blocks the registered signals around a fork so that the child can reset them.
 * signalName and sendSignal turn signal numbers into readable errors.
 */
#include "qocore/base/os/unix/SignalHandler.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "qocore/base/io/FdManager.h"
#include "qocore/base/plat/Exception.h"

namespace os {

namespace {

// What the signal handler writes into; swapped only on the loop thread.
constinit std::atomic<io::FdKicker*> activeKicker{nullptr};

// Signals above this do not fit the fork block's mask.
constexpr int kMaxForkBlockSignal = 32;

}  // namespace

// Allocated and never freed, so no static destructor tears it down at exit.
SignalHandler& SignalHandler::instance() {
  static SignalHandler* inst = new SignalHandler;
  return *inst;
}

// Runs in signal context, so it only loads the atomic pointer and writes one byte. errno is saved
// and restored because the write may change it under the interrupted code.
void SignalHandler::onSignal(int sig) {
  int savedErrno = errno;
  if (io::FdKicker* kicker = activeKicker.load(std::memory_order_acquire)) kicker->kick(static_cast<uint8_t>(sig));
  errno = savedErrno;
}

// A kicker belongs to one FdManager, so a new one is made when the calling thread's manager
// differs. The new one is published before the old one moves to retired_ rather than being
// destroyed, so a handler that already loaded the old pointer never writes into a freed object.
void SignalHandler::ensureKicker() {
  io::FdManager* current = io::FdManager::current();
  if (kicker_ && kicker_->manager() == current) return;
  auto fresh = std::make_unique<io::FdKicker>(this);
  activeKicker.store(fresh.get(), std::memory_order_release);
  if (kicker_) retired_.push_back(std::move(kicker_));
  kicker_ = std::move(fresh);
}

// The kicker exists before sigaction installs the handler, so a signal arriving at once already
// has somewhere to go. Adding the same pair twice runs the callback twice per signal, and one
// removal erases both entries.
void SignalHandler::addCallback(int sig, Callback* callback, bool add) {
  if (add) {
    ensureKicker();
    registrations_.push_back({sig, callback});
    struct sigaction action {};
    action.sa_handler = &SignalHandler::onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    if (::sigaction(sig, &action, nullptr) != 0) throw plat::SystemException("sigaction", errno);
    return;
  }
  // Removal also strips the pair from every list now being dispatched, so a callback that
  // unregisters itself or another during handleSignal is not called later in that round.
  auto same = [&](const Entry& e) { return e.sig == sig && e.callback == callback; };
  std::erase_if(registrations_, same);
  for (std::vector<Entry>* list : dispatching_) std::erase_if(*list, same);
  bool others = std::any_of(registrations_.begin(), registrations_.end(), [&](const Entry& e) { return e.sig == sig; });
  if (!others) ::signal(sig, SIG_DFL);
}

// Drains every queued signal byte and dispatches each in the order the handler wrote them.
void SignalHandler::kicked(io::FdKicker& /*kicker*/, rdr::InStream& in) {
  while (in.check(false, 1)) {
    int sig = in.readU8();
    in.setCheckpoint();
    dispatch(sig);
  }
}

// Iterates a copy, so callbacks may register or unregister freely. The copy is pushed on
// dispatching_ for removals to reach, and Pop takes it off even when a callback throws. Entries
// are taken from the back, so with A then B registered for one signal, B runs before A.
void SignalHandler::dispatch(int sig) {
  std::vector<Entry> list = registrations_;
  dispatching_.push_back(&list);
  struct Pop {
    std::vector<std::vector<Entry>*>& stack;
    ~Pop() { stack.pop_back(); }
  } pop{dispatching_};
  while (!list.empty()) {
    Entry entry = list.back();
    list.pop_back();
    if (entry.sig == sig) entry.callback->handleSignal(sig);
  }
}

// Builds both the sigset to block and a 32-bit mask with bit sig-1 set: signal 15 sets bit 14
// (0x4000). highest_ bounds the loop in resetInChild. Signals outside 1..32 are neither blocked
// nor recorded.
void SignalHandler::ForkBlock::block() {
  sigset_t set;
  sigemptyset(&set);
  set_ = 0;
  highest_ = 0;
  for (const Entry& e : instance().registrations_) {
    if (e.sig <= 0 || e.sig > kMaxForkBlockSignal) continue;
    set_ |= 1u << (e.sig - 1);
    highest_ = std::max(highest_, e.sig);
    sigaddset(&set, e.sig);
  }
  int rc = ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
  if (rc != 0) throw plat::SystemException("pthread_sigmask", rc);
  blocked_ = true;
}

// Puts every recorded signal back to SIG_DFL and leaves the mask alone. It is meant for the child
// after fork.
void SignalHandler::ForkBlock::resetInChild() const noexcept {
  for (int sig = 1; sig <= highest_; ++sig) {
    if (set_ & (1u << (sig - 1))) ::signal(sig, SIG_DFL);
  }
}

// Acts only after a successful block, so a second call or a failed block leaves the mask
// untouched.
void SignalHandler::ForkBlock::restore() noexcept {
  if (!blocked_) return;
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  blocked_ = false;
}

namespace {

struct SignalName {
  int sig;
  const char* name;
};

// By symbol: the numbers differ between systems, and some of the names
// exist only on some of them.
// clang-format off
constexpr SignalName kSignalNames[] = {
    {SIGHUP, "SIGHUP"},
    {SIGINT, "SIGINT"},
    {SIGQUIT, "SIGQUIT"},
    {SIGILL, "SIGILL"},
    {SIGTRAP, "SIGTRAP"},
    {SIGABRT, "SIGABRT"},
#ifdef SIGEMT
    {SIGEMT, "SIGEMT"},
#endif
    {SIGFPE, "SIGFPE"},
    {SIGKILL, "SIGKILL"},
    {SIGBUS, "SIGBUS"},
    {SIGSEGV, "SIGSEGV"},
    {SIGSYS, "SIGSYS"},
    {SIGPIPE, "SIGPIPE"},
    {SIGALRM, "SIGALRM"},
    {SIGTERM, "SIGTERM"},
    {SIGURG, "SIGURG"},
    {SIGSTOP, "SIGSTOP"},
    {SIGTSTP, "SIGTSTP"},
    {SIGCONT, "SIGCONT"},
    {SIGCHLD, "SIGCHLD"},
    {SIGTTIN, "SIGTTIN"},
    {SIGTTOU, "SIGTTOU"},
    {SIGIO, "SIGIO"},
    {SIGXCPU, "SIGXCPU"},
    {SIGXFSZ, "SIGXFSZ"},
    {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"},
    {SIGWINCH, "SIGWINCH"},
#ifdef SIGINFO
    {SIGINFO, "SIGINFO"},
#endif
    {SIGUSR1, "SIGUSR1"},
    {SIGUSR2, "SIGUSR2"},
};
// clang-format on

}  // namespace

// A linear search that returns null for any number not in the table.
const char* signalName(int sig) noexcept {
  for (const SignalName& row : kSignalNames)
    if (row.sig == sig) return row.name;
  return nullptr;
}

// errno is captured before signalName and snprintf can disturb it. An unnamed signal shows as its
// number, for example "kill(1234,40)".
void sendSignal(pid_t pid, int sig) {
  PLAT_ASSERT(pid > 0);
  if (::kill(pid, sig) == 0) return;
  int error = errno;
  char number[16];
  const char* name = signalName(sig);
  if (!name) {
    std::snprintf(number, sizeof number, "%d", sig);
    name = number;
  }
  throw plat::SystemExceptionFmt("kill(%ld,%s)", error, static_cast<long>(pid), name);
}

}  // namespace os

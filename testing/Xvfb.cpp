#include "testing/Xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "qocore/base/plat/ScopeExit.h"
#include "testing/Spawner.h"

namespace yarl_test {

namespace {

// The descriptor the server writes its display number to: the one after
// standard input, output and error.
constexpr int kChildDisplayFd = 3;
// "65535\n" and then some: a server that writes more before its line
// feed is not naming a display.
constexpr size_t kDisplayLineMax = 16;
constexpr off_t kLogTailMax = 64 * 1024;

std::string errnoText(const char* call, int error) { return std::string(call) + ": " + std::strerror(error); }

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("Xvfb: " + what); }

std::string findOnPath(const char* name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path && *path ? path : "/usr/bin:/bin";
  while (true) {
    const size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

// A descriptor numbered above the ones the child puts in place (0 to 3),
// so that putting one in place never overwrites another still to come.
plat::UniqueFd aboveChildSlots(plat::UniqueFd fd) {
  if (fd.get() > kChildDisplayFd) return fd;
  plat::UniqueFd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, kChildDisplayFd + 1));
  if (!moved) fail(errnoText("fcntl(F_DUPFD_CLOEXEC)", errno));
  return moved;
}

std::string describeStatus(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + ::sigabbrev_np(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// The screens Xvfb itself would refuse, refused before it is started.
void checkScreen(const XvfbScreen& screen) {
  if (screen.width < 1 || screen.width > 32767 || screen.height < 1 || screen.height > 32767)
    fail("a screen of " + std::to_string(screen.width) + " x " + std::to_string(screen.height) +
         " pixels is outside what X coordinates reach");
  if (screen.depth != 8 && screen.depth != 16 && screen.depth != 24 && screen.depth != 30 && screen.depth != 32)
    fail("no screen depth " + std::to_string(screen.depth));
  if (screen.dpi < 0) fail("a negative resolution");
}

// -noreset: a server that resets when its last client leaves would forget
// atoms and the keyboard between one test tool's connection and the
// next, and refuse a connection made during the reset.
std::vector<std::string> serverArguments(const std::string& path, const XvfbScreen& screen) {
  std::vector<std::string> args = {
      path,
      "-displayfd",
      std::to_string(kChildDisplayFd),
      "-nolisten",
      "tcp",
      "-noreset",
      "-screen",
      "0",
      std::to_string(screen.width) + "x" + std::to_string(screen.height) + "x" + std::to_string(screen.depth)};
  if (!screen.auth.empty()) {
    args.push_back("-auth");
    args.push_back(screen.auth);
  }
  if (screen.dpi > 0) {
    args.push_back("-dpi");
    args.push_back(std::to_string(screen.dpi));
  }
  if (!screen.composite) {
    args.push_back("-extension");
    args.push_back("Composite");
  }
  return args;
}

// The display a server named on its descriptor: a decimal number of at
// most five digits and a line feed, no higher than any X display.
// `withLog` adds the server's output to a refusal.
template <typename WithLog>
int parseDisplayLine(std::string_view text, const WithLog& withLog) {
  const size_t digits = text.find_first_not_of("0123456789");
  if (digits == 0 || digits > 5 || digits + 1 != text.size())
    fail(withLog("named its display as \"" + std::string(text.substr(0, text.size() - 1)) + "\", not a number"));
  const int number = std::atoi(std::string(text.substr(0, digits)).c_str());
  if (number > 65535) fail(withLog("named display " + std::to_string(number) + ", beyond any X display"));
  return number;
}

}  // namespace

Xvfb::Xvfb(const XvfbScreen& screen) {
  checkScreen(screen);
  const std::string path = findOnPath("Xvfb");
  if (path.empty()) fail("not found on PATH (scripts/deps.sh installs the package xvfb)");
  plat::UniqueFd readEnd = spawn(serverArguments(path, screen));
  // A failed start leaves nothing running (the server may have been
  // reaped already: then there is nothing to signal).
  plat::ScopeExit endServer([this] {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  });
  number_ = readDisplayNumber(readEnd, screen.startLimit);
  display_ = ":" + std::to_string(number_);
  endServer.dismiss();
}

plat::UniqueFd Xvfb::spawn(std::vector<std::string> args) {
  // Everything the child needs is made before the fork: it allocates
  // nothing between fork and exec.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) fail(errnoText("pipe2", errno));
  plat::UniqueFd readEnd(pipeFds[0]);
  plat::UniqueFd writeEnd = aboveChildSlots(plat::UniqueFd(pipeFds[1]));
  plat::UniqueFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!devNull) fail(errnoText("open(/dev/null)", errno));
  devNull = aboveChildSlots(std::move(devNull));
  log_.reset(::memfd_create("xvfb-output", MFD_CLOEXEC));
  if (!log_) fail(errnoText("memfd_create", errno));
  log_ = aboveChildSlots(std::move(log_));
  sigset_t noSignals;
  ::sigemptyset(&noSignals);

  // Forked from the spawner, not from this thread: the server ends with
  // the test process, SIGKILL included, and not with the thread that
  // started it.
  pid_ = forkFromSpawner([&] {
    // Blocked signals and ignored ones survive exec: a test thread that
    // blocks SIGTERM would make the server deaf to kill().  An X server
    // that finds SIGUSR1 ignored signals its parent with it when ready,
    // which would end a test process that never asked for it.
    ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGUSR1, SIGUSR2}) ::signal(sig, SIG_DFL);
    if (::dup2(devNull.get(), 0) < 0 || ::dup2(log_.get(), 1) < 0 || ::dup2(log_.get(), 2) < 0 ||
        ::dup2(writeEnd.get(), kChildDisplayFd) < 0)
      ::_exit(126);
    ::close_range(kChildDisplayFd + 1, ~0U, 0);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  });
  if (pid_ < 0) fail(errnoText("fork", errno));
  exited_.reset(::pidfd_open(pid_, 0));
  return readEnd;
}

int Xvfb::readDisplayNumber(const plat::UniqueFd& readEnd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto withLog = [this](const std::string& what) { return what + "; its output:\n" + serverLog(); };
  char line[kDisplayLineMax];
  size_t have = 0;
  while (std::memchr(line, '\n', have) == nullptr) {
    if (have == sizeof line) fail(withLog("named its display in more than " + std::to_string(sizeof line) + " bytes"));
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) fail(withLog("named no display within " + std::to_string(limit.count()) + " ms"));
    pollfd p{readEnd.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
    if (ready < 0 && errno != EINTR) fail(errnoText("poll", errno));
    if (ready <= 0) continue;
    const ssize_t n = ::read(readEnd.get(), line + have, sizeof line - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errnoText("read", errno));
    if (n == 0) {
      // It closed the descriptor without a number: it has ended, or is
      // about to.
      int status = 0;
      fail(withLog(reapBy(deadline, status) ? "ended (" + describeStatus(status) + ") before naming its display"
                                            : "closed its display descriptor without naming a display"));
    }
    have += static_cast<size_t>(n);
  }
  return parseDisplayLine(std::string_view(line, have), withLog);
}

Xvfb::~Xvfb() { kill(); }

bool Xvfb::reapBy(std::chrono::steady_clock::time_point deadline, int& status) {
  while (true) {
    const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_) {
      pid_ = -1;
      exited_.reset();
      return true;
    }
    if (reaped < 0 && errno != EINTR) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    if (exited_) {
      pollfd p{exited_.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
    } else {
      // Without a descriptor that says when it ends, look again shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

int Xvfb::kill(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  if (reapBy(std::chrono::steady_clock::now() + limit, status)) return status;
  // SIGKILL is not refused: the wait after it ends.
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  exited_.reset();
  return status;
}

std::string Xvfb::serverLog() const {
  struct stat st {};
  if (!log_ || ::fstat(log_.get(), &st) != 0) return {};
  const off_t from = st.st_size > kLogTailMax ? st.st_size - kLogTailMax : 0;
  std::string text(static_cast<size_t>(st.st_size - from), '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::pread(log_.get(), text.data() + got, text.size() - got, from + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  return text;
}

}  // namespace yarl_test

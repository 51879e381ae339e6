// The X server the tests start: a display of its own for each, a client
// connects, it ends by its process id however the test ends, and it
// serves on when the thread that started it ends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qocore/base/plat/ScopeExit.h"
#include "qocore/base/plat/UniqueFd.h"
#include "testing/FileFixtures.h"
#include "testing/RunUntil.h"
#include "testing/XClient.h"
#include "testing/Xvfb.h"

namespace yarl_test {
namespace {

// A process's start or end: the shared bound of a wait.
constexpr int kProcessWaitMs = static_cast<int>(kRunUntilBound.count());

bool processExists(pid_t pid) { return ::kill(pid, 0) == 0; }

// Readable once the process has ended; opened while it runs, so that its
// number cannot have been taken by another since.
plat::UniqueFd pidfdOf(pid_t pid) { return plat::UniqueFd(::pidfd_open(pid, 0)); }

bool endsWithin(const plat::UniqueFd& pidfd, int ms) {
  pollfd p{pidfd.get(), POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

// Runs `body` on a thread of its own and returns once that thread has
// ended as the kernel sees it: its task gone from /proc, which the kernel
// removes only after it has signalled the children the thread forked
// (PR_SET_PDEATHSIG).  A join alone returns before that.  False when the
// task outlived the bound; what `body` throws is thrown here.  No
// GoogleTest assertion inside: a forked starter calls it too.
bool onAThreadThatEnds(const std::function<void()>& body) {
  pid_t tid = -1;
  std::exception_ptr thrown;
  std::thread([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    try {
      body();
    } catch (...) {
      thrown = std::current_exception();
    }
  }).join();
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  const auto deadline = std::chrono::steady_clock::now() + kRunUntilBound;
  while (::access(task.c_str(), F_OK) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (thrown) std::rethrow_exception(thrown);
  return true;
}

// The wait status of a server ended on purpose by kill(): Xvfb ends on
// SIGTERM through its own handler (or by the signal), never by SIGKILL.
bool endedByKill(int status) { return WIFEXITED(status) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM); }

TEST(Xvfb, StartsWithTheScreenAskedAndAClientConnects) {
  struct Case {
    XvfbScreen screen;
    int width, height, depth;
    int millimetresWide;  // 0: not checked
  };
  // clang-format off
  const Case cases[] = {
      {{},                                            1280, 800, 24, 0},
      {{.width = 640, .height = 480, .dpi = 192},     640,  480, 24, 85},  // 640 / 192 * 25.4 mm
      {{.width = 320, .height = 200, .depth = 16},    320,  200, 16, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Xvfb server(c.screen);
    EXPECT_TRUE(std::regex_match(server.display(), std::regex(":[0-9]+"))) << server.display();
    EXPECT_EQ(server.display(), ":" + std::to_string(server.displayNumber()));
    ASSERT_GT(server.pid(), 0);
    EXPECT_TRUE(processExists(server.pid()));
    XClient client(server.display());
    EXPECT_EQ(client.screen().width_in_pixels, c.width);
    EXPECT_EQ(client.screen().height_in_pixels, c.height);
    EXPECT_EQ(client.screen().root_depth, c.depth);
    if (c.millimetresWide) {
      EXPECT_NEAR(client.screen().width_in_millimeters, c.millimetresWide, 1);
    }
  }
}

TEST(Xvfb, TwoServersAtOnceHaveDisplaysOfTheirOwn) {
  Xvfb first({.width = 640, .height = 480});
  Xvfb second({.width = 800, .height = 600});
  EXPECT_NE(first.display(), second.display());
  EXPECT_NE(first.pid(), second.pid());
  // Each display is its own server: each client sees its own screen.
  XClient a(first.display());
  XClient b(second.display());
  EXPECT_EQ(a.screen().width_in_pixels, 640);
  EXPECT_EQ(b.screen().width_in_pixels, 800);
}

TEST(Xvfb, KillEndsTheServerAndItsClientsConnectionsThenFail) {
  Xvfb server;
  const pid_t pid = server.pid();
  const std::string display = server.display();
  // A client of this server learns that it ended.  A new connection to
  // its display number would prove nothing: another test's server may
  // take the number as soon as it is free.
  XClient client(display);
  client.sync();
  const int status = server.kill();
  EXPECT_TRUE(endedByKill(status)) << status;
  EXPECT_EQ(server.pid(), -1);
  EXPECT_FALSE(processExists(pid));
  EXPECT_EQ(server.kill(), -1);
  try {
    client.sync();
    FAIL() << "a round trip to " << display << " after its server ended";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("X display " + display + ": sync"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("the connection broke"), std::string::npos) << e.what();
  }
}

// A server that does not end on SIGTERM within the bound (here: stopped,
// so the signal waits) is killed.
TEST(Xvfb, KillFallsBackToSigkill) {
  Xvfb server;
  ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
  const int status = server.kill(std::chrono::milliseconds(300));
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

// A server started on a thread that then ends (a helper thread, a pool's
// worker) serves on until the test ends it: the thread's end is not the
// test's.
TEST(Xvfb, AServerStartedOnAThreadThatEndsKeepsServing) {
  std::optional<Xvfb> server;
  ASSERT_TRUE(onAThreadThatEnds([&] { server.emplace(); })) << "the starting thread's task outlived the bound";
  ASSERT_TRUE(server.has_value());
  // A round trip after the thread's end: a server killed then answers none.
  XClient client(server->display());
  client.sync();
  const int status = server->kill();
  EXPECT_TRUE(endedByKill(status)) << status;
}

// The server ends with the process that started it, even when that one
// is SIGKILLed and runs no destructor, whichever of its threads started
// the server: its own, or one that had ended before the kill.
TEST(Xvfb, AServerOutlivesNoKilledStarter) {
  // The test process's own spawner runs before the starter is forked: the
  // starter, which has no copy of its thread, starts one of its own.
  Xvfb warmUp;
  for (const bool onEndedThread : {false, true}) {
    SCOPED_TRACE(onEndedThread ? "started on a thread that ended" : "started on the starter's own thread");
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    plat::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    const pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
      readEnd.reset();
      try {
        std::optional<Xvfb> server;
        if (onEndedThread) {
          if (!onAThreadThatEnds([&] { server.emplace(); })) ::_exit(3);
        } else {
          server.emplace();
        }
        // It still answers: it names itself only once it has outlived the
        // thread that started it.
        XClient(server->display()).sync();
        const pid_t pid = server->pid();
        if (::write(writeEnd.get(), &pid, sizeof pid) != sizeof pid) ::_exit(2);
        while (true) ::pause();
      } catch (...) {
        // Only the missing pid can say so: the parent reads an end instead.
        ::_exit(1);
      }
    }
    plat::ScopeExit reapStarter([starter] {
      ::kill(starter, SIGKILL);
      ::waitpid(starter, nullptr, 0);
    });
    writeEnd.reset();
    pid_t server = -1;
    pollfd p{readEnd.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, kProcessWaitMs), 1);
    ASSERT_EQ(::read(readEnd.get(), &server, sizeof server), static_cast<ssize_t>(sizeof server))
        << "the starter named no running server";
    const plat::UniqueFd serverEnded = pidfdOf(server);
    ASSERT_TRUE(serverEnded) << "the server " << server << " is not running";
    ASSERT_FALSE(endsWithin(serverEnded, 0));

    ASSERT_EQ(::kill(starter, SIGKILL), 0);
    ASSERT_EQ(::waitpid(starter, nullptr, 0), starter);
    reapStarter.dismiss();
    EXPECT_TRUE(endsWithin(serverEnded, kProcessWaitMs)) << "Xvfb " << server << " still runs";
  }
}

// The refused starts both starters share (tests/data/xvfb-refusals.txt),
// one a line: "<kind> | <what> | <message>".
struct Refusal {
  std::string kind, what, message;
};

std::vector<Refusal> readRefusals() {
  const char* data = std::getenv("YARL_TEST_DATA");
  const std::string path = std::string(data ? data : "data") + "/xvfb-refusals.txt";
  std::ifstream in(path);
  if (!in) ADD_FAILURE() << "cannot read " << path;
  std::vector<Refusal> refusals;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t first = line.find(" | ");
    const size_t second = line.rfind(" | ");
    if (first == std::string::npos || second == first) {
      ADD_FAILURE() << path << ": not \"<kind> | <what> | <message>\": " << line;
      continue;
    }
    std::string message = line.substr(second + 3);
    for (size_t at; (at = message.find("\\n")) != std::string::npos;) message.replace(at, 2, "\n");
    refusals.push_back({line.substr(0, first), line.substr(first + 3, second - first - 3), message});
  }
  return refusals;
}

// The screen of a "screen" case: "<width> <height> <depth> <dpi>".
XvfbScreen screenOf(const std::string& what) {
  XvfbScreen screen;
  std::istringstream in(what);
  in >> screen.width >> screen.height >> screen.depth >> screen.dpi;
  EXPECT_TRUE(in && in.eof()) << "not \"<width> <height> <depth> <dpi>\": " << what;
  return screen;
}

// Each refused start fails with its reason, never hangs, and leaves
// nothing running: a screen no X server has, no Xvfb on PATH, and a
// program on PATH in place of Xvfb that misbehaves.
TEST(Xvfb, AFailedStartSaysWhy) {
  TempDir bin;
  const char* saved = std::getenv("PATH");
  const std::string savedPath = saved ? saved : "";
  plat::ScopeExit restorePath([&] { ::setenv("PATH", savedPath.c_str(), 1); });
  const std::vector<Refusal> refusals = readRefusals();
  ASSERT_GE(refusals.size(), 10u);
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.kind + " | " + c.what);
    XvfbScreen screen;
    std::string script;
    if (c.kind == "screen") {
      screen = screenOf(c.what);
    } else if (c.kind == "script") {
      // "exec" keeps the script's process the one that is killed; PATH
      // holds the script's folder alone.
      ::setenv("PATH", bin.path().c_str(), 1);
      script = bin.write("Xvfb", "#!/bin/sh\n" + c.what + "\n", 0755);
    } else if (c.kind == "missing") {
      ::setenv("PATH", bin.path().c_str(), 1);
    } else {
      ADD_FAILURE() << "no kind of case " << c.kind;
      continue;
    }
    const bool timesOut = c.message.find("within") != std::string::npos ||
                          c.message.find("closed its display descriptor") != std::string::npos;
    screen.startLimit = timesOut ? std::chrono::milliseconds(500) : kRunUntilBound;
    try {
      Xvfb server(screen);
      ADD_FAILURE() << "started, on display " << server.display();
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // Nothing of the start is left, not even a child to reap.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    ::setenv("PATH", savedPath.c_str(), 1);
    if (!script.empty()) ::unlink(script.c_str());
  }
}

}  // namespace
}  // namespace yarl_test

// The X server the tests start: a display of its own for each, a client
// connects, and it ends by its process id however the test ends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "qocore/base/plat/ScopeExit.h"
#include "qocore/base/plat/UniqueFd.h"
#include "testing/FileFixtures.h"
#include "testing/XClient.h"
#include "testing/Xvfb.h"

namespace yarl_test {
namespace {

// Generous: Xvfb starts in well under a second, even under the
// sanitizers on a loaded machine.
constexpr int kProcessWaitMs = 30000;

bool processExists(pid_t pid) { return ::kill(pid, 0) == 0; }

// Readable once the process has ended; opened while it runs, so that its
// number cannot have been taken by another since.
plat::UniqueFd pidfdOf(pid_t pid) { return plat::UniqueFd(::pidfd_open(pid, 0)); }

bool endsWithin(const plat::UniqueFd& pidfd, int ms) {
  pollfd p{pidfd.get(), POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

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
  // Xvfb ends on SIGTERM by itself, through its own handler.
  EXPECT_TRUE(WIFEXITED(status) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)) << status;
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

// The server ends with the process that started it, even when that one
// is SIGKILLed and runs no destructor.
TEST(Xvfb, AServerOutlivesNoKilledStarter) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  plat::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    readEnd.reset();
    try {
      Xvfb server;
      const pid_t pid = server.pid();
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
  ASSERT_EQ(::read(readEnd.get(), &server, sizeof server), static_cast<ssize_t>(sizeof server));
  const plat::UniqueFd serverEnded = pidfdOf(server);
  ASSERT_TRUE(serverEnded) << "the server " << server << " is not running";
  ASSERT_FALSE(endsWithin(serverEnded, 0));

  ASSERT_EQ(::kill(starter, SIGKILL), 0);
  ASSERT_EQ(::waitpid(starter, nullptr, 0), starter);
  reapStarter.dismiss();
  EXPECT_TRUE(endsWithin(serverEnded, kProcessWaitMs)) << "Xvfb " << server << " still runs";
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
    screen.startLimit = timesOut ? std::chrono::milliseconds(500) : std::chrono::milliseconds(60000);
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

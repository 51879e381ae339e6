// The spawner the test tools fork the children that must end with the test
// process from (testing/Spawner.h).  That such a child outlives the thread
// that asked for it and ends with a killed test process is tested on the
// X server (XvfbTest.cpp), the child the tools start so.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qocore/base/plat/ScopeExit.h"
#include "qocore/base/plat/UniqueFd.h"
#include "testing/RunUntil.h"
#include "testing/Spawner.h"

namespace yarl_test {
namespace {

// Signal n as bit n - 1, as /proc/<pid>/status shows a mask.
uint64_t maskBits(const sigset_t& mask) {
  uint64_t bits = 0;
  for (int sig = 1; sig <= 64; ++sig)
    if (::sigismember(&mask, sig) == 1) bits |= uint64_t{1} << (sig - 1);
  return bits;
}

// Not the spawner's mask, which blocks every signal: blocked signals
// survive exec, and a child that blocks SIGTERM is deaf to the test's end
// of it.
TEST(Spawner, AChildStartsWithTheSignalMaskOfTheThreadThatAsked) {
  const std::vector<std::vector<int>> cases = {{}, {SIGUSR1, SIGTERM}};
  for (const std::vector<int>& blocked : cases) {
    SCOPED_TRACE(std::to_string(blocked.size()) + " signals blocked");
    sigset_t mask, previous;
    ::sigemptyset(&mask);
    for (const int sig : blocked) ::sigaddset(&mask, sig);
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &mask, &previous), 0);
    plat::ScopeExit restore([&] { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); });
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    plat::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);

    const pid_t child = forkFromSpawner([&] {
      sigset_t now;
      ::pthread_sigmask(SIG_SETMASK, nullptr, &now);
      const uint64_t bits = maskBits(now);
      ::_exit(::write(writeEnd.get(), &bits, sizeof bits) == sizeof bits ? 0 : 1);
    });
    ASSERT_GT(child, 0) << "fork: " << std::strerror(errno);
    writeEnd.reset();
    uint64_t seen = ~uint64_t{0};
    pollfd p{readEnd.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, static_cast<int>(kRunUntilBound.count())), 1);
    EXPECT_EQ(::read(readEnd.get(), &seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(seen, maskBits(mask));
  }
}

}  // namespace
}  // namespace yarl_test

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "qocore/base/os/tests/ChannelFixture.h"
#include "qocore/base/os/unix/ChannelLock.h"
#include "qocore/base/os/unix/NamedPipeListener.h"
#include "qocore/base/plat/Exception.h"
#include "testing/FailureOf.h"

namespace {

using yarl_test::failureOf;

class ChannelLockTest : public os_test::ChannelTest {
 protected:
  std::string lockPath() const {
    return std::string(os::makeUniqueName("SetupComms", nullptr, nullptr, 0, -1).c_str()) + ".lock";
  }
};

// One holder at a time, two objects of one process included (each open
// of the file is a holder of its own), until the holder lets go.
TEST_F(ChannelLockTest, OneHolderAtATimeUntilItLetsGo) {
  const std::string path = lockPath();
  os::ChannelLock first(path.c_str()), second(path.c_str());
  EXPECT_TRUE(first.tryTake());
  EXPECT_TRUE(first.tryTake()) << "taken again by its holder";
  EXPECT_FALSE(second.tryTake());
  EXPECT_FALSE(second.held());
  first.release();
  EXPECT_TRUE(second.tryTake());
  EXPECT_FALSE(first.tryTake());
  // The file lies in the channels' private folder, and is private itself.
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((tmp_ / (".yarl-" + std::to_string(::geteuid()))).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// A holder that is killed takes its lock with it: nothing stale stays
// that would keep every later start from being the one.
TEST_F(ChannelLockTest, AHolderKilledLeavesNoLockBehind) {
  const std::string path = lockPath();
  os::ChannelLock mine(path.c_str());
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  EXPECT_FALSE(mine.tryTake());
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(mine.tryTake());
}

// The name is the lock's only when it is a plain file: a link (to a file
// someone else chose), a FIFO (whose open would block) or a folder is
// refused, saying why.
TEST_F(ChannelLockTest, WhatIsNotAPlainFileIsRefused) {
  const std::string path = lockPath();
  const std::string elsewhere = tmp_ / "elsewhere";
  struct Case {
    const char* what;
    std::function<int()> make;
    const char* message;
  };
  const Case cases[] = {
      {"a link", [&] { return ::symlink(elsewhere.c_str(), path.c_str()); }, "open("},
      {"a FIFO", [&] { return ::mkfifo(path.c_str(), 0600); }, "Unsafe lock file"},
      {"a folder", [&] { return ::mkdir(path.c_str(), 0700); }, "open("},
  };
  os::preparePrivateDir((tmp_ / (".yarl-" + std::to_string(::geteuid()))).c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.make(), 0);
    const std::string failure = failureOf<plat::SystemException>([&] { os::ChannelLock lock(path.c_str()); });
    EXPECT_NE(failure.find(c.message), std::string::npos) << failure;
    EXPECT_NE(failure.find(path), std::string::npos) << failure;
    ASSERT_EQ(::remove(path.c_str()), 0);
  }
  struct stat info {};
  EXPECT_NE(::lstat(elsewhere.c_str(), &info), 0) << "the link was followed";
}

}  // namespace

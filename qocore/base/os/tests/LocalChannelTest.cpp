/*
 * Tests local Unix-socket channels: how os::makeUniqueName builds a path inside a per-user folder
 * under the fixture's tmp_, how channel and folder names are matched and parsed, and how
 * NamedPipeListener binds its file, refuses a live second listener, replaces a stale file and
 * removes only a file that is still its own. Further tests cover the path-length limit, recreation
 * of a deleted file, peer-uid checks, refusal of unsafe folders, cleanup of stale files and
 * ioFromFd's choice of connection kind. Accepts and refreshes only happen while the fixture's
 * loop_ is turned with os_test::turnUntil. Two tests need root, because they fork or switch to the
 * nobody user.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "qocore/base/io/FdSelectManager.h"
#include "qocore/base/io/Io.h"
#include "qocore/base/os/AppDirs.h"
#include "qocore/base/os/AppInfo.h"
#include "qocore/base/os/IoFromFd.h"
#include "qocore/base/os/tests/ChannelFixture.h"
#include "qocore/base/os/tests/ChildHelpers.h"
#include "qocore/base/os/unix/NamedPipeListener.h"
#include "qocore/base/os/unix/UnixIo.h"
#include "qocore/base/plat/Exception.h"
#include "testing/FailureOf.h"
#include "testing/FileFixtures.h"

namespace {

using os::NamedPipeListener;
using yarl_test::failureOf;

// Collects accepted connections (and shuts them down at the end).
struct Accepted : io::IoAcceptor {
  ~Accepted() override {
    for (io::Io* io : ios) io->shutdown(false, false);
  }
  // The listener calls this for each accepted connection, in order of acceptance, so ios[0] is the
  // first client's server side.
  void acceptIo(io::Io* io) override { ios.push_back(io); }
  std::vector<io::Io*> ios;
};

// Ends a connection that never got a handler.
void end(io::Io* io) { io->shutdown(false, false); }

// The tests check what these options produce: a folder with mode 0700 and a socket file with mode
// 0600 plus the sticky bit.
NamedPipeListener::Options privateChannel() {
  NamedPipeListener::Options options;
  options.createDirectory = true;
  options.makePrivate = true;
  return options;
}

class LocalChannelTest : public os_test::ChannelTest {
 protected:
  // This is the per-user folder the code under test is expected to use; for example, uid 501 gives
  // tmp_/.yarl-501.
  std::string channelDir(uid_t uid) const { return tmp_ / (".yarl-" + std::to_string(uid)); }
};

TEST_F(LocalChannelTest, UniqueNames) {
  std::string dir = channelDir(::geteuid());
  std::string pid = std::to_string(::getpid());
  struct Case {
    const char* user;
    const char* prefix;
    int64_t number;
    int index;
    std::string expected;
  };
  // The cases trace the suffix rules. Number 0 with index -1 or 0 adds nothing, and index 2 adds
  // ".0.2". Number 812 alone adds ".812", and with index 0 it adds ".812.0". Number -1 stands for
  // this process's pid.
  const Case cases[] = {
      {nullptr, nullptr, 0, -1, dir + "/vuzovu.SetupComms"},
      {nullptr, nullptr, 0, 0, dir + "/vuzovu.SetupComms"},
      {nullptr, nullptr, 0, 2, dir + "/vuzovu.SetupComms.0.2"},
      {nullptr, nullptr, 812, -1, dir + "/vuzovu.SetupComms.812"},
      {nullptr, nullptr, 812, 0, dir + "/vuzovu.SetupComms.812.0"},
      {nullptr, nullptr, -1, -1, dir + "/vuzovu.SetupComms." + pid},
      {nullptr, "pfx", 0, -1, dir + "/pfx.SetupComms"},
      {"501", nullptr, 0, -1, tmp_ / ".yarl-501/vuzovu.SetupComms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(os::makeUniqueName("SetupComms", c.user, c.prefix, c.number, c.index).c_str(), c.expected);
  }
  // The caller's own folder is made private; another user's is not made.
  struct stat info {};
  // lstat does not follow a link placed where the folder should be. The 07777 mask keeps only the
  // permission, setuid, setgid and sticky bits.
  ASSERT_EQ(::lstat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // Naming another user only builds the path; that user's folder is not created.
  EXPECT_NE(::access((tmp_ / ".yarl-501").c_str(), F_OK), 0);
}

TEST_F(LocalChannelTest, ChannelNamesAndFolderNames) {
  struct Case {
    const char* file;
    const char* name;
    const char* prefix;
    bool matches;
  };
  // A null name or prefix matches anything. A file without a name part does not match a required
  // name.
  const Case cases[] = {
      {"vuzovuvivovevada.MuiComms.812", "MuiComms", "vuzovuvivovevada", true},
      {"vuzovuvivovevada.MuiComms.812", "SetupComms", "vuzovuvivovevada", false},
      {"vuzovuvivovevada.MuiComms.812", "MuiComms", "other", false},
      {"vuzovuvivovevada.MuiComms.812", nullptr, nullptr, true},
      {"vuzovuvivovevada", "MuiComms", nullptr, false},
      {"vuzovuvivovevada", nullptr, "vuzovuvivovevada", true},
      {"x.SetupComms", "SetupComms", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + (c.name ? c.name : "-") + " " + (c.prefix ? c.prefix : "-"));
    EXPECT_EQ(os::channelNameMatches(c.file, c.name, c.prefix), c.matches);
  }
  // Only the exact ".yarl-" prefix with its leading dot yields a user.
  EXPECT_STREQ(os::userOfTempDirName(".yarl-501").get(), "501");
  EXPECT_TRUE(os::userOfTempDirName(".other-501").isNull());
  EXPECT_TRUE(os::userOfTempDirName("yarl-501").isNull());
  EXPECT_EQ(os::parseUid("65534"), 65534u);
  // A null text means the caller's effective uid; text with trailing characters throws BadNum.
  EXPECT_EQ(os::parseUid(nullptr), ::geteuid());
  EXPECT_EQ(failureOf<plat::BadNum>([] { (void)os::parseUid("12x"); }), "uid not a 32-bit number");
}

TEST_F(LocalChannelTest, ASecondListenerIsRefusedAndAStaleFileReplaced) {
  std::string path = os::makeUniqueName("SetupComms", nullptr, nullptr, 0, -1).c_str();
  {
    NamedPipeListener first(path.c_str(), privateChannel());
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The socket file gets 0600 plus the sticky bit.
    EXPECT_EQ(info.st_mode & 07777, 0600u | S_ISVTX);
    try {
      // The first listener still accepts, so the bound check refuses the second with EADDRINUSE.
      NamedPipeListener second(path.c_str(), privateChannel());
      ADD_FAILURE() << "second listener made";
    } catch (const plat::SystemException& e) {
      EXPECT_STREQ(e.str(), "name already bound: Address already in use (98)");
      EXPECT_EQ(e.error(), EADDRINUSE);
    }
    EXPECT_TRUE(os::UnixIo::isBound(path.c_str(), false));
  }
  // Destroying the listener unlinks its file.
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the listener removes its file";

  // A file left by a listener that is gone.
  {
    // A socket bound and then closed at the end of this scope leaves a file that no one listens
    // on. isBound then reports false, and the next listener replaces the file.
    plat::UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  EXPECT_FALSE(os::UnixIo::isBound(path.c_str(), false));
  NamedPipeListener listener(path.c_str(), privateChannel());
  Accepted accepted;
  listener.setAcceptor(&accepted);
  auto* client = new os::UnixIo(path.c_str(), -1);
  // The accept is only delivered while loop_ turns.
  ASSERT_TRUE(os_test::turnUntil(loop_, [&] { return !accepted.ios.empty(); }));
  std::string uid = std::to_string(::geteuid());
  EXPECT_EQ(client->displayName().c_str(), "<unix-client-" + path + "-uid-" + uid + ">");
  EXPECT_EQ(accepted.ios[0]->displayName().c_str(), "<unix-server-" + path + "-uid-" + uid + ">");
  EXPECT_EQ(client->flags().count("secureTransport"), 1u);
  std::string peer = client->peerEndpoint().c_str();
  EXPECT_EQ(peer.rfind("[unix:/", 0), 0u) << peer;
  // "vuzovu.SetupComms]" is 18 characters: 6 + 1 + 10 + 1.
  EXPECT_EQ(peer.substr(peer.size() - 18), "vuzovu.SetupComms]") << peer;
  // Accepted does not hold the client, so the test ends it itself.
  end(client);
}

TEST_F(LocalChannelTest, AListenerWhoseNameWasTakenOverLeavesTheNewFile) {
  std::string path = os::makeUniqueName("SetupComms", nullptr, nullptr, 0, -1).c_str();
  NamedPipeListener::Options takeOver = privateChannel();
  // skipBoundCheck lets the second listener take the path while the first is still live. Comparing
  // inode numbers then shows that the file left behind after the first listener goes is still the
  // second listener's file.
  takeOver.skipBoundCheck = true;
  auto first = std::make_unique<NamedPipeListener>(path.c_str(), privateChannel());
  {
    NamedPipeListener second(path.c_str(), takeOver);
    struct stat taken {};
    ASSERT_EQ(::lstat(path.c_str(), &taken), 0);
    first.reset();
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0) << "the first listener removed the second one's file";
    EXPECT_EQ(after.st_ino, taken.st_ino);
    EXPECT_TRUE(os::UnixIo::isBound(path.c_str(), false));
  }
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the second listener removes its own file";
}

TEST_F(LocalChannelTest, ThePathMayTakeTheWholeAddressButItsNul) {
  // The folder itself has a path of some length; the name makes up the rest.
  const size_t limit = sizeof(sockaddr_un::sun_path);
  std::string dir = tmp_ / "d";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  // The result is exactly length characters long. For example, a dir of 20 characters with length
  // 107 gives 20 + 1 + 86 'n' characters.
  auto pathOf = [&](size_t length) { return dir + "/" + std::string(length - dir.size() - 1, 'n'); };

  std::string longest = pathOf(limit - 1);
  NamedPipeListener listener(longest.c_str(), {});
  EXPECT_TRUE(os::UnixIo::isBound(longest.c_str(), false));

  std::string tooLong = pathOf(limit);
  NamedPipeListener::Options skip;
  // Skipping the bound check means the reported failure comes from the listener's own bind of the
  // too-long path.
  skip.skipBoundCheck = true;
  EXPECT_EQ(failureOf<plat::SystemException>([&] { NamedPipeListener l(tooLong.c_str(), skip); }),
            "NamedPipeListener: File name too long (36)");
  // The client refuses the same path with ENAMETOOLONG.
  EXPECT_EQ(failureOf<plat::SystemException>([&] { os::UnixIo io(tooLong.c_str(), -1); }),
            "UnixIo: File name too long (36)");
}

TEST_F(LocalChannelTest, TheRefreshRecreatesADeletedFile) {
  // An interval of 0 is set only while the listener is built. The refresh that follows therefore
  // depends on the value the listener took at construction.
  ASSERT_TRUE(os::unixSocketRefreshInterval.setParam("0", 1000));
  std::string path = os::makeUniqueName("MuiComms", nullptr, nullptr, 7, -1).c_str();
  auto listener = std::make_unique<NamedPipeListener>(path.c_str(), privateChannel());
  os::unixSocketRefreshInterval.unsetParam(1000);
  Accepted accepted;
  listener->setAcceptor(&accepted);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // The loop turns until the refresh has recreated the deleted file.
  ASSERT_TRUE(os_test::turnUntil(loop_, [&] { return ::access(path.c_str(), F_OK) == 0; }));
  auto* client = new os::UnixIo(path.c_str(), -1);
  EXPECT_TRUE(os_test::turnUntil(loop_, [&] { return !accepted.ios.empty(); }));
  end(client);
  // The recreated file is the listener's own, and goes with it.
  listener.reset();
  // The recreated file is removed along with the listener.
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

TEST_F(LocalChannelTest, CredCheckRefusesAPeerOfAnotherUser) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root to start an unprivileged listener";
  yarl_test::User nobody = yarl_test::nobody();
  // The child sends its path, or its error text, through ready. done stays open in the parent, and
  // closing it ends the child's blocking read.
  int ready[2], done[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  // The child becomes nobody, builds its own loop and listener, reports the path, and then waits
  // for EOF on done, retrying a read cut short by EINTR.
  if (pid == 0) {
    ::close(ready[0]);
    ::close(done[1]);
    std::string report = "error";
    try {
      yarl_test::becomeUser(nobody);
      io::FdSelectManager loop(true);
      plat::CharArray path = os::makeUniqueName("CtrlComms", nullptr, nullptr, 0, -1);
      NamedPipeListener listener(path.get(), privateChannel());
      report = path.get();
      ssize_t ignored = ::write(ready[1], report.data(), report.size());
      (void)ignored;
      ::close(ready[1]);
      char byte;
      while (::read(done[0], &byte, 1) < 0 && errno == EINTR) {
      }
    } catch (const plat::Exception& e) {
      // On failure the child sends the error text instead, so the parent's path comparison fails
      // and shows that text.
      ssize_t ignored = ::write(ready[1], e.str(), std::strlen(e.str()));
      (void)ignored;
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  // letGo owns the write end, so the child is released even when an ASSERT returns early.
  plat::UniqueFd letGo(done[1]);
  // readAll returns once the child closes its end of ready.
  std::string path = os_test::readAll(ready[0]);
  ::close(ready[0]);
  EXPECT_EQ(path, os::makeUniqueName("CtrlComms", std::to_string(nobody.uid).c_str(), nullptr, 0, -1).c_str());

  auto* client = new os::UnixIo(path.c_str(), -1);
  EXPECT_EQ(client->getPeerEuid(), nobody.uid);
  // The peer runs as nobody, so expecting uid 0 throws, while expecting nobody's uid throws
  // nothing.
  EXPECT_EQ(failureOf<plat::Exception>([&] { client->credCheck(0); }), "namedPipeCredCheck: uid mismatch");
  EXPECT_EQ(failureOf<plat::Exception>([&] { client->credCheck(nobody.uid); }), "(nothing thrown)");
  end(client);
  letGo.reset();
  // Closing done lets the child leave its wait; reap then collects the child.
  os_test::reap(pid);
}

TEST_F(LocalChannelTest, AFolderThatIsNotTheOwnersIsRefusedUntouched) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root to make a channel for another user";
  yarl_test::User nobody = yarl_test::nobody();
  std::string victim = tmp_ / "victim";
  ASSERT_EQ(::mkdir(victim.c_str(), 0755), 0);
  std::string folder = channelDir(nobody.uid);
  std::string path = folder + "/vuzovu.SetupComms";
  NamedPipeListener::Options forNobody = privateChannel();
  // With owner set to nobody, root creates the folder and the socket for that user.
  forNobody.owner = nobody.uid;

  // The user plants a link where root will make the channel's folder.
  std::string planted = yarl_test::inChild([&] {
    yarl_test::becomeUser(nobody);
    return std::string(::symlink(victim.c_str(), folder.c_str()) == 0 ? "planted" : strerror(errno));
  });
  ASSERT_EQ(planted, "planted");
  // The listener refuses the link with ENOTDIR, and the checks below show the victim keeps its
  // mode and owner and gains no socket.
  EXPECT_EQ(failureOf<plat::SystemException>([&] { NamedPipeListener l(path.c_str(), forNobody); }),
            "Unsafe channel folder " + folder + ": Not a directory (20)");
  struct stat info {};
  ASSERT_EQ(::stat(victim.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_NE(::access((victim + "/vuzovu.SetupComms").c_str(), F_OK), 0);
  ASSERT_EQ(::unlink(folder.c_str()), 0);

  // A folder of a third user is refused; one of root's is handed over.
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chown(folder.c_str(), 12345, 12345), 0);
  // A folder owned by a third uid, 12345, is refused with EPERM.
  EXPECT_EQ(failureOf<plat::SystemException>([&] { NamedPipeListener l(path.c_str(), forNobody); }),
            "Unsafe channel folder " + folder + ": Operation not permitted (1)");
  ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
  {
    // A folder owned by root is handed to nobody and set to 0700, and the socket is also owned by
    // nobody.
    NamedPipeListener listener(path.c_str(), forNobody);
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, nobody.uid);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, nobody.uid);
  }

  // The caller's own folder: a link there is refused as well.
  std::string own = channelDir(0);
  ASSERT_EQ(::symlink(victim.c_str(), own.c_str()), 0);
  // getUserTempPath refuses a link in place of root's own folder as well.
  EXPECT_EQ(failureOf<plat::SystemException>([] { (void)os::getUserTempPath(nullptr); }),
            "Unsafe channel folder " + own + ": Not a directory (20)");
  ASSERT_EQ(::stat(victim.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST_F(LocalChannelTest, StaleChannelsAreCleanedUp) {
  std::string dir = os::getUserTempPath(nullptr).c_str();
  // This listener is live on the ".1" name, so cleanup must keep its file.
  NamedPipeListener live((dir + "/vuzovu.SetupComms.1").c_str(), {});
  std::vector<std::string> files = {"vuzovu.SetupComms", "vuzovu.MuiComms.5"};
  for (const std::string& name : files) {
    int fd = ::open((dir + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // The "vuzovu.SetupComms" file has no listener and is removed, while the file with another
  // channel name is left.
  os::cleanupStaleChannels("SetupComms", nullptr);
  EXPECT_NE(::access((dir + "/vuzovu.SetupComms").c_str(), F_OK), 0);
  EXPECT_EQ(::access((dir + "/vuzovu.SetupComms.1").c_str(), F_OK), 0);
  EXPECT_EQ(::access((dir + "/vuzovu.MuiComms.5").c_str(), F_OK), 0);
}

TEST_F(LocalChannelTest, IoFromFdChoosesTheConnectionKind) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  io::Io* unix = os::ioFromFd(sv[0]);
  // A socket end becomes a unix-server Io with no path ("anon"), flagged secureTransport.
  EXPECT_EQ(unix->displayName().c_str(), "<unix-server-anon-uid-" + std::to_string(::geteuid()) + ">");
  EXPECT_EQ(unix->flags().count("secureTransport"), 1u);
  // socketpair created the descriptor without close-on-exec, so this flag was set by ioFromFd.
  EXPECT_NE(::fcntl(sv[0], F_GETFD) & FD_CLOEXEC, 0);
  end(unix);
  ::close(sv[1]);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  io::Io* plain = os::ioFromFd(fds[0]);
  // A pipe end becomes a plain Io named by its descriptor number.
  EXPECT_EQ(plain->displayName().c_str(), "<fd" + std::to_string(fds[0]) + ">");
  end(plain);
  ::close(fds[1]);
}

}  // namespace

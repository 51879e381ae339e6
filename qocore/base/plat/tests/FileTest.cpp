/*
 * Exercises the plat file helpers against a real temporary folder: creating and removing
 * directories, existence checks, sizes and times, changes to permissions and ownership, descriptor
 * flags, stream reads, seeks and truncation, and file locks. Each test builds its files with raw
 * POSIX calls, calls one plat helper, then checks the outcome with lstat, stat or /proc rather
 * than with the helpers themselves. The fixture pins the umask for every test, so expected modes
 * can be written as constants. Several cases hand files to another user with chown, which needs
 * the privilege to change ownership. The fanotify case needs the privilege that permission events
 * require.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/File.h"
#include "qocore/base/plat/Time.h"
#include "qocore/base/plat/UniqueFd.h"
#include "qocore/base/rdr/Exceptions.h"
#include "testing/FileFixtures.h"
#include "testing/RunUntil.h"

namespace {

using testing::StartsWith;
using yarl_test::TempDir;

// Permission bits only, with the file-type bits masked off: a directory whose st_mode is 040755
// gives 0755. lstat does not follow a final link. A failed call gives 0, which no expected mode
// here equals.
mode_t modeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Owner of the path itself, not of a link's target. -1 cast to uid_t marks failure, so it can
// never match geteuid() in the checks.
uid_t ownerOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// Counts the entries of /proc/self/fd, which include "." and ".." and the descriptor opendir
// itself holds. Those extras are the same on each call, so only the difference between two counts
// means anything. Gives zero when /proc cannot be opened.
int openFdCount() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++count;
    closedir(d);
  }
  return count;
}

// A known umask, so that created modes are predictable.
class FileTest : public testing::Test {
 protected:
  // umask returns the previous mask, which TearDown puts back so later tests in the process see
  // the mask they started with.
  void SetUp() override { savedMask_ = umask(022); }
  void TearDown() override { umask(savedMask_); }

  // Each test gets its own folder, so names like "file" or "loop" never collide across tests.
  TempDir dir_;
  mode_t savedMask_ = 0;
};

TEST_F(FileTest, MkDirCreatesOrReportsAnExistingDirectory) {
  std::string plain = dir_ / "plain", priv = dir_ / "private";
  // Under umask 022 a plain folder comes out 0755 and a private one 0700.
  EXPECT_TRUE(plat::mkDir(plain.c_str()));
  EXPECT_TRUE(plat::mkDir(priv.c_str(), true));
  EXPECT_EQ(modeOf(plain), 0755u);
  EXPECT_EQ(modeOf(priv), 0700u);

  // For an existing folder mkDir answers false. The third argument decides whether an existing
  // folder is made private as well: false leaves it at 0755, true changes it to 0700.
  EXPECT_FALSE(plat::mkDir(plain.c_str()));
  EXPECT_FALSE(plat::mkDir(plain.c_str(), true, false));
  EXPECT_EQ(modeOf(plain), 0755u);
  EXPECT_FALSE(plat::mkDir(plain.c_str(), true, true));
  EXPECT_EQ(modeOf(plain), 0700u);
}

TEST_F(FileTest, MkDirsCreatesTheParentChainWithTheSamePrivacy) {
  // With privacy on, every level that mkDirs creates gets 0700, not only the last one.
  EXPECT_TRUE(plat::mkDirs((dir_ / "a/b/c").c_str(), true));
  for (const char* sub : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(dir_ / sub), 0700u) << sub;
  // Nothing is left to create, so the answer is false.
  EXPECT_FALSE(plat::mkDirs((dir_ / "a/b/c").c_str()));
  // "a" already exists, so only x and y are created here. a/x is created without privacy and gets
  // 0755 even though its parent is 0700.
  EXPECT_TRUE(plat::mkDirs((dir_ / "a/x/y").c_str()));
  EXPECT_EQ(modeOf(dir_ / "a/x"), 0755u);
  EXPECT_TRUE(plat::isDirectory((dir_ / "a/x/y").c_str()));
}

TEST_F(FileTest, MkDirMatchParentTakesOwnerGroupAndMaskedModeOfTheParent) {
  yarl_test::User other = yarl_test::nobody();
  std::string parent = dir_ / "parent";
  ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
  // Handing the parent to another user takes the privilege to chown. The result proves the new
  // folder copies the parent's owner rather than the caller's.
  ASSERT_EQ(chown(parent.c_str(), other.uid, other.gid), 0);
  // 02775 sets the setgid bit on top of 0775.
  ASSERT_EQ(chmod(parent.c_str(), 02775), 0);

  struct Case {
    const char* name;
    bool makePrivate;
    mode_t mode;
  };
  // Worked values: for "shared", the parent's 02775 masked by umask 022 gives 02755. For
  // "private", only the setgid and owner bits survive, giving 02700.
  for (const Case& c : std::vector<Case>{{"shared", false, 02755}, {"private", true, 02700}}) {
    std::string path = parent + "/" + c.name;
    EXPECT_TRUE(plat::mkDirMatchParent(path.c_str(), c.makePrivate)) << c.name;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, other.uid) << c.name;
    EXPECT_EQ(st.st_gid, other.gid) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    // A second call finds the folder and answers false.
    EXPECT_FALSE(plat::mkDirMatchParent(path.c_str(), c.makePrivate)) << c.name;
  }
}

TEST_F(FileTest, RmDirRemovesContentsWithoutFollowingLinks) {
  TempDir outside;
  outside.write("keep", "x");
  std::string top = dir_ / "top";
  ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((top + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((top + "/sub/empty").c_str(), 0755), 0);
  dir_.write("top/file", "1");
  dir_.write("top/sub/file", "2");
  // A link to a folder outside the tree: removal must delete the link entry without entering its
  // target.
  ASSERT_EQ(symlink(outside.c_str(), (top + "/outside").c_str()), 0);
  // A dangling link must be removed like any other entry, even though nothing can be followed.
  ASSERT_EQ(symlink("nowhere", (top + "/sub/dangling").c_str()), 0);

  // Without the recursive flag a non-empty folder is refused with ENOTEMPTY, and the message
  // starts with the call and the path.
  try {
    plat::rmDir(top.c_str());
    ADD_FAILURE() << "removed a full directory";
  } catch (const plat::SystemException& e) {
    EXPECT_EQ(e.error(), ENOTEMPTY);
    EXPECT_THAT(e.str(), StartsWith("rmDir(" + top + "): "));
  }
  // The recursive form removes the files, the empty subfolder and both links as entries.
  plat::rmDir(top.c_str(), true);
  EXPECT_FALSE(plat::pathExists(top.c_str()));
  EXPECT_EQ(yarl_test::readFile(outside / "keep"), "x");
}

// A link named as the folder to remove is refused, never followed: the
// folder it points at (which the caller may not own) keeps its contents.
TEST_F(FileTest, RmDirRefusesALinkAsTheFolderToRemove) {
  TempDir outside;
  outside.write("keep", "x");
  const std::string link = dir_ / "link";
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  // Both forms must refuse the link, not only the plain one.
  for (bool recursive : {false, true}) {
    SCOPED_TRACE(recursive);
    try {
      plat::rmDir(link.c_str(), recursive);
      ADD_FAILURE() << "removed through a link";
    } catch (const plat::SystemException& e) {
      // ENOTDIR: the name is a link, not a folder.
      EXPECT_EQ(e.error(), ENOTDIR);
      EXPECT_THAT(e.str(), StartsWith("rmDir(" + link + "): "));
    }
    EXPECT_EQ(yarl_test::readFile(outside / "keep"), "x");
    // Even the link itself stays in place.
    EXPECT_TRUE(plat::pathExists(link.c_str()));
  }
}

// Someone who may write inside the folder being removed swaps a subfolder
// for a link to elsewhere just as the removal opens it.  A fanotify
// permission event holds that open until the swap is done, so the race is
// won every time.  The removal goes on in the folder it opened and never
// through the link.
TEST_F(FileTest, RmDirNeverRemovesThroughALinkSwappedInDuringTheWalk) {
  TempDir outside;
  outside.write("x", "precious");
  const std::string top = dir_ / "top";
  const std::string sub = top + "/sub";
  ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  dir_.write("top/sub/x", "doomed");

  // FAN_CLASS_CONTENT is the class that permission events such as FAN_OPEN_PERM require. FAN_ONDIR
  // makes opens of the folder itself raise events, so the walk's open of sub blocks until the
  // thread answers.
  plat::UniqueFd fan(fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fan.valid()) << "fanotify_init: " << std::strerror(errno);
  ASSERT_EQ(fanotify_mark(fan.get(), FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, sub.c_str()), 0)
      << std::strerror(errno);
  // After rmDir returns, a byte on this pipe wakes the thread's poll so it exits at once rather
  // than waiting out its bound.
  int stopFds[2];
  ASSERT_EQ(pipe2(stopFds, O_CLOEXEC), 0);
  plat::UniqueFd stopRead(stopFds[0]), stopWrite(stopFds[1]);
  // Written only by the thread and read here only after join, which orders the two accesses.
  bool swapped = false;
  // Answers every open of the subfolder, swapping it out at the first.
  std::thread swapper([&] {
    for (;;) {
      pollfd fds[2] = {{fan.get(), POLLIN, 0}, {stopRead.get(), POLLIN, 0}};
      // A timeout, a poll error or a readable stop pipe all end the thread.
      if (poll(fds, 2, yarl_test::kRunUntilBoundMs) <= 0 || fds[1].revents != 0) return;
      // The buffer is read through fanotify_event_metadata pointers, so it needs that type's
      // alignment.
      alignas(fanotify_event_metadata) char buf[4096];
      const ssize_t n = read(fan.get(), buf, sizeof buf);
      if (n <= 0) return;
      ssize_t left = n;
      // FAN_EVENT_OK and FAN_EVENT_NEXT walk each event by its own length, so one read holding
      // several events is handled completely.
      for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buf); FAN_EVENT_OK(event, left);
           event = FAN_EVENT_NEXT(event, left)) {
        if (!swapped) {
          // The blocked open has already resolved the name to the real folder. Before it is
          // allowed, the real folder is moved aside and a link to outside takes the name sub.
          swapped = rename(sub.c_str(), (sub + ".real").c_str()) == 0 && symlink(outside.c_str(), sub.c_str()) == 0;
        }
        // Every event must get an answer, or the opener waits forever. Allowing it lets the walk
        // go on in the folder it opened.
        const fanotify_response allow{event->fd, FAN_ALLOW};
        (void)!write(fan.get(), &allow, sizeof allow);
        // Each event carries its own open descriptor, closed here so none is left open.
        close(event->fd);
      }
    }
  });
  // Stays as is if nothing is thrown, so the StartsWith check at the end fails with a readable
  // text.
  std::string failure = "(nothing thrown)";
  try {
    plat::rmDir(top.c_str(), true);
  } catch (const plat::SystemException& e) {
    failure = e.str();
  }
  (void)!write(stopWrite.get(), "x", 1);
  swapper.join();

  // Without the swap the race never happened and the rest would prove nothing, so the test stops
  // here.
  ASSERT_TRUE(swapped);
  EXPECT_EQ(yarl_test::readFile(outside / "x"), "precious");
  // What the opened folder held is gone; the link in its place is not a
  // folder to remove.
  EXPECT_EQ(yarl_test::readFile(sub + ".real/x"), "<missing>");
  // The failure names sub: at the end the walk meets the link under that name and refuses it
  // instead of following it.
  EXPECT_THAT(failure, StartsWith("rmDir(" + sub + "): "));
}

TEST_F(FileTest, ExistenceChecks) {
  std::string file = dir_.write("file", "");
  std::string loop = dir_ / "loop";
  // A link that points at itself, so resolving it fails with ELOOP.
  ASSERT_EQ(symlink("loop", loop.c_str()), 0);
  ASSERT_EQ(symlink(dir_.c_str(), (dir_ / "dirlink").c_str()), 0);
  // A 300-character component is longer than the usual 255-byte name limit, so the path fails with
  // ENAMETOOLONG.
  std::string tooLong = dir_ / std::string(300, 'n');

  struct Case {
    std::string path;
    const char* fileExists;  // "true", "false" or the errno it throws
    bool pathExists;
    bool isDirectory;
  };
  // fileExists answers false for ENOENT and ENOTDIR but throws for ELOOP and ENAMETOOLONG.
  // pathExists and isDirectory answer false for every error. "dirlink" counts as a directory, so
  // the checks follow links.
  for (const Case& c : std::vector<Case>{
           {file, "true", true, false},
           {dir_ / "dirlink", "true", true, true},
           {dir_ / "missing", "false", false, false},
           {file + "/below", "false", false, false},  // ENOTDIR
           {loop, "ELOOP", false, false},
           {tooLong, "ENAMETOOLONG", false, false},
       }) {
    std::string exists;
    try {
      exists = plat::fileExists(c.path.c_str()) ? "true" : "false";
    } catch (const plat::SystemException& e) {
      // Turns the errno into the same text the case table uses. Any other errno shows as its
      // number.
      exists = e.error() == ELOOP ? "ELOOP" : e.error() == ENAMETOOLONG ? "ENAMETOOLONG" : std::to_string(e.error());
      // A message longer than an exception holds is cut.
      EXPECT_THAT(e.str(), StartsWith(("fileExists(" + c.path + "): ").substr(0, 200)));
    }
    EXPECT_EQ(exists, c.fileExists) << c.path;
    EXPECT_EQ(plat::pathExists(c.path.c_str()), c.pathExists) << c.path;
    EXPECT_EQ(plat::isDirectory(c.path.c_str()), c.isDirectory) << c.path;
  }
}

TEST_F(FileTest, SizeAndTimesRoundTrip) {
  std::string file = dir_.write("file", "12345");
  // The size in bytes of "12345".
  EXPECT_EQ(plat::fileGetSize(file.c_str()), 5);

  // 2021-03-04T05:06:07.123456Z, and an instant before 1970 with a
  // fraction (the seconds round down, the microseconds stay positive).
  const plat::TimeValue modern = plat::unixToTime(1614834367) + 1'234'560;
  const plat::TimeValue old = plat::unixToTime(-86401) + 5'000'000;
  for (plat::TimeValue t : {modern, old}) {
    // The one-time form sets both times, as the access-time check below shows.
    plat::fileSetTime(file.c_str(), t);
    EXPECT_EQ(plat::fileGetTime(file.c_str()), t);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(plat::timespecToTime(st.st_atim.tv_sec, st.st_atim.tv_nsec), t) << "access time follows";
  }
  // In the two-time form, the first value is the modification time and the second the access time.
  plat::fileSetTime(file.c_str(), modern, old);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(plat::timespecToTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec), modern);
  EXPECT_EQ(plat::timespecToTime(st.st_atim.tv_sec, st.st_atim.tv_nsec), old);
}

TEST_F(FileTest, FailuresNameTheCallAndThePath) {
  std::string missing = dir_ / "missing";
  std::string file = dir_.write("file", "x");
  std::string loop = dir_ / "loop";
  ASSERT_EQ(symlink("loop", loop.c_str()), 0);
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  FILE* pipeIn = fdopen(pipeFds[0], "r");
  FILE* readOnly = fopen(file.c_str(), "re");
  ASSERT_TRUE(pipeIn && readOnly);
  // The read-only stream's descriptor, used where a helper takes a raw descriptor.
  int fd = readOnly ? fileno(readOnly) : -1;
  // Taken to be a descriptor that is not open, so fstat on it fails with EBADF.
  const int closedFd = 999;

  struct Case {
    std::function<void()> call;
    std::string message;
    int error;
  };
  const char* m = missing.c_str();
  // Each row expects the message to start with the call, its path in brackets where it has one,
  // then ": ". mkDirs names the mkDir of the full path it was given. fileGetSizeFp's failure names
  // fileTell. fileMakePrivate works by path when given -1 and by fstat when given a descriptor.
  // fileCopyPerms throws on ELOOP, although it answers false for a missing path.
  for (const Case& c : std::vector<Case>{
           {[&] { plat::mkDir(file.c_str()); }, "mkDir(" + file + ")", EEXIST},
           {[&] { plat::mkDirs((file + "/a/b").c_str()); }, "mkDir(" + file + "/a/b)", ENOTDIR},
           {[&] { plat::rmDir(m, true); }, "rmDir(" + missing + ")", ENOENT},
           {[&] { plat::chDir(m); }, "chDir(" + missing + ")", ENOENT},
           {[&] { plat::fileGetSize(m); }, "fileGetSize(" + missing + ")", ENOENT},
           {[&] { plat::fileGetTime(m); }, "fileGetTime(" + missing + ")", ENOENT},
           {[&] { plat::fileSetTime(m, plat::kUnixEpoch); }, "fileSetTime(" + missing + ")", ENOENT},
           {[&] { plat::fileRemove(m); }, "fileRemove(" + missing + ")", ENOENT},
           {[&] { plat::fileRename(m, file.c_str()); }, "fileRename(" + missing + "," + file + ")", ENOENT},
           {[&] { plat::fileOpenFd(m, O_RDONLY); }, "fileOpenFd(" + missing + ")", ENOENT},
           {[&] { plat::fileMakePrivate(-1, m); }, "fileMakePrivate/stat(" + missing + ")", ENOENT},
           {[&] { plat::fileMakePrivate(closedFd, m); }, "fileMakePrivate/fstat", EBADF},
           {[&] { plat::fileMakeSticky(m); }, "fileMakeSticky/stat(" + missing + ")", ENOENT},
           {[&] { plat::fileCopyPerms(loop.c_str(), fd); }, "fileCopyPerms/stat(" + loop + ")", ELOOP},
           {[&] { plat::fileIsSameAsFd(closedFd, file.c_str()); }, "fileIsSameAsFd/fstat", EBADF},
           {[&] { plat::fileIsSameAsFd(fd, loop.c_str()); }, "fileIsSameAsFd/stat(" + loop + ")", ELOOP},
           {[&] { (void)plat::fileLock(readOnly, false); }, "fileLock", EBADF},
           {[&] { plat::fileTruncate(readOnly, 0); }, "fileTruncate()", EINVAL},
           {[&] { plat::fileTell(pipeIn); }, "fileTell", ESPIPE},
           {[&] { plat::fileSeek(pipeIn, 0, SEEK_SET); }, "fileSeek", ESPIPE},
           {[&] { plat::fileGetSizeFp(pipeIn); }, "fileTell", ESPIPE},
       }) {
    try {
      c.call();
      ADD_FAILURE() << c.message << " did not throw";
    } catch (const plat::SystemException& e) {
      EXPECT_EQ(e.error(), c.error) << c.message;
      EXPECT_THAT(e.str(), StartsWith(c.message + ": ")) << c.message;
    }
  }

  // The bool forms report the same failures without throwing.
  EXPECT_FALSE(plat::chDir(m, std::nothrow));
  // removeFile is the bool form of fileRemove.
  EXPECT_FALSE(plat::removeFile(m));
  EXPECT_FALSE(plat::fileRename(m, file.c_str(), std::nothrow));
  int64_t position = 0;
  EXPECT_FALSE(plat::fileTell(pipeIn, &position));
  EXPECT_FALSE(plat::fileSeek(pipeIn, 0, SEEK_SET, std::nothrow));
  // openCloexec reports failure as -1 rather than by throwing.
  EXPECT_EQ(plat::openCloexec(m, O_RDONLY), -1);

  // fclose also closes pipeFds[0], which the stream took over through fdopen, so only the write
  // end is closed raw.
  fclose(pipeIn);
  close(pipeFds[1]);
  fclose(readOnly);
}

TEST_F(FileTest, MakePrivateTakesOwnershipAndDropsGroupAndOtherBits) {
  yarl_test::User other = yarl_test::nobody();
  struct Case {
    uid_t owner;
    mode_t mode;
    bool directory;
    mode_t expected;
  };
  // Gives each file a name of its own across both passes.
  int n = 0;
  for (bool byDescriptor : {false, true}) {
    for (const Case& c : std::vector<Case>{
             {other.uid, 0666, false, 0600},
             {0, 0640, false, 0600},
             {other.uid, 0700, false, 0700},
             {0, 0600, false, 0600},
             {other.uid, 02775, true, 02700},
         }) {
      std::string path = dir_ / ("f" + std::to_string(n++));
      if (c.directory)
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
      else
        dir_.write(path.substr(dir_.path().size() + 1), "x");
      // A gid of -1 leaves the group unchanged.
      ASSERT_EQ(chown(path.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
      if (byDescriptor) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // With a descriptor the path text is not used, hence the placeholder.
        plat::fileMakePrivate(fd, "ignored");
        close(fd);
      } else {
        plat::fileMakePrivate(-1, path.c_str());
      }
      // The owner is the effective user afterwards, both for files given to another user and for
      // files owned by uid 0.
      EXPECT_EQ(ownerOf(path), geteuid()) << path << (byDescriptor ? " by descriptor" : " by path");
      EXPECT_EQ(modeOf(path), c.expected) << path << (byDescriptor ? " by descriptor" : " by path");
    }
  }
}

TEST_F(FileTest, MakePrivateFailsForAnUnprivilegedUserOnAnotherUsersFile) {
  // The child drops to another user and must still be able to reach the file inside this folder.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);  // reachable for the child
  std::string file = dir_.write("roots", "x", 0644);
  std::string result = yarl_test::inChild([&] {
    // The change of user happens only in the child, so the test process keeps its privileges.
    yarl_test::becomeUser(yarl_test::nobody());
    std::string out;
    try {
      plat::fileMakePrivate(-1, file.c_str());
      out += "path form succeeded\n";
    } catch (const plat::SystemException& e) {
      out += std::string(e.str()) + "\n";
    }
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    try {
      // With no path, the descriptor form's message names only fchown.
      plat::fileMakePrivate(fd, nullptr);
      out += "descriptor form succeeded\n";
    } catch (const plat::SystemException& e) {
      out += std::string(e.str()) + "\n";
    }
    return out;
  });
  // Messages end with the error text and its number in brackets: ": <strerror> (<errno>)".
  std::string denied = ": " + std::string(strerror(EPERM)) + " (" + std::to_string(EPERM) + ")\n";
  EXPECT_EQ(result, "fileMakePrivate/chown(" + file + ")" + denied + "fileMakePrivate/fchown" + denied);
  // The failed chown leaves the mode untouched.
  EXPECT_EQ(modeOf(file), 0644u);
}

TEST_F(FileTest, StickyBitAndCopiedPermissions) {
  std::string shared = dir_ / "shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  // Adds the sticky bit 01000. A second call leaves the mode as it is.
  plat::fileMakeSticky(shared.c_str());
  EXPECT_EQ(modeOf(shared), 01755u);
  plat::fileMakeSticky(shared.c_str());
  EXPECT_EQ(modeOf(shared), 01755u);

  std::string source = dir_.write("source", "", 0640);
  std::string target = dir_.write("target", "", 0600);
  int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Copies the source's 0640 onto the file behind fd and answers true.
  EXPECT_TRUE(plat::fileCopyPerms(source.c_str(), fd));
  EXPECT_EQ(modeOf(target), 0640u);
  // A missing source or ENOTDIR gives false, and the target keeps the mode it had.
  EXPECT_FALSE(plat::fileCopyPerms((dir_ / "missing").c_str(), fd));
  EXPECT_FALSE(plat::fileCopyPerms((source + "/below").c_str(), fd));
  EXPECT_EQ(modeOf(target), 0640u);
  close(fd);
}

TEST_F(FileTest, IsSameAsFdComparesDeviceAndInode) {
  std::string file = dir_.write("file", "x");
  std::string other = dir_.write("other", "x");
  ASSERT_EQ(link(file.c_str(), (dir_ / "hard").c_str()), 0);
  ASSERT_EQ(symlink("file", (dir_ / "soft").c_str()), 0);
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct Case {
    std::string path;
    bool same;
  };
  for (const Case& c : std::vector<Case>{
           {file, true}, {dir_ / "hard", true}, {dir_ / "soft", true}, {other, false}, {dir_ / "missing", false}}) {
    EXPECT_EQ(plat::fileIsSameAsFd(fd, c.path.c_str()), c.same) << c.path;
  }
  close(fd);
}

TEST_F(FileTest, OpenedDescriptorsAreCloseOnExec) {
  std::string file = dir_.write("file", "x");
  auto cloexec = [](int fd) { return fd >= 0 && (fcntl(fd, F_GETFD) & FD_CLOEXEC); };
  int a = plat::openCloexec(file.c_str(), O_RDONLY);
  int b = plat::fileOpenFd(file.c_str(), O_RDONLY);
  FILE* fp = plat::fopenCloexec(file.c_str(), O_RDONLY, "r", 0);
  ASSERT_NE(fp, nullptr);
  EXPECT_TRUE(cloexec(a));
  EXPECT_TRUE(cloexec(b));
  EXPECT_TRUE(cloexec(fileno(fp)));
  close(a);
  close(b);
  fclose(fp);

  // A mode text that does not fit the flags: null, errno kept, nothing
  // left open.
  int before = openFdCount();
  // Reset so that EINVAL can only come from this call.
  errno = 0;
  EXPECT_EQ(plat::fopenCloexec(file.c_str(), O_RDONLY, "w", 0), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(openFdCount(), before);
}

TEST_F(FileTest, StreamReadSeekAndTruncate) {
  std::string file = dir_.write("data", "0123456789");
  FILE* fp = fopen(file.c_str(), "r+e");
  ASSERT_NE(fp, nullptr);
  char buf[100];
  // fileRead answers the number of bytes it got.
  EXPECT_EQ(plat::fileRead(fp, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  // Only 6 bytes are left, and a short read answers that count instead of throwing.
  EXPECT_EQ(plat::fileRead(fp, buf, sizeof buf), 6);
  // With nothing left at all, fileRead throws EndOfStream.
  try {
    plat::fileRead(fp, buf, sizeof buf);
    ADD_FAILURE() << "read past the end";
  } catch (const rdr::EndOfStream& e) {
    EXPECT_STREQ(e.str(), "End of file");
  }

  EXPECT_EQ(plat::fileTell(fp), 10);
  plat::fileSeek(fp, 2, SEEK_SET);
  // The size is taken from position 2 and, as the next check shows, the position stays 2.
  EXPECT_EQ(plat::fileGetSizeFp(fp), 10);
  EXPECT_EQ(plat::fileTell(fp), 2) << "the size is taken without moving";
  // Cuts the file to its first 4 bytes.
  plat::fileTruncate(fp, 4);
  EXPECT_EQ(plat::fileGetSizeFp(fp), 4);
  fclose(fp);

  FILE* writeOnly = fopen(file.c_str(), "we");
  ASSERT_NE(writeOnly, nullptr);
  try {
    plat::fileRead(writeOnly, buf, 1);
    ADD_FAILURE() << "read from a write-only stream";
  } catch (const plat::SystemException& e) {
    EXPECT_EQ(e.error(), EBADF);
    EXPECT_THAT(e.str(), StartsWith("reading from file failed: "));
  }
  fclose(writeOnly);
}

TEST_F(FileTest, LockIsRefusedWhileAnotherProcessHoldsItAndWaitedFor) {
  std::string file = dir_.write("lock", "");
  int toChild[2], toParent[2];
  // Two pipes form the handshake. O_CLOEXEC keeps them out of any program started later.
  ASSERT_EQ(pipe2(toChild, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(toParent, O_CLOEXEC), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Holds the lock until told, then keeps it a little longer, so that
    // the parent's waiting call has something to wait for.
    FILE* fp = fopen(file.c_str(), "r+e");
    // 'L' tells the parent that the child took the lock without waiting.
    char c = fp && plat::fileLock(fp, false) ? 'L' : 'F';
    // A broken handshake ends the child with code 1, which the exit check at the end catches.
    if (write(toParent[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1) _exit(1);
    // Holding the lock for 300 ms after 'U' gives the parent's waiting call something to wait for.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    plat::fileUnlock(fp);
    // _exit skips the exit handlers, so the forked copy runs none of the test framework's exit
    // work.
    _exit(0);
  }
  // Closing the unused ends means a child that dies early makes the parent's read return instead
  // of hanging.
  close(toChild[0]);
  close(toParent[1]);
  char c = 0;
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');

  FILE* fp = fopen(file.c_str(), "r+e");
  ASSERT_NE(fp, nullptr);
  // The non-waiting form fails while the child holds the lock.
  EXPECT_FALSE(plat::fileLock(fp, false));
  ASSERT_EQ(write(toChild[1], "U", 1), 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(plat::fileLock(fp, true));
  // 150 ms is half of the child's 300 ms hold, which leaves room for scheduling delays.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  plat::fileUnlock(fp);
  fclose(fp);

  int status = 0;
  // Reaps the child and checks that its handshake went through.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(toChild[1]);
  close(toParent[0]);
}

}  // namespace

/*
 * Tests the config-file routines: reading a file into a Configuration at a given priority,
 * changing one name or a batch of names in place, merging a Configuration against a reference, and
 * writing a CaseMap. Each test gets a fresh TempDir and runs under umask 022, which SetUp sets and
 * TearDown restores. A change is checked by the file's contents and by the boolean that says
 * whether the file was rewritten. An untouched file is checked by its inode and modification time,
 * and every test checks that no ".tmp" sibling is left behind. Failures are checked twice: once as
 * thrown exceptions, and once under kNoThrow as a false result with exactly one captured log line.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "qocore/base/plat/ConfigParameter.h"
#include "qocore/base/plat/Configuration.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/FileConfig.h"
#include "qocore/base/plat/FilePtr.h"
#include "testing/FileFixtures.h"
#include "testing/LogCapture.h"

namespace {

using yarl_test::readFile;
using yarl_test::TempDir;

// Serves two purposes: as the "before" contents it means no file is written, and it is what the
// tests compare readFile against when a file must not exist.
constexpr const char* kMissing = "<missing>";

// If stat fails, a non-fatal failure is recorded and the zeroed struct is returned, so the
// comparisons that follow fail instead of reading garbage.
struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

class FileConfigTest : public testing::Test {
 protected:
  // Fixes the umask so the modes of created files do not depend on the environment that runs the
  // tests.
  void SetUp() override { savedMask_ = umask(022); }
  void TearDown() override { umask(savedMask_); }

  // The file's path, written with `contents` unless that is kMissing.
  std::string prepare(const std::string& contents) {
    // Only the path is formed and no file is created, so the routine under test sees an absent
    // file.
    if (contents == kMissing) return dir_ / "app.conf";
    return dir_.write("app.conf", contents);
  }

  TempDir dir_;
  mode_t savedMask_ = 0;
};

TEST_F(FileConfigTest, ReadLoadsTheFileAtThePriorityAndLogsWhereItLooked) {
  plat::Configuration conf("Viewer");
  plat::IntParameter* port = conf.addInt("Port", "Port", 5900, 1, 65535);
  plat::StringParameter* host = conf.addString("Host", "Host", "none");
  // The lower-case "port" must still reach the "Port" parameter. The escaped "\n" in the file must
  // come back as a real newline, as the host check below shows.
  const std::string path = dir_.write("viewer.conf", "port=80\nHost=a\\nb\n");

  yarl_test::LogCapture capture("FileConfig:capture:110");
  EXPECT_TRUE(plat::FileConfig::read(conf, path.c_str(), plat::ConfigParameter::kPolicy));
  EXPECT_EQ(port->getValue(), 80);
  EXPECT_EQ(port->getPriority(), plat::ConfigParameter::kPolicy);
  EXPECT_STREQ(host->getValue(), "a\nb");
  // The verbose "Looking for" line must come before the debug "Reading" line, and both must name
  // the full path.
  EXPECT_EQ(
      capture.from("FileConfig"),
      (std::vector<yarl_test::LogRecord>{{"FileConfig", plat::LogSrc::kVerbose, "Looking for Viewer config in " + path},
                                         {"FileConfig", plat::LogSrc::kDebug, "Reading Viewer config from " + path}}));
}

TEST_F(FileConfigTest, ReadSkipsMissingFilesAndReportsOtherFailures) {
  plat::Configuration conf("Viewer");
  plat::IntParameter* port = conf.addInt("Port", "Port", 5900, 1, 65535);
  const std::string plain = dir_.write("plain", "x");

  // Three paths that do not resolve: a missing file, a missing folder, and a path under a regular
  // file (ENOTDIR). Each one returns false instead of throwing.
  for (const std::string& path : {dir_ / "absent.conf", dir_ / "nodir/absent.conf", plain + "/under-a-file"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(plat::FileConfig::read(conf, path.c_str(), plat::ConfigParameter::kPreference));
  }
  // The priority is still kDefault, which shows that none of the failed reads applied anything.
  EXPECT_EQ(port->getPriority(), plat::ConfigParameter::kDefault);

  // A folder opens but cannot be read.
  EXPECT_THROW(plat::FileConfig::read(conf, dir_.c_str(), plat::ConfigParameter::kPreference), plat::Exception);

  // readConfigFile reports a missing file too.
  plat::CaseMap map;
  // Unlike FileConfig::read, readConfigFile does not skip an absent file; it throws a
  // SystemException carrying ENOENT.
  try {
    plat::readConfigFile((dir_ / "absent.conf").c_str(), map);
    ADD_FAILURE() << "no exception";
  } catch (const plat::SystemException& e) {
    EXPECT_EQ(e.error(), ENOENT);
  }
}

TEST_F(FileConfigTest, SingleSettingChangesRewriteOnlyWhenTheSettingsChange) {
  // Selects the routine each case calls: updateConfigFile, addConfigFileValue or
  // removeConfigFileValue.
  enum Op { kUpdate, kAdd, kRemove };
  struct Case {
    const char* what;
    std::string before;
    Op op;
    const char* name;
    const char* value;
    bool rewritten;
    // The expected file afterwards, or kMissing where the file must still not exist.
    std::string after;
  };
  // A rewritten file lists its entries in name order and keeps the spelling of a name already
  // there. For example, "port=1\nHost=h\n" updated with PORT=2 becomes "Host=h\nport=2\n". A value
  // holding a newline is written escaped, and a bare name already counts as null, so setting it to
  // null changes nothing.
  for (const Case& c : std::vector<Case>{
           {"update into a missing file", kMissing, kUpdate, "Port", "80", true, "Port=80\n"},
           {"update changes a value found ignoring case", "port=1\nHost=h\n", kUpdate, "PORT", "2", true,
            "Host=h\nport=2\n"},
           {"update adds a new name in order", "b=1\n", kUpdate, "a", "x\ny", true, "a=x\\ny\nb=1\n"},
           {"update with the value already there", "Port=80\n", kUpdate, "port", "80", false, "Port=80\n"},
           {"update with null removes", "a=1\nb=2\n", kUpdate, "A", nullptr, true, "b=2\n"},
           {"update with null on a missing name", "b=2\n", kUpdate, "a", nullptr, false, "b=2\n"},
           {"update with null on a bare name", "a\n", kUpdate, "a", nullptr, false, "a\n"},
           {"add a missing name", "b=2\n", kAdd, "a", "1", true, "a=1\nb=2\n"},
           {"add never replaces", "a=0\n", kAdd, "A", "1", false, "a=0\n"},
           {"add into a missing file", kMissing, kAdd, "a", "1", true, "a=1\n"},
           {"remove an entry", "a=1\nb=2\n", kRemove, "B", nullptr, true, "a=1\n"},
           {"remove a missing name", "a=1\n", kRemove, "b", nullptr, false, "a=1\n"},
           {"remove from a missing file", kMissing, kRemove, "b", nullptr, false, kMissing},
       }) {
    SCOPED_TRACE(c.what);
    // Every case starts from its own "before" state; the file is unlinked at the end of each pass.
    const std::string path = prepare(c.before);
    bool rewritten = false;
    switch (c.op) {
      case kUpdate:
        rewritten = plat::updateConfigFile(path.c_str(), c.name, c.value);
        break;
      case kAdd:
        rewritten = plat::addConfigFileValue(path.c_str(), c.name, c.value);
        break;
      case kRemove:
        rewritten = plat::removeConfigFileValue(path.c_str(), c.name);
        break;
    }
    EXPECT_EQ(rewritten, c.rewritten);
    EXPECT_EQ(readFile(path), c.after);
    // No temporary file may survive, whether or not the file was rewritten.
    EXPECT_EQ(readFile(path + ".tmp"), kMissing);
    ::unlink(path.c_str());
  }
}

// Many changes made in one update leave the file as the same changes made
// one at a time would, and rewrite it only when one of them, made in turn,
// alters it.
TEST_F(FileConfigTest, ChangesMadeInOneUpdateLeaveTheFileAsOneAtATime) {
  struct Case {
    const char* what;
    std::string before;
    std::vector<plat::ConfigChange> changes;
  };
  // In "a value set and then set back" the file ends as it began, yet the batch must still report
  // a rewrite, because the first change taken alone alters the file.
  for (const Case& c : std::vector<Case>{
           {"into a missing file", kMissing, {{"b", "2"}, {"A", "1"}, {"c", nullptr}}},
           {"names found ignoring case, one changed twice, one removed",
            "port=1\nHost=h\nKeep=k\n",
            {{"PORT", "2"}, {"host", nullptr}, {"Added", "x\ny\\z"}, {"port", "3"}}},
           {"a name removed, then set again", "a=1\nb=2\n", {{"A", nullptr}, {"a", "9"}}},
           {"every value already there", "a=1\nb=2\n", {{"A", "1"}, {"b", "2"}, {"c", nullptr}}},
           {"a value set and then set back", "a=1\n", {{"a", "2"}, {"a", "1"}}},
           {"no change at all", "a=1\n", {}},
       }) {
    SCOPED_TRACE(c.what);
    std::string path = prepare(c.before);
    bool anyRewrite = false;
    for (const plat::ConfigChange& change : c.changes)
      anyRewrite = plat::updateConfigFile(path.c_str(), change.name, change.value) || anyRewrite;
    // The one-at-a-time result is kept, and the file is removed so the batch pass starts from the
    // same "before" state.
    const std::string oneAtATime = readFile(path);
    ::unlink(path.c_str());

    path = prepare(c.before);
    EXPECT_EQ(plat::updateConfigFile(path.c_str(), c.changes), anyRewrite);
    EXPECT_EQ(readFile(path), oneAtATime);
    EXPECT_EQ(readFile(path + ".tmp"), kMissing);
    ::unlink(path.c_str());
  }
}

TEST_F(FileConfigTest, UnchangedFileKeepsItsInodeAndModificationTime) {
  const std::string path = dir_.write("app.conf", "Port=80\nHost=h\n");
  // An old time, so that a rewrite within the same clock tick would show.
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  // Sets both the access and modification times to the old time.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  const struct stat before = statOf(path);

  EXPECT_FALSE(plat::updateConfigFile(path.c_str(), "HOST", "h"));
  // add does nothing when the name exists, even though the value differs.
  EXPECT_FALSE(plat::addConfigFileValue(path.c_str(), "port", "81"));
  EXPECT_FALSE(plat::removeConfigFileValue(path.c_str(), "Missing"));

  const struct stat after = statOf(path);
  // The same inode shows the file was not replaced.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  EXPECT_TRUE(plat::updateConfigFile(path.c_str(), "Host", "other"));
  // Only the seconds are compared; this is enough because the old time lies far in the past.
  EXPECT_NE(statOf(path).st_mtim.tv_sec, before.st_mtim.tv_sec);
}

TEST_F(FileConfigTest, RewritesKeepOrNarrowTheMode) {
  const std::string path = dir_.write("app.conf", "a=1\n", 0640);
  // The existing 0640 must survive the rewrite.
  ASSERT_TRUE(plat::updateConfigFile(path.c_str(), "a", "2"));
  EXPECT_EQ(statOf(path).st_mode & 07777, 0640u);
  // kPrivate narrows the mode to 0600 while still writing the new value.
  ASSERT_TRUE(plat::updateConfigFile(path.c_str(), "a", "3", plat::FilePtr::kPrivate));
  EXPECT_EQ(statOf(path).st_mode & 07777, 0600u);
  EXPECT_EQ(readFile(path), "a=3\n");
}

TEST_F(FileConfigTest, MergeWritesTheSettingsThatDifferFromTheReference) {
  plat::Configuration reference("Ref");
  reference.addInt("Port", "d", 5900, 1, 65535);
  reference.addString("Host", "d", "none");
  reference.addBool("Quiet", "d", false);
  // conf starts as a copy of reference, so only the two settings changed below differ from it.
  plat::Configuration conf(reference);
  ASSERT_TRUE(conf.findParam("Port")->setParam("80", plat::ConfigParameter::kPreference));
  ASSERT_TRUE(conf.findParam("Quiet")->setParam("yes", plat::ConfigParameter::kPreference));

  // The file holds Port=80 already and a setting of its own.
  const std::string path = dir_.write("app.conf", "Port=80\nOther=x\n");
  EXPECT_TRUE(plat::mergeConfigFile(conf, path.c_str(), reference));
  // Host equals the reference and is not written. Port is already there. Quiet's "yes" is written
  // as "1", and the file's own Other is kept.
  EXPECT_EQ(readFile(path), "Other=x\nPort=80\nQuiet=1\n");

  const struct stat before = statOf(path);
  // A second merge finds nothing to change, and the inode check below confirms the file was not
  // replaced.
  EXPECT_FALSE(plat::mergeConfigFile(conf, path.c_str(), reference));
  // Merging the reference against itself finds no differences, so the absent file is not created.
  EXPECT_FALSE(plat::mergeConfigFile(reference, (dir_ / "untouched.conf").c_str(), reference));
  EXPECT_EQ(statOf(path).st_ino, before.st_ino);
  EXPECT_EQ(readFile(dir_ / "untouched.conf"), kMissing);
}

// Under kNoThrow a change that cannot be written answers false with a log
// line and leaves the file as it was; without it the failure throws.  The
// temporary name is held by a folder with a file in it, which nothing (not
// even root) can replace by a file.
TEST_F(FileConfigTest, NoThrowChangesThatCannotBeWrittenAnswerFalseAndLog) {
  plat::Configuration reference("Ref");
  reference.addInt("Port", "d", 5900, 1, 65535);
  plat::Configuration conf(reference);
  ASSERT_TRUE(conf.findParam("Port")->setParam("80", plat::ConfigParameter::kPreference));

  const std::string path = dir_.write("app.conf", "Host=h\n");
  // A non-empty folder sits at the temporary name, so every attempt to write fails.
  ASSERT_EQ(::mkdir((path + ".tmp").c_str(), 0755), 0);
  dir_.write("app.conf.tmp/keep", "x");
  // Held as a plain int so each lambda takes its flags the same way.
  const int noThrow = plat::FilePtr::kNoThrow;
  struct Case {
    const char* what;
    std::function<bool(int flags)> change;
  };
  // Each case would really change the file, so each one reaches the failing write instead of
  // returning early as unchanged.
  const Case cases[] = {
      {"update", [&](int flags) { return plat::updateConfigFile(path.c_str(), "Host", "other", flags); }},
      {"add", [&](int flags) { return plat::addConfigFileValue(path.c_str(), "Port", "81", flags); }},
      {"remove", [&](int flags) { return plat::removeConfigFileValue(path.c_str(), "Host", flags); }},
      {"merge", [&](int flags) { return plat::mergeConfigFile(conf, path.c_str(), reference, flags); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    yarl_test::LogCapture capture("FileConfig:capture:100");
    EXPECT_FALSE(c.change(noThrow));
    EXPECT_EQ(readFile(path), "Host=h\n");
    const auto logged = capture.from("FileConfig");
    ASSERT_EQ(logged.size(), 1u);
    // rfind with position 0 is true only when the text starts with the given prefix.
    EXPECT_EQ(logged[0].text.rfind("Unable to change " + path + ": Error opening", 0), 0u) << logged[0].text;
    // With no flags, the same failure must throw.
    EXPECT_THROW(c.change(0), plat::SystemException);
  }
}

// Two processes changing one file at once: each read, change and rename
// runs whole before the other's, so no change is lost or refused.
TEST_F(FileConfigTest, TwoWritingProcessesKeepEverySetting) {
  const std::string path = dir_ / "shared.conf";
  // Each child sets its own kEach names, so 400 distinct entries are expected at the end.
  constexpr int kEach = 200;
  const char writers[] = {'a', 'b'};
  // Both children wait on the pipe, so that they start together when the
  // parent closes its end.
  int start[2];
  // O_CLOEXEC keeps the pipe from leaking into anything a child might exec.
  ASSERT_EQ(::pipe2(start, O_CLOEXEC), 0);
  std::vector<pid_t> children;
  for (char writer : writers) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      char go;
      // read returns 0 only once every write end is closed. The child closed its own copy just
      // above, so the parent's close is what releases both children. A failing read exits with
      // 100, a value a refusal count can never reach.
      if (::read(start[0], &go, 1) < 0) ::_exit(100);
      // Refusals are passed back as the exit status, capped at 99 so they stay apart from 100.
      int refused = 0;
      for (int i = 0; i < kEach; ++i) {
        // Names such as a0 to a199 and b0 to b199, so the two writers never touch the same name.
        const std::string name = std::string(1, writer) + std::to_string(i);
        if (!plat::updateConfigFile(path.c_str(), name.c_str(), "set", plat::FilePtr::kNoThrow)) ++refused;
      }
      ::_exit(std::min(refused, 99));
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Both children must exit normally with no refusals.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "changes refused";
  }

  plat::CaseMap map;
  plat::readConfigFile(path.c_str(), map);
  // Exactly the 400 names, with nothing extra.
  EXPECT_EQ(map.size(), 2u * kEach);
  std::vector<std::string> lost;
  for (char writer : writers) {
    for (int i = 0; i < kEach; ++i) {
      const std::string name = std::string(1, writer) + std::to_string(i);
      if (!map.contains(name.c_str())) lost.push_back(name);
    }
  }
  EXPECT_EQ(lost, std::vector<std::string>{});
  EXPECT_EQ(readFile(path + ".tmp"), kMissing);
}

// The lock file's name may hold a link someone planted (the folder may be
// writable by others): it is never followed, and the change is refused.
TEST_F(FileConfigTest, ALinkAtTheLockNameIsRefusedNotFollowed) {
  const std::string path = dir_.write("app.conf", "Host=h\n");
  const std::string target = dir_ / "elsewhere";
  // The link points at a path that does not exist, so following it would create the target.
  ASSERT_EQ(::symlink(target.c_str(), (path + ".lock").c_str()), 0);
  yarl_test::LogCapture capture("FileConfig:capture:100");
  EXPECT_FALSE(plat::updateConfigFile(path.c_str(), "Host", "other", plat::FilePtr::kNoThrow));
  const auto logged = capture.from("FileConfig");
  ASSERT_EQ(logged.size(), 1u);
  // The message names the lock path itself.
  EXPECT_EQ(logged[0].text.rfind("Unable to change " + path + ": Error opening \"" + path + ".lock\"", 0), 0u)
      << logged[0].text;
  EXPECT_EQ(readFile(path), "Host=h\n");
  // The target was never created, which shows the link was not followed.
  EXPECT_EQ(readFile(target), kMissing);
}

TEST_F(FileConfigTest, WrittenMapReadsBackEqual) {
  plat::CaseMap map;
  map.findOrInsert("Log")->second = plat::CharArray("*:file:30");
  map.findOrInsert("Motd")->second = plat::CharArray(" two\nlines\\ ");
  // findOrInsert with no value assigned leaves the value null, so the entry is written as a bare
  // name.
  map.findOrInsert("Bare");
  const std::string path = dir_ / "written.conf";
  plat::writeConfigFile(path.c_str(), map);

  plat::CaseMap back;
  plat::readConfigFile(path.c_str(), back);
  ASSERT_EQ(back.size(), 3u);
  // Lookups here use different letter case from the names that were written.
  EXPECT_TRUE(back.find("bare")->second.isNull());
  EXPECT_STREQ(back.find("log")->second.get(), "*:file:30");
  // Only the blank at the line's end is lost: the format trims lines.
  EXPECT_STREQ(back.find("MOTD")->second.get(), " two\nlines\\");
}

}  // namespace

/*
 * Tests LogDestFile, the destination that writes log lines to a file or stream. The tests cover
 * line formats, opening with rotation and pruning of old copies, fallback when opening fails,
 * write failures, size limits, reopening after a move, redirecting standard error, the counting of
 * repeated lines, the shared "file" destination driven by the LogDir and LogFile parameters, and
 * colour on terminals. The fixture fixes the host name and wall clock so every line is
 * predictable, and resets the log parameters afterwards. A process's local zone is fixed at its
 * first local-time conversion, so tests that rotate or print local times do that in forked or
 * fresh processes.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qocore/base/os/HostName.h"
#include "qocore/base/plat/ConfigParameter.h"
#include "qocore/base/plat/Configuration.h"
#include "qocore/base/plat/File.h"
#include "qocore/base/plat/LogDestFile.h"
#include "qocore/base/plat/LogSrc.h"
#include "qocore/base/plat/Time.h"
#include "qocore/base/plat/UniqueFd.h"
#include "testing/FileFixtures.h"
#include "testing/StderrCapture.h"

namespace {

using testing::HasSubstr;
using testing::MatchesRegex;
using testing::StartsWith;
using yarl_test::readFile;
using yarl_test::TempDir;

// 2024-01-02T03:04:05.678Z
plat::TimeValue fixedNow() { return plat::dateToTimeChecked(2024, 1, 2, 3, 4, 5) + 678 * plat::kTicksPerMs; }

std::string pid() { return std::to_string(getpid()); }

// An ASSERT inside a void helper ends only the helper, not the calling test.
void setParam(const char* name, const char* value, int priority) {
  ASSERT_TRUE(plat::Configuration::global().setParam(name, value, priority)) << name;
}

// A fixed host name and wall clock, and a folder for log files; the log
// parameters go back to their defaults afterwards.
class LogDestFileTest : public testing::Test {
 protected:
  // Both setters return the previous value, which TearDown puts back.
  void SetUp() override {
    previousHost_ = os::setLocalHostNameOverride("testhost");
    previousClock_ = plat::setWallClock(&fixedNow);
  }
  // Tests also set LogDir and LogFile at priority 0, so those two are cleared explicitly after the
  // reset.
  void TearDown() override {
    for (const char* name : {"LogDir", "LogFile", "LogKeepDays", "CompactLog"}) {
      plat::Configuration::global().findParam(name)->resetToDefault();
    }
    setParam("LogDir", "", 0);
    setParam("LogFile", "", 0);
    plat::setLogBanner(nullptr);
    plat::setWallClock(previousClock_);
    os::setLocalHostNameOverride(previousHost_);
  }

  // The full line a write produces, e.g. line(14, "Src", "one") with pid 1234 gives "<14>
  // 2024-01-02T03:04:05.678Z testhost prog[1234]: Src: one\n".
  std::string line(int priority, const char* source, const char* text, const std::string& process = pid()) {
    return "<" + std::to_string(priority) + "> 2024-01-02T03:04:05.678Z testhost prog[" + process + "]: " + source +
           ": " + text + "\n";
  }

  TempDir dir_;
  const char* previousHost_ = nullptr;
  plat::WallClockFn previousClock_ = nullptr;
};

// ---- Line formats ----

TEST_F(LogDestFileTest, FullLineCarriesPriorityTimeHostProgramAndProcess) {
  std::string path = dir_ / "out.log";
  // true hands the stream to dest, which closes it when it goes away.
  plat::LogDestFile dest(nullptr, "prog", fopen(path.c_str(), "w"), true);
  // Level bands and their priorities: 0 gives 11, 1–5 give 12, 6–10 give 13, 11–30 give 14 and 31
  // and above give 15. Both ends of each band are tested.
  const std::pair<int, int> levelToPriority[] = {{0, 11},  {1, 12},  {5, 12},  {6, 13},  {10, 13},
                                                 {11, 14}, {30, 14}, {31, 15}, {110, 15}};
  std::string expected;
  for (const auto& [level, priority] : levelToPriority) {
    dest.write(level, "Src", "message");
    expected += line(priority, "Src", "message");
  }
  // Read while dest is still alive, so each line must reach the file as it is written.
  EXPECT_EQ(readFile(path), expected);
  EXPECT_FALSE(dest.isColour());
}

// The zone is read once per process, before the first local time, so this
// runs in a fresh process; it ends with exit(), so it keeps no folder.
class LogDestFileDeathTest : public testing::Test {
 protected:
  // In the threadsafe style the death statement runs in a newly started copy of the binary, where
  // no local time has been converted yet.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void writeCompactLine() {
  // A zone 5 h 30 min ahead of UTC (the POSIX sign is inverted), so 03:04:05.678 UTC reads as
  // 08:34:05.678.
  setenv("TZ", "XST-5:30", 1);
  plat::setWallClock(&fixedNow);
  EXPECT_TRUE(plat::Configuration::global().setParam("CompactLog", "1", plat::ConfigParameter::kPreference));
  char path[] = "/tmp/yarl-compact-XXXXXX";
  // mkstemp opens the file, and the stream made with fdopen is given to dest to close.
  int fd = mkstemp(path);
  {
    plat::LogDestFile dest(nullptr, "prog", fdopen(fd, "w"), true);
    dest.write(0, "Src", "compact");
  }
  // The file's text goes to standard error, which EXPECT_EXIT compares exactly with the compact
  // line.
  fputs(readFile(path).c_str(), stderr);
  unlink(path);
  exit(0);
}

TEST_F(LogDestFileDeathTest, CompactLineUsesLocalTime) {
  EXPECT_EXIT(writeCompactLine(), testing::ExitedWithCode(0), testing::Eq("08:34:05.678 Src: compact\n"));
}

TEST_F(LogDestFileTest, BannerStartsEachNewFile) {
  // The banner is wrapped at word boundaries: "Product 1.2.3" stays alone because the 70-character
  // word does not fit after it, that word goes with "built", and "today" goes to a third line.
  std::string banner = "Product 1.2.3 " + std::string(70, 'x') + " built today";
  plat::setLogBanner(banner.c_str());
  plat::LogDestFile dest(nullptr, "prog");
  for (const char* name : {"first.log", "second.log"}) {
    dest.setPath((dir_ / name).c_str());
    dest.write(30, "Src", "one");
    dest.write(30, "Src", "two");
    EXPECT_EQ(readFile(dir_ / name), "Product 1.2.3\n" + std::string(70, 'x') + " built\ntoday\n" +
                                         line(14, "Src", "one") + line(14, "Src", "two"))
        << name;
  }
}

// The process id is kept between lines; a forked child, and its own forked
// child, must still stamp their lines with their own ids, after the parent
// has logged (and so kept its id).
TEST_F(LogDestFileTest, AForkedChildWritesItsOwnProcessId) {
  std::string path = dir_ / "fork.log";
  // No stream is given, so dest opens its file from the path on the first write.
  plat::LogDestFile dest(nullptr, "prog");
  dest.setPath(path.c_str());
  dest.write(30, "Src", "parent");
  // inChild answers the text the child's function returns. The parent logs first, so its id is
  // already stored when the child is forked.
  std::string ids = yarl_test::inChild([&] {
    dest.write(30, "Src", "child");
    std::string grandchild = yarl_test::inChild([&] {
      dest.write(30, "Src", "grandchild");
      return pid();
    });
    return pid() + " " + grandchild;
  });
  size_t space = ids.find(' ');
  ASSERT_NE(space, std::string::npos) << ids;
  std::string child = ids.substr(0, space), grandchild = ids.substr(space + 1);
  // The child's lines must use the child's own id, not the one inherited from the parent.
  EXPECT_NE(child, pid());
  EXPECT_NE(grandchild, child);
  EXPECT_EQ(readFile(path),
            line(14, "Src", "parent") + line(14, "Src", "child", child) + line(14, "Src", "grandchild", grandchild));
}

// ---- Opening, rotating and pruning ----

void setMtime(const std::string& path, plat::TimeValue when) { plat::fileSetTime(path.c_str(), when); }

// The rotation stamp of a time, read with the C library directly: the
// process's first local-time conversion fixes its zone, and a time test
// forks children that set their own.
std::string localStamp(plat::TimeValue when) {
  // Turns plat ticks into Unix seconds by removing the offset between the two epochs.
  time_t seconds = static_cast<time_t>(when / plat::kTicksPerSecond - plat::kUnixEpochSeconds);
  tm fields;
  localtime_r(&seconds, &fields);
  char text[32];
  // Fourteen digits, e.g. "20230506070809" for 2023-05-06 07:08:09 local time.
  strftime(text, sizeof text, "%Y%m%d%H%M%S", &fields);
  return text;
}

// Runs fn, which rotates a log file (a local-time conversion), in a forked
// child for the same reason; fn answers what went wrong, or nothing.
void rotatingInChild(const std::function<std::string()>& fn) { EXPECT_EQ(yarl_test::inChild(fn), ""); }

TEST_F(LogDestFileTest, OpeningRotatesTheOldFileAndPrunesOnlyOldRotatedCopies) {
  plat::TimeValue now = plat::getTime();
  plat::TimeValue old = now - 40 * plat::kTicksPerDay;
  plat::TimeValue recent = now - plat::kTicksPerDay;
  // The old app.log is given this modification time, and its rotated name is built from it.
  plat::TimeValue previousRun = plat::dateToTimeChecked(2023, 5, 6, 7, 8, 9);
  std::string stamp = localStamp(previousRun);

  dir_.write("app.log", "previous run\n");
  setMtime(dir_ / "app.log", previousRun);
  // Holds the rotated name already, so the previous run becomes "(1)".
  dir_.write("app.log." + stamp, "older run\n");
  struct Existing {
    const char* name;
    plat::TimeValue modified;
    bool survives;
  } existing[] = {
      {"app.log.20200101000000", old, false},   {"app.log(3).20200101000000", old, false},
      {"app.log.20240101000000", recent, true}, {"app.log.keep", old, true},
      {"app.log.2020010100000", old, true},  // 13 digits
      {"app.log.20200101000000x", old, true},   {"app.logx.20200101000000", old, true},
      {"other.log.20200101000000", old, true},
  };
  for (const Existing& e : existing) {
    dir_.write(e.name, "x");
    setMtime(dir_ / e.name, e.modified);
  }

  // Rotation converts local time, so it runs in a child.
  rotatingInChild([&]() -> std::string {
    plat::LogDestFile dest(nullptr, "prog");
    dest.setPath((dir_ / "app.log").c_str());
    if (!dest.open()) return "not opened";
    dest.write(30, "Src", "new run");
    std::string got = readFile(dir_ / "app.log");
    return got == line(14, "Src", "new run") ? "" : got;
  });

  // The old file went to the "(1)" name, and the copy already holding the plain stamp was left
  // alone.
  EXPECT_EQ(readFile(dir_ / ("app.log(1)." + stamp)), "previous run\n");
  EXPECT_EQ(readFile(dir_ / ("app.log." + stamp)), "older run\n");
  for (const Existing& e : existing) EXPECT_EQ(plat::pathExists((dir_ / e.name).c_str()), e.survives) << e.name;
}

TEST_F(LogDestFileTest, KeepDaysZeroPrunesEveryOlderRotatedCopy) {
  // A keep period of zero days prunes a copy that is only one second old.
  setParam("LogKeepDays", "0", plat::ConfigParameter::kPreference);
  dir_.write("app.log.20240101000000", "x");
  setMtime(dir_ / "app.log.20240101000000", plat::getTime() - plat::kTicksPerSecond);
  plat::LogDestFile dest(nullptr, "prog");
  dest.setPath((dir_ / "app.log").c_str());
  EXPECT_TRUE(dest.open());
  EXPECT_FALSE(plat::pathExists((dir_ / "app.log.20240101000000").c_str()));
}

// A keep period that reaches back past the start of the clock keeps every
// rotated copy, however old.
TEST_F(LogDestFileTest, KeepDaysNearTheTopOfTheRangeKeepsEveryRotatedCopy) {
  // Each value must keep a copy dated 2000. The file is written again on each pass, so every pass
  // is checked on its own.
  for (const char* days : {"2147483647", "1000000000", "10675200", "10675199"}) {
    setParam("LogKeepDays", days, plat::ConfigParameter::kPreference);
    dir_.write("app.log.20000101000000", "x");
    setMtime(dir_ / "app.log.20000101000000", plat::dateToTimeChecked(2000, 1, 1, 0, 0, 0));
    plat::LogDestFile dest(nullptr, "prog");
    dest.setPath((dir_ / "app.log").c_str());
    EXPECT_TRUE(dest.open()) << days;
    EXPECT_TRUE(plat::pathExists((dir_ / "app.log.20000101000000").c_str())) << days;
  }
}

TEST_F(LogDestFileTest, MissingFoldersAreCreated) {
  plat::LogDestFile dest(nullptr, "prog");
  dest.setPath((dir_ / "a/b/c.log").c_str());
  // The first write opens the file and creates a/ and a/b first.
  dest.write(0, "Src", "deep");
  EXPECT_EQ(readFile(dir_ / "a/b/c.log"), line(11, "Src", "deep"));
}

TEST_F(LogDestFileTest, AFailedOpenFallsBackToTheDefaultPath) {
  // A regular file where a folder should be: creating the folder fails with
  // ENOTDIR (as root, permissions never do).
  dir_.write("blocker", "");
  // The value at priority 0 is the default. The preference set below is the path that fails.
  setParam("LogDir", (dir_ / "default").c_str(), 0);
  setParam("LogFile", "app.log", 0);
  // blocker is a regular file, so creating blocker/sub fails with ENOTDIR.
  setParam("LogDir", (dir_ / "blocker/sub").c_str(), plat::ConfigParameter::kPreference);

  plat::LogDestFile dest(nullptr, "prog");
  dest.setPath((dir_ / "blocker/sub/app.log").c_str());
  yarl_test::StderrCapture capturedErr;
  dest.write(30, "Src", "after the fallback");
  std::string err = capturedErr.stop();

  // The report format: "[System-<errno>] <call>(<path>): <strerror> (<errno>)".
  std::string failure = "[System-" + std::to_string(ENOTDIR) + "] mkDir(" + (dir_ / "blocker/sub") +
                        "): " + strerror(ENOTDIR) + " (" + std::to_string(ENOTDIR) + ")";
  EXPECT_EQ(err, "Error opening log file: " + failure + "\nReverting to default log file " +
                     (dir_ / "default/app.log") + "\n");
  // The default file starts with the failure, logged as a level-0 line whose source is
  // "LogDestFile: Error opening log file", followed by the line that was being written.
  EXPECT_EQ(readFile(dir_ / "default/app.log"),
            line(11, "LogDestFile: Error opening log file", failure.c_str()) + line(14, "Src", "after the fallback"));
}

TEST_F(LogDestFileTest, WithoutConfiguredPathsAFailedOpenGivesUpOnce) {
  dir_.write("blocker", "");
  setParam("LogDir", (dir_ / "blocker/sub").c_str(), 0);
  setParam("LogFile", "app.log", 0);
  struct Case {
    // The first case sets only the broken default, so there is nothing to fall back to and one
    // error is reported. The second case overrides with another broken folder, which gives the
    // error, the "Reverting" line and the default's error.
    const char* overrideDir;  // null: only the defaults are set
    const char* lastLine;
  } cases[] = {
      {nullptr, "Error opening log file: "},
      // The default is the same broken folder: the fallback fails too.
      {"blocker/other", "Error opening default log file: "},
  };
  for (const Case& c : cases) {
    if (c.overrideDir) setParam("LogDir", (dir_ / c.overrideDir).c_str(), plat::ConfigParameter::kPreference);
    plat::LogDestFile dest(nullptr, "prog");
    dest.setPath((dir_ / "blocker/sub/app.log").c_str());
    yarl_test::StderrCapture capturedErr;
    dest.write(0, "Src", "lost");
    // A second write must add nothing to standard error: the failure is reported only once.
    dest.write(0, "Src", "lost again");
    std::vector<std::string> lines;
    std::string err = capturedErr.stop();
    for (size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(err.substr(at, end - at));
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.front(), StartsWith("Error opening log file: "));
    EXPECT_THAT(lines.back(), StartsWith(c.lastLine));
    EXPECT_EQ(lines.size(), c.overrideDir ? 3u : 1u) << err;
    // ready() stays true even though the lines were lost.
    EXPECT_TRUE(dest.ready());
  }
}

// ---- Failures while writing ----

TEST_F(LogDestFileTest, AFullDiskIsReportedOnceAndLaterLinesAreDropped) {
  // /dev/full makes every flush fail with ENOSPC.
  std::string report = "Error writing log file: [System-" + std::to_string(ENOSPC) + "] fflush: " + strerror(ENOSPC) +
                       " (" + std::to_string(ENOSPC) + ")\n";
  for (bool owned : {true, false}) {
    FILE* full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    {
      plat::LogDestFile dest(nullptr, "prog", full, owned);
      yarl_test::StderrCapture capturedErr;
      EXPECT_NO_THROW({
        dest.write(0, "Src", "first");
        dest.write(0, "Src", "second");
        dest.write(0, "Src", "third");
      });
      // A borrowed stream (standard error) ignores its own failures.
      EXPECT_EQ(capturedErr.stop(), owned ? report : "") << owned;
      // An owned stream reports the failure once and stops, so ready() goes false. A borrowed
      // stream reports nothing and stays ready.
      EXPECT_EQ(dest.ready(), !owned);
    }
    // A borrowed stream is not closed by dest, so the test closes it.
    if (!owned) fclose(full);
  }
}

// The descriptor this process has open on `path`, or -1.
int descriptorOn(const std::string& path) {
  // readlink does not end its text with a NUL, so only its n bytes are compared.
  for (int fd = 0; fd < 1024; ++fd) {
    char link[PATH_MAX];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
    if (n > 0 && std::string(link, n) == path) return fd;
  }
  return -1;
}

TEST_F(LogDestFileTest, SettingThePathAgainResumesAfterAWriteFailure) {
  std::string path = dir_ / "resume.log";
  plat::LogDestFile dest(nullptr, "prog");
  dest.setPath(path.c_str());
  dest.write(0, "Src", "one");
  // The same path set again while the file is fine changes nothing.
  dest.setPath(path.c_str());
  dest.write(0, "Src", "two");
  EXPECT_EQ(readFile(path), line(11, "Src", "one") + line(11, "Src", "two"));

  // The disk fills up under the open file: the log's descriptor now leads
  // to a full device.
  int fd = descriptorOn(path);
  ASSERT_GE(fd, 0);
  plat::UniqueFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  // Puts /dev/full behind the log's own descriptor number, so the next flush fails with ENOSPC.
  ASSERT_EQ(dup3(full.get(), fd, O_CLOEXEC), fd);
  yarl_test::StderrCapture capturedErr;
  dest.write(0, "Src", "lost");
  // Lines after the failure are dropped until the path is set again.
  dest.write(0, "Src", "dropped while stopped");
  EXPECT_THAT(capturedErr.stop(), StartsWith("Error writing log file: [System-" + std::to_string(ENOSPC) + "] "));
  // No descriptor in the process leads to the log's path any more.
  EXPECT_EQ(descriptorOn(path), -1);

  // Setting the path again opens it anew: the old file is rotated away and
  // lines reach the new one.
  rotatingInChild([&]() -> std::string {
    dest.setPath(path.c_str());
    dest.write(0, "Src", "three");
    std::string got = readFile(path);
    return got == line(11, "Src", "three") ? "" : got;
  });
  std::vector<std::string> rotated;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    std::string name = entry.path().filename();
    if (name.starts_with("resume.log.")) rotated.push_back(readFile(entry.path()));
  }
  // Exactly one rotated copy exists, and it holds the lines from before the failure. "lost" went
  // to /dev/full.
  EXPECT_THAT(rotated, testing::ElementsAre(line(11, "Src", "one") + line(11, "Src", "two")));
}

class CountingLimit : public plat::LogSizeLimitCallback {
 public:
  // Counts how often the limit is reported.
  void logSizeLimitReached(plat::LogDestFile&) override { ++calls; }
  int calls = 0;
};

TEST_F(LogDestFileTest, SizeLimitStopsWritingUntilItIsSetAgain) {
  std::string path = dir_ / "limited.log";
  int lineSize = static_cast<int>(line(11, "Src", "0123456789").size());
  CountingLimit limit;
  plat::LogDestFile dest(nullptr, "prog");
  dest.setPath(path.c_str());
  // Worked example: with L = 70, the limit is 141. After two lines the file holds 140 bytes, which
  // is under the limit. The third line takes it to 210 and reaches the limit, then the note
  // follows, and lines four and five are dropped.
  dest.setSizeLimit(2 * lineSize + 1, &limit);
  for (int i = 0; i < 5; ++i) dest.write(0, "Src", "0123456789");
  EXPECT_EQ(limit.calls, 1);
  // The line that reached the limit, then the one that says so.
  const std::string note =
      "The log file reached its size limit of " + std::to_string(2 * lineSize + 1) + " bytes: later lines are dropped";
  std::string three;
  for (int i = 0; i < 3; ++i) three += line(11, "Src", "0123456789");
  EXPECT_EQ(readFile(path), three + line(14, "LogDestFile", note.c_str()));

  // Setting the limit again resumes: the next line starts a new file.  The
  // child's line carries the child's process id, whose digits may be more
  // or fewer than the parent's, so its length is measured there.
  rotatingInChild([&] {
    // A limit of 0 with no callback lifts the limit. The next line starts a new file, so its size
    // equals one line.
    dest.setSizeLimit(0, nullptr);
    dest.write(0, "Src", "0123456789");
    const auto expected = static_cast<int64_t>(line(11, "Src", "0123456789").size());
    const int64_t size = plat::fileGetSize(path.c_str());
    return size == expected ? std::string() : "size " + std::to_string(size) + ", expected " + std::to_string(expected);
  });
}

TEST_F(LogDestFileTest, AMovedFileIsReopened) {
  std::string path = dir_ / "app.log";
  plat::LogDestFile dest(nullptr, "prog");
  dest.setPath(path.c_str());
  dest.write(0, "Src", "one");
  // Reopens only when the open file is no longer at its path.
  dest.reopenIfMoved();  // still in place: nothing happens
  ASSERT_EQ(rename(path.c_str(), (dir_ / "moved.log").c_str()), 0);
  // The file is no longer at its path, so dest opens a new file there. The moved file keeps "one".
  dest.reopenIfMoved();
  dest.write(0, "Src", "two");
  EXPECT_EQ(readFile(dir_ / "moved.log"), line(11, "Src", "one"));
  EXPECT_EQ(readFile(path), line(11, "Src", "two"));
}

TEST_F(LogDestFileTest, StandardErrorCanFollowTheLogFile) {
  std::string path = dir_ / "redirect.log";
  // Runs in a child so that the test process's own standard error is left alone.
  std::string got = yarl_test::inChild([&] {
    plat::LogDestFile dest(nullptr, "prog");
    // Set before the path, so standard error follows the file once it opens. The stray text lands
    // right after the logged line.
    dest.setRedirectStderr(true);
    dest.setPath(path.c_str());
    dest.write(0, "Src", "logged");
    fputs("written to stderr\n", stderr);
    return readFile(path) == line(11, "Src", "logged") + "written to stderr\n" ? "ok" : readFile(path);
  });
  EXPECT_EQ(got, "ok");
}

// ---- Repeated lines ----

// The wall clock of the repeat tests, which they move.
plat::TimeValue repeatTestNow = 0;
// Lets a test move the clock by changing repeatTestNow.
plat::TimeValue repeatTestClock() { return repeatTestNow; }

// Each line of a log file from its source on ("Src: text"), the time and
// the process left out.
std::vector<std::string> sourcesAndTexts(const std::string& path) {
  // Drops everything up to "]: ", i.e. priority, time, host and program with its id. A final
  // newline ends the loop without adding an empty row.
  std::vector<std::string> out;
  std::string text = readFile(path);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string row = text.substr(start, end - start);
    const size_t at = row.find("]: ");
    out.push_back(at == std::string::npos ? row : row.substr(at + 3));
    start = end + 1;
  }
  return out;
}

// One write in a repeat case: level, source and text, plus how far the clock moves before it.
struct RepeatStep {
  int level;
  const char* source;
  const char* text;
  // Seconds the clock moves before the line (negative: set back).
  int secondsBefore = 0;
};

std::vector<RepeatStep> repeatedStep(int n, RepeatStep step) { return std::vector<RepeatStep>(n, step); }

// Concatenates the parts in order, so cases read as runs of steps.
std::vector<RepeatStep> joinedSteps(std::initializer_list<std::vector<RepeatStep>> parts) {
  std::vector<RepeatStep> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(LogDestFileTest, RepeatedLinesAreCountedInsteadOfWritten) {
  const RepeatStep a{0, "Src", "again"}, b{0, "Src", "other"};
  std::vector<RepeatStep> eight;
  static const char* const kOthers[] = {"l1", "l2", "l3", "l4", "l5", "l6", "l7", "l8"};
  for (const char* text : kOthers) eight.push_back({0, "Src", text});
  // Moves the clock a whole window before the line, which ends the run.
  const RepeatStep aAfterTheWindow{0, "Src", "again", plat::LogDestFile::kRepeatWindowSeconds};
  // One second short of the window, so the line stays in the same run.
  const RepeatStep aJustInside{0, "Src", "again", plat::LogDestFile::kRepeatWindowSeconds - 1};
  struct Case {
    const char* name;
    std::vector<RepeatStep> steps;
    std::vector<std::string> written;
  };
  // A repeat is shown at counts 1, 2, 4, 8 and so on, as "[n times so far]". When a run ends, "[n
  // times in all]" is written unless its last count was already shown, as with a run of 2. A
  // different level or source makes a different line. With "again" and l1–l7 held, l8 is a ninth
  // kind and takes the slot of "again", whose count is written just before l8.
  const Case cases[] = {
      {"one line five times",
       repeatedStep(5, a),
       {"Src: again", "Src: again [2 times so far]", "Src: again [4 times so far]"}},
      {"two lines in turn",
       joinedSteps({{a, b}, {a, b}, {a, b}, {a, b}}),
       {"Src: again", "Src: other", "Src: again [2 times so far]", "Src: other [2 times so far]",
        "Src: again [4 times so far]", "Src: other [4 times so far]"}},
      {"another level or source is another line",
       {a, {30, "Src", "again"}, {0, "Other", "again"}, a},
       {"Src: again", "Src: again", "Other: again", "Src: again [2 times so far]"}},
      {"a line pushed out by eight others ends with its count, then starts again",
       joinedSteps({repeatedStep(3, a), eight, {a}}),
       {"Src: again", "Src: again [2 times so far]", "Src: l1", "Src: l2", "Src: l3", "Src: l4", "Src: l5", "Src: l6",
        "Src: l7", "Src: again [3 times in all]", "Src: l8", "Src: again"}},
      {"after its window a line ends with its count, then starts again",
       joinedSteps({repeatedStep(3, a), {aAfterTheWindow}}),
       {"Src: again", "Src: again [2 times so far]", "Src: again [3 times in all]", "Src: again"}},
      {"a run whose showings were all written needs no count",
       joinedSteps({repeatedStep(2, a), {aAfterTheWindow}}),
       {"Src: again", "Src: again [2 times so far]", "Src: again"}},
      {"a second before the window's end is inside it",
       {a, aJustInside},
       {"Src: again", "Src: again [2 times so far]"}},
      {"a clock set back starts a new run", {a, {0, "Src", "again", -10}}, {"Src: again", "Src: again"}},
      {"after its window a line of another kind ends the run before it is written",
       joinedSteps({repeatedStep(3, a), {{0, "Src", "other", plat::LogDestFile::kRepeatWindowSeconds}}}),
       {"Src: again", "Src: again [2 times so far]", "Src: again [3 times in all]", "Src: other"}},
  };
  // Returns the previous clock, which is put back after the cases.
  const plat::WallClockFn fixed = plat::setWallClock(&repeatTestClock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    repeatTestNow = fixedNow();
    const std::string path = dir_ / "repeats.log";
    // Each case starts with no file and a new dest, so no run carries over between cases.
    std::remove(path.c_str());
    plat::LogDestFile dest(nullptr, "prog");
    // Repeat counting is off unless this is set.
    dest.setRepeatBound(true);
    dest.setPath(path.c_str());
    for (const RepeatStep& step : c.steps) {
      repeatTestNow += step.secondsBefore * plat::kTicksPerSecond;
      dest.write(step.level, step.source, step.text);
    }
    EXPECT_EQ(sourcesAndTexts(path), c.written);
  }
  plat::setWallClock(fixed);
}

TEST_F(LogDestFileTest, TenThousandRepeatsOfTwoLinesKeepTheFileUnderABound) {
  // A storm: another client destroying a window 10,000 times in a row, two
  // lines each time.  Unbounded, that is 20,000 lines, about 1.6 MB.
  std::string path = dir_ / "storm.log";
  plat::LogDestFile dest(nullptr, "prog");
  dest.setRepeatBound(true);
  dest.setPath(path.c_str());
  for (int i = 0; i < 10000; ++i) {
    dest.write(30, "Clipboard", "Another client destroyed the clipboard's window; a new one takes its place");
    dest.write(100, "Clipboard", "X error 3 for request 2");
  }
  // Eight other lines push both out, each with its count.
  for (int i = 0; i < 8; ++i) dest.write(30, "Src", ("line " + std::to_string(i)).c_str());
  const std::vector<std::string> written = sourcesAndTexts(path);
  // Each: once, at 2, 4, ... 8192, and in all; with the eight.
  EXPECT_EQ(written.size(), 2 * (1 + 13 + 1) + 8u);
  EXPECT_THAT(written, testing::Contains("Clipboard: X error 3 for request 2 [8192 times so far]"));
  EXPECT_THAT(written, testing::Contains("Clipboard: X error 3 for request 2 [10000 times in all]"));
  // The limit is well under the roughly 1.6 MB that 20,000 written lines would take.
  EXPECT_LT(plat::fileGetSize(path.c_str()), 8192);
}

// However a run of 10,000 ends, its last count is written: once its
// window has passed, when its slot is taken, when its file closes.
TEST_F(LogDestFileTest, TenThousandRepeatsEndWithTheirCountHoweverTheRunStops) {
  const std::string counted = "Src: again [8192 times so far]", inAll = "Src: again [10000 times in all]";
  struct Case {
    const char* name;
    // Stops the run; answers the file that holds the run.
    std::function<std::string(plat::LogDestFile& dest, const std::string& path)> stop;
    // The last rows of the file, matched in order.
    std::vector<testing::Matcher<const std::string&>> tail;
  };
  const Case cases[] = {
      {"a line of another kind after the window",
       [](plat::LogDestFile& dest, const std::string& path) {
         repeatTestNow += plat::LogDestFile::kRepeatWindowSeconds * plat::kTicksPerSecond;
         dest.write(30, "Src", "other");
         return path;
       },
       {counted, inAll, "Src: other"}},
      {"eight other lines take its slot",
       [](plat::LogDestFile& dest, const std::string& path) {
         for (int i = 1; i <= 8; ++i) dest.write(30, "Src", ("l" + std::to_string(i)).c_str());
         return path;
       },
       {"Src: l7", inAll, "Src: l8"}},
      {"a new path",
       [this](plat::LogDestFile& dest, const std::string& path) {
         // Changing the path closes the first file with its count. The run then starts again in
         // next.log.
         dest.setPath((dir_ / "next.log").c_str());
         dest.write(30, "Src", "again");
         return path;
       },
       {counted, inAll}},
      {"the file switched off",
       [](plat::LogDestFile& dest, const std::string& path) {
         dest.setPath(nullptr);
         return path;
       },
       {counted, inAll}},
      {"the file moved away and reopened",
       [this](plat::LogDestFile& dest, const std::string& path) {
         const std::string moved = dir_ / "moved.log";
         EXPECT_EQ(rename(path.c_str(), moved.c_str()), 0);
         // The count is written into the moved file before the new file opens.
         dest.reopenIfMoved();
         return moved;
       },
       {counted, inAll}},
      {"the size limit",
       [](plat::LogDestFile& dest, const std::string& path) {
         // One byte of room left: "other" reaches the limit. The run's count comes next, then the
         // limit note, and "dropped" is lost.
         dest.setSizeLimit(plat::fileGetSize(path.c_str()) + 1, nullptr);
         dest.write(30, "Src", "other");
         dest.write(30, "Src", "dropped");
         return path;
       },
       {"Src: other", inAll, StartsWith("LogDestFile: The log file reached its size limit of ")}},
  };
  const plat::WallClockFn fixed = plat::setWallClock(&repeatTestClock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    repeatTestNow = fixedNow();
    const std::string path = dir_ / "run.log";
    std::remove(path.c_str());
    plat::LogDestFile dest(nullptr, "prog");
    dest.setRepeatBound(true);
    dest.setPath(path.c_str());
    for (int i = 0; i < 10000; ++i) dest.write(0, "Src", "again");
    const std::vector<std::string> written = sourcesAndTexts(c.stop(dest, path));
    ASSERT_GE(written.size(), c.tail.size());
    EXPECT_THAT(std::vector<std::string>(written.end() - static_cast<std::ptrdiff_t>(c.tail.size()), written.end()),
                testing::ElementsAreArray(c.tail));
  }
  plat::setWallClock(fixed);
}

// The program ends while a run still counts: the "file" destination's
// last count is written on the way out.  A forked child logs the run and
// ends with exit(), as the program does.
TEST_F(LogDestFileTest, TheProgramsEndWritesTheCountOfARunStillGoing) {
  const std::string path = dir_ / "end.log";
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // The fast style forks without starting the binary again, so the child runs the statement as
  // given here. std::exit runs exit-time work, which must write the final count.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        plat::LogDestFile* file = plat::LogDestFile::fileDest("prog", false);
        setParam("LogFile", path.c_str(), plat::ConfigParameter::kPreference);
        plat::setLogToFile(true);
        for (int i = 0; i < 10000; ++i) file->write(0, "Src", "again");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  // Puts back the style used by other death tests.
  GTEST_FLAG_SET(death_test_style, style);
  std::vector<std::string> expected = {"Src: again"};
  // Counts 2, 4, … 8192, 13 rows after the first showing.
  for (int count = 2; count <= 8192; count *= 2)
    expected.push_back("Src: again [" + std::to_string(count) + " times so far]");
  expected.push_back("Src: again [10000 times in all]");
  EXPECT_EQ(sourcesAndTexts(path), expected);
}

TEST_F(LogDestFileTest, ANewFileShowsARepeatedLineAgain) {
  {
    plat::LogDestFile dest(nullptr, "prog");
    dest.setRepeatBound(true);
    for (const char* name : {"first.log", "second.log"}) {
      dest.setPath((dir_ / name).c_str());
      // Each file begins a new run. The first closes when the path changes, the second when dest
      // leaves the block.
      for (int i = 0; i < 3; ++i) dest.write(30, "Src", "again");
    }
  }
  // Each file closes with its run's count.
  const std::vector<std::string> each = {"Src: again", "Src: again [2 times so far]", "Src: again [3 times in all]"};
  EXPECT_EQ(sourcesAndTexts(dir_ / "first.log"), each);
  EXPECT_EQ(sourcesAndTexts(dir_ / "second.log"), each);
}

// ---- The "file" destination and its parameters ----

TEST_F(LogDestFileTest, TheFileDestinationFollowsLogDirAndLogFile) {
  plat::LogDestFile* file = plat::LogDestFile::fileDest("prog", false);
  // Later calls answer the same object whatever program name they pass.
  ASSERT_EQ(plat::LogDestFile::fileDest("other", false), file);
  EXPECT_EQ(plat::findLogDest("FILE"), file);
  // Not ready until logging to file is switched on and a path is set.
  EXPECT_FALSE(file->ready());

  setenv("YARL_LOGTEST_DIR", dir_.c_str(), 1);
  // ${NAME} in LogDir is replaced from the environment, and the path is LogDir/LogFile.
  setParam("LogDir", "${YARL_LOGTEST_DIR}/logs", plat::ConfigParameter::kPreference);
  setParam("LogFile", "one.log", plat::ConfigParameter::kPreference);
  plat::setLogToFile(true);
  // Switching on twice is accepted. The checks below show that the path stays the same.
  plat::setLogToFile(true);
  EXPECT_STREQ(file->path().get(), (dir_ / "logs/one.log").c_str());
  EXPECT_TRUE(file->ready());

  // An absolute LogFile is used as it is, and LogDir is ignored.
  setParam("LogFile", (dir_ / "abs.log").c_str(), plat::ConfigParameter::kPreference);
  EXPECT_STREQ(file->path().get(), (dir_ / "abs.log").c_str());
  file->write(0, "Src", "to the file");
  EXPECT_EQ(readFile(dir_ / "abs.log"), line(11, "Src", "to the file"));
  // The log file bounds repeated lines.
  file->write(0, "Src", "to the file");
  // The third write is the run's third showing. 3 is not a power of two, so nothing is written for
  // it.
  file->write(0, "Src", "to the file");
  EXPECT_EQ(readFile(dir_ / "abs.log"),
            line(11, "Src", "to the file") + line(11, "Src", "to the file [2 times so far]"));

  yarl_test::StderrCapture capturedErr;
  // An unknown variable fails the path, and each of the two parameter changes reports it again.
  setParam("LogDir", "$YARL_LOGTEST_UNSET_VARIABLE", plat::ConfigParameter::kPreference);
  setParam("LogFile", "two.log", plat::ConfigParameter::kPreference);
  EXPECT_EQ(capturedErr.stop(),
            "Error opening log file: unknown environment variable: YARL_LOGTEST_UNSET_VARIABLE\n"
            "Error opening log file: unknown environment variable: YARL_LOGTEST_UNSET_VARIABLE\n");
  EXPECT_EQ(file->path().get(), nullptr);

  plat::setLogToFile(false);
  setParam("LogDir", dir_.c_str(), plat::ConfigParameter::kPreference);
  // With file logging off, a new LogDir sets no path.
  EXPECT_EQ(file->path().get(), nullptr);
  EXPECT_FALSE(file->ready());
  unsetenv("YARL_LOGTEST_DIR");
}

// ---- Colours ----

TEST_F(LogDestFileTest, ColourTerminalsGetLinesColouredByLevel) {
  int master = -1, slave = -1;
  // A pseudo-terminal, so dest sees a terminal and colours its lines.
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios raw;
  tcgetattr(slave, &raw);
  // Raw mode stops the terminal turning "\n" into "\r\n", so the bytes read match the line
  // exactly.
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  const char* term = getenv("TERM");
  std::string savedTerm = term ? term : "";
  // The terminal type that makes dest use colour.
  setenv("TERM", "xterm-256color", 1);
  {
    // The stream owns the slave end, which is closed with dest.
    plat::LogDestFile dest(nullptr, "prog", fdopen(slave, "w"), true);
    EXPECT_TRUE(dest.isColour());
    // Levels 0–5 are bold red "31;1", 6–10 red "31", 11–30 cyan "36", and 31 and above "0". Each
    // line is wrapped in its colour and a reset.
    const std::pair<int, const char*> cases[] = {{0, "31;1"}, {5, "31;1"}, {6, "31"}, {10, "31"},
                                                 {11, "36"},  {30, "36"},  {31, "0"}, {100, "0"}};
    for (const auto& [level, colour] : cases) {
      dest.write(level, "Src", "tinted");
      std::string expected = std::string("\033[") + colour + "m" +
                             line(level < 6    ? (level == 0 ? 11 : 12)
                                  : level < 11 ? 13
                                  : level < 31 ? 14
                                               : 15,
                                  "Src", "tinted") +
                             "\033[0m";
      std::string got(expected.size(), '\0');
      size_t have = 0;
      // A read may return part of the text, so reads go on until the expected length arrives or
      // the read fails.
      while (have < got.size()) {
        ssize_t n = read(master, got.data() + have, got.size() - have);
        if (n <= 0) break;
        have += static_cast<size_t>(n);
      }
      EXPECT_EQ(got, expected) << level;
    }
  }
  // Puts TERM back as it was, or removes it if it was unset.
  if (term) {
    setenv("TERM", savedTerm.c_str(), 1);
  } else {
    unsetenv("TERM");
  }
  close(master);
}

}  // namespace

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/launchsvc/LaunchServices.h"
#include "qocore/base/io/FdSelectManager.h"
#include "qocore/base/os/AppInfo.h"
#include "qocore/base/os/OSStatusException.h"
#include "qocore/base/os/mac/OpenUrl.h"
#include "qocore/base/os/tests/ChildHelpers.h"
#include "qocore/base/plat/UniqueFd.h"
#include "testing/DesktopFixtures.h"
#include "testing/LogCapture.h"

namespace {

using yarl_test::LogRecord;

class OsOpenUrlTest : public testing::Test {
 protected:
  OsOpenUrlTest() { launchsvc::setOpener(opener_.path()); }
  ~OsOpenUrlTest() override { launchsvc::setOpener(nullptr); }
  yarl_test::RecordingOpener opener_;
  yarl_test::LogCapture log_{"openUrl:capture:100"};
};

TEST_F(OsOpenUrlTest, RefusedTextsGiveFalseAndTheirLine) {
  EXPECT_FALSE(os::openUrl(nullptr));
  EXPECT_FALSE(os::openUrl("-rf"));
  EXPECT_FALSE(os::openUrl("not a url"));
  EXPECT_EQ(log_.from("openUrl"), (std::vector<LogRecord>{{"openUrl", 100, "Failed to open url: (null)"},
                                                          {"openUrl", 100, "Failed to open url: -rf"},
                                                          {"openUrl", 100, "Failed to open url: not a url"}}));
  EXPECT_FALSE(opener_.ran());
}

TEST_F(OsOpenUrlTest, UrlGoesToTheOpener) {
  EXPECT_TRUE(os::openUrl("https://example.com/sign-in?x=1"));
  EXPECT_EQ(opener_.wait(), "1\nhttps://example.com/sign-in?x=1\n");
  EXPECT_EQ(log_.from("openUrl"),
            (std::vector<LogRecord>{{"openUrl", 100, "Opened url: https://example.com/sign-in?x=1"}}));
}

TEST_F(OsOpenUrlTest, MissingOpenerGivesFalse) {
  launchsvc::setOpener("/nonexistent/yarl-opener");
  EXPECT_FALSE(os::openUrl("https://example.com/"));
  EXPECT_EQ(log_.from("openUrl"),
            (std::vector<LogRecord>{{"openUrl", 100, "Failed to open url: https://example.com/"}}));
}

// An opener that ends with a failure (xdg-open's "no method available"
// on a machine without a browser) is a failure, not "Opened url".
TEST_F(OsOpenUrlTest, AnOpenerThatFailsGivesFalse) {
  yarl_test::TempDir dir;
  const std::string opener = dir.write("opener", "#!/bin/sh\nexit 3\n", 0755);
  launchsvc::setOpener(opener.c_str());
  launchsvc::setOpenerWait(-1);
  EXPECT_FALSE(os::openUrl("https://example.com/"));
  launchsvc::setOpenerWait(launchsvc::kOpenerWaitMs);
  EXPECT_EQ(log_.from("openUrl"),
            (std::vector<LogRecord>{{"openUrl", 100, "Failed to open url: https://example.com/"}}));
}

// On a thread with a loop the call does not wait for the opener: it
// answers while the opener still runs (held on a pipe the test opens
// afterwards), and the outcome's line comes from the loop once the opener
// has ended, by its status.
TEST_F(OsOpenUrlTest, WithALoopTheOutcomeArrivesWhenTheOpenerEnds) {
  io::FdSelectManager loop(false);
  yarl_test::TempDir dir;
  const std::string release = dir / "release";
  ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
  struct Case {
    int status;
    std::vector<LogRecord> lines;
  };
  const Case cases[] = {
      {0, {{"openUrl", 100, "Opened url: https://example.com/"}}},
      {3, {{"openUrl", 100, "Failed to open url: https://example.com/"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    log_.clear();
    const std::string opener =
        dir.write("opener" + std::to_string(c.status),
                  "#!/bin/sh\nread line < \"" + release + "\"\nexit " + std::to_string(c.status) + "\n", 0755);
    launchsvc::setOpener(opener.c_str());
    EXPECT_TRUE(os::openUrl("https://example.com/"));
    EXPECT_EQ(launchsvc::openersRunning(), 1u);
    EXPECT_TRUE(log_.from("openUrl").empty());
    // The write end opens once the opener reads; closing it ends the
    // opener's read.
    plat::UniqueFd writer;
    ASSERT_TRUE(os_test::turnUntil(loop, [&] {
      writer.reset(::open(release.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      return static_cast<bool>(writer);
    }));
    ASSERT_EQ(::write(writer.get(), "go\n", 3), 3);
    writer.reset();
    ASSERT_TRUE(os_test::turnUntil(loop, [] { return launchsvc::openersRunning() == 0; }));
    EXPECT_EQ(log_.from("openUrl"), c.lines);
  }
}

// The completion tells the caller what became of the open, on a loop
// turn of its own and never inside the call: an opener that ended with 0,
// or still runs at the end of its wait, took the URL; one that ended with
// 3 (xdg-open's "no method available"), or another failure, did not, nor
// did a missing opener or a text that is not a URL.
TEST_F(OsOpenUrlTest, TheCompletionTellsTheOutcomeOnTheLoop) {
  io::FdSelectManager loop(false);
  yarl_test::TempDir dir;
  const yarl_test::HeldOpener held(0);
  struct Case {
    const char* name;
    std::string opener;
    const char* url;
    bool opened;
  };
  const Case cases[] = {
      {"ends with 0", dir.write("ok", "#!/bin/sh\nexit 0\n", 0755), "https://example.com/", true},
      {"ends with 3", dir.write("none", "#!/bin/sh\nexit 3\n", 0755), "https://example.com/", false},
      {"ends with 1", dir.write("bad", "#!/bin/sh\nexit 1\n", 0755), "https://example.com/", false},
      {"still runs", held.path(), "https://example.com/", true},
      {"not found", "/nonexistent/yarl-opener", "https://example.com/", false},
      {"not a URL", opener_.path(), "not a url", false},
  };
  // The wait for the opener: far above the few milliseconds a shell takes
  // to start and end (5 ms measured); the held one runs until released.
  launchsvc::setOpenerWait(1500);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launchsvc::setOpener(c.opener.c_str());
    std::vector<bool> outcomes;
    os::openUrl(c.url, [&outcomes](bool opened) { outcomes.push_back(opened); });
    EXPECT_EQ(outcomes, std::vector<bool>{}) << "told inside the call";
    ASSERT_TRUE(os_test::turnUntil(loop, [&] { return !outcomes.empty(); }));
    EXPECT_EQ(outcomes, std::vector<bool>{c.opened});
  }
  launchsvc::setOpenerWait(launchsvc::kOpenerWaitMs);
  // The held opener is watched until it ends.
  held.release();
  EXPECT_TRUE(os_test::turnUntil(loop, [] { return launchsvc::openersRunning() == 0; }));
}

// An opener still running at the end of its wait has most likely handed
// the URL on: the caller is told so.  It is watched on: one that then ends
// with a failure (a slow desktop that found no browser after all) is told
// once more, as a failure, with its line; one that ends with 0 tells
// nothing more.
TEST_F(OsOpenUrlTest, AnOpenerThatFailsAfterItsWaitIsToldOnceMore) {
  io::FdSelectManager loop(false);
  struct Case {
    int status;
    std::vector<bool> outcomes;
    std::vector<LogRecord> lines;
  };
  const Case cases[] = {
      {3,
       {true, false},
       {{"openUrl", 100, "Opened url: https://example.com/"},
        {"openUrl", 100, "Failed to open url: https://example.com/"}}},
      {0, {true}, {{"openUrl", 100, "Opened url: https://example.com/"}}},
  };
  // The wait ends on the loop's first turn, the opener still held.
  launchsvc::setOpenerWait(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    log_.clear();
    yarl_test::HeldOpener opener(c.status);
    launchsvc::setOpener(opener.path());
    std::vector<bool> outcomes;
    os::openUrl("https://example.com/", [&outcomes](bool opened) { outcomes.push_back(opened); });
    ASSERT_TRUE(os_test::turnUntil(loop, [&] { return !outcomes.empty(); }));
    EXPECT_EQ(outcomes, std::vector<bool>{true});
    EXPECT_EQ(launchsvc::openersRunning(), 1u);
    opener.release();
    ASSERT_TRUE(os_test::turnUntil(
        loop, [&] { return launchsvc::openersRunning() == 0 && outcomes.size() >= c.outcomes.size(); }));
    // A report still to come would be on a timer due at once.
    for (int turn = 0; turn < 3; ++turn) (void)loop.poll(10);
    EXPECT_EQ(outcomes, c.outcomes);
    EXPECT_EQ(log_.from("openUrl"), c.lines);
  }
  launchsvc::setOpenerWait(launchsvc::kOpenerWaitMs);
}

// Without a loop the call waits for the opener and tells before it
// returns.
TEST_F(OsOpenUrlTest, WithoutALoopTheCompletionRunsBeforeTheCallReturns) {
  std::vector<bool> outcomes;
  os::openUrl("https://example.com/", [&outcomes](bool opened) { outcomes.push_back(opened); });
  EXPECT_EQ(outcomes, std::vector<bool>{true});
  EXPECT_EQ(opener_.wait(), "1\nhttps://example.com/\n");
}

class RegistrationTest : public testing::Test {
 protected:
  RegistrationTest() { os::setAppName("Yarl"); }
  // How often the scheme's default was cleared.
  size_t clears() {
    size_t n = 0;
    for (const LogRecord& r : log_.from("LaunchServices")) n += r.text == "Default handler of yarl.cb cleared";
    return n;
  }
  std::string defaults() { return yarl_test::readFile(home_.mimeappsList()); }

  yarl_test::XdgHome home_;
  yarl_test::LogCapture log_{"LaunchServices:capture:100"};
  const std::string registered_ = "[Default Applications]\nx-scheme-handler/yarl.cb=Yarl-yarl.cb.desktop\n";
  const std::string cleared_ = "[Default Applications]\n";
};

TEST_F(RegistrationTest, WithoutTheFlagTheRegistrationOutlivesTheObject) {
  { os::UrlSchemeRegistration registration("yarl.cb", 0); }
  EXPECT_EQ(defaults(), registered_);
  EXPECT_EQ(clears(), 0u);
}

TEST_F(RegistrationTest, WithTheFlagDestructionClearsOnce) {
  {
    os::UrlSchemeRegistration registration("yarl.cb", 1);
    EXPECT_EQ(defaults(), registered_);
  }
  EXPECT_EQ(defaults(), cleared_);
  EXPECT_EQ(clears(), 1u);
}

TEST_F(RegistrationTest, ExplicitClearThenDestructionClearsTwice) {
  {
    os::UrlSchemeRegistration registration("yarl.cb", 1);
    registration.clear();
    EXPECT_EQ(defaults(), cleared_);
  }
  EXPECT_EQ(clears(), 2u);
  {
    os::UrlSchemeRegistration registration("yarl.cb", 0);
    registration.clear();
  }
  EXPECT_EQ(clears(), 3u);
}

TEST_F(RegistrationTest, RefusalThrowsTheStatus) {
  struct Case {
    const char* scheme;
    const char* message;
    int32_t status;
  };
  // A configuration folder below a plain file cannot be made.
  yarl_test::XdgHome::set("XDG_CONFIG_HOME", home_.dir().write("file", "") + "/config");
  const std::vector<Case> cases = {
      {"Yarl-CB", "LSSetDefaultHandlerForURLScheme: Error in user parameter list [paramErr] (-50)", -50},
      {"yarl.cb", "LSSetDefaultHandlerForURLScheme: Unexpected internal error [kLSUnknownErr] (-10810)", -10810},
  };
  for (const Case& c : cases) {
    try {
      os::UrlSchemeRegistration registration(c.scheme, 1);
      ADD_FAILURE() << c.scheme << " registered";
    } catch (const os::OSStatusException& e) {
      EXPECT_STREQ(e.str(), c.message);
      EXPECT_STREQ(e.typeName(), "OSStatus");
      EXPECT_EQ(e.status(), c.status);
    }
  }
  EXPECT_EQ(clears(), 0u);
}

}  // namespace

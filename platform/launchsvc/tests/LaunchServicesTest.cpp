/*
 * Checks the launch services end to end: which texts count as absolute URLs, what `openUrl` hands
 * to the opener and how it maps the opener's exit status, how Exec values are quoted, which
 * schemes and entry names are accepted, and how `setDefaultHandler` writes the desktop entry and
 * mimeapps.list under a temporary XDG home. The opener and the opener wait are process-wide
 * settings, so each test that changes them puts them back: the `OpenUrlTest` fixture restores the
 * default opener on destruction, and tests that change the wait restore `kOpenerWaitMs` before
 * they end. The last test asks the desktop's own `xdg-mime` tool, so it needs that tool on PATH.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/launchsvc/LaunchServices.h"
#include "qocore/base/os/ExecutablePath.h"
#include "qocore/base/os/LaunchConfig.h"
#include "qocore/base/os/unix/LaunchProcess.h"
#include "testing/DesktopFixtures.h"
#include "testing/LogCapture.h"
#include "testing/RunUntil.h"

namespace {

using testing::HasSubstr;

// The scheme must start with a letter, so "-rf", "--help" and even "-x:y", which holds a colon,
// are refused; so are a digit first ("1http"), an empty scheme (":/path"), blanks and control
// characters, quotes and angle brackets, a "%" without two hex digits after it, and non-ASCII
// bytes.
TEST(UrlTextTest, OnlyAbsoluteUrlsAreOpened) {
  struct Case {
    const char* text;
    bool absolute;
  };
  const std::vector<Case> cases = {
      {"http://example.com/a?b=c&d=%2F#frag", true},
      {"x-yarl.cb+1:callback?code=abc", true},
      {"mailto:someone@example.com", true},
      {"file:///tmp/a%20b", true},
      {"-rf", false},
      {"--help", false},
      {"-x:y", false},
      {"1http://a", false},
      {"noscheme", false},
      {":/path", false},
      {"http://a b", false},
      {"http://a\tb", false},
      {"http://a\nb", false},
      {"http://a\"b", false},
      {"http://a<b>", false},
      {"http://a%2", false},
      {"http://a%zz", false},
      {"http://\xc3\xa9", false},
      {"", false},
  };
  // Streaming the text into the failure message names the failing case.
  for (const Case& c : cases) EXPECT_EQ(launchsvc::isAbsoluteUrl(c.text), c.absolute) << c.text;
  EXPECT_FALSE(launchsvc::isAbsoluteUrl(nullptr));
}

// Restoring the default opener on destruction keeps a later test from running this test's
// recording script.
class OpenUrlTest : public testing::Test {
 protected:
  ~OpenUrlTest() override { launchsvc::setOpener(nullptr); }
  yarl_test::RecordingOpener opener_;
};

TEST_F(OpenUrlTest, OpenerReceivesTheUrlAsItsOneArgument) {
  launchsvc::setOpener(opener_.path());
  // The query holds "$(x)" and a single quote; the record must show them unchanged, with an
  // argument count of 1, so the URL reached the opener as a single argument with no shell
  // expansion.
  EXPECT_EQ(launchsvc::openUrl("http://h/?a=1&b=$(x)'"), launchsvc::kNoErr);
  EXPECT_EQ(opener_.wait(), "1\nhttp://h/?a=1&b=$(x)'\n");
}

TEST_F(OpenUrlTest, TextsThatAreNoUrlNeverReachTheOpener) {
  launchsvc::setOpener(opener_.path());
  // Each refusal returns `kParamErr` before anything is started, including for the empty text.
  for (const char* text : {"-rf", "--version", "two words", ""}) {
    EXPECT_EQ(launchsvc::openUrl(text), launchsvc::kParamErr) << text;
  }
  EXPECT_EQ(launchsvc::openUrl(nullptr), launchsvc::kParamErr);
  // A later URL is the first thing the opener sees.
  EXPECT_EQ(launchsvc::openUrl("about:blank"), launchsvc::kNoErr);
  // Because none of the refused texts started the opener, its record holds only this one call.
  EXPECT_EQ(opener_.wait(), "1\nabout:blank\n");
}

// There are three ways to miss an opener: a path that does not exist, a file without the execute
// bit (mode 0644), and a bare name that PATH does not resolve.
TEST_F(OpenUrlTest, MissingOpenerIsReported) {
  yarl_test::LogCapture log("LaunchServices:capture:0");
  yarl_test::TempDir dir;
  std::string notExecutable = dir.write("opener", "#!/bin/sh\n", 0644);
  for (const std::string& opener : {dir / "missing", notExecutable, std::string("yarl-no-such-opener")}) {
    SCOPED_TRACE(opener);
    launchsvc::setOpener(opener.c_str());
    EXPECT_EQ(launchsvc::openUrl("http://h/"), launchsvc::kApplicationNotFoundErr);
  }
  // Each of the three failures is logged once.
  EXPECT_EQ(log.from("LaunchServices").size(), 3u);
}

// The opener's exit status is the answer, as the platform's call answers
// whether the URL could be opened: the wait lasts until the opener ends,
// so only its status decides.
TEST_F(OpenUrlTest, AnOpenerThatFailsIsReportedByItsStatus) {
  yarl_test::LogCapture log("LaunchServices:capture:0");
  yarl_test::TempDir dir;
  // A wait of -1 has no limit, so even on a slow machine each case is decided by the script's exit
  // status and never by the timeout.
  launchsvc::setOpenerWait(-1);
  struct Case {
    int status;
    int32_t result;
  };
  // Status 0 logs nothing; statuses 3, 4 and 1 each log a line, which gives the three records
  // checked below, in the order of the cases.
  const Case cases[] = {
      {0, launchsvc::kNoErr},
      {3, launchsvc::kApplicationNotFoundErr},  // xdg-open: no method available
      {4, launchsvc::kUnknownErr},
      {1, launchsvc::kUnknownErr},
  };
  for (const Case& c : cases) {
    // The script's file name carries its status, so the log line for status 3 can name "opener3".
    const std::string opener =
        dir.write("opener" + std::to_string(c.status), "#!/bin/sh\nexit " + std::to_string(c.status) + "\n", 0755);
    launchsvc::setOpener(opener.c_str());
    EXPECT_EQ(launchsvc::openUrl("http://h/"), c.result) << c.status;
  }
  const std::vector<yarl_test::LogRecord> lines = log.from("LaunchServices");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0].text, HasSubstr("opener3 ended with status 3: the URL was not opened"));
  launchsvc::setOpenerWait(launchsvc::kOpenerWaitMs);
}

// An opener still running when the wait ends has handed the URL on (a
// browser run in the foreground): no failure, whatever it ends with later.
TEST_F(OpenUrlTest, AnOpenerStillRunningAtTheEndOfTheWaitOpenedTheUrl) {
  yarl_test::TempDir dir;
  const std::string release = dir / "release";
  ASSERT_EQ(mkfifo(release.c_str(), 0600), 0);
  // The script blocks on reading the FIFO until something writes to it, then exits with 4, a
  // status that would fail if it came in time.
  const std::string opener = dir.write("opener", "#!/bin/sh\nread line < \"" + release + "\"\nexit 4\n", 0755);
  launchsvc::setOpener(opener.c_str());
  // With a wait of 0, `openUrl` returns while the script is still blocked, so the later exit 4
  // cannot affect the result.
  launchsvc::setOpenerWait(0);
  EXPECT_EQ(launchsvc::openUrl("http://h/"), launchsvc::kNoErr);
  launchsvc::setOpenerWait(launchsvc::kOpenerWaitMs);
  // Let it end: the reaper collects it.
  FILE* f = std::fopen(release.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("go\n", f);
  std::fclose(f);
}

// A blank forces quotes. Inside quotes, "$", the double quote and the backquote get a backslash
// and a backslash is doubled. "%" becomes "%%" whether or not the program is quoted, and a single
// quote is quoted but not escaped.
TEST(DesktopEntryTest, ExecQuotesTheProgramOnlyWhenItMust) {
  struct Case {
    const char* program;
    const char* command;
  };
  const std::vector<Case> cases = {
      {"/usr/bin/yarl", "/usr/bin/yarl -uri %u"},
      {"/opt/My App/yarl", "\"/opt/My App/yarl\" -uri %u"},
      {"/opt/a$b\"c`d", "\"/opt/a\\$b\\\"c\\`d\" -uri %u"},
      {"/opt/back\\slash", "\"/opt/back\\\\slash\" -uri %u"},
      {"/opt/50%/yarl", "/opt/50%%/yarl -uri %u"},
      {"/opt/50% off/yarl", "\"/opt/50%% off/yarl\" -uri %u"},
      {"/opt/it's", "\"/opt/it's\" -uri %u"},
  };
  for (const Case& c : cases) EXPECT_STREQ(launchsvc::execCommand(c.program).get(), c.command) << c.program;
}

TEST(DesktopEntryTest, SchemesAndEntryNames) {
  // Only lower-case letters and dots are valid, so upper case, "-", digits, blanks, "/" and the
  // empty string are all refused.
  for (const char* scheme : {"yarl", "com.example.cb"}) EXPECT_TRUE(launchsvc::isValidScheme(scheme)) << scheme;
  for (const char* scheme : {"", "Yarl", "yarl-cb", "yarl2", "ya rl", "yarl/x"}) {
    EXPECT_FALSE(launchsvc::isValidScheme(scheme)) << scheme;
  }
  EXPECT_FALSE(launchsvc::isValidScheme(nullptr));
  // The blank and the "/" of "My App/2" each become "_"; the "-" and "_" of the second name are
  // kept.
  EXPECT_STREQ(launchsvc::desktopEntryName("My App/2", "com.cb").get(), "My_App_2-com.cb.desktop");
  EXPECT_STREQ(launchsvc::desktopEntryName("yarl-setup_x", "cb").get(), "yarl-setup_x-cb.desktop");
}

class SchemeHandlerTest : public testing::Test {
 protected:
  int32_t set(const char* scheme, const char* name, const char* program) {
    launchsvc::HandlerApp app{name, program};
    return launchsvc::setDefaultHandler(scheme, &app);
  }
  // The fixture supplies the data and config folders these tests read back through `dataHome()`,
  // `configHome()` and `mimeappsList()`.
  yarl_test::XdgHome home_;
};

TEST_F(SchemeHandlerTest, EntryRunsTheProgramWithTheUrl) {
  // The single backslash of the program is doubled by `execCommand`'s quoting and doubled again by
  // the file's value escaping, so the file holds four. `Name=` keeps the blank, while the file
  // name has "Yarl_Setup".
  ASSERT_EQ(set("com.example.cb", "Yarl Setup", "/opt/My Apps/back\\slash/yarl"), launchsvc::kNoErr);
  EXPECT_EQ(yarl_test::readFile(home_.dataHome() + "/applications/Yarl_Setup-com.example.cb.desktop"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Yarl Setup\n"
            "Exec=\"/opt/My Apps/back\\\\\\\\slash/yarl\" -uri %u\n"
            "MimeType=x-scheme-handler/com.example.cb;\n"
            "NoDisplay=true\n"
            "Terminal=false\n");
  // With no list beforehand, one is created holding the section and a line whose value is the
  // entry's file name.
  EXPECT_EQ(yarl_test::readFile(home_.mimeappsList()),
            "[Default Applications]\nx-scheme-handler/com.example.cb=Yarl_Setup-com.example.cb.desktop\n");
  // Clearing takes the line out again.
  ASSERT_EQ(launchsvc::setDefaultHandler("com.example.cb", nullptr), launchsvc::kNoErr);
  // Clearing the line leaves the section header in place.
  EXPECT_EQ(yarl_test::readFile(home_.mimeappsList()), "[Default Applications]\n");
}

TEST_F(SchemeHandlerTest, OnlyTheSchemesLineChanges) {
  struct Case {
    const char* name;
    const char* before;  // null: no file
    const char* afterSet;
    const char* afterClear;
  };
  // Keys inside "[Added Associations]" and "[Other]" are never touched. A line written "cb = old"
  // with blanks around "=" is still found, "cbx" does not match "cb", comments and blank lines
  // stay, a missing final newline is supplied, a new line goes before the blank line that ends its
  // section, and duplicate lines collapse into one.
  const std::vector<Case> cases = {
      {"no file", nullptr, "[Default Applications]\nx-scheme-handler/cb=yarl-cb.desktop\n", "[Default Applications]\n"},
      {"line replaced in place",
       "# mine\n[Added Associations]\nx-scheme-handler/cb=other.desktop;\n\n[Default Applications]\n"
       "text/html=web.desktop\nx-scheme-handler/cb = old.desktop\nx-scheme-handler/cbx=keep.desktop\n\n"
       "[Other]\nx-scheme-handler/cb=kept\n",
       "# mine\n[Added Associations]\nx-scheme-handler/cb=other.desktop;\n\n[Default Applications]\n"
       "text/html=web.desktop\nx-scheme-handler/cb=yarl-cb.desktop\nx-scheme-handler/cbx=keep.desktop\n\n"
       "[Other]\nx-scheme-handler/cb=kept\n",
       "# mine\n[Added Associations]\nx-scheme-handler/cb=other.desktop;\n\n[Default Applications]\n"
       "text/html=web.desktop\nx-scheme-handler/cbx=keep.desktop\n\n[Other]\nx-scheme-handler/cb=kept\n"},
      {"line added at the end of the section", "[Default Applications]\ntext/html=web.desktop\n\n[Other]\na=b",
       "[Default Applications]\ntext/html=web.desktop\nx-scheme-handler/cb=yarl-cb.desktop\n\n[Other]\na=b\n",
       "[Default Applications]\ntext/html=web.desktop\n\n[Other]\na=b\n"},
      {"section added", "[Added Associations]\ntext/html=web.desktop\n",
       "[Added Associations]\ntext/html=web.desktop\n\n[Default Applications]\nx-scheme-handler/cb=yarl-cb.desktop\n",
       "[Added Associations]\ntext/html=web.desktop\n\n[Default Applications]\n"},
      {"repeated line dropped",
       "[Default Applications]\nx-scheme-handler/cb=a.desktop\nx-scheme-handler/cb=b.desktop\n",
       "[Default Applications]\nx-scheme-handler/cb=yarl-cb.desktop\n", "[Default Applications]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(home_.mimeappsList().c_str());
    if (c.before) {
      ::mkdir(home_.configHome().c_str(), 0700);
      home_.dir().write("config/mimeapps.list", c.before);
    }
    ASSERT_EQ(set("cb", "yarl", "/usr/bin/yarl"), launchsvc::kNoErr);
    EXPECT_EQ(yarl_test::readFile(home_.mimeappsList()), c.afterSet);
    ASSERT_EQ(launchsvc::setDefaultHandler("cb", nullptr), launchsvc::kNoErr);
    EXPECT_EQ(yarl_test::readFile(home_.mimeappsList()), c.afterClear);
  }
}

TEST_F(SchemeHandlerTest, ClearingWithoutAListWritesNothing) {
  ASSERT_EQ(launchsvc::setDefaultHandler("cb", nullptr), launchsvc::kNoErr);
  // The expected "<missing>" shows that clearing created no file at all.
  EXPECT_EQ(yarl_test::readFile(home_.mimeappsList()), "<missing>");
}

TEST_F(SchemeHandlerTest, RefusedArgumentsAndUnwritableFolders) {
  // These are refused: a scheme with upper case and "-", an empty name, a relative program, a null
  // program, and a null scheme, even when clearing.
  EXPECT_EQ(set("Bad-Scheme", "yarl", "/usr/bin/yarl"), launchsvc::kParamErr);
  EXPECT_EQ(set("cb", "", "/usr/bin/yarl"), launchsvc::kParamErr);
  EXPECT_EQ(set("cb", "yarl", "relative/yarl"), launchsvc::kParamErr);
  EXPECT_EQ(set("cb", "yarl", nullptr), launchsvc::kParamErr);
  EXPECT_EQ(launchsvc::setDefaultHandler(nullptr, nullptr), launchsvc::kParamErr);

  // A data folder below a plain file cannot be made, even by root.
  yarl_test::LogCapture log("LaunchServices:capture:0");
  // Making a folder under a regular file fails with "not a directory", whatever the process's
  // permissions.
  yarl_test::XdgHome::set("XDG_DATA_HOME", home_.dir().write("file", "") + "/data");
  EXPECT_EQ(set("cb", "yarl", "/usr/bin/yarl"), launchsvc::kUnknownErr);
  // The data folder is restored, so this second failure comes from making the mimeapps.list folder
  // under the same file; there are two failures and two log records.
  yarl_test::XdgHome::set("XDG_DATA_HOME", home_.dataHome());
  yarl_test::XdgHome::set("XDG_CONFIG_HOME", home_.dir() / "file/config");
  EXPECT_EQ(set("cb", "yarl", "/usr/bin/yarl"), launchsvc::kUnknownErr);
  auto records = log.from("LaunchServices");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_THAT(records[0].text, HasSubstr("Setting the handler of cb: mkDir("));
}

// The desktop's own query finds the registered entry.
TEST_F(SchemeHandlerTest, XdgMimeAnswersTheRegisteredEntry) {
  // The test binary's own path serves as an absolute program that exists; with no blank in it, the
  // Exec value stays unquoted.
  const char* program = os::getExecutablePath();
  ASSERT_NE(program, nullptr);
  ASSERT_EQ(std::string(program).find(' '), std::string::npos);
  auto query = [] {
    os::LaunchConfig config;
    for (const char* arg : {"xdg-mime", "query", "default", "x-scheme-handler/yarl.test.cb"}) {
      config.args.emplace_back(arg);
    }
    config.searchPath = true;
    os::LaunchProcess process(config);
    int exitCode = -1;
    // The query is bounded by `kRunUntilBoundMs`, so a hanging `xdg-mime` fails the test instead
    // of stalling it.
    plat::CharArray out = process.runAndCapture(exitCode, yarl_test::kRunUntilBoundMs);
    EXPECT_EQ(exitCode, 0);
    return std::string(out.c_str());
  };
  // Two entries claim the scheme: the default line decides.
  ASSERT_EQ(set("yarl.test.cb", "first", program), launchsvc::kNoErr);
  // Both entries list the scheme in `MimeType`, so only the default line can decide between them;
  // setting "first" again switches back, which shows the line is replaced rather than added to.
  ASSERT_EQ(set("yarl.test.cb", "second", program), launchsvc::kNoErr);
  EXPECT_EQ(query(), "second-yarl.test.cb.desktop\n");
  ASSERT_EQ(set("yarl.test.cb", "first", program), launchsvc::kNoErr);
  EXPECT_EQ(query(), "first-yarl.test.cb.desktop\n");
}

}  // namespace

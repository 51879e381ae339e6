/*
 * Tests of the localisation catalogue: plural-form choice per language, key lookup with its
 * English fallback and missing-key reports, built-in text tables, the platform's own texts and the
 * .po reader. Most tests go through the singleton loc::Localize::instance(), so each test uses
 * keys (test_…) or locale names (zz…) of its own and does not see another test's entries. The
 * PoFolder fixture points the catalogue at a temporary folder. A test that writes a file after
 * SetUp calls init again so the file is read. loc::LocaleSetter objects set the thread's locale
 * for their scope, and direct access to a table holds loc::locLock() first.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <mutex>
#include <string>

#include "qocore/base/loc/LocaleSetter.h"
#include "qocore/base/loc/Localize.h"
#include "qocore/base/plat/ConfigParameter.h"
#include "qocore/base/plat/Configuration.h"
#include "qocore/base/plat/PlatStrings.h"
#include "qocore/base/plat/Resource.h"
#include "testing/FileFixtures.h"
#include "testing/LogCapture.h"

namespace {

using yarl_test::LogCapture;
using yarl_test::LogRecord;

// A resource folder of .po files that the catalogue reads; forgotten again
// at the end.
class PoFolder : public testing::Test {
 protected:
  // SetUp points the catalogue at the empty folder, and TearDown clears the folder list so later
  // tests do not read this folder's files.
  void SetUp() override { loc::Localize::instance().init({dir_.path()}); }
  void TearDown() override { loc::Localize::instance().init({}); }
  void write(const char* locale, const std::string& text) {
    // Names the file strings.<locale>.po; for example, write("de", …) gives strings.de.po, the
    // name pattern the loader reports in OnlyPlainLocaleNamesNameFiles.
    dir_.write(std::string("strings.") + locale + ".po", text);
  }
  yarl_test::TempDir dir_;
};

// ---- Plurals ----

TEST(PluralFormTest, FollowsTheLanguage) {
  struct Case {
    const char* locale;
    unsigned count;
    const char* form;
  };
  // A count of 0 is "many" in en but "sing" in fr and pt, while pt_PT gives "many" for 0, so the
  // region can change the rule. Other region suffixes (_US, _CA, _BR) and "vi.UTF-8" with its
  // codeset still get their language's rule. The ja, zh_TW, ko and vi cases give "many" even for
  // 1.
  const Case cases[] = {
      {"en", 0, "many"}, {"en_US", 1, "sing"}, {"de", 2, "many"},    {"fr", 0, "sing"},       {"fr_CA", 1, "sing"},
      {"fr", 2, "many"}, {"pt", 0, "sing"},    {"pt_BR", 1, "sing"}, {"pt_PT", 0, "many"},    {"pt-PT", 1, "sing"},
      {"ja", 1, "many"}, {"zh_TW", 1, "many"}, {"ko", 0, "many"},    {"vi.UTF-8", 1, "many"},
  };
  for (const Case& c : cases) EXPECT_STREQ(loc::pluralForm(c.locale, c.count), c.form) << c.locale << " " << c.count;
}

TEST_F(PoFolder, PluralKeysFollowTheLocaleOfTheText) {
  // Only a Japanese file is written, so the en, fr and de texts come from built-in tables.
  // Japanese needs only the _many key because its rule gives "many" for a count of 1.
  write("ja", "msgid \"loc_period_day_many\"\nmsgstr \"%D \xe6\x97\xa5\"\n");
  // Reads the file written after SetUp.
  loc::Localize::instance().init({dir_.path()});
  struct Case {
    const char* locale;
    unsigned count;
    const char* text;
  };
  const Case cases[] = {
      {"en", 1, "%D day"},
      {"en", 0, "%D days"},
      {"fr", 0, "%D jour"},
      {"fr", 2, "%D jours"},
      {"de", 1, "%D Tag"},
      {"ja", 1, "%D \xe6\x97\xa5"},
      // A locale without the key falls back to English and its rule.
      {"xx", 1, "%D day"},
  };
  for (const Case& c : cases) {
    loc::LocaleSetter setter(c.locale);
    // translatePlural picks the form from the thread's locale and the count, then looks up the key
    // with that form. "xx" has no table, so both the English text and the English rule apply,
    // giving the singular for 1.
    EXPECT_STREQ(loc::translatePlural("loc_period_day", c.count), c.text) << c.locale << " " << c.count;
  }
}

// ---- Lookups ----

TEST(TranslateTest, MissingKeyIsReportedAndReturned) {
  // Captures the log lines so the reports can be compared in order below.
  LogCapture capture("Localize:capture:0");
  // A missing key comes back as the key itself. When a caller file and line are given, they appear
  // in the report in parentheses.
  EXPECT_STREQ(loc::translate("test_no_such_key", "Caller.cpp", 12), "test_no_such_key");
  EXPECT_STREQ(loc::translate("test_no_such_key"), "test_no_such_key");
  EXPECT_STREQ(loc::translatePlural("test_no_such_plural", 2, "Caller.cpp", 7), "test_no_such_plural");
  // lookup gives nullptr instead of the key, and the list below shows it adds no report: four
  // calls give three lines.
  EXPECT_EQ(loc::lookup("test_no_such_key"), nullptr);
  EXPECT_EQ(capture.from("Localize"),
            (std::vector<LogRecord>{
                {"Localize", 0, "Missing translation for \"test_no_such_key\" (Caller.cpp:12)"},
                {"Localize", 0, "Missing translation for \"test_no_such_key\""},
                {"Localize", 0, "Missing plural translation for \"test_no_such_plural\" (Caller.cpp:7)"},
            }));
}

TEST(TranslateTest, FirstUseFixesRawOrFormatted) {
  // Both keys hold the same text with a doubled %, so only the first use decides how each is read.
  loc::Localize::instance().addTranslation("en", "test_percent_formatted", "100%% sure");
  loc::Localize::instance().addTranslation("en", "test_percent_raw", "100%% sure");
  // The first use without raw fixes the key as formatted, and "%%" comes back as "%". The repeat
  // shows the fixed state holds.
  EXPECT_STREQ(loc::translate("test_percent_formatted"), "100% sure");
  EXPECT_STREQ(loc::translate("test_percent_formatted"), "100% sure");
  // raw=true hands the text back untouched and fixes this key as raw.
  EXPECT_STREQ(loc::translate("test_percent_raw", nullptr, 0, true), "100%% sure");
  // Using a key in the other mode after its first use aborts. EXPECT_EXIT runs the call in a child
  // process, so the test itself goes on.
  EXPECT_EXIT(loc::translate("test_percent_formatted", nullptr, 0, true), testing::KilledBySignal(SIGABRT),
              "Assertion '\\(raw == \\(t\\.state == TR_RAW\\)\\)' failed at .*: "
              "Can't use same string as both raw and formatted - test_percent_formatted");
  EXPECT_EXIT(loc::translate("test_percent_raw"), testing::KilledBySignal(SIGABRT),
              "Assertion '\\(raw == \\(t\\.state == TR_RAW\\)\\)' failed at .*: "
              "Can't use same string as both raw and formatted - test_percent_raw");
}

TEST(TranslateTest, BuiltInTextIsKeptAndMustBeUtf8) {
  loc::Localize::instance().addTranslation("en", "test_first_wins", "first");
  // Adding a key again keeps the first text, as the next line checks.
  loc::Localize::instance().addTranslation("en", "test_first_wins", "second");
  EXPECT_STREQ(loc::translate("test_first_wins"), "first");
  // Text that is not valid UTF-8 aborts at once, naming the key.
  EXPECT_EXIT(loc::Localize::instance().addTranslation("en", "test_bad_utf8", "\xff"), testing::KilledBySignal(SIGABRT),
              "Assertion 'plat::isValidUtf8\\(text\\)' failed at .*: Bad UTF-8 in test_bad_utf8");
}

// Registered tables wait until a language is needed; what a language
// then takes in is what adding each text at registration would have given.
TEST_F(PoFolder, BuiltInTablesAreTakenInAsIfAddedWhenRegistered) {
  // This key is also in kFirst, so the file's text and a table's text compete for it.
  write("de", "msgid \"test_table_filed\"\nmsgstr \"aus der Datei\"\n");
  loc::Localize::instance().init({dir_.path()});
  loc::LocaleSetter setter("de");
  // The thread's map is built, German's file read, before the tables come.
  EXPECT_STREQ(loc::translate("test_table_filed"), "aus der Datei");
  // The results below show the second field is the German text and the fifth the English one. A
  // nullptr means the table has no text in that language.
  static constexpr loc::BuiltinText kFirst[] = {
      {"test_table_filed", "eingebaut", nullptr, nullptr, "built in", nullptr},
      {"test_table_twice", "erste", nullptr, nullptr, "first", nullptr},
  };
  static constexpr loc::BuiltinText kSecond[] = {
      {"test_table_twice", "zweite", nullptr, nullptr, "second", nullptr},
      {"test_table_later", "sp\xc3\xa4ter", nullptr, nullptr, "later", nullptr},
  };
  // Registration alone does not fill the tables. A language's table takes the texts in when that
  // language is needed, even if its map was built earlier.
  loc::addBuiltinTexts(kFirst);
  loc::addBuiltinTexts(kSecond);
  // The map built before the registrations sees them.
  EXPECT_STREQ(loc::translate("test_table_later"), "sp\xc3\xa4ter");
  // A file's text stays; the first table's text of a key stays.
  EXPECT_STREQ(loc::translate("test_table_filed"), "aus der Datei");
  // kFirst's text of the key stays and kSecond's is ignored, the same first-wins rule as
  // addTranslation.
  EXPECT_STREQ(loc::translate("test_table_twice"), "erste");
  // A language without a text of the key falls back to English's.
  {
    loc::LocaleSetter french("fr");
    // French has no text of the key in either table, so the English one is returned.
    EXPECT_STREQ(loc::translate("test_table_twice"), "first");
  }
  plat::MutexLock lock(loc::locLock());
  // Spanish gets no entry of the key, so the English fallback comes from lookup, not from copying
  // English text into every table.
  EXPECT_EQ(loc::Localize::instance().table("es")->count("test_table_twice"), 0u);
  // No file or table names en_US, so it has no table of its own.
  EXPECT_EQ(loc::Localize::instance().table("en_US"), nullptr);
}

TEST(TranslateTest, ABuiltInTableMustBeUtf8InTheLanguageThatTakesItIn) {
  // Only the sixth field is set, and the next test shows it belongs to "pt".
  static constexpr loc::BuiltinText kBad[] = {{"test_table_bad", nullptr, nullptr, nullptr, nullptr, "\xff"}};
  // Registration does not abort. The check runs only when table("pt") takes the table in, inside
  // the death-test child.
  EXPECT_EXIT(
      {
        loc::addBuiltinTexts(kBad);
        plat::MutexLock lock(loc::locLock());
        loc::Localize::instance().table("pt");
      },
      testing::KilledBySignal(SIGABRT),
      "Assertion 'plat::isValidUtf8\\(text\\)' failed at .*: Bad UTF-8 in test_table_bad");
}

// ---- Built-in platform texts ----

TEST(PlatStringsTest, SpeakTheThreadsLocale) {
  struct Case {
    const char* locale;
    const char* usage;
  };
  // A region locale uses its language's texts (de_AT German, pt_BR Portuguese), and an unknown
  // locale uses English.
  const Case cases[] = {{"fr", "Syntaxe :"}, {"de_AT", "Nutzung:"}, {"es", "Uso:"},
                        {"pt_BR", "Uso:"},   {"en", "Usage:"},      {"xx", "Usage:"}};
  for (const Case& c : cases) {
    loc::LocaleSetter setter(c.locale);
    EXPECT_STREQ(loc::translate("plat_usage_label"), c.usage) << c.locale;
  }
}

TEST(PlatStringsTest, RegisteredOnceAndEveryLocaleHasEveryKey) {
  plat::ensurePlatStrings();
  // Counts the keys starting with plat_ in one locale's table, under the lock.
  auto count = [](const char* locale) {
    int n = 0;
    plat::MutexLock lock(loc::locLock());
    for (auto& [key, text] : *loc::Localize::instance().table(locale)) n += key.starts_with("plat_");
    return n;
  };
  // Each of the five languages holds the same 19 platform keys.
  for (const char* locale : {"de", "es", "fr", "en", "pt"}) EXPECT_EQ(count(locale), 19) << locale;

  // A second registration would bring back a text taken out of the table
  // (a kept text would hide it).  The entry is set aside, not freed, and
  // put back afterwards, so pointers to it stay valid.
  std::map<std::string, loc::Translation>::node_type removed;
  {
    plat::MutexLock lock(loc::locLock());
    // extract unlinks the entry without destroying it, so the node can be put back unchanged.
    removed = loc::Localize::instance().table("fr")->extract("plat_run_with_help");
  }
  ASSERT_FALSE(removed.empty());
  // Must not register again. Had it done so, the removed key would be back in the table and the
  // next check would fail.
  plat::ensurePlatStrings();
  plat::MutexLock lock(loc::locLock());
  auto* fr = loc::Localize::instance().table("fr");
  EXPECT_EQ(fr->count("plat_run_with_help"), 0u);
  // erase clears any entry that came back, so the insert of the old node cannot be refused as a
  // duplicate.
  fr->erase("plat_run_with_help");
  fr->insert(std::move(removed));
}

TEST(PlatStringsTest, ParameterDescriptionsAreTranslated) {
  plat::Configuration conf("test");
  // A LocDesc description is a key translated in the thread's locale when read. A plain string is
  // returned as it stands.
  plat::StringParameter keyed("Where", plat::LocDesc{"plat_param_logdir"}, "", false, &conf);
  plat::StringParameter plain("Plain", "Plain words", "", false, &conf);
  loc::LocaleSetter setter("de");
  EXPECT_STREQ(keyed.getDescription(), "Verzeichnis für Protokollausgaben, die in eine Datei geleitet werden.");
  EXPECT_STREQ(plain.getDescription(), "Plain words");
}

// ---- .po files ----

TEST_F(PoFolder, FilesOverrideBuiltInTextsAndOldTextsStayValid) {
  // The file has a comment, a header entry with an empty msgid, and a msgstr continued on the next
  // line, whose quoted pieces are joined.
  write("de",
        "# comment\nmsgid \"\"\nmsgstr \"Content-Type: text/plain\"\n\n"
        "msgid \"loc_time_tomorrow\"\nmsgstr \"\xc3\xbc\" \n\"bermorgen\"\n");
  loc::Localize::instance().init({dir_.path()});
  const char* first;
  {
    loc::LocaleSetter setter("de");
    // Kept to check that this pointer still reads the old text after the files are read again.
    first = loc::translate("loc_time_tomorrow");
    EXPECT_STREQ(first,
                 "\xc3\xbc"
                 "bermorgen");
    // The empty header msgid is not stored as a key.
    EXPECT_EQ(loc::lookup(""), nullptr);
  }
  write("de", "msgid \"loc_time_tomorrow\"\nmsgstr \"morgen fr\xc3\xbch\"\n");
  // Reading again replaces the German text with the new file's.
  loc::Localize::instance().init({dir_.path()});
  loc::LocaleSetter setter("de");
  EXPECT_STREQ(loc::translate("loc_time_tomorrow"), "morgen fr\xc3\xbch");
  // The text handed out before the files were read again is retired, not
  // freed.
  EXPECT_STREQ(first,
               "\xc3\xbc"
               "bermorgen");
}

TEST(PoReaderTest, BuiltInResourceIsReadForItsLocale) {
  static const char kPo[] = "msgid \"loc_time_tomorrow\"\nmsgstr \"zz-tomorrow\"\n";
  // A built-in resource with the file's name serves a locale that has no file in a folder.
  plat::registerResource("strings.zzres.po", sizeof kPo - 1, kPo);
  LogCapture capture("Localize:capture:30");
  // The system has no locale "zzres", which is logged at level 30, and the log then names the
  // resource the texts came from.
  loc::LocaleSetter setter("zzres");
  EXPECT_STREQ(loc::translate("loc_time_tomorrow"), "zz-tomorrow");
  // The resource has no text of this key, so the English one is returned.
  EXPECT_STREQ(loc::translate("loc_time_yesterday"), "yesterday");
  EXPECT_EQ(capture.from("Localize"),
            (std::vector<LogRecord>{{"Localize", 30, "No OS support for locale \"zzres\""},
                                    {"Localize", 30, "Loaded strings from built-in resource strings.zzres.po"}}));
}

TEST(PoReaderTest, ReportsErrorsAndReadsOn) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> errors;
    std::vector<std::pair<std::string, std::string>> stored;
  };
  // Entries must be separated by a blank line: in "second msgid", a msgid right after a msgstr
  // counts as a bad line. A string error inside a msgstr drops that entry, and "Expected msgstr"
  // then follows on the line after the end.
  const Case cases[] = {
      {"escapes",
       "msgid \"k1\"\nmsgstr \"a\\\"b\\'c\\?d\\\\e\\n\\t\\a\\b\\f\\r\\v\"\n",
       {},
       {{"k1", "a\"b'c?d\\e\n\t\a\b\f\r\v"}}},
      {"multi-line",
       "msgid \"\"\n\"key\"\nmsgstr \"one \"\n\"two\"\n\nmsgid \"k2\"\nmsgstr \"x\"",
       {},
       {{"key", "one two"}, {"k2", "x"}}},
      {"second msgid",
       "msgid \"k1\"\nmsgstr \"a\"\nmsgid \"k2\"\nmsgstr \"b\"\n",
       {"f.po:3 Bad command or string", "f.po:4 Bad command or string"},
       {{"k1", "a"}}},
      {"missing msgstr", "msgid \"k1\"\n\nmsgid \"k2\"\nmsgstr \"b\"\n", {"f.po:2 Expected msgstr"}, {{"k2", "b"}}},
      {"missing msgstr at end", "msgid \"k1\"\n", {"f.po:2 Expected msgstr"}, {}},
      {"wrong first word",
       "msgstr \"a\"\nmsgid \"k\"\nmsgid \"j\"\n",
       {"f.po:1 Expected msgid", "f.po:3 Expected msgstr", "f.po:4 Expected msgstr"},
       {}},
      {"no string",
       "msgid\nmsgid \"k\"\nmsgstr   \nmsgstr \"v\"\n",
       {"f.po:1 Bad command or string", "f.po:3 Bad command or string"},
       {{"k", "v"}}},
      {"bad escape", "msgid \"k\"\nmsgstr \"\\q\"\n", {"f.po:2 Invalid escape code", "f.po:3 Expected msgstr"}, {}},
      {"escape at end", "msgid \"k\"\nmsgstr \"ab\\", {"f.po:2 Invalid escape at end", "f.po:3 Expected msgstr"}, {}},
      {"no terminator", "msgid \"k\nmsgid \"k\"\nmsgstr \"v\"\n", {"f.po:1 Missing terminator"}, {{"k", "v"}}},
      {"junk before", "msgid x\"k\"\n", {"f.po:1 Junk preceding string data"}, {}},
      {"junk after",
       "msgid \"k\"\nmsgstr \"v\" x\n",
       {"f.po:2 Junk following string data", "f.po:3 Expected msgstr"},
       {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case loads into its own locale (zza, zzb, …), so one case's table never holds another
    // case's entries.
    std::string locale = "zz" + std::string(1, static_cast<char>('a' + n++));
    LogCapture capture;
    // The buffer is parsed as if it were a file named "f.po", which is the name that prefixes each
    // error line.
    loc::TransMap::loadPoFile(c.text, strlen(c.text), "f.po", locale.c_str(), loc::Localize::instance());
    std::vector<LogRecord> expected;
    for (const std::string& e : c.errors) expected.push_back({"Localize", 0, e});
    EXPECT_EQ(capture.from("Localize"), expected) << c.name;
    std::vector<std::pair<std::string, std::string>> stored;
    // No table is made when nothing is stored.
    if (auto* table = loc::Localize::instance().table(locale)) {
      for (auto& [key, t] : *table) stored.emplace_back(key, t.text.c_str());
    }
    auto want = c.stored;
    // The table is iterated in key order, so the expected pairs are sorted before the comparison.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(stored, want) << c.name;
  }
}

TEST(PoReaderTest, MalformedUtf8IsLoggedAndStoredSanitised) {
  const char text[] =
      "msgid \"k\"\nmsgstr \"a\xff"
      "b\"\n";
  LogCapture capture;
  loc::TransMap::loadPoFile(text, sizeof text - 1, "u.po", "zzutf", loc::Localize::instance());
  EXPECT_EQ(capture.from("Localize"),
            (std::vector<LogRecord>{{"Localize", 0, "u.po:2 Bad UTF-8 (k) for 'zzutf' locale"}}));
  // The bad byte is replaced by a fixed sequence, and the bytes around it stay as they were.
  EXPECT_EQ(std::string(loc::Localize::instance().table("zzutf")->at("k").text.c_str()),
            "a\xef\xbf\xbd"
            "b");
}

TEST(PoReaderTest, OnlyPlainLocaleNamesNameFiles) {
  yarl_test::TempDir dir;
  for (const char* locale : {"de-DE", "x1", "zz.UTF-8", "zz@m", "zzok_ZZ"})
    dir.write(std::string("strings.") + locale + ".po", "msgid \"k\"\nmsgstr \"v\"\n");
  LogCapture capture;
  // Names with '-', digits, '.', '@' or a path part are refused, even though files with those
  // names exist. "zzabsent" has no file and adds no log line.
  for (const char* locale : {"de-DE", "x1", "zz.UTF-8", "zz@m", "../zzok_ZZ", "zzok_ZZ", "zzabsent"})
    loc::TransMap::loadStrings(dir.c_str(), locale, loc::Localize::instance());
  EXPECT_EQ(loc::Localize::instance().table("de-DE"), nullptr);
  EXPECT_EQ(loc::Localize::instance().table("x1"), nullptr);
  EXPECT_EQ(loc::Localize::instance().table("zz.UTF-8"), nullptr);
  ASSERT_NE(loc::Localize::instance().table("zzok_ZZ"), nullptr);
  // The one line is the only load that happened.
  EXPECT_EQ(capture.from("Localize"),
            (std::vector<LogRecord>{{"Localize", 30, "Loaded strings from " + (dir / "strings.zzok_ZZ.po")}}));
}

}  // namespace

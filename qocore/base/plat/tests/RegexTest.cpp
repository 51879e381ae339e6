/*
 * Tests the Regex class: compiling patterns and '/'-delimited literals (refusals are checked by
 * their exact message), leftmost-match search with capture groups, whole-text matching,
 * replacement templates, and escaping plain text into a pattern. Helpers turn each result into a
 * short string so that table-driven cases compare with one EXPECT_EQ. outcome() turns a compile
 * into a message, describe() renders one match with its groups, and everyMatch() renders the
 * search from every offset plus a replaceAll result. The parameterized RegexFind suites feed
 * FindCase rows through describe(), and one test shares a single compiled Regex among four
 * threads.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "qocore/base/plat/DString.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/Regex.h"
#include "qocore/base/plat/Utf8.h"

namespace plat {
namespace {

// Short aliases for the flag bits, so the case tables stay narrow; they combine with '|' in the
// flags fields.
constexpr uint32_t kDotAll = Regex::kDotAll;
constexpr uint32_t kMultiLine = Regex::kMultiLine;
constexpr uint32_t kIgnoreCase = Regex::kIgnoreCase;

// What compiling gives: "ok", the message, or "BadUtf8: " and the message.
template <typename Compile>
std::string outcome(Compile compile) {
  // BadUtf8 is caught first so its message gets the prefix; any other Exception yields its bare
  // message, and exceptions of other types are not caught here and fail the calling test.
  try {
    compile();
    return "ok";
  } catch (const BadUtf8& e) {
    return std::string("BadUtf8: ") + e.str();
  } catch (const Exception& e) {
    return e.str();
  }
}

// The Regex is built only to see whether construction throws and is then dropped; pattern is
// captured by reference, so its c_str() stays valid for the whole call.
std::string compileError(const std::string& pattern, uint32_t flags = 0) {
  return outcome([&] { Regex re(pattern.c_str(), flags); });
}

// Goes through the cursor constructor, so the literal's delimiters and flags are parsed too; where
// the cursor ends up is not reported here.
std::string delimitedError(const std::string& literal) {
  return outcome([&] {
    const char* cursor = literal.c_str();
    Regex re(&cursor);
  });
}

// The leftmost match as "offset:text" followed by " k:text" for each group
// ("-" when it took no part), or "none".
std::string describe(const Regex& re, const std::string& text) {
  // One slot per capturing group, so find can write every group; with no groups n is 0 and the
  // empty arrays are passed with a count of 0.
  const int n = re.groupCount();
  std::vector<const char*> starts(n), ends(n);
  const char* end = text.data() + text.size();
  // end is both input and output: it limits the search to the whole text and, on a match, is
  // overwritten with the end of the match.
  const char* start = re.find(text.data(), &end, starts.data(), ends.data(), n);
  if (!start) return "none";
  // For example "b+" on "aabbb" starts at byte 2 and ends at byte 5, giving "2:bbb".
  std::string s = std::to_string(start - text.data()) + ":" + std::string(start, end);
  // A null start marks a group that took no part in the match and prints as "-"; groups are
  // numbered from 1.
  for (int i = 0; i < n; ++i)
    s += " " + std::to_string(i + 1) + ":" + (starts[i] ? std::string(starts[i], ends[i]) : "-");
  return s;
}

// nested(2) is "((a))"; the refusal table uses it to show that 16 levels compile and 17 are
// refused.
std::string nested(int depth) { return std::string(depth, '(') + "a" + std::string(depth, ')'); }

TEST(RegexCompile, RefusalsNameTheirReason) {
  struct Case {
    std::string pattern;
    std::string error;
  };
  // Each pattern maps to the exact message it raises, or "ok" when it compiles; the message text
  // is what is compared, so rewording an error breaks these rows.
  const std::vector<Case> cases = {
      {"a{2}", "unsupported UNSAFE counted quantifier"},
      {"a{", "unsupported UNSAFE counted quantifier"},
      {"(a){1,}", "unsupported UNSAFE counted quantifier"},
      {"(a)\\1", "unsupported UNSAFE backreference"},
      {"[\\9]", "unsupported UNSAFE backreference"},
      {"(?=a)", "unsupported lookahead assertion '(?=...'"},
      {"(?!a)", "unsupported lookahead assertion '(?!...'"},
      // Any other "(?" opens a capturing group whose body starts at '?'.
      {"(?<n>a)", "unexpected metacharacter '?'"},
      {"(?", "unexpected metacharacter '?'"},
      {"(a", "expected closing ')'"},
      {"(?:a|b", "expected closing ')'"},
      {"a)", "trailing characters: \")\""},
      {"(a)b)c(d)", "trailing characters: \")c(d)\""},
      {nested(16), "ok"},
      {nested(17), "unsupported depth of nested expressions"},
      {"*a", "unexpected metacharacter '*'"},
      {"a**", "unexpected metacharacter '*'"},
      {"a+?+", "unexpected metacharacter '+'"},
      {"a?{2}", "unexpected metacharacter '{'"},
      {"^*", "unexpected metacharacter '*'"},
      {"a|?", "unexpected metacharacter '?'"},
      {"\\b+", "unexpected metacharacter '+'"},
      {"]", "unexpected metacharacter ']'"},
      {"}", "unexpected metacharacter '}'"},
      {"{", "unexpected metacharacter '{'"},
      {"[]a]", "unexpected metacharacter ']'"},
      {"a\xC3", "BadUtf8: Bad UTF-8 string"},
      {"[\xE2\x82]", "BadUtf8: Bad UTF-8 string"},
      {"\\\xFF", "BadUtf8: Bad UTF-8 string"},
      {"\xEF\xBF\xBE", "BadUtf8: Bad UTF-8 string"},  // U+FFFE, a noncharacter
      {"\\c", "expected control letter after '\\c'"},
      {"\\c1", "expected control letter after '\\c'"},
      {"\\x4", "expected hex escape after '\\x'"},
      {"\\xG1", "expected hex escape after '\\x'"},
      {"\\u12G4", "expected Unicode escape after '\\u'"},
      {"\\u{41}", "expected Unicode escape after '\\u'"},
      {"\\uD83D", "expected low surrogate after high surrogate"},
      {"\\uD83D\\u0041", "expected low surrogate after high surrogate"},
      {"\\uD83Dx", "expected low surrogate after high surrogate"},
      {"\\uDE00", "unexpected low surrogate"},
      {"\\01", "illegal decimal escape sequence"},
      {"[\\00]", "illegal decimal escape sequence"},
      {"\\k", "invalid escape sequence '\\k'"},
      {"\\a", "invalid escape sequence '\\a'"},
      {"\\", "unterminated escape sequence"},
      {"[\\", "unterminated escape sequence"},
      {"[\\k]", "invalid class escape sequence '\\k'"},
      {"[\\B]", "invalid class escape sequence '\\B'"},
      {"[ab", "expected closing ']'"},
      {"[", "expected closing ']'"},
      {"[a-", "expected closing ']'"},
      // Accepted forms next to the refused ones.
      {"", "ok"},
      {"a||b()(?:)", "ok"},
      {"\\-\\/\\\xC3\xA9", "ok"},
      {"[z-a]", "ok"},
  };
  // Streaming the pattern into the expectation names the failing row.
  for (const Case& c : cases) EXPECT_EQ(compileError(c.pattern), c.error) << c.pattern;
}

// Only capturing groups count: (a), (c) and (d) give 3, while (?:...) adds none; flags() returns
// the bits as passed.
TEST(RegexCompile, GroupCountAndFlags) {
  Regex re("(a)(?:b(c)|(d))", kIgnoreCase | kMultiLine);
  EXPECT_EQ(re.groupCount(), 3);
  EXPECT_EQ(re.flags(), kIgnoreCase | kMultiLine);
  EXPECT_EQ(Regex("x", 0).groupCount(), 0);
}

// A class escape writes many ranges for a few pattern bytes, far beyond
// what is reserved up front; the code must grow as it is written.
TEST(RegexCompile, ClassEscapesOutgrowTheReservation) {
  // 300 repetitions put 900 \S escapes into one class, each expanding to many ranges, so the
  // compiled code must grow well past its starting size.
  std::string pattern = "^[";
  for (int i = 0; i < 300; ++i) pattern += "\\S\\S\\S";
  pattern += "]+$";
  Regex re(pattern.c_str(), 0);
  EXPECT_TRUE(re.matches("ab\xC3\xA9-"));
  // The space is the one character outside \S, so with ^ and $ the whole text fails.
  EXPECT_FALSE(re.matches("ab c"));
}

// expected is in describe()'s form: the match offset and text, then each group, or "none".
struct FindCase {
  const char* pattern;
  uint32_t flags;
  std::string text;
  const char* expected;
};

// Test names show control characters and bytes beyond ASCII as escapes.
std::string printable(const std::string& s) {
  // Bytes 0x20 to 0x7E are kept and every other byte is written as \x with two uppercase hex
  // digits; buf holds those four characters and the NUL.
  std::string out;
  for (unsigned char b : s) {
    if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    }
  }
  return out;
}

// Found by gtest through argument-dependent lookup to name each parameter, written like a literal
// with i, m and s suffixes for the set flags.
void PrintTo(const FindCase& c, std::ostream* os) {
  *os << "/" << printable(c.pattern) << "/" << (c.flags & kIgnoreCase ? "i" : "") << (c.flags & kMultiLine ? "m" : "")
      << (c.flags & kDotAll ? "s" : "") << " on \"" << printable(c.text) << "\"";
}

// Holds no state; it exists so TEST_P can take FindCase parameters.
class RegexFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(RegexFind, LeftmostMatchAndGroups) {
  const FindCase& c = GetParam();
  Regex re(c.pattern, c.flags);
  EXPECT_EQ(describe(re, c.text), c.expected);
}

// Priority rows: "(a+?)(a*)" gives the lazy group one 'a' and the greedy group the rest, and
// "(a|)+b" on "aab" leaves group 1 at "a" from the last iteration that consumed text.
INSTANTIATE_TEST_SUITE_P(
    Priority, RegexFind,
    ::testing::Values(
        // Greedy and lazy quantifiers, earlier alternatives first.
        FindCase{"a*?", 0, "aaa", "0:"}, FindCase{"a*", 0, "aaa", "0:aaa"}, FindCase{"a+?", 0, "aaa", "0:a"},
        FindCase{"a??b", 0, "ab", "0:ab"}, FindCase{"a|ab", 0, "abc", "0:a"}, FindCase{"ab|a", 0, "abc", "0:ab"},
        FindCase{"(a+)(a*)", 0, "aaa", "0:aaa 1:aaa 2:"}, FindCase{"(a+?)(a*)", 0, "aaa", "0:aaa 1:a 2:aa"},
        FindCase{"(a|ab)(c|bcd)(d*)", 0, "abcd", "0:abcd 1:a 2:bcd 3:"}, FindCase{"b+", 0, "aabbb", "2:bbb"},
        FindCase{"x*", 0, "abc", "0:"}, FindCase{"(a|)+b", 0, "aab", "0:aab 1:a"}, FindCase{"", 0, "", "0:"}));

// In "(a*)*" on "b" the empty iteration is dropped, so group 1 stays unset; "(a*)+" needs one
// iteration, which keeps the group set to "".
INSTANTIATE_TEST_SUITE_P(Captures, RegexFind,
                         ::testing::Values(
                             // A group that is entered again restarts its inner groups.
                             FindCase{"(?:(a)|b)*", 0, "ab", "0:ab 1:-"}, FindCase{"((a)|b)+", 0, "ab", "0:ab 1:b 2:-"},
                             FindCase{"(?:(a)|(b))+", 0, "ab", "0:ab 1:- 2:b"},
                             // An iteration that matches nothing does not count.
                             FindCase{"(a*)*", 0, "b", "0: 1:-"}, FindCase{"(a*)+", 0, "b", "0: 1:"},
                             FindCase{"(a)|b", 0, "b", "0:b 1:-"}, FindCase{"(z)?a", 0, "a", "0:a 1:-"}));

INSTANTIATE_TEST_SUITE_P(Characters, RegexFind,
                         ::testing::Values(
                             // Code points, not bytes.
                             FindCase{"^.$", 0, "\xC3\xA9", "0:\xC3\xA9"}, FindCase{"^..$", 0, "\xC3\xA9", "none"},
                             FindCase{"\xC3\xA9+", 0, "x\xC3\xA9\xC3\xA9", "1:\xC3\xA9\xC3\xA9"},
                             FindCase{"\\x41\\u00e9\\uD83D\\uDE00", 0, "A\xC3\xA9\xF0\x9F\x98\x80",
                                      "0:A\xC3\xA9\xF0\x9F\x98\x80"},
                             FindCase{"\\cJ\\cj\\t\\v\\f\\r", 0, "\n\n\t\v\f\r", "0:\n\n\t\v\f\r"},
                             FindCase{"\\.\\*\\/\\-", 0, "a.*/-", "1:.*/-"},
                             // "." stops at each line terminator unless the s flag is given.
                             FindCase{"a.c", 0,
                                      "a\nc a\rc a\xE2\x80\xA8"
                                      "c a\xE2\x80\xA9"
                                      "c",
                                      "none"},
                             FindCase{"a.c", kDotAll, "a\nc", "0:a\nc"},
                             FindCase{"a.c", kDotAll,
                                      "a\xE2\x80\xA8"
                                      "c",
                                      "0:a\xE2\x80\xA8"
                                      "c"},
                             // A malformed sequence is one character that only ".", negated
                             // classes and the any-character step accept.
                             FindCase{"a.b", 0,
                                      "a\xFF"
                                      "b",
                                      "0:a\xFF"
                                      "b"},
                             FindCase{"a[^x]b", 0,
                                      "a\xE2\x82"
                                      "b",
                                      "0:a\xE2\x82"
                                      "b"},
                             FindCase{"a\\Sb", 0,
                                      "a\xFF"
                                      "b",
                                      "none"},
                             FindCase{"\\S+", 0,
                                      "\xFF"
                                      "ab",
                                      "1:ab"},
                             FindCase{"a[\\s\\S]b", 0,
                                      "a\xEF\xBF\xBE"
                                      "b",
                                      "none"}));

// A '-' next to a class escape or at either end of a class is literal, a reversed range like [z-a]
// compiles but matches nothing, [] never matches, [^] matches anything including a newline, and
// [\b] is a backspace; \d covers ASCII digits only, so the two-byte code point before "42" is
// skipped and the match starts at byte 3.
INSTANTIATE_TEST_SUITE_P(
    Classes, RegexFind,
    ::testing::Values(
        FindCase{"[a-c]+", 0, "xxbcad", "2:bca"}, FindCase{"[^a-c]+", 0, "abxyc", "2:xy"},
        FindCase{"[\\d-z]+", 0, "a5-z", "1:5-z"}, FindCase{"[a-]+", 0, "b-a", "1:-a"},
        FindCase{"[-a]+", 0, "b-a", "1:-a"}, FindCase{"a[]", 0, "a", "none"}, FindCase{"[^]", 0, "\n", "0:\n"},
        FindCase{"[z-a]", 0, "amz", "none"}, FindCase{"[\\b]", 0, "a\bb", "1:\b"},
        FindCase{"[.*+?(){}|^$]+", 0, "a.*+?(){}|^$", "1:.*+?(){}|^$"}, FindCase{"[\\]\\\\]+", 0, "a]\\", "1:]\\"},
        FindCase{"\\d+", 0,
                 "x\xD9\xA3"
                 "42",
                 "3:42"},
        FindCase{"\\w+", 0, "\xC3\xA9_aZ9-", "2:_aZ9"}, FindCase{"\\W+", 0, "ab\xC3\xA9-c", "2:\xC3\xA9-"},
        FindCase{"\\s+", 0, "a\t\n\v\f\r \xC2\xA0\xE1\xA0\x8E\xE2\x80\x8A\xE3\x80\x80\xEF\xBB\xBFz",
                 "1:\t\n\v\f\r \xC2\xA0\xE1\xA0\x8E\xE2\x80\x8A\xE3\x80\x80\xEF\xBB\xBF"},
        FindCase{"\\s", 0, "\xE2\x80\x8B\xC2\x85", "none"},
        FindCase{"[\\S]+", 0, " a\xF4\x8F\xBF\xBD ", "1:a\xF4\x8F\xBF\xBD"}, FindCase{"[^\\s]+", 0, " ab ", "1:ab"}));

// With ignore-case, [X-c] takes the whole span from X to c, including the punctuation between the
// two letter runs, plus the other case of each letter in it; \W still refuses letters and '_'.
INSTANTIATE_TEST_SUITE_P(IgnoreCase, RegexFind,
                         ::testing::Values(FindCase{"A", kIgnoreCase, "xa", "1:a"},
                                           FindCase{"a", kIgnoreCase, "xA", "1:A"},
                                           // Folding covers the ASCII letters only.
                                           FindCase{"\xC3\x89", kIgnoreCase, "\xC3\xA9", "none"},
                                           FindCase{"\xC3\x89", kIgnoreCase, "\xC3\x89", "0:\xC3\x89"},
                                           // Ranges fold both ways, negated ones alike.
                                           FindCase{"[a-z]+", kIgnoreCase, "1AbC2", "1:AbC"},
                                           FindCase{"[A-Z]+", kIgnoreCase, "1aBc2", "1:aBc"},
                                           FindCase{"[^a-z]+", kIgnoreCase, "AbC12", "3:12"},
                                           FindCase{"[^A-Z]+", kIgnoreCase, "aBc12", "3:12"},
                                           FindCase{"[X-c]+", kIgnoreCase, "WxyZ[`abcD", "1:xyZ[`abc"},
                                           FindCase{"\\W", kIgnoreCase, "aA_", "none"},
                                           FindCase{"@", kIgnoreCase, "`@", "1:@"}));

// With m, ^ also matches after a three-byte line terminator (so "b" sits at byte 4), and $ matches
// before the \r of "\r\n"; \b finds nothing in a text of spaces, while \B matches at 0 in an empty
// text.
INSTANTIATE_TEST_SUITE_P(Assertions, RegexFind,
                         ::testing::Values(FindCase{"^b", 0, "a\nb", "none"}, FindCase{"^b", kMultiLine, "a\nb", "2:b"},
                                           FindCase{"^b", kMultiLine,
                                                    "a\xE2\x80\xA9"
                                                    "b",
                                                    "4:b"},
                                           FindCase{"a$", 0, "a\nb", "none"},
                                           FindCase{"a$", kMultiLine, "a\r\nb", "0:a"}, FindCase{"a$", 0, "ba", "1:a"},
                                           FindCase{"^$", 0, "", "0:"},
                                           FindCase{"\\bfoo\\b", 0, "foo_ afoo foo.", "10:foo"},
                                           FindCase{"\\Bo\\B", 0, "o so sos", "6:o"}, FindCase{"\\b", 0, "  ", "none"},
                                           FindCase{"\\B", 0, "", "0:"},
                                           // A word character after a non-word code point is at a boundary.
                                           FindCase{"\\ba", 0,
                                                    "\xC3\xA9"
                                                    "a",
                                                    "2:a"}));

// matches() succeeds when any path through the pattern consumes the whole text, not only the path
// a search would choose.
TEST(RegexMatch, MatchesTheWholeTextByAnyPath) {
  struct Case {
    const char* pattern;
    uint32_t flags;
    std::string text;
    bool whole;
  };
  // "a$" with m on "a\n" fails because $ stops before the newline that the whole match must also
  // cover; "[^a]" on a lone lead byte succeeds because a malformed byte is one character that a
  // negated class accepts.
  const std::vector<Case> cases = {
      {"a|ab", 0, "ab", true},  // a lower-priority alternative still counts
      {"a*?", 0, "aaa", true},
      {"(a*)*b", 0, "aab", true},
      {"a", 0, "ab", false},
      {"b", 0, "ab", false},
      {"", 0, "", true},
      {"", 0, "x", false},
      {"a$", kMultiLine, "a\n", false},
      {"a\\s*", kMultiLine, "a\n", true},
      {"[^a]", 0, "\xC3", true},
      {"\\x00b", 0, std::string("\0b", 2), true},
  };
  for (const Case& c : cases) {
    Regex re(c.pattern, c.flags);
    // The explicit end lets the NUL in the last row count as a character.
    EXPECT_EQ(re.matches(c.text.data(), c.text.data() + c.text.size()), c.whole) << c.pattern << " on " << c.text;
  }
  // Without an end the text stops at its NUL.
  EXPECT_TRUE(Regex("ab", 0).matches("ab\0cd"));
  // A null end also reads up to the NUL, so the 'c' is left over and the whole match fails.
  EXPECT_FALSE(Regex("ab", 0).matches("abc", nullptr));
}

TEST(RegexMatch, SearchAndFindHonourTheEnd) {
  // The match is "bbb" at bytes 2 to 5 of the text.
  Regex re("b+", 0);
  const char* text = "aabbbc";
  EXPECT_TRUE(re.search(text));
  // With the end at byte 2 only "aa" is searched, so no 'b' is seen.
  EXPECT_FALSE(re.search(text, text + 2));
  const char* end = text + 3;
  // The end at byte 3 cuts the match to one 'b', so end is written back unchanged as byte 3.
  EXPECT_EQ(re.find(text, &end), text + 2);
  EXPECT_EQ(end, text + 3);
  // A null end (or a null end pointer) reads up to the NUL.
  end = nullptr;
  EXPECT_EQ(re.find(text, &end), text + 2);
  // With a null end the match runs to the NUL and its end, byte 5, is written back.
  EXPECT_EQ(end, text + 5);
  EXPECT_EQ(re.find(text, nullptr), text + 2);
  EXPECT_EQ(re.find("aac", nullptr), nullptr);
  // An explicit end takes a NUL byte as an ordinary character.
  const std::string withNul("x\0y", 3);
  end = withNul.data() + withNul.size();
  // \0 matches the NUL at byte 1, which only an explicit end lets the search reach.
  EXPECT_EQ(Regex("\\0y", 0).find(withNul.data(), &end), withNul.data() + 1);
}

TEST(RegexMatch, FindFillsOnlyTheGroupsAsked) {
  Regex re("(a)(b)?(c)", 0);
  const char* text = "xacy";
  // The "unset" sentinels show which slots find writes: four are offered, the pattern has three
  // groups, so the fourth is left alone.
  const char* starts[4] = {"unset", "unset", "unset", "unset"};
  const char* ends[4] = {"unset", "unset", "unset", "unset"};
  const char* end = nullptr;
  ASSERT_EQ(re.find(text, &end, starts, ends, 4), text + 1);
  EXPECT_EQ(end, text + 3);
  EXPECT_EQ(starts[0], text + 1);
  EXPECT_EQ(ends[0], text + 2);
  // The optional (b) took no part, so both its start and its end become null.
  EXPECT_EQ(starts[1], nullptr);
  EXPECT_EQ(ends[1], nullptr);
  EXPECT_EQ(starts[2], text + 2);
  EXPECT_STREQ(starts[3], "unset");  // beyond the group count

  // Fewer entries, and no end array.
  const char* first[1] = {nullptr};
  // A null ends array is accepted with a count of 1, and only the first group's start is written.
  ASSERT_NE(re.find(text, nullptr, first, nullptr, 1), nullptr);
  EXPECT_EQ(first[0], text + 1);
}

TEST(RegexMatch, MatchTextIsTheFirstGroup) {
  // The HTTP client's pull of a platform word out of a user-agent text.
  Regex agent(";\\s*(\\w+(?:[-_]\\w+)?)\\)", 0);
  struct Case {
    const char* text;
    const char* word;  // null: none
  };
  const std::vector<Case> cases = {
      {"Mozilla/5.0 (Macintosh; arm64)", "arm64"},
      {"Agent (Windows NT 10.0; Win64; x86_64)", "x86_64"},
      {"Agent (X11; Linux-gnu) more", "Linux-gnu"},
      {"Agent (X11; two words)", nullptr},
      {"no parenthesis", nullptr},
  };
  for (const Case& c : cases) {
    // matchText returns the first group's text, or a null array when nothing matches.
    CharArray word = agent.matchText(c.text);
    if (c.word)
      EXPECT_STREQ(word.get(), c.word) << c.text;
    else
      EXPECT_TRUE(word.isNull()) << c.text;
  }
  // Null both when group 1 took no part and when the pattern has no groups; a group that matched
  // empty text gives "" rather than null.
  EXPECT_TRUE(Regex("(a)|b", 0).matchText("b").isNull());
  EXPECT_TRUE(Regex("b", 0).matchText("b").isNull());
  EXPECT_STREQ(Regex("x(a*)", 0).matchText("x").get(), "");
}

TEST(RegexMatch, LongTextsRunInOnePass) {
  // Exponential for a backtracking matcher; here one pass over the text.
  const std::string text(100000, 'a');
  Regex re("(a*)*b", 0);
  EXPECT_FALSE(re.search(text.c_str()));
  EXPECT_FALSE(re.matches(text.c_str()));
  // The 100000 'a's are matched whole, however the alternatives split them.
  EXPECT_TRUE(Regex("(a|aa)*$", 0).matches(text.c_str()));
}

// Every match found from each offset of the text, in the form of describe()
// with offsets from the text's start, then the result of replacing all.
std::string everyMatch(const Regex& re, const std::string& text) {
  // For each offset from 0 up to and including the text size, appends the offset, '+' or '-' from
  // search(), the span of find()'s match and each group span, all as byte offsets from the text's
  // start; "ab" in "xab" at offset 0 gives "0+1..3; ".
  const int n = re.groupCount();
  std::vector<const char*> starts(n), ends(n);
  const char* const begin = text.data();
  std::string s;
  for (size_t offset = 0; offset <= text.size(); ++offset) {
    // Reset every time because find overwrites end with the end of the match.
    const char* end = begin + text.size();
    const char* start = re.find(begin + offset, &end, starts.data(), ends.data(), n);
    s += std::to_string(offset) + (re.search(begin + offset, begin + text.size()) ? "+" : "-");
    if (start) s += std::to_string(start - begin) + ".." + std::to_string(end - begin);
    for (int i = 0; start && i < n; ++i)
      s += starts[i] ? " " + std::to_string(starts[i] - begin) + ".." + std::to_string(ends[i] - begin) : " -";
    s += "; ";
  }
  DString replaced;
  // replaceAll's count and output are appended; "<$1$&>" uses group 1 and the whole match, so
  // group spans also show up in the replaced text.
  s += std::to_string(re.replaceAll(text.c_str(), "<$1$&>", replaced)) + " " + replaced.c_str();
  return s;
}

TEST(RegexMatch, SkippingToWhereAMatchCanStartChangesNoResult) {
  // A search goes straight to the places where the bytes a match starts
  // with are.  A last alternative that never matches but could start
  // anywhere turns that off, and must change nothing: around malformed
  // sequences, NULs, line breaks and word boundaries included.
  // clang-format off
  const struct {
    const char* pattern;
    uint32_t flags;
  } patterns[] = {
      {"ab", 0},           {"needle", 0},         {"\\bab\\b", 0},        {"\\Bab", 0},
      {"a\\Bb", 0},        {"^ab", kMultiLine},           {"ab$", kMultiLine},            {"^ab", 0},
      {"ab|AB", kIgnoreCase},       {"Ab", kIgnoreCase},            {"(a|b)c", 0},          {"x*ab", 0},
      {"(?:ab|cd)(e)?", 0}, {"\\d+\\.(\\d+)", 0}, {"[\u00e9-\u00eb]x", 0}, {"\u20ac+", 0},
      {"\\u2028ab", kMultiLine},   {"\\0a", 0},           {"[]a", 0},             {"a[]", 0},
      {"(\\w)(x)?y", 0},
  };
  // The texts hold malformed sequences, NULs, line separators, mixed case and long padding before
  // the matches, so any place where skipping would go wrong shows up.
  const std::string texts[] = {
      "xxab ab\nab",           "\xff" "ab\xc3" "ab",  "\xe2\x80\xa8" "ab\r" "ab",  "\xe2\x80" "ab\x80" "ab",
      "\u00e9\u20ac" "ab",     std::string("a\0ab\0", 5), "abab needle needles",    "_ab ab_ab Ab aB AB",
      "aca bc cc abcde cde",   "1.5 x 22.33 4.",      "\u00e9x \u00eax \u00ebx \u00ecx", "\u20ac\u20ac\u20ac ab",
      std::string(200, 'z') + "ab" + std::string(100, ' ') + "needle",
  };
  // clang-format on
  for (const auto& p : patterns) {
    const Regex skipping(p.pattern, p.flags);
    // ".\b\B" can never match, since no position is both a boundary and not one, but its '.' could
    // start at any character; the (?:...) keeps the original alternation as one alternative and
    // adds no group, so group numbers and every result must stay equal.
    const Regex everywhere(("(?:" + std::string(p.pattern) + ")|.\\b\\B").c_str(), p.flags);
    for (const std::string& text : texts)
      EXPECT_EQ(everyMatch(skipping, text), everyMatch(everywhere, text)) << p.pattern << " in \"" << text << '"';
  }
}

TEST(RegexMatch, OnePatternServesSeveralThreads) {
  Regex re("(\\d+)-(\\w+)", 0);
  std::vector<std::thread> threads;
  // Each thread counts only into its own slot, and the main thread reads the counts only after
  // joining.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&re, &failures, t] {
      for (int i = 0; i < 2000; ++i) {
        // i * 4 + t gives every thread its own numbers, so a result crossing between threads would
        // be counted as a failure.
        std::string text = "x " + std::to_string(i * 4 + t) + "-w" + std::to_string(t) + " y";
        // Two slots, one per group of the pattern.
        const char* starts[2];
        const char* ends[2];
        const char* end = nullptr;
        const char* m = re.find(text.c_str(), &end, starts, ends, 2);
        if (!m || std::string(starts[0], ends[0]) != std::to_string(i * 4 + t) ||
            std::string(starts[1], ends[1]) != "w" + std::to_string(t))
          ++failures[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// Replacement templates: $$ is '$', $& the match, $` the text before it, $' the text after it, and
// $n a group, where a group that took no part adds nothing.
TEST(RegexReplace, TemplateReferences) {
  struct Case {
    const char* pattern;
    std::string text;
    const char* replacement;
    const char* all;
  };
  // In "$1$10$01$0$2" with one group, $1 and $01 both name group 1, while $10, $0 and $2 name no
  // group and stay as text, giving "a$10a$0$2"; "b*" on "abc" gives "-a--c-" because an empty
  // match right after "b" is replaced too.
  const std::vector<Case> cases = {
      {"b", "abc", "[$$]", "a[$]c"},
      {"b", "abc", "[$&$&]", "a[bb]c"},
      {"b", "abc", "[$`]", "a[a]c"},
      {"b", "abc", "[$']", "a[c]c"},
      {"(a)(b)?", "a-ab", "<$2$1>", "<a>-<ba>"},
      // All the digits form one number; one that names no group stays text.
      {"(a)", "a", "$1$10$01$0$2", "a$10a$0$2"},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "abcdefghij", "$10$1", "ja"},
      {"b", "abc", "$x$", "a$x$c"},
      {"b", "abc", "$$1", "a$1c"},
      {"x*", "abc", "-", "-a-b-c-"},
      {"x*", "", "-", "-"},
      {"b*", "abc", "-", "-a--c-"},
      {"x*", "\xC3\xA9\xF0\x9F\x98\x80", "-", "-\xC3\xA9-\xF0\x9F\x98\x80-"},
      {"q", "abc", "-", "abc"},
      // Each search after the first sees the character before it.
      {"^a", "aaa", "-", "-aa"},
      {"\\ba", "aa a", "-", "-a -"},
      {"\\Ba", "aaa", "-", "a--"},
  };
  for (const Case& c : cases) {
    Regex re(c.pattern, 0);
    // out starts non-empty to show that replaceAll appends to it rather than overwriting it.
    DString out("keep:");
    re.replaceAll(c.text.c_str(), c.replacement, out);
    EXPECT_EQ(std::string(out.c_str()), std::string("keep:") + c.all) << c.pattern << " in " << c.text;
  }
}

TEST(RegexReplace, CountsAndLimits) {
  Regex re("o", 0);
  DString out;
  // replaceFirst replaces one match and returns 1.
  EXPECT_EQ(re.replaceFirst("foo boo", "0", out), 1);
  EXPECT_STREQ(out.c_str(), "f0o boo");
  // Cleared between calls because each replace appends to out.
  out.clear();
  EXPECT_EQ(re.replaceAll("foo boo", "0", out), 4);
  EXPECT_STREQ(out.c_str(), "f00 b00");
  out.clear();
  // The last argument caps the count: three of the four 'o's are replaced.
  EXPECT_EQ(re.replace("foo boo", "0", out, true, 3), 3);
  EXPECT_STREQ(out.c_str(), "f00 b0o");
  out.clear();
  // With false nothing is written and out stays empty, yet all four matches are still counted.
  EXPECT_EQ(re.replace("foo boo", "0", out, false, 0x7fffffff), 4);
  EXPECT_TRUE(out.empty());
  // With no match the count is 0 and the text is copied unchanged.
  EXPECT_EQ(re.replaceAll("xyz", "0", out), 0);
  EXPECT_STREQ(out.c_str(), "xyz");
  out.clear();
  Regex multi("^x", kMultiLine);
  // With m, ^ matches at the start and after "\n" and "\r\n", but not at the second 'x' of "xx",
  // so three are replaced.
  EXPECT_EQ(multi.replaceAll("x\nxx\r\nx", "y", out), 3);
  EXPECT_STREQ(out.c_str(), "y\nyx\r\ny");
}

TEST(RegexDelimited, LiteralFormAdvancesPastItsFlags) {
  struct Case {
    std::string literal;
    uint32_t flags;
    std::string rest;
    const char* text;  // matched as a whole
  };
  const std::vector<Case> cases = {
      {"/a.c/ rest", 0, " rest", "abc"},
      {"/A.C/ism,", kIgnoreCase | kDotAll | kMultiLine, ",", "a\nc"},
      {"/a\\/b/m", kMultiLine, "", "a/b"},
      {"/[/]x/", 0, "", "/x"},
      {"/[\\]/]+/", 0, "", "]/]"},
      {"/\\u002f/i-", kIgnoreCase, "-", "/"},
      {"//", 0, "", ""},
  };
  for (const Case& c : cases) {
    const char* cursor = c.literal.c_str();
    Regex re(&cursor);
    EXPECT_EQ(re.flags(), c.flags) << c.literal;
    EXPECT_EQ(std::string(cursor), c.rest) << c.literal;
    EXPECT_TRUE(re.matches(c.text)) << c.literal;
  }
}

TEST(RegexDelimited, LiteralRefusals) {
  struct Case {
    std::string literal;
    const char* error;
  };
  // 'g' and 'y' are refused as unsupported, while a repeated flag or any other character after the
  // closing '/' is an invalid flag; errors in the body itself come after the delimiters have been
  // found.
  const std::vector<Case> cases = {
      {"a/", "expected '/'-delimited regex"},
      {"", "expected '/'-delimited regex"},
      {"/abc", "expected terminating '/'"},
      {"/a\\/", "expected terminating '/'"},
      {"/a\\", "expected terminating '/'"},
      {"/[a/", "expected terminating ']'"},
      {"/[a\\]/", "expected terminating ']'"},
      {"/a\nb/", "illegal line break in literal"},
      {"/a\rb/", "illegal line break in literal"},
      {"/a\\\nb/", "illegal line break in literal"},
      {"/[\xE2\x80\xA8]/", "illegal line break in literal"},
      {"/a\xE2\x80\xA9/", "illegal line break in literal"},
      {"/a/g", "unsupported flag 'g'"},
      {"/a/iy", "unsupported flag 'y'"},
      {"/a/ig", "unsupported flag 'g'"},
      {"/a/ii", "invalid flag 'i'"},
      {"/a/msm", "invalid flag 'm'"},
      {"/a/u", "invalid flag 'u'"},
      {"/a/x", "invalid flag 'x'"},
      {"/a/i1", "invalid flag '1'"},
      {"/a/_", "invalid flag '_'"},
      // The body's own errors, found once its end is known.
      {"/a)b/", "trailing characters: \")b\""},
      {"/(a/", "expected closing ')'"},
      {"/(?/", "unexpected metacharacter '?'"},
      {"/\\x4/", "expected hex escape after '\\x'"},
      {"/\\uD83D/\\uDE00", "expected low surrogate after high surrogate"},
      {"/a{2}/", "unsupported UNSAFE counted quantifier"},
      {"/\xC3/", "BadUtf8: Bad UTF-8 string"},
  };
  // Each literal goes through the cursor constructor, and the thrown message is compared.
  for (const Case& c : cases) EXPECT_EQ(delimitedError(c.literal), c.error) << c.literal;
}

TEST(RegexDelimited, SubstitutionHandsOverItsReplacement) {
  struct Case {
    std::string literal;
    const char* replacement;
    uint32_t flags;
    std::string rest;
    const char* result;  // of replaceAll on "a/b A/B"
  };
  // In the replacement part an escaped '/' loses its backslash, while other backslashes are kept
  // as written, so "\\\\$&\\n" reaches replaceAll unchanged and its backslashes show up literally
  // in the result.
  const std::vector<Case> cases = {
      {"s/a/x/", "x", 0, "", "x/b A/B"},
      {"s/(a)\\/(b)/$2\\/$1/i;", "$2/$1", kIgnoreCase, ";", "b/a B/A"},
      {"s/[/]//m", "", kMultiLine, "", "ab AB"},
      {"s/b/\\\\$&\\n/ x", "\\\\$&\\n", 0, " x", "a/\\\\b\\n A/B"},
  };
  for (const Case& c : cases) {
    const char* cursor = c.literal.c_str();
    CharArray replacement;
    // The second argument receives the replacement text, and the cursor moves past the flags as
    // for a plain literal.
    Regex re(&cursor, replacement);
    EXPECT_STREQ(replacement.get(), c.replacement) << c.literal;
    EXPECT_EQ(re.flags(), c.flags) << c.literal;
    EXPECT_EQ(std::string(cursor), c.rest) << c.literal;
    DString out;
    re.replaceAll("a/b A/B", replacement.get(), out);
    EXPECT_STREQ(out.c_str(), c.result) << c.literal;
  }

  struct Refusal {
    std::string literal;
    const char* error;
  };
  // A substitution must start with "s/" and needs three '/' delimiters, with the same line-break,
  // flag and body checks as a plain literal.
  const std::vector<Refusal> refusals = {
      {"/a/b/", "expected 's/../../' substitution"},
      {"s", "expected 's/../../' substitution"},
      {"x/a/b/", "expected 's/../../' substitution"},
      {"s/a/b", "expected terminating '/'"},
      {"s/a/b\\/", "expected terminating '/'"},
      {"s/a/b\nc/", "illegal line break in literal"},
      {"s/a/b/g", "unsupported flag 'g'"},
      {"s/(a/b/", "expected closing ')'"},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(outcome([&] {
                const char* cursor = r.literal.c_str();
                // Holds a value before the call, so a refusal that throws part-way can be seen not
                // to crash with an existing replacement; its contents are not checked afterwards.
                CharArray replacement("untouched");
                Regex re(&cursor, replacement);
              }),
              r.error)
        << r.literal;
  }
}

TEST(RegexEscape, WritesALiteralPattern) {
  struct Case {
    std::string text;
    bool delimited;
    const char* pattern;
  };
  const std::vector<Case> cases = {
      {"a.b*c", false, "a\\.b\\*c"},
      {"$()*+.?[\\]^{|}", false, "\\$\\(\\)\\*\\+\\.\\?\\[\\\\\\]\\^\\{\\|\\}"},
      {"7up-/", false, "\\u0037up-/"},
      {"a7", false, "a7"},
      {"\xC3\xA9\xFF"
       "x\xE2\x82",
       false, "\xC3\xA9[]x[][]"},
      {"a/b\nc\rd\xE2\x80\xA8\xE2\x80\xA9", true, "a\\/b\\nc\\rd\\u2028\\u2029"},
      {"a/b\n\xE2\x80\xA8", false, "a/b\n\xE2\x80\xA8"},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    CharArray pattern = Regex::escape(c.text.c_str(), c.delimited);
    EXPECT_STREQ(pattern.get(), c.pattern) << c.text;
  }
}

TEST(RegexEscape, EscapedTextMatchesItselfOnly) {
  // The texts mix metacharacters, template references, digits, '/' and line breaks, each of which
  // needs escaping in at least one form.
  const std::vector<std::string> texts = {"0.5 * (a+b)?", "[x]{2}|^$\\", "9/11\n\xE2\x80\xA8\xC3\xA9", "$1 $& \\d"};
  for (const std::string& text : texts) {
    Regex plain(Regex::escape(text.c_str(), false).get(), 0);
    EXPECT_TRUE(plain.matches(text.c_str())) << text;
    EXPECT_FALSE(plain.matches((text + "x").c_str())) << text;

    // The i flag still matches because the text is compared with itself.
    std::string literal = "/" + std::string(Regex::escape(text.c_str(), true).get()) + "/i";
    const char* cursor = literal.c_str();
    Regex delimited(&cursor);
    // Reaching the NUL shows the escaped body held no bare '/' and the flag was read in full.
    EXPECT_EQ(*cursor, '\0');
    EXPECT_TRUE(delimited.matches(text.c_str())) << text;
  }
  // A malformed sequence becomes a class that matches nothing.
  EXPECT_FALSE(Regex(Regex::escape("a\xFF", false).get(), 0).search("a\xFF"));
}

}  // namespace
}  // namespace plat

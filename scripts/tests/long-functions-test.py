#!/usr/bin/env python3
"""The long-function check's rules on a made-up tree and list: a function
over the limit that is not listed, one grown past its entry, one shorter
than its entry, one no longer long, one gone, and the list's own faults;
and how functions are found and named in a made-up source."""

import unittest

import long_functions

LIST = """# a comment
a/Parser.cpp  Parser::content  90: a state machine
a/Parser.cpp  Parser::token  70: a table of cases
b/Tls.cpp  Engine::Engine  80: one call after another
b/Tls.cpp  Engine::Engine  65: its other constructor
"""

# (file, first line, name, length): every function, short ones included.
TODAY = [
    ("a/Parser.cpp", 10, "Parser::content", 90),
    ("a/Parser.cpp", 120, "Parser::token", 70),
    ("a/Parser.cpp", 200, "Parser::name", 12),
    ("b/Tls.cpp", 5, "Engine::Engine", 80),
    ("b/Tls.cpp", 90, "Engine::Engine", 65),
    ("b/Tls.cpp", 160, "Engine::send", 60),
]


def check(found, text=LIST):
    entries, faults = long_functions.parse_list(text, "list.txt")
    return faults + long_functions.check(found, entries, 60, "list.txt")


def changed(name, length=None, line=None, path=None):
    """Today's functions with the first one called `name` changed (dropped
    when length is 0)."""
    out, done = [], False
    for f in TODAY:
        if f[2] == name and not done:
            done = True
            if length == 0:
                continue
            f = (path or f[0], line or f[1], name, length or f[3])
        out.append(f)
    return out


class CheckTest(unittest.TestCase):
    def test_todays_functions_pass_whatever_their_lines(self):
        self.assertEqual(check(TODAY), [])
        # Moved down the file, the overloads in the other order: still matched.
        moved = [(p, line + 40, n, length) for p, line, n, length in reversed(TODAY)]
        self.assertEqual(check(moved), [])

    def test_each_difference_fails_naming_the_function_and_the_cure(self):
        # (what changed, today's functions, for each failure the parts of its text)
        cases = [
            ("a new long function", TODAY + [("a/Parser.cpp", 300, "Parser::attribute", 61)],
             [["a/Parser.cpp:300: Parser::attribute has 61 lines, over 60, and is not on list.txt",
               'add "a/Parser.cpp  Parser::attribute  61: <why it stays long>"']]),
            ("a short function grown long", changed("Engine::send", 75),
             [["b/Tls.cpp:160: Engine::send has 75 lines, over 60, and is not on list.txt"]]),
            ("a listed function grown", changed("Parser::token", 71),
             [["a/Parser.cpp:120: Parser::token has 71 lines, more than the 70 list.txt allows",
               "bring it back to 70 lines or fewer, or split it"]]),
            ("a listed overload grown", changed("Engine::Engine", 81),
             [["b/Tls.cpp:5: Engine::Engine has 81 lines, more than the 80"]]),
            ("a listed function shorter", changed("Parser::content", 85),
             [["a/Parser.cpp:10: Parser::content has 85 lines, fewer than the 90 list.txt records",
               "lower its entry to 85"]]),
            ("a listed function no longer long", changed("Parser::token", 60),
             [["a/Parser.cpp:120: Parser::token has 60 lines, no longer over 60", "remove its entry (70)"]]),
            ("a listed function gone", changed("Parser::token", 0),
             [["list.txt names Parser::token in a/Parser.cpp (70 lines), which no longer exists",
               "remove its entry"]]),
            ("a listed function moved to another file", changed("Parser::token", path="a/Token.cpp"),
             [["list.txt names Parser::token in a/Parser.cpp (70 lines), which no longer exists"],
              ["a/Token.cpp:120: Parser::token has 70 lines, over 60, and is not on list.txt"]]),
        ]
        for what, found, expected in cases:
            with self.subTest(what):
                failures = check(found)
                self.assertEqual(len(failures), len(expected), failures)
                for failure, parts in zip(failures, expected):
                    for part in parts:
                        self.assertIn(part, failure)

    def test_the_lists_own_faults(self):
        cases = [
            ("a/Parser.cpp  Parser::content: no length", "list.txt:6: not \"<file>  <name>  <length>: <why"),
            ("a/Parser.cpp  Parser::content  90", "list.txt:6: not \"<file>"),
            ("a/Parser.cpp  Parser::name  12: short", "Parser::name in a/Parser.cpp is recorded at 12 lines, "
             "not over 60: remove its entry"),
        ]
        for line, expected in cases:
            with self.subTest(line):
                failures = check(TODAY, LIST + line + "\n")
                self.assertEqual(len(failures), 1, failures)
                self.assertIn(expected, failures[0])


SOURCE = """\
namespace x {
class Machine {
 public:
  bool add(int pc) {
    auto own = [&] {
      return pc;
    };
    return own() > 0;
  }
  struct Inner {
    void step() {}
  };
};
}  // namespace x
int Parser::next() const noexcept {
  if (a) {
    // } in a comment, "{" in a string
  }
  return '{';
}
"""


class FindTest(unittest.TestCase):
    def test_functions_are_named_after_their_class_and_counted_whole(self):
        self.assertEqual(
            long_functions.functions_in(SOURCE),
            [("Machine::add", 4, 9, 6), ("Machine::Inner::step", 11, 11, 1), ("Parser::next", 15, 20, 6)],
        )


if __name__ == "__main__":
    unittest.main()

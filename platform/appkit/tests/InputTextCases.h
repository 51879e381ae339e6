#pragma once
// The cases of what a person brings into a one-line field, typed as one
// key's text or pasted, read by the tests of both paths (the pasteboard's
// and the X clipboard's): each is cut and cleaned the same way whichever
// way it came.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/appkit/TextField.h"

namespace appkit_test {

struct InputTextCase {
  const char* name;
  size_t room;  // the characters the field has room for
  std::string given;
  std::string taken;
};

inline std::vector<InputTextCase> inputTextCases() {
  constexpr size_t kAll = appkit::TextField::kMaxOneLineLength;
  const std::string fffd = "\xEF\xBF\xBD";
  // clang-format off
  return {
      {"plain",                    kAll, "ab\xC3\xA9\xF0\x9F\x98\x80",              "ab\xC3\xA9\xF0\x9F\x98\x80"},
      // Noncharacters (U+FFFE, U+FDD0, U+10FFFF) become U+FFFD.
      {"noncharacters",            kAll, "a\xEF\xBF\xBE" "b\xEF\xB7\x90" "c\xF4\x8F\xBF\xBF",
       "a" + fffd + "b" + fffd + "c" + fffd},
      {"U+FDCF, U+FDF0 stay",      kAll, "\xEF\xB7\x8F\xEF\xB7\xB0",               "\xEF\xB7\x8F\xEF\xB7\xB0"},
      // What is not UTF-8 becomes U+FFFD too, and the rest stays.
      {"a stray byte",             kAll, "a\xFF" "b",                              "a" + fffd + "b"},
      {"a surrogate",              kAll, "a\xED\xA0\x80",                          "a" + fffd},
      {"overlong",                 kAll, "a\xC0\xAF",                              "a" + fffd},
      // The cut keeps a letter with its combining marks: two of Latin
      // (U+0301, U+0323), a Devanagari stress sign (U+0951) after its letter.
      {"marks at the cut",         2,    "ae\xCC\x81\xCC\xA3z",                    "a"},
      {"marks within",             4,    "ae\xCC\x81\xCC\xA3z",                    "ae\xCC\x81\xCC\xA3"},
      {"a Devanagari sign at the cut", 2, "a\xE0\xA4\x95\xE0\xA5\x91",             "a"},
  };
  // clang-format on
}

}  // namespace appkit_test

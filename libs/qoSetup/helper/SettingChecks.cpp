#include "libs/qoSetup/helper/SettingChecks.h"

#include <cctype>
#include <cstring>

namespace qoSetup::admin_helper {

namespace {

bool isSpace(char c) noexcept { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// A name holding "=", a line break or a backslash, or with white space at
// either end, would make the file say something other than was sent (a
// line of the sender's choosing, or another name), and an empty one is no
// name.
bool isGoodSettingName(const char* name) noexcept {
  const size_t length = std::strlen(name);
  return length > 0 && !std::strpbrk(name, "=\r\n\\") && !isSpace(name[0]) && !isSpace(name[length - 1]);
}

}  // namespace qoSetup::admin_helper

#include "libs/qoSetup/helper/SettingChecks.h"

#include <cctype>
#include <cstring>

#include "libs/qoSetup/helper/AdminHelperProtocol.h"
#include "qocore/base/rdr/Exceptions.h"
#include "qocore/base/rdr/InStream.h"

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

plat::CharArray readSettingText(rdr::InStream& in, bool& holdsNul) {
  const uint32_t length = in.readU32();
  if (length > admin_protocol::kMaxSetting) throw rdr::StringTooLongException();
  plat::CharArray text = plat::CharArray::zeroed(length + 1);
  if (in.readCString(text.get(), static_cast<int32_t>(length)) >= 0) holdsNul = true;
  return text;
}

}  // namespace qoSetup::admin_helper

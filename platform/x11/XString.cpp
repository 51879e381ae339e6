/*
 * Converts between UTF-8 and the ISO 8859-1 bytes of STRING properties; ASCII bytes pass through
 * unchanged in both directions.
 */
#include "platform/x11/XString.h"

#include "qocore/base/plat/Utf8.h"

namespace x11 {

std::optional<std::string> latin1Of(std::string_view utf8, std::optional<char> substitute) {
  std::string out;
  const char* p = utf8.data();
  const char* const end = p + utf8.size();
  while (p < end) {
    const auto lead = static_cast<unsigned char>(*p++);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      continue;
    }
    // The length passed also counts the lead byte already stepped over, hence the +1. A negative
    // result or a code point above 0xFF takes the substitute, or ends the whole conversion without
    // one.
    const int32_t cp = plat::utf8Decode(lead, &p, static_cast<int>(end - p) + 1);
    if (cp >= 0 && cp <= 0xFF) {
      out += static_cast<char>(static_cast<unsigned char>(cp));
    } else if (substitute) {
      out += *substitute;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string utf8OfLatin1(std::string_view latin1) {
  std::string out;
  for (const char ch : latin1) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Two bytes always suffice because no input byte exceeds 0xFF: 0xE9 gives 0xC0|3 = 0xC3 and
      // 0x80|0x29 = 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace x11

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
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::optional<std::string> withoutNoncharacters(std::string_view utf8) {
  // As a rule there is none: a paste of megabytes is looked through once.
  if (utf8.find('\0') == std::string_view::npos && plat::isValidUtf8(utf8.data(), utf8.data() + utf8.size()))
    return std::string(utf8);
  std::string out;
  out.reserve(utf8.size());
  const char* p = utf8.data();
  const char* const end = p + utf8.size();
  // The characters since the last replacement, appended as one.
  const char* run = p;
  while (p < end) {
    const char* const start = p;
    const auto lead = static_cast<unsigned char>(*p++);
    if (lead < 0x80 || plat::utf8Decode(lead, &p, static_cast<int>(end - start)) >= 0) continue;
    out.append(run, start);
    // The decoder refuses noncharacters with malformed sequences: one
    // that is well-formed is told by its code point.
    const int length = lead >= 0xF0 ? 4 : 3;
    if (lead < 0xE0 || lead > 0xF4 || end - start < length) return std::nullopt;
    char32_t c = lead & (lead >= 0xF0 ? 0x07 : 0x0F);
    for (int i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(start[i]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (next & 0x3F);
    }
    const bool shortest = length == 3 ? c >= 0x800 : c >= 0x10000 && c <= 0x10FFFF;
    if (!shortest || !((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE)) return std::nullopt;
    out += "\xEF\xBF\xBD";
    p = start + length;
    run = p;
  }
  out.append(run, end);
  return out;
}

}  // namespace x11

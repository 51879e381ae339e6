#include "platform/appkit/InputText.h"

#include <algorithm>
#include <cstddef>

#include "qocore/base/plat/Strings.h"
#include "qocore/base/plat/Utf8.h"

namespace appkit {

void replaceUnusableText(std::string& text) {
  // As a rule there is nothing to replace: a paste of megabytes is looked
  // through once.
  if (text.find('\0') == std::string::npos && plat::isValidUtf8(text.data(), text.data() + text.size())) return;
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  const char* const end = text.data() + text.size();
  // Each character as it stays, or U+FFFD where the decoder refuses the
  // bytes it stepped over (a noncharacter's whole sequence, a malformed
  // one's lead and the continuation bytes it accepted), and for a NUL.
  auto walk = [end, &text](auto&& put) {
    for (const char* p = text.data(); p < end;) {
      const char* start = p;
      const auto lead = static_cast<unsigned char>(*p++);
      const bool kept =
          lead != 0 &&
          (lead < 0x80 || plat::utf8Decode(lead, &p, static_cast<int>(std::min<std::ptrdiff_t>(end - start, 4))) >= 0);
      if (kept)
        put(start, static_cast<size_t>(p - start));
      else
        put(kReplacement, sizeof kReplacement - 1);
    }
  };
  size_t size = 0;
  walk([&size](const char*, size_t n) { size += n; });
  std::string clean;
  clean.reserve(size);
  walk([&clean](const char* bytes, size_t n) { clean.append(bytes, n); });
  plat::secureZero(text.data(), text.size());
  text.swap(clean);
}

}  // namespace appkit

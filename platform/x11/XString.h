#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace x11 {

// UTF-8 text as the ISO 8859-1 bytes an X property of type STRING holds.
// A character that encoding lacks, or a malformed sequence, becomes
// `substitute`; without one the answer is nullopt.  (plat::utf8ToLatin1
// is not this: it writes the euro sign as 0x80, a control code here.)
std::optional<std::string> latin1Of(std::string_view utf8, std::optional<char> substitute = std::nullopt);
// The other way: the bytes of a STRING property as UTF-8.
std::string utf8OfLatin1(std::string_view latin1);

}  // namespace x11

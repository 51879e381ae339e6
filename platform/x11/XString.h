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
// UTF-8 from another client with each noncharacter (U+FFFE, U+FDD0, ...:
// well-formed, only not meant for interchange) as U+FFFD, which the text
// system takes; nullopt when it is not UTF-8 at all.
std::optional<std::string> withoutNoncharacters(std::string_view utf8);

}  // namespace x11

#pragma once
// Which characters are combining marks (the general categories Mn, Mc and
// Me, as Unicode 14 assigns them): a mark belongs to the character before
// it, and a cut of a text keeps them together.

namespace appkit {

bool isCombiningMark(char32_t c) noexcept;

}  // namespace appkit

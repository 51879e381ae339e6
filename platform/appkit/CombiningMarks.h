#pragma once
// Which characters are combining marks (the general categories Mn, Mc and
// Me, as Unicode 14 assigns them): a mark belongs to the character before
// it, and a cut of a text keeps them together.  The one table of them: a
// field's cut of what is typed or pasted (TextField.h) and the text
// system's fixed metrics and shaping (TextMetrics.h) both ask it.

namespace appkit {

bool isCombiningMark(char32_t c) noexcept;

}  // namespace appkit

#pragma once
// What a person brings into a text, typed or pasted, goes through one
// rule before a view takes it: each malformed UTF-8 sequence, each
// noncharacter (U+FFFE, U+FDD0, ...: well-formed, only not meant for
// interchange) and each NUL becomes U+FFFD, which the text system takes,
// and the rest stays (plat::utf8MakeUsable: Utf8.h's rule, by which the
// installer's output reaches its box too).  A key's text
// (Event::keyEvent), a paste from the general pasteboard (TextView) and a
// selection another X client offers (platform/x11) all go through it, so a
// paste and a typed key are never cleaned differently.  Which characters
// are combining marks is CombiningMarks.h's, for the cut of a field and the
// text system alike.

#include <string>

namespace appkit {

// Cleans `text` in place; when something was replaced the old copy is
// wiped first (the text may be a password).  A text with nothing to
// replace is looked through once and left as it is.
void replaceUnusableText(std::string& text);

}  // namespace appkit

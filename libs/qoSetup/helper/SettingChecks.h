#pragma once
// The checks of the settings the admin helper writes as root into the
// installed server's settings file (AdminHelper.h).  Setting names are
// written to the file as they stand, while every reread unescapes the
// whole line and drops white space at its ends: a name that would make the
// file say something other than was sent is refused before anything is
// written.

#include "qocore/base/plat/CharArray.h"

namespace rdr {
class InStream;
}

namespace qoSetup::admin_helper {

// A name without "=", a line break or a backslash, not empty and without
// white space at either end.
bool isGoodSettingName(const char* name) noexcept;

// A "SvrSettings" text: string32 of at most kMaxSetting bytes (longer:
// rdr::StringTooLongException).  A NUL among them would cut the text short
// without a word: it sets holdsNul.
plat::CharArray readSettingText(rdr::InStream& in, bool& holdsNul);

}  // namespace qoSetup::admin_helper

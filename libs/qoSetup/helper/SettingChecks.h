#pragma once
// The check of the settings the admin helper writes as root into the
// installed server's settings file (AdminHelper.h); reading them, which
// notes a NUL among a text's bytes, is SvrSettings::read's
// (AdminHelperMessages.h).  Setting names are written to the file as they
// stand, while every reread unescapes the whole line and drops white space
// at its ends: a name that would make the file say something other than
// was sent is refused before anything is written.

namespace qoSetup::admin_helper {

// A name without "=", a line break or a backslash, not empty and without
// white space at either end.
bool isGoodSettingName(const char* name) noexcept;

}  // namespace qoSetup::admin_helper

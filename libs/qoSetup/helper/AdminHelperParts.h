#pragma once
// What the admin helper's sources (AdminHelper.h) share: its log source,
// the installed server's program name and the joining of paths.  Internal
// to the helper; its messages are AdminHelperMessages.h's.

#include "qocore/base/plat/CharArray.h"
#include "qocore/base/plat/LogSrc.h"

namespace qoSetup::admin_helper {

// "AdminHelper".
plat::LogSrc& helperLog() noexcept;

// The installed server's program name: its store, its settings file and
// its control channel are named after it.
inline constexpr const char kServerProgram[] = "yarlserver";

// "<dir>/<name>", with no second "/" after a folder that ends in one and
// none at all after an empty folder.
plat::CharArray joined(const char* dir, const char* name);

}  // namespace qoSetup::admin_helper

#pragma once
// What the display host's files share (XHost.cpp: connection and windows;
// XInput.cpp: X input as the stand-in's events; XPresent.cpp: the display
// passes handed to the server).

#include "qocore/base/plat/LogSrc.h"

namespace x11 {

plat::LogSrc& hostLog() noexcept;

}  // namespace x11

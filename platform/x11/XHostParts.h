#pragma once
// What the display host's files share (XHost.cpp: connection and windows;
// XInput.cpp: X input as the stand-in's events; XPresent.cpp: the display
// passes handed to the server).

#include "qocore/base/plat/LogSrc.h"

namespace appkit {
class Window;
}  // namespace appkit

namespace x11 {

plat::LogSrc& hostLog() noexcept;

// An open pop-up button's list: placed by the program alone, and holding
// the pointer and the keys while it is open.
bool isPopUp(const appkit::Window* window);

}  // namespace x11

#pragma once

// The keys the windowing façade and the toolkit compare, by name.
//
// A key event carries two numbers. `Event::keyCode()` is the Mac virtual
// key code: the key's place on the keyboard, whatever the layout, which
// the façade's controls compare (Return presses a default button, Tab
// moves the focus). The toolkit's dialogs and widgets compare keysyms
// instead (the X11 names, which the toolkit's key events carry after
// qoutil's keyboard mapping, `qocore/base/qoutil/mac/MacKeyboard.cpp`,
// turns a key code into one). Every comparison with a key uses these
// names; the keyboard mapping's tables and the keysym tables of
// `qocore/base/rfb` are the only other places where key numbers stand.

#include <cstdint>

namespace appkit {

// Mac virtual key codes (the US layout's key at that place).
namespace keycode {
inline constexpr unsigned short kReturn = 36;
inline constexpr unsigned short kTab = 48;
inline constexpr unsigned short kSpace = 49;
inline constexpr unsigned short kDelete = 51;  // Backspace: deletes backwards
inline constexpr unsigned short kEscape = 53;
inline constexpr unsigned short kKeypadEnter = 76;
inline constexpr unsigned short kHelp = 114;  // Insert on a PC keyboard
inline constexpr unsigned short kHome = 115;
inline constexpr unsigned short kPageUp = 116;
inline constexpr unsigned short kForwardDelete = 117;
inline constexpr unsigned short kF4 = 118;
inline constexpr unsigned short kEnd = 119;
inline constexpr unsigned short kPageDown = 121;
inline constexpr unsigned short kLeftArrow = 123;
inline constexpr unsigned short kRightArrow = 124;
inline constexpr unsigned short kDownArrow = 125;
inline constexpr unsigned short kUpArrow = 126;

// Return and the keypad's Enter act alike wherever a key confirms.
constexpr bool isReturn(unsigned short code) noexcept { return code == kReturn || code == kKeypadEnter; }
}  // namespace keycode

// X11 keysyms, as the toolkit's key events carry them.
namespace keysym {
inline constexpr uint32_t kBackSpace = 0xFF08;
inline constexpr uint32_t kTab = 0xFF09;
inline constexpr uint32_t kReturn = 0xFF0D;
inline constexpr uint32_t kEscape = 0xFF1B;
inline constexpr uint32_t kHome = 0xFF50;
inline constexpr uint32_t kLeft = 0xFF51;
inline constexpr uint32_t kUp = 0xFF52;
inline constexpr uint32_t kRight = 0xFF53;
inline constexpr uint32_t kDown = 0xFF54;
inline constexpr uint32_t kPageUp = 0xFF55;
inline constexpr uint32_t kPageDown = 0xFF56;
inline constexpr uint32_t kEnd = 0xFF57;
inline constexpr uint32_t kKeypadEnter = 0xFF8D;
inline constexpr uint32_t kF4 = 0xFFC1;
inline constexpr uint32_t kSpace = 0x20;
}  // namespace keysym

}  // namespace appkit

#pragma once

// The keys the windowing façade and the toolkit compare, by name.
//
// A key event carries two numbers. `Event::keyCode()` is the Mac virtual
// key code: the key's place on the keyboard, whatever the layout, which
// the façade's controls compare (Return presses a default button, Tab
// moves the focus). The toolkit's dialogs and widgets compare keysyms
// instead (the X11 names), which the dialog's peer makes from the key
// code and the typed character with qoutil's keyboard mapping
// (`qocore/base/qoutil/mac/MacKeyboard.cpp`) before the toolkit sees the
// key. Every comparison with a key uses these names. Key numbers stand
// only in tables that translate: the keyboard mapping's, the X host's
// table of key places (`platform/x11/Keyboard.cpp`) and the keysym tables
// of `qocore/base/rfb`, each for the keys that have no name here.
//
// The two families name the same key differently where their systems do:
// the Mac's Delete (keycode::kDelete) is the X BackSpace, and the Mac's
// Forward Delete (keycode::kForwardDelete) is the X Delete (keysym::kDelete).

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

// Return and the keypad's Enter act alike for a default button and a
// pop-up list; a field editor's Return (its field's action) is the main key's.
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
inline constexpr uint32_t kHelp = 0xFF6A;
inline constexpr uint32_t kKeypadEnter = 0xFF8D;
inline constexpr uint32_t kF4 = 0xFFC1;
inline constexpr uint32_t kDelete = 0xFFFF;  // deletes forwards
inline constexpr uint32_t kSpace = 0x20;
}  // namespace keysym

}  // namespace appkit

#pragma once
// Which of a screen's visuals the display host shows its windows in, and
// how the back buffer's pixels (the toolkit's 32-bit ARGB words in host
// byte order) become that visual's.
//
// Any TrueColor visual of the screen's allowed depths will do.  Best is
// one whose pixels are the back buffer's words as they are (32 bits a
// pixel, red, green and blue at 0xff0000, 0xff00 and 0xff, in the server's
// byte order): the root's own when it is one, else another with a
// colormap of the window's own.  Without such a visual the back buffer is
// translated into the visual's format when it is put (the root's visual
// when it is TrueColor, else the deepest TrueColor one): 16 and 30 bits
// among others, at 8, 16 or 32 bits a pixel.

#include <xcb/xcb.h>

#include <optional>

#include "qocore/base/rfb/PixelFormat.h"

namespace x11 {

struct Visual {
  xcb_visualid_t id = 0;
  uint8_t depth = 0;
  // The pixmap format of the depth: bits a pixel, and rows padded to
  // multiples of `scanlinePad` bits.
  uint8_t bitsPerPixel = 0;
  uint8_t scanlinePad = 32;
  // The back buffer's words go as they are.
  bool direct = false;
  // The visual's pixels (for the translation).
  rfb::PixelFormat format;
  // The pixel that shows white.
  uint32_t white = 0;
};

// The visual to show windows in on `screen`; nullopt when the screen has
// no TrueColor visual the host can put pixels in.
std::optional<Visual> chooseVisual(const xcb_setup_t& setup, const xcb_screen_t& screen) noexcept;

}  // namespace x11

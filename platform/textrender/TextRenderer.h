#pragma once
// The text renderer of the windowing stand-in: measures text by runs and
// draws it into the stand-in's graphics contexts through pango (HarfBuzz
// shaping, bidi) and cairo (grey antialiasing), as a real desktop does;
// with it, cairo also rasterises the contexts' rounded shapes and lines,
// antialiased.
//
// Its fonts come from a private fontconfig configuration that names only
// the packaged DejaVu faces (regular and bold), so a page looks the same
// on every machine whatever else it has installed.  1 pt is one device
// pixel at scale 1 (72 dpi); metrics are not hinted and glyph positions
// not rounded, so a context of scale 2 draws the same lines at twice the
// pixels.
//
// The program installs it at start-up, after its arguments are parsed and
// before the application loop and toolkit are built (they keep what they
// measure first); without it the fixed metrics of TextMetrics.h stay in
// force and nothing is rasterised.  `release` frees what pango, cairo and
// fontconfig hold, in the order that leaves the leak checker nothing to
// report; the renderer cannot be installed again after it.

#include <cstdint>

#include "platform/appkit/TextMetrics.h"

namespace appkit {
class Font;
}  // namespace appkit

namespace textrender {

// The folder of the packaged DejaVu faces.
extern const char* const kFontDir;

// Installs the renderer as the stand-in's text metrics (once; later calls
// do nothing).  Throws plat::Exception when the fonts cannot be loaded.
void install();
// Whether it is installed.
bool installed() noexcept;
// Restores the fixed metrics and releases the renderer and the libraries'
// caches (at exit; idempotent).
void release() noexcept;

// The installed renderer (null when none), for what only it can answer.
class Renderer;
Renderer* renderer() noexcept;

class Renderer : public appkit::TextMetrics {
 public:
  // The glyphs of a text (UTF-8) in a font that no face has, as pango
  // shapes it in one line.
  virtual int unknownGlyphs(const char* text, const appkit::Font& font) = 0;
};

}  // namespace textrender

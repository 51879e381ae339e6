#pragma once
// The text renderer of the windowing stand-in: measures text by runs and
// draws it into the stand-in's graphics contexts through pango (HarfBuzz
// shaping, bidi) and cairo (grey antialiasing), as a real desktop does,
// through the contexts' cairo painters (CairoPainter.h).
//
// Its fonts come from a private fontconfig configuration that puts the
// packaged faces first, so a page looks the same on every machine whatever
// else it has installed: Liberation Sans (regular and bold) as the system
// family, whose widths are close to those the dialogs' fixed sizes were
// made for (DejaVu Sans is about a tenth wider, and the sign-in choice
// page's rows did not fit in four languages), and DejaVu Sans behind it
// for the signs Liberation lacks (the pop-up button's chevrons, ticks).
// Behind them stand the system's fonts, as fontconfig's own configuration
// finds them (other faces of the two families left out), for the scripts
// and signs neither face has: CJK, emoji.  1 pt is one device
// pixel at scale 1 (72 dpi); metrics are not hinted and glyph positions
// not rounded, so a context of scale 2 draws the same lines at twice the
// pixels.
//
// The display's back end (render::DisplayBackend) holds it and the painters of
// the graphics contexts (CairoPainter.h): the program puts it in place at
// start-up, after its arguments are parsed and before the application loop
// and toolkit are built (they keep what they measure first); without it
// the fixed metrics of TextMetrics.h stay in force and the span painter
// draws.  Making it loads fontconfig's own configuration on the calling
// thread, before pango starts a thread that would; its end frees what
// pango, cairo and fontconfig hold, in the order that leaves the leak
// checker nothing to report, once pango's threads have ended.  It is made
// once per process: fontconfig cannot start again after its end.

#include <cstdint>
#include <memory>

#include "platform/appkit/Backend.h"
#include "platform/appkit/TextMetrics.h"

namespace appkit {
class Font;
}  // namespace appkit

namespace render {

// The system family, and every face the private configuration holds: the
// system family's regular and bold, then the fallback family's.
inline constexpr const char* kFamily = "Liberation Sans";
inline constexpr const char* kFaceFiles[] = {
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
};

// What only the renderer answers.
class Renderer : public appkit::TextMetrics {
 public:
  // The glyphs of a text (UTF-8) in a font that no face has, as pango
  // shapes it in one line.
  virtual int unknownGlyphs(const char* text, const appkit::Font& font) = 0;
  // The glyphs of a text that no packaged face gives: those of the
  // system's fonts and the unknown ones.
  virtual int glyphsBeyondPackagedFaces(const char* text, const appkit::Font& font) = 0;
};

// The display's text metrics and painters.
class DisplayBackend final : public appkit::Backend {
 public:
  // Throws plat::Exception when the fonts cannot be loaded, or when a
  // back end was made before in this process.
  DisplayBackend();
  ~DisplayBackend() override;
  DisplayBackend(const DisplayBackend&) = delete;
  DisplayBackend& operator=(const DisplayBackend&) = delete;

  appkit::TextMetrics* textMetrics() noexcept override;
  // A cairo painter over the buffer (CairoPainter.h).
  std::unique_ptr<appkit::Painter> makePainter(rfb::WritablePixelBuffer& buffer) override;

  Renderer& renderer() noexcept { return *renderer_; }
  // The cairo painters made so far.
  long paintersMade() const noexcept { return paintersMade_; }

 private:
  std::unique_ptr<Renderer> renderer_;
  long paintersMade_ = 0;
};

}  // namespace render

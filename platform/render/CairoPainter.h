#pragma once
// The display's painter: cairo over a window's back buffer (an rfb buffer
// of cairo's ARGB32 words), made once per display pass.  The context's
// transform and clip (the painter's state, Painter.h) are kept as cairo's
// own state too, saved and restored with it;
// shapes and text are drawn straight into the buffer by cairo, images by
// the span painter's sampling (the nearest pixel, an image at its own size
// copied four pixels at a time) within the same clip.  Outlines, rounded
// shapes, lines, polylines and focus rings are antialiased by their
// coverage of each pixel; rectangle fills, images and clips follow the
// pixel-centre rule, as the span painter's do (Painter.h), so what lies
// on whole pixels looks the same on both.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/appkit/Painter.h"
#include "platform/render/Handles.h"

namespace rfb {
class ManagedPixelBuffer;
class WritablePixelBuffer;
}  // namespace rfb

namespace render {

class CairoPainter final : public appkit::Painter {
 public:
  // A painter over the buffer, which must outlive it: straight into it
  // when it holds cairo's ARGB32 words (a window's back buffer), else into
  // a copy in that layout whose pixels each drawing puts back (a bitmap's
  // RGBA bytes).  Null when cairo refuses the buffer.
  static std::unique_ptr<CairoPainter> over(rfb::WritablePixelBuffer& buffer);
  ~CairoPainter() override;

  // The cairo context, its matrix the current transform, for text; what
  // is drawn through it is in place once drawn() is called.
  cairo_t* cairo() noexcept { return cr_.get(); }
  void drawn();

  void fillRect(appkit::Rect rect, appkit::DeviceColor colour, appkit::CompositingOperation operation) override;
  void fillRoundedRect(appkit::Rect rect, double rx, double ry, appkit::DeviceColor colour) override;
  void strokeRoundedRect(appkit::Rect rect, double rx, double ry, double width, appkit::DeviceColor colour) override;
  void strokeLine(appkit::Point from, appkit::Point to, double width, appkit::DeviceColor colour) override;
  void strokePolyline(const std::vector<appkit::Point>& points, double width, appkit::DeviceColor colour) override;
  void drawFocusRing(appkit::Rect rect, double cornerRadius, appkit::DeviceColor colour) override;
  void drawImage(const appkit::PixelImage& image) override;

 private:
  CairoPainter(rfb::WritablePixelBuffer& target, std::unique_ptr<rfb::ManagedPixelBuffer> copy, SurfacePtr surface,
               CairoPtr cr) noexcept;
  // Cairo's state follows the painter's.
  void saved() override;
  void restored() override;
  void transformChanged() override;
  void clipNarrowed(appkit::Rect device) override;
  // Fills the device pixels whose centres lie in a device rectangle, the
  // matrix the identity.
  void fillPixels(appkit::Rect device);
  // Puts the current transform back as cairo's matrix.
  void resetMatrix();

  rfb::WritablePixelBuffer& target_;
  // The copy in cairo's layout, or null.
  std::unique_ptr<rfb::ManagedPixelBuffer> copy_;
  // Where cairo draws: the target or the copy.
  rfb::WritablePixelBuffer& buffer_;
  SurfacePtr surface_;
  CairoPtr cr_;
};

// Sets a device colour as the source.
void setSource(cairo_t* cr, appkit::DeviceColor colour);

}  // namespace render

#pragma once
// What puts a graphics context's drawing into its pixel buffer.  A context
// takes one painter when it is made, from the back end in force
// (Backend.h), and keeps it for its life: one per display pass of a window.
//
// A painter holds the geometric part of the context's state, saved and
// restored with the rest of it: the transform from points to device pixels
// and the clip (the base class below, which every painter shares).  Shapes
// come in points under the transform, images in device pixels.  Clips,
// filled rectangles and images follow the pixel-centre rule (a pixel is
// inside when its centre is: left and top edges inside, right and bottom
// edges outside, in device space) in every painter, so a view paints the
// same pixels of its frame on either.
//
// Two painters: the span painter below, which the headless mode uses (its
// fixed metrics make every pixel computable by hand), and the display's
// cairo painter (platform/render), which antialiases outlines, rounded
// shapes and lines and draws text.

#include <cstdint>
#include <vector>

#include "platform/appkit/Constants.h"
#include "platform/appkit/Geometry.h"

namespace rfb {
class WritablePixelBuffer;
struct Rect;
}  // namespace rfb

namespace appkit {

class Color;

// A colour as painters take it: premultiplied, 0..255 per channel.
struct DeviceColor {
  uint32_t r = 0;
  uint32_t g = 0;
  uint32_t b = 0;
  uint32_t a = 0;
};
// A colour's device colour (null: clear).
DeviceColor deviceColor(const Color* color);

// How points map to device pixels: x' = (x + dx) * scale, and y' the same
// counted down from the top edge when flipped, up from the bottom edge
// (`height` pixels down) when not.
struct Transform {
  double scale = 1;
  double dx = 0;
  double dy = 0;
  bool flipped = false;
  double height = 0;

  Point apply(Point p) const noexcept;
  Rect apply(Rect r) const noexcept;
};

// An image composited into device pixels: premultiplied RGBA bytes (red
// in the lowest byte), rows top to bottom.  Each device pixel of `target`
// takes the source pixel under its centre (nearest), of `source` (pixels
// of the image) taken bottom row first when `upsideDown`; `opacity`
// (0..255) scales it; `copy` puts it in place of what is there.
struct PixelImage {
  const uint8_t* pixels = nullptr;
  long width = 0;
  long height = 0;
  long stride = 0;
  Rect source;
  Rect target;
  uint32_t opacity = 255;
  bool copy = false;
  bool upsideDown = false;
};

// The pixel-centre rule: the device pixels [first, end) whose centres lie
// in [lo, hi) (a centre on the low edge is inside, on the high edge
// outside; none when hi <= lo).  Far-off or undefined coordinates (a
// view's frame is the program's business) are limited to what a buffer
// can hold before they are made integers.
struct PixelRange {
  long first = 0;
  long end = 0;
};
PixelRange centresIn(double lo, double hi) noexcept;
// The whole pixels of a device rectangle by that rule.
Rect snapped(Rect device) noexcept;
// A rectangle grown by `by` on every side (by dx left and right, dy below
// and above), shrunk where negative; the size is not limited at zero.
Rect outset(Rect rect, double by) noexcept;
Rect outset(Rect rect, double dx, double dy) noexcept;

// What every painter shares: the state stack (the transform and the clip)
// and the pixel-centre rule by which the clip lands on whole pixels.  A
// painter implements only the drawing, in device pixels through
// transform() and within clipRect(); one that keeps a copy of the state
// of its own (cairo's) follows it through the hooks.
class Painter {
 public:
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;
  virtual ~Painter() = default;

  // The state's stack; a restore without a save changes nothing.
  // PainterStateSaver pairs them in a scope.
  void save();
  void restore();
  const Transform& transform() const noexcept { return state_.transform; }
  void setTransform(const Transform& transform);
  // Intersects the clip with a rectangle in points, taken on whole pixels.
  void clip(Rect rect);
  // Whether there is a clip, and its whole device pixels.
  bool clipped() const noexcept { return state_.clipped; }
  const Rect& clipRect() const noexcept { return state_.clip; }

  // A rectangle filled by a compositing operation: copy, clear or source
  // over.  Never antialiased.
  virtual void fillRect(Rect rect, DeviceColor colour, CompositingOperation operation) = 0;
  // Elliptic corners of radii rx and ry (clamped to half the sides).
  virtual void fillRoundedRect(Rect rect, double rx, double ry, DeviceColor colour) = 0;
  // The outline of a (rounded) rectangle: a band of `width` centred on it.
  virtual void strokeRoundedRect(Rect rect, double rx, double ry, double width, DeviceColor colour) = 0;
  // A segment with butt ends.
  virtual void strokeLine(Point from, Point to, double width, DeviceColor colour) = 0;
  // An open polyline (a tick, a chevron).
  virtual void strokePolyline(const std::vector<Point>& points, double width, DeviceColor colour) = 0;
  // The keyboard focus ring: a band of the focus ring width (Metrics.h)
  // outside the rectangle, its outer corners rounded.
  virtual void drawFocusRing(Rect rect, double cornerRadius, DeviceColor colour) = 0;
  virtual void drawImage(const PixelImage& image) = 0;

 protected:
  Painter() = default;
  // Each after the state changed.
  virtual void saved() {}
  virtual void restored() {}
  virtual void transformChanged() {}
  // The clip narrowed to the whole device pixels of `device` too.
  virtual void clipNarrowed([[maybe_unused]] Rect device) {}

 private:
  struct State {
    Transform transform;
    bool clipped = false;
    Rect clip;
  };
  State state_;
  std::vector<State> saved_;
};

// Saves a painter's state for the life of a scope.
class PainterStateSaver {
 public:
  explicit PainterStateSaver(Painter& painter) : painter_(painter) { painter_.save(); }
  ~PainterStateSaver() { painter_.restore(); }
  PainterStateSaver(const PainterStateSaver&) = delete;
  PainterStateSaver& operator=(const PainterStateSaver&) = delete;

 private:
  Painter& painter_;
};

// The headless painter: paints the pixels whose centres lie inside a shape,
// without antialiasing; a line is the rectangle of its width centred on
// the segment (butt ends), a polyline its segments one by one, an
// outline the ring between the shape grown and shrunk by half its width,
// and a focus ring square inside with corners of the ring's width outside.
// It paints into a buffer of any pixel format.
class SpanPainter final : public Painter {
 public:
  explicit SpanPainter(rfb::WritablePixelBuffer& buffer) noexcept;

  void fillRect(Rect rect, DeviceColor colour, CompositingOperation operation) override;
  void fillRoundedRect(Rect rect, double rx, double ry, DeviceColor colour) override;
  void strokeRoundedRect(Rect rect, double rx, double ry, double width, DeviceColor colour) override;
  void strokeLine(Point from, Point to, double width, DeviceColor colour) override;
  void strokePolyline(const std::vector<Point>& points, double width, DeviceColor colour) override;
  void drawFocusRing(Rect rect, double cornerRadius, DeviceColor colour) override;
  void drawImage(const PixelImage& image) override;

 private:
  struct Spans;
  // Paints the pixels whose centres lie inside [xl, xr) on each row; the
  // span function adds none on a row without one.
  template <class SpanFn>
  void paintSpans(double top, double bottom, SpanFn span, DeviceColor colour, CompositingOperation operation);
  void paintPolygon(const std::vector<Point>& devicePoints, DeviceColor colour);
  // A block of one colour copied (or cleared) in place.
  void fillBlock(Rect device, DeviceColor colour, CompositingOperation operation);
  // The rows and columns whose pixel centres lie in a device interval,
  // within the buffer and the clip.
  void rowRange(double top, double bottom, long& row, long& rowEnd) const;
  void columnRange(double left, double right, long& x0, long& x1) const;
  // Pixels [x0, x1) of rows [y0, y1) in the buffer's own coordinates.
  rfb::Rect bufferRect(long x0, long y0, long x1, long y1) const;
  // The image's source column under each device column [x0, x1).
  static std::vector<long> sourceColumns(const PixelImage& image, long x0, long x1);
  // Composites image rows into a buffer of cairo's ARGB32 words.
  void drawImageIntoWords(const PixelImage& image, const std::vector<long>& columns, long row, long rowEnd,
                          const rfb::Rect& target);
  // Composites image rows into a buffer of any other format.
  void drawImageConverted(const PixelImage& image, const std::vector<long>& columns, long row, long rowEnd,
                          const rfb::Rect& target);
  // The buffer holds cairo's ARGB32 words (a window's back buffer), which
  // the fast paths write in place.
  bool holdsWords() const noexcept;

  rfb::WritablePixelBuffer& buffer_;
};

}  // namespace appkit

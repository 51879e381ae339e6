/*
 * Implements the painter's drawing with cairo. `over` wraps the buffer as a cairo ARGB32 surface,
 * either directly or through a copy in that layout, and creates the context. Each drawing sets the
 * source colour, builds a path through a matrix taken from the painter's transform, fills or
 * strokes it, then calls `drawn()`, which copies any copy back to the target. The painter's state
 * hooks keep cairo's save/restore stack, matrix and clip in step with the painter. Rectangle fills
 * and images work in device pixels: `fillRect` switches to the identity matrix, and `drawImage`
 * bypasses cairo through the span painter, flushing before and marking the surface dirty after.
 */
#include "platform/render/CairoPainter.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/appkit/Constants.h"
#include "platform/appkit/Metrics.h"
#include "qocore/base/rfb/PixelBuffer.h"
#include "qocore/base/rfb/PixelTrans.h"

namespace render {

using appkit::DeviceColor;
using appkit::Point;
using appkit::Rect;

namespace {

// A rectangle with elliptic corners as a closed path; radii clamped to
// half its sides, none when either is not positive.
void roundedRectPath(cairo_t* cr, Rect r, double rx, double ry) {
  // Taking `max` with 0 keeps clamp's upper bound from going below its lower bound for a negative
  // size; for example, a width of 10 with rx 8 gives rx 5.
  rx = std::clamp(rx, 0.0, std::max(0.0, r.size.width / 2));
  ry = std::clamp(ry, 0.0, std::max(0.0, r.size.height / 2));
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, r.minX(), r.minY(), r.size.width, r.size.height);
    return;
  }
  // Quarter circles in a frame scaled to the radii.
  const double corners[4][3] = {{r.maxX() - rx, r.minY() + ry, -M_PI / 2},
                                {r.maxX() - rx, r.maxY() - ry, 0},
                                {r.minX() + rx, r.maxY() - ry, M_PI / 2},
                                {r.minX() + rx, r.minY() + ry, M_PI}};
  // Starting a new sub-path keeps the first arc from being joined by a line to the current point.
  cairo_new_sub_path(cr);
  // With y growing downward, the corners run top-right, bottom-right, bottom-left, top-left; cairo
  // joins each arc to the previous one with a line, which forms the straight edges.
  for (const auto& c : corners) {
    cairo_save(cr);
    cairo_translate(cr, c[0], c[1]);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, c[2], c[2] + M_PI / 2);
    // Cairo stores path points in device space as they are added, so restoring the matrix here
    // leaves a later stroke's line width unscaled by rx and ry.
    cairo_restore(cr);
  }
  cairo_close_path(cr);
}

// When not flipped, y grows upward: device y = height − s·(y+dy). For example, s 2, height 100, dy
// 0 and y 10 give 80. When flipped, device y = s·(y+dy).
cairo_matrix_t matrixOf(const appkit::Transform& t) {
  cairo_matrix_t m;
  const double s = t.scale;
  if (t.flipped)
    cairo_matrix_init(&m, s, 0, 0, s, t.dx * s, t.dy * s);
  else
    cairo_matrix_init(&m, s, 0, 0, -s, t.dx * s, t.height - t.dy * s);
  return m;
}

}  // namespace

void setSource(cairo_t* cr, DeviceColor c) {
  if (c.a == 0) return cairo_set_source_rgba(cr, 0, 0, 0, 0);
  const double a = c.a;
  cairo_set_source_rgba(cr, std::min(1.0, c.r / a), std::min(1.0, c.g / a), std::min(1.0, c.b / a), a / 255);
}

std::unique_ptr<CairoPainter> CairoPainter::over(rfb::WritablePixelBuffer& buffer) {
  std::unique_ptr<rfb::ManagedPixelBuffer> copy;
  rfb::WritablePixelBuffer* words = &buffer;
  // Any other format is copied into a new buffer of the same size, starting from the buffer's own
  // origin.
  if (!buffer.getPf().equal(rfb::PixelFormat::argb8888Host())) {
    copy = std::make_unique<rfb::ManagedPixelBuffer>(rfb::PixelFormat::argb8888Host(),
                                                     rfb::Rect(0, 0, buffer.width(), buffer.height()));
    const rfb::Rect& r = buffer.getRect();
    rfb::transRect(buffer, rfb::Point{r.x1, r.y1}, *copy, copy->getRect(), rfb::opCopy);
    words = copy.get();
  }
  int32_t stride = 0;
  uint8_t* data = words->getPixelsRW(words->getRect(), &stride);
  SurfacePtr surface(
      cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, words->width(), words->height(), stride * 4));
  // On either failure, returning null also frees the copy, the surface and the context.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  CairoPtr cr(cairo_create(surface.get()));
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return std::unique_ptr<CairoPainter>(new CairoPainter(buffer, std::move(copy), std::move(surface), std::move(cr)));
}

// `buffer_` is declared after `copy_`, so `copy_` is already set when `buffer_` binds to it.
CairoPainter::CairoPainter(rfb::WritablePixelBuffer& target, std::unique_ptr<rfb::ManagedPixelBuffer> copy,
                           SurfacePtr surface, CairoPtr cr) noexcept
    : target_(target),
      copy_(std::move(copy)),
      buffer_(copy_ ? *copy_ : target),
      surface_(std::move(surface)),
      cr_(std::move(cr)) {}

CairoPainter::~CairoPainter() {
  // The context goes first, then the flush puts cairo's pending work into the pixels before the
  // surface is released.
  cr_.reset();
  cairo_surface_flush(surface_.get());
}

void CairoPainter::drawn() {
  // Without a copy, cairo drew straight into the target, so there is nothing to copy back.
  if (!copy_) return;
  cairo_surface_flush(surface_.get());
  // Each drawing copies the whole copy back, not only the part it changed.
  rfb::transRect(*copy_, rfb::Point{0, 0}, target_, target_.getRect(), rfb::opCopy);
}

void CairoPainter::saved() { cairo_save(cr_.get()); }

void CairoPainter::restored() { cairo_restore(cr_.get()); }

void CairoPainter::transformChanged() { resetMatrix(); }

void CairoPainter::clipNarrowed(Rect d) {
  // Cairo keeps a clip in device space whatever the matrix does later.
  cairo_identity_matrix(cr_.get());
  cairo_rectangle(cr_.get(), d.minX(), d.minY(), d.size.width, d.size.height);
  cairo_clip(cr_.get());
  resetMatrix();
}

void CairoPainter::resetMatrix() {
  const cairo_matrix_t m = matrixOf(transform());
  cairo_set_matrix(cr_.get(), &m);
}

void CairoPainter::fillPixels(Rect device) {
  const Rect d = appkit::snapped(device);
  // A rectangle that snaps to nothing draws nothing.
  if (d.size.width <= 0 || d.size.height <= 0) return;
  cairo_rectangle(cr_.get(), d.minX(), d.minY(), d.size.width, d.size.height);
  cairo_fill(cr_.get());
}

void CairoPainter::fillRect(Rect rect, DeviceColor colour, appkit::CompositingOperation operation) {
  cairo_t* cr = cr_.get();
  // Copy and clear change cairo's operator for this fill only; every other operation draws over.
  if (operation == appkit::kCompositeCopy)
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  else if (operation == appkit::kCompositeClear)
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  setSource(cr, colour);
  // `fillPixels` takes the rectangle already transformed to device space, so the matrix must be
  // the identity while it fills; the operator and matrix are then put back for later drawings.
  cairo_identity_matrix(cr);
  fillPixels(transform().apply(rect));
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  resetMatrix();
  drawn();
}

void CairoPainter::fillRoundedRect(Rect rect, double rx, double ry, DeviceColor colour) {
  // When either effective radius is 0 (for example a width of 0), the fill goes through
  // `fillRect`, so square corners follow the same pixel-centre rule.
  if (std::min(rx, rect.size.width / 2) <= 0 || std::min(ry, rect.size.height / 2) <= 0)
    return fillRect(rect, colour, appkit::kCompositeSourceOver);
  setSource(cr_.get(), colour);
  roundedRectPath(cr_.get(), rect, rx, ry);
  cairo_fill(cr_.get());
  drawn();
}

void CairoPainter::strokeRoundedRect(Rect rect, double rx, double ry, double width, DeviceColor colour) {
  cairo_t* cr = cr_.get();
  setSource(cr, colour);
  // With negative radii clamped to 0 the path is a plain rectangle, and the miter join keeps its
  // stroked corners square.
  roundedRectPath(cr, rect, std::max(0.0, rx), std::max(0.0, ry));
  cairo_set_line_width(cr, width);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_stroke(cr);
  drawn();
}

void CairoPainter::drawFocusRing(Rect rect, double cornerRadius, DeviceColor colour) {
  // The band outside the rectangle, its outer corners rounded.
  const double half = appkit::kFocusRingWidth / 2;
  // A stroke centred half a width outside the rectangle covers the band from its edge outward.
  // Adding half a width to the radius keeps the inner corner radius at `cornerRadius`, with the
  // outer corners at `cornerRadius` plus the full width.
  strokeRoundedRect(appkit::outset(rect, half), cornerRadius + half, cornerRadius + half, appkit::kFocusRingWidth,
                    colour);
}

void CairoPainter::strokeLine(Point from, Point to, double width, DeviceColor colour) {
  cairo_t* cr = cr_.get();
  setSource(cr, colour);
  cairo_move_to(cr, from.x, from.y);
  cairo_line_to(cr, to.x, to.y);
  cairo_set_line_width(cr, width);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // Butt caps end the line exactly at its two points.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_stroke(cr);
  drawn();
}

void CairoPainter::strokePolyline(const std::vector<Point>& points, double width, DeviceColor colour) {
  // An empty list draws nothing and does not call `drawn()`.
  if (points.empty()) return;
  cairo_t* cr = cr_.get();
  setSource(cr, colour);
  cairo_move_to(cr, points[0].x, points[0].y);
  for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].x, points[i].y);
  cairo_set_line_width(cr, width);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(cr);
  // The round cap is put back to butt so later strokes through `cairo()` do not inherit it.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  drawn();
}

void CairoPainter::drawImage(const appkit::PixelImage& image) {
  // Pixel by pixel into the buffer, nearest source pixel first, as the span
  // painter samples them (an image at its own size copied four pixels at a
  // time), within the clip; cairo sees the pixels change.
  appkit::SpanPainter pixels(buffer_);
  pixels.setTransform(appkit::Transform{1, 0, 0, true, 0});
  // The image is confined to the painter's device clip, the same one cairo holds.
  if (clipped()) pixels.clip(clipRect());
  // Flushing first lands cairo's pending drawing before the span painter writes; marking the
  // surface dirty afterwards makes cairo take the new pixels into account.
  cairo_surface_flush(surface_.get());
  pixels.drawImage(image);
  cairo_surface_mark_dirty(surface_.get());
  drawn();
}

}  // namespace render

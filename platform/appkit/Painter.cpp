/*
 * Rasterises the headless painter's shapes and images into an rfb pixel buffer without
 * antialiasing, alongside the state, transform and pixel-centre helpers that every painter shares.
 * Painter keeps the transform and the clip on a save/restore stack and calls its hooks after each
 * change; clip() snaps to whole device pixels. A shape is taken from points through the transform
 * into device space. paintSpans then samples each row at its pixel centre, asks a per-shape span
 * function for up to two intervals, and limits them to the buffer and the clip through rowRange
 * and columnRange before filling or blending. Solid blocks and images write 32-bit words directly
 * when the buffer's format is host ARGB8888, and otherwise go through rfb's format conversion.
 */
#include "platform/appkit/Painter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/appkit/Color.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Metrics.h"
#include "qocore/base/rfb/PixelBuffer.h"
#include "qocore/base/rfb/PixelDraw.h"
#include "qocore/base/rfb/PixelTrans.h"

namespace appkit {

// A null colour leaves every component zero, so the result is fully clear. Each colour channel is
// multiplied by alpha before it is scaled to 0..255: red 1.0 at alpha 0.5 gives lround(127.5) =
// 128 for both red and alpha.
DeviceColor deviceColor(const Color* color) {
  double r = 0, g = 0, b = 0, a = 0;
  if (color) color->getRed(&r, &g, &b, &a);
  auto channel = [&](double v) { return static_cast<uint32_t>(std::lround(v * a * 255)); };
  return DeviceColor{channel(r), channel(g), channel(b), static_cast<uint32_t>(std::lround(a * 255))};
}

// The offset is added first, then the scale applied; unflipped, y is measured up from the bottom,
// so it is subtracted from height. With scale 2, dx 1, dy 0 and height 100, the point (3, 10)
// gives x = 8 and y = 100 - 20 = 80.
Point Transform::apply(Point p) const noexcept {
  const double x = (p.x + dx) * scale;
  const double y = (p.y + dy) * scale;
  return Point{x, flipped ? y : height - y};
}

// Unflipped, the rectangle's origin is its bottom edge in points and lands on its bottom edge in
// device space, so the device top is a.y - h: origin y 10, height 5, scale 1 and height 100 give
// device rows 85..90.
Rect Transform::apply(Rect rect) const noexcept {
  const Point a = apply(rect.origin);
  const double w = rect.size.width * scale, h = rect.size.height * scale;
  return flipped ? makeRect(a.x, a.y, w, h) : makeRect(a.x, a.y - h, w, h);
}

// ceil(v - 0.5) is the first pixel whose centre (index + 0.5) is at or past v, which makes the low
// edge inclusive and the high edge exclusive. For lo 0.4 and hi 2.6: first = ceil(-0.1) = 0 and
// end = ceil(2.1) = 3, so pixels 0..2. A lo of 0.5 still includes pixel 0; a hi of 2.5 gives end
// 2.
PixelRange centresIn(double lo, double hi) noexcept {
  constexpr double kFar = 1e9;
  // Written as !(hi > lo) so that a NaN edge also gives the empty range.
  if (!(hi > lo)) return PixelRange{};
  // Clamping before the cast keeps the conversion to long defined for infinite or huge
  // coordinates.
  return PixelRange{static_cast<long>(std::ceil(std::clamp(lo, -kFar, kFar) - 0.5)),
                    static_cast<long>(std::ceil(std::clamp(hi, -kFar, kFar) - 0.5))};
}

// Width and height are floored at zero, so a rectangle too thin to hold a pixel centre snaps to an
// empty one at its first pixel.
Rect snapped(Rect device) noexcept {
  const PixelRange x = centresIn(device.minX(), device.maxX()), y = centresIn(device.minY(), device.maxY());
  return makeRect(static_cast<double>(x.first), static_cast<double>(y.first),
                  static_cast<double>(std::max(0L, x.end - x.first)),
                  static_cast<double>(std::max(0L, y.end - y.first)));
}

Rect outset(Rect r, double by) noexcept { return outset(r, by, by); }

Rect outset(Rect r, double dx, double dy) noexcept {
  return makeRect(r.minX() - dx, r.minY() - dy, r.size.width + 2 * dx, r.size.height + 2 * dy);
}

void Painter::save() {
  // The whole state, clip included, is pushed; the hook runs afterwards, so it sees the stack
  // already grown.
  saved_.push_back(state_);
  saved();
}

void Painter::restore() {
  // An unmatched restore returns before calling the hook, so restored() fires only for a real pop.
  if (saved_.empty()) return;
  state_ = saved_.back();
  saved_.pop_back();
  restored();
}

void Painter::setTransform(const Transform& transform) {
  state_.transform = transform;
  transformChanged();
}

void Painter::clip(Rect rect) {
  // On whole pixels, as a view's area is redrawn.
  const Rect device = snapped(state_.transform.apply(rect));
  // The first clip simply becomes the snapped rectangle; later ones can only narrow it.
  state_.clip = state_.clipped ? intersectionRect(device, state_.clip) : device;
  state_.clipped = true;
  clipNarrowed(device);
}

namespace {

// A rectangle with elliptic corners, in device pixels.
struct RoundedShape {
  double x1, y1, x2, y2, rx, ry;

  RoundedShape(Rect r, double xr, double yr) noexcept : x1(r.minX()), y1(r.minY()), x2(r.maxX()), y2(r.maxY()) {
    // Each radius is limited to half its side. If either radius ends up zero, both are zeroed, so
    // the corners come out square rather than as a flattened ellipse.
    rx = std::clamp(xr, 0.0, std::max(0.0, (x2 - x1) / 2));
    ry = std::clamp(yr, 0.0, std::max(0.0, (y2 - y1) / 2));
    if (rx <= 0 || ry <= 0) rx = ry = 0;
  }
  bool empty() const noexcept { return x2 <= x1 || y2 <= y1; }
  // The row's interval at height yc; false when the row misses the shape.
  bool span(double yc, double& xl, double& xr) const noexcept {
    // Half-open in y, like the pixel-centre rule: a row centre on the bottom edge misses the
    // shape.
    if (empty() || yc < y1 || yc >= y2) return false;
    // dy is how far the row centre lies inside a corner band. The inset follows the ellipse, rx·(1
    // − √(1 − (dy/ry)²)): with rx = ry = 4 and the centre 0.5 below the top, dy = 3.5 and the
    // inset is about 2.06.
    double dy = 0;
    if (yc < y1 + ry)
      dy = y1 + ry - yc;
    else if (yc > y2 - ry)
      dy = yc - (y2 - ry);
    double inset = 0;
    if (dy > 0) inset = rx - rx * std::sqrt(std::max(0.0, 1 - (dy / ry) * (dy / ry)));
    xl = x1 + inset;
    xr = x2 - inset;
    return xr > xl;
  }
};

// Fills count words with one value, 64 bytes at a time.
void fillWords(uint32_t* p, uint32_t value, size_t count) {
  // Sixteen words are 64 bytes, copied per memcpy.
  uint32_t pattern[16];
  std::fill(std::begin(pattern), std::end(pattern), value);
  while (count >= 16) {
    std::memcpy(p, pattern, sizeof pattern);
    p += 16;
    count -= 16;
  }
  // The remaining 0..15 words come from the start of the same pattern.
  std::memcpy(p, pattern, count * sizeof(uint32_t));
}

// d over s: a premultiplied ARGB word (alpha in the top byte) composited
// with `cover` (0..255) of a premultiplied colour.
inline uint32_t blendWord(uint32_t d, uint32_t a, uint32_t r, uint32_t g, uint32_t b, uint32_t cover) {
  // sa is the source alpha after coverage, and the destination keeps 255 − sa of each channel;
  // each term rounds by adding 127 before dividing by 255. At cover 255 over a source of alpha
  // 128, a destination channel of 200 keeps (200·127 + 127) / 255 = 100.
  const uint32_t sa = (a * cover + 127) / 255, keep = 255 - sa;
  auto channel = [&](uint32_t s, int shift) {
    return (s * cover + 127) / 255 + (((d >> shift) & 0xFF) * keep + 127) / 255;
  };
  return channel(a, 24) << 24 | channel(r, 16) << 16 | channel(g, 8) << 8 | channel(b, 0);
}

// One source pixel (premultiplied RGBA bytes) at an opacity, over or in
// place of a back-buffer word.
inline uint32_t compositeWord(const uint8_t* px, uint32_t d, uint32_t opacity, bool copy) {
  // Source bytes are R, G, B, A; the result is an ARGB word with alpha on top. An opaque pixel at
  // full opacity is copied in either mode.
  const uint32_t a = px[3];
  if (a == 255 && opacity == 255) return 0xFF000000u | uint32_t{px[0]} << 16 | uint32_t{px[1]} << 8 | px[2];
  // In over mode a fully clear source leaves the destination as it is.
  if (!copy) return a == 0 ? d : blendWord(d, a, px[0], px[1], px[2], opacity);
  // Copy mode scales all four channels by opacity, which keeps the result premultiplied, and
  // discards the destination.
  auto scaled = [&](uint32_t s) { return (s * opacity + 127) / 255; };
  return scaled(a) << 24 | scaled(px[0]) << 16 | scaled(px[1]) << 8 | scaled(px[2]);
}

#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Four premultiplied RGBA pixels (red in the lowest byte) as ARGB words.
inline __m128i swapRedBlue(__m128i v) {
  // Read as a little-endian word, the pixel is 0xAABBGGRR. Alpha and green stay put, while red and
  // blue trade places through 16-bit shifts within each 32-bit lane, giving 0xAARRGGBB.
  const __m128i ag = _mm_and_si128(v, _mm_set1_epi32(static_cast<int>(0xFF00FF00u)));
  const __m128i rb = _mm_and_si128(v, _mm_set1_epi32(0x00FF00FF));
  return _mm_or_si128(
      ag, _mm_and_si128(_mm_or_si128(_mm_slli_epi32(rb, 16), _mm_srli_epi32(rb, 16)), _mm_set1_epi32(0x00FF00FF)));
}

// Four premultiplied ARGB words over four others: each channel of d
// scaled by 255 - the source's alpha, rounded as blendWord rounds, plus
// the source's.
inline __m128i over4(__m128i s, __m128i d) {
  const __m128i zero = _mm_setzero_si128();
  // The source alpha is broadcast to all four bytes of its lane, then inverted byte by byte to 255
  // − alpha.
  __m128i alpha = _mm_srli_epi32(s, 24);
  alpha = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 8));
  alpha = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16));
  const __m128i keep = _mm_xor_si128(alpha, _mm_set1_epi32(-1));
  auto scale = [&](__m128i dd, __m128i kk) {
    // Channels are widened to 16 bits, where d·k + 128 is at most 65153 and so fits. Adding t >> 8
    // before the final shift divides by 255 with rounding.
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(dd, kk), _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
  };
  const __m128i lo = scale(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(keep, zero));
  const __m128i hi = scale(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(keep, zero));
  // The saturating add cannot wrap a channel even if a source value exceeds its alpha.
  return _mm_adds_epu8(s, _mm_packus_epi16(lo, hi));
}
#endif

// One image row drawn one source pixel per device pixel at full opacity
// (an image at its own size), four pixels at a time: opaque ones copied,
// their red and blue swapped, clear ones skipped, others composited over.
// The count of words done.
size_t copyOpaqueRow([[maybe_unused]] const uint8_t* first, [[maybe_unused]] uint32_t* out,
                     [[maybe_unused]] size_t width, [[maybe_unused]] bool copy) {
  // Returns how many leading words were done, always a multiple of four. Without SSE2 on a
  // little-endian target it does none, and the caller handles the whole row.
  size_t i = 0;
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 4 <= width; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i * 4));
    const __m128i alpha = _mm_and_si128(v, opaque);
    auto* at = reinterpret_cast<__m128i*>(out + i);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, opaque)) == 0xFFFF) {
      _mm_storeu_si128(at, swapRedBlue(v));
    } else if (!copy) {
      // Over mode with all four alphas zero leaves the destination untouched.
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, _mm_setzero_si128())) == 0xFFFF) continue;
      _mm_storeu_si128(at, over4(swapRedBlue(v), _mm_loadu_si128(at)));
    } else {
      // Copy mode with a partly transparent group falls back to the per-pixel path at opacity 255,
      // since this path runs only at full opacity.
      for (size_t k = i; k < i + 4; ++k) out[k] = compositeWord(first + k * 4, out[k], 255, copy);
    }
  }
#endif
  return i;
}

}  // namespace

// Up to two intervals [x0, x1) of one pixel row.
struct SpanPainter::Spans {
  int count = 0;
  double x[4];
  void add(double a, double b) {
    // Intervals without width, and any beyond the second, are dropped silently; two suffice for a
    // ring row split by its hole.
    if (b > a && count < 2) {
      x[2 * count] = a;
      x[2 * count + 1] = b;
      ++count;
    }
  }
};

SpanPainter::SpanPainter(rfb::WritablePixelBuffer& buffer) noexcept : buffer_(buffer) {}

void SpanPainter::rowRange(double top, double bottom, long& row, long& rowEnd) const {
  const PixelRange rows = centresIn(top, bottom);
  row = std::max(rows.first, 0L);
  rowEnd = std::min(rows.end, static_cast<long>(buffer_.height()));
  if (clipped()) {
    // Clip edges are already whole pixels (snapped), so truncating them to long loses nothing.
    row = std::max(row, static_cast<long>(clipRect().minY()));
    rowEnd = std::min(rowEnd, static_cast<long>(clipRect().maxY()));
  }
}

void SpanPainter::columnRange(double left, double right, long& x0, long& x1) const {
  const PixelRange columns = centresIn(left, right);
  x0 = std::max(columns.first, 0L);
  x1 = std::min(columns.end, static_cast<long>(buffer_.width()));
  if (clipped()) {
    x0 = std::max(x0, static_cast<long>(clipRect().minX()));
    x1 = std::min(x1, static_cast<long>(clipRect().maxX()));
  }
}

rfb::Rect SpanPainter::bufferRect(long x0, long y0, long x1, long y1) const {
  const rfb::Rect& r = buffer_.getRect();
  // The buffer's own rectangle may not start at 0, 0, so its origin is added to the painter's
  // pixel coordinates.
  return rfb::Rect(static_cast<int32_t>(r.x1 + x0), static_cast<int32_t>(r.y1 + y0), static_cast<int32_t>(r.x1 + x1),
                   static_cast<int32_t>(r.y1 + y1));
}

bool SpanPainter::holdsWords() const noexcept { return buffer_.getPf().equal(rfb::PixelFormat::argb8888Host()); }

template <class SpanFn>
void SpanPainter::paintSpans(double top, double bottom, SpanFn span, DeviceColor colour,
                             CompositingOperation operation) {
  long row, rowEnd;
  rowRange(top, bottom, row, rowEnd);
  const rfb::Colour c{colour.r, colour.g, colour.b, colour.a};
  std::vector<uint8_t> full;
  for (long y = row; y < rowEnd; ++y) {
    Spans s;
    // Each row is sampled once, at its centre y + 0.5, so shapes follow the same centre rule
    // vertically as horizontally.
    span(y + 0.5, s);
    for (int i = 0; i < s.count; ++i) {
      long x0, x1;
      columnRange(s.x[2 * i], s.x[2 * i + 1], x0, x1);
      if (x1 <= x0) continue;
      rfb::Rect dst = bufferRect(x0, y, x1, y + 1);
      if (operation == kCompositeSourceOver) {
        // Source over runs through rfb's mask blend with full coverage on every pixel; the mask
        // vector is reused from row to row.
        full.assign(static_cast<size_t>(x1 - x0), 255);
        rfb::blendMask(buffer_, dst, c, full.data(), 0);
      } else {
        // For clear, a default-constructed rfb colour is encoded in place of the given one; copy
        // encodes the colour itself.
        rfb::Colour none;
        rfb::fillRect(buffer_, dst,
                      rfb::encodePixel(buffer_.getPf(), operation == kCompositeClear ? none : c, nullptr));
      }
    }
  }
}

void SpanPainter::fillRect(Rect rect, DeviceColor c, CompositingOperation operation) {
  const Rect d = transform().apply(rect);
  // Opaque source over gives the same pixels as copy, so it takes the whole-block path;
  // translucent colours go row by row through paintSpans.
  const CompositingOperation op = operation == kCompositeSourceOver && c.a == 255 ? kCompositeCopy : operation;
  if (op != kCompositeSourceOver) return fillBlock(d, c, op);
  paintSpans(
      d.minY(), d.maxY(), [&](double, Spans& s) { s.add(d.minX(), d.maxX()); }, c, operation);
}

void SpanPainter::fillBlock(Rect d, DeviceColor c, CompositingOperation op) {
  // Every row alike, and nothing to blend: the whole block at once.
  long row, rowEnd, x0, x1;
  rowRange(d.minY(), d.maxY(), row, rowEnd);
  columnRange(d.minX(), d.maxX(), x0, x1);
  if (rowEnd <= row || x1 <= x0) return;
  const rfb::Colour colour = op == kCompositeClear ? rfb::Colour{} : rfb::Colour{c.r, c.g, c.b, c.a};
  const rfb::Rect block = bufferRect(x0, row, x1, rowEnd);
  // With host ARGB words, each row is filled directly, and the stride from getPixelsRW is used as
  // a count of words per row.
  if (holdsWords()) {
    const uint32_t word = rfb::encodePixel(buffer_.getPf(), colour, nullptr);
    int32_t stride = 0;
    uint8_t* base = buffer_.getPixelsRW(block, &stride);
    for (long y = row; y < rowEnd; ++y)
      fillWords(reinterpret_cast<uint32_t*>(base) + static_cast<ptrdiff_t>(y - row) * stride, word,
                static_cast<size_t>(x1 - x0));
    return;
  }
  rfb::fillRect(buffer_, block, rfb::encodePixel(buffer_.getPf(), colour, nullptr));
}

void SpanPainter::fillRoundedRect(Rect rect, double xRadius, double yRadius, DeviceColor colour) {
  // The shape is built in device pixels, so the radii are multiplied by the scale too; the
  // transform's offset does not touch them.
  const double scale = transform().scale;
  RoundedShape shape(transform().apply(rect), xRadius * scale, yRadius * scale);
  paintSpans(
      shape.y1, shape.y2,
      [&](double yc, Spans& s) {
        double xl, xr;
        if (shape.span(yc, xl, xr)) s.add(xl, xr);
      },
      colour, kCompositeSourceOver);
}

namespace {
// The pixels of `outer` that are not in `inner`.
template <class Spans>
void ringSpans(const RoundedShape& outer, const RoundedShape& inner, double yc, Spans& s) {
  double ol, orr;
  if (!outer.span(yc, ol, orr)) return;
  double il, ir;
  // If the inner shape misses this row, the whole outer span is painted.
  if (!inner.span(yc, il, ir)) {
    s.add(ol, orr);
    return;
  }
  // With the inner shape present, the band splits at its edges. min and max keep each piece inside
  // the outer span, and Spans drops a piece that ends up empty.
  s.add(ol, std::min(il, orr));
  s.add(std::max(ir, ol), orr);
}
}  // namespace

void SpanPainter::strokeRoundedRect(Rect rect, double xRadius, double yRadius, double width, DeviceColor colour) {
  const double half = width / 2, scale = transform().scale;
  const Transform& t = transform();
  // The outer edge is the rectangle grown by half the width, with radii grown alike; the inner
  // edge shrinks both, with radii floored at zero. A width of 2 around a 10×10 rectangle of radius
  // 3 gives a 12×12 outer of radius 4 and an 8×8 inner of radius 2.
  RoundedShape outer(t.apply(outset(rect, half)), (xRadius + half) * scale, (yRadius + half) * scale);
  RoundedShape inner(t.apply(outset(rect, -half)), std::max(0.0, xRadius - half) * scale,
                     std::max(0.0, yRadius - half) * scale);
  paintSpans(
      outer.y1, outer.y2, [&](double yc, Spans& s) { ringSpans(outer, inner, yc, s); }, colour, kCompositeSourceOver);
}

void SpanPainter::drawFocusRing(Rect rect, double, DeviceColor colour) {
  const double scale = transform().scale;
  // The band lies wholly outside rect: the outer shape is grown by the focus ring width and uses
  // that width as its corner radius, while the inner shape is rect with square corners.
  RoundedShape outer(transform().apply(outset(rect, kFocusRingWidth)), kFocusRingWidth * scale,
                     kFocusRingWidth * scale);
  RoundedShape inner(transform().apply(rect), 0, 0);
  paintSpans(
      outer.y1, outer.y2, [&](double yc, Spans& s) { ringSpans(outer, inner, yc, s); }, colour, kCompositeSourceOver);
}

void SpanPainter::strokePolyline(const std::vector<Point>& points, double width, DeviceColor colour) {
  // Each segment is painted on its own, so with a translucent colour the pixels where neighbouring
  // segments overlap are composited twice; fewer than two points paint nothing.
  for (size_t i = 1; i < points.size(); ++i) strokeLine(points[i - 1], points[i], width, colour);
}

void SpanPainter::strokeLine(Point from, Point to, double width, DeviceColor colour) {
  const Point a = transform().apply(from), b = transform().apply(to);
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len = std::hypot(dx, dy);
  // A zero-length segment has no direction and paints nothing.
  if (len == 0) return;
  const double half = width * transform().scale / 2;
  // (nx, ny) is the unit normal scaled to half the device width. From (0, 0) to (10, 0) at width 2
  // and scale 1 it is (0, 1), giving a quad from y −1 to y 1.
  const double nx = -dy / len * half, ny = dx / len * half;
  paintPolygon({{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}}, colour);
}

void SpanPainter::paintPolygon(const std::vector<Point>& p, DeviceColor colour) {
  // p must not be empty, since p[0] is read unchecked.
  double top = p[0].y, bottom = p[0].y;
  for (const Point& q : p) {
    top = std::min(top, q.y);
    bottom = std::max(bottom, q.y);
  }
  // A convex polygon: each row meets its outline at two edges, each edge
  // counted over [lower y, upper y) so that a vertex is met once.
  paintSpans(
      top, bottom,
      [&](double yc, Spans& s) {
        double lo = 0, hi = 0;
        bool any = false;
        for (size_t i = 0; i < p.size(); ++i) {
          const Point& u = p[i];
          const Point& v = p[(i + 1) % p.size()];
          // Horizontal edges are skipped. Every other edge counts over [lower y, upper y), so a
          // vertex shared by two edges contributes once. The leftmost and rightmost crossings
          // bound the row's single span, which is exact for convex polygons.
          if (u.y == v.y) continue;
          if (yc < std::min(u.y, v.y) || yc >= std::max(u.y, v.y)) continue;
          double x = u.x + (yc - u.y) * (v.x - u.x) / (v.y - u.y);
          lo = any ? std::min(lo, x) : x;
          hi = any ? std::max(hi, x) : x;
          any = true;
        }
        if (any) s.add(lo, hi);
      },
      colour, kCompositeSourceOver);
}

std::vector<long> SpanPainter::sourceColumns(const PixelImage& image, long x0, long x1) {
  // Each device pixel takes the source pixel under its centre; the
  // columns' source pixels are the same on every row.
  std::vector<long> columns(static_cast<size_t>(x1 - x0));
  const Rect& src = image.source;
  const Rect& dst = image.target;
  for (long x = x0; x < x1; ++x) {
    // u is the pixel centre's fraction across the target, mapped into the source rectangle and
    // floored. Over a target x of 10..20 and source columns 0..5: x 10 gives floor(0.25) = 0, x 11
    // gives floor(0.75) = 0 and x 12 gives floor(1.25) = 1, so each source column covers two
    // device columns.
    const double u = (x + 0.5 - dst.minX()) / dst.size.width;
    columns[static_cast<size_t>(x - x0)] =
        std::clamp(static_cast<long>(std::floor(src.minX() + u * src.size.width)), 0L, image.width - 1);
  }
  return columns;
}

namespace {
// The source row under a device row's centres.
const uint8_t* sourceRow(const PixelImage& image, long y) {
  double v = (y + 0.5 - image.target.minY()) / image.target.size.height;
  // upsideDown mirrors the fraction, so the first target row takes the last row of the source
  // rectangle.
  if (image.upsideDown) v = 1 - v;
  const long row = std::clamp(static_cast<long>(std::floor(image.source.minY() + v * image.source.size.height)), 0L,
                              image.height - 1);
  // stride is counted in bytes, since it is added to a byte pointer.
  return image.pixels + row * image.stride;
}
}  // namespace

void SpanPainter::drawImage(const PixelImage& image) {
  long row, rowEnd, x0, x1;
  rowRange(image.target.minY(), image.target.maxY(), row, rowEnd);
  columnRange(image.target.minX(), image.target.maxX(), x0, x1);
  if (x1 <= x0 || rowEnd <= row) return;
  // The block is sampled whole, then composited in one pass.
  const std::vector<long> columns = sourceColumns(image, x0, x1);
  const rfb::Rect target = bufferRect(x0, row, x1, rowEnd);
  if (holdsWords())
    drawImageIntoWords(image, columns, row, rowEnd, target);
  else
    drawImageConverted(image, columns, row, rowEnd, target);
}

void SpanPainter::drawImageIntoWords(const PixelImage& image, const std::vector<long>& columns, long row, long rowEnd,
                                     const rfb::Rect& target) {
  const size_t width = columns.size();
  bool oneToOne = true;
  // The SIMD row copy applies only when device columns step through the source one column at a
  // time. width is at least one here, because drawImage returned early on an empty block.
  for (size_t i = 1; i < width && oneToOne; ++i) oneToOne = columns[i] == columns[i - 1] + 1;
  int32_t stride32 = 0;
  uint8_t* base = buffer_.getPixelsRW(target, &stride32);
  for (long y = row; y < rowEnd; ++y) {
    const uint8_t* source = sourceRow(image, y);
    auto* out = reinterpret_cast<uint32_t*>(base) + static_cast<ptrdiff_t>(y - row) * stride32;
    // The fast path also needs full opacity; it reports how many pixels it did, and the loop
    // finishes the rest.
    size_t i = oneToOne && image.opacity == 255 ? copyOpaqueRow(source + columns[0] * 4, out, width, image.copy) : 0;
    for (; i < width; ++i) out[i] = compositeWord(source + columns[i] * 4, out[i], image.opacity, image.copy);
  }
}

void SpanPainter::drawImageConverted(const PixelImage& image, const std::vector<long>& columns, long row, long rowEnd,
                                     const rfb::Rect& target) {
  const size_t width = columns.size();
  // Rows are first built as RGBA bytes with red lowest and opacity applied to all four channels,
  // so they stay premultiplied. rfb then converts and composites the whole block in one transRect.
  std::vector<uint32_t> block(width * static_cast<size_t>(rowEnd - row));
  for (long y = row; y < rowEnd; ++y) {
    const uint8_t* source = sourceRow(image, y);
    uint32_t* out = block.data() + static_cast<size_t>(y - row) * width;
    for (size_t i = 0; i < width; ++i) {
      const uint8_t* px = source + columns[i] * 4;
      uint32_t value = 0;
      if (image.opacity == 255) {
        value = uint32_t{px[0]} | uint32_t{px[1]} << 8 | uint32_t{px[2]} << 16 | uint32_t{px[3]} << 24;
      } else {
        for (int k = 0; k < 4; ++k) value |= ((px[k] * image.opacity + 127) / 255) << (8 * k);
      }
      out[i] = value;
    }
  }
  rfb::FullFramePixelBuffer source(rfb::PixelFormat::rgbaBytesHost(),
                                   rfb::Rect(0, 0, static_cast<int32_t>(width), static_cast<int32_t>(rowEnd - row)),
                                   nullptr, reinterpret_cast<uint8_t*>(block.data()), 0);
  // copy selects rfb's opCopy, which replaces the target pixels; otherwise opOver composites over
  // them.
  rfb::transRect(source, rfb::Point{0, 0}, buffer_, target, image.copy ? rfb::opCopy : rfb::opOver);
}

}  // namespace appkit

#include "platform/appkit/Graphics.h"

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
#include "platform/appkit/Image.h"
#include "platform/appkit/Metrics.h"
#include "qocore/base/rfb/PixelBuffer.h"
#include "qocore/base/rfb/PixelDraw.h"
#include "qocore/base/rfb/PixelTrans.h"

namespace appkit {

namespace {

thread_local GraphicsContext* currentContext = nullptr;
double pathLineWidth = 1;
constinit ShapeRasteriser* rasteriser = nullptr;

DeviceColor deviceColor(const Color* color) {
  double r = 0, g = 0, b = 0, a = 0;
  if (color) color->getRed(&r, &g, &b, &a);
  auto channel = [&](double v) { return static_cast<uint32_t>(std::lround(v * a * 255)); };
  return DeviceColor{channel(r), channel(g), channel(b), static_cast<uint32_t>(std::lround(a * 255))};
}

// The first and one-past-last pixel whose centres lie in [lo, hi).
// Far-off or undefined coordinates (a view's frame is the program's
// business) are limited to what a buffer can hold before they are made
// integers.
void centresIn(double lo, double hi, long& first, long& end) {
  constexpr double kFar = 1e9;
  if (!(hi > lo)) {
    first = end = 0;
    return;
  }
  first = static_cast<long>(std::ceil(std::clamp(lo, -kFar, kFar) - 0.5));
  end = static_cast<long>(std::ceil(std::clamp(hi, -kFar, kFar) - 0.5));
}

// Up to two intervals [x0, x1) of one pixel row.
struct Spans {
  int count = 0;
  double x[4];
  void add(double a, double b) {
    if (b > a && count < 2) {
      x[2 * count] = a;
      x[2 * count + 1] = b;
      ++count;
    }
  }
};

// A rectangle with elliptic corners, in device pixels.
struct RoundedShape {
  double x1, y1, x2, y2, rx, ry;

  RoundedShape(Rect r, double xr, double yr) noexcept : x1(r.minX()), y1(r.minY()), x2(r.maxX()), y2(r.maxY()) {
    rx = std::clamp(xr, 0.0, std::max(0.0, (x2 - x1) / 2));
    ry = std::clamp(yr, 0.0, std::max(0.0, (y2 - y1) / 2));
    if (rx <= 0 || ry <= 0) rx = ry = 0;
  }
  bool empty() const noexcept { return x2 <= x1 || y2 <= y1; }
  // The row's interval at height yc; false when the row misses the shape.
  bool span(double yc, double& xl, double& xr) const noexcept {
    if (empty() || yc < y1 || yc >= y2) return false;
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
  uint32_t pattern[16];
  std::fill(std::begin(pattern), std::end(pattern), value);
  while (count >= 16) {
    std::memcpy(p, pattern, sizeof pattern);
    p += 16;
    count -= 16;
  }
  std::memcpy(p, pattern, count * sizeof(uint32_t));
}

// d over s: a premultiplied ARGB word (alpha in the top byte) composited
// with `cover` (0..255) of a premultiplied colour.
inline uint32_t blendWord(uint32_t d, uint32_t a, uint32_t r, uint32_t g, uint32_t b, uint32_t cover) {
  const uint32_t sa = (a * cover + 127) / 255, keep = 255 - sa;
  auto channel = [&](uint32_t s, int shift) {
    return (s * cover + 127) / 255 + (((d >> shift) & 0xFF) * keep + 127) / 255;
  };
  return channel(a, 24) << 24 | channel(r, 16) << 16 | channel(g, 8) << 8 | channel(b, 0);
}

Rect outset(Rect r, double by) {
  return makeRect(r.minX() - by, r.minY() - by, r.size.width + 2 * by, r.size.height + 2 * by);
}

}  // namespace

GraphicsContext::GraphicsContext(rfb::WritablePixelBuffer& buffer, double scale, bool flipped)
    : buffer_(buffer), scale_(scale > 0 ? scale : 1) {
  state_.flipped = flipped;
}

GraphicsContext* GraphicsContext::withBitmap(BitmapImageRep* rep) {
  if (!rep) return nullptr;
  auto owned = std::make_unique<rfb::FullFramePixelBuffer>(
      rfb::PixelFormat::rgbaBytes(),
      rfb::Rect(0, 0, static_cast<int32_t>(rep->pixelsWide()), static_cast<int32_t>(rep->pixelsHigh())), nullptr,
      rep->bitmapData(), 0);
  auto* c = new GraphicsContext(*owned, 1, false);
  c->owned_ = std::move(owned);
  c->rep_ = rep;
  return static_cast<GraphicsContext*>(c->autorelease());
}

GraphicsContext::~GraphicsContext() {
  if (currentContext == this) currentContext = nullptr;
}

GraphicsContext* GraphicsContext::current() noexcept { return currentContext; }
void GraphicsContext::setCurrent(GraphicsContext* context) noexcept { currentContext = context; }

void GraphicsContext::saveGraphicsState() {
  if (GraphicsContext* c = current()) c->saved_.push_back(c->state_);
}

void GraphicsContext::restoreGraphicsState() {
  GraphicsContext* c = current();
  if (!c || c->saved_.empty()) return;
  c->state_ = c->saved_.back();
  c->saved_.pop_back();
}

void GraphicsContext::translate(double dx, double dy) noexcept {
  state_.dx += dx;
  state_.dy += dy;
}

void GraphicsContext::clipToRect(Rect rect) {
  Rect d = toDevice(rect);
  if (state_.clipped) {
    double x1 = std::max(d.minX(), state_.clip.minX()), y1 = std::max(d.minY(), state_.clip.minY());
    double x2 = std::min(d.maxX(), state_.clip.maxX()), y2 = std::min(d.maxY(), state_.clip.maxY());
    d = makeRect(x1, y1, std::max(0.0, x2 - x1), std::max(0.0, y2 - y1));
  }
  state_.clip = d;
  state_.clipped = true;
}

void GraphicsContext::setFillColor(const Color* color) { state_.fill = deviceColor(color); }
void GraphicsContext::setStrokeColor(const Color* color) { state_.stroke = deviceColor(color); }

Point GraphicsContext::toDevice(Point p) const noexcept {
  double x = (p.x + state_.dx) * scale_;
  double y = (p.y + state_.dy) * scale_;
  if (!state_.flipped) y = buffer_.height() - y;
  return Point{x, y};
}

Rect GraphicsContext::toDevice(Rect rect) const noexcept {
  Point a = toDevice(rect.origin);
  double w = rect.size.width * scale_, h = rect.size.height * scale_;
  return state_.flipped ? makeRect(a.x, a.y, w, h) : makeRect(a.x, a.y - h, w, h);
}

void GraphicsContext::rowRange(double top, double bottom, long& row, long& rowEnd) const {
  centresIn(top, bottom, row, rowEnd);
  if (state_.clipped) {
    long clipRow, clipRowEnd;
    centresIn(state_.clip.minY(), state_.clip.maxY(), clipRow, clipRowEnd);
    row = std::max(row, clipRow);
    rowEnd = std::min(rowEnd, clipRowEnd);
  }
  row = std::max(row, 0L);
  rowEnd = std::min(rowEnd, static_cast<long>(buffer_.height()));
}

void GraphicsContext::columnRange(double left, double right, long& x0, long& x1) const {
  if (state_.clipped) {
    left = std::max(left, state_.clip.minX());
    right = std::min(right, state_.clip.maxX());
  }
  centresIn(left, right, x0, x1);
  x0 = std::max(x0, 0L);
  x1 = std::min(x1, static_cast<long>(buffer_.width()));
}

rfb::Rect GraphicsContext::bufferRect(long x0, long y0, long x1, long y1) const {
  const rfb::Rect& r = buffer_.getRect();
  return rfb::Rect(static_cast<int32_t>(r.x1 + x0), static_cast<int32_t>(r.y1 + y0), static_cast<int32_t>(r.x1 + x1),
                   static_cast<int32_t>(r.y1 + y1));
}

bool GraphicsContext::holdsWords() const noexcept { return buffer_.getPf().equal(rfb::PixelFormat::argb8888Host()); }

template <class SpanFn>
void GraphicsContext::paintSpans(double top, double bottom, SpanFn span, DeviceColor colour, int operation) {
  long row, rowEnd;
  rowRange(top, bottom, row, rowEnd);
  const rfb::Colour c{colour.r, colour.g, colour.b, colour.a};
  std::vector<uint8_t> full;
  for (long y = row; y < rowEnd; ++y) {
    Spans s;
    span(y + 0.5, s);
    for (int i = 0; i < s.count; ++i) {
      long x0, x1;
      columnRange(s.x[2 * i], s.x[2 * i + 1], x0, x1);
      if (x1 <= x0) continue;
      rfb::Rect dst = bufferRect(x0, y, x1, y + 1);
      if (operation == kCompositeSourceOver) {
        full.assign(static_cast<size_t>(x1 - x0), 255);
        rfb::blendMask(buffer_, dst, c, full.data(), 0);
      } else {
        rfb::Colour none;
        rfb::fillRect(buffer_, dst,
                      rfb::encodePixel(buffer_.getPf(), operation == kCompositeClear ? none : c, nullptr));
      }
    }
  }
}

Rect GraphicsContext::deviceClip() const noexcept {
  long row, rowEnd, x0, x1;
  rowRange(0, static_cast<double>(buffer_.height()), row, rowEnd);
  columnRange(0, static_cast<double>(buffer_.width()), x0, x1);
  if (rowEnd <= row || x1 <= x0) return {};
  return makeRect(static_cast<double>(x0), static_cast<double>(row), static_cast<double>(x1 - x0),
                  static_cast<double>(rowEnd - row));
}

ShapeRasteriser* shapeRasteriser() noexcept { return rasteriser; }
void setShapeRasteriser(ShapeRasteriser* r) noexcept { rasteriser = r; }

void GraphicsContext::fillMask(const uint8_t* mask, long stride, long x, long y, long w, long h, const Color* colour) {
  fillMaskDevice(mask, stride, x, y, w, h, colour ? deviceColor(colour) : DeviceColor{0, 0, 0, 255});
}

void GraphicsContext::paintShape(const DeviceShape& shape, DeviceColor colour) {
  double x1, y1, x2, y2;
  const double reach = shape.fill && shape.kind == DeviceShape::Kind::kRoundedRect ? 0 : shape.lineWidth / 2;
  if (shape.kind == DeviceShape::Kind::kRoundedRect) {
    x1 = shape.rect.minX(), y1 = shape.rect.minY(), x2 = shape.rect.maxX(), y2 = shape.rect.maxY();
  } else {
    if (shape.points.empty()) return;
    x1 = x2 = shape.points[0].x;
    y1 = y2 = shape.points[0].y;
    for (const Point& p : shape.points) {
      x1 = std::min(x1, p.x), x2 = std::max(x2, p.x), y1 = std::min(y1, p.y), y2 = std::max(y2, p.y);
    }
  }
  const Rect clip = deviceClip();
  const double left = std::max(std::floor(x1 - reach) - 1, clip.minX());
  const double top = std::max(std::floor(y1 - reach) - 1, clip.minY());
  const double right = std::min(std::ceil(x2 + reach) + 1, clip.maxX());
  const double bottom = std::min(std::ceil(y2 + reach) + 1, clip.maxY());
  if (right <= left || bottom <= top) return;
  const auto x = static_cast<long>(left), y = static_cast<long>(top);
  const auto w = static_cast<long>(right - left), h = static_cast<long>(bottom - top);
  std::vector<uint8_t> mask;
  rasteriser->rasterise(shape, x, y, w, h, mask);
  if (mask.size() == static_cast<size_t>(w * h)) fillMaskDevice(mask.data(), w, x, y, w, h, colour);
}

void GraphicsContext::fillMaskDevice(const uint8_t* mask, long stride, long x, long y, long w, long h, DeviceColor d) {
  if (!mask || w <= 0 || h <= 0 || stride < w) return;
  long row, rowEnd, x0, x1;
  rowRange(static_cast<double>(y), static_cast<double>(y + h), row, rowEnd);
  columnRange(static_cast<double>(x), static_cast<double>(x + w), x0, x1);
  if (rowEnd <= row || x1 <= x0) return;
  const rfb::Rect dst = bufferRect(x0, row, x1, rowEnd);
  if (holdsWords() && d.a <= 255 && d.r <= d.a && d.g <= d.a && d.b <= d.a) {
    // A window's back buffer: most of a text's mask is empty, the rest
    // blended in place.
    int32_t stride32 = 0;
    uint8_t* base = buffer_.getPixelsRW(dst, &stride32);
    const uint32_t opaque = 0xFF000000u | d.r << 16 | d.g << 8 | d.b;
    for (long yy = row; yy < rowEnd; ++yy) {
      const uint8_t* m = mask + (yy - y) * stride + (x0 - x);
      auto* out = reinterpret_cast<uint32_t*>(base) + static_cast<ptrdiff_t>(yy - row) * stride32;
      for (long i = 0; i < x1 - x0; ++i) {
        // Most of a text's box is empty: eight bytes at a time.
        uint64_t eight;
        while (i + 8 <= x1 - x0 && (std::memcpy(&eight, m + i, 8), eight == 0)) i += 8;
        if (i >= x1 - x0) break;
        const uint32_t cover = m[i];
        if (cover == 0) continue;
        out[i] = cover == 255 && d.a == 255 ? opaque : blendWord(out[i], d.a, d.r, d.g, d.b, cover);
      }
    }
    return;
  }
  rfb::blendMask(buffer_, dst, rfb::Colour{d.r, d.g, d.b, d.a}, mask + (row - y) * stride + (x0 - x),
                 static_cast<int32_t>(stride));
}

void GraphicsContext::fillRect(Rect rect) {
  Rect d = toDevice(rect);
  const DeviceColor& c = state_.fill;
  const int op = state_.operation == kCompositeSourceOver && c.a == 255 ? kCompositeCopy : state_.operation;
  if (op != kCompositeSourceOver) {
    // Every row alike, and nothing to blend: the whole block at once.
    long row, rowEnd, x0, x1;
    rowRange(d.minY(), d.maxY(), row, rowEnd);
    columnRange(d.minX(), d.maxX(), x0, x1);
    if (rowEnd <= row || x1 <= x0) return;
    const rfb::Colour colour = op == kCompositeClear ? rfb::Colour{} : rfb::Colour{c.r, c.g, c.b, c.a};
    const rfb::Rect block = bufferRect(x0, row, x1, rowEnd);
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
    return;
  }
  paintSpans(
      d.minY(), d.maxY(), [&](double, Spans& s) { s.add(d.minX(), d.maxX()); }, state_.fill, state_.operation);
}

void GraphicsContext::fillRoundedRect(Rect rect, double xRadius, double yRadius) {
  RoundedShape shape(toDevice(rect), xRadius * scale_, yRadius * scale_);
  if (rasteriser && shape.rx > 0) {
    DeviceShape s;
    s.rect = makeRect(shape.x1, shape.y1, shape.x2 - shape.x1, shape.y2 - shape.y1);
    s.rx = shape.rx;
    s.ry = shape.ry;
    return paintShape(s, state_.fill);
  }
  paintSpans(
      shape.y1, shape.y2,
      [&](double yc, Spans& s) {
        double xl, xr;
        if (shape.span(yc, xl, xr)) s.add(xl, xr);
      },
      state_.fill, kCompositeSourceOver);
}

namespace {
// The pixels of `outer` that are not in `inner`.
void ringSpans(const RoundedShape& outer, const RoundedShape& inner, double yc, Spans& s) {
  double ol, orr;
  if (!outer.span(yc, ol, orr)) return;
  double il, ir;
  if (!inner.span(yc, il, ir)) {
    s.add(ol, orr);
    return;
  }
  s.add(ol, std::min(il, orr));
  s.add(std::max(ir, ol), orr);
}
}  // namespace

void GraphicsContext::strokeRect(Rect rect) { strokeRoundedRect(rect, 0, 0); }

void GraphicsContext::strokeRoundedRect(Rect rect, double xRadius, double yRadius) {
  double half = state_.lineWidth / 2;
  if (rasteriser) {
    DeviceShape s;
    s.rect = toDevice(rect);
    s.rx = std::max(0.0, xRadius) * scale_;
    s.ry = std::max(0.0, yRadius) * scale_;
    s.fill = false;
    s.lineWidth = state_.lineWidth * scale_;
    return paintShape(s, state_.stroke);
  }
  RoundedShape outer(toDevice(outset(rect, half)), (xRadius + half) * scale_, (yRadius + half) * scale_);
  RoundedShape inner(toDevice(outset(rect, -half)), std::max(0.0, xRadius - half) * scale_,
                     std::max(0.0, yRadius - half) * scale_);
  paintSpans(
      outer.y1, outer.y2, [&](double yc, Spans& s) { ringSpans(outer, inner, yc, s); }, state_.stroke,
      kCompositeSourceOver);
}

void GraphicsContext::drawFocusRing(Rect rect, double cornerRadius) {
  if (rasteriser) {
    // The band outside the rectangle, its outer corners rounded.
    DeviceShape s;
    s.rect = toDevice(outset(rect, kFocusRingWidth / 2));
    s.rx = s.ry = (std::max(0.0, cornerRadius) + kFocusRingWidth / 2) * scale_;
    s.fill = false;
    s.lineWidth = kFocusRingWidth * scale_;
    return paintShape(s, deviceColor(Color::keyboardFocusIndicatorColor()));
  }
  RoundedShape outer(toDevice(outset(rect, kFocusRingWidth)), kFocusRingWidth * scale_, kFocusRingWidth * scale_);
  RoundedShape inner(toDevice(rect), 0, 0);
  paintSpans(
      outer.y1, outer.y2, [&](double yc, Spans& s) { ringSpans(outer, inner, yc, s); },
      deviceColor(Color::keyboardFocusIndicatorColor()), kCompositeSourceOver);
}

void GraphicsContext::strokePolyline(const std::vector<Point>& points) {
  if (points.size() < 2) return;
  if (rasteriser) {
    DeviceShape s;
    s.kind = DeviceShape::Kind::kPolyline;
    for (const Point& p : points) s.points.push_back(toDevice(p));
    s.fill = false;
    s.lineWidth = state_.lineWidth * scale_;
    return paintShape(s, state_.stroke);
  }
  for (size_t i = 1; i < points.size(); ++i) strokeLine(points[i - 1], points[i]);
}

void GraphicsContext::strokeLine(Point from, Point to) {
  if (rasteriser) {
    DeviceShape s;
    s.kind = DeviceShape::Kind::kPolyline;
    s.points = {toDevice(from), toDevice(to)};
    s.roundEnds = false;
    s.fill = false;
    s.lineWidth = state_.lineWidth * scale_;
    return paintShape(s, state_.stroke);
  }
  Point a = toDevice(from), b = toDevice(to);
  double dx = b.x - a.x, dy = b.y - a.y;
  double len = std::hypot(dx, dy);
  if (len == 0) return;
  double half = state_.lineWidth * scale_ / 2;
  double nx = -dy / len * half, ny = dx / len * half;
  paintPolygon({{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}}, state_.stroke);
}

void GraphicsContext::paintPolygon(const std::vector<Point>& p, DeviceColor colour) {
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

void GraphicsContext::drawPixels(const uint8_t* pixels, long w, long h, long stride, Rect src, Rect dst, int operation,
                                 double fraction, bool upsideDown) {
  if (!pixels || w <= 0 || h <= 0 || dst.size.width <= 0 || dst.size.height <= 0) return;
  if (src.size.width <= 0 || src.size.height <= 0) src = makeRect(0, 0, static_cast<double>(w), static_cast<double>(h));
  const uint32_t opacity = static_cast<uint32_t>(std::lround(std::clamp(fraction, 0.0, 1.0) * 255));
  const rfb::CompositeOp op = operation == kCompositeCopy ? rfb::opCopy : rfb::opOver;
  long row, rowEnd, x0, x1;
  rowRange(dst.minY(), dst.maxY(), row, rowEnd);
  columnRange(dst.minX(), dst.maxX(), x0, x1);
  if (x1 <= x0) return;
  if (rowEnd <= row) return;
  // Each device pixel takes the source pixel under its centre; the
  // columns' source pixels are the same on every row.  The block is
  // sampled whole, then composited in one pass.
  const auto width = static_cast<size_t>(x1 - x0);
  std::vector<long> columns(width);
  for (long x = x0; x < x1; ++x) {
    const double u = (x + 0.5 - dst.minX()) / dst.size.width;
    columns[static_cast<size_t>(x - x0)] =
        std::clamp(static_cast<long>(std::floor(src.minX() + u * src.size.width)), 0L, w - 1);
  }
  const rfb::Rect target = bufferRect(x0, row, x1, rowEnd);
  // The source row under a device row's centres.
  auto sourceRow = [&](long y) {
    double v = (y + 0.5 - dst.minY()) / dst.size.height;
    if (upsideDown) v = 1 - v;
    return pixels + std::clamp(static_cast<long>(std::floor(src.minY() + v * src.size.height)), 0L, h - 1) * stride;
  };
  // One source pixel (premultiplied RGBA bytes) at the opacity, over or in
  // place of a back-buffer word.
  auto composite = [&](const uint8_t* px, uint32_t d) -> uint32_t {
    const uint32_t a = px[3];
    if (a == 255 && opacity == 255) return 0xFF000000u | uint32_t{px[0]} << 16 | uint32_t{px[1]} << 8 | px[2];
    if (op == rfb::opOver) return a == 0 ? d : blendWord(d, a, px[0], px[1], px[2], opacity);
    auto scaled = [&](uint32_t s) { return (s * opacity + 127) / 255; };
    return scaled(a) << 24 | scaled(px[0]) << 16 | scaled(px[1]) << 8 | scaled(px[2]);
  };
  if (holdsWords()) {
    bool oneToOne = true;
    for (size_t i = 1; i < width && oneToOne; ++i) oneToOne = columns[i] == columns[i - 1] + 1;
    int32_t stride32 = 0;
    uint8_t* base = buffer_.getPixelsRW(target, &stride32);
    for (long y = row; y < rowEnd; ++y) {
      const uint8_t* source = sourceRow(y);
      auto* out = reinterpret_cast<uint32_t*>(base) + static_cast<ptrdiff_t>(y - row) * stride32;
      size_t i = 0;
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      // One image pixel per device pixel at full opacity (an image drawn
      // at its own size): four opaque pixels at a time, their red and
      // blue swapped; four clear ones skipped.
      if (oneToOne && opacity == 255) {
        const uint8_t* first = source + columns[0] * 4;
        const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
        for (; i + 4 <= width; i += 4) {
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i * 4));
          const __m128i alpha = _mm_and_si128(v, opaque);
          if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, opaque)) == 0xFFFF) {
            const __m128i ag = _mm_and_si128(v, _mm_set1_epi32(static_cast<int>(0xFF00FF00u)));
            const __m128i rb = _mm_and_si128(v, _mm_set1_epi32(0x00FF00FF));
            const __m128i swapped =
                _mm_and_si128(_mm_or_si128(_mm_slli_epi32(rb, 16), _mm_srli_epi32(rb, 16)), _mm_set1_epi32(0x00FF00FF));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(ag, swapped));
            continue;
          }
          if (op == rfb::opOver && _mm_movemask_epi8(_mm_cmpeq_epi32(alpha, _mm_setzero_si128())) == 0xFFFF) continue;
          for (size_t k = i; k < i + 4; ++k) out[k] = composite(first + k * 4, out[k]);
        }
      }
#endif
      for (; i < width; ++i) out[i] = composite(source + columns[i] * 4, out[i]);
    }
    return;
  }
  std::vector<uint32_t> block(width * static_cast<size_t>(rowEnd - row));
  for (long y = row; y < rowEnd; ++y) {
    const uint8_t* source = sourceRow(y);
    uint32_t* out = block.data() + static_cast<size_t>(y - row) * width;
    for (size_t i = 0; i < width; ++i) {
      const uint8_t* px = source + columns[i] * 4;
      uint32_t value = 0;
      if (opacity == 255) {
        value = uint32_t{px[0]} | uint32_t{px[1]} << 8 | uint32_t{px[2]} << 16 | uint32_t{px[3]} << 24;
      } else {
        for (int k = 0; k < 4; ++k) value |= ((px[k] * opacity + 127) / 255) << (8 * k);
      }
      out[i] = value;
    }
  }
  rfb::FullFramePixelBuffer source(rfb::PixelFormat::rgbaBytesHost(),
                                   rfb::Rect(0, 0, static_cast<int32_t>(width), static_cast<int32_t>(rowEnd - row)),
                                   nullptr, reinterpret_cast<uint8_t*>(block.data()), 0);
  rfb::transRect(source, rfb::Point{0, 0}, buffer_, target, op);
}

void setFocusRingStyle(int style) {
  if (GraphicsContext* c = GraphicsContext::current()) c->setFocusRingStyle(style);
}

void rectFill(Rect rect) { rectFillUsingOperation(rect, kCompositeCopy); }

void rectFillUsingOperation(Rect rect, int operation) {
  GraphicsContext* c = GraphicsContext::current();
  if (!c) return;
  if (c->focusRingStyle() >= 0) {
    c->drawFocusRing(rect);
    return;
  }
  GraphicsContext::saveGraphicsState();
  c->setCompositingOperation(operation);
  c->fillRect(rect);
  GraphicsContext::restoreGraphicsState();
}

void frameRect(Rect rect) {
  GraphicsContext* c = GraphicsContext::current();
  if (!c) return;
  // An outline of one point inside the rectangle: the stroke of the
  // rectangle inset by half a point.
  GraphicsContext::saveGraphicsState();
  c->setLineWidth(1);
  c->strokeRect(outset(rect, -0.5));
  GraphicsContext::restoreGraphicsState();
}

BezierPath* BezierPath::withRect(Rect rect) {
  return static_cast<BezierPath*>((new BezierPath(rect, 0, 0))->autorelease());
}

BezierPath* BezierPath::withRoundedRect(Rect rect, double xRadius, double yRadius) {
  return static_cast<BezierPath*>((new BezierPath(rect, xRadius, yRadius))->autorelease());
}

void BezierPath::strokeLine(Point from, Point to) {
  GraphicsContext* c = GraphicsContext::current();
  if (!c) return;
  GraphicsContext::saveGraphicsState();
  c->setLineWidth(pathLineWidth);
  c->strokeLine(from, to);
  GraphicsContext::restoreGraphicsState();
}

void BezierPath::setDefaultLineWidth(double width) noexcept { pathLineWidth = width; }
double BezierPath::defaultLineWidth() noexcept { return pathLineWidth; }

void BezierPath::fillRect(Rect rect) {
  if (GraphicsContext* c = GraphicsContext::current()) c->fillRect(rect);
}

void BezierPath::fill() const {
  GraphicsContext* c = GraphicsContext::current();
  if (!c) return;
  if (rx_ > 0 && ry_ > 0)
    c->fillRoundedRect(rect_, rx_, ry_);
  else
    c->fillRect(rect_);
}

void BezierPath::stroke() const {
  GraphicsContext* c = GraphicsContext::current();
  if (!c) return;
  GraphicsContext::saveGraphicsState();
  c->setLineWidth(lineWidth_);
  if (rx_ > 0 && ry_ > 0)
    c->strokeRoundedRect(rect_, rx_, ry_);
  else
    c->strokeRect(rect_);
  GraphicsContext::restoreGraphicsState();
}

}  // namespace appkit

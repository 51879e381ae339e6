#pragma once
// The one pair of conversions between the stand-in's coordinates (points,
// y upwards from the bottom of the screen or of a window's content) and
// X's (pixels, y downwards from the top).  Every place that crosses
// between them goes through a Flip of the height it is measured in: the
// screen's for windows on the screen, a window's content height for what
// lies in the window.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/appkit/Geometry.h"

namespace x11 {

// A rectangle in X pixels.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct Flip {
  // In points.
  double height = 0;
  double scale = 1;

  // A rectangle's place and size in pixels, rounded to the nearest;
  // never narrower than one pixel (X has no empty window).
  PixelRect toPixels(const appkit::Rect& r) const noexcept {
    return {static_cast<int>(std::lround(r.origin.x * scale)),
            static_cast<int>(std::lround((height - r.maxY()) * scale)),
            static_cast<int>(std::max(1L, std::lround(r.size.width * scale))),
            static_cast<int>(std::max(1L, std::lround(r.size.height * scale)))};
  }
  // The whole pixels that cover a rectangle, within `width` by `rows`.
  PixelRect covering(const appkit::Rect& r, int width, int rows) const noexcept {
    const int x0 = std::max(0, static_cast<int>(std::floor(r.origin.x * scale)));
    const int y0 = std::max(0, static_cast<int>(std::floor((height - r.maxY()) * scale)));
    const int x1 = std::min(width, static_cast<int>(std::ceil(r.maxX() * scale)));
    const int y1 = std::min(rows, static_cast<int>(std::ceil((height - r.origin.y) * scale)));
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
  }
  // The other way.
  appkit::Point toPoints(double x, double y) const noexcept { return {x / scale, height - y / scale}; }
  appkit::Rect toPoints(const PixelRect& r) const noexcept {
    return appkit::makeRect(r.x / scale, height - (r.y + r.height) / scale, r.width / scale, r.height / scale);
  }
};

}  // namespace x11

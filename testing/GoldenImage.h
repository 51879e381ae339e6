#pragma once
// Golden images of what the tests draw: PNG files (through cairo) of
// pixels in cairo's ARGB32 layout, compared per pixel within a tolerance
// that another processor's rounding in the antialiasing stays inside and a
// line moved by one pixel or a lost glyph does not.

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace yarl_test {

struct GoldenImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // ARGB32 words, top row first
};

// A pixel differs when a channel differs by more than this; two images
// match when no more than kGoldenAllowedPixels pixels differ.
constexpr int kGoldenChannelTolerance = 24;
constexpr long kGoldenAllowedPixels = 2;

// Whether two ARGB32 pixels differ beyond the tolerance.
inline bool pixelsDiffer(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int ca = static_cast<int>((a >> shift) & 0xFF), cb = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(ca - cb) > kGoldenChannelTolerance) return true;
  }
  return false;
}

// How two images of one size differ: the number of differing pixels and
// the rectangle around them (inclusive, top row 0), or a count of 0 and
// an empty rectangle (right < left) when none does.
struct ImageDifference {
  long count = 0;
  int left = 0;
  int top = 0;
  int right = -1;
  int bottom = -1;
};

// The difference of two images; nullopt when their sizes differ.
inline std::optional<ImageDifference> differenceOf(const GoldenImage& a, const GoldenImage& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size() ||
      a.pixels.size() != static_cast<size_t>(a.width) * static_cast<size_t>(a.height))
    return std::nullopt;
  ImageDifference d;
  d.left = a.width;
  d.top = a.height;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const size_t at = static_cast<size_t>(y) * static_cast<size_t>(a.width) + static_cast<size_t>(x);
      if (!pixelsDiffer(a.pixels[at], b.pixels[at])) continue;
      ++d.count;
      d.left = std::min(d.left, x);
      d.top = std::min(d.top, y);
      d.right = std::max(d.right, x);
      d.bottom = std::max(d.bottom, y);
    }
  }
  if (d.count == 0) d = ImageDifference{};
  return d;
}

// The pixels that differ; -1 when the sizes differ.
inline long differingPixels(const GoldenImage& a, const GoldenImage& b) {
  const std::optional<ImageDifference> d = differenceOf(a, b);
  return d ? d->count : -1;
}

inline bool goldenMatches(const GoldenImage& actual, const GoldenImage& golden) {
  const long n = differingPixels(actual, golden);
  return n >= 0 && n <= kGoldenAllowedPixels;
}

// Reads a PNG; an empty image when it cannot be read.  An opaque image is
// written without alpha and read back as RGB24, whose top byte is
// undefined: it is made opaque.
inline GoldenImage readPng(const std::string& path) {
  GoldenImage image;
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  const cairo_format_t format = cairo_image_surface_get_format(s);
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS &&
      (format == CAIRO_FORMAT_ARGB32 || format == CAIRO_FORMAT_RGB24)) {
    image.width = cairo_image_surface_get_width(s);
    image.height = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < image.height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
      for (int x = 0; x < image.width; ++x)
        image.pixels.push_back(format == CAIRO_FORMAT_RGB24 ? row[x] | 0xFF000000u : row[x]);
    }
  }
  cairo_surface_destroy(s);
  return image;
}

inline bool writePng(const GoldenImage& image, const std::string& path) {
  cairo_surface_t* s =
      cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(image.pixels.data())),
                                          CAIRO_FORMAT_ARGB32, image.width, image.height, image.width * 4);
  const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

// Whether the run writes golden images instead of comparing with them
// (scripts/golden.sh sets it).
inline bool updatingGoldenImages() {
  const char* update = std::getenv("YARL_UPDATE_GOLDEN");
  return update && *update;
}

}  // namespace yarl_test

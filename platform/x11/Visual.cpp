#include "platform/x11/Visual.h"

#include <bit>

namespace x11 {

namespace {

bool hostIsLittleEndian() noexcept { return std::endian::native == std::endian::little; }

// The visual's format as the pixel translation reads it; nullopt for masks
// it cannot describe (a channel of no bits or not one run of bits).
std::optional<rfb::PixelFormat> formatOf(const xcb_visualtype_t& v, uint8_t depth, uint8_t bitsPerPixel,
                                         bool bigEndian) noexcept {
  rfb::PixelFormat pf;
  pf.bpp = bitsPerPixel;
  pf.depth = depth;
  pf.bigEndian = bigEndian ? 1 : 0;
  pf.trueColour = 1;
  const uint32_t masks[3] = {v.red_mask, v.green_mask, v.blue_mask};
  uint16_t* maxes[3] = {&pf.redMax, &pf.greenMax, &pf.blueMax};
  uint8_t* shifts[3] = {&pf.redShift, &pf.greenShift, &pf.blueShift};
  for (int i = 0; i < 3; ++i) {
    if (masks[i] == 0) return std::nullopt;
    const int shift = std::countr_zero(masks[i]);
    const uint32_t max = masks[i] >> shift;
    // One run of bits that fits the format's fields.
    if ((max & (max + 1)) != 0 || max > 0xffff) return std::nullopt;
    *maxes[i] = static_cast<uint16_t>(max);
    *shifts[i] = static_cast<uint8_t>(shift);
  }
  if (!pf.isSane()) return std::nullopt;
  return pf;
}

}  // namespace

std::optional<Visual> chooseVisual(const xcb_setup_t& setup, const xcb_screen_t& screen) noexcept {
  const bool serverBigEndian = setup.image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  std::optional<Visual> best;
  // Direct and the root's visual first; then direct; then the root's
  // visual translated; then the deepest translated.
  const auto rank = [&](const Visual& v) {
    return (v.direct ? 4 : 0) + (v.id == screen.root_visual ? 2 : 0) + (v.depth == 24 ? 1 : 0);
  };
  for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem > 0; xcb_depth_next(&d)) {
    const uint8_t depth = d.data->depth;
    uint8_t bitsPerPixel = 0, pad = 32;
    for (auto f = xcb_setup_pixmap_formats_iterator(&setup); f.rem > 0; xcb_format_next(&f))
      if (f.data->depth == depth) bitsPerPixel = f.data->bits_per_pixel, pad = f.data->scanline_pad;
    if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 32) continue;
    if (pad < 8 || pad % 8 != 0 || pad > 32) continue;
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR) continue;
      const std::optional<rfb::PixelFormat> format = formatOf(*v.data, depth, bitsPerPixel, serverBigEndian);
      if (!format) continue;
      Visual candidate;
      candidate.id = v.data->visual_id;
      candidate.depth = depth;
      candidate.bitsPerPixel = bitsPerPixel;
      candidate.scanlinePad = pad;
      candidate.direct = bitsPerPixel == 32 && v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 &&
                         v.data->blue_mask == 0xff && serverBigEndian != hostIsLittleEndian();
      candidate.format = *format;
      candidate.white = v.data->red_mask | v.data->green_mask | v.data->blue_mask;
      // Depth 32 carries alpha beside the colours: opaque.
      if (depth == 32) candidate.white = 0xffffffffu;
      if (!best || rank(candidate) > rank(*best) || (rank(candidate) == rank(*best) && depth > best->depth))
        best = candidate;
    }
  }
  return best;
}

}  // namespace x11

// The display's painter: what a graphics context's state becomes in cairo,
// read back from the buffer, against the span painter on the same calls.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Application.h"
#include "platform/appkit/Backend.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Graphics.h"
#include "platform/appkit/Injector.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/objc/Ref.h"
#include "platform/render/CairoPainter.h"
#include "platform/render/TextRenderer.h"
#include "qocore/base/rfb/PixelBuffer.h"

namespace {

using appkit::GraphicsContext;
using appkit::makeRect;

constexpr uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kGreen = 0xFF00FF00;

void fill(GraphicsContext& c, appkit::Rect r, double red, double green, double blue) {
  c.setFillColor(appkit::Color::device(red, green, blue, 1));
  c.fillRect(r);
}

struct Drawn {
  bool cairo = false;
  int width = 0;
  std::vector<uint32_t> pixels;
  int count(uint32_t colour) const {
    int n = 0;
    for (uint32_t p : pixels) n += p == colour;
    return n;
  }
};

// Nested saved states, each translated and clipped, filled at each depth:
// red inside both (its inner clip wider than the outer one), blue after the
// inner state is restored, green after the outer one, outside its clip.
// Drawn by the display's painter, or by the span painter with a back end
// in place that has none.
Drawn drawNested(double scale, bool flipped, bool display) {
  constexpr int kW = 40, kH = 30;
  rfb::ManagedPixelBuffer buffer(rfb::PixelFormat::argb8888Host(), rfb::Rect(0, 0, int(kW * scale), int(kH * scale)));
  int32_t stride = 0;
  uint8_t* data = buffer.getPixelsRW(buffer.getRect(), &stride);
  std::fill(data, data + size_t(stride) * 4 * buffer.height(), 0);
  appkit::Backend none;
  std::optional<appkit::BackendScope> headless;
  if (!display) headless.emplace(none);
  const objc::Ref<GraphicsContext> c = objc::adopt(new GraphicsContext(buffer, scale, flipped));
  Drawn drawn;
  drawn.cairo = dynamic_cast<render::CairoPainter*>(&c->painter()) != nullptr;
  GraphicsContext::setCurrent(c);
  GraphicsContext::saveGraphicsState();
  c->translate(4, 3);
  c->clipToRect(makeRect(0, 0, 20, 15));
  GraphicsContext::saveGraphicsState();
  c->translate(2, 2);
  c->clipToRect(makeRect(-10, -10, 100, 100));
  fill(*c, makeRect(0, 0, 30, 30), 1, 0, 0);
  GraphicsContext::restoreGraphicsState();
  fill(*c, makeRect(0, 0, 3, 3), 0, 0, 1);
  GraphicsContext::restoreGraphicsState();
  fill(*c, makeRect(30, 20, 5, 5), 0, 1, 0);
  GraphicsContext::setCurrent(nullptr);
  drawn.width = buffer.width();
  for (int y = 0; y < buffer.height(); ++y)
    for (int x = 0; x < buffer.width(); ++x) drawn.pixels.push_back(buffer.getPixel(rfb::Point{x, y}));
  return drawn;
}

TEST(CairoPainterTest, NestedStatesClipAndTranslateAsTheSpanPainterDoes) {
  for (const double scale : {1.0, 2.0}) {
    for (const bool flipped : {false, true}) {
      SCOPED_TRACE("scale " + std::to_string(scale) + (flipped ? " flipped" : " unflipped"));
      const Drawn ours = drawNested(scale, flipped, true);
      const Drawn span = drawNested(scale, flipped, false);
      ASSERT_TRUE(ours.cairo);
      ASSERT_FALSE(span.cairo);
      const int s2 = int(scale * scale);
      // Red from (6, 5) to the outer clip's far corner (24, 18), but for
      // its first point, which the blue at the outer origin covers; green
      // whole.
      EXPECT_EQ(ours.count(kRed), (18 * 13 - 1) * s2);
      EXPECT_EQ(ours.count(kBlue), 3 * 3 * s2);
      EXPECT_EQ(ours.count(kGreen), 5 * 5 * s2);
      EXPECT_TRUE(ours.pixels == span.pixels);
    }
  }
}

// A bitmap's context (RGBA bytes, as an image's representation holds them)
// takes the cairo painter too: its rounded corners are antialiased, and
// each drawing is in the bitmap's own bytes as soon as it is drawn.
TEST(CairoPainterTest, ABitmapsContextDrawsAntialiasedShapesInItsOwnLayout) {
  rfb::ManagedPixelBuffer bitmap(rfb::PixelFormat::rgbaBytes(), rfb::Rect(0, 0, 20, 20));
  int32_t stride = 0;
  uint8_t* data = bitmap.getPixelsRW(bitmap.getRect(), &stride);
  std::fill(data, data + size_t(stride) * 4 * 20, 0);
  const objc::Ref<GraphicsContext> c = objc::adopt(new GraphicsContext(bitmap, 1, true));
  ASSERT_NE(dynamic_cast<render::CairoPainter*>(&c->painter()), nullptr);
  c->setFillColor(appkit::Color::device(1, 0, 0, 1));
  c->fillRoundedRect(makeRect(0, 0, 20, 20), 8, 8);
  // Red in the lowest byte, opaque inside; the corner pixel on the arc
  // partly covered.
  EXPECT_EQ(bitmap.getPixel(rfb::Point{10, 10}), 0xFF0000FFu);
  const uint32_t corner = bitmap.getPixel(rfb::Point{1, 3});
  EXPECT_GT(corner >> 24, 0u);
  EXPECT_LT(corner >> 24, 255u);
  EXPECT_EQ(bitmap.getPixel(rfb::Point{0, 0}), 0u);
}

// Fills its bounds with a rounded rectangle and strokes a line across.
class Shape : public appkit::View {
 public:
  using appkit::View::View;
  void drawRect(appkit::Rect) override {
    appkit::Color::device(0.2, 0.4, 0.8, 1)->setFill();
    GraphicsContext::current()->fillRoundedRect(bounds(), 4, 4);
    GraphicsContext::current()->strokeLine({0, 0}, {bounds().size.width, bounds().size.height});
  }
};

TEST(CairoPainterTest, ADisplayPassPaintsEveryViewWithOnePainter) {
  objc::AutoreleasePool pool;
  auto* display = dynamic_cast<render::DisplayBackend*>(appkit::backend());
  ASSERT_NE(display, nullptr);
  appkit::Application::reset();
  appkit::inject::mainDisplay(1440, 900, 2);
  const objc::Ref<appkit::Window> window =
      objc::adopt(new appkit::Window(makeRect(100, 100, 200, 100), appkit::kWindowStyleTitled));
  window->setReleasedWhenClosed(false);
  for (int i = 0; i < 4; ++i) {
    const objc::Ref<Shape> shape = objc::adopt(new Shape(makeRect(10 + 45 * i, 10, 40, 40)));
    window->contentView()->addSubview(shape);
  }
  const long before = display->paintersMade();
  window->display();
  EXPECT_EQ(display->paintersMade(), before + 1);
  // Every shape is in the back buffer: the middle of each.
  const rfb::ManagedPixelBuffer* back = window->backBuffer();
  for (int i = 0; i < 4; ++i) {
    const uint32_t p = back->getPixel(rfb::Point{2 * (30 + 45 * i + 5), back->height() - 2 * 25});
    EXPECT_EQ(p & 0xFFFFFF, 0x3366CCu) << "shape " << i;
  }
  window->display();
  EXPECT_EQ(display->paintersMade(), before + 2);
  appkit::Application::reset();
}

}  // namespace

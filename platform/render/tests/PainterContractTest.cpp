// The contract both painters keep (Painter.h): every drawing operation
// through the span painter and the cairo painter alike, at scales 1 and 2,
// on whole and fractional positions, flipped or not, compared pixel by
// pixel.  Fills,
// clips and images land on the same pixels, in the same colours; an
// antialiased shape covers at least partly every pixel whose centre the
// span painter finds inside it, and wholly none whose centre lies outside
// (a polyline only the first: cairo rounds its ends and joins, the span
// painter draws its segments one by one).

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/appkit/Constants.h"
#include "platform/appkit/Painter.h"
#include "platform/render/CairoPainter.h"
#include "qocore/base/rfb/PixelBuffer.h"

namespace {

using appkit::DeviceColor;
using appkit::makeRect;
using appkit::Painter;
using appkit::Point;

constexpr int kSide = 40;
// An opaque and a translucent colour (premultiplied).
constexpr DeviceColor kInk{20, 90, 200, 255};
constexpr DeviceColor kWash{100, 30, 10, 128};

// What the two painters must share for an operation.
enum class Agreement {
  // Every pixel alike.
  kPixels,
  // The pixels whose centres lie inside (span painter) are covered at
  // least partly (cairo); those cairo covers wholly have their centres
  // inside.
  kCentres,
  // Only the first half of kCentres.
  kCentresCovered,
};

// A 4 x 3 image with every alpha: opaque, clear and translucent pixels
// (premultiplied RGBA bytes).
const std::vector<uint8_t>& imagePixels() {
  static const std::vector<uint8_t> pixels = [] {
    std::vector<uint8_t> p;
    for (int i = 0; i < 12; ++i) {
      const uint8_t a = i % 3 == 0 ? 255 : i % 3 == 1 ? 0 : 96;
      p.insert(p.end(), {static_cast<uint8_t>(a * (i % 4) / 3), static_cast<uint8_t>(a / 2),
                         static_cast<uint8_t>(a - a * (i % 4) / 3), a});
    }
    return p;
  }();
  return pixels;
}

appkit::PixelImage contractImage(appkit::Rect target, uint32_t opacity, bool copy) {
  appkit::PixelImage i;
  i.pixels = imagePixels().data();
  i.width = 4;
  i.height = 3;
  i.stride = 16;
  i.source = makeRect(0, 0, 4, 3);
  i.target = target;
  i.opacity = opacity;
  i.copy = copy;
  return i;
}

struct Operation {
  const char* name;
  Agreement agreement;
  // Draws at an offset `at` (points) from the origin, the painter's scale
  // `scale`.
  std::function<void(Painter&, double at, double scale)> draw;
};

// clang-format off
const Operation kOperations[] = {
  {"fill copy", Agreement::kPixels, [](Painter& p, double at, double) {
     p.fillRect(makeRect(at + 3, at + 4, 11.5, 7.25), kInk, appkit::kCompositeCopy); }},
  {"fill over", Agreement::kPixels, [](Painter& p, double at, double) {
     p.fillRect(makeRect(at + 3, at + 4, 11.5, 7.25), kWash, appkit::kCompositeSourceOver); }},
  {"fill clear", Agreement::kPixels, [](Painter& p, double at, double) {
     p.fillRect(makeRect(at + 3, at + 4, 11.5, 7.25), kInk, appkit::kCompositeClear); }},
  {"fill copy translucent", Agreement::kPixels, [](Painter& p, double at, double) {
     p.fillRect(makeRect(at + 3, at + 4, 11.5, 7.25), kWash, appkit::kCompositeCopy); }},
  {"clipped, translated, restored", Agreement::kPixels, [](Painter& p, double at, double) {
     appkit::PainterStateSaver outer(p);
     appkit::Transform t = p.transform();
     t.dx += at;
     t.dy += at / 2;
     p.setTransform(t);
     p.clip(makeRect(2.5, 1.25, 20, 15.5));
     {
       appkit::PainterStateSaver inner(p);
       t.dx += 1.5;
       p.setTransform(t);
       p.clip(makeRect(-4, 3.75, 40, 40));
       p.fillRect(makeRect(0, 0, 30, 30), kInk, appkit::kCompositeSourceOver);
     }
     p.fillRect(makeRect(0, 0, 4.5, 4.5), kWash, appkit::kCompositeCopy);
   }},
  {"image at its size", Agreement::kPixels, [](Painter& p, double at, double scale) {
     p.drawImage(contractImage(makeRect(5 + at * scale, 6 + at * scale, 4, 3), 255, false)); }},
  {"image copied", Agreement::kPixels, [](Painter& p, double at, double scale) {
     p.drawImage(contractImage(makeRect(5 + at * scale, 6 + at * scale, 4, 3), 255, true)); }},
  {"image scaled, translucent, clipped", Agreement::kPixels, [](Painter& p, double at, double scale) {
     p.clip(makeRect(at + 4, at + 2, 9.5, 30));
     p.drawImage(contractImage(makeRect(3 + at * scale, 4 + at * scale, 10.5 * scale, 7.5 * scale), 160, false)); }},
  {"rounded fill", Agreement::kCentres, [](Painter& p, double at, double) {
     p.fillRoundedRect(makeRect(at + 3, at + 4, 20.5, 14), 5, 5, kInk); }},
  {"rounded outline", Agreement::kCentres, [](Painter& p, double at, double) {
     p.strokeRoundedRect(makeRect(at + 3.5, at + 4.5, 20, 14), 4.5, 4.5, 1, kInk); }},
  {"outline", Agreement::kCentres, [](Painter& p, double at, double) {
     p.strokeRoundedRect(makeRect(at + 3.5, at + 4.5, 20, 14), 0, 0, 1, kInk); }},
  {"line", Agreement::kCentres, [](Painter& p, double at, double) {
     p.strokeLine(Point{at + 2, at + 3}, Point{at + 25, at + 14}, 2, kInk); }},
  {"straight line", Agreement::kCentres, [](Painter& p, double at, double) {
     p.strokeLine(Point{at + 2, at + 10}, Point{at + 25, at + 10}, 1.5, kInk); }},
  {"polyline", Agreement::kCentresCovered, [](Painter& p, double at, double) {
     p.strokePolyline({Point{at + 3, at + 10}, Point{at + 8, at + 15}, Point{at + 20, at + 3}}, 2, kInk); }},
  {"focus ring", Agreement::kCentres, [](Painter& p, double at, double) {
     p.drawFocusRing(makeRect(at + 5, at + 6, 18, 12), 0, kInk); }},
};
// clang-format on
const Operation kNothing{"nothing", Agreement::kPixels, [](Painter&, double, double) {}};

struct Painted {
  std::vector<uint32_t> pixels;
  int width = 0;
};

// Where an operation is drawn: the scale, the offset in points, and
// whether y grows downwards.
struct Placing {
  double scale;
  double at;
  bool flipped;
};

// One operation drawn over a backdrop (opaque grey where `backdrop`, clear
// elsewhere) by the painter `make` puts over the buffer.
Painted paintWith(const Operation& op, Placing placing, bool backdrop,
                  const std::function<std::unique_ptr<Painter>(rfb::WritablePixelBuffer&)>& make) {
  const double scale = placing.scale;
  const int side = static_cast<int>(kSide * scale);
  rfb::ManagedPixelBuffer buffer(rfb::PixelFormat::argb8888Host(), rfb::Rect(0, 0, side, side));
  Painted drawn;
  drawn.width = side;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      buffer.setPixel(rfb::Point{x, y}, backdrop && (x / 3 + y / 2) % 2 ? 0xFF808080u : 0u);
  {
    const std::unique_ptr<Painter> painter = make(buffer);
    painter->setTransform(appkit::Transform{scale, 0, 0, placing.flipped, static_cast<double>(side)});
    op.draw(*painter, placing.at, scale);
  }
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) drawn.pixels.push_back(buffer.getPixel(rfb::Point{x, y}));
  return drawn;
}

// The pixels where the painters break the agreement, as "(x, y) span
// cairo" lines, the first few.
std::string breaches(const Operation& op, const Painted& span, const Painted& cairo) {
  std::ostringstream out;
  int count = 0;
  for (size_t i = 0; i < span.pixels.size(); ++i) {
    const uint32_t s = span.pixels[i], c = cairo.pixels[i];
    bool broken = s != c;
    if (op.agreement != Agreement::kPixels) {
      const bool inside = s >> 24 != 0, covered = c >> 24 != 0, whole = c >> 24 == 255;
      broken = inside ? !covered : op.agreement == Agreement::kCentres && whole;
    }
    if (broken && count++ < 6)
      out << "(" << i % span.width << ", " << i / span.width << ") " << std::hex << s << " " << c << std::dec << "\n";
  }
  if (count > 6) out << "and " << count - 6 << " more\n";
  return out.str();
}

TEST(PainterContractTest, BothPaintersPaintTheSamePixels) {
  const auto span = [](rfb::WritablePixelBuffer& b) -> std::unique_ptr<Painter> {
    return std::make_unique<appkit::SpanPainter>(b);
  };
  const auto cairo = [](rfb::WritablePixelBuffer& b) -> std::unique_ptr<Painter> {
    return render::CairoPainter::over(b);
  };
  for (const Operation& op : kOperations) {
    for (const double scale : {1.0, 2.0}) {
      for (const double at : {0.0, 0.25, 0.5, 0.75}) {
        for (const bool flipped : {true, false}) {
          const Placing placing{scale, at, flipped};
          const bool backdrop = op.agreement == Agreement::kPixels;
          SCOPED_TRACE(std::string(op.name) + " at " + std::to_string(at) + ", scale " + std::to_string(scale) +
                       (flipped ? ", flipped" : ""));
          const Painted ours = paintWith(op, placing, backdrop, cairo);
          const Painted theirs = paintWith(op, placing, backdrop, span);
          const Painted none = paintWith(kNothing, placing, backdrop, span);
          ASSERT_NE(theirs.pixels, none.pixels) << "nothing drawn";
          EXPECT_EQ(breaches(op, theirs, ours), "");
        }
      }
    }
  }
}

}  // namespace

// The window's display pass: what marks a view for redrawing, that many
// marks make one pass, and that the pass draws each shown view where it
// lies, clipped and flipped as it is, at the backing scale.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/appkit/Application.h"
#include "platform/appkit/Box.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Graphics.h"
#include "platform/appkit/Image.h"
#include "platform/appkit/ImageView.h"
#include "platform/appkit/Injector.h"
#include "platform/appkit/PopUpButton.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/TextSystem.h"
#include "platform/appkit/TextView.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/objc/Ref.h"
#include "qocore/base/rfb/PixelBuffer.h"

namespace appkit {
namespace {

// A view that fills its bounds' lower-left (or, flipped, upper-left)
// 4 x 3 points, and one point beyond its bounds to the left, which the
// clip must keep out; it counts its drawings.
class Swatch : public View {
 public:
  Swatch(Rect frame, uint32_t rgb, bool flipped) : View(frame), rgb_(rgb), flipped_(flipped) {}
  bool isFlipped() const override { return flipped_; }
  void drawRect(Rect) override {
    ++draws;
    Color::device(((rgb_ >> 16) & 0xFF) / 255.0, ((rgb_ >> 8) & 0xFF) / 255.0, (rgb_ & 0xFF) / 255.0, 1)->setFill();
    rectFill(makeRect(-1, 0, 5, 3));
  }
  int draws = 0;

 private:
  uint32_t rgb_;
  bool flipped_;
};

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application::reset();
    inject::mainDisplay(1440, 900, 1);
    window_ = objc::adopt(new Window(makeRect(100, 100, 40, 30), kWindowStyleTitled));
    window_->setReleasedWhenClosed(false);
    window_->setBackgroundColor(Color::device(1, 1, 1, 1));
  }
  void TearDown() override {
    window_.reset();
    Application::reset();
  }
  template <class T>
  T* add(T* view, View* to = nullptr) {
    (to ? to : window_->contentView())->addSubview(view);
    view->release();
    return view;
  }
  // The colour of a device pixel of the back buffer, as 0xRRGGBB.
  uint32_t pixel(int x, int y) const { return window_->backBuffer()->getPixel(rfb::Point{x, y}) & 0xFFFFFF; }

  objc::AutoreleasePool pool_;
  objc::Ref<Window> window_;
};

bool covers(Rect outer, Rect inner) {
  return outer.minX() <= inner.minX() && outer.minY() <= inner.minY() && outer.maxX() >= inner.maxX() &&
         outer.maxY() >= inner.maxY();
}

TEST_F(DisplayTest, EachChangeOfWhatAViewShowsMarksItsArea) {
  auto* button = add(new Button(makeRect(2, 2, 10, 6)));
  auto* field = add(new TextField(makeRect(14, 2, 10, 6)));
  auto* text = add(new TextView(makeRect(26, 2, 10, 6)));
  auto* popUp = add(new PopUpButton(makeRect(2, 10, 10, 6)));
  popUp->addItemWithTitle("one");
  popUp->addItemWithTitle("two");
  auto* image = add(new ImageView(makeRect(14, 10, 10, 6)));
  auto* box = add(new Box(makeRect(26, 10, 10, 10)));
  auto* spare = add(new View(makeRect(2, 20, 6, 6)));
  objc::Ref<Image> picture = objc::adopt(new Image(Size{4, 4}));
  struct Row {
    const char* change;
    View* view;
    std::function<void()> make;
  };
  const Row rows[] = {
      {"button title", button, [&] { button->setTitle("OK"); }},
      {"button state", button, [&] { button->setState(1); }},
      {"button enabled", button, [&] { button->setEnabled(false); }},
      {"button image", button, [&] { button->setImage(picture); }},
      {"field value", field, [&] { field->setStringValue("typed"); }},
      {"field font", field, [&] { field->setFont(Font::boldSystemFontOfSize(0)); }},
      {"text", text, [&] { text->setString("words"); }},
      {"selection", text,
       [&] {
         text->setSelectedRange(Range{1, 2});
       }},
      {"pop-up choice", popUp, [&] { popUp->selectItemAtIndex(1); }},
      {"image", image, [&] { image->setImage(picture); }},
      {"box title", box, [&] { box->setTitle("Group"); }},
      {"hidden", spare, [&] { spare->setHidden(true); }},
      {"shown", spare, [&] { spare->setHidden(false); }},
      {"moved", spare,
       [&] {
         spare->setFrameOrigin(Point{3, 21});
       }},
  };
  window_->displayIfNeeded();
  EXPECT_FALSE(window_->displayIfNeeded()) << "nothing changed";
  for (const Row& row : rows) {
    const Rect before = row.view->convertRectToView(row.view->bounds(), nullptr);
    row.make();
    const Rect after = row.view->convertRectToView(row.view->bounds(), nullptr);
    ASSERT_TRUE(window_->displayIfNeeded()) << row.change;
    EXPECT_TRUE(covers(window_->lastDisplayedRect(), before)) << row.change;
    EXPECT_TRUE(covers(window_->lastDisplayedRect(), after)) << row.change;
    EXPECT_FALSE(window_->displayIfNeeded()) << row.change << ": marked twice";
  }
  // Added and removed views mark where they are.
  auto* added = add(new View(makeRect(30, 22, 4, 4)));
  ASSERT_TRUE(window_->displayIfNeeded());
  EXPECT_EQ(window_->lastDisplayedRect(), makeRect(30, 22, 4, 4));
  added->removeFromSuperview();
  ASSERT_TRUE(window_->displayIfNeeded());
  EXPECT_EQ(window_->lastDisplayedRect(), makeRect(30, 22, 4, 4));
}

// A view that closes its window when it takes the focus.
class Closer : public View {
 public:
  using View::View;
  bool acceptsFirstResponder() override { return true; }
  bool becomeFirstResponder() override {
    window()->close();
    return true;
  }
};

TEST_F(DisplayTest, AWindowClosedAndFreedWhileTheFocusMovesIsNotTouchedAfterwards) {
  // Released when closed and held by nothing else: the close inside the
  // view's call frees it, and the focus ring's bookkeeping after the call
  // must not reach it.
  auto* window = new Window(makeRect(100, 100, 40, 30), kWindowStyleTitled);
  auto* closer = new Closer(makeRect(2, 2, 10, 10));
  window->contentView()->addSubview(closer);
  closer->release();
  window->displayIfNeeded();
  EXPECT_TRUE(window->makeFirstResponder(closer));
  const std::vector<Window*>& windows = Application::shared().orderedWindows();
  EXPECT_EQ(std::find(windows.begin(), windows.end(), window), windows.end()) << "the window is gone";
}

TEST_F(DisplayTest, TenChangesBetweenTwoPassesDrawOnce) {
  auto* swatch = add(new Swatch(makeRect(2, 2, 10, 10), 0xFF0000, false));
  auto* button = add(new Button(makeRect(14, 2, 10, 10)));
  EXPECT_TRUE(window_->displayIfNeeded());
  EXPECT_EQ(window_->displayPasses(), 1);
  EXPECT_EQ(swatch->draws, 1);
  for (int i = 0; i < 10; ++i) {
    button->setTitle(std::to_string(i).c_str());
    swatch->setNeedsDisplay(true);
  }
  EXPECT_TRUE(window_->displayIfNeeded());
  EXPECT_EQ(window_->displayPasses(), 2);
  EXPECT_EQ(swatch->draws, 2);
  EXPECT_FALSE(window_->displayIfNeeded());
  EXPECT_EQ(window_->displayPasses(), 2);
  EXPECT_EQ(swatch->draws, 2);
  // The text-drawing log holds what the last pass drew: it does not grow
  // with the passes of a window that stays up.
  window_->display();
  const size_t once = textDrawings().size();
  EXPECT_GE(once, 1u);
  for (int i = 0; i < 5; ++i) window_->display();
  EXPECT_EQ(textDrawings().size(), once);
}

TEST_F(DisplayTest, ThePassDrawsEachShownViewWhereItLiesAtTheBackingScale) {
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    inject::mainDisplay(1440, 900, scale);
    window_->invalidateContent();
    // An unflipped parent with a flipped child: the parent's swatch sits
    // at its lower left, the child's at its upper left.
    auto* parent = add(new Swatch(makeRect(10, 5, 20, 20), 0xFF0000, false));
    auto* child = add(new Swatch(makeRect(8, 8, 10, 10), 0x0000FF, true), parent);
    auto* hidden = add(new Swatch(makeRect(0, 0, 5, 5), 0x00FF00, false));
    hidden->setHidden(true);
    ASSERT_TRUE(window_->displayIfNeeded());
    ASSERT_NE(window_->backBuffer(), nullptr);
    EXPECT_EQ(window_->backBuffer()->width(), 40 * scale);
    EXPECT_EQ(window_->backBuffer()->height(), 30 * scale);
    const int s = static_cast<int>(scale);
    // Content height 30: the parent's bottom edge is at y 5 (base), row
    // 25 from the top; its swatch covers rows 22..24, columns 10..13.
    EXPECT_EQ(pixel(10 * s, 22 * s), 0xFF0000u);
    EXPECT_EQ(pixel(13 * s + s - 1, 24 * s + s - 1), 0xFF0000u);
    EXPECT_EQ(pixel(14 * s, 22 * s), 0xFFFFFFu);
    // Clipped to the parent: the point left of it is the background.
    EXPECT_EQ(pixel(9 * s, 23 * s), 0xFFFFFFu);
    // The child's top edge is at y 5 + 8 + 10 = 23 (base), row 7; its
    // swatch covers rows 7..9, columns 18..21.
    EXPECT_EQ(pixel(18 * s, 7 * s), 0x0000FFu);
    EXPECT_EQ(pixel(21 * s + s - 1, 9 * s + s - 1), 0x0000FFu);
    EXPECT_EQ(pixel(18 * s, 10 * s), 0xFFFFFFu);
    // The hidden view is not drawn.
    EXPECT_EQ(hidden->draws, 0);
    EXPECT_EQ(pixel(0, 29 * s), 0xFFFFFFu);
    // Shown, it is drawn in the next pass, and only it is marked.
    const int parentDraws = parent->draws;
    hidden->setHidden(false);
    ASSERT_TRUE(window_->displayIfNeeded());
    EXPECT_EQ(pixel(0, 29 * s), 0x00FF00u);
    EXPECT_EQ(parent->draws, parentDraws);
    EXPECT_EQ(child->draws, 1);
    for (View* v : {static_cast<View*>(parent), static_cast<View*>(hidden)}) v->removeFromSuperview();
  }
}

// Two marks far apart: the pass paints each one's area, every pixel of
// them, and nothing else; a view between them is not drawn.
TEST_F(DisplayTest, TwoMarksFarApartRepaintOnlyTheirOwnAreas) {
  window_->setContentSize(Size{200, 150});
  auto* top = add(new Swatch(makeRect(10, 120, 20, 20), 0xFF0000, false));
  auto* between = add(new Swatch(makeRect(40, 40, 120, 70), 0x00FF00, false));
  auto* bottom = add(new Swatch(makeRect(170, 5, 20, 10), 0x0000FF, false));
  constexpr uint32_t kUntouched = 0xFF123456;
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    inject::mainDisplay(1440, 900, scale);
    ASSERT_TRUE(window_->displayIfNeeded());
    rfb::ManagedPixelBuffer* buffer = window_->backBuffer();
    int stride = 0;
    auto* px = reinterpret_cast<uint32_t*>(buffer->getPixelsRW(buffer->getRect(), &stride));
    for (int y = 0; y < buffer->height(); ++y)
      std::fill_n(px + static_cast<size_t>(y) * stride, buffer->width(), kUntouched);
    const int betweenDraws = between->draws;
    top->setNeedsDisplay(true);
    // Only part of it.
    bottom->setNeedsDisplayInRect(makeRect(0, 0, 10, 10));
    ASSERT_TRUE(window_->displayIfNeeded());
    EXPECT_EQ(between->draws, betweenDraws);
    std::vector<Rect> drawn = window_->lastDisplayedRects();
    std::sort(drawn.begin(), drawn.end(), [](const Rect& a, const Rect& b) { return a.minY() < b.minY(); });
    EXPECT_EQ(drawn, (std::vector<Rect>{makeRect(170, 5, 10, 10), makeRect(10, 120, 20, 20)}));
    // In device pixels, top row first (the content is 150 high).
    const int s = static_cast<int>(scale);
    const auto marked = [s](int x, int y) {
      return (x >= 10 * s && x < 30 * s && y >= 10 * s && y < 30 * s) ||
             (x >= 170 * s && x < 180 * s && y >= 135 * s && y < 145 * s);
    };
    long wrong = 0;
    for (int y = 0; y < buffer->height(); ++y)
      for (int x = 0; x < buffer->width(); ++x)
        wrong += marked(x, y) == (px[static_cast<size_t>(y) * stride + x] == kUntouched);
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
}  // namespace appkit

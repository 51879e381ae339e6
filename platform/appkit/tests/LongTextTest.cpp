// A text of a mebibyte (an installer's log) in a text view that a scroll
// view shows: laid out as it shows, and scrolled by the scroller's knob
// and track and by the keys.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/appkit/Application.h"
#include "platform/appkit/AttributedString.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Font.h"
#include "platform/appkit/Injector.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Metrics.h"
#include "platform/appkit/ScrollView.h"
#include "platform/appkit/TextSystem.h"
#include "platform/appkit/TextView.h"
#include "platform/appkit/Window.h"

namespace appkit {
namespace {

constexpr char kLine[] = "installer: 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 ..\n";
constexpr char kLastLine[] = "installer: the last line, which says why";

// A mebibyte of log lines whose last thousand are in wide characters, so
// that an estimate taken from the first lines falls short there; then the
// last line.
std::string mebibyteOfLog() {
  std::string wide = "installer: ";
  for (int i = 0; i < 60; ++i) wide += "\xE6\x97\xA5";
  wide += "\n";
  std::string text;
  while (text.size() < (1u << 20) - 1000 * wide.size()) text += kLine;
  for (int i = 0; i < 1000; ++i) text += wide;
  return text + kLastLine;
}

size_t linesOf(LayoutManager* manager, TextContainer* container) { return manager->lineFragments(container).size(); }

TEST(LongTextLayoutTest, AMebibyteLaysOutItsFirstScreenAndEstimatesTheRest) {
  objc::AutoreleasePool pool;
  const std::string text = mebibyteOfLog();
  auto make = [&](objc::Ref<TextStorage>& storage, objc::Ref<LayoutManager>& manager,
                  objc::Ref<TextContainer>& container) {
    container = objc::adopt(new TextContainer(Size{560, kFloatMax}));
    manager = objc::adopt(new LayoutManager);
    storage = objc::adopt(new TextStorage);
    manager->addTextContainer(container);
    storage->addLayoutManager(manager);
    storage->append(AttributedString::withUtf8(text.c_str(), Attributes{}));
  };
  objc::Ref<TextStorage> storage, wholeStorage;
  objc::Ref<LayoutManager> manager, whole;
  objc::Ref<TextContainer> container, wholeContainer;
  make(storage, manager, container);
  make(wholeStorage, whole, wholeContainer);
  const std::vector<LineFragment>& all = whole->lineFragments(wholeContainer);
  ASSERT_GT(all.size(), 10000u);

  // Measuring it and drawing its first screen lay out a few lines of the
  // thousands: the sample at its top, and what shows.
  const Rect used = manager->usedRectForTextContainer(container);
  EXPECT_TRUE(manager->estimatesHeights(container));
  clearTextDrawings();
  manager->drawText(makeRect(0, 0, 560, 400), Point{}, container);
  const size_t firstScreen = manager->laidOutLineCount();
  EXPECT_LT(firstScreen, all.size() / 50) << "of " << all.size();
  // Those lines are where the whole layout puts them.
  ASSERT_FALSE(textDrawings().empty());
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(textDrawings()[i].rect.origin.y, all[i].rect.origin.y) << i;
  // The estimate is near the whole height, short of it by the long lines.
  const double exact = all.back().rect.maxY();
  EXPECT_LT(used.size.height, exact);
  EXPECT_GT(used.size.height, exact * 0.9);

  // The end's last screen, asked for, is laid out (the text's height
  // corrected by its share); the rest stays estimated.
  manager->ensureLayoutForTail(400, container);
  EXPECT_LT(manager->laidOutLineCount(), 2 * firstScreen);
  const Rect corrected = manager->usedRectForTextContainer(container);
  EXPECT_GT(corrected.size.height, used.size.height);
  const Rect caret = manager->caretRectForCharacter(storage->length(), container);
  EXPECT_EQ(caret.maxY(), corrected.maxY());
  manager->ensureLayoutForRect(makeRect(0, corrected.maxY() - 400, 560, 400), container);
  EXPECT_EQ(manager->usedRectForTextContainer(container), corrected);
  // Every line asked for: the whole layout's.
  EXPECT_EQ(linesOf(manager, container), all.size());
  EXPECT_EQ(manager->laidOutLineCount(), all.size());
  EXPECT_EQ(manager->usedRectForTextContainer(container).size.height, exact);
}

// A window whose scroll view shows the text of a mebibyte, not editable,
// sized as the toolkit sizes a document: as high as its text measures.
class LongTextViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application::reset();
    inject::mainDisplay(1440, 900, 1);
    window_ = new Window(makeRect(100, 100, 600, 400), kWindowStyleTitled);
    window_->setReleasedWhenClosed(false);
    scroll_ = new ScrollView(makeRect(0, 0, 600, 400));
    scroll_->setHasVerticalScroller(true);
    window_->contentView()->addSubview(scroll_);
    text_ = new TextView(makeRect(0, 0, 600 - kScrollerWidth, 400));
    text_->setEditable(false);
    text_->setString(mebibyteOfLog().c_str());
    scroll_->setDocumentView(text_);
    const double height = text_->layoutManager()->usedRectForTextContainer(text_->textContainer()).size.height;
    text_->setFrameSize(Size{600 - kScrollerWidth, std::ceil(height)});
    window_->makeKeyAndOrderFront(nullptr);
    EXPECT_TRUE(window_->makeFirstResponder(text_));
    show();
  }
  void TearDown() override {
    window_->release();
    text_->release();
    scroll_->release();
    Application::reset();
  }
  // A display pass, as after each event.
  void show() { window_->displayIfNeeded(); }
  double top() const { return scroll_->contentView()->bounds().origin.y; }
  double visible() const { return scroll_->contentView()->bounds().size.height; }
  double bottom() const { return text_->frame().size.height; }
  bool drewLastLine() const {
    return std::any_of(textDrawings().begin(), textDrawings().end(),
                       [](const TextDrawing& d) { return std::string(d.text.c_str()) == kLastLine; });
  }
  void key(unsigned short code, uint64_t flags = 0) {
    inject::key(code, "", flags);
    inject::handleQueued();
    show();
  }
  void click(Point base) {
    inject::click(window_, base);
    inject::handleQueued();
    show();
  }
  void drag(Point from, Point to) {
    inject::drag(window_, from, to, 4);
    inject::handleQueued();
    show();
  }
  // A point of the scroll view in the window's base coordinates.
  Point inScroll(double x, double y) const { return scroll_->convertPointToView(Point{x, y}, nullptr); }

  objc::AutoreleasePool pool_;
  Window* window_ = nullptr;
  ScrollView* scroll_ = nullptr;
  TextView* text_ = nullptr;
};

TEST_F(LongTextViewTest, TheKeysScrollByLinePageAndToEitherEnd) {
  const double line = text_->layoutManager()->defaultLineHeightForFont(Font::systemFontOfSize(0));
  const double page = visible() - ScrollView::kPageContext;
  EXPECT_EQ(top(), 0);
  EXPECT_FALSE(drewLastLine());
  const Range selected = text_->selectedRange();
  struct Step {
    const char* name;
    unsigned short code;
    uint64_t flags;
    double expected;  // the top after the key; -1: the bottom
  };
  const Step steps[] = {
      {"Down", keycode::kDownArrow, 0, line},
      {"Page Down", keycode::kPageDown, 0, line + page},
      {"Up", keycode::kUpArrow, 0, page},
      {"Page Up", keycode::kPageUp, 0, 0},
      {"End", keycode::kEnd, 0, -1},
      {"Home", keycode::kHome, 0, 0},
      {"Command-End", keycode::kEnd, kModifierCommand, -1},
      {"Command-Up", keycode::kUpArrow, kModifierCommand, 0},
      {"Command-Down", keycode::kDownArrow, kModifierCommand, -1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    key(s.code, s.flags);
    if (s.expected >= 0) {
      EXPECT_EQ(top(), s.expected);
    } else {
      // The end laid out taller than estimated: still the last line shows.
      EXPECT_EQ(top() + visible(), bottom());
      EXPECT_TRUE(drewLastLine());
    }
  }
  // The keys left the selection alone.
  EXPECT_EQ(text_->selectedRange(), selected);
}

TEST_F(LongTextViewTest, TheKnobShowsTheShareInSightAndDragsTheTextAndTheTrackPages) {
  const Rect track = scroll_->verticalTrackRect();
  EXPECT_EQ(track, makeRect(600 - kScrollerWidth, 0, kScrollerWidth, 400));
  // A mebibyte's share is less than the least knob.
  Rect knob = scroll_->verticalKnobRect();
  EXPECT_EQ(knob, makeRect(track.minX(), 0, kScrollerWidth, ScrollView::kMinKnobLength));

  // A press below the knob pages down, one above it up.
  click(inScroll(track.midX(), 300));
  EXPECT_EQ(top(), visible() - ScrollView::kPageContext);
  knob = scroll_->verticalKnobRect();
  EXPECT_GT(knob.minY(), 0);
  click(inScroll(track.midX(), knob.minY() / 2));
  EXPECT_EQ(top(), 0);

  // The knob dragged to the track's end brings the text's end into sight.
  knob = scroll_->verticalKnobRect();
  drag(inScroll(knob.midX(), knob.midY()), inScroll(knob.midX(), 450));
  EXPECT_EQ(top() + visible(), bottom());
  EXPECT_TRUE(drewLastLine());
  EXPECT_EQ(scroll_->verticalKnobRect().maxY(), track.maxY());
  // Dragged half way back: the text follows.
  knob = scroll_->verticalKnobRect();
  drag(inScroll(knob.midX(), knob.midY()), inScroll(knob.midX(), knob.midY() - 190));
  EXPECT_NEAR(top() / (bottom() - visible()), 0.5, 0.02);
}

TEST_F(LongTextViewTest, AShortDocumentsKnobIsItsShareOfTheTrack) {
  text_->setString("short");
  text_->setFrameSize(Size{600 - kScrollerWidth, 1600});
  EXPECT_EQ(scroll_->verticalKnobRect(), makeRect(600 - kScrollerWidth, 0, kScrollerWidth, 100));
  text_->setFrameSize(Size{600 - kScrollerWidth, 400});
  EXPECT_EQ(scroll_->verticalKnobRect(), Rect{});
}

}  // namespace
}  // namespace appkit

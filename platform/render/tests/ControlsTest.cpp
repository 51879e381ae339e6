// The controls as the window's display pass draws them with the renderer
// installed: each state's look, read back from the back buffer.

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "platform/appkit/Application.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Injector.h"
#include "platform/appkit/Metrics.h"
#include "platform/appkit/PopUpButton.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/TextMetrics.h"
#include "platform/appkit/TextView.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/objc/Ref.h"
#include "qocore/base/rfb/PixelBuffer.h"
#include "testing/GoldenImage.h"

namespace {

using appkit::Button;
using appkit::makeRect;
using appkit::Rect;

// A colour of the back buffer, or of a system colour, as 0xRRGGBB.
struct Rgb {
  int r, g, b;
  int luma() const { return (r * 299 + g * 587 + b * 114) / 1000; }
  bool near(Rgb o, int by = 12) const {
    return std::abs(r - o.r) <= by && std::abs(g - o.g) <= by && std::abs(b - o.b) <= by;
  }
};

Rgb rgbOf(const appkit::Color* c) {
  double r = 0, g = 0, b = 0, a = 0;
  c->getRed(&r, &g, &b, &a);
  return Rgb{int(r * 255 + 0.5), int(g * 255 + 0.5), int(b * 255 + 0.5)};
}

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override { openWindow(1, 160, 40); }
  // A window of that content size on a display of the scale, in place of
  // the one open.
  void openWindow(double scale, double width, double height) {
    window_.reset();
    appkit::Application::reset();
    appkit::inject::mainDisplay(1440, 900, scale);
    window_ = objc::adopt(new appkit::Window(makeRect(100, 100, width, height), appkit::kWindowStyleTitled));
    window_->setReleasedWhenClosed(false);
    // The key window of the active application: only there does the
    // focused control show its ring.
    appkit::Application::shared().activateIgnoringOtherApps(true);
    window_->makeKeyWindow();
  }
  void TearDown() override {
    window_.reset();
    appkit::Application::reset();
  }
  // The pixel at a point of the content (base coordinates, y up).
  Rgb at(double x, double y) const {
    const rfb::ManagedPixelBuffer* b = window_->backBuffer();
    const double s = window_->backingScaleFactor();
    const uint32_t p = b->getPixel(rfb::Point{int(x * s), int(b->height() - y * s - 1)});
    return Rgb{int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
  }
  // The darkest pixel of a rectangle (base coordinates).
  Rgb darkest(Rect r) const {
    Rgb best{255, 255, 255};
    for (double y = r.minY(); y < r.maxY(); y += 0.5)
      for (double x = r.minX(); x < r.maxX(); x += 0.5)
        if (at(x, y).luma() < best.luma()) best = at(x, y);
    return best;
  }
  // How many pixels of a rectangle (base coordinates) show the colour.
  int count(Rect r, Rgb colour) const {
    int n = 0;
    for (double y = r.minY(); y < r.maxY(); y += 1)
      for (double x = r.minX(); x < r.maxX(); x += 1) n += at(x, y).near(colour, 6);
    return n;
  }
  // The first column (base x, half points) of a rectangle with dark ink.
  double firstInk(Rect r) const {
    for (double x = r.minX(); x < r.maxX(); x += 0.5)
      for (double y = r.minY(); y < r.maxY(); y += 0.5)
        if (at(x, y).luma() < 100) return x;
    return -1;
  }
  // The back buffer's pixels of a rectangle of the content (base
  // coordinates, on whole points), top row first.
  yarl_test::GoldenImage pixelsOf(Rect r) const {
    const rfb::ManagedPixelBuffer* b = window_->backBuffer();
    const double s = window_->backingScaleFactor();
    yarl_test::GoldenImage image{int(r.size.width * s), int(r.size.height * s), {}};
    const int left = int(r.minX() * s), top = int(b->height() - r.maxY() * s);
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) image.pixels.push_back(b->getPixel(rfb::Point{left + x, top + y}));
    return image;
  }
  void save(const std::string& name) {
    const char* dir = std::getenv("YARL_SAVE_IMAGES");
    if (!dir || !*dir) return;
    rfb::ManagedPixelBuffer* b = window_->backBuffer();
    int32_t stride = 0;
    uint8_t* data = b->getPixelsRW(b->getRect(), &stride);
    cairo_surface_t* s =
        cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, b->width(), b->height(), stride * 4);
    cairo_surface_write_to_png(s, (std::string(dir) + "/" + name + ".png").c_str());
    cairo_surface_destroy(s);
  }

  objc::AutoreleasePool pool_;
  objc::Ref<appkit::Window> window_;
};

struct ButtonCase {
  const char* state;
  std::function<void(Button*, appkit::Window*)> make;
};

TEST_F(ControlsTest, PushButtonStatesShowAsTheirSystemColoursSay) {
  auto* button = new Button(makeRect(10, 4, 120, 32));
  button->setTitle("Install");
  button->setBezelStyle(appkit::kBezelRounded);
  window_->contentView()->addSubview(button);
  button->release();
  const Rect bezel = button->bezelRect();  // bounds and base coincide but for the origin
  const double x = 10 + bezel.minX() + 4, y = 4 + bezel.midY();
  const Rect title = makeRect(10 + bezel.midX() - 20, 4 + bezel.minY() + 4, 40, bezel.size.height - 8);
  const ButtonCase cases[] = {
      {"normal", [](Button*, appkit::Window*) {}},
      {"pressed", [](Button* b, appkit::Window*) { b->highlight(true); }},
      {"default", [](Button* b, appkit::Window* w) { w->setDefaultButton(b); }},
      {"disabled", [](Button* b, appkit::Window*) { b->setEnabled(false); }},
      {"focused", [](Button* b, appkit::Window* w) { w->makeFirstResponder(b); }},
  };
  Rgb inside[5], ink[5];
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(cases[i].state);
    button->highlight(false);
    button->setEnabled(true);
    window_->setDefaultButton(nullptr);
    window_->makeFirstResponder(nullptr);
    cases[i].make(button, window_);
    window_->display();
    save(std::string("push-") + cases[i].state);
    inside[i] = at(x, y);
    ink[i] = darkest(title);
  }
  const Rgb white = rgbOf(appkit::Color::textBackgroundColor());
  EXPECT_TRUE(inside[0].near(white));
  EXPECT_LT(inside[1].luma(), inside[0].luma() - 20) << "pressed is darker";
  EXPECT_TRUE(inside[2].near(rgbOf(appkit::Color::alternateSelectedControlColor()))) << "default takes the accent";
  EXPECT_GT(ink[3].luma(), ink[0].luma() + 40) << "disabled text is lighter";
  EXPECT_LT(ink[0].luma(), 80) << "the title is drawn";
  // The focus ring lies outside the bezel.
  window_->makeFirstResponder(button);
  window_->display();
  const Rgb focused = at(10 + bezel.minX() - 1.5, y);
  window_->makeFirstResponder(nullptr);
  window_->display();
  const Rgb plain = at(10 + bezel.minX() - 1.5, y);
  EXPECT_FALSE(focused.near(plain, 8)) << "the ring shows";
  EXPECT_GT(focused.b, focused.r) << "in the focus colour";
}

TEST_F(ControlsTest, CheckBoxesAndRadioButtonsShowTheirState) {
  for (int type : {appkit::kButtonSwitch, appkit::kButtonRadio}) {
    SCOPED_TRACE(type);
    auto* check = new Button(makeRect(10, 10, 140, 18));
    check->setButtonType(type);
    check->setTitle("Automatic updates");
    window_->contentView()->addSubview(check);
    check->release();
    // The indicator's centre, 9 points in and 9 down from the top.
    const double cx = 10 + 9, cy = 10 + 18 - 9;
    Rgb off, on, centreOn;
    check->setState(0);
    window_->display();
    off = at(cx - 4, cy);
    check->setState(1);
    window_->display();
    save(type == appkit::kButtonSwitch ? "check-on" : "radio-on");
    on = at(cx - 4, cy + 4);
    centreOn = at(cx, cy);
    EXPECT_TRUE(off.near(rgbOf(appkit::Color::textBackgroundColor()))) << "unchecked: an empty box";
    EXPECT_TRUE(on.near(rgbOf(appkit::Color::alternateSelectedControlColor()), 20)) << "checked: accent";
    EXPECT_GT(centreOn.luma(), on.luma() + 60) << "the tick or dot shows in its middle";
    EXPECT_LT(darkest(makeRect(10 + 22, 10, 60, 18)).luma(), 80) << "the title is drawn";
    check->removeFromSuperview();
  }
}

// A check box taller than its line (a toolkit's minimum height) shows its
// indicator and title in its middle, not at its top.
TEST_F(ControlsTest, ATallCheckBoxShowsItsContentInItsMiddle) {
  for (int type : {appkit::kButtonSwitch, appkit::kButtonRadio}) {
    SCOPED_TRACE(type);
    auto* check = new Button(makeRect(10, 1, 140, 38));
    check->setButtonType(type);
    check->setTitle("Automatic updates");
    check->setState(1);
    window_->contentView()->addSubview(check);
    check->release();
    window_->display();
    // The frame spans y 1 to 39: its middle is at 20.
    const double cx = 10 + 9, cy = 20;
    EXPECT_TRUE(at(cx + 4, cy - 4).near(rgbOf(appkit::Color::alternateSelectedControlColor()), 20))
        << "the indicator in the middle";
    EXPECT_LT(darkest(makeRect(10 + 22, cy - 9, 100, 18)).luma(), 80) << "the title beside it";
    EXPECT_GT(darkest(makeRect(10, cy + 10, 140, 9)).luma(), 200) << "nothing in the top 10 points";
    EXPECT_GT(darkest(makeRect(10, 1, 140, 9)).luma(), 200) << "nothing in the bottom 10 points";
    check->removeFromSuperview();
  }
}

TEST_F(ControlsTest, TextFieldsShowTextBulletsPlaceholdersAndTheirFocus) {
  auto* field = new appkit::TextField(makeRect(10, 10, 140, 21));
  window_->contentView()->addSubview(field);
  field->release();
  const Rect text = makeRect(12, 12, 100, 17);
  field->textCell()->setPlaceholderString("Password");
  window_->display();
  const Rgb placeholder = darkest(text);
  field->setStringValue("Password");
  window_->display();
  save("field-text");
  const Rgb typed = darkest(text);
  const double inkAt = firstInk(text);
  EXPECT_LT(typed.luma(), 80) << "the text is drawn";
  EXPECT_GT(placeholder.luma(), typed.luma() + 40) << "the placeholder is lighter";
  // Edited, the field shows its focus ring outside its bounds and the
  // field editor its text.
  ASSERT_TRUE(window_->makeFirstResponder(field));
  window_->display();
  save("field-editing");
  EXPECT_GT(at(8.5, 20).b, at(8.5, 20).r) << "the focus ring";
  EXPECT_LT(darkest(text).luma(), 80) << "the field editor draws the text";
  EXPECT_NEAR(firstInk(text), inkAt, 0.5) << "nothing moves when editing starts";
  EXPECT_GT(count(text, rgbOf(appkit::Color::selectedTextBackgroundColor())), 200) << "all of it selected";
  window_->makeFirstResponder(nullptr);
  field->removeFromSuperview();

  auto* secure = new appkit::SecureTextField(makeRect(10, 10, 140, 21));
  window_->contentView()->addSubview(secure);
  secure->release();
  secure->setStringValue("hunter2");
  window_->display();
  save("field-secure");
  // Seven bullets: ink in the first half, none where "hunter2" would have
  // run on.
  EXPECT_LT(darkest(makeRect(12, 12, 40, 17)).luma(), 100);
  EXPECT_GT(darkest(makeRect(90, 12, 50, 17)).luma(), 200);
}

// A field laid out as a page lays it out: as tall as its cell's height for
// its text, rounded down to whole points, which leaves its title
// rectangle a fraction of a point lower than the text's line.  Focused,
// the field editor draws the text in the field's place.
appkit::TextField* addLaidOutField(appkit::Window* window, appkit::TextField* field, const char* text) {
  field->setStringValue(text);
  const appkit::Size cell = field->textCell()->cellSizeForBounds(makeRect(0, 0, appkit::kFloatMax, appkit::kFloatMax));
  field->setFrame(makeRect(10, 10, 300, std::floor(cell.height)));
  window->contentView()->addSubview(field);
  field->release();
  return field;
}

// Gives the keys to a field, the caret before a unit of its text (by
// default after the last).
appkit::FieldEditor* focus(appkit::Window* window, appkit::TextField* field, size_t caret = SIZE_MAX) {
  if (!window->makeFirstResponder(field)) return nullptr;
  auto* editor = dynamic_cast<appkit::FieldEditor*>(window->firstResponder());
  if (editor) editor->setSelectedRange(appkit::Range{std::min(caret, editor->textStorage()->length()), 0});
  return editor;
}

const char kDescendersText[] = "my_secret_pass_1 gjpqy";

std::string fieldGoldenPath(double scale) {
  const char* dir = std::getenv("YARL_TEST_DATA");
  return std::string(dir ? dir : ".") + "/field-focused-" + (scale == 2 ? "2x" : "1x") + ".png";
}

// Underscores and descenders reach the lowest rows of the line: a field
// being edited shows them.
TEST_F(ControlsTest, AFocusedFieldMatchesItsImageAtBothScales) {
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    openWindow(scale, 320, 38);
    appkit::TextField* field = addLaidOutField(window_, new appkit::TextField, kDescendersText);
    ASSERT_NE(focus(window_, field), nullptr);
    window_->display();
    const yarl_test::GoldenImage actual = pixelsOf(makeRect(0, 0, 320, 38));
    if (yarl_test::updatingGoldenImages()) {
      ASSERT_TRUE(yarl_test::writePng(actual, fieldGoldenPath(scale))) << fieldGoldenPath(scale);
      continue;
    }
    const yarl_test::GoldenImage golden = yarl_test::readPng(fieldGoldenPath(scale));
    ASSERT_FALSE(golden.pixels.empty()) << "cannot read " << fieldGoldenPath(scale);
    const bool matches = yarl_test::goldenMatches(actual, golden);
    EXPECT_TRUE(matches) << "differs from " << fieldGoldenPath(scale) << " in "
                         << yarl_test::differingPixels(actual, golden) << " pixels";
    if (!matches) yarl_test::writePng(actual, fieldGoldenPath(scale) + ".actual.png");
  }
}

// Whatever the field, the editor that stands in for it while it has the
// keys draws the glyphs it draws: compared right of the caret, which
// stands before a leading blank, up to the text's last ink.  The caret
// shows while the field is editable, and only then: a field the person
// may select but not edit looks focused as it does unfocused.
TEST_F(ControlsTest, AFieldDrawsTheSameGlyphsFocusedAndNotAtBothScales) {
  struct Case {
    const char* what;
    std::function<appkit::TextField*()> make;
    const char* text;
    // Points the field is taller by when it takes the keys, and then
    // loses again (a layout while it is edited).
    double tallerWhenFocused;
    // Whether the field is editable while it has the keys, if that changes.
    std::optional<bool> editableOnceFocused;
    bool caret;
  };
  const auto plainField = [] { return new appkit::TextField; };
  const auto readOnlyField = [] {
    auto* f = new appkit::TextField;
    f->setEditable(false);
    return f;
  };
  const char kAddress[] = " example.test/download_first?state=a_b";
  const Case cases[] = {
      {"a plain field", plainField, " my_secret_pass_1 gjpqy", 0, std::nullopt, true},
      {"a password field", [] { return new appkit::SecureTextField; }, " my_secret_pass_1", 0, std::nullopt, true},
      {"a read-only field (a box's address)", readOnlyField, kAddress, 0, std::nullopt, false},
      {"a field laid out again while edited", plainField, " my_secret_pass_1 gjpqy", 8, std::nullopt, true},
      {"a field made read-only while edited", plainField, kAddress, 0, false, false},
      {"a read-only field made editable while edited", readOnlyField, kAddress, 0, true, true},
  };
  for (double scale : {1.0, 2.0}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(scale) + "x");
      openWindow(scale, 320, 38);
      appkit::TextField* field = addLaidOutField(window_, c.make(), c.text);
      // The fixture shows the fault it is for: a line taller than the
      // rectangle the text is set in.
      const Rect title = field->textCell()->titleRectForBounds(field->bounds());
      ASSERT_GT(appkit::textMetrics().lineHeight(*field->textCell()->font()), title.size.height);
      window_->display();
      const yarl_test::GoldenImage plain = pixelsOf(field->frame());
      const appkit::Size laidOut = field->frame().size;
      field->setFrameSize({laidOut.width, laidOut.height + c.tallerWhenFocused});
      ASSERT_NE(focus(window_, field, 0), nullptr);
      field->setFrameSize(laidOut);
      if (c.editableOnceFocused) {
        window_->display();
        field->setEditable(*c.editableOnceFocused);
      }
      window_->display();
      const yarl_test::GoldenImage focused = pixelsOf(field->frame());
      const auto pixel = [](const yarl_test::GoldenImage& image, int x, int y) {
        return image.pixels[static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)];
      };
      // The last column with ink, unfocused.
      int inkEnd = -1;
      // The field's background: its right end, which the text never reaches.
      const uint32_t background = pixel(plain, plain.width - int(4 * scale), plain.height / 2);
      for (int y = int(2 * scale); y < plain.height - int(2 * scale); ++y)
        for (int x = int(2 * scale); x < plain.width - int(2 * scale); ++x)
          if (yarl_test::pixelsDiffer(pixel(plain, x, y), background)) inkEnd = std::max(inkEnd, x);
      ASSERT_GT(inkEnd, int(40 * scale)) << "the text is drawn";
      // Right of the caret's point and the pixel its edge may touch.
      const int caretEnd = int((title.minX() + 1) * scale) + 1;
      long differing = 0;
      int lowestRow = -1;
      for (int y = 0; y < plain.height; ++y)
        for (int x = caretEnd; x <= inkEnd + 1; ++x)
          if (yarl_test::pixelsDiffer(pixel(plain, x, y), pixel(focused, x, y))) {
            ++differing;
            lowestRow = std::max(lowestRow, y);
          }
      EXPECT_EQ(differing, 0) << "the lowest row that differs: " << lowestRow << " of " << plain.height;
      // The caret's columns: ink focused, where the blank left none.
      long caretInk = 0;
      for (int y = 0; y < plain.height; ++y)
        for (int x = int(title.minX() * scale); x < caretEnd; ++x)
          if (yarl_test::pixelsDiffer(pixel(plain, x, y), pixel(focused, x, y))) ++caretInk;
      EXPECT_EQ(caretInk > 0, c.caret) << caretInk << " pixels differ in the caret's columns";
      save(std::string("field-same-") + (scale == 2 ? "2x-" : "1x-") + std::to_string(&c - cases));
    }
  }
}

// Draws a pop-up button's open list over its bounds.
class ListView : public appkit::View {
 public:
  ListView(Rect frame, appkit::PopUpButton* popUp) : View(frame), popUp_(popUp) {}
  void drawRect(Rect) override { popUp_->drawList(bounds(), highlighted); }
  long highlighted = -1;

 private:
  appkit::PopUpButton* popUp_;
};

TEST_F(ControlsTest, APopUpListShowsItsItemsTheSelectedOneTickedAndTheHighlightedOneLit) {
  objc::Ref<appkit::PopUpButton> popUp = objc::adopt(new appkit::PopUpButton(makeRect(0, 0, 100, 21)));
  for (const char* title : {"Deutsch", "English",
                            "Fran\xC3\xA7"
                            "ais"})
    popUp->addItemWithTitle(title);
  popUp->selectItemAtIndex(1);
  const appkit::Size size = popUp->listSize();
  EXPECT_EQ(size.height, 2 * appkit::kMenuVerticalInset + 3 * appkit::kMenuItemHeight);
  auto* list = new ListView(makeRect(0, 0, size.width, size.height), popUp);
  window_->setContentSize(size);
  window_->contentView()->addSubview(list);
  list->release();
  list->highlighted = 2;
  window_->display();
  save("popup-list");
  // Rows from the top: row i spans base y from height - inset - 22 (i + 1).
  auto row = [&](int i) {
    const double top = size.height - appkit::kMenuVerticalInset - appkit::kMenuItemHeight * i;
    return makeRect(0, top - appkit::kMenuItemHeight, size.width, appkit::kMenuItemHeight);
  };
  const Rgb accent = rgbOf(appkit::Color::alternateSelectedControlColor());
  EXPECT_GT(count(row(2), accent), 200) << "the highlighted row is lit";
  EXPECT_EQ(count(row(0), accent), 0);
  EXPECT_EQ(count(row(1), accent), 0);
  for (int i = 0; i < 2; ++i)
    EXPECT_LT(darkest(makeRect(appkit::kMenuLeftMargin, row(i).minY(), 40, 22)).luma(), 90) << i;
  // The tick in the state column of the selected row only.
  EXPECT_LT(darkest(makeRect(2, row(1).minY() + 4, appkit::kMenuLeftMargin - 4, 14)).luma(), 120);
  EXPECT_GT(darkest(makeRect(2, row(0).minY() + 4, appkit::kMenuLeftMargin - 4, 14)).luma(), 200);
}

}  // namespace

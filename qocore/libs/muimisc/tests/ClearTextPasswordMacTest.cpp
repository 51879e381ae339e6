#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/Application.h"
#include "platform/appkit/Injector.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/TextView.h"
#include "platform/appkit/Window.h"
#include "qocore/base/plat/Resource.h"
#include "qocore/base/plat/Timer.h"
#include "qocore/base/qoutil/tests/PngWriter.h"
#include "qocore/libs/muimisc/ClearTextPassword.h"
#include "qocore/uilibs/mui/mac/MuButtonMac.h"
#include "qocore/uilibs/mui/mac/MuEditMac.h"
#include "qocore/uilibs/mui/mac/MuFrameMac.h"
#include "qocore/uilibs/mui/tests/MacPeerTestSupport.h"
#include "testing/FileFixtures.h"

namespace muimisc {
namespace {

// The field on the macOS peers over the façade, used as a person does:
// clicks at points of the window and keys on the key window.
class ClearTextPasswordMacTest : public mui_test::MacPeerTest {
 protected:
  void SetUp() override {
    MacPeerTest::SetUp();
    mui::muLayoutFactory = mui::MuLayoutMac::create;
    mui::muButtonFactory = mui::MuButtonMac::create;
    mui::muEditFactory = mui::MuEditMac::create;
    // As on a display: Tab reaches the buttons.
    appkit::Application::shared().setFullKeyboardAccessEnabled(true);
    // The buttons' images, in a resource folder of the test's own: a
    // button without one would have no width to click.
    folder() = dir_.path();
    previous_ = plat::resource_dir::set([] { return plat::CharArray(folder().c_str()); });
    for (const char* name : {"eyeOpen", "eyeClosed", "copyToClipboard", "copiedToClipboard"}) {
      qoutil_test::TestPng png;
      png.width = png.height = 16;
      png.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
      const std::vector<uint8_t> bytes = qoutil_test::encodePng(png);
      dir_.write(std::string(name) + ".png", std::string(bytes.begin(), bytes.end()));
    }
  }
  void TearDown() override {
    field_.reset();
    MacPeerTest::TearDown();
    plat::resource_dir::set(previous_);
  }
  static std::string& folder() {
    static std::string path;
    return path;
  }

  // A new window at the scale holding the field, its text shown or not.
  void show(double scale, bool textShown) {
    field_.reset();
    appkit::inject::mainDisplay(1440, 900, scale);
    dialog_ = makeDialog({400, 300});
    // A page whose first row is the field, as high as it asks.
    mui::MuLayout* page = mui::MuLayout::create(dialog_.get(), "page", mui::MuLayout::kVertical);
    field_ = std::make_unique<ClearTextPassword>(page, "pwd", nullptr, true);
    field_->setTextShown(textShown);
    dialog_->setVisible(true);
    ASSERT_EQ(window()->backingScaleFactor(), scale);
  }
  appkit::Window* window() const { return edit(field_->hiddenEdit())->field()->window(); }
  static mui::MuEditMac* edit(mui::MuEdit* e) { return static_cast<mui::MuEditMac*>(e); }
  // A view's middle in the window's base coordinates.
  static appkit::Point middle(appkit::View* view) {
    const appkit::Rect r = view->convertRectToView(view->bounds(), nullptr);
    return {r.midX(), r.midY()};
  }
  void key(unsigned short code, const char* characters) {
    appkit::inject::key(code, characters);
    appkit::inject::handleQueued();
  }
  void typeLetter(const char* letter) { key(mui_test::kKeyA, letter); }
  // The eye pressed with the mouse, or reached with Tab from the edit
  // and pressed with Space.
  void pressEye(bool byKey) {
    if (byKey) {
      key(appkit::keycode::kTab, "\t");
      ASSERT_TRUE(field_->eyeButton()->hasFocus());
      key(appkit::keycode::kSpace, " ");
    } else {
      appkit::inject::click(window(), middle(static_cast<mui::MuButtonMac*>(field_->eyeButton())->button()));
      appkit::inject::handleQueued();
    }
  }
  // The field editor's selection (the text is ASCII: units are bytes),
  // when it edits the edit's field; else nothing.
  std::string selectionIn(mui::MuEdit* e) const {
    auto* editor = dynamic_cast<appkit::FieldEditor*>(window()->firstResponder());
    if (!editor || editor->delegate() != edit(e)->field()) return "nothing";
    const appkit::Range r = editor->selectedRange();
    return std::to_string(r.location) + "+" + std::to_string(r.length);
  }
  // The clicks' mouse handlers time the double click.
  plat::TimerManager timers_;
  yarl_test::TempDir dir_;
  plat::resource_dir::DirFn previous_ = nullptr;
  std::unique_ptr<ClearTextPassword> field_;
};

// The round trip: the eye pressed, a letter typed, the eye pressed again,
// a letter typed; from each edit, by the mouse and by the keys.
TEST_F(ClearTextPasswordMacTest, TheEyeKeepsCaretSelectionAndFocusBothWays) {
  struct Place {
    const char* name;
    size_t start, length;
  };
  const Place places[] = {
      {"caret at the start", 0, 0}, {"caret inside", 3, 0}, {"caret at the end", 6, 0}, {"a range", 2, 3}};
  for (const double scale : {1.0, 2.0}) {
    for (const bool startsShown : {false, true}) {
      for (const bool byKey : {false, true}) {
        for (const Place& p : places) {
          SCOPED_TRACE(std::string(p.name) + (startsShown ? " in the shown text" : " in the hidden text") +
                       (byKey ? ", Tab and Space" : ", a click") + ", scale " +
                       std::to_string(static_cast<int>(scale)));
          show(scale, startsShown);
          mui::MuEdit* first = field_->currentEdit();
          mui::MuEdit* second = startsShown ? field_->hiddenEdit() : field_->clearEdit();
          appkit::inject::click(window(), middle(edit(first)->field()));
          appkit::inject::handleQueued();
          typeLetter("abcdef");
          first->setSelection(static_cast<int32_t>(p.start), static_cast<int32_t>(p.length));
          ASSERT_EQ(selectionIn(first), std::to_string(p.start) + "+" + std::to_string(p.length));

          pressEye(byKey);
          ASSERT_TRUE(second->isVisible());
          EXPECT_TRUE(second->hasFocus());
          EXPECT_EQ(selectionIn(second), std::to_string(p.start) + "+" + std::to_string(p.length));
          typeLetter("Q");
          std::string expected = std::string("abcdef").replace(p.start, p.length, "Q");
          EXPECT_EQ(second->getText(), expected);

          pressEye(byKey);
          ASSERT_TRUE(first->isVisible());
          EXPECT_TRUE(first->hasFocus());
          EXPECT_EQ(selectionIn(first), std::to_string(p.start + 1) + "+0");
          typeLetter("Z");
          EXPECT_EQ(first->getText(), expected.insert(p.start + 1, "Z"));
        }
      }
    }
  }
}

}  // namespace
}  // namespace muimisc

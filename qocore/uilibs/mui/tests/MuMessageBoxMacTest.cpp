#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/appkit/Application.h"
#include "platform/appkit/Injector.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/TextView.h"
#include "platform/appkit/Window.h"
#include "platform/objc/String.h"
#include "qocore/uilibs/mui/MuButtonBar.h"
#include "qocore/uilibs/mui/MuControls.h"
#include "qocore/uilibs/mui/MuMessageBox.h"
#include "qocore/uilibs/mui/mac/MuButtonMac.h"
#include "qocore/uilibs/mui/mac/MuDialogMac.h"
#include "qocore/uilibs/mui/mac/MuEditMac.h"
#include "qocore/uilibs/mui/mac/MuFrameMac.h"
#include "qocore/uilibs/mui/mac/MuImageMac.h"
#include "qocore/uilibs/mui/mac/MuScrollSliderMac.h"
#include "qocore/uilibs/mui/mac/MuTextMac.h"
#include "qocore/uilibs/mui/tests/MacPeerTestSupport.h"

namespace mui {
namespace {

// The boxes as the wizard shows them, on macOS peers, with full keyboard
// access (the X11 host's setting): where Tab from OK takes the keys, and
// what shows that it did.
class MessageBoxFocusTest : public mui_test::MacPeerTest {
 protected:
  void SetUp() override {
    MacPeerTest::SetUp();
    muLayoutFactory = MuLayoutMac::create;
    muFrameFactory = MuFrameMac::create;
    muTextFactory = MuTextMac::create;
    muEditFactory = MuEditMac::create;
    muScrollFactory = MuScrollMac::create;
    muButtonFactory = MuButtonMac::create;
    muImageFactory = MuImageMac::create;
    appkit::Application::shared().setFullKeyboardAccessEnabled(true);
  }

  static appkit::Window* windowOf(MuMessageBox& box) { return static_cast<MuDialogMac*>(box.dialog())->window(); }

  // Tab, as a person presses it, from whatever has the keys.
  static void tab() {
    appkit::inject::key(mui_test::kKeyTab, "\t");
    appkit::inject::handleQueued();
  }

  static MuTextMac* message(MuMessageBox& box, const char* path) {
    return static_cast<MuTextMac*>(box.dialog()->findElement(path));
  }
};

// The installer's output box: Tab from OK gives the output the keys, and
// the ring goes around the part of it that shows, as it does around every
// other stop.
TEST_F(MessageBoxFocusTest, TabFromOkRingsTheOutputWhereItShows) {
  std::string output;
  for (int i = 0; i < 200; ++i) output += "installer: line " + std::to_string(i) + "\n";
  MuMessageBox box("", MuMessageBox::kOk | MuMessageBox::kIconInfo, nullptr, "Output", false, nullptr);
  box.fitToMessage(Size{600, 400});
  box.setMessage(output.c_str());
  box.fitToMessage(Size{600, 400});
  (void)box.show();
  appkit::Window* window = windowOf(box);
  ASSERT_TRUE(window->isKeyWindow());
  EXPECT_EQ(window->firstResponder(), nativeViewOf(box.dialog()->button(kDefaultButton)));

  tab();
  MuTextMac* text = message(box, "main.frame.split.info.output.msg");
  ASSERT_NE(text, nullptr);
  appkit::TextView* view = text->textView().view();
  EXPECT_EQ(window->firstResponder(), view);
  ASSERT_EQ(window->focusRingView(), view);
  // Around the scrolling area (in the text's coordinates: the part that
  // shows), not the whole text two hundred lines high.
  auto* scroll = static_cast<MuScroll*>(box.dialog()->findElement("main.frame.split.info.output"));
  appkit::View* area = nativeViewOf(scroll);
  const appkit::Rect ring = view->convertRectToView(view->focusRingRect(), nullptr);
  EXPECT_EQ(ring, area->convertRectToView(area->bounds(), nullptr));
  EXPECT_LT(ring.size.height, view->bounds().size.height);

  // Back to OK: the ring goes with it.
  tab();
  EXPECT_EQ(window->focusRingView(), nativeViewOf(box.dialog()->button(kDefaultButton)));
  box.dialog()->setVisible(false);
}

// A short message is ringed around its text when Tab reaches it.
TEST_F(MessageBoxFocusTest, TabFromOkRingsAShortMessageAroundItsText) {
  MuMessageBox box("The disk is full.", MuMessageBox::kOk | MuMessageBox::kIconError, nullptr, nullptr, false, nullptr);
  (void)box.show();
  appkit::Window* window = windowOf(box);
  tab();
  appkit::TextView* view = message(box, "main.frame.split.info.msg")->textView().view();
  ASSERT_EQ(window->focusRingView(), view);
  const appkit::Rect ring = view->focusRingRect();
  EXPECT_GT(ring.size.width, 0);
  EXPECT_GT(ring.size.height, 0);
  box.dialog()->setVisible(false);
}

// The failed-open box: the address is what the box offers to copy, so Tab
// from OK goes to its field, whose whole text it selects; Tab from there
// goes back to OK, and Control-A, Control-C copies the address.
TEST_F(MessageBoxFocusTest, TabFromOkReachesTheAddressFirstInTheFailedOpenBox) {
  const char* url = "https://example.com/portal/auth/download_first?state=abc";
  MuMessageBox box("No web browser could be opened. Open this address in a browser:",
                   MuMessageBox::kOk | MuMessageBox::kIconWarning, nullptr, nullptr, false, nullptr);
  MuEdit* field = box.addCopyableText("url", url);
  (void)box.show();
  appkit::Window* window = windowOf(box);
  appkit::View* ok = nativeViewOf(box.dialog()->button(kDefaultButton));
  EXPECT_EQ(window->firstResponder(), ok);

  tab();
  auto* edit = static_cast<MuEditMac*>(field);
  EXPECT_EQ(window->focusRingView(), edit->field());
  auto* editor = dynamic_cast<appkit::FieldEditor*>(window->firstResponder());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->selectedRange(), editor->textStorage()->wholeRange());
  EXPECT_EQ(window->keyViewLoop(), (std::vector<appkit::View*>{edit->field(), ok}));

  tab();
  EXPECT_EQ(window->firstResponder(), ok);
  box.dialog()->setVisible(false);
}

}  // namespace
}  // namespace mui

/*
 * Tests the macOS hyperlink button, made through the button hook inside the shared macOS dialog
 * fixture. The tests cover the label's shape as one underlined link run, clicks and the space bar
 * becoming click events that the fixture records, when the link may take the keyboard focus, and
 * its measure taken from its text view. Tests that turn on full keyboard access rely on TearDown
 * to turn it off again on the shared application.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/appkit/Application.h"
#include "platform/appkit/AttributedString.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Cursor.h"
#include "platform/appkit/Injector.h"
#include "platform/objc/Number.h"
#include "qocore/uilibs/mui/mac/MuButtonHyperlinkMac.h"
#include "qocore/uilibs/mui/mac/MuButtonMac.h"
#include "qocore/uilibs/mui/tests/MacPeerTestSupport.h"
#include "qocore/uilibs/ui/mac/SysColorsMac.h"

namespace mui {
namespace {

using mui_test::kKeyA;

class MuButtonHyperlinkMacTest : public mui_test::MacPeerTest {
 protected:
  void SetUp() override {
    MacPeerTest::SetUp();
    // With the macOS creator installed, MuButton::create with kHyperlink gives a
    // MuButtonHyperlinkMac, which link() checks with its dynamic_cast.
    muButtonFactory = MuButtonMac::create;
  }
  void TearDown() override {
    // Full keyboard access is a setting of the shared application, so it is switched off before
    // the base TearDown resets the application.
    appkit::Application::shared().setFullKeyboardAccessEnabled(false);
    MacPeerTest::TearDown();
  }
  // Made through the button hook, as every button is.
  MuButtonHyperlinkMac* link(const char* label, uint32_t flags = 0) {
    MuButton* b = MuButton::create(dialog_.get(), "link", label, MuButton::kHyperlink, flags, 0);
    auto* h = dynamic_cast<MuButtonHyperlinkMac*>(b);
    EXPECT_NE(h, nullptr);
    return h;
  }
  // A hyperlink placed in the shown dialog.
  MuButtonHyperlinkMac* shownLink(const char* label) {
    MuButtonHyperlinkMac* h = link(label);
    h->setPosition({10, 10});
    h->setSize({200, 40});
    dialog_->setPosition({0, 0});
    dialog_->setVisible(true);
    return h;
  }
  static std::string shown(MuButtonHyperlinkMac* h) { return h->textView().textStorage()->string()->utf8(); }
  static std::vector<std::string> clicked(int times) {
    // The fixture's recorder writes events as "r:<id>:<event>", and every button here has the id
    // "link", so n clicks are n copies of one entry.
    return std::vector<std::string>(times, "r:link:" + std::to_string(kEventClicked));
  }
};

TEST_F(MuButtonHyperlinkMacTest, TheLabelWithoutMnemonicIsOneLeftAlignedLink) {
  MuButtonHyperlinkMac* h = link("&Forgot password?");
  EXPECT_EQ(shown(h), "Forgot password?");
  EXPECT_EQ(nativeViewOf(h), h->textView().view());
  EXPECT_FALSE(h->textView().view()->isEditable());

  appkit::TextStorage* text = h->textView().textStorage();
  appkit::Range run;
  // attributesAt fills run with the range over which these same attributes hold, so a run from 0
  // to the text's length shows one uniform link over the whole label.
  const appkit::Attributes& a = text->attributesAt(0, &run);
  EXPECT_EQ(run.location, 0u);
  EXPECT_EQ(run.length, text->length());  // one link over the whole label
  auto* target = dynamic_cast<objc::String*>(a.get(appkit::kLinkAttributeName));
  ASSERT_NE(target, nullptr);
  EXPECT_STREQ(target->utf8(), "");
  auto* colour = dynamic_cast<appkit::Color*>(a.get(appkit::kForegroundColorAttributeName));
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(ui::rgbFromColour(colour), ui::rgbFromColour(ui::getColour("linkText")));
  auto* underline = dynamic_cast<objc::Number*>(a.get(appkit::kUnderlineStyleAttributeName));
  ASSERT_NE(underline, nullptr);
  EXPECT_EQ(underline->longValue(), appkit::kUnderlineStyleSingle);
  auto* cursor = dynamic_cast<objc::Number*>(a.get(appkit::kCursorAttributeName));
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->longValue(), appkit::kCursorPointingHand);
  auto* paragraph = dynamic_cast<appkit::ParagraphStyle*>(a.get(appkit::kParagraphStyleAttributeName));
  ASSERT_NE(paragraph, nullptr);
  EXPECT_EQ(paragraph->alignment(), appkit::kTextAlignmentLeft);

  // A new label is the new link.
  h->setText("Show &details");
  EXPECT_EQ(shown(h), "Show details");
  // The last character still carries a link, so the new, longer label is covered to its end.
  EXPECT_NE(text->attributeAt(appkit::kLinkAttributeName, text->length() - 1), nullptr);
}

TEST_F(MuButtonHyperlinkMacTest, AClickOnTheLinkOrTheSpaceBarSendsOneClick) {
  // Without full keyboard access the link cannot take the focus (see the focus test), and the
  // ASSERT after setFocus below would fail.
  appkit::Application::shared().setFullKeyboardAccessEnabled(true);
  MuButtonHyperlinkMac* h = shownLink("Open the log");
  appkit::TextView* view = h->textView().view();
  // inject::click takes window base coordinates, so the view's point 5, 5 is converted to the
  // window by passing a null view.
  const appkit::Point onLink = view->convertPointToView({5, 5}, nullptr);
  appkit::inject::click(view->window(), onLink);
  appkit::inject::handleQueued();
  EXPECT_EQ(elementEvents(), clicked(1));
  // Clicking shows no caret or selection.
  EXPECT_EQ(view->selectedRange().length, 0u);
  EXPECT_EQ(view->selectedRange().location, 0u);

  h->setFocus();
  ASSERT_TRUE(h->hasFocus());
  // As a button's, the space bar acts on its release, once however long
  // it is held.
  appkit::inject::keyDown(MuButtonHyperlinkMac::kSpaceKeyCode, " ");
  // A second press with no release between, as a held key repeats; it must not add a click either.
  appkit::inject::keyDown(MuButtonHyperlinkMac::kSpaceKeyCode, " ");
  appkit::inject::handleQueued();
  EXPECT_EQ(elementEvents(), clicked(1)) << "clicked on the press";
  appkit::inject::keyUp(MuButtonHyperlinkMac::kSpaceKeyCode, " ", " ", 0);
  appkit::inject::handleQueued();
  EXPECT_EQ(elementEvents(), clicked(2));
  // Held while the focus moves away: nothing on the release.
  appkit::inject::keyDown(MuButtonHyperlinkMac::kSpaceKeyCode, " ");
  appkit::inject::handleQueued();
  // Taking the focus away and giving it back drops the pending press, so the release that follows
  // has nothing to complete.
  ASSERT_TRUE(view->window()->makeFirstResponder(nullptr));
  ASSERT_TRUE(h->textView().view()->window()->makeFirstResponder(view));
  appkit::inject::keyUp(MuButtonHyperlinkMac::kSpaceKeyCode, " ", " ", 0);
  appkit::inject::handleQueued();
  EXPECT_EQ(elementEvents(), clicked(2));
  // Other keys do not click, nor do they change the text.
  appkit::inject::key(kKeyA, "a");
  appkit::inject::handleQueued();
  EXPECT_EQ(elementEvents(), clicked(2));
  // The text view is not editable, so the typed a leaves the label as it was.
  EXPECT_EQ(shown(h), "Open the log");

  // Disabled, neither clicks nor the space bar count.
  h->setEnabled(false);
  appkit::inject::click(view->window(), onLink);
  appkit::inject::key(MuButtonHyperlinkMac::kSpaceKeyCode, " ");
  appkit::inject::handleQueued();
  EXPECT_EQ(elementEvents(), clicked(2));
}

TEST_F(MuButtonHyperlinkMacTest, FocusNeedsFullKeyboardAccessAndNoNotFocusableFlag) {
  struct Case {
    uint32_t flags;
    bool fullKeyboardAccess;
    bool accepts;
  };
  const Case cases[] = {
      {0, false, false},
      {0, true, true},
      {MuButton::kNotFocusable, true, false},
      {MuButton::kNotFocusable, false, false},
  };
  dialog_->setVisible(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flags << " " << c.fullKeyboardAccess);
    appkit::Application::shared().setFullKeyboardAccessEnabled(c.fullKeyboardAccess);
    // Each case makes a fresh link under its own access setting and removes it at the end, so the
    // next case's "link" is the only element with that id.
    MuButtonHyperlinkMac* h = link("Help", c.flags);
    EXPECT_EQ(h->textView().view()->acceptsFirstResponder(), c.accepts);
    // Both AppKit focus questions agree: only flags 0 with full keyboard access gives true.
    EXPECT_EQ(h->textView().view()->canBecomeKeyView(), c.accepts);
    h->setFocus();
    EXPECT_EQ(h->hasFocus(), c.accepts);
    dialog_->remove(h);
  }
}

TEST_F(MuButtonHyperlinkMacTest, SizeHintsAreTheTextViewsMeasure) {
  MuButtonHyperlinkMac* h = link("&Help");
  EXPECT_EQ(h->widthForHeight(20), h->textView().widthForHeight(20));
  EXPECT_GT(h->widthForHeight(20), 0);
  // The ampersand marker is stripped before measuring, so "&Help" and "Help" have one width.
  EXPECT_EQ(h->widthForHeight(20), link("Help")->widthForHeight(20));  // the marker is not measured
  EXPECT_EQ(h->heightForWidth(200), h->textView().heightForWidth(200));

  // A long label wraps in a narrow width.
  h->setText("A link long enough to wrap onto more lines");
  // At 60 wide the long label breaks over several lines, so it is taller than at 1000 wide.
  EXPECT_GT(h->heightForWidth(60), h->heightForWidth(1000));
  EXPECT_EQ(h->heightForWidth(60), h->textView().heightForWidth(60));
}

}  // namespace
}  // namespace mui

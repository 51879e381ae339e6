/*
 * Tests how a dialog built through the test backend handles layout, sizing, keys, closing, modal
 * showing and description. Each test makes a dialog with makeDialog, adds elements through
 * MuTestBackend and changes their peers, such as visibility or height callbacks. It then reads the
 * result back as placements, sizes, return values or lines that a Recorder observer appends to a
 * log. The key tests share a fixture whose dialog, ok and cancel buttons and recorder exist before
 * each test, so every case first sets or clears the buttons it needs. Panel stacking, margins and
 * automatic height are checked against hand-traced numbers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "qocore/uilibs/mui/MuDialog.h"
#include "qocore/uilibs/mui/MuLayout.h"
#include "qocore/uilibs/mui/tests/MuTestSupport.h"
#include "testing/ui/MuTestBackend.h"

namespace {

using mui_test::Placement;
using mui_test::placement;
using mui_test::Recorder;
using testing::ElementsAre;
using testing::HasSubstr;
using yarl_test::MuTestBackend;
using yarl_test::MuTestPeer;

constexpr uint32_t kReturn = 0xFF0D;
constexpr uint32_t kEscape = 0xFF1B;

class MuDialogTest : public mui_test::MuTest {
 protected:
  // A top panel 50 high, a content panel and a bottom panel 40 high.
  void addPanels(mui::MuDialog* d) {
    top = MuTestBackend::element(d, "top", {10, 50});
    content = MuTestBackend::element(d, "content", {10, 100});
    bottom = MuTestBackend::element(d, "bottom", {10, 40});
    // Only top and bottom become panels; content keeps its mode and gets the space left between
    // them inside the margin.
    d->setPanelMode(top, mui::MuDialog::kTopPanel);
    d->setPanelMode(bottom, mui::MuDialog::kBottomPanel);
  }

  // Set by addPanels; null until a test calls it.
  mui::MuElement* top = nullptr;
  mui::MuElement* content = nullptr;
  mui::MuElement* bottom = nullptr;
};

TEST_F(MuDialogTest, PanelsStackFromTheEdgesAndTheContentTakesTheRest) {
  auto dialog = makeDialog("dlg", {300, 400});
  // The placements below depend on a 16 margin on each side of the content.
  ASSERT_EQ(dialog->margin(), 16);
  addPanels(dialog.get());
  mui::MuElement* top2 = MuTestBackend::element(dialog.get(), "top2", {10, 5});
  mui::MuElement* bottom2 = MuTestBackend::element(dialog.get(), "bottom2", {10, 7});
  mui::MuElement* hidden = MuTestBackend::element(dialog.get(), "hidden", {10, 1000});
  dialog->setPanelMode(top2, mui::MuDialog::kTopPanel);
  dialog->setPanelMode(bottom2, mui::MuDialog::kBottomPanel);
  // hidden is a top panel 1000 high; being invisible it must take no space, or the content would
  // be pushed out of the dialog.
  dialog->setPanelMode(hidden, mui::MuDialog::kTopPanel);
  MuTestBackend::peerOf(hidden)->visible = false;
  MuTestBackend::peerOf(top2)->visible = false;
  MuTestBackend::peerOf(bottom2)->visible = false;
  std::vector<std::string> log;
  Recorder recorder(log, "rec");
  dialog->addObserver(&recorder);

  // Traced: content x = 16, y = 50 + 16 = 66, width = 300 - 2 * 16 = 268, height = 400 - 50 - 40 -
  // 32 = 278; bottom sits at 400 - 40 = 360, and panels span the full width with no margin.
  dialog->relayout();
  EXPECT_EQ(placement(top), (Placement{0, 0, 300, 50}));
  EXPECT_EQ(placement(content), (Placement{16, 66, 268, 278}));
  EXPECT_EQ(placement(bottom), (Placement{0, 360, 300, 40}));
  // An invisible panel is left with an empty placement.
  EXPECT_EQ(placement(hidden), (Placement{0, 0, 0, 0}));
  // One relayout gives exactly one entry from the recorder.
  EXPECT_THAT(log, ElementsAre("rec:dlg:6"));

  // The second top and bottom panels, once shown, stack below the first
  // top panel and above the first bottom panel.
  MuTestBackend::peerOf(top2)->visible = true;
  MuTestBackend::peerOf(bottom2)->visible = true;
  dialog->relayout();
  // top2 follows top at y 50, bottom2 ends where bottom starts (360 - 7 = 353), and the content
  // moves to y 55 + 16 = 71 with height 400 - 55 - 47 - 32 = 266.
  EXPECT_EQ(placement(top2), (Placement{0, 50, 300, 5}));
  EXPECT_EQ(placement(bottom2), (Placement{0, 353, 300, 7}));
  EXPECT_EQ(placement(content), (Placement{16, 71, 268, 266}));

  // Too small for the margins: the content gets nothing.
  dialog->setSize({20, 60});
  // setSize lays the dialog out without a relayout call; at 20 by 60 the space left after margins
  // and panels is negative, so the size is clamped to 0 while the origin stays at 16, 71.
  EXPECT_EQ(placement(content), (Placement{16, 71, 0, 0}));

  // No size, no lay-out.
  log.clear();
  // A zero width makes the dialog skip lay-out, so the recorder logs nothing.
  dialog->setSize({0, 400});
  EXPECT_TRUE(log.empty());
}

TEST_F(MuDialogTest, SizeToContentFitsTheHeight) {
  struct Case {
    const char* name;
    uint32_t flags;
    int32_t height;
    int32_t minHeight = 0;
  };
  // Expected heights with panels 50 and 40, content 100 and margins 2 * 16: auto height gives 50 +
  // 100 + 32 + 40 = 222 with or without a fixed size; a fixed size alone puts the panels around
  // the initial 400, giving 490; absolutely fixed and resizable dialogs keep 400; a minimum of 380
  // lifts 222 to 380, while one of 100 leaves it.
  const Case cases[] = {
      {"fixed size and auto height", mui::MuDialog::kFixedSize | mui::MuDialog::kAutoHeight, 50 + 100 + 32 + 40},
      {"auto height", mui::MuDialog::kAutoHeight, 222},
      {"fixed size takes the initial height for content", mui::MuDialog::kFixedSize, 50 + 400 + 40},
      {"absolutely fixed", mui::MuDialog::kFixedSize | mui::MuDialog::kAutoHeight | mui::MuDialog::kAbsFixedSize, 400},
      {"resizable", 0, 400},
      {"auto height, not below the minimum", mui::MuDialog::kAutoHeight, 380, 380},
      {"auto height, a minimum below the content's", mui::MuDialog::kAutoHeight, 222, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dialog = makeDialog("dlg", {300, 400}, c.flags);
    // A minimum height of 0, as in most cases, leaves the computed height alone.
    dialog->setMinSize({300, c.minHeight});
    addPanels(dialog.get());
    std::vector<int32_t> askedWidths;
    // The content reports 100 for any width and records each width it is asked about, so the
    // measuring width can be checked.
    MuTestBackend::peerOf(content)->heightFor = [&](int32_t w) {
      askedWidths.push_back(w);
      return 100;
    };
    dialog->layoutNow();
    EXPECT_EQ(dialog->getSize(), (mui::Size{300, c.height}));
    if (c.flags == (mui::MuDialog::kFixedSize | mui::MuDialog::kAutoHeight)) {
      // The content is measured once, at the width inside the margins: 300 - 32 = 268.
      EXPECT_THAT(askedWidths, ElementsAre(268));
      // The new size laid the panels out again.
      EXPECT_EQ(placement(bottom), (Placement{0, 182, 300, 40}));
      // Content keeps y 66 and gets exactly its 100, since 222 - 50 - 40 - 32 = 100, with bottom
      // at 222 - 40 = 182.
      EXPECT_EQ(placement(content), (Placement{16, 66, 268, 100}));
    }
  }
}

// The dialog's default and cancel buttons, and how keys reach them.
class MuDialogKeyTest : public MuDialogTest {
 protected:
  // The body runs after every default member initializer, so dialog and recorder already exist
  // here; the buttons start unassigned and each test assigns them with setButton.
  MuDialogKeyTest() {
    okButton = MuTestBackend::element(dialog.get(), "ok");
    cancelButton = MuTestBackend::element(dialog.get(), "cancel");
    okButton->addObserver(&recorder);
    cancelButton->addObserver(&recorder);
  }

  // Records each button the dialog asks about and answers with consume; a true answer keeps the
  // button from being clicked.
  struct KeyCallback : mui::MuDialog::KeyCallback {
    bool dialogKey(mui::DialogButton button, mui::MuDialog*) override {
      asked.push_back(button);
      return consume;
    }
    bool consume = false;
    std::vector<int> asked;
  };

  std::unique_ptr<mui::MuDialog> dialog = makeDialog("dlg");
  mui::MuElement* okButton;
  mui::MuElement* cancelButton;
  std::vector<std::string> log;
  Recorder recorder{log, "rec"};
};

TEST_F(MuDialogKeyTest, ReturnAndEscapePressTheDefaultAndCancelButtons) {
  struct Case {
    const char* name;
    uint32_t keysym;
    bool withDefault;
    bool withCancel;
    uint32_t okFlags;
    bool handled;
    std::vector<std::string> clicks;
  };
  // The fixture's dialog and buttons persist across cases, so each case sets both buttons and the
  // ok button's state afresh; a missing, disabled or locked button leaves its key unhandled and
  // unclicked.
  const std::vector<Case> cases = {
      {"Return", kReturn, true, true, 0, true, {"rec:ok:1"}},
      {"Escape", kEscape, true, true, 0, true, {"rec:cancel:1"}},
      {"keypad Enter is Return", 0xFF8D, true, true, 0, true, {"rec:ok:1"}},
      {"another key", 'a', true, true, 0, false, {}},
      {"Escape without a cancel button", kEscape, true, false, 0, false, {}},
      {"Return without a default button", kReturn, false, true, 0, false, {}},
      {"Return on a disabled default button", kReturn, true, true, mui::MuElement::kFlagDisabled, false, {}},
      {"Return on a locked default button", kReturn, true, true, mui::MuElement::kFlagLocked, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    dialog->setButton(mui::kDefaultButton, c.withDefault ? okButton : nullptr);
    dialog->setButton(mui::kCancelButton, c.withCancel ? cancelButton : nullptr);
    okButton->setEnabled((c.okFlags & mui::MuElement::kFlagDisabled) == 0);
    okButton->setLocked((c.okFlags & mui::MuElement::kFlagLocked) != 0);
    // handleKey reports whether the key was taken; the log holds the resulting click, if any.
    EXPECT_EQ(dialog->handleKey(c.keysym), c.handled);
    EXPECT_EQ(log, c.clicks);
  }
}

TEST_F(MuDialogKeyTest, TheKeyCallbackIsAskedFirst) {
  dialog->setButton(mui::kDefaultButton, okButton);
  dialog->setButton(mui::kCancelButton, cancelButton);
  KeyCallback callback;
  dialog->setKeyCallback(&callback);
  // While consume is true the callback swallows Return and Escape and no button is clicked.
  callback.consume = true;
  EXPECT_TRUE(dialog->handleKey(kReturn));
  EXPECT_TRUE(dialog->handleKey(kEscape));
  EXPECT_FALSE(dialog->handleKey(0xFF09));  // Tab: not asked
  EXPECT_TRUE(dialog->pressButton(mui::kCancelButton));
  // Return asked about button 0, while Escape and pressButton(kCancelButton) both asked about 1;
  // Tab added nothing.
  EXPECT_THAT(callback.asked, ElementsAre(0, 1, 1));
  EXPECT_TRUE(log.empty());

  callback.consume = false;
  // With consume false, pressButton reaches the button, which logs one click.
  EXPECT_TRUE(dialog->pressButton(mui::kDefaultButton));
  EXPECT_THAT(log, ElementsAre("rec:ok:1"));

  // Without a button the callback still gets its chance.
  dialog->setButton(mui::kCancelButton, nullptr);
  callback.consume = true;
  // Escape is handled with no cancel button set because the callback consumed it.
  EXPECT_TRUE(dialog->handleKey(kEscape));

  bool isEscape = false;
  EXPECT_TRUE(mui::MuDialog::classifyKey(kEscape, isEscape));
  EXPECT_TRUE(isEscape);
  EXPECT_TRUE(mui::MuDialog::classifyKey(kReturn, isEscape));
  EXPECT_FALSE(isEscape);
  // classifyKey accepts Return and Escape, but returns false for keypad Enter even though
  // handleKey treats it as Return.
  EXPECT_FALSE(mui::MuDialog::classifyKey(0xFF8D, isEscape));
}

TEST_F(MuDialogKeyTest, ADestroyedButtonIsNoLongerPressed) {
  mui::MuLayout* bar = mui::MuLayout::create(dialog.get(), "bar", mui::MuLayout::kHorizontal);
  mui::MuElement* next = MuTestBackend::element(bar, "next");
  dialog->setButton(mui::kDefaultButton, next);
  dialog->setButton(mui::kCancelButton, cancelButton);
  // Removing the layout that holds next clears the default button; the cancel button outside it is
  // kept, and Return then has nothing to press.
  dialog->remove(bar);
  EXPECT_EQ(dialog->button(mui::kDefaultButton), nullptr);
  EXPECT_EQ(dialog->button(mui::kCancelButton), cancelButton);
  EXPECT_FALSE(dialog->handleKey(kReturn));
}

TEST_F(MuDialogTest, CloseAsksTheCloseCallback) {
  struct Refuser : mui::MuDialog::CloseCallback {
    // Refuses the first query and accepts every later one.
    bool queryClose(mui::MuDialog*) override { return ++asked > 1; }
    int asked = 0;
  } callback;
  struct Closed : mui::MuObserver {
    void onDialogClosed(mui::MuDialog* d) override { closed.push_back(d); }
    std::vector<mui::MuDialog*> closed;
  } observer;
  auto dialog = makeDialog("dlg");
  dialog->addObserver(&observer);
  dialog->setCloseCallback(&callback);
  dialog->setVisible(true);

  // The refused close keeps the dialog visible and sends no closed notification.
  EXPECT_FALSE(dialog->close());
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(observer.closed.empty());

  EXPECT_TRUE(dialog->close());
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_THAT(observer.closed, ElementsAre(dialog.get()));

  // With no callback, close succeeds and the observer is notified a second time.
  dialog->setCloseCallback(nullptr);
  EXPECT_TRUE(dialog->close());
  EXPECT_EQ(observer.closed.size(), 2u);
}

TEST_F(MuDialogTest, AModalDialogRunsTheTestScript) {
  auto dialog = makeDialog("modal", {200, 100}, mui::MuDialog::kAppModal);
  auto plain = makeDialog("plain");
  mui::MuElement* ok = MuTestBackend::element(dialog.get(), "ok");
  dialog->setButton(mui::kDefaultButton, ok);
  std::vector<std::string> log;
  Recorder recorder(log, "rec");
  dialog->addObserver(&recorder);
  std::vector<std::string> shown;
  // The backend calls this while an app-modal dialog is being shown; it presses Return, which
  // clicks ok, then closes the dialog.
  backend.modalScript = [&](yarl_test::MuTestDialog& d) {
    shown.push_back(d.id());
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(d.handleKey(kReturn));
    EXPECT_TRUE(d.close());
  };
  dialog->setVisible(true);
  // The plain dialog is not modal, so the script is not run for it and shown holds only modal.
  plain->setVisible(true);
  // Cleared so the script's references to these locals do not outlive the test.
  backend.modalScript = nullptr;
  EXPECT_THAT(shown, ElementsAre("modal"));
  // The ok click is logged before the dialog's own entry from the close.
  EXPECT_THAT(log, ElementsAre("rec:ok:1", "rec:modal:3"));
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(static_cast<yarl_test::MuTestDialog*>(dialog.get())->title, "Title");
}

TEST_F(MuDialogTest, DescribeChildrenAndOwner) {
  int windowStandIn = 0;
  auto* native = reinterpret_cast<mui::NativeWindow*>(&windowStandIn);
  auto dialog = makeDialog("dlg", {300, 400},
                           mui::MuDialog::kFixedSize | mui::MuDialog::kModalToOwner | mui::MuDialog::kAbsFixedSize);
  // describe gives one key and value per line; modal reads 1 here from kModalToOwner.
  EXPECT_STREQ(dialog->describe().c_str(),
               "shown 0\nenabled 1\nlocked 0\npos 0,0\nsize 300,400\nelement Dialog\nfixedsize 1\ndisableclose 0\n"
               "nohide 0\nmodal 1\nabsfixedsize 1\n");
  EXPECT_STREQ(dialog->typeName(), "dialog");

  // Without a parent, the dialog takes the given native window as owner.
  std::unique_ptr<mui::MuDialog> owned(mui::MuDialog::create("owned", "", {1, 1}, 0, nullptr, native));
  EXPECT_EQ(owned->owner(), native);
  // With a parent dialog, the owner is the parent's own native window rather than the one passed.
  std::unique_ptr<mui::MuDialog> child(mui::MuDialog::create("child", "", {1, 1}, 0, owned.get(), native));
  EXPECT_EQ(child->owner(), owned->nativeWindow());
  EXPECT_FALSE(child->positionSet());
  child->setPosition({5, 6});
  EXPECT_TRUE(child->positionSet());
  EXPECT_EQ(child->absolutePosition(), (mui::Point{5, 6}));

  addPanels(dialog.get());
  EXPECT_EQ(dialog->childCount(), 3);
  // Negative indexes count from the end: -1 is the last of the three children and -3 the first;
  // index 3 is past the end and gives null.
  EXPECT_EQ(dialog->childAt(-1), bottom);
  EXPECT_EQ(dialog->childAt(-3), top);
  EXPECT_EQ(dialog->childAt(3), nullptr);
  dialog->removeChild(owned.get());  // not a panel: ignored
  dialog->remove(content);
  // With content removed, bottom moves from index 2 to 1.
  EXPECT_EQ(dialog->childAt(1), bottom);
  // Setting the panel mode of an element that is no longer a child aborts on an assertion, as does
  // adding a null child.
  EXPECT_EXIT(dialog->setPanelMode(content, 1), testing::KilledBySignal(SIGABRT),
              HasSubstr("Assertion 'i != panels.end()' failed"));
  EXPECT_EXIT(dialog->addChild(nullptr), testing::KilledBySignal(SIGABRT), HasSubstr("Assertion 'element' failed"));
}

TEST_F(MuDialogTest, StockMovePolicies) {
  // Reports whatever type string it was built with, so the move policies can be fed any type.
  struct Typed : mui::MuElement {
    Typed(mui::MuContainer* parent, const char* type) : mui::MuElement(parent, type, nullptr), type_(type) {}
    const char* typeName() override { return type_; }
    const char* type_;
  };
  auto dialog = makeDialog("dlg");
  mui::MuDialog::MoveCallback* exceptButtons = mui::MuDialog::moveCallbackExceptButtons();
  mui::MuDialog::MoveCallback* exceptControls = mui::MuDialog::moveCallbackExceptControls();
  // A second call returns the same policy object.
  EXPECT_EQ(exceptButtons, mui::MuDialog::moveCallbackExceptButtons());
  struct Case {
    const char* type;
    bool buttons;
    bool controls;
  };
  // The except-buttons policy refuses null and buttons; the except-controls policy refuses
  // buttons, lists and checks but accepts null; both allow layouts and edits.
  const Case cases[] = {
      {nullptr, false, true}, {"button", false, false}, {"list", true, false},
      {"check", true, false}, {"layout", true, true},   {"edit", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type ? c.type : "none");
    // The element is built even in the null case, with an empty type, but a null pointer is what
    // gets passed.
    Typed element(dialog.get(), c.type ? c.type : "");
    mui::MuElement* e = c.type ? &element : nullptr;
    EXPECT_EQ(exceptButtons->canMove(dialog.get(), e, {1, 1}), c.buttons);
    EXPECT_EQ(exceptControls->canMove(dialog.get(), e, {1, 1}), c.controls);
  }
}

}  // namespace

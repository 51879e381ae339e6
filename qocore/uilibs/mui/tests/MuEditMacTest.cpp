/*
 * Tests the AppKit edit control through MuEdit::create, which SetUp points at MuEditMac::create so
 * the results can be cast to MuEditMac. Tests build a dialog and create text, password or
 * multi-line edits. They then check the native field, typing, filters, selection, Shift+Return,
 * heights, label layout and background drawing. Typing goes through appkit::inject, which queues
 * key events that handleQueued delivers to the focused field, so an edit must be shown and focused
 * first, as shownEdit arranges. A Changes observer counts the change notifications the edit sends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/Application.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Injector.h"
#include "platform/appkit/Window.h"
#include "qocore/uilibs/mui/Mui.h"
#include "qocore/uilibs/mui/mac/MuDialogMac.h"
#include "qocore/uilibs/mui/mac/MuEditMac.h"
#include "qocore/uilibs/mui/mac/MuFrameMac.h"
#include "qocore/uilibs/mui/tests/MacPeerTestSupport.h"

namespace mui {
namespace {

using mui_test::kKeyA;
using mui_test::kKeyReturn;

using mui_test::Changes;

class MuEditMacTest : public mui_test::MacPeerTest {
 protected:
  void SetUp() override {
    MacPeerTest::SetUp();
    // The static_casts to MuEditMac below rely on MuEdit::create using this factory.
    muEditFactory = MuEditMac::create;
  }
  // A shown dialog holding one edit of the type, focused.
  MuEditMac* shownEdit(uint32_t type, uint32_t option = 0) {
    // Resetting dialog_ replaces the dialog from any earlier call, so one test can call this more
    // than once.
    dialog_.reset(MuDialog::create("dlg", "Title", {300, 200}, 0, nullptr, nullptr));
    auto* edit = static_cast<MuEditMac*>(MuEdit::create(dialog_.get(), "e", nullptr, type, option));
    edit->setSize({200, 60});
    dialog_->setVisible(true);
    edit->setFocus();
    // Added last, so changes_ counts nothing from showing and focusing.
    edit->addObserver(&changes_);
    return edit;
  }
  void type(const char* text, uint64_t flags = 0) {
    // The key code is kKeyA for every call; the text the event carries is what the field inserts,
    // as one event for the whole string.
    appkit::inject::key(kKeyA, text, flags);
    appkit::inject::handleQueued();
  }

  Changes changes_;
};

TEST_F(MuEditMacTest, EachTypeMakesItsFieldAndInsets) {
  struct Case {
    uint32_t type;
    uint32_t option;
    bool secure;
    MuInsets insets;
  };
  // Bordered edits have top and bottom insets of -1 and borderless ones 0; only the password type
  // makes a secure field that allows all input sources, and the multi-line type has its own line
  // break mode and focus ring type.
  for (const Case& c : {Case{MuEdit::kText, 0, false, {0, -1, 0, -1}}, Case{MuEdit::kPassword, 0, true, {0, -1, 0, -1}},
                        Case{MuEdit::kMultiline, 0, false, {0, -1, 0, -1}},
                        Case{MuEdit::kText, MuEdit::kBorderless, false, {0, 0, 0, 0}}}) {
    // Combines type and option into one number so failures name the case.
    SCOPED_TRACE(c.type * 10 + c.option);
    std::unique_ptr<MuDialog> d(MuDialog::create("d", "T", {300, 200}, 0, nullptr, nullptr));
    auto* edit = static_cast<MuEditMac*>(MuEdit::create(d.get(), "e", nullptr, c.type, c.option));
    EXPECT_EQ(dynamic_cast<appkit::SecureTextField*>(edit->field()) != nullptr, c.secure);
    EXPECT_EQ(edit->insets().top, c.insets.top);
    EXPECT_EQ(edit->insets().bottom, c.insets.bottom);
    EXPECT_EQ(edit->field()->isBordered(), c.option == 0);
    EXPECT_EQ(edit->field()->textCell()->lineBreakMode(), c.type == MuEdit::kMultiline ? 0 : 4);
    EXPECT_EQ(edit->field()->textCell()->focusRingType(), c.type == MuEdit::kMultiline ? 1 : 0);
    EXPECT_EQ(edit->field()->textCell()->allowsAllInputSources(), c.type == MuEdit::kPassword);
    // The edit's native view is its labelled wrapper, which holds the field as a subview.
    EXPECT_EQ(nativeViewOf(edit), edit->labelled());
    EXPECT_EQ(edit->field()->superview(), edit->labelled());
  }
}

TEST_F(MuEditMacTest, TypingSendsChangesAndPasswordsReadBackClear) {
  MuEditMac* edit = shownEdit(MuEdit::kPassword);
  type("s");
  type("3");
  // The password field reads back the typed characters as plain text, with one change for each of
  // the two keystrokes.
  EXPECT_STREQ(edit->getText(), "s3");
  EXPECT_EQ(changes_.count, 2);
  edit->setText("x");
  EXPECT_STREQ(edit->getText(), "x");
}

TEST_F(MuEditMacTest, OneLineFieldsDropTabsAndNewlinesMultiLineKeepsThem) {
  for (uint32_t t : {MuEdit::kText, MuEdit::kPassword, MuEdit::kMultiline}) {
    SCOPED_TRACE(t);
    MuEditMac* edit = shownEdit(t);
    type("a\tb\nc");
    // One-line fields strip the tab and newline, leaving abc; the multi-line field keeps the
    // string as typed.
    EXPECT_STREQ(edit->getText(), t == MuEdit::kMultiline ? "a\tb\nc" : "abc");
  }
}

TEST_F(MuEditMacTest, AFilterRefusesTextWithoutAChange) {
  MuEditMac* edit = shownEdit(MuEdit::kText);
  // setNumeric installs a filter; the refused x leaves the text at 1 and sends no change, so the
  // count stays at the one from typing 1.
  edit->setNumeric();
  type("1");
  type("x");
  EXPECT_STREQ(edit->getText(), "1");
  EXPECT_EQ(changes_.count, 1);
}

TEST_F(MuEditMacTest, SelectionIsInUtf8BytesOverUtf16Text) {
  MuEditMac* edit = shownEdit(MuEdit::kText);
  // "a", e-acute (2 bytes, 1 unit), a G clef (4 bytes, 2 units), "b".
  type(
      "a\xC3\xA9\xF0\x9D\x84\x9E"
      "b");
  // The selection is read from the window's field editor, which edits the text while the field is
  // focused.
  appkit::FieldEditor* editor = dynamic_cast<appkit::FieldEditor*>(edit->field()->window()->firstResponder());
  ASSERT_NE(editor, nullptr);
  struct Case {
    int32_t start, length;
    size_t location, units;
    int32_t readStart, readLength;
  };
  // The text is 8 bytes (a 0, e-acute 1-2, clef 3-6, b 7) and 5 units (a 0, e-acute 1, clef 2-3, b
  // 4). Bytes 1 for 6 map to units 1 for 3. A start inside a character moves to the next boundary,
  // so 2 for 1 reads back as 3, 0 and 2 for 5 keeps only the clef. A start of -1 puts the caret at
  // unit 5, byte 8.
  for (const Case& c :
       {Case{1, 6, 1, 3, 1, 6}, Case{3, 4, 2, 2, 3, 4},
        // Inside a character: only whole characters.
        Case{2, 1, 2, 0, 3, 0}, Case{4, 1, 4, 0, 7, 0}, Case{2, 5, 2, 2, 3, 4}, Case{-1, 0, 5, 0, 8, 0}}) {
    SCOPED_TRACE(c.start * 100 + c.length);
    edit->setSelection(c.start, c.length);
    EXPECT_EQ(editor->selectedRange().location, c.location);
    EXPECT_EQ(editor->selectedRange().length, c.units);
    int32_t start = -5, length = -5;
    edit->getSelection(start, length);
    EXPECT_EQ(start, c.readStart);
    EXPECT_EQ(length, c.readLength);
  }
}

// An edit that was never edited has no selection to keep.
TEST_F(MuEditMacTest, NeverEditedWithoutAFieldEditorSelectionIsNothing) {
  // The edit is never shown or focused, so it has no field editor: setSelection does nothing and
  // getSelection reports 0, 0.
  std::unique_ptr<MuDialog> d(MuDialog::create("d", "T", {300, 200}, 0, nullptr, nullptr));
  MuEdit* edit = MuEdit::create(d.get(), "e", nullptr, MuEdit::kText, 0);
  edit->setText("hello");
  edit->setSelection(1, 2);
  int32_t start = 9, length = 9;
  edit->getSelection(start, length);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(length, 0);
}

TEST_F(MuEditMacTest, TheSelectionEditingLeftIsReadUntilATextIsSet) {
  MuEditMac* edit = shownEdit(MuEdit::kText);
  type("hello");
  edit->setSelection(1, 3);
  // Another control takes the focus: the field editor leaves the field.
  ASSERT_TRUE(edit->field()->window()->makeFirstResponder(nullptr));
  ASSERT_FALSE(edit->hasFocus());
  int32_t start = -1, length = -1;
  // After the focus leaves, getSelection still reports the selection made while editing.
  edit->getSelection(start, length);
  EXPECT_EQ(start, 1);
  EXPECT_EQ(length, 3);
  // Nothing to set a selection in.
  edit->setSelection(0, 0);
  edit->getSelection(start, length);
  EXPECT_EQ(start, 1);
  EXPECT_EQ(length, 3);
  // Setting the text drops the kept selection, which then reads as 0, 0.
  edit->setText("other");
  edit->getSelection(start, length);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(length, 0);
}

TEST_F(MuEditMacTest, ShiftReturnTypesANewlineOnlyInAMultiLineField) {
  MuEditMac* multi = shownEdit(MuEdit::kMultiline);
  type("a");
  changes_.count = 0;
  // Shift with Return in a multi-line field inserts a newline and sends one change.
  appkit::inject::key(kKeyReturn, "\r", appkit::kModifierShift);
  appkit::inject::handleQueued();
  EXPECT_STREQ(multi->getText(), "a\n");
  EXPECT_EQ(changes_.count, 1);
  // Plain Return is the dialog's.
  EXPECT_FALSE(multi->handleDialogKey(kDefaultButton, false));
  EXPECT_FALSE(multi->handleDialogKey(kCancelButton, true));

  MuEditMac* single = shownEdit(MuEdit::kText);
  type("a");
  // A single-line field declines the key even with the second argument true, and its text is
  // unchanged.
  EXPECT_FALSE(single->handleDialogKey(kDefaultButton, true));
  EXPECT_STREQ(single->getText(), "a");
}

TEST_F(MuEditMacTest, AShiftReturnTheFilterRefusesChangesNothing) {
  struct NoNewline : MuEdit::Filter {
    // Refuses any text that contains a newline.
    bool accept(const char* text) override { return !std::strchr(text, '\n'); }
  } noNewline;
  MuEditMac* multi = shownEdit(MuEdit::kMultiline);
  multi->setFilter(&noNewline);
  type("a");
  changes_.count = 0;
  // Still the edit's key: it does not press the default button.
  EXPECT_TRUE(multi->handleDialogKey(kDefaultButton, true));
  // The filter refused the newline, so the text stays as it was and no change is sent.
  EXPECT_STREQ(multi->getText(), "a");
  EXPECT_EQ(changes_.count, 0);
  // Cleared because noNewline is a local that goes out of scope while the fixture's dialog_,
  // holding the edit, lives on.
  multi->setFilter(nullptr);
}

TEST_F(MuEditMacTest, HeightCoversTheCellAndTheBorderInsets) {
  std::unique_ptr<MuDialog> d(MuDialog::create("d", "T", {300, 200}, 0, nullptr, nullptr));
  auto* bordered = static_cast<MuEditMac*>(MuEdit::create(d.get(), "b", nullptr, MuEdit::kText, 0));
  auto* borderless = static_cast<MuEditMac*>(MuEdit::create(d.get(), "n", nullptr, MuEdit::kText, MuEdit::kBorderless));
  // The bordered edit is 2 taller, matching its top and bottom insets of -1 each.
  EXPECT_EQ(bordered->heightForWidth(100), borderless->heightForWidth(100) + 2);
  // A minimum height wins over the measured one.
  borderless->setMinHeight(500);
  EXPECT_EQ(borderless->heightForWidth(100), 500);
  EXPECT_GT(bordered->heightForLines(3), bordered->heightForLines(1));
  // Zero lines measure the same as one.
  EXPECT_EQ(bordered->heightForLines(0), bordered->heightForLines(1));
}

TEST_F(MuEditMacTest, TheLabelStandsLeftOfTheFieldAndGreysWhenDisabled) {
  const int32_t gap = Mui::instance()->metric(Mui::kLabelGap);
  // "Name" in the fixed text metrics: 4 x 6.5 points.
  const int32_t name = 26;
  auto* edit = static_cast<MuEditMac*>(MuEdit::create(dialog_.get(), "e", "Name", MuEdit::kText, 0));
  LabelledControl* l = edit->labelled();
  ASSERT_NE(l->label(), nullptr);
  // labelWidth is the label text's own width, 26, without the gap.
  EXPECT_EQ(edit->labelWidth(), name);
  // Before any layout sets the columns the field fills the rest.
  edit->setSize({300, edit->heightForWidth(300)});
  EXPECT_EQ(l->label()->frame().origin.x, 0);
  EXPECT_EQ(l->label()->frame().size.width, name);
  // The field starts after label plus gap and takes the rest: 300 - 26 - gap wide.
  EXPECT_EQ(edit->field()->frame().origin.x, name + gap);
  EXPECT_EQ(edit->field()->frame().size.width, 300 - name - gap);
  // The field now starts at the given column, and the label gets that width less the gap.
  edit->setLabelWidth(100, -1);
  EXPECT_EQ(edit->field()->frame().origin.x, 100);
  EXPECT_EQ(l->label()->frame().size.width, 100 - gap);

  auto colour = [&] { return l->labelView()->textStorage()->attributeAt(appkit::kForegroundColorAttributeName, 0); };
  EXPECT_EQ(colour(), appkit::Color::controlTextColor());
  // Disabling greys the label text and disables the field; enabling restores both.
  edit->setEnabled(false);
  EXPECT_EQ(colour(), appkit::Color::disabledControlTextColor());
  EXPECT_FALSE(edit->field()->isEnabled());
  edit->setEnabled(true);
  EXPECT_EQ(colour(), appkit::Color::controlTextColor());
  EXPECT_TRUE(edit->field()->isEnabled());

  // Without a label the field fills the edit.
  auto* bare = static_cast<MuEditMac*>(MuEdit::create(dialog_.get(), "b", nullptr, MuEdit::kText, 0));
  EXPECT_EQ(bare->labelled()->label(), nullptr);
  EXPECT_EQ(bare->labelWidth(), 0);
  // The field is 20 high in a 22-high edit because of its -1 top and bottom insets.
  bare->setSize({300, 22});
  EXPECT_EQ(bare->field()->frame(), appkit::makeRect(0, 0, 300, 20));
}

TEST_F(MuEditMacTest, AWrappedLabelMakesTheEditTaller) {
  const int32_t gap = Mui::instance()->metric(Mui::kLabelGap);
  auto* edit = static_cast<MuEditMac*>(MuEdit::create(dialog_.get(), "e", "A rather long label", MuEdit::kText, 0));
  const int32_t oneLine = edit->heightForWidth(300);
  // Leaves the label 40 points once the gap is taken.
  edit->setLabelWidth(gap + 40, -1);
  // In 40 points the label breaks after each word: four lines of 16.25.
  EXPECT_EQ(edit->heightForWidth(300), 65);
  EXPECT_GT(65, oneLine);
  edit->setSize({300, 65});
  // At 65 high, heightForLines(1) also gives 65, since the wrapped label is taller than one line
  // of field.
  EXPECT_EQ(edit->heightForLines(1), 65);
}

TEST_F(MuEditMacTest, TheFieldDrawsItsBackgroundInTheStylesColour) {
  MuEditMac* edit = shownEdit(MuEdit::kText);
  appkit::TextField* f = edit->field();
  ASSERT_GT(f->bounds().size.width, 10);
  // refreshStyle paints the field with the style's contentBg colour.
  edit->refreshStyle();
  EXPECT_EQ(mui_test::drawnPixel(f, 5, 5), mui_test::pixelOf(ui::getColour("contentBg")));
  auto* editor = dynamic_cast<appkit::FieldEditor*>(f->window()->firstResponder());
  ASSERT_NE(editor, nullptr);
  // Switched off so the check below shows setBackgroundColour turning the editor's background
  // drawing back on.
  editor->setDrawsBackground(false);
  edit->setBackgroundColour("#ff0000");
  EXPECT_EQ(mui_test::drawnPixel(f, 5, 5), 0xff0000ffu);
  EXPECT_TRUE(editor->drawsBackground());
  // A name no one knows: the content background.
  edit->setBackgroundColour("no such colour");
  EXPECT_EQ(mui_test::drawnPixel(f, 5, 5), mui_test::pixelOf(ui::getColour("contentBg")));
}

}  // namespace
}  // namespace mui

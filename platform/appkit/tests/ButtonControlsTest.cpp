/*
 * Drives buttons, pop-ups and combo boxes with synthetic mouse and key events, and checks when
 * each sends its action, how it highlights, moves its state, retains its images and places its
 * title. Each test starts from a reset Application. The fixture's wire() points a control's target
 * and action at one shared counter and gives it a 10 x 10 frame, so the click() helper's press at
 * (1, 1) lands inside it. Tests release their own controls; TearDown then releases the counter.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/appkit/Application.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Font.h"
#include "platform/appkit/Image.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Metrics.h"
#include "platform/appkit/PopUpButton.h"
#include "platform/appkit/Selector.h"
#include "platform/appkit/TextField.h"

namespace appkit {
namespace {

// Counts the actions a control sends.
class ActionCounter : public Responder {
 public:
  ActionCounter() {
    // Counts every act: message whatever its argument. Tests set count back to zero between cases
    // because the one target serves them all.
    setActionHandler(selector("act:"), [this](objc::Object*) { ++count; });
  }
  int count = 0;
};

class ButtonControlsTest : public testing::Test {
 protected:
  void SetUp() override { Application::reset(); }
  void TearDown() override {
    target->release();
    Application::reset();
  }
  template <class C>
  C* wire(C* control) {
    control->setTarget(target);
    control->setAction(selector("act:"));
    control->setFrame(makeRect(0, 0, 10, 10));
    return control;
  }
  // Events are autoreleased.
  static Event* mouse(int type, Point where) { return Event::mouseEvent(type, where, 0, 0, 0, 0, 1, 1); }
  // A press and then a release at the same inside point, with no drag between them: the shortest
  // sequence that counts as a click.
  void click(Control* control) {
    control->mouseDown(mouse(kEventLeftMouseDown, {1, 1}));
    control->mouseUp(mouse(kEventLeftMouseUp, {1, 1}));
  }
  // Destroyed with the fixture after TearDown, so the autoreleased events a test makes are drained
  // only after its controls and the target have been released.
  objc::AutoreleasePool pool_;
  ActionCounter* target = new ActionCounter;
};

// A button acts when the press is released inside it, and shows the
// pressed look only while the pointer holding it down is inside.
TEST_F(ButtonControlsTest, AButtonActsOnAReleaseInsideOnly) {
  struct Step {
    int type;
    Point where;
  };
  struct Case {
    const char* name;
    bool enabled;
    std::vector<Step> steps;
    bool highlightedBeforeRelease;
    int actions;
  };
  const Point in{5, 5}, out{15, 5};
  const Case cases[] = {
      {"press and release inside", true, {{kEventLeftMouseDown, in}, {kEventLeftMouseUp, in}}, true, 1},
      {"dragged out and released outside",
       true,
       {{kEventLeftMouseDown, in}, {kEventLeftMouseDragged, out}, {kEventLeftMouseUp, out}},
       false,
       0},
      {"dragged out and back in",
       true,
       {{kEventLeftMouseDown, in},
        {kEventLeftMouseDragged, out},
        {kEventLeftMouseDragged, in},
        {kEventLeftMouseUp, in}},
       true,
       1},
      {"released inside without a press", true, {{kEventLeftMouseUp, in}}, false, 0},
      {"disabled", false, {{kEventLeftMouseDown, in}, {kEventLeftMouseUp, in}}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The highlight is checked just before each release, when it shows whether the press still
    // counts as inside. For "dragged out and back in", the drag to (15, 5) clears it and the drag
    // back to (5, 5) restores it, so the release finds it on and acts once.
    Button* b = wire(new Button);
    b->setEnabled(c.enabled);
    for (const Step& step : c.steps) {
      if (step.type == kEventLeftMouseUp) {
        EXPECT_EQ(b->isHighlighted(), c.highlightedBeforeRelease);
        b->mouseUp(mouse(step.type, step.where));
      } else if (step.type == kEventLeftMouseDown) {
        b->mouseDown(mouse(step.type, step.where));
        // No action may come from the press itself.
        EXPECT_EQ(target->count, 0) << "acted on the press";
      } else {
        b->mouseDragged(mouse(step.type, step.where));
      }
    }
    // No case leaves the button highlighted after its last step.
    EXPECT_FALSE(b->isHighlighted());
    EXPECT_EQ(target->count, c.actions);
    target->count = 0;
    b->release();
  }
}

// A check box's indicator and title sit in the middle of a frame taller
// than they are; a title that wraps to fill the frame starts at its top.
// (Fixed metrics: 7 points a character, 13 a line; the title wraps to the
// width beside the 22 points of the indicator and gap.)
TEST_F(ButtonControlsTest, ACheckBoxCentresItsContentInATallerFrame) {
  struct Case {
    const char* name;
    const char* title;
    double height;
    // From the frame's top to the indicator's.
    double indicatorTop;
  };
  const Case cases[] = {
      {"as high as its line", "Updates", 18, 2},
      {"one line in 38", "Updates", 38, 12},
      {"no title in 38", "", 38, 12},
      {"two lines in 38", "Automatic updates for the server", 38, 8},
      {"four lines filling the frame", "Automatic updates for the server, checked every day at noon", 52, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both indicator types must be placed the same way. For example, the 38-high frame has 20
    // points more than the 18-high one; half of that moves the indicator from 2 to 12 below the
    // top.
    for (int type : {kButtonSwitch, kButtonRadio}) {
      Button* b = new Button;
      b->setButtonType(type);
      b->setTitle(c.title);
      b->setFrame(makeRect(0, 0, 140, c.height));
      const Rect ring = b->focusRingRect();
      // y grows upward here, so the height minus the ring's maxY is the distance from the frame's
      // top down to the indicator's top.
      EXPECT_EQ(c.height - ring.maxY(), c.indicatorTop);
      b->release();
    }
  }
}

TEST_F(ButtonControlsTest, SpaceClicksTheButtonOnItsReleaseAndOtherKeysPassOn) {
  Button* b = wire(new Button);
  b->setButtonType(kButtonSwitch);
  const auto space = [&](int type, bool repeat = false) {
    // Sends the same Space event to the button directly, as a press or a release depending on
    // type, with the given repeat flag.
    Event* e = Event::keyEvent(type, {}, 0, 0, 0, " ", " ", repeat, 49);
    type == kEventKeyDown ? b->keyDown(e) : b->keyUp(e);
  };
  // A letter key neither clicks nor highlights.
  b->keyDown(Event::keyEvent(kEventKeyDown, {}, 0, 0, 0, "a", "a", false, 0));
  EXPECT_EQ(target->count, 0);
  // Held, repeating: the pressed look, nothing more.
  space(kEventKeyDown);
  space(kEventKeyDown, true);
  EXPECT_TRUE(b->isHighlighted());
  EXPECT_EQ(target->count, 0);
  // The state moves only on the release, not on the press.
  EXPECT_EQ(b->state(), kStateOff);
  space(kEventKeyUp);
  EXPECT_FALSE(b->isHighlighted());
  EXPECT_EQ(target->count, 1);
  EXPECT_EQ(b->state(), kStateOn);
  // A release without its press, and the focus leaving while Space is
  // held, click nothing.
  space(kEventKeyUp);
  space(kEventKeyDown);
  // Losing the focus drops the highlight, so the release that follows has no press to pair with.
  EXPECT_TRUE(b->resignFirstResponder());
  EXPECT_FALSE(b->isHighlighted());
  space(kEventKeyUp);
  EXPECT_EQ(target->count, 1);
  // A disabled button ignores a full press and release.
  b->setEnabled(false);
  space(kEventKeyDown);
  space(kEventKeyUp);
  EXPECT_EQ(target->count, 1);
  b->release();
}

TEST_F(ButtonControlsTest, ClicksMoveTheStateOnAndProgramChangesSendNothing) {
  struct Case {
    int type;
    bool allowsMixed;
    int from;
    int to;
  };
  // With mixed allowed, a switch goes from mixed to on and from off to mixed. A radio button
  // always ends on. A momentary light stays off. Each click still sends one action, even when the
  // state does not change.
  const Case cases[] = {
      {kButtonSwitch, false, kStateOff, kStateOn},
      {kButtonSwitch, false, kStateOn, kStateOff},
      {kButtonSwitch, true, kStateMixed, kStateOn},
      {kButtonSwitch, true, kStateOff, kStateMixed},
      {kButtonRadio, false, kStateOn, kStateOn},
      {kButtonRadio, false, kStateOff, kStateOn},
      {kButtonMomentaryLight, false, kStateOff, kStateOff},
  };
  for (const Case& c : cases) {
    Button* b = wire(new Button);
    b->setButtonType(c.type);
    b->setAllowsMixedState(c.allowsMixed);
    b->setState(c.from);
    // setState sends no action; only the click does.
    EXPECT_EQ(b->state(), c.from);
    EXPECT_EQ(target->count, 0);
    click(b);
    EXPECT_EQ(b->state(), c.to) << c.type << " " << c.from;
    EXPECT_EQ(target->count, 1);
    target->count = 0;
    b->release();
  }
  // Without the mixed state allowed, mixed is taken as on.
  Button* b = new Button;
  b->setState(kStateMixed);
  EXPECT_EQ(b->state(), kStateOn);
  b->release();
}

TEST_F(ButtonControlsTest, ImagesAreRetainedAndWidenTheFit) {
  Button* b = new Button;
  b->setTitle("OK");
  b->sizeToFit();
  const double plain = b->frame().size.width;
  Image* image = new Image({20, 40});
  b->setImage(image);
  b->setAlternateImage(image);
  // One reference is the test's own; the image slot and the alternate image slot each hold one
  // more on the same object.
  EXPECT_EQ(image->retainCount(), 3);
  b->setImagePosition(kImageLeft);
  b->sizeToFit();
  // The image is 20 wide, so placing it to the left must widen the fit by more than that. It is 40
  // high, so the fit must be at least 42.
  EXPECT_GT(b->frame().size.width, plain + 20);
  EXPECT_GE(b->frame().size.height, 42);
  b->setAlternateImage(nullptr);
  EXPECT_EQ(image->retainCount(), 2);
  b->release();
  // Releasing the button gives up the reference still held by the image slot.
  EXPECT_EQ(image->retainCount(), 1);
  image->release();
}

TEST_F(ButtonControlsTest, PopUpSelectsInCodeQuietlyAndReportsTheUsersPick) {
  PopUpButton* p = wire(new PopUpButton);
  p->addItemWithTitle("a");
  p->addItemWithTitle("bbb");
  p->addItemWithTitle("c");
  // The first item added is selected without any call.
  EXPECT_EQ(p->indexOfSelectedItem(), 0);
  EXPECT_STREQ(p->title(), "a");
  p->selectItemAtIndex(2);
  EXPECT_STREQ(p->title(), "c");
  // Removing an item before the selected one keeps "c" selected, now at index 1.
  p->removeItemAtIndex(0);
  EXPECT_EQ(p->indexOfSelectedItem(), 1);
  EXPECT_EQ(target->count, 0);
  // chooseItem stands for the user's pick: it selects the item and sends the action. An index past
  // the end, as in the next call, changes nothing and sends nothing.
  p->chooseItem(0);
  EXPECT_STREQ(p->title(), "bbb");
  EXPECT_EQ(target->count, 1);
  p->chooseItem(5);
  EXPECT_EQ(target->count, 1);
  // -1 clears the selection, and the title becomes empty.
  p->selectItemAtIndex(-1);
  EXPECT_STREQ(p->title(), "");
  p->release();
}

TEST_F(ButtonControlsTest, ThePopUpsArrowsChooseTheNeighbouringItemsUpToTheEnds) {
  PopUpButton* p = wire(new PopUpButton);
  for (const char* title : {"a", "b", "c"}) p->addItemWithTitle(title);
  const struct {
    unsigned short key;
    long selected;
    int actions;
  } steps[] = {{126, 0, 0}, {125, 1, 1}, {125, 2, 2}, {125, 2, 2}, {126, 1, 3}, {0, 1, 3}};
  for (const auto& step : steps) {
    p->keyDown(Event::keyEvent(kEventKeyDown, {}, 0, 0, 0, "", "", false, step.key));
    EXPECT_EQ(p->indexOfSelectedItem(), step.selected) << step.key;
    EXPECT_EQ(target->count, step.actions) << step.key;
  }
  p->release();
}

TEST_F(ButtonControlsTest, ComboBoxTypingClearsTheSelectionAndOnlyEditableBoxesTakeIt) {
  ComboBox* c = wire(new ComboBox);
  c->addItemWithObjectValue("one");
  c->addItemWithObjectValue("two");
  c->selectItemAtIndex(1);
  EXPECT_STREQ(c->stringValue(), "two");
  // Setting the value in code clears the selection quietly.
  c->setStringValue("three");
  EXPECT_EQ(c->indexOfSelectedItem(), -1);
  EXPECT_EQ(target->count, 0);
  // typeText acts as the user's edit, so it sends the action. Once setEditable(false) is called,
  // typing is ignored, but choosing an item still works and still acts.
  c->typeText("four");
  EXPECT_STREQ(c->stringValue(), "four");
  EXPECT_EQ(target->count, 1);
  c->setEditable(false);
  c->typeText("five");
  EXPECT_STREQ(c->stringValue(), "four");
  c->chooseItem(0);
  EXPECT_STREQ(c->stringValue(), "one");
  EXPECT_EQ(target->count, 2);
  c->release();
}

TEST_F(ButtonControlsTest, CellsPlaceTheirTitleAndItsFirstBaseline) {
  // The system font's line is 16.25 points (17 rounded up), its ascender
  // 9.75.
  struct Case {
    const char* name;
    Control* control;
    Rect title;  // in bounds of 100 x 25
    double baseline;
  };
  // The pop-up's 17-point line sits in the middle of 25: (25 - 17) / 2 = 4, and its baseline is 4
  // + 9.75 = 13.75. The fields inset 2 on each side, giving a baseline of 2 + 9.75 = 11.75. A
  // plain control's title takes its whole bounds and has no baseline.
  const Case cases[] = {
      {"pop-up", new PopUpButton, makeRect(kButtonPadding, 4, 100 - kButtonPadding - kPopUpArrowWidth, 17), 13.75},
      {"text field", new TextField, makeRect(2, 2, 96, 21), 11.75},
      {"combo box", new ComboBox, makeRect(2, 2, 96, 21), 11.75},
      {"plain", new Control, makeRect(0, 0, 100, 25), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.control->setFrame(makeRect(0, 0, 100, 25));
    EXPECT_EQ(c.control->cell()->titleRectForBounds(c.control->bounds()), c.title);
    EXPECT_EQ(c.control->firstBaselineOffsetFromTop(), c.baseline);
    c.control->release();
  }
  // A field's own font sets its title.
  auto* field = new TextField(makeRect(0, 0, 100, 3));
  field->setFont(Font::systemFontOfSize(20));
  EXPECT_EQ(field->textCell()->font()->pointSize(), 20);
  // Too low for a title: the drawing rectangle's top.
  EXPECT_EQ(field->firstBaselineOffsetFromTop(), 15);
  field->release();
}

}  // namespace
}  // namespace appkit

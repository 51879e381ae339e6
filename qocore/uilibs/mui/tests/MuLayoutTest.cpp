/*
 * Checks how MuLayout places its children along one axis and measures itself, using children whose
 * natural sizes, modes and visibility are set on their test-backend peers. build creates a layout
 * with spacing 4 in the fixture's dialog and gives each described child its mode and size;
 * placements and ids read the result back in child order. The table-driven tests build a fresh
 * layout per case, size or measure it, compare positions, sizes and layout-check reports, then
 * remove the layout so the next case starts alone. Further tests cover nested layouts laying out
 * up to the dialog, reordering, index access, removal and spacers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "qocore/uilibs/mui/MuControls.h"
#include "qocore/uilibs/mui/MuLayout.h"
#include "qocore/uilibs/mui/MuSpacer.h"
#include "qocore/uilibs/mui/Mui.h"
#include "qocore/uilibs/mui/tests/MuTestSupport.h"
#include "testing/ui/MuTestBackend.h"

namespace {

using mui_test::Placement;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using yarl_test::MuTestBackend;
using yarl_test::MuTestPeer;

// The gap between consecutive visible children, which is why a second child so often starts at
// 10+4 = 14.
constexpr int32_t kSpacing = 4;

// What a child is: a plain element, or a control with its own rules.
enum class Kind { kPlain, kButton, kImageButton, kHyperlink, kChoice, kLabelledChoice };

// One child of a built layout: its natural size and visibility go to its peer, and its mode and
// size go to setChildLayout.
struct Child {
  mui::Size natural;
  uint32_t mode = mui::MuLayout::kNatural;
  // The fixed extent for kFixed or the weight for kWeighted; kNatural children ignore it.
  int32_t size = 1;
  bool visible = true;
  // Measures as a text of 600 square units: width x height stays 600.
  bool text = false;
  Kind kind = Kind::kPlain;
};

// Plain elements get their natural size at creation; controls are created without one, and build
// sets every child's natural size on its peer afterwards.
mui::MuElement* makeChild(mui::MuLayout* layout, const char* id, const Child& c) {
  switch (c.kind) {
    case Kind::kPlain:
      return MuTestBackend::element(layout, id, c.natural);
    case Kind::kButton:
      return mui::MuButton::create(layout, id, "OK", mui::MuButton::kNormal, 0, 0);
    case Kind::kImageButton:
      return mui::MuButton::create(layout, id, nullptr, mui::MuButton::kCustom, mui::MuButton::kBorderless, 1);
    case Kind::kHyperlink:
      return mui::MuButton::create(layout, id, "Learn more", mui::MuButton::kHyperlink, 0, 0);
    case Kind::kChoice:
      return mui::MuChoice::create(layout, id, nullptr, 0);
    case Kind::kLabelledChoice:
      return mui::MuChoice::create(layout, id, "Language:", 0);
  }
  // Reached only for a value outside the enumerators.
  return nullptr;
}

// Collects each report as the element's id followed by the message, the form the expected lists
// use.
class Reports : public mui::MuLayoutCheckObserver {
 public:
  void report(mui::MuElement* e, const char* message) override { seen.push_back(mui_test::idOf(e) + " " + message); }
  std::vector<std::string> seen;
};

class MuLayoutTest : public mui_test::MuTest {
 protected:
  // A layout in the dialog, with children "c0", "c1"... as described.
  mui::MuLayout* build(uint32_t direction, const std::vector<Child>& children) {
    mui::MuLayout* layout = mui::MuLayout::create(dialog.get(), "lay", direction);
    layout->setSpacing(kSpacing);
    for (size_t i = 0; i < children.size(); ++i) {
      const Child& c = children[i];
      mui::MuElement* e = makeChild(layout, ("c" + std::to_string(i)).c_str(), c);
      // Each child gets its mode right after creation, before its peer's natural size and
      // visibility are set.
      layout->setChildLayout(e, c.mode, c.size);
      MuTestPeer* peer = MuTestBackend::peerOf(e);
      peer->natural = c.natural;
      peer->visible = c.visible;
      if (c.text) {
        // These measures preserve the area, so 50 wide gives 600/50 = 12 high; std::max keeps a 0
        // argument from dividing by zero.
        peer->widthFor = [](int32_t h) { return 600 / std::max(h, 1); };
        peer->heightFor = [](int32_t w) { return 600 / std::max(w, 1); };
      }
    }
    return layout;
  }

  // Includes hidden children, which read as an empty placement.
  static std::vector<Placement> placements(mui::MuLayout* layout) {
    std::vector<Placement> out;
    for (int32_t i = 0; i < layout->childCount(); ++i) {
      mui::MuElement* e = layout->childAt(i);
      out.push_back(mui_test::placement(e));
    }
    return out;
  }

  static std::vector<std::string> ids(mui::MuLayout* layout) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < layout->childCount(); ++i) out.push_back(mui_test::idOf(layout->childAt(i)));
    return out;
  }

  std::unique_ptr<mui::MuDialog> dialog = makeDialog("dlg");
};

constexpr uint32_t kV = mui::MuLayout::kVertical;
constexpr uint32_t kH = mui::MuLayout::kHorizontal;
constexpr uint32_t kFixed = mui::MuLayout::kFixed;
constexpr uint32_t kWeighted = mui::MuLayout::kWeighted;

TEST_F(MuLayoutTest, RelayoutPlacesTheVisibleChildren) {
  struct Case {
    const char* name;
    uint32_t direction;
    mui::Size size;
    std::vector<Child> children;
    std::vector<Placement> expected;
    std::vector<std::string> reports;
  };
  // Vertical children are stretched across to the layout's width unless an alignment says
  // otherwise. In "fixed and weighted", 200 minus the fixed 50 and two gaps of 4 leaves 142,
  // shared 1:3 and rounded down to 35 and 106, so one unit stays unused at the end. The next case
  // splits 18-8 = 10 as 3, 3, 3 with one spare. In "overflow", c1 ends at 104+80 = 184, 34 past
  // 150, and the weighted c2 gets 0 at 188, 38 past.
  const std::vector<Case> cases = {
      {"natural", kV, {100, 200}, {{{30, 10}}, {{40, 20}}}, {{0, 0, 100, 10}, {0, 14, 100, 20}}, {}},
      {"fixed and weighted",
       kV,
       {100, 200},
       {{{10, 5}, kFixed, 50}, {{10, 5}, kWeighted, 1}, {{10, 5}, kWeighted, 3}},
       {{0, 0, 100, 50}, {0, 54, 100, 35}, {0, 93, 100, 106}},
       {}},
      {"the remainder stays empty at the end",
       kV,
       {100, 18},
       {{{10, 0}, kWeighted, 1}, {{10, 0}, kWeighted, 1}, {{10, 0}, kWeighted, 1}},
       {{0, 0, 100, 3}, {0, 7, 100, 3}, {0, 14, 100, 3}},
       {}},
      {"overflow",
       kV,
       {100, 150},
       {{{10, 100}, kFixed, 100}, {{10, 80}}, {{10, 0}, kWeighted, 1}},
       {{0, 0, 100, 100}, {0, 104, 100, 80}, {0, 188, 100, 0}},
       {"c1 Overflowing V layout by 34 units", "c2 Overflowing V layout by 38 units"}},
      {"a hidden child takes no room",
       kV,
       {100, 200},
       {{{10, 10}}, {{10, 50}, 0, 1, false}, {{10, 20}}},
       {{0, 0, 100, 10}, {0, 0, 0, 0}, {0, 14, 100, 20}},
       {}},
      {"alignments",
       kV,
       {10, 200},
       {{{7, 5}, 0x10},
        {{7, 5}, 0x20},
        {{7, 5}, 0x30},
        {{7, 5}, 0x00},
        {{7, 5}, 0x40},
        {{12, 5}, 0x30},
        {{7, 20}, 0x32, 1}},
       {{0, 0, 7, 5}, {3, 9, 7, 5}, {1, 18, 7, 5}, {0, 27, 10, 5}, {0, 36, 7, 5}, {0, 45, 10, 5}, {1, 54, 7, 146}},
       {}},
      {"horizontal",
       kH,
       {100, 30},
       {{{10, 5}}, {{5, 5}, kFixed, 20}, {{5, 5}, kWeighted, 2}},
       {{0, 0, 10, 30}, {14, 0, 20, 30}, {38, 0, 62, 30}},
       {}},
      {"horizontal overflow",
       kH,
       {20, 10},
       {{{15, 5}}, {{10, 5}, kFixed, 10}},
       {{0, 0, 15, 10}, {19, 0, 10, 10}},
       {"c1 Overflowing H layout by 9 units"}},
      {"a child's own overflow",
       kV,
       {50, 100},
       {{{50, 30}, kFixed, 20}},
       {{0, 0, 50, 20}},
       {"c0 Overflowing by 10 units"}},
      // A one-line control keeps its natural width: narrower, its title is
      // cut.  Wrapping text (a hyperlink, a choice's label) and plain
      // elements are measured by their height alone.
      {"one-line controls squeezed",
       kH,
       {74, 10},
       {{{30, 10}, kWeighted, 1, true, false, Kind::kButton},
        {{30, 10}, kWeighted, 1, true, false, Kind::kImageButton},
        {{30, 10}, kWeighted, 1, true, false, Kind::kHyperlink},
        {{30, 10}, kWeighted, 1, true, false, Kind::kChoice},
        {{30, 10}, kWeighted, 1, true, false, Kind::kLabelledChoice},
        {{30, 10}, kWeighted, 1}},
       {{0, 0, 9, 10}, {13, 0, 9, 10}, {26, 0, 9, 10}, {39, 0, 9, 10}, {52, 0, 9, 10}, {65, 0, 9, 10}},
       {"c0 Narrower than its natural width by 21 units", "c1 Narrower than its natural width by 21 units",
        "c3 Narrower than its natural width by 21 units"}},
      {"one-line controls at their natural width",
       kH,
       {98, 10},
       {{{30, 10}, kWeighted, 1, true, false, Kind::kButton},
        {{30, 10}, kWeighted, 1, true, false, Kind::kImageButton},
        {{30, 10}, kWeighted, 1, true, false, Kind::kChoice}},
       {{0, 0, 30, 10}, {34, 0, 30, 10}, {68, 0, 30, 10}},
       {}},
      {"weight 0 takes no share",
       kV,
       {100, 50},
       {{{10, 0}, kWeighted, 0}, {{10, 0}, kWeighted, 1}, {{10, 0}, kWeighted, -3}},
       {{0, 0, 100, 0}, {0, 4, 100, 42}, {0, 50, 100, 0}},
       {}},
      {"an unknown direction places nothing", 2, {100, 100}, {{{10, 0}}}, {{0, 0, 0, 0}}, {}},
  };
  // Alignments, in a layout 10 wide with children 7 wide: 0x10 puts a child at x 0, 0x20 at 10-7 =
  // 3, and 0x30 centres it at (10-7)/2 = 1. 0x00 stretches it to 10, and 0x40 places it like 0x10.
  // A child wider than the layout is clamped to 10 at x 0. The last mode, 0x32, also takes the
  // remaining height, 200-54 = 146.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In the squeezed row, 74 minus five gaps of 4 leaves 54, or 9 for each of six equal weights.
    // Only the button, the image button and the unlabelled choice report being 30-9 = 21 narrower;
    // at 98 each child gets exactly its natural 30. Weights of 0 or below take no share, so all 42
    // units go to c1, and direction 2 places no child.
    mui::MuLayout* layout = build(c.direction, c.children);
    layout->setSize(c.size);
    EXPECT_THAT(placements(layout), ElementsAreArray(c.expected));
    Reports reports;
    // Reports name the direction for a child that ends past the layout, and no direction for a
    // child that needs more than its own slot, as in "a child's own overflow", where a natural 30
    // exceeds the fixed 20 by 10.
    layout->checkLayout(&reports);
    EXPECT_THAT(reports.seen, ElementsAreArray(c.reports));
    // Removing the layout destroys it with its children before the next case builds its own.
    dialog->remove(layout);
  }
}

// A vertical layout's heightForWidth sums its children and gaps, and its widthForHeight takes the
// widest child. For "natural and fixed" that is 10+20+50+4+4 = 88 high and the widest of 30, 40
// and 25, which is 40. Horizontal layouts swap the roles: 10+4+20 = 34 wide and 8 high.
TEST_F(MuLayoutTest, MeasuresAlongAndAcrossTheAxis) {
  struct Case {
    const char* name;
    uint32_t direction;
    std::vector<Child> children;
    int32_t width;
    int32_t heightForWidth;
    int32_t height;
    int32_t widthForHeight;
  };
  const std::vector<Case> cases = {
      {"natural and fixed", kV, {{{30, 10}}, {{40, 20}}, {{25, 9}, kFixed, 50}}, 100, 88, 200, 40},
      // The weighted child gets at least its natural 30 once shared by 2.
      {"weighted", kV, {{{30, 10}}, {{20, 30}, kWeighted, 2}}, 100, 44, 100, 30},
      {"text given the room left", kV, {{{10, 20}, kFixed, 20}, {{}, kWeighted, 1, true, true}}, 50, 36, 100, 10},
      {"text in a short layout", kV, {{{10, 20}, kFixed, 20}, {{}, kWeighted, 1, true, true}}, 50, 36, 44, 30},
      {"horizontal", kH, {{{10, 5}}, {{20, 8}, kFixed, 20}}, 100, 8, 50, 34},
      {"hidden children count nothing", kH, {{{10, 5}}, {{20, 80}, kFixed, 20, false}}, 100, 5, 50, 10},
      {"no children measure 0", kV, {}, 100, 0, 100, 0},
      {"only hidden children measure 0", kV, {{{10, 5}, 0, 1, false}}, 100, 0, 100, 0},
      {"weight 0 takes no share", kV, {{{10, 5}, kWeighted, 0}, {{10, 7}}}, 100, 11, 50, 10},
      {"an unknown direction measures 0", 2, {{{10, 5}}}, 100, 0, 100, 0},
  };
  // A text child is measured in the room the others leave. At height 100 it gets 100-20-4 = 76, so
  // it needs 600/76 = 7 wide and the layout's width is the plain child's 10; at 44 it gets 20 and
  // needs 30. A weight-0 child adds its gap but no height: 0+4+7 = 11.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mui::MuLayout* layout = build(c.direction, c.children);
    EXPECT_EQ(layout->heightForWidth(c.width), c.heightForWidth);
    EXPECT_EQ(layout->widthForHeight(c.height), c.widthForHeight);
    dialog->remove(layout);
  }
}

// The row is made directly through create, with its own spacing of 2 and no setChildLayout call.
// Its width is 20+2+30 = 52, and its height of 12 is placed below c0 at 10+4 = 14, stretched to
// the column's width; b sits at 20+2 = 22 inside the row.
TEST_F(MuLayoutTest, NestedLayoutsMeasureAndPlaceTheirChildren) {
  mui::MuLayout* column = build(kV, {{{30, 10}}});
  mui::MuLayout* row = mui::MuLayout::create(column, "row", kH);
  row->setSpacing(2);
  MuTestBackend::element(row, "a", {20, 12});
  MuTestBackend::element(row, "b", {30, 6});
  EXPECT_EQ(column->widthForHeight(0), 52);
  EXPECT_EQ(column->heightForWidth(100), 10 + kSpacing + 12);
  column->setSize({100, 100});
  EXPECT_EQ(row->getPosition(), (mui::Point{0, 14}));
  EXPECT_EQ(row->getSize(), (mui::Size{100, 12}));
  EXPECT_EQ(column->findElement("row.b")->getPosition(), (mui::Point{22, 0}));

  // A child that changed size has its container and every ancestor lay out
  // again, up to the dialog, which places the column as its content.
  MuTestBackend::peerOf(column->findElement("row.b"))->natural = {30, 16};
  // Gives the row a fixed 16 so the taller b fits. childChanged then lays out every container up
  // the chain again, and the dialog resizes the column to its content area, which the expected
  // sizes give as 300-32 by 400-32.
  column->setChildLayout(row, kFixed, 16);
  row->childChanged();
  EXPECT_EQ(column->getSize(), (mui::Size{300 - 32, 400 - 32}));
  EXPECT_EQ(row->getSize(), (mui::Size{300 - 32, 16}));
  EXPECT_EQ(column->findElement("row.b")->getSize(), (mui::Size{30, 16}));
}

// kFront and kEnd ignore the reference, while kBefore and kAfter place the child relative to it. A
// null reference with kBefore puts the child at the end. A child placed after itself ends up last,
// because it is taken out before the reference is looked for, and any other value acts as before.
TEST_F(MuLayoutTest, MoveChildPutsTheChildBackWhereAsked) {
  struct Case {
    const char* child;
    int32_t where;
    const char* reference;
    std::vector<std::string> order;
  };
  const std::vector<Case> cases = {
      {"c0", mui::MuLayout::kFront, nullptr, {"c0", "c1", "c2"}},
      {"c2", mui::MuLayout::kFront, nullptr, {"c2", "c0", "c1"}},
      {"c0", mui::MuLayout::kEnd, nullptr, {"c1", "c2", "c0"}},
      {"c2", mui::MuLayout::kBefore, "c0", {"c2", "c0", "c1"}},
      {"c0", mui::MuLayout::kAfter, "c2", {"c1", "c2", "c0"}},
      {"c0", mui::MuLayout::kAfter, "c1", {"c1", "c0", "c2"}},
      {"c1", mui::MuLayout::kAfter, "c1", {"c0", "c2", "c1"}},  // itself is no longer there
      {"c0", 7, "c2", {"c1", "c0", "c2"}},                      // other values: before
      {"c0", mui::MuLayout::kBefore, nullptr, {"c1", "c2", "c0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.child << " " << c.where << " " << (c.reference ? c.reference : "-"));
    mui::MuLayout* layout = build(kV, {{{10, 10}}, {{10, 20}}, {{10, 30}}});
    layout->setSize({10, 100});
    // Each case starts from c0, c1, c2 in a fresh layout of height 100, and exactly one reorder
    // reaches the backend layout per move.
    layout->moveChild(layout->findElement(c.child), c.where, c.reference ? layout->findElement(c.reference) : nullptr);
    EXPECT_EQ(ids(layout), c.order);
    EXPECT_EQ(static_cast<yarl_test::MuTestLayout*>(layout)->reorders, 1);
    // Laid out again in the new order.
    EXPECT_EQ(layout->childAt(0)->getPosition().y, 0);
    // The second child's y equals the first child's height plus the gap, showing the layout placed
    // the children in their new order rather than keeping the old positions.
    EXPECT_EQ(layout->childAt(1)->getPosition().y, layout->childAt(0)->getSize().height + kSpacing);
    dialog->remove(layout);
  }
}

TEST_F(MuLayoutTest, ChildrenByIndexAndRemoval) {
  mui::MuLayout* layout = build(kV, {{{10, 10}}, {{10, 20}}, {{10, 30}}});
  // childAt counts negative indexes from the end, -1 for the last and -3 for the first of three;
  // beyond either end it gives null.
  EXPECT_EQ(mui_test::idOf(layout->childAt(-1)), "c2");
  EXPECT_EQ(mui_test::idOf(layout->childAt(-3)), "c0");
  EXPECT_EQ(layout->childAt(-4), nullptr);
  EXPECT_EQ(layout->childAt(3), nullptr);
  EXPECT_EQ(layout->childCount(), 3);

  mui::MuElement* stranger = MuTestBackend::element(dialog.get(), "stranger");
  // removeChild of a non-child leaves the layout unchanged, while remove of a child takes it out
  // and keeps the order of the rest.
  layout->removeChild(stranger);  // not a child: ignored
  EXPECT_EQ(layout->childCount(), 3);
  layout->remove(layout->childAt(1));
  EXPECT_EQ(ids(layout), (std::vector<std::string>{"c0", "c2"}));
  layout->removeAll();
  EXPECT_EQ(layout->childCount(), 0);

  // A layout's describe adds its element and direction lines after the common state lines.
  EXPECT_STREQ(layout->describe().c_str(),
               "shown 0\nenabled 1\nlocked 0\npos 0,0\nsize 0,0\nelement Layout\ntype Vertical\n");
  // The same abort is checked twice so that two separate parts of its message can be matched: the
  // failed condition with its file, and the line naming the element and the layout.
  EXPECT_EXIT(layout->setChildLayout(stranger, 0, 1), testing::KilledBySignal(SIGABRT),
              HasSubstr("Assertion 'i != children.end()' failed at qocore/uilibs/mui/MuLayout.cpp:"));
  EXPECT_EXIT(layout->setChildLayout(stranger, 0, 1), testing::KilledBySignal(SIGABRT),
              HasSubstr(": Element 'stranger' is not a child of 'lay'"));
  EXPECT_EXIT(layout->moveChild(stranger, 0, nullptr), testing::KilledBySignal(SIGABRT),
              HasSubstr("Assertion 'i != children.end()' failed"));
  EXPECT_EXIT(layout->addChild(nullptr), testing::KilledBySignal(SIGABRT), HasSubstr("Assertion 'element' failed"));
}

TEST_F(MuLayoutTest, SpacersTakeTheToolkitSpacerSize) {
  mui::MuLayout* layout = build(kV, {{{10, 10}}});
  // addSpacer adds a fixed spacer sized so that it and one gap together make the toolkit spacer
  // metric, 36+4 here. The element added after it is expected to be weighted with weight 1, though
  // the test never sets its mode.
  mui::MuSpacer* spacer = layout->addSpacer(true);
  mui::MuElement* after = MuTestBackend::element(layout, "after", {10, 5});
  uint32_t mode = 0;
  int32_t size = 0;
  ASSERT_TRUE(layout->childLayout(spacer, mode, size));
  EXPECT_EQ(mode, kFixed);
  EXPECT_EQ(size, mui::Mui::instance()->metric(mui::Mui::kSpacerSize) - kSpacing);
  EXPECT_EQ(size, 36);
  ASSERT_TRUE(layout->childLayout(after, mode, size));
  EXPECT_EQ(mode, kWeighted);
  EXPECT_EQ(size, 1);

  // c0 takes 10, the spacer 36 at 14, and the weighted element the remaining 200-54 = 146 at 54.
  layout->setSize({100, 200});
  EXPECT_THAT(placements(layout),
              ElementsAre(Placement{0, 0, 100, 10}, Placement{0, 14, 100, 36}, Placement{0, 54, 100, 146}));
  EXPECT_STREQ(spacer->describe().c_str(), "0,14 100x36");
  EXPECT_STREQ(spacer->typeName(), "spacer");
  EXPECT_EQ(spacer->id(), nullptr);
  EXPECT_EQ(spacer->widthForHeight(999), 0);

  // A hidden spacer reads as empty and takes no room.
  spacer->setVisible(false);
  // A hidden spacer reports an empty size and, after relayout, takes neither room nor a gap, so
  // the next element moves up to 10+4 = 14.
  EXPECT_EQ(spacer->getSize(), (mui::Size{}));
  layout->relayout();
  EXPECT_EQ(after->getPosition().y, 14);

  // A spacer created with an explicit width and height measures as those values whatever it is
  // given, and it is appended as the last child.
  mui::MuSpacer* fixed = mui::MuSpacer::create(layout, 7, 9);
  EXPECT_EQ(fixed->widthForHeight(0), 7);
  EXPECT_EQ(fixed->heightForWidth(1000), 9);
  EXPECT_EQ(layout->childAt(-1), fixed);
}

}  // namespace

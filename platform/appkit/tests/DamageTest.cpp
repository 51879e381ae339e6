// A window's damage: marks collect as a set of rectangles, and the rule
// that merges them into the rectangles a pass paints.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "platform/appkit/Damage.h"

namespace appkit {
namespace {

// Boxes compare as their text, which a failure prints.
std::string text(const std::vector<BoxRec>& boxes) {
  std::string out;
  for (const BoxRec& b : boxes)
    out += "[" + std::to_string(b.x1) + "," + std::to_string(b.y1) + " " + std::to_string(b.x2) + "," +
           std::to_string(b.y2) + "]";
  return out;
}

std::string sorted(std::vector<BoxRec> boxes) {
  std::sort(boxes.begin(), boxes.end(),
            [](const BoxRec& a, const BoxRec& b) { return std::tie(a.y1, a.x1) < std::tie(b.y1, b.x1); });
  return text(boxes);
}

bool inside(const BoxRec& inner, const BoxRec& outer) {
  return outer.x1 <= inner.x1 && outer.y1 <= inner.y1 && inner.x2 <= outer.x2 && inner.y2 <= outer.y2;
}

bool overlap(const BoxRec& a, const BoxRec& b) { return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2; }

// Every box given (but an empty one) lies in one painted box, and no pixel
// is painted twice.
void expectCoveredOnce(const std::vector<BoxRec>& given, const std::vector<BoxRec>& painted) {
  for (const BoxRec& g : given)
    EXPECT_TRUE(g.x1 >= g.x2 || g.y1 >= g.y2 ||
                std::any_of(painted.begin(), painted.end(), [&](const BoxRec& p) { return inside(g, p); }))
        << text({g}) << " not in " << text(painted);
  for (size_t i = 0; i < painted.size(); ++i)
    for (size_t j = i + 1; j < painted.size(); ++j) EXPECT_FALSE(overlap(painted[i], painted[j])) << text(painted);
}

TEST(DamageTest, TheMergeRule) {
  struct Case {
    const char* name;
    std::vector<BoxRec> given;
    std::vector<BoxRec> painted;
  };
  // Twelve squares far apart from one another.
  std::vector<BoxRec> scattered;
  for (int i = 0; i < 12; ++i)
    scattered.push_back({static_cast<int16_t>(i * 2000), 0, static_cast<int16_t>(i * 2000 + 10), 10});
  const Case cases[] = {
      {"far apart: each its own", {{0, 0, 20, 20}, {300, 200, 340, 230}}, {{0, 0, 20, 20}, {300, 200, 340, 230}}},
      {"side by side, a gap between: one", {{0, 0, 10, 10}, {12, 0, 22, 10}}, {{0, 0, 22, 10}}},
      // The enclosing box adds 2,500 pixels, less than a rectangle costs.
      {"an L of a few pixels more: one", {{0, 0, 60, 10}, {0, 10, 10, 60}}, {{0, 0, 60, 60}}},
      // It would add 4,500.
      {"an L of many pixels more: two", {{0, 0, 100, 10}, {0, 10, 10, 60}}, {{0, 0, 100, 10}, {0, 10, 10, 60}}},
      // The two bars merge first (800 more pixels); their box then
      // crosses the wide one, which joins it.
      {"a box the merged one crosses joins it",
       {{0, 0, 40, 10}, {0, 30, 40, 40}, {35, 15, 200, 25}},
       {{0, 0, 200, 40}}},
      {"empty boxes: nothing", {{5, 5, 5, 9}, {7, 7, 9, 7}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<BoxRec> painted = mergeForPainting(c.given);
    EXPECT_EQ(sorted(painted), sorted(c.painted));
    expectCoveredOnce(c.given, painted);
  }
  // Too many: no more than a pass paints, however far apart.
  const std::vector<BoxRec> painted = mergeForPainting(scattered);
  EXPECT_EQ(painted.size(), Damage::kMaxRects) << text(painted);
  expectCoveredOnce(scattered, painted);
}

TEST(DamageTest, MarksCollectAsASetOfRectangles) {
  Damage damage;
  EXPECT_TRUE(damage.empty());
  damage.add({0, 0, 10, 10});
  damage.add({5, 5, 15, 15});
  damage.add({100, 100, 110, 120});
  damage.add({50, 50, 50, 60});  // empty: nothing
  long area = 0;
  for (const BoxRec& b : damage.boxes()) area += long{b.x2 - b.x1} * (b.y2 - b.y1);
  // What the three cover, the overlap once.
  EXPECT_EQ(area, 100 + 100 - 25 + 200);
  expectCoveredOnce(damage.boxes(), damage.boxes());
  EXPECT_EQ(sorted(damage.paintBoxes()), sorted({{0, 0, 15, 15}, {100, 100, 110, 120}}));
  EXPECT_EQ(text({damage.extents()}), text({{0, 0, 110, 120}}));

  // Only what lies within the window is kept.
  damage.clip({8, 8, 105, 105});
  EXPECT_EQ(sorted(damage.paintBoxes()), sorted({{8, 8, 15, 15}, {100, 100, 105, 105}}));
  damage.clear();
  EXPECT_TRUE(damage.empty());
  EXPECT_TRUE(damage.paintBoxes().empty());
}

// Each mark costs a bounded time however many came before: marks far
// apart, more than a pass paints box by box, leave the region its extents,
// which a pass paints then anyway.
TEST(DamageTest, ManyMarksFarApartLeaveABoundedRegion) {
  Damage damage;
  std::vector<BoxRec> marked;
  // 16,000 dots, none touching another.
  for (int i = 0; i < 16000; ++i) {
    const auto x = static_cast<int16_t>(i % 128 * 4), y = static_cast<int16_t>(i / 128 * 4);
    marked.push_back({x, y, static_cast<int16_t>(x + 1), static_cast<int16_t>(y + 1)});
    damage.add(marked.back());
  }
  EXPECT_LE(damage.boxes().size(), Damage::kMostSearched);
  expectCoveredOnce(marked, damage.boxes());
  EXPECT_EQ(sorted(damage.paintBoxes()), sorted({{0, 0, 509, 497}}));
  // Up to that many, the region is exactly what was marked.
  Damage few;
  for (size_t i = 0; i < Damage::kMostSearched; ++i) few.add(marked[i]);
  EXPECT_EQ(sorted(few.boxes()), sorted({marked.begin(), marked.begin() + Damage::kMostSearched}));
}

}  // namespace
}  // namespace appkit

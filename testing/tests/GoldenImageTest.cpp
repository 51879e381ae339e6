// The golden images' comparison: which pixels differ beyond the
// tolerance, how many, and the rectangle around them.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/GoldenImage.h"

namespace yarl_test {
namespace {

// A grey image of the size, with the pixels given set to their values.
GoldenImage imageWith(int width, int height, const std::vector<std::pair<std::pair<int, int>, uint32_t>>& set = {}) {
  GoldenImage image{width, height,
                    std::vector<uint32_t>(static_cast<size_t>(width) * static_cast<size_t>(height), 0xFF808080u)};
  for (const auto& [at, value] : set)
    image.pixels[static_cast<size_t>(at.second) * static_cast<size_t>(width) + static_cast<size_t>(at.first)] = value;
  return image;
}

TEST(GoldenImageTest, CountsTheDifferingPixelsAndBoundsThem) {
  struct Case {
    const char* what;
    GoldenImage changed;
    long count;
    int left, top, right, bottom;
  };
  // The base is 6 by 4; a channel 24 away is within the tolerance, 25 is
  // not, on any channel, alpha too.
  const Case cases[] = {
      {"the same", imageWith(6, 4), 0, 0, 0, -1, -1},
      {"a channel within the tolerance", imageWith(6, 4, {{{2, 1}, 0xFF808098u}, {{5, 3}, 0xE7808080u}}), 0, 0, 0, -1,
       -1},
      {"one pixel", imageWith(6, 4, {{{3, 1}, 0xFF808099u}}), 1, 3, 1, 3, 1},
      {"alpha alone", imageWith(6, 4, {{{0, 3}, 0xE6808080u}}), 1, 0, 3, 0, 3},
      {"two apart", imageWith(6, 4, {{{1, 2}, 0xFF008080u}, {{4, 0}, 0xFF80FF80u}}), 2, 1, 0, 4, 2},
      {"the corners", imageWith(6, 4, {{{0, 0}, 0u}, {{5, 0}, 0u}, {{0, 3}, 0u}, {{5, 3}, 0u}}), 4, 0, 0, 5, 3},
  };
  const GoldenImage base = imageWith(6, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<ImageDifference> d = differenceOf(c.changed, base);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->count, c.count);
    EXPECT_EQ((std::vector<int>{d->left, d->top, d->right, d->bottom}),
              (std::vector<int>{c.left, c.top, c.right, c.bottom}));
    EXPECT_EQ(differingPixels(c.changed, base), c.count);
    EXPECT_EQ(goldenMatches(c.changed, base), c.count <= kGoldenAllowedPixels);
  }
}

TEST(GoldenImageTest, ImagesOfDifferentSizesAreNotCompared) {
  for (const auto& [width, height] : {std::pair{5, 4}, std::pair{6, 5}, std::pair{4, 6}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const GoldenImage other = imageWith(width, height);
    EXPECT_EQ(differenceOf(other, imageWith(6, 4)).has_value(), false);
    EXPECT_EQ(differingPixels(other, imageWith(6, 4)), -1);
    EXPECT_FALSE(goldenMatches(other, imageWith(6, 4)));
  }
}

}  // namespace
}  // namespace yarl_test

#include "platform/appkit/Damage.h"

#include <algorithm>
#include <limits>

namespace appkit {

namespace {

int64_t area(const BoxRec& b) noexcept { return int64_t{b.x2 - b.x1} * (b.y2 - b.y1); }

bool isEmpty(const BoxRec& b) noexcept { return b.x1 >= b.x2 || b.y1 >= b.y2; }

BoxRec hull(const BoxRec& a, const BoxRec& b) noexcept {
  return {std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2)};
}

bool overlap(const BoxRec& a, const BoxRec& b) noexcept {
  return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

// Merges into `merged` every box of `boxes` it crosses, and every box the
// grown box then crosses, taking them out of `boxes`.
void absorb(BoxRec& merged, std::vector<BoxRec>& boxes) {
  for (bool grew = true; grew;) {
    grew = false;
    for (size_t k = 0; k < boxes.size(); ++k) {
      if (!overlap(merged, boxes[k])) continue;
      merged = hull(merged, boxes[k]);
      boxes.erase(boxes.begin() + static_cast<ptrdiff_t>(k));
      grew = true;
      break;
    }
  }
}

}  // namespace

std::vector<BoxRec> mergeForPainting(std::vector<BoxRec> boxes) {
  std::erase_if(boxes, isEmpty);
  if (boxes.size() > Damage::kMostSearched) {
    BoxRec all = boxes.front();
    for (const BoxRec& b : boxes) all = hull(all, b);
    return {all};
  }
  while (boxes.size() > 1) {
    size_t first = 0, second = 1;
    int64_t least = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i < boxes.size(); ++i)
      for (size_t j = i + 1; j < boxes.size(); ++j) {
        const int64_t added = area(hull(boxes[i], boxes[j])) - area(boxes[i]) - area(boxes[j]);
        if (added < least) least = added, first = i, second = j;
      }
    if (least > Damage::kRectCost && boxes.size() <= Damage::kMaxRects) break;
    BoxRec merged = hull(boxes[first], boxes[second]);
    boxes.erase(boxes.begin() + static_cast<ptrdiff_t>(second));
    boxes.erase(boxes.begin() + static_cast<ptrdiff_t>(first));
    absorb(merged, boxes);
    boxes.push_back(merged);
  }
  return boxes;
}

Damage::Damage() noexcept { miRegionInit(&region_, BoxRec{0, 0, 0, 0}); }

Damage::~Damage() { miRegionUninit(&region_); }

void Damage::add(const BoxRec& box) {
  if (isEmpty(box)) return;
  const BoxRec all = empty() ? box : hull(region_.extents, box);
  RegionRec added;
  miRegionInit(&added, box);
  if (!miUnion(&region_, &region_, &added)) return recover(all);
  // Each union walks every box held: past what a pass would paint box by
  // box, the region becomes its extents, which a pass paints then anyway,
  // so that a mark costs a bounded time however many came before.
  if (static_cast<size_t>(miRegionNumRects(&region_)) > kMostSearched) recover(all);
}

void Damage::clip(const BoxRec& box) {
  if (empty()) return;
  const BoxRec all = region_.extents;
  RegionRec within;
  miRegionInit(&within, box);
  if (!miIntersect(&region_, &region_, &within)) {
    recover(all);
    if (!miIntersect(&region_, &region_, &within)) clear();
  }
}

void Damage::clear() noexcept {
  miRegionUninit(&region_);
  miRegionInit(&region_, BoxRec{0, 0, 0, 0});
}

void Damage::recover(const BoxRec& box) noexcept {
  // Painting more than was marked is only slower; painting less would
  // leave stale pixels.
  miRegionUninit(&region_);
  miRegionInit(&region_, box);
}

std::vector<BoxRec> Damage::boxes() const {
  const BoxRec* rects = miRegionRects(&region_);
  return {rects, rects + miRegionNumRects(&region_)};
}

std::vector<BoxRec> Damage::paintBoxes() const { return mergeForPainting(boxes()); }

}  // namespace appkit

#pragma once
// A window's damage: what was marked for redrawing since the last display
// pass, as a set of rectangles of device pixels (a region of
// qocore/base/region, in the window's base orientation: y upwards), and
// the rectangles a pass paints and puts on the display for it.
//
// Every rectangle painted costs a walk of the view tree and requests to
// the display beside its pixels.  So two changes far apart are painted as
// two rectangles, each its own area, while rectangles whose smallest
// enclosing rectangle adds fewer pixels than one more rectangle costs are
// painted as that one, and a region of many rectangles in a few.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qocore/base/region/miregion.h"

namespace appkit {

class Damage {
 public:
  // The pixels one more rectangle is worth painting again instead (a
  // walk of the views and a request: as much as a 64 by 64 square).
  static constexpr int64_t kRectCost = 64 * 64;
  // A pass paints at most this many rectangles.
  static constexpr size_t kMaxRects = 8;
  // Beyond this many boxes the search for the cheapest pair costs more than
  // it saves: the extents are painted.  Marks that would leave more in the
  // region make it its extents.
  static constexpr size_t kMostSearched = 64;

  Damage() noexcept;
  ~Damage();
  Damage(const Damage&) = delete;
  Damage& operator=(const Damage&) = delete;

  // Adds a box; an empty one adds nothing.
  void add(const BoxRec& box);
  // Keeps only what lies within the box.
  void clip(const BoxRec& box);
  void clear() noexcept;
  bool empty() const noexcept { return !miRegionNotEmpty(&region_); }
  // The smallest box holding everything marked.
  const BoxRec& extents() const noexcept { return region_.extents; }
  // The region's boxes: they cover what was marked (exactly, up to
  // kMostSearched of them; beyond, their extents), none overlaps another.
  std::vector<BoxRec> boxes() const;
  // The boxes a pass paints (mergeForPainting of the region's boxes).
  std::vector<BoxRec> paintBoxes() const;

 private:
  // A region that cannot grow becomes what holds everything marked.
  void recover(const BoxRec& box) noexcept;

  RegionRec region_;
};

// The merge rule, from boxes none of which overlaps another: the pair
// whose enclosing box adds the fewest pixels is merged, and whatever box
// that enclosing box now crosses joins it, while those pixels are no more
// than kRectCost or more than kMaxRects boxes remain.  The result covers
// every box given and no two of its boxes overlap.
std::vector<BoxRec> mergeForPainting(std::vector<BoxRec> boxes);

}  // namespace appkit

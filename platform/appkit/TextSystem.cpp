/*
 * Lays text out and draws it for the façade. A text storage tells its layout managers of edits; a
 * manager lays the storage out in one text container at a time, paragraph by paragraph, measuring
 * clusters once per text and metrics and only breaking lines again when the container changes.
 * Paragraph heights sit in a Fenwick tree, so a paragraph's top and the paragraph at a height take
 * logarithmic time; a long text lays out a sample and estimates the rest, laying paragraphs out as
 * queries reach them. Drawn pieces go to a per-thread log and, when the metrics draw, to the
 * renderer.
 */
#include "platform/appkit/TextSystem.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "platform/appkit/Backend.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Graphics.h"
#include "platform/appkit/TextMetrics.h"
#include "platform/appkit/View.h"
#include "platform/objc/Number.h"
#include "qocore/base/plat/Utf8.h"

namespace appkit {

// A new size keeps the measured clusters (measured_ is untouched) and only makes the lines break
// again.
void TextContainer::setContainerSize(Size size) {
  size_ = size;
  if (layoutManager_) layoutManager_->invalidate();
}

void TextContainer::setLineFragmentPadding(double padding) {
  padding_ = padding;
  if (layoutManager_) layoutManager_->invalidate();
}

// Adding a manager the storage already has does nothing. The held reference keeps the manager
// alive while its old storage lets go of it; clearing measured_ makes the next layout measure this
// storage's text.
void TextStorage::addLayoutManager(LayoutManager* manager) {
  if (!manager || manager->storage_ == this) return;
  objc::Ref<LayoutManager> held(manager);
  if (manager->storage_) manager->storage_->removeLayoutManager(manager);
  managers_.push_back(std::move(held));
  manager->storage_ = this;
  manager->measured_ = false;
  manager->invalidate();
}

void TextStorage::removeLayoutManager(LayoutManager* manager) {
  objc::Ref<LayoutManager> gone = managers_.remove(manager);
  if (!gone) return;
  gone->storage_ = nullptr;
  gone->measured_ = false;
  gone->invalidate();
}

// Any edit drops every manager's measures, so the next layout finds paragraphs and measures
// clusters anew.
void TextStorage::edited() {
  for (LayoutManager* m : managers_) {
    m->measured_ = false;
    m->invalidate();
  }
}

TextStorage::~TextStorage() {
  for (LayoutManager* m : managers_) m->storage_ = nullptr;
}

LayoutManager::~LayoutManager() {
  for (TextContainer* c : containers_) c->layoutManager_ = nullptr;
}

void LayoutManager::addTextContainer(TextContainer* container) {
  if (!container) return;
  containers_.push_back(container);
  container->layoutManager_ = this;
  invalidate();
}

// Layout waits for the next query to call layOut; this only marks it stale and asks each
// container's view that is in a window to redraw its bounds.
void LayoutManager::invalidate() noexcept {
  valid_ = false;
  for (TextContainer* c : containers_)
    if (View* v = c->textView(); v && v->window()) v->setNeedsDisplayInRect(v->bounds());
}

void LayoutManager::setTypesetterBehavior(int behavior) {
  if (behavior != behavior_) invalidate();
  behavior_ = behavior;
}

double LayoutManager::defaultLineHeightForFont(const Font* font) const {
  return font ? textMetrics().lineHeight(*font) : 0;
}

namespace {

// Only space and tab offer a line break; other white space is laid out as part of a word.
bool isBlank(uint32_t c) { return c == ' ' || c == '\t'; }

// The font at an index: the attribute, else the system font.
Font* fontAt(const AttributedString& s, size_t i) {
  auto* f = dynamic_cast<Font*>(s.attributeAt(kFontAttributeName, i));
  return f ? f : Font::systemFontOfSize(0);
}

ParagraphStyle* styleAt(const AttributedString& s, size_t i) {
  auto* p = dynamic_cast<ParagraphStyle*>(s.attributeAt(kParagraphStyleAttributeName, i));
  return p ? p : ParagraphStyle::defaultStyle();
}

// The end of the stretch from `i` set in one font, at most `limit`.
size_t fontRunEnd(const AttributedString& s, size_t i, size_t limit) {
  const Font* font = fontAt(s, i);
  Range run;
  s.attributesAt(i, &run);
  size_t end = std::min(run.end(), limit);
  while (end < limit) {
    s.attributesAt(end, &run);
    if (!fontAt(s, end)->isEqual(*font)) break;
    end = std::min(run.end(), limit);
  }
  return end;
}

// Runs are shaped in pieces of at most this many units: shaping costs
// time in proportion to the run, and a renderer's sums of positions within
// one run must stay in range however long a line is.
constexpr size_t kMaxShapedUnits = 2048;

bool isLowSurrogateUnit(uint16_t c) { return c >= 0xDC00 && c < 0xE000; }

// Whether a piece may end before unit `p`: no surrogate pair, combining
// mark, joiner or variation selector is cut (what the fixed metrics give
// no width shapes with its neighbour).
bool piecesMayMeet(const std::vector<uint16_t>& u, size_t p) {
  if (isLowSurrogateUnit(u[p])) return false;
  size_t len;
  if (FixedTextMetrics::advanceEm(codePointAt(u.data(), u.size(), p, &len)) == 0) return false;
  size_t before = p - 1;
  if (before > 0 && isLowSurrogateUnit(u[before])) --before;
  return FixedTextMetrics::advanceEm(codePointAt(u.data(), u.size(), before, &len)) != 0;
}

// The end of the piece of [from, end) shaped first: all of it when short
// enough, else after a blank near the limit, else between two clusters.
size_t shapedPieceEnd(const std::vector<uint16_t>& u, size_t from, size_t end) {
  // For from 0 and end 5000 the limit is 2048: the cut goes after a blank found in units 1536 to
  // 2047, else at a p from 2048 down to 1025 where piecesMayMeet allows, else at 2048 itself.
  if (end - from <= kMaxShapedUnits) return end;
  const size_t limit = from + kMaxShapedUnits;
  for (size_t p = limit; p > limit - kMaxShapedUnits / 4; --p)
    if (isBlank(u[p - 1])) return p;
  for (size_t p = limit; p > from + kMaxShapedUnits / 2; --p)
    if (piecesMayMeet(u, p)) return p;
  // Marks without end: cut anywhere but inside a surrogate pair.
  return isLowSurrogateUnit(u[limit]) ? limit + 1 : limit;
}

// Appends the UTF-8 form of units [from, to).
void appendUtf8(std::string& out, const std::vector<uint16_t>& u, size_t from, size_t to) {
  for (size_t k = from; k < to;) {
    size_t len;
    const uint32_t c = codePointAt(u.data(), to, k, &len);
    char buf[8];
    char* p = buf;
    plat::utf8Encode(static_cast<int32_t>(c), &p);
    out.append(buf, p);
    k += len;
  }
}

// The thread's measures of the runs laid out last: a control's title is
// laid out again at every pass that draws it (a button at each press), and
// shaping the run is most of the cost of a short text's layout.  A measure
// depends on the run's units, the font's size, weight and traits, and the
// metrics in force.
class RunMeasures {
 public:
  // A hit needs the same backendChanges() value, point size, weight, traits and units. A miss
  // overwrites the entries in turn, so the reference returned holds until 32 more misses on this
  // thread.
  const RunMeasure& measure(const uint16_t* units, size_t count, const Font& font) {
    const long metrics = backendChanges();
    for (Entry& e : entries_)
      if (e.metrics == metrics && e.size == font.pointSize() && e.weight == font.weight() &&
          e.traits == font.symbolicTraits() && e.units.size() == count &&
          std::equal(units, units + count, e.units.begin()))
        return e.measure;
    Entry& e = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    // Unused while it is measured, should measuring throw.
    e.metrics = -1;
    textMetrics().measureRun(units, count, font, e.measure);
    e.units.assign(units, units + count);
    e.size = font.pointSize();
    e.weight = font.weight();
    e.traits = font.symbolicTraits();
    e.metrics = metrics;
    return e.measure;
  }

 private:
  struct Entry {
    long metrics = -1;
    double size = 0;
    double weight = 0;
    uint32_t traits = 0;
    std::vector<uint16_t> units;
    RunMeasure measure;
  };
  std::array<Entry, 32> entries_;
  size_t next_ = 0;
};

thread_local RunMeasures runMeasures;

}  // namespace

// Fills advances_ and clusterStarts_ for units [from, to). A line feed keeps the advance 0 and
// cluster start 1 findParagraphs gave it. Other stretches are cut at the line feed, their font's
// end and the shaping limit; each piece's first unit is made a cluster start, so no cluster spans
// two pieces.
void LayoutManager::measureClusters(size_t from, size_t to) {
  const AttributedString& s = *storage_;
  const std::vector<uint16_t>& u = s.characters();
  // Each paragraph's stretches of one font shape as one run; a line feed
  // is a cluster of its own without width.
  for (size_t i = from; i < to;) {
    if (u[i] == '\n') {
      ++i;
      continue;
    }
    size_t lineFeed = i;
    while (lineFeed < to && u[lineFeed] != '\n') ++lineFeed;
    const size_t end = shapedPieceEnd(u, i, fontRunEnd(s, i, lineFeed));
    const RunMeasure& m = runMeasures.measure(u.data() + i, end - i, *fontAt(s, i));
    for (size_t k = 0; k < end - i; ++k) {
      advances_[i + k] = m.advance[k];
      clusterStarts_[i + k] = k == 0 ? 1 : m.clusterStart[k];
    }
    i = end;
  }
}

// The first unit after i that starts a cluster, else the end: with starts 1, 0, 0, 1,
// clusterEnd(0) is 3.
size_t LayoutManager::clusterEnd(size_t i) const noexcept {
  size_t j = i + 1;
  while (j < clusterStarts_.size() && !clusterStarts_[j]) ++j;
  return j;
}

// Keeps the advance reached at the last non-blank, so blanks at the end hang: "ab  " at 6.5 per
// unit gives 13, not 26.
double LayoutManager::usedAdvance(size_t from, size_t to) const {
  const std::vector<uint16_t>& u = storage_->characters();
  double x = 0, used = 0;
  for (size_t j = from; j < to; j = clusterEnd(j)) {
    size_t len;
    const uint32_t c = codePointAt(u.data(), u.size(), j, &len);
    if (c != '\n') {
      x += advances_[j];
      if (!isBlank(c)) used = x;
    }
  }
  return used;
}

// A blank adds its width and marks a break after it; a cluster with width that would pass avail
// ends the line after the last blank, else before itself, but the line's first cluster always
// stays so every line advances. With avail 20 and "ab cd" at 6.5: a, b and the blank reach 19.5, c
// would reach 26, so the line ends at unit 3 with used 13. A line feed ends the line and belongs
// to it.
LayoutManager::LineBreak LayoutManager::breakLine(size_t lineStart, size_t paraEnd, double avail, bool wraps) const {
  const std::vector<uint16_t>& u = storage_->characters();
  const size_t n = u.size();
  double x = 0;     // advance so far, blanks included
  double used = 0;  // advance up to the last non-blank
  size_t breakAt = lineStart;
  size_t lineEnd = paraEnd;
  size_t i = lineStart;
  while (i < paraEnd) {
    const size_t next = clusterEnd(i);
    size_t len;
    const uint32_t c = codePointAt(u.data(), n, i, &len);
    if (c == '\n') {
      i = next;
      break;
    }
    const double adv = advances_[i];
    if (isBlank(c)) {
      x += adv;
      breakAt = next;
    } else {
      if (wraps && adv > 0 && i > lineStart && x + adv > avail) {
        lineEnd = breakAt > lineStart ? breakAt : i;
        break;
      }
      x += adv;
      used = x;
    }
    i = next;
  }
  if (lineEnd == paraEnd) lineEnd = i;
  // Measures only what stays on the line when it broke at a blank.
  if (lineEnd < i || lineEnd < paraEnd) used = usedAdvance(lineStart, lineEnd);
  return {lineEnd, used};
}

// The line is as high as the tallest font's line height across its runs plus the paragraph's line
// spacing, its baseline the largest ascender. Right and centre alignment shift the text by the
// room left over, only while the container is narrower than kUnalignedWidth: avail 100, used 40,
// centred gives an offset of 30.
LineFragment LayoutManager::lineFragment(Range characters, double y, const LineBox& box, const ParagraphStyle& style,
                                         const TextContainer& container) const {
  TextMetrics& metrics = textMetrics();
  const AttributedString& s = *storage_;
  double height = 0, ascent = 0;
  // One font per run of attributes: a line may be long.
  for (size_t j = characters.location; j < characters.end();) {
    Range run;
    s.attributesAt(j, &run);
    Font* f = fontAt(s, j);
    height = std::max(height, metrics.lineHeight(*f));
    ascent = std::max(ascent, metrics.ascender(*f));
    // At least one unit further, should a run report no length.
    j = std::max(run.end(), j + 1);
  }
  height += style.lineSpacing();
  const double width = container.containerSize().width;
  const double padding = container.lineFragmentPadding();
  const bool aligned = width < kUnalignedWidth;
  double offset = 0;
  if (aligned && style.alignment() == kTextAlignmentRight) offset = std::max(box.avail - box.used, 0.0);
  if (aligned && style.alignment() == kTextAlignmentCenter) offset = std::max(box.avail - box.used, 0.0) / 2;
  LineFragment line;
  line.characters = characters;
  line.rect = makeRect(0, y, width, height);
  line.textX = box.left + offset;
  double usedLeft = offset > 0 ? line.textX - padding : 0;
  line.usedRect = makeRect(usedLeft, y, line.textX + box.used + padding - usedLeft, height);
  line.baseline = ascent;
  return line;
}

double LayoutManager::layOutParagraph(size_t paraStart, size_t paraEnd, double y, const TextContainer& container,
                                      std::vector<LineFragment>& lines) {
  const ParagraphStyle* style = styleAt(*storage_, paraStart);
  const double width = container.containerSize().width;
  const double padding = container.lineFragmentPadding();
  // Only tail truncation keeps a paragraph on one line.
  const bool wraps = style->lineBreakMode() != kLineBreakByTruncatingTail;
  // A positive tail indent is measured from the left padding, others from the right edge: width
  // 200, padding 5, tail indent -10 gives a right edge of 185; tail indent 50 gives 55.
  const double right = style->tailIndent() > 0 ? padding + style->tailIndent() : width - padding + style->tailIndent();
  bool firstLine = true;
  for (size_t lineStart = paraStart; lineStart < paraEnd; firstLine = false) {
    LineBox box;
    box.left = padding + (firstLine ? style->firstLineHeadIndent() : style->headIndent());
    box.avail = right - box.left;
    const LineBreak broken = breakLine(lineStart, paraEnd, box.avail, wraps);
    box.used = broken.used;
    // A line that does not wrap is marked truncated when it overflows, and its used width is
    // clamped to the room, no less than 0.
    const bool truncated = !wraps && box.used > std::max(box.avail, 0.0);
    if (!wraps) box.used = std::min(box.used, std::max(box.avail, 0.0));
    LineFragment line = lineFragment(Range{lineStart, broken.end - lineStart}, y, box, *style, container);
    line.truncated = truncated;
    lines.push_back(line);
    y += line.rect.size.height;
    lineStart = broken.end;
  }
  return y;
}

// Cuts the text at line feeds, each kept with its paragraph: "ab\ncd\n" gives [0, 3), [3, 6) and
// the empty [6, 6). Resets the per-unit arrays so line feeds, which measureClusters skips, read as
// width 0 and a cluster start.
void LayoutManager::findParagraphs() {
  const std::vector<uint16_t>& u = storage_->characters();
  const size_t n = u.size();
  paragraphs_.clear();
  for (size_t start = 0; start < n;) {
    const auto lineFeed = std::find(u.begin() + static_cast<std::ptrdiff_t>(start), u.end(), uint16_t{'\n'});
    const size_t end = lineFeed == u.end() ? n : static_cast<size_t>(lineFeed - u.begin()) + 1;
    Paragraph& p = paragraphs_.emplace_back();
    p.start = start;
    p.end = end;
    start = end;
  }
  // Text ending in a line feed has an empty last line.
  if (n > 0 && u[n - 1] == '\n') {
    Paragraph& p = paragraphs_.emplace_back();
    p.start = p.end = n;
  }
  advances_.assign(n, 0);
  clusterStarts_.assign(n, 1);
}

double LayoutManager::topOf(size_t i) const {
  double top = 0;
  // A prefix sum over the 1-based tree, where j & (~j + 1) is j's lowest set bit and tree_[j]
  // holds that many heights ending at paragraph j - 1. topOf(6) = tree_[6] (paragraphs 4 and 5) +
  // tree_[4] (0 to 3).
  for (size_t j = i; j > 0; j -= j & (~j + 1)) top += tree_[j];
  return top;
}

// Adds the change to every node covering paragraph i, 1-based i + 1: for i = 2, nodes 3, 4, 8 and
// so on.
void LayoutManager::setHeight(size_t i, double height) {
  const double delta = height - heights_[i];
  heights_[i] = height;
  for (size_t j = i + 1; j < tree_.size(); j += j & (~j + 1)) tree_[j] += delta;
}

size_t LayoutManager::paragraphAtY(double y) const {
  // The number of paragraphs that end at or above y, by descending the
  // tree.
  const size_t count = paragraphs_.size();
  // Keeps, in falling powers of two, the largest count of paragraphs whose heights sum to at most
  // y. Heights 10, 20, 30 and y 25: node 2 (30) is too much, node 1 (10) fits, so paragraph 1. A y
  // on a boundary goes to the paragraph below; past the end it is clamped to the last. Called only
  // when there are paragraphs.
  size_t step = 1;
  while (step * 2 <= count) step *= 2;
  size_t at = 0;
  double rest = y;
  for (; step > 0; step /= 2)
    if (at + step <= count && tree_[at + step] <= rest) {
      at += step;
      rest -= tree_[at];
    }
  return std::min(at, count - 1);
}

size_t LayoutManager::paragraphOf(size_t index) const {
  // The paragraph before the first that starts after index: with starts 0, 3, 6, index 3 gives 1,
  // and the text's length gives the last.
  const auto after = std::upper_bound(paragraphs_.begin(), paragraphs_.end(), index,
                                      [](size_t i, const Paragraph& p) { return i < p.start; });
  return after == paragraphs_.begin() ? 0 : static_cast<size_t>(after - paragraphs_.begin()) - 1;
}

LineFragment LayoutManager::placed(const LineFragment& line, double top) const {
  LineFragment at = line;
  at.rect.origin.y += top;
  at.usedRect.origin.y += top;
  return at;
}

// Lays a paragraph out once until the next layOut. Clusters are measured once per text and
// metrics, since refreshParagraphs keeps the measured flags; lines are made anew. The new height
// goes into the tree, which moves every paragraph below, and the gathered line list goes stale.
void LayoutManager::layOutParagraphAt(size_t i) {
  Paragraph& p = paragraphs_[i];
  if (p.laidOut) return;
  const TextContainer& container = *laidOutFor_;
  if (!p.measured) {
    measureClusters(p.start, p.end);
    p.measured = true;
  }
  p.lines.clear();
  double height = 0;
  // p.start is at least 1 here: the empty paragraph exists only after a final line feed.
  if (p.start == p.end) {
    // The empty line after a final line feed, as high as the line feed's
    // font sets lines.
    TextMetrics& metrics = textMetrics();
    Font* f = fontAt(*storage_, p.start - 1);
    height = metrics.lineHeight(*f);
    LineFragment line;
    line.characters = Range{p.start, 0};
    line.rect = makeRect(0, 0, container.containerSize().width, height);
    line.textX = container.lineFragmentPadding();
    line.usedRect = makeRect(0, 0, 0, height);
    line.baseline = metrics.ascender(*f);
    p.lines.push_back(line);
  } else {
    height = layOutParagraph(p.start, p.end, 0, container, p.lines);
  }
  p.minX = p.lines.front().usedRect.minX();
  p.maxX = p.lines.front().usedRect.maxX();
  for (const LineFragment& l : p.lines) {
    p.minX = std::min(p.minX, l.usedRect.minX());
    p.maxX = std::max(p.maxX, l.usedRect.maxX());
  }
  p.laidOut = true;
  linesLaidOut_ += p.lines.size();
  linesGathered_ = false;
  setHeight(i, height);
}

// Guesses a paragraph's height from its units times the sample's average advance, in lines of the
// first line's room; `look` carries the run's look across consecutive paragraphs. Average 6.5, 100
// units, room 190: 650 over 190 rounds up to 4 lines of 16.25 (a 13-point fixed font), 65 in all.
void LayoutManager::estimate(size_t i, EstimateLook& look, double& height, double& maxX) const {
  const Paragraph& p = paragraphs_[i];
  const AttributedString& s = *storage_;
  const size_t at = std::min(p.start, s.length() - 1);
  // The look of the run at its start, found again only past the run, and
  // its font's line height only for another font.
  if (!look.style || at < look.run.location || at >= look.run.end()) {
    const Attributes& a = s.attributesAt(at, &look.run);
    auto* font = dynamic_cast<Font*>(a.get(kFontAttributeName));
    auto* style = dynamic_cast<ParagraphStyle*>(a.get(kParagraphStyleAttributeName));
    look.style = style ? style : ParagraphStyle::defaultStyle();
    if (!font) font = Font::systemFontOfSize(0);
    if (!look.font || !font->isEqual(*look.font)) look.lineHeight = textMetrics().lineHeight(*font);
    look.font = font;
  }
  const ParagraphStyle* style = look.style;
  const TextContainer& container = *laidOutFor_;
  const double lineHeight = look.lineHeight + style->lineSpacing();
  size_t units = p.end - p.start;
  if (units > 0 && s.characters()[p.end - 1] == '\n') --units;
  const double padding = container.lineFragmentPadding();
  const double width = container.containerSize().width;
  const double right = style->tailIndent() > 0 ? padding + style->tailIndent() : width - padding + style->tailIndent();
  const double left = padding + style->firstLineHeadIndent();
  const double avail = right - left;
  const double advance = static_cast<double>(units) * averageAdvance_;
  double lines = 1;
  if (style->lineBreakMode() != kLineBreakByTruncatingTail && advance > avail)
    lines = avail > 0 ? std::ceil(advance / avail) : static_cast<double>(units);
  height = lines * lineHeight;
  maxX = left + std::min(advance, std::max(avail, 0.0)) + padding;
}

void LayoutManager::layOut(TextContainer* container) {
  // A valid layout for the same container is reused; another container lays out again.
  if (valid_ && laidOutFor_ == container) return;
  objc::AutoreleasePool pool;
  valid_ = true;
  laidOutFor_ = container;
  linesLaidOut_ = 0;
  lines_.clear();
  linesGathered_ = false;
  lazy_ = false;
  if (!storage_ || !container || storage_->length() == 0) {
    paragraphs_.clear();
    heights_.clear();
    tree_.assign(1, 0);
    return;
  }
  refreshParagraphs();
  const size_t count = paragraphs_.size();
  // Heights and tree start at 0, so each setHeight delta is the full height.
  heights_.assign(count, 0);
  tree_.assign(count + 1, 0);
  // Texts up to kWholeLayoutUnits are laid out whole; longer ones lay out a sample, write
  // estimates straight into heights_, and build the tree once from all of them.
  lazy_ = storage_->length() > kWholeLayoutUnits;
  if (!lazy_) {
    for (size_t i = 0; i < count; ++i) layOutParagraphAt(i);
    return;
  }
  const size_t sampled = layOutSample();
  EstimateLook look;
  for (size_t i = sampled; i < count; ++i) {
    Paragraph& p = paragraphs_[i];
    p.minX = 0;
    estimate(i, look, heights_[i], p.maxX);
  }
  rebuildHeightTree();
}

void LayoutManager::refreshParagraphs() {
  // The measures hold while the text and the metrics do: a new width only
  // breaks the lines again.
  if (!measured_ || measuredUnder_ != backendChanges()) {
    // measured_ stays false until findParagraphs returns, should it throw.
    measured_ = false;
    findParagraphs();
    measured_ = true;
    measuredUnder_ = backendChanges();
  } else {
    for (Paragraph& p : paragraphs_) {
      p.laidOut = false;
      // Swapping with an empty vector frees the lines' storage, which clear would keep.
      std::vector<LineFragment>().swap(p.lines);
    }
  }
}

size_t LayoutManager::layOutSample() {
  // The first paragraphs, laid out, are the sample; their average advance
  // estimates the others.
  const std::vector<uint16_t>& u = storage_->characters();
  const size_t count = paragraphs_.size();
  size_t sampled = 0, units = 0;
  double advance = 0;
  size_t next = 0;
  // Lays out from the top until at least kSampleUnits units are sampled, at least one paragraph
  // when there is one; line feeds are left out of the average.
  for (; next < count && sampled < kSampleUnits; ++next) {
    layOutParagraphAt(next);
    const Paragraph& p = paragraphs_[next];
    sampled += p.end - p.start;
    for (size_t k = p.start; k < p.end; ++k)
      if (u[k] != '\n') {
        advance += advances_[k];
        ++units;
      }
  }
  // A sample of only line feeds falls back to the width of "x" in the system font.
  averageAdvance_ =
      units > 0 ? advance / static_cast<double>(units) : textMetrics().titleWidth("x", *Font::systemFontOfSize(0));
  return next;
}

void LayoutManager::rebuildHeightTree() {
  // The tree over every height at once, the sample's included.
  const size_t count = heights_.size();
  std::fill(tree_.begin(), tree_.end(), 0.0);
  // Each node adds itself into its parent, j plus its lowest set bit: with 4 heights, node 1 goes
  // into 2, nodes 2 and 3 into 4, and node 4 ends with all four.
  for (size_t j = 1; j <= count; ++j) {
    tree_[j] += heights_[j - 1];
    if (const size_t up = j + (j & (~j + 1)); up <= count) tree_[up] += tree_[j];
  }
}

Range LayoutManager::glyphRangeForTextContainer(TextContainer* container) {
  layOut(container);
  return Range{0, storage_ && !paragraphs_.empty() ? storage_->length() : 0};
}

// Lays out every paragraph, so no height stays estimated, then places each line at its paragraph's
// top. The list is kept until another paragraph is laid out or layOut starts over.
const std::vector<LineFragment>& LayoutManager::lineFragments(TextContainer* container) {
  layOut(container);
  if (linesGathered_) return lines_;
  for (size_t i = 0; i < paragraphs_.size(); ++i) layOutParagraphAt(i);
  lines_.clear();
  for (size_t i = 0; i < paragraphs_.size(); ++i) {
    const double top = topOf(i);
    for (const LineFragment& l : paragraphs_[i].lines) lines_.push_back(placed(l, top));
  }
  linesGathered_ = true;
  return lines_;
}

bool LayoutManager::estimatesHeights(TextContainer* container) {
  layOut(container);
  // Stays true after later calls have laid every paragraph out.
  return lazy_;
}

void LayoutManager::ensureLayoutForRect(Rect rect, TextContainer* container) {
  layOut(container);
  // topOf is read again each step: laying paragraph i out moves i + 1.
  if (paragraphs_.empty()) return;
  // Laying a paragraph out moves only those below it.
  for (size_t i = paragraphAtY(rect.minY()); i < paragraphs_.size() && topOf(i) < rect.maxY(); ++i)
    layOutParagraphAt(i);
}

void LayoutManager::ensureLayoutForTail(double height, TextContainer* container) {
  layOut(container);
  // From the end up: laying a paragraph out there moves none of those
  // below it.
  double laid = 0;
  for (size_t i = paragraphs_.size(); i > 0 && laid < height; --i) {
    layOutParagraphAt(i - 1);
    laid += heights_[i - 1];
  }
}

Rect LayoutManager::usedRectForTextContainer(TextContainer* container) {
  layOut(container);
  if (paragraphs_.empty()) return {};
  // Paragraphs still estimated count with minX 0 and their estimated maxX.
  double minX = paragraphs_.front().minX, maxX = paragraphs_.front().maxX;
  for (const Paragraph& p : paragraphs_) {
    minX = std::min(minX, p.minX);
    maxX = std::max(maxX, p.maxX);
  }
  return makeRect(minX, 0, maxX - minX, totalHeight());
}

bool LayoutManager::lineAtY(double y, TextContainer* container, LineFragment& line) {
  layOut(container);
  if (paragraphs_.empty()) return false;
  // A paragraph laid out may end above y: then y lies in one below it.
  size_t i = paragraphAtY(y);
  // Each pass lays out one more paragraph, so the loop ends.
  while (!paragraphs_[i].laidOut) {
    layOutParagraphAt(i);
    i = paragraphAtY(y);
  }
  const double top = topOf(i);
  const std::vector<LineFragment>& lines = paragraphs_[i].lines;
  // A y below every line takes the last line.
  const LineFragment* found = &lines.back();
  for (const LineFragment& l : lines)
    if (y < top + l.rect.maxY()) {
      found = &l;
      break;
    }
  line = placed(*found, top);
  return true;
}

// Gives the unit of the cluster under a point, or kNotFound off the line vertically or beside all
// clusters. The line's pieces are cut as measureClusters cut them and measured afresh, not through
// the cache, for their clusters' x; the cached advances move x from piece to piece.
size_t LayoutManager::characterIndexForPoint(Point point, TextContainer* container) {
  objc::AutoreleasePool pool;
  LineFragment l{};
  if (!storage_ || !lineAtY(point.y, container, l)) return kNotFound;
  // lineAtY falls back to the last line, so points below the text are rejected here.
  if (point.y < l.rect.minY() || point.y >= l.rect.maxY()) return kNotFound;
  const AttributedString& s = *storage_;
  const std::vector<uint16_t>& u = s.characters();
  // Each stretch of one font on the line is measured as it is drawn, so
  // that the cluster found is the one shown under the point, in either
  // direction.
  double x = l.textX;
  size_t end = l.characters.end();
  if (end > l.characters.location && u[end - 1] == '\n') --end;
  RunMeasure m;
  for (size_t j = l.characters.location; j < end;) {
    const size_t pieceEnd = shapedPieceEnd(u, j, fontRunEnd(s, j, end));
    textMetrics().measureRun(u.data() + j, pieceEnd - j, *fontAt(s, j), m);
    for (size_t k = 0; k < pieceEnd - j; ++k) {
      // Only cluster starts are tested; a piece's first unit always is.
      if (!m.clusterStart[k] && k > 0) continue;
      const double left = x + m.x[k];
      if (point.x >= left && point.x < left + m.advance[k]) return j + k;
    }
    for (size_t k = j; k < pieceEnd; ++k) x += advances_[k];
    j = pieceEnd;
  }
  return kNotFound;
}

Rect LayoutManager::caretRectForCharacter(size_t index, TextContainer* container) {
  layOut(container);
  // An empty text puts a caret one point wide at the padding, as high as a system font line.
  if (paragraphs_.empty()) {
    const double height = textMetrics().lineHeight(*Font::systemFontOfSize(0));
    return makeRect(container ? container->lineFragmentPadding() : 0, 0, 1, height);
  }
  const size_t i = paragraphOf(index);
  layOutParagraphAt(i);
  const std::vector<LineFragment>& lines = paragraphs_[i].lines;
  const bool last = i + 1 == paragraphs_.size();
  const LineFragment* line = &lines.back();
  for (const LineFragment& l : lines)
    if (index < l.characters.end() || (index == l.characters.end() && last && &l == &lines.back())) {
      line = &l;
      break;
    }
  double x = line->textX;
  for (size_t k = line->characters.location; k < std::min(index, advances_.size()); ++k) x += advances_[k];
  return makeRect(x, topOf(i) + line->rect.minY(), 1, line->rect.size.height);
}

// One rectangle per line the range meets; with `within`, only lines crossing it vertically,
// starting at the first paragraph it shows. Line "abc" at 6.5, range [1, 3): left textX + 6.5,
// width 13.
std::vector<Rect> LayoutManager::rectsForRange(Range range, TextContainer* container, const Rect* within) {
  layOut(container);
  std::vector<Rect> rects;
  if (paragraphs_.empty() || range.length == 0) return rects;
  auto add = [&](size_t i) {
    layOutParagraphAt(i);
    const double top = topOf(i);
    for (const LineFragment& l : paragraphs_[i].lines) {
      const size_t from = std::max(range.location, l.characters.location);
      const size_t to = std::min(range.end(), l.characters.end());
      if (from >= to) continue;
      if (within && (top + l.rect.maxY() <= within->minY() || top + l.rect.minY() >= within->maxY())) continue;
      double x = l.textX, left = l.textX;
      for (size_t k = l.characters.location; k < to && k < advances_.size(); ++k) {
        if (k == from) left = x;
        x += advances_[k];
      }
      rects.push_back(makeRect(left, top + l.rect.minY(), x - left, l.rect.size.height));
    }
  };
  size_t i = within ? std::max(paragraphAtY(within->minY()), paragraphOf(range.location)) : paragraphOf(range.location);
  for (; i < paragraphs_.size() && paragraphs_[i].start < range.end(); ++i) {
    // Tops only grow downward, so the first paragraph below `within` ends the walk.
    if (within && topOf(i) >= within->maxY()) break;
    add(i);
  }
  return rects;
}

void LayoutManager::drawText(Rect rect, Point origin, TextContainer* container, const Attributes* linkAttributes) {
  objc::AutoreleasePool pool;
  layOut(container);
  if (!storage_ || paragraphs_.empty()) return;
  TextMetrics& metrics = textMetrics();
  // Runs reach a context only when the metrics draw text; without one, pieces are only logged.
  LineDrawing d{origin, metrics.drawsText() ? GraphicsContext::current() : nullptr, linkAttributes, 1};
  // Lines go down from the origin in a flipped context, up from it in an
  // unflipped one (the caller gives the top edge there).
  d.down = !d.context || d.context->isFlipped() ? 1 : -1;
  // Laying a paragraph out moves only those below it: each is placed once
  // it is.
  for (size_t i = paragraphAtY(rect.minY()); i < paragraphs_.size(); ++i) {
    const double top = topOf(i);
    if (top >= rect.maxY()) break;
    layOutParagraphAt(i);
    for (const LineFragment& l : paragraphs_[i].lines) {
      if (top + l.rect.maxY() <= rect.minY() || top + l.rect.minY() >= rect.maxY()) continue;
      drawLine(placed(l, top), d, container);
    }
  }
}

namespace {
constexpr char kEllipsis[] = "\u2026";
}  // namespace

// Hanging blanks and the line feed are left out of the ink, but every piece is still logged whole.
// Only a truncated line drawn to a context is cut, its ellipsis in the font and colour of the last
// character kept.
void LayoutManager::drawLine(const LineFragment& l, const LineDrawing& d, TextContainer* container) {
  const AttributedString& s = *storage_;
  const std::vector<uint16_t>& u = s.characters();
  size_t j = l.characters.location;
  const size_t end = l.characters.end();
  // Blanks that hang at the line's end are not drawn (not underlined).
  size_t inkEnd = end;
  while (inkEnd > j && (u[inkEnd - 1] == '\n' || isBlank(u[inkEnd - 1]))) --inkEnd;
  // A line cut at its tail ends in an ellipsis where it still fits.
  double ellipsisX = -1;
  Font* ellipsisFont = nullptr;
  if (d.context && l.truncated && inkEnd > j) {
    // The limit is the clamped used rectangle's right edge less the padding, where the kept text
    // must end.
    const size_t cut = truncation(l, inkEnd, l.usedRect.maxX() - container->lineFragmentPadding(), ellipsisX);
    ellipsisFont = fontAt(s, cut > j ? cut - 1 : j);
    inkEnd = cut;
  }
  double x = l.textX;
  while (j < end && u[j] != '\n') j = drawPiece(l, d, j, inkEnd, x);
  if (!ellipsisFont) return;
  objc::Object* colour = inkEnd > l.characters.location
                             ? s.attributeAt(kForegroundColorAttributeName, inkEnd - 1)
                             : s.attributeAt(kForegroundColorAttributeName, l.characters.location);
  textMetrics().drawRun(*d.context, kEllipsis, *ellipsisFont,
                        Point{d.origin.x + ellipsisX, d.origin.y + d.down * (l.rect.minY() + l.baseline)},
                        RunLook{dynamic_cast<const Color*>(colour), false});
}

// Keeps clusters while each, plus an ellipsis in its font, ends within limit. textX 5, limit 50,
// advances 6.5, ellipsis 13: four clusters end at 31 and a fifth would reach 50.5, so the cut
// follows the fourth and the ellipsis starts at 31.
size_t LayoutManager::truncation(const LineFragment& l, size_t inkEnd, double limit, double& ellipsisX) {
  const AttributedString& s = *storage_;
  TextMetrics& metrics = textMetrics();
  double at = l.textX;
  size_t cut = l.characters.location;
  for (size_t k = cut; k < inkEnd; k = clusterEnd(k)) {
    Font* f = fontAt(s, k);
    if (at + advances_[k] + metrics.titleWidth(kEllipsis, *f) > limit) break;
    at += advances_[k];
    cut = clusterEnd(k);
  }
  ellipsisX = at;
  return cut;
}

// Draws one attribute run of the line, without its line feed, and returns where it ends. Its width
// comes from the cached advances; it is logged in full, and drawn only up to inkEnd when a context
// exists.
size_t LayoutManager::drawPiece(const LineFragment& l, const LineDrawing& d, size_t j, size_t inkEnd, double& x) {
  const AttributedString& s = *storage_;
  const std::vector<uint16_t>& u = s.characters();
  Range run;
  const Attributes& a = s.attributesAt(j, &run);
  size_t pieceEnd = std::min(run.end(), l.characters.end());
  if (pieceEnd > j && u[pieceEnd - 1] == '\n') --pieceEnd;
  const double pieceX = x;
  for (size_t k = j; k < pieceEnd; ++k) x += advances_[k];
  std::string text;
  appendUtf8(text, u, j, pieceEnd);
  // A link's look comes from the link attributes where they say.
  auto look = [&](const char* name) {
    // Link attributes replace the run's own only where the run carries a link and they name the
    // key.
    objc::Object* over = d.linkAttributes && a.get(kLinkAttributeName) ? d.linkAttributes->get(name) : nullptr;
    return over ? over : a.get(name);
  };
  auto* underline = dynamic_cast<objc::Number*>(look(kUnderlineStyleAttributeName));
  // Any non-zero underline style underlines.
  const bool underlined = underline && underline->longValue() != 0;
  Font* font = fontAt(s, j);
  objc::Object* colour = look(kForegroundColorAttributeName);
  recordTextDrawing(text.c_str(),
                    makeRect(d.origin.x + pieceX, d.origin.y + l.rect.minY(), x - pieceX, l.rect.size.height), font,
                    colour, underlined);
  if (d.context && j < inkEnd) {
    std::string ink;
    if (pieceEnd > inkEnd) appendUtf8(ink, u, j, inkEnd);
    textMetrics().drawRun(*d.context, pieceEnd > inkEnd ? ink.c_str() : text.c_str(), *font,
                          Point{d.origin.x + pieceX, d.origin.y + d.down * (l.rect.minY() + l.baseline)},
                          RunLook{dynamic_cast<const Color*>(colour), underlined});
  }
  return pieceEnd;
}

namespace {

// Entries keep raw font and colour pointers; `held` keeps a reference to each, so they stay valid
// until the log is cleared.
struct DrawingLog {
  std::vector<TextDrawing> entries;
  // The fonts and colours the entries name.
  std::vector<objc::Ref<objc::Object>> held;
  void clear() {
    entries.clear();
    held.clear();
  }
};

thread_local DrawingLog drawingLog;

// The private text system of string drawing, one per thread, released
// when the thread ends.
struct StringDrawingSystem {
  objc::Ref<TextStorage> storage;
  objc::Ref<LayoutManager> manager;
  objc::Ref<TextContainer> container;
  // Made on first use. No padding: string drawing measures the bare text. The manager joins the
  // container before the storage takes the manager.
  void make() {
    if (storage) return;
    container = objc::adopt(new TextContainer);
    container->setLineFragmentPadding(0);
    manager = objc::adopt(new LayoutManager);
    manager->addTextContainer(container);
    storage = objc::adopt(new TextStorage);
    storage->addLayoutManager(manager);
  }
};

thread_local StringDrawingSystem stringDrawing;

}  // namespace

const std::vector<TextDrawing>& textDrawings() { return drawingLog.entries; }

void clearTextDrawings() { drawingLog.clear(); }

void recordTextDrawing(const char* text, Rect rect, Font* font, objc::Object* colour, bool underlined) {
  if (!font) font = Font::systemFontOfSize(0);
  // Reserving first means the two appends after the entry need no reallocation, so an entry is not
  // left without its references.
  drawingLog.held.reserve(drawingLog.held.size() + 2);
  drawingLog.entries.push_back(TextDrawing{plat::CharArray(text ? text : ""), rect, font, colour, underlined});
  drawingLog.held.emplace_back(font);
  if (colour) drawingLog.held.emplace_back(colour);
}

// The string goes into the thread's private storage, the used rectangle is taken at the given size
// (unbounded without kStringDrawingUsesLineFragmentOrigin), and the storage is emptied so it holds
// no string between calls. A null or empty string gives a zero rectangle.
Rect boundingRectWithSize(const AttributedString* string, Size size, int options) {
  if (!string || string->length() == 0) return {};
  stringDrawing.make();
  stringDrawing.storage->setAttributedString(string);
  stringDrawing.container->setContainerSize(
      (options & kStringDrawingUsesLineFragmentOrigin) ? size : Size{kFloatMax, kFloatMax});
  Rect r = stringDrawing.manager->usedRectForTextContainer(stringDrawing.container);
  stringDrawing.storage->setAttributedString(nullptr);
  return r;
}

// Lays the string into a container of the rectangle's size and draws the whole container at the
// rectangle, then empties the storage.
void drawInRect(const AttributedString* string, Rect rect) {
  if (!string || string->length() == 0) return;
  stringDrawing.make();
  stringDrawing.storage->setAttributedString(string);
  stringDrawing.container->setContainerSize(rect.size);
  // An unflipped context's text starts at the rectangle's top edge.
  GraphicsContext* context = GraphicsContext::current();
  const Point origin = context && !context->isFlipped() ? Point{rect.origin.x, rect.maxY()} : rect.origin;
  stringDrawing.manager->drawText(makeRect(0, 0, rect.size.width, rect.size.height), origin, stringDrawing.container);
  stringDrawing.storage->setAttributedString(nullptr);
}

}  // namespace appkit

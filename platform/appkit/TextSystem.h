#pragma once
// Stands in for the platform's text system: a text storage (an attributed
// string that tells its layout managers of every change), a layout
// manager that breaks the storage into line fragments for its text
// containers with the metrics of TextMetrics.h, and text containers that
// give the lines their width and padding.  A storage retains its layout
// managers, a layout manager its containers.
//
// Drawing records what is drawn (string, rectangle, font, colour) in the
// calling thread's text-drawing log, a run of one look at a time; when the
// text metrics draw (a renderer is installed, TextMetrics.h), each run is
// also drawn into the current graphics context.

#include <cfloat>
#include <vector>

#include "platform/appkit/AttributedString.h"
#include "platform/appkit/Font.h"
#include "platform/appkit/Geometry.h"
#include "platform/objc/Ref.h"

namespace appkit {

class GraphicsContext;
class LayoutManager;
class View;

// The largest single-precision value: a container this wide or high has no
// limit in that direction.
constexpr double kFloatMax = FLT_MAX;
// Lines in containers at least this wide are not aligned: they start at
// the leading margin (centring in an unlimited width has no meaning).
constexpr double kUnalignedWidth = 1e9;

class TextContainer : public objc::Object {
 public:
  // initWithContainerSize: (one reference, the caller's).
  explicit TextContainer(Size size = {kFloatMax, kFloatMax}) : size_(size) {}

  Size containerSize() const noexcept { return size_; }
  void setContainerSize(Size size);
  double lineFragmentPadding() const noexcept { return padding_; }
  void setLineFragmentPadding(double padding);
  LayoutManager* layoutManager() const noexcept { return layoutManager_; }
  // The view showing the container's text, redrawn when its layout
  // changes (not retained: the view owns the container).
  View* textView() const noexcept { return textView_; }
  void setTextView(View* view) noexcept { textView_ = view; }

 protected:
  ~TextContainer() override = default;

 private:
  friend class LayoutManager;
  Size size_;
  double padding_ = 5;
  LayoutManager* layoutManager_ = nullptr;
  View* textView_ = nullptr;
};

class TextStorage : public AttributedString {
 public:
  // initWithString: (one reference, the caller's).
  explicit TextStorage(objc::String* string = nullptr) : AttributedString(string) {}

  // Retains the layout manager; its text becomes this storage.
  void addLayoutManager(LayoutManager* manager);
  void removeLayoutManager(LayoutManager* manager);
  const std::vector<LayoutManager*>& layoutManagers() const noexcept { return managers_.items(); }

  void edited() override;

 protected:
  ~TextStorage() override;

 private:
  objc::RefVector<LayoutManager> managers_;
};

// One laid-out line.
struct LineFragment {
  Range characters;  // the units of the line, its "\n" included
  Rect rect;         // the whole line, in the container's coordinates
  Rect usedRect;     // what its text covers, padding included
  double baseline;   // the baseline's distance from the line's top
  double textX;      // where its first glyph starts
  // A line of a paragraph cut at its tail that does not fit: drawn up to
  // the last cluster before which an ellipsis still fits, then "…".
  bool truncated = false;
};

// Lays the storage out into line fragments, a paragraph at a time.  A
// text of up to kWholeLayoutUnits is laid out whole when first asked; a
// longer one (an installer's log) lays out its first paragraphs, from
// which it estimates the height of the others, and then each paragraph as
// it is asked for (drawn, hit, selected), correcting the estimate: what it
// costs follows what is shown, not the whole text.  The measures of a
// text's clusters are kept while the text and the metrics are: a new
// width only breaks the lines again.
class LayoutManager : public objc::Object {
 public:
  // Texts up to this many UTF-16 units are laid out whole.
  static constexpr size_t kWholeLayoutUnits = 64 * 1024;
  // A longer text lays out its paragraphs from the top until this many
  // units are, and takes their average advance for its estimates.
  static constexpr size_t kSampleUnits = 8 * 1024;

  // One reference, the caller's.
  LayoutManager() = default;

  // Retains the container.
  void addTextContainer(TextContainer* container);
  const std::vector<TextContainer*>& textContainers() const noexcept { return containers_.items(); }
  TextStorage* textStorage() const noexcept { return storage_; }
  int typesetterBehavior() const noexcept { return behavior_; }
  void setTypesetterBehavior(int behavior);

  // Lays the storage out in the container (the first one holds all the
  // text) and answers the glyph range, one glyph per UTF-16 unit.
  Range glyphRangeForTextContainer(TextContainer* container);
  // The union of the lines' used rectangles; empty for empty text.  Where
  // some paragraphs are not laid out yet, their share is estimated.
  Rect usedRectForTextContainer(TextContainer* container);
  // Every line, the whole text laid out.
  const std::vector<LineFragment>& lineFragments(TextContainer* container);
  // Lays out the lines that cross the rectangle (container coordinates),
  // and those above it that push it down no further.
  void ensureLayoutForRect(Rect rect, TextContainer* container);
  // Lays out the text's last lines, `height` of them at least (a view
  // scrolled to the end shows them).
  void ensureLayoutForTail(double height, TextContainer* container);
  // Whether the text is laid out lazily, some of its height estimated.
  bool estimatesHeights(TextContainer* container);
  // How many lines are laid out now (each one measured and broken).
  size_t laidOutLineCount() const noexcept { return linesLaidOut_; }
  // The line height a font sets.
  double defaultLineHeightForFont(const Font* font) const;
  // The index of the character under a point of the container, or
  // kNotFound when the point is over no text.
  size_t characterIndexForPoint(Point point, TextContainer* container);
  // The line at a height of the container: the first or last line above
  // or below the text; false for empty text.
  bool lineAtY(double y, TextContainer* container, LineFragment& line);
  // Where the insertion point before a character stands: one point wide,
  // as high as its line (container coordinates).
  Rect caretRectForCharacter(size_t index, TextContainer* container);
  // The rectangles a range covers, one per line it crosses (container
  // coordinates); with `within`, only those of the lines crossing it.
  std::vector<Rect> rectsForRange(Range range, TextContainer* container, const Rect* within = nullptr);
  // Records (and with a renderer draws) the lines that cross the
  // rectangle (container coordinates), with the container's top-left
  // corner at `origin` (in an unflipped context the lines go up from it);
  // the colour and underline of `linkAttributes`, when given, win over
  // those of link runs.
  void drawText(Rect rect, Point origin, TextContainer* container, const Attributes* linkAttributes = nullptr);

  // The layout is stale: the views showing it are redrawn.
  void invalidate() noexcept;

 protected:
  ~LayoutManager() override;

 private:
  friend class TextStorage;
  // Where a line ends and the advance of its text up to its last
  // non-blank.
  struct LineBreak {
    size_t end;
    double used;
  };
  // A line's room: where its text may start, how wide it may be, and how
  // wide its text is.
  struct LineBox {
    double left = 0;
    double avail = 0;
    double used = 0;
  };
  // One paragraph: its units, its "\n" included (the empty line after a
  // final line feed is a paragraph of none), and, once laid out, its lines
  // from its own top; its height is in `heights_`.
  struct Paragraph {
    size_t start = 0;
    size_t end = 0;
    bool measured = false;
    bool laidOut = false;
    double minX = 0;
    double maxX = 0;
    std::vector<LineFragment> lines;
  };
  // Brings the layout up to date for the container: the paragraphs found
  // again after the text changed, the lines dropped after anything did,
  // then a short text laid out whole, a long one sampled and estimated.
  void layOut(TextContainer* container);
  // Finds the paragraphs again when the text or the metrics changed since
  // they were measured; otherwise keeps their measures and drops their
  // lines.
  void refreshParagraphs();
  // Lays out the first paragraphs of a long text, up to kSampleUnits, and
  // takes their average advance (line feeds left out) for the estimates;
  // answers how many it laid out.
  size_t layOutSample();
  // Builds the Fenwick tree over every paragraph's height at once.
  void rebuildHeightTree();
  // Finds the paragraphs of the storage.
  void findParagraphs();
  // Lays out paragraph `i` unless it is.
  void layOutParagraphAt(size_t i);
  // Lays out the paragraph [paraStart, paraEnd) into `lines` from the top
  // `y`; answers the top of what follows.
  double layOutParagraph(size_t paraStart, size_t paraEnd, double y, const TextContainer& container,
                         std::vector<LineFragment>& lines);
  // The estimated height and right edge of paragraph `i`, in the font and
  // style at its start; `look` keeps them from one paragraph to the next.
  struct EstimateLook {
    Range run;
    const Font* font = nullptr;
    const ParagraphStyle* style = nullptr;
    double lineHeight = 0;
  };
  void estimate(size_t i, EstimateLook& look, double& height, double& maxX) const;
  // The paragraph holding a unit (the last for the text's end), and the
  // one at a height (the first or last above or below the text).
  size_t paragraphOf(size_t index) const;
  size_t paragraphAtY(double y) const;
  // The top of paragraph `i` and the text's height: sums of the
  // paragraphs' heights, kept in a Fenwick tree.
  double topOf(size_t i) const;
  double totalHeight() const { return topOf(paragraphs_.size()); }
  void setHeight(size_t i, double height);
  // A line of paragraph `i` in container coordinates.
  LineFragment placed(const LineFragment& line, double top) const;
  // Line breaking: the line starting at `lineStart` ends after the
  // paragraph's line feed or at its end, or, wrapping, before the first
  // cluster that would pass `avail`, at the last blank before it when
  // there is one.
  LineBreak breakLine(size_t lineStart, size_t paraEnd, double avail, bool wraps) const;
  // The advance of [from, to) up to its last non-blank.
  double usedAdvance(size_t from, size_t to) const;
  // Line metrics: the fragment of a broken line, as high as its tallest
  // font sets lines plus the paragraph's spacing, placed as the
  // paragraph's alignment says.
  LineFragment lineFragment(Range characters, double y, const LineBox& box, const ParagraphStyle& style,
                            const TextContainer& container) const;
  // Measures the clusters of [from, to), a stretch of one font within a
  // paragraph at a time.
  void measureClusters(size_t from, size_t to);
  // One past the last unit of the cluster that starts at `i`.
  size_t clusterEnd(size_t i) const noexcept;
  // What drawing the lines needs besides each line.
  struct LineDrawing {
    Point origin;
    GraphicsContext* context;  // null: the runs are only recorded
    const Attributes* linkAttributes;
    double down;  // 1 where lines go down from the origin, else -1
  };
  void drawLine(const LineFragment& line, const LineDrawing& d, TextContainer* container);
  // Where a truncated line is cut so that an ellipsis fits before `limit`
  // after what is kept; `ellipsisX` is where the ellipsis starts.
  size_t truncation(const LineFragment& line, size_t inkEnd, double limit, double& ellipsisX);
  // Records and draws the run of one look that starts at `j` (up to the
  // line's end), whose left edge is `x`, which moves past it; the ink
  // ends at `inkEnd`.  One past its end.
  size_t drawPiece(const LineFragment& line, const LineDrawing& d, size_t j, size_t inkEnd, double& x);

  objc::RefVector<TextContainer> containers_;
  TextStorage* storage_ = nullptr;
  int behavior_ = -1;
  bool valid_ = false;
  // The container laid out for.
  TextContainer* laidOutFor_ = nullptr;
  // The measures and paragraphs below are the storage's, under the
  // metrics of that change count (Backend.h).
  bool measured_ = false;
  long measuredUnder_ = -1;
  std::vector<Paragraph> paragraphs_;
  // The paragraphs' heights and their Fenwick tree.
  std::vector<double> heights_;
  std::vector<double> tree_;
  size_t linesLaidOut_ = 0;
  bool lazy_ = false;
  // The average advance of a unit in the sample, for the estimates.
  double averageAdvance_ = 0;
  // Every line, gathered for lineFragments.
  std::vector<LineFragment> lines_;
  bool linesGathered_ = false;
  // Per UTF-16 unit of the storage: the advance of the cluster starting
  // there (0 inside one), and whether one starts there.
  std::vector<double> advances_;
  std::vector<uint8_t> clusterStarts_;
};

// One recorded piece of drawn text: a line's run of one font and colour.
struct TextDrawing {
  plat::CharArray text;  // UTF-8
  Rect rect;             // in the view's (or the caller's) coordinates
  Font* font;            // retained by the log
  objc::Object* colour;  // retained by the log; null: the default text colour
  bool underlined;
};

// The calling thread's log of drawn text; the thread's end releases it.
const std::vector<TextDrawing>& textDrawings();
void clearTextDrawings();
// Adds one entry (used by drawing code).
void recordTextDrawing(const char* text, Rect rect, Font* font, objc::Object* colour, bool underlined);

// Drawing and measuring an attributed string on its own, as the platform's
// string drawing does, through a private text system of the calling
// thread.  `options`: kStringDrawingUsesLineFragmentOrigin (Constants.h);
// without it the string is measured as one line.
Rect boundingRectWithSize(const AttributedString* string, Size size, int options);
void drawInRect(const AttributedString* string, Rect rect);

}  // namespace appkit

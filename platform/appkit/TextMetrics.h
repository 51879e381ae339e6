#pragma once
// How text is measured and, when the back end has a renderer, drawn.  Every
// measure of text in the façade comes from here, through one interface:
// runs of one font are measured cluster by cluster (a cluster is what
// shapes as one: a letter with its combining marks, a surrogate pair, a
// ligature), titles as a whole.  Without a renderer the fixed metrics
// below apply, which make layouts and their tests computable by hand and
// draw nothing.
//
// Fixed advances, in em (multiples of the font's point size), by the class
// of the code point; each code point is a cluster of its own:
//   - 0: combining marks (CombiningMarks.h, the table the cut of a field
//     keeps with their letter too; variation selectors among them),
//     zero-width and joining characters (U+200B-200F, U+2060, U+FEFF) and
//     the C0 and C1 controls (line feed, tab and the like take no width);
//   - 1.0: East Asian wide and fullwidth characters (U+1100-115F,
//     U+2E80-303E, U+3041-33FF, U+3400-4DBF, U+4E00-9FFF, U+A000-A4CF,
//     U+AC00-D7A3, U+F900-FAFF, U+FE30-FE4F, U+FF00-FF60, U+FFE0-FFE6,
//     U+1F300-1F64F, U+1F900-1F9FF, U+20000-3FFFD);
//   - 0.5: everything else, the blank included.
// A bold font (bold trait or a weight above regular) sets every advance
// 10 % wider; italic is as wide as upright.  A fixed title is
// kCharacterWidth (Metrics.h) per character whatever its font, counted by
// code point or, where the caller says so, by UTF-16 unit; a fixed wrapped
// title is as many lines of the font's point size as its width divided by
// the room, rounded up.
//
// Vertical metrics, in em: ascender 0.75, descender 0.25, leading 0.25;
// a font's default line height is their sum, 1.25 em (16.25 points for
// the 13-point system font).
//
// Line layout (the layout manager's): a text container insets its lines by
// the line-fragment padding on either side, 5 points by default.  A
// paragraph ends at "\n".  Lines break after a blank (space or tab) when
// the next word does not fit; blanks at the end of a line hang: they do not
// count to its used width and never force a break.  A word longer than the
// line breaks between clusters (at least one per line).  A line is as high
// as the tallest font among its characters plus the paragraph's line
// spacing.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/appkit/Geometry.h"

namespace appkit {

class Color;
class Font;
class GraphicsContext;

// The measure of a run of one font, one entry per UTF-16 unit of it.
struct RunMeasure {
  // The advance of the cluster that starts at the unit; 0 inside one.
  std::vector<double> advance;
  // Where the cluster that starts at the unit lies, from the run's left
  // edge as the run is drawn (right-to-left text runs leftwards).
  std::vector<double> x;
  // A cluster starts at the unit: a line may break before it.
  std::vector<uint8_t> clusterStart;
  // The sum of the advances.
  double width = 0;
  void resize(size_t units);
};

// How a fixed title counts its characters; measured metrics ignore it.
enum class TitleUnits { kCodePoints, kUtf16Units };

// What drawing a run needs besides its text and font.
struct RunLook {
  const Color* colour = nullptr;  // null: the text colour
  bool underlined = false;
};

class TextMetrics {
 public:
  virtual ~TextMetrics() = default;
  // Measures units[0, count) set in one font as one run (no line feed).
  virtual void measureRun(const uint16_t* units, size_t count, const Font& font, RunMeasure& out) = 0;
  virtual double ascender(const Font& font) = 0;
  // Positive: the depth below the baseline.
  virtual double descender(const Font& font) = 0;
  virtual double leading(const Font& font) = 0;
  double lineHeight(const Font& font) { return ascender(font) + descender(font) + leading(font); }

  // The advance of one code point set alone: by default its run's width.
  virtual double advance(uint32_t codePoint, const Font& font);
  // The width of a one-line title (UTF-8): by default the run's width.
  virtual double titleWidth(const char* title, const Font& font, TitleUnits units = TitleUnits::kCodePoints);
  // The height of a title wrapped into `room` points, as the string
  // drawing lays it out (no padding); by default measured by the layout
  // manager (TextSystem.h).
  virtual double wrappedTitleHeight(const char* title, const Font& font, double room);

  // Whether runs are drawn (false: only the drawing log records them).
  virtual bool drawsText() const noexcept { return false; }
  // Draws a run (UTF-8) whose baseline starts at `baseline` (the current
  // coordinates of the context, which stay upright on the device) through
  // the context's painter.
  virtual void drawRun(GraphicsContext& context, const char* text, const Font& font, Point baseline,
                       const RunLook& look);
};

// The fixed metrics described above.
class FixedTextMetrics : public TextMetrics {
 public:
  static constexpr double kNarrowEm = 0.5;
  static constexpr double kWideEm = 1.0;
  static constexpr double kBoldFactor = 1.1;
  static constexpr double kAscenderEm = 0.75;
  static constexpr double kDescenderEm = 0.25;
  static constexpr double kLeadingEm = 0.25;

  // The advance of a code point at 1 em, upright and regular.
  static double advanceEm(uint32_t codePoint) noexcept;
  double advance(uint32_t codePoint, const Font& font) override;
  void measureRun(const uint16_t* units, size_t count, const Font& font, RunMeasure& out) override;
  double ascender(const Font& font) override;
  double descender(const Font& font) override;
  double leading(const Font& font) override;
  double titleWidth(const char* title, const Font& font, TitleUnits units = TitleUnits::kCodePoints) override;
  double wrappedTitleHeight(const char* title, const Font& font, double room) override;
};

// The line-fragment padding of a new text container.
constexpr double kDefaultLineFragmentPadding = 5;

// The metrics in force: the back end's (Backend.h), else the fixed ones.
TextMetrics& textMetrics() noexcept;

// The code point at a unit index of UTF-16 text and its length in units
// (an unpaired surrogate is one unit of its own).
uint32_t codePointAt(const uint16_t* units, size_t count, size_t i, size_t* length) noexcept;

}  // namespace appkit

/*
 * Measures text behind the one TextMetrics interface. The base class's defaults turn a code point
 * or UTF-8 title into UTF-16 and take measureRun's width, or lay a title out through
 * boundingRectWithSize for its wrapped height. The fixed metrics look each code point up in the
 * combining-mark table and two span tables for an em advance, scale it by point size and bold, and
 * count title characters from UTF-8 lead bytes. textMetrics() hands out the back end's metrics
 * when there are any, else one shared fixed instance.
 */
#include "platform/appkit/TextMetrics.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/appkit/AttributedString.h"
#include "platform/appkit/Backend.h"
#include "platform/appkit/CombiningMarks.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Font.h"
#include "platform/appkit/Metrics.h"
#include "platform/appkit/TextSystem.h"
#include "platform/objc/Ref.h"
#include "platform/objc/String.h"
#include "qocore/base/plat/Utf8.h"

namespace appkit {

namespace {

struct Span {
  uint32_t first;
  uint32_t last;
};

// clang-format off
// Besides the combining marks (CombiningMarks.h, the one table of them).
constexpr Span kZeroWidth[] = {
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x200B, 0x200F}, {0x2060, 0x2060}, {0xFEFF, 0xFEFF},
};
constexpr Span kWide[] = {
    {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
};
// clang-format on

template <size_t N>
bool inSpans(const Span (&spans)[N], uint32_t c) noexcept {
  for (const Span& s : spans)
    if (c >= s.first && c <= s.last) return true;
  return false;
}

// constinit makes the fallback constant-initialised, so textMetrics() can return it even to code
// that runs during other files' static initialisation.
constinit FixedTextMetrics fixedMetrics;

// The number of characters of a UTF-8 text as the fixed titles count
// them: lead bytes, and for UTF-16 units two for a four-byte sequence.
double fixedCharacters(const char* text, TitleUnits units) noexcept {
  if (units == TitleUnits::kCodePoints) return plat::utf8CharCount(text);
  double n = 0;
  for (const char* p = text; p && *p; ++p) {
    auto b = static_cast<unsigned char>(*p);
    // Continuation bytes (10xxxxxx) are skipped; a lead byte of 0xF0 or above begins a four-byte
    // sequence, which UTF-16 stores as a surrogate pair. "a" followed by U+1F600 counts 1 + 2 = 3.
    if ((b & 0xC0) != 0x80) n += b >= 0xF0 ? 2 : 1;
  }
  return n;
}

}  // namespace

void RunMeasure::resize(size_t units) {
  advance.assign(units, 0);
  x.assign(units, 0);
  clusterStart.assign(units, 0);
  width = 0;
}

uint32_t codePointAt(const uint16_t* u, size_t count, size_t i, size_t* length) noexcept {
  uint16_t c = u[i];
  // A high surrogate followed, within count, by a low one decodes as one code point: D83D DE00
  // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone or trailing surrogate falls through as
  // a unit of its own.
  if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) {
    *length = 2;
    return 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) + (u[i + 1] - 0xDC00);
  }
  *length = 1;
  return c;
}

double TextMetrics::advance(uint32_t codePoint, const Font& font) {
  uint16_t units[2];
  size_t count = 1;
  if (codePoint >= 0x10000 && codePoint <= 0x10FFFF) {
    units[0] = static_cast<uint16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
    units[1] = static_cast<uint16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    count = 2;
  } else {
    // Values past 0x10FFFF measure as U+FFFD.
    units[0] = static_cast<uint16_t>(codePoint <= 0xFFFF ? codePoint : 0xFFFD);
  }
  RunMeasure m;
  measureRun(units, count, font, m);
  return m.width;
}

double TextMetrics::titleWidth(const char* title, const Font& font, TitleUnits) {
  objc::AutoreleasePool pool;
  objc::String* s = objc::String::withUtf8(title ? title : "");
  if (!s || s->utf16Length() == 0) return 0;
  RunMeasure m;
  measureRun(s->characters().data(), s->utf16Length(), font, m);
  return m.width;
}

// Lays the title out in the font at the room's width and an unbounded height and takes the used
// height; a room below 1 is raised to 1 so the container never has zero or negative width.
double TextMetrics::wrappedTitleHeight(const char* title, const Font& font, double room) {
  objc::AutoreleasePool pool;
  objc::String* s = objc::String::withUtf8(title ? title : "");
  if (!s) return 0;
  Attributes a;
  a.set(kFontAttributeName, const_cast<Font*>(&font));
  const objc::Ref<AttributedString> text = objc::adopt(new AttributedString(s, a));
  return boundingRectWithSize(text, Size{std::max(room, 1.0), kFloatMax}, kStringDrawingUsesLineFragmentOrigin)
      .size.height;
}

void TextMetrics::drawRun(GraphicsContext&, const char*, const Font&, Point, const RunLook&) {}

double FixedTextMetrics::advanceEm(uint32_t codePoint) noexcept {
  // Zero width is tested before wide, so it wins where both would match.
  if (isCombiningMark(static_cast<char32_t>(codePoint)) || inSpans(kZeroWidth, codePoint)) return 0;
  if (inSpans(kWide, codePoint)) return kWideEm;
  return kNarrowEm;
}

double FixedTextMetrics::advance(uint32_t codePoint, const Font& font) {
  // At 13 points a Latin letter gets 6.5 and a wide character 13; bold multiplies by kBoldFactor,
  // so 6.5 becomes 7.15.
  double a = advanceEm(codePoint) * font.pointSize();
  return font.isBold() ? a * kBoldFactor : a;
}

void FixedTextMetrics::measureRun(const uint16_t* units, size_t count, const Font& font, RunMeasure& out) {
  out.resize(count);
  double x = 0;
  // Each code point is one cluster. The second unit of a surrogate pair keeps the zeros resize
  // left. For "a" then U+1F600 at 13 points: advances 6.5 and 13 at units 0 and 1, x 0 and 6.5,
  // unit 2 all zero, width 19.5.
  for (size_t i = 0; i < count;) {
    size_t len;
    const double a = advance(codePointAt(units, count, i, &len), font);
    out.advance[i] = a;
    out.x[i] = x;
    out.clusterStart[i] = 1;
    x += a;
    i += len;
  }
  out.width = x;
}

double FixedTextMetrics::ascender(const Font& font) { return kAscenderEm * font.pointSize(); }
double FixedTextMetrics::descender(const Font& font) { return kDescenderEm * font.pointSize(); }
double FixedTextMetrics::leading(const Font& font) { return kLeadingEm * font.pointSize(); }

double FixedTextMetrics::titleWidth(const char* title, const Font&, TitleUnits units) {
  return fixedCharacters(title, units) * kCharacterWidth;
}

double FixedTextMetrics::wrappedTitleHeight(const char* title, const Font&, double room) {
  const double text = fixedCharacters(title, TitleUnits::kCodePoints) * kCharacterWidth;
  // Lines are the width over the room rounded up, at least 1 even for an empty title, each
  // kSystemFontSize high whatever the font: a text three rooms wide gives three lines.
  return std::max(1.0, std::ceil(text / std::max(room, 1.0))) * kSystemFontSize;
}

TextMetrics& textMetrics() noexcept {
  Backend* b = backend();
  // Either the back end or its metrics may be absent; both fall back to the fixed metrics.
  TextMetrics* measured = b ? b->textMetrics() : nullptr;
  return measured ? *measured : fixedMetrics;
}

}  // namespace appkit

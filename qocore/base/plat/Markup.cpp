/*
 * Parses the UI's HTML-like markup and also writes it. ParserHtml wraps the text in an XML
 * document and parses it with the shared XML parser. A Walker then turns the element tree into a
 * Recording of paragraphs of styled runs, and parse replays that Recording to a Handler only after
 * the whole text has been walked. Styles travel down the walk as two values, the inherited style
 * and the element's own; div and span reset the inherited one when they finish. Stripper and
 * Layout are Handlers: Stripper joins the run texts, and Layout breaks runs into lines through a
 * measuring Target.
 */
#include "qocore/base/plat/Markup.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>

#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/LogSrc.h"
#include "qocore/base/plat/NumberParse.h"
#include "qocore/base/plat/ScopeExit.h"
#include "qocore/base/plat/Utf8.h"
#include "qocore/base/xml/CharEncoding.h"
#include "qocore/base/xml/Parser.h"
#include "qocore/base/xml/TextBuffer.h"

namespace plat {

namespace {
// Invalid markup is reported through this source, at the error level.
PLAT_LOG_SOURCE(vlog, "MarkupParser");
}  // namespace

namespace Markup {

namespace {

// A null name never matches, so callers can pass element.name() unchecked; ASCII case is ignored.
bool equalNoCase(const char* a, const char* b) { return a != nullptr && ::strcasecmp(a, b) == 0; }

// The percentage of a size, 120 being 100 %; rounded, truncating toward
// zero.  Computed wide: the size may come from the markup.
int64_t sizePercent(int32_t size) {
  int64_t wide = size;
  // Adding or subtracting 60 adds half a percent before the truncation, so 121 gives 12160 / 120 =
  // 101 and -121 gives -101.
  return size >= 0 ? (wide * 100 + 60) / 120 : (wide * 100 - 60) / 120;
}

// The leading decimal integer of a value, as plat::parseInt reads it.
bool leadingInt(const char* value, int32_t& out, const char** after = nullptr) {
  const char* cursor = value;
  // The cursor ends after the digits parseInt took, which is what `after` reports; on failure
  // `after` is left untouched.
  if (!parseInt(out, cursor, 10)) return false;
  if (after) *after = cursor;
  return true;
}

// Trims in place: the end is cut by writing a NUL into the caller's buffer, and the result points
// into that buffer.
const char* trimmed(char* value) {
  auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (isBlank(*value)) ++value;
  char* end = value + std::strlen(value);
  while (end > value && isBlank(end[-1])) --end;
  *end = '\0';
  return value;
}

// Calls fn(key, value) for each declaration of a "style" value: split at
// ";" and then at the first ":", empty pieces skipped, the value trimmed.
template <typename Fn>
void forEachDeclaration(const char* styleText, Fn fn) {
  if (styleText == nullptr) return;
  // A copy is needed because splitting writes NULs into the text. Example: "color: red;
  // ;font-weight" yields ("color", "red") and ("font-weight", ""); the empty piece has an empty
  // key and is skipped, and a piece without ':' gets an empty value.
  CharArray copy(styleText);
  char* cursor = copy.get();
  while (cursor != nullptr) {
    char* declaration = cursor;
    char* semicolon = std::strchr(cursor, ';');
    if (semicolon) {
      *semicolon = '\0';
      cursor = semicolon + 1;
    } else {
      cursor = nullptr;
    }
    char* colon = std::strchr(declaration, ':');
    char* value = declaration + std::strlen(declaration);
    if (colon) {
      *colon = '\0';
      value = colon + 1;
    }
    const char* key = trimmed(declaration);
    if (*key == '\0') continue;
    fn(key, trimmed(value));
  }
}

// A declaration of a run's style; keys are recognised by what they contain.
void applyDeclaration(Style& style, const char* key, const char* value) {
  int32_t n;
  // "normal" clears every flag, underline and link included, not just italic; other values change
  // nothing.
  if (std::strstr(key, "font-style")) {
    if (std::strcmp(value, "normal") == 0) {
      style.flags = 0;
    } else if (std::strcmp(value, "italic") == 0) {
      style.flags |= Style::kItalic;
    }
  } else if (std::strstr(key, "font-size")) {
    const char* after;
    if (!leadingInt(value, n, &after)) return;
    // Without '%' the number is taken as the size in markup units, whatever follows it, so "14px"
    // gives 14.
    if (*after != '%') {
      style.size = n;
      return;
    }
    int64_t wide = n;
    // The inverse of sizePercent: 125 % gives (15000 + 50) / 100 = 150, and 100 % gives the normal
    // 120.
    int64_t size = n >= 0 ? (wide * 120 + 50) / 100 : (wide * 120 - 50) / 100;
    // A percentage whose size does not fit is ignored like a value that is
    // not a number.
    if (size >= INT32_MIN && size <= INT32_MAX) style.size = static_cast<int32_t>(size);
  } else if (std::strstr(key, "font-weight")) {
    // A weight that is not a number becomes 0, not the normal 400.
    style.weight = leadingInt(value, n) ? n : 0;
  } else if (std::strstr(key, "text-decoration")) {
    if (std::strcmp(value, "underline") == 0) style.flags |= Style::kUnderline;
  } else if (std::strstr(key, "background-color")) {
    // Tested before "color", which it contains: the style builders write a
    // run's background under this key.
    style.background = value;
  } else if (std::strstr(key, "color")) {
    style.color = value;
  }
}

void applyStyle(Style& style, const char* styleText) {
  forEachDeclaration(styleText, [&](const char* key, const char* value) { applyDeclaration(style, key, value); });
}

float parseFloat(const char* value) {
  float result = 0;
  // from_chars does not accept a leading '+'; on failure it leaves the result alone, so a bad
  // value gives 0.
  if (*value == '+') ++value;
  (void)std::from_chars(value, value + std::strlen(value), result);
  return result;
}

// The walk over the parsed body.
class Walker {
 public:
  // The walker appends to the caller's recording and keeps the paragraph being filled in current_;
  // parseInto makes a fresh one for each parse.
  explicit Walker(Recording& recording) : recording_(recording) {}

  void walkBody(const xml::Node& body) {
    Style inherited;
    walk(body, inherited);
    // Text outside any div ends in a paragraph that is pushed only if it has runs, whereas
    // finishParagraph pushes even an empty one.
    if (!current_.runs.empty()) recording_.push_back(std::move(current_));
  }

 private:
  void finishParagraph() {
    // The moved-from paragraph is replaced by a fresh one, so alignment and padding return to
    // their defaults.
    recording_.push_back(std::move(current_));
    current_ = Paragraph();
  }

  void walk(const xml::Node& element, Style& inherited) {
    // `own` styles this element's texts; `inherited` is the caller's variable, which `own` is
    // reset to after each child element.
    Style own = inherited;
    const char* name = element.name();
    const bool isLink = equalNoCase(name, "a");
    const bool attributesAllowed = isLink || equalNoCase(name, "div") || equalNoCase(name, "span") ||
                                   equalNoCase(name, "ul") || equalNoCase(name, "li") || equalNoCase(name, "body");
    for (int i = 0, n = element.attributeCount(); i < n; ++i) {
      xml::Attribute attribute = element.attributeAt(i);
      const char* value = attribute.value ? attribute.value : "";
      if (equalNoCase(attribute.name, "style")) {
        applyStyle(own, value);
      } else if (equalNoCase(attribute.name, "color")) {
        // This is written into `inherited` as well because `own` is reset to it after each nested
        // child: in <font color=x>a<b>b</b>c</font>, c keeps colour x only through this.
        own.color = value;
        inherited.color = value;
      } else if (equalNoCase(attribute.name, "size")) {
        int32_t size;
        if (!leadingInt(value, size)) size = 0;
        own.size = size;
        inherited.size = size;
      } else if (!attributesAllowed) {
        // On a, div, span, ul, li and body, other attributes such as href are ignored; on any
        // other element they make the markup invalid.
        throw ExceptionFmt("Unexpected attribute (%s = %s)", attribute.name, value);
      }
    }

    // A special section (a CDATA block, a comment the parser kept) is
    // nothing the markup writes.
    if (element.clearCount() > 0) throw ExceptionFmt("Unexpected node type %d", static_cast<int>(xml::kClearItem));
    int children = 0, texts = 0;
    for (;;) {
      // Elements and texts are counted separately. Comparing their positions merges them back into
      // document order, and a negative position means none of that kind is left.
      int childPosition = element.positionOf(xml::kElementItem, children);
      int textPosition = element.positionOf(xml::kTextItem, texts);
      if (childPosition < 0 && textPosition < 0) break;
      if (textPosition >= 0 && (childPosition < 0 || textPosition < childPosition)) {
        // Inside an "a", each text run carries the element's href as its link.
        addText(element.textAt(texts++), own, isLink ? element.attribute("href") : nullptr);
      } else {
        walkChild(element.childAt(children++), inherited, own);
      }
    }
  }

  void addText(const char* text, const Style& own, const char* link) {
    Run run;
    run.text.append(text);
    run.style = own;
    if (link) {
      run.link = link;
      run.style.flags |= Style::kLink;
    }
    current_.runs.push_back(std::move(run));
  }

  void walkChild(const xml::Node& child, Style& inherited, Style& own) {
    const char* name = child.name();
    if (equalNoCase(name, "div")) {
      // Runs collected before the div are closed into their own paragraph first, so the div's
      // alignment and padding apply only to its own content.
      if (!current_.runs.empty()) {
        finishParagraph();
        inherited = Style();
      }
      // Alignment and padding declarations go to the paragraph; any other declaration styles the
      // div's text through `inherited`.
      forEachDeclaration(child.attribute("style"), [&](const char* key, const char* value) {
        if (std::strcmp(key, "text-align") == 0) {
          if (std::strcmp(value, "right") == 0) {
            current_.alignment = kRight;
          } else if (std::strcmp(value, "center") == 0) {
            current_.alignment = kCenter;
          } else if (std::strcmp(value, "justify") == 0) {
            current_.alignment = kJustify;
          }
        } else if (std::strcmp(key, "padding-left") == 0) {
          current_.leftPadding = parseFloat(value);
        } else if (std::strcmp(key, "padding-right") == 0) {
          current_.rightPadding = parseFloat(value);
        } else {
          applyDeclaration(inherited, key, value);
        }
      });
      walk(child, inherited);
      finishParagraph();
      // After the div, the caller's inherited style goes back to the default, not to what it was
      // before.
      inherited = Style();
      return;
    }
    if (equalNoCase(name, "span")) {
      // The span's declarations go into the caller's inherited style for the walk, and are then
      // dropped by resetting that style to the default.
      applyStyle(inherited, child.attribute("style"));
      walk(child, inherited);
      inherited = Style();
      return;
    }
    if (equalNoCase(name, "font") || equalNoCase(name, "ul")) {
      // These pass the current own style down unchanged; the child's walk may still add colour and
      // size attributes to it.
      walk(child, own);
    } else if (equalNoCase(name, "br")) {
      // A line break with no run yet makes a run in the default style that holds only the line
      // feed.
      if (current_.runs.empty()) {
        current_.runs.emplace_back();
        current_.runs.back().text.append("\n");
      } else {
        current_.runs.back().text.append("\n");
      }
    } else if (equalNoCase(name, "li")) {
      // A list item first ends the previous run's line if needed, then adds a bullet marker and a
      // blank; an item before any run gets no bullet.
      if (!current_.runs.empty()) {
        DString& last = current_.runs.back().text;
        if (last.empty() || last.c_str()[last.length() - 1] != '\n') last.append("\n");
        last.append("\xe2\x80\xa2 ");
      }
      walk(child, own);
    } else if (equalNoCase(name, "b")) {
      own.weight = Style::kBoldWeight;
      walk(child, own);
    } else if (equalNoCase(name, "i")) {
      own.flags |= Style::kItalic;
      walk(child, own);
    } else if (equalNoCase(name, "u")) {
      own.flags |= Style::kUnderline;
      walk(child, own);
    } else if (equalNoCase(name, "a")) {
      // A link element must carry href, or the whole markup is rejected.
      if (!child.hasAttribute("href")) throw Exception("Invalid hyperlink spec!");
      walk(child, own);
    } else {
      throw ExceptionFmt("Unexpected tag %s", name ? name : "");
    }
    // Changes made for this child (bold, italic, underline, or colour and size attributes) end
    // here, because own returns to the inherited style.
    own = inherited;
  }

  Recording& recording_;
  Paragraph current_;
};

}  // namespace

// ---- Style ----

bool Style::isPlain() const noexcept {
  return flags == 0 && size == kNormalSize && weight == kNormalWeight && color.isNull() && background.isNull();
}

void Style::appendText(DString& out) const {
  // The size is always written as a percentage, which applyDeclaration turns back into units, and
  // the weight is written even when it is normal.
  out.appendf("font-size:%lld%%;font-weight:%d;", static_cast<long long>(sizePercent(size)), weight);
  if (flags & kItalic) out.append("font-style:italic;");
  if (flags & kUnderline) out.append("text-decoration:underline;");
  if (color) out.appendf("color:%s;", color.get());
  if (background) out.appendf("background-color:%s;", background.get());
}

// ---- Interfaces ----

Handler::~Handler() = default;
Parser::~Parser() = default;
LinkCallback::~LinkCallback() = default;
Layout::Target::~Target() = default;

// ---- Parser ----

ParserHtml& ParserHtml::instance() {
  static ParserHtml* const parser = new ParserHtml;
  return *parser;
}

void ParserHtml::parseInto(const char* text, Recording& recording) {
  // The markup is wrapped in an XML declaration and a body element, so a fragment with several
  // top-level nodes parses as one tree whose root the walk starts from.
  DString document("%s\n<body class=\"mui-markup\">%s</body>", "<?xml version=\"1.0\"?>\n", text ? text : "");
  // White space is part of the text here; the options every other parse
  // expects come back on every path.
  (void)xml::setGlobalOptions(xml::kUtf8, true, false, true);
  xml::Node body;
  xml::ParseResults results;
  {
    ScopeExit restore([] { (void)xml::setGlobalOptions(xml::kUtf8, true, true, true); });
    body = xml::parseText(document.c_str(), "body", &results);
  }
  if (results.error != 0) {
    // The reported line numbers include the two wrapper lines in front of the markup.
    throw Exception("XML error %i:%i %s", results.line, results.column, xml::errorText(results.error));
  }
  Walker(recording).walkBody(body);
}

bool ParserHtml::parse(const char* text, Handler* handler) {
  // The whole markup is recorded before the handler sees anything, so invalid markup reaches the
  // handler not at all rather than in part.
  Recording recording;
  try {
    parseInto(text, recording);
  } catch (const Exception& e) {
    // Only plat::Exception is caught here, and the markup text is logged in full.
    vlog().error("Invalid markup (%s): ### %s ###", e.str(), text ? text : "");
    return false;
  }
  // A null handler turns the call into a validity check.
  if (!handler) return true;
  for (size_t i = 0; i < recording.size(); ++i) {
    const Paragraph& paragraph = recording[i];
    handler->beginParagraph(paragraph.alignment, paragraph.leftPadding, paragraph.rightPadding);
    for (const Run& run : paragraph.runs) {
      if (run.link) {
        handler->linkRun(run.style, run.link.get(), run.text.c_str());
      } else {
        handler->textRun(run.style, run.text.c_str());
      }
    }
    // `last` is true only for the final paragraph; end() follows even when the markup held no
    // paragraphs.
    handler->endParagraph(i + 1 == recording.size());
  }
  handler->end();
  return true;
}

// ---- Stripper ----

Stripper::Stripper(const char* text) {
  // The capacity is the text's length, capped at INT_MAX - 1 so the + 1 for the terminator still
  // fits an int. The parse result is ignored, so invalid markup leaves the string empty.
  reserve((text ? static_cast<int>(std::min<size_t>(std::strlen(text), INT_MAX - 1)) : 0) + 1);
  (void)ParserHtml::instance().parse(text, this);
}

void Stripper::textRun(const Style&, const char* text) { append(text); }

// A link with no text (null or empty) contributes its target instead.
void Stripper::linkRun(const Style&, const char* link, const char* text) { append(text && *text ? text : link); }

// ---- Builders ----

DString& appendEscaped(DString& out, const char* text) {
  // A null text appends nothing.
  if (text == nullptr) return out;
  xml::TextBuffer escaped;
  return out.append(escaped.setEscaped(text));
}

DString& span(DString& out, const char* text, const Style& style) {
  // A plain style appends the text as given, without a span and unescaped; escapedSpan escapes it
  // first.
  if (style.isPlain()) return out.append(text);
  DString styleText;
  style.appendText(styleText);
  return out.appendf("<span style=\"%s\">%s</span>", styleText.c_str(), text ? text : "");
}

DString& escapedSpan(DString& out, const char* text, const Style& style) {
  DString escaped;
  appendEscaped(escaped, text);
  return span(out, escaped.c_str(), style);
}

DString& coloredSpan(DString& out, const char* text, const char* color, int size) {
  // The same shortcut as span's plain check, for the two fields this builder sets.
  if (color == nullptr && size == Style::kNormalSize) return out.append(text);
  Style style;
  style.color = color;
  style.size = size;
  return span(out, text, style);
}

DString& coloredSpanEscaped(DString& out, const char* text, const char* color, int size) {
  DString escaped;
  appendEscaped(escaped, text);
  return coloredSpan(out, escaped.c_str(), color, size);
}

DString& bold(DString& out, const char* text, const char* color, int size) {
  DString inner("<b>");
  appendEscaped(inner, text).append("</b>");
  return coloredSpan(out, inner.c_str(), color, size);
}

DString& div(DString& out, int alignment, const Style* style) {
  static const char* const kAlignments[] = {"left", "center", "right"};
  // Alignments 0 to 2 are named, and every other value, kJustify included, writes "justify". The
  // tag is left for the caller to fill and close.
  out.appendf("<div style=\"text-align:%s", alignment >= 0 && alignment <= 2 ? kAlignments[alignment] : "justify");
  if (style) {
    out.append(";");
    style->appendText(out);
  }
  return out.append("\">");
}

namespace {
template <typename StyleFn>
DString& appendLink(DString& out, const char* text, const char* target, StyleFn writeStyle) {
  out.append("<a href=\"");
  appendEscaped(out, target).append("\"");
  // The style, when there is one, lands between the quoted href and the '>' that closes the
  // opening tag.
  writeStyle();
  out.append(">");
  // A null text shows the escaped target instead.
  return appendEscaped(out, text ? text : target).append("</a>");
}
}  // namespace

DString& link(DString& out, const char* text, const char* target, const char* color) {
  return appendLink(out, text, target, [&] {
    if (color) out.appendf(" style=\"color:%s\"", color);
  });
}

DString& styledLink(DString& out, const char* text, const char* target, const Style& style) {
  return appendLink(out, text, target, [&] {
    out.append(" style=\"");
    style.appendText(out);
    out.append("\"");
  });
}

// ---- Layout ----

namespace {
bool isWhiteSpace(char c) { return c == ' ' || c == '\t'; }

// Saturates rather than wraps: positions are summed in 64 bits and clamped back.
int clampToInt(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX)); }

// The number of bytes of the first `chars` characters of [text, end).
int charBytes(const char* text, const char* end, int chars) {
  const char* p = text;
  for (int i = 0; i < chars && p < end; ++i) {
    // Each step skips one lead byte and its continuation bytes (10xxxxxx), stopping at `end`, so a
    // count past the text gives the text's whole length.
    ++p;
    while (p < end && (static_cast<unsigned char>(*p) & 0xc0) == 0x80) ++p;
  }
  return static_cast<int>(p - text);
}
}  // namespace

// A maxWidth of 0 or less becomes INT_MAX, so text never wraps.
Layout::Layout(Target& target, int maxWidth) : target_(target), maxWidth_(maxWidth > 0 ? maxWidth : INT_MAX) {}

void Layout::beginParagraph(int alignment, float leftPadding, float rightPadding) {
  target_.beginParagraph(alignment, leftPadding, rightPadding);
  const double unit = target_.unitSize();
  // The product is clamped as a double before the conversion, because converting an out-of-range
  // double to an integer is undefined. Example: padding 10 at 2 units gives an indent of 20, and
  // with a right padding of 5 and a width of 400, 370 units remain for text.
  leftIndent_ = clampToInt(static_cast<int64_t>(std::clamp<double>(leftPadding * unit, INT_MIN, INT_MAX)));
  rightIndent_ = clampToInt(static_cast<int64_t>(std::clamp<double>(rightPadding * unit, INT_MIN, INT_MAX)));
  available_ = clampToInt(int64_t{maxWidth_} - leftIndent_ - rightIndent_);
  penX_ = leftIndent_;
  // Each paragraph after the first starts below the previous line by that line's height plus the
  // target's paragraph spacing.
  if (paragraphs_ > 0) {
    lineTop_ = clampToInt(int64_t{lineTop_} + target_.paragraphSpacing() + lineHeight_);
    lineHeight_ = 0;
  }
  ++paragraphs_;
  // Each paragraph begins a line, so lines_ - 1 is the zero-based index of the current line.
  ++lines_;
}

void Layout::endParagraph(bool) { target_.endParagraph(leftIndent_, rightIndent_); }

void Layout::textRun(const Style& style, const char* text) {
  target_.textRun(style, text);
  layOut(style, text);
}

void Layout::linkRun(const Style& style, const char* link, const char* text) {
  target_.linkRun(style, link, text);
  layOut(style, text && *text ? text : link);
}

void Layout::end() { target_.end(); }

void Layout::newLine() {
  penX_ = leftIndent_;
  lineTop_ = clampToInt(int64_t{lineTop_} + lineHeight_);
  lineHeight_ = 0;
  ++lines_;
}

Layout::Size Layout::measureChars(const Style& style, const char* text, const char* end, int chars, int& bytes) {
  bytes = charBytes(text, end, chars);
  Size size = target_.measure(style, text, bytes);
  // The running average feeds the next guess in fit; the floor of 0.01 keeps the division there
  // finite.
  if (chars > 0) averageCharWidth_ = std::max(0.01, static_cast<double>(size.width) / chars);
  return size;
}

int Layout::fit(const Style& style, const char* text, const char* end, Size& size) {
  const int total = utf8CharCount(text, end);
  // The room left on the current line; it is negative when the pen is already past the line, and
  // then every guess starts from one character.
  const int64_t room = int64_t{available_} - (penX_ - leftIndent_);
  const bool emptyLine = penX_ == leftIndent_;
  // Find the most characters that fit: `fits` fit, `tooMany` do not.  Each
  // try is guessed from the average character width seen so far.
  int fits = 0, tooMany = total + 1;
  Size fitsSize;
  while (tooMany - fits > 1) {
    double guess = room > 0 ? std::min<double>(static_cast<double>(room) / averageCharWidth_, INT_MAX) : 0;
    // The guess is clamped strictly between fits and tooMany, so each measurement narrows the
    // range and the loop ends. Example: with room 100 and an average of 10, 10 characters measure
    // 95 and fit; the next guess, 100 / 9.5, is clamped up to 11, which measures 105, so 10 fit.
    int chars = std::clamp(static_cast<int>(guess), fits + 1, tooMany - 1);
    int bytes;
    Size measured = measureChars(style, text, end, chars, bytes);
    if (measured.width <= room) {
      fits = chars;
      fitsSize = measured;
    } else {
      tooMany = chars;
    }
  }
  int bytes = charBytes(text, end, fits);
  if (fits == total) {
    size = fitsSize;
    return bytes;
  }
  // Break after the last white space that fits.
  for (int cut = bytes; cut > 0; --cut) {
    if (isWhiteSpace(text[cut - 1])) {
      size = target_.measure(style, text, cut);
      return cut;
    }
  }
  // With text already on the line, 0 tells layOut to start a new line and try the word there.
  if (!emptyLine) return 0;
  // A word alone wider than the line: break it between characters, at
  // least one so that the text moves on.
  if (fits == 0) {
    fits = 1;
    bytes = charBytes(text, end, 1);
    size = target_.measure(style, text, bytes);
  } else {
    size = fitsSize;
  }
  return bytes;
}

void Layout::layOut(const Style& style, const char* text) {
  if (text == nullptr) return;
  // A run before any paragraph opens a left-aligned one without padding, and that paragraph is
  // also forwarded to the target.
  if (paragraphs_ == 0) beginParagraph(kLeft, 0, 0);
  const char* p = text;
  while (*p) {
    if (*p == '\n') {
      newLine();
      ++p;
      continue;
    }
    const char* pieceEnd = std::strchr(p, '\n');
    if (pieceEnd == nullptr) pieceEnd = p + std::strlen(p);
    Size size;
    int bytes = fit(style, p, pieceEnd, size);
    if (bytes > 0) {
      // The line is as tall as its tallest piece so far; pieces placed earlier keep the height
      // they were given.
      lineHeight_ = std::max(lineHeight_, size.height);
      target_.place(style, p, bytes, Rect{penX_, lineTop_, size.width, lineHeight_}, lines_ - 1);
      penX_ = clampToInt(int64_t{penX_} + size.width);
      // The extent's width includes the right indent.
      extent_.width = std::max(extent_.width, penX_ + rightIndent_);
      extent_.height = std::max(extent_.height, clampToInt(int64_t{lineTop_} + lineHeight_));
      p += bytes;
      if (p == pieceEnd) continue;
    }
    // The piece goes on on the next line, without its leading white space
    // or one line feed.
    newLine();
    while (isWhiteSpace(*p)) ++p;
    // The wrap has already started a new line, so keeping this line feed would add an empty line.
    if (*p == '\n') ++p;
  }
}

}  // namespace Markup

// ---- Mnemonics ----

int32_t stripMnemonic(char* text, char** position) {
  // position is cleared first so it is null on every path, including a null text.
  if (position) *position = nullptr;
  if (text == nullptr) return 0;
  char* mnemonic = nullptr;
  char* out = text;
  // `out` never gets ahead of `in`, so the text is compacted in place. Example: "Save &As" becomes
  // "Save As" with the mark at 'A' and 65 returned; "A&&B" becomes "A&B" and returns 0.
  for (const char* in = text; *in;) {
    if (*in != '&') {
      *out++ = *in++;
      continue;
    }
    ++in;
    if (*in == '&') {
      *out++ = *in++;
    } else if (*in != '\0' && mnemonic == nullptr) {
      // Only the first single '&' marks a character; later ones and a trailing one are dropped.
      // mnemonic points where the next character will be copied.
      mnemonic = out;
    }
  }
  *out = '\0';
  if (position) *position = mnemonic;
  if (mnemonic == nullptr) return 0;
  unsigned char lead = static_cast<unsigned char>(*mnemonic);
  if (lead < 0x80) return lead;
  const char* cursor = mnemonic + 1;
  // A non-ASCII mark is decoded as a UTF-8 sequence from its lead byte, and a failed decode
  // returns the lead byte itself.
  int32_t codepoint = utf8Decode(lead, &cursor, static_cast<int>(std::strlen(mnemonic)));
  return codepoint < 0 ? lead : codepoint;
}

}  // namespace plat

/*
 * Implements a text field and its cell, with editing handed to the window's shared field editor.
 * While that editor's delegate is the field, the field leaves its text to the editor to draw,
 * forwards mouse events to it and receives its callbacks. fieldEditorShouldChange filters edits
 * through editability and the formatter, fieldEditorDidChange copies the edited text back and
 * notifies the delegate, and the return and end callbacks report the end of editing. Values set on
 * a one-line field are cut to kMaxOneLineLength characters without parting a letter from its
 * marks.
 */
#include "platform/appkit/TextField.h"

#include <cmath>
#include <string>

#include "platform/appkit/CombiningMarks.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Cursor.h"
#include "platform/appkit/Font.h"
#include "platform/appkit/Graphics.h"
#include "platform/appkit/Metrics.h"
#include "platform/appkit/TextMetrics.h"
#include "platform/appkit/TextView.h"
#include "platform/appkit/Window.h"
#include "qocore/base/plat/LogSrc.h"
#include "qocore/base/plat/ScopeExit.h"
#include "qocore/base/plat/Strings.h"
#include "qocore/base/plat/Utf8.h"

namespace appkit {

namespace {
PLAT_LOG_SOURCE(vlog, "TextField");

// The line break modes that keep a cell's text on one line: clipping and
// the three truncations.
constexpr int kLineBreakByClipping = 2;
constexpr int kLineBreakByTruncatingMiddle = 5;
}  // namespace

// Returns the byte length of the first `characters` characters, or of the whole string when it is
// shorter.
size_t utf8BytesOfCharacters(const char* text, size_t characters) noexcept {
  size_t at = 0;
  // Where the character the marks that follow belong to begins.
  size_t base = 0;
  while (text[at]) {
    const char* next = text + at;
    const auto lead = static_cast<unsigned char>(*next++);
    // A malformed sequence counts as one character, as the bytes the
    // decoder stepped over.
    const int32_t c = lead < 0x80 ? lead : plat::utf8Decode(lead, &next, 4);
    // A decoded value that is not above zero never counts as a mark.
    const bool mark = c > 0 && isCombiningMark(static_cast<char32_t>(c));
    // A cut before a mark would leave its letter bare: the letter goes too.
    if (characters == 0) return mark ? base : at;
    --characters;
    // Runs of marks keep the base of the letter before them.
    if (!mark) base = at;
    at = static_cast<size_t>(next - text);
  }
  return at;
}

Rect TextFieldCell::titleRectForBounds(Rect bounds) const {
  return makeRect(bounds.origin.x + kTextFieldTitleInsetX, bounds.origin.y + kTextFieldTitleInsetY,
                  bounds.size.width - 2 * kTextFieldTitleInsetX, bounds.size.height - 2 * kTextFieldTitleInsetY);
}

Size TextFieldCell::cellSizeForBounds(Rect bounds) const {
  objc::AutoreleasePool pool;
  AttributedString* text = field_ ? field_->attributedStringValue() : AttributedString::withUtf8("");
  // A wrapping cell measures within the bounds less the insets; any other gets unlimited width, so
  // its text stays on one line.
  double width = wraps_ ? std::max(bounds.size.width - 2 * kTextFieldTitleInsetX, 0.0) : kFloatMax;
  Rect used = boundingRectWithSize(text, Size{width, kFloatMax}, kStringDrawingUsesLineFragmentOrigin);
  // Empty text measures one line of the font's height, so an empty field keeps a height.
  if (text->length() == 0) {
    Font* font = field_ && field_->font() ? field_->font() : Font::systemFontOfSize(0);
    used.size.height = textMetrics().lineHeight(*font);
  }
  return Size{used.size.width + 2 * kTextFieldTitleInsetX, used.size.height + 2 * kTextFieldTitleInsetY};
}

TextFieldCell::~TextFieldCell() = default;

void TextFieldCell::setBackgroundColor(Color* colour) noexcept { backgroundColor_ = colour; }

AttributedString* TextFieldCell::attributedStringValue() const {
  if (field_) return field_->attributedStringValue();
  if (auto* styled = dynamic_cast<AttributedString*>(objectValue())) return styled->substring(styled->wholeRange());
  Attributes a;
  a.set(kFontAttributeName, Font::systemFontOfSize(0));
  // The default paragraph style is copied and held by the Ref before its break mode changes; mode
  // 0 adds no paragraph style.
  if (lineBreakMode_ != 0) {
    objc::Ref<ParagraphStyle> style = objc::adopt(ParagraphStyle::defaultStyle()->mutableCopy());
    style->setLineBreakMode(lineBreakMode_);
    a.set(kParagraphStyleAttributeName, style);
  }
  auto* plain = dynamic_cast<objc::String*>(objectValue());
  return AttributedString::withUtf8(plain ? plain->utf8() : "", a);
}
Font* TextFieldCell::font() const { return field_ && field_->font() ? field_->font() : Font::systemFontOfSize(0); }

// The cell keeps this back pointer, so its measuring and its attributes read this field's text and
// font.
TextField::TextField(Rect frame) : Control(frame, new TextFieldCell) { textCell()->field_ = this; }

TextField::~TextField() = default;

void TextField::setBackgroundColor(Color* colour) {
  background_ = colour;
  contentChanged();
}

void TextField::resetCursorRects() {
  if (isEnabled() && (editable_ || selectable_)) addCursorRect(bounds(), kCursorIBeam);
}

void TextField::drawRect(Rect) {
  objc::AutoreleasePool pool;
  GraphicsContext* c = GraphicsContext::current();
  if (!c) return;
  const Rect b = bounds();
  if (drawsBackground_) {
    Color* colour = background_ ? background_.get() : Color::textBackgroundColor();
    colour->setFill();
    rectFill(b);
  }
  if (bordered_) {
    c->setStrokeColor(Color::systemGrayColor()->withAlphaComponent(0.6));
    c->setLineWidth(1);
    // The half-point offset centres the one-point line on the pixels along the bounds' edges.
    c->strokeRect(makeRect(b.minX() + 0.5, b.minY() + 0.5, b.size.width - 1, b.size.height - 1));
  }
  // While the field is edited the field editor draws the text.
  FieldEditor* e = editor();
  if (e && e->delegate() == this) return;
  const Rect title = textCell()->titleRectForBounds(b);
  Font* font = font_ ? font_.get() : Font::systemFontOfSize(0);
  const plat::CharArray shown = displayedString();
  if (*shown.c_str()) {
    // A secure field shows its bullets, any other its styled text.
    AttributedString* text = dynamic_cast<const SecureTextField*>(this) ? nullptr : attributedStringValue();
    if (!text) {
      Attributes a;
      a.set(kFontAttributeName, font);
      text = AttributedString::withUtf8(shown.c_str(), a);
    }
    if (!isEnabled())
      text->addAttribute(kForegroundColorAttributeName, Color::disabledControlTextColor(), text->wholeRange());
    drawInRect(text, title);
  } else if (*textCell()->placeholderString()) {
    Attributes a;
    a.set(kFontAttributeName, font);
    a.set(kForegroundColorAttributeName, Color::placeholderTextColor());
    drawInRect(AttributedString::withUtf8(textCell()->placeholderString(), a), title);
  }
}

Rect TextField::focusRingRect() const { return textCell()->focusRingType() == kFocusRingTypeNone ? Rect{} : bounds(); }

void TextField::resizeSubviewsWithOldSize(Size) {
  if (FieldEditor* e = editor()) e->placeOverField();
}

void TextField::setEditable(bool editable) noexcept {
  editable_ = editable;
  // Editable implies selectable both ways: making a field editable makes it selectable, and making
  // it unselectable makes it uneditable.
  if (editable) selectable_ = true;
  if (FieldEditor* e = editor()) e->followFieldEditability();
}

void TextField::setSelectable(bool selectable) noexcept {
  selectable_ = selectable;
  if (!selectable) editable_ = false;
  if (FieldEditor* e = editor()) e->followFieldEditability();
}

void TextField::setFont(Font* font) {
  font_ = font;
  contentChanged();
}

void TextField::setFormatter(Formatter* formatter) { formatter_ = formatter; }

FieldEditor* TextField::editor() const {
  Window* w = window();
  FieldEditor* e = w ? w->fieldEditor(false) : nullptr;
  // The window's editor counts as this field's only while its delegate is this field.
  return e && e->delegate() == this ? e : nullptr;
}

bool TextField::isOneLine() const noexcept {
  const int mode = textCell()->lineBreakMode();
  // Single-line mode, or a break mode from clipping to truncating middle, keeps the text on one
  // line.
  return textCell()->usesSingleLineMode() || (mode >= kLineBreakByClipping && mode <= kLineBreakByTruncatingMiddle);
}

void TextField::setStringValue(const char* value) {
  // The text may be a password: the copy cut from it is wiped.
  std::string cut;
  // Declared after cut, so it runs before cut is destroyed, at every exit from this method.
  plat::ScopeExit wipe([&cut] { plat::secureZero(cut.data(), cut.size()); });
  if (value && isOneLine()) {
    const size_t bytes = utf8BytesOfCharacters(value, kMaxOneLineLength);
    // A byte after the cut means the value was longer than kMaxOneLineLength characters.
    if (value[bytes]) {
      vlog().info("A one-line field was given %d characters: it keeps the first %zu", plat::utf8CharCount(value),
                  kMaxOneLineLength);
      cut.assign(value, bytes);
      value = cut.c_str();
    }
  }
  Control::setStringValue(value);
  // The styled value would no longer match the plain text, so it is dropped; an editor on this
  // field shows the new value.
  attributed_.reset();
  if (FieldEditor* e = editor()) e->setString(stringValue());
}

AttributedString* TextField::attributedStringValue() const {
  if (attributed_) return attributed_->substring(attributed_->wholeRange());
  Attributes a;
  a.set(kFontAttributeName, font_ ? font_.get() : Font::systemFontOfSize(0));
  return AttributedString::withUtf8(stringValue(), a);
}

void TextField::setAttributedStringValue(const AttributedString* value) {
  objc::AutoreleasePool pool;
  objc::String* plain = value ? value->string() : nullptr;
  // The plain text goes first because setStringValue drops attributed_; the styled copy is stored
  // after it.
  setStringValue(plain ? plain->utf8() : "");
  if (value) attributed_ = objc::adopt(value->mutableCopy());
  contentChanged();
}

plat::CharArray TextField::displayedString() const { return plat::CharArray(stringValue()); }

plat::CharArray SecureTextField::displayedString() const {
  std::string bullets;
  for (int n = plat::utf8CharCount(stringValue()); n > 0; --n) bullets += "\xE2\x80\xA2";
  return plat::CharArray(bullets.c_str());
}

bool TextField::acceptsFirstResponder() { return isEnabled() && selectable_; }

bool TextField::becomeFirstResponder() {
  Window* w = window();
  // The field editor takes the focus in the field's place.
  return w && w->beginFieldEditing(this);
}

void TextField::mouseDown(Event* e) {
  // The click that focused the field has started editing already: the
  // editor places the caret where it fell.
  if (FieldEditor* editor = this->editor()) objc::Ref<FieldEditor>(editor)->mouseDown(e);
}

void TextField::mouseDragged(Event* e) {
  if (FieldEditor* editor = this->editor()) objc::Ref<FieldEditor>(editor)->mouseDragged(e);
}

void TextField::mouseUp(Event* e) {
  if (FieldEditor* editor = this->editor()) objc::Ref<FieldEditor>(editor)->mouseUp(e);
}

void TextField::otherMouseDown(Event* e) {
  // Only an enabled, editable, non-secure field handles the middle button.
  if (!isEnabled() || !editable_ || dynamic_cast<SecureTextField*>(this)) return;
  // Held: starting to edit may end another field's editing, whose
  // delegate may change the window.
  objc::Ref<TextField> self(this);
  Window* w = window();
  // Without editing under way the field first tries to become first responder, which starts
  // editing; if that fails the press is dropped, and the editor is looked up again afterwards.
  if (!editor() && !(w && w->makeFirstResponder(this))) return;
  if (FieldEditor* editor = this->editor()) objc::Ref<FieldEditor>(editor)->otherMouseDown(e);
}

bool TextField::fieldEditorShouldChange(objc::String*& proposed, Range& selection, objc::String* original,
                                        Range originalSelection) {
  if (!editable_) return false;
  if (!formatter_) return true;
  objc::String* partial = proposed;
  Range proposedSelection = selection;
  // The formatter may rewrite partial and proposedSelection; they are copies, so an acceptance
  // leaves the proposal as it was.
  if (formatter_->isPartialStringValid(&partial, &proposedSelection, original, originalSelection, nullptr)) return true;
  // A refusal with a text of the formatter's own puts that text in place.
  if (!partial || partial == proposed) return false;
  proposed = partial;
  selection = proposedSelection;
  return true;
}

void TextField::fieldEditorDidChange() {
  if (FieldEditor* e = editor()) {
    objc::AutoreleasePool pool;
    // Control's setter, not this class's: this class's would cut the text and push it back into
    // the editor that just sent it.
    Control::setStringValue(e->string()->utf8());
    attributed_.reset();
  }
  if (delegate_) delegate_->controlTextDidChange(this);
}

void TextField::fieldEditorDidReturn() {
  if (delegate_) delegate_->controlTextDidEndEditing(this);
  // The delegate hears of the end first, then the action goes to the target.
  if (action()) sendAction(action(), target());
}

void TextField::fieldEditorDidEndEditing() {
  if (delegate_) delegate_->controlTextDidEndEditing(this);
}

Size TextField::fittingSize() const {
  // Bounds this large let even a wrapping cell measure its text unwrapped.
  Size s = textCell()->cellSizeForBounds(makeRect(0, 0, kFloatMax, kFloatMax));
  // The width is rounded up to whole points; the height is always kTextFieldHeight, whatever the
  // text measured.
  return Size{std::ceil(s.width), kTextFieldHeight};
}

}  // namespace appkit

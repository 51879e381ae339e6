#include "platform/appkit/TextView.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/appkit/Color.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Cursor.h"
#include "platform/appkit/Font.h"
#include "platform/appkit/Graphics.h"
#include "platform/appkit/InputText.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Pasteboard.h"
#include "platform/appkit/ScrollView.h"
#include "platform/appkit/Selector.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/TextMetrics.h"
#include "platform/appkit/Window.h"
#include "platform/objc/Number.h"
#include "qocore/base/plat/LogSrc.h"
#include "qocore/base/plat/ScopeExit.h"
#include "qocore/base/plat/Strings.h"
#include "qocore/base/plat/Utf8.h"

namespace appkit {

namespace {

PLAT_LOG_SOURCE(vlog, "FieldEditor");

bool isHighSurrogate(uint16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool isLowSurrogate(uint16_t c) { return c >= 0xDC00 && c < 0xE000; }

// Letters and digits make words; every other script's characters count
// as letters, spaces and punctuation do not.
bool isWordUnit(uint16_t c) {
  if (c < 0x80) return std::isalnum(c) || c == '_';
  return c != 0xA0 && !(c >= 0x2000 && c <= 0x206F) && !(c >= 0x3000 && c <= 0x303F);
}

// Where a paste's first line ends: at a carriage return, a line feed, or a
// line or paragraph separator (U+2028, U+2029).
size_t firstLineEnd(const std::string& text) {
  size_t end = std::min(text.find_first_of("\r\n"), text.size());
  for (const char* separator : {"\xE2\x80\xA8", "\xE2\x80\xA9"}) end = std::min(end, text.find(separator));
  return end;
}

}  // namespace

TextView::TextView(Rect frame)
    : View(frame),
      storage_(objc::adopt(new TextStorage)),
      manager_(objc::adopt(new LayoutManager)),
      container_(objc::adopt(new TextContainer(Size{frame.size.width, kFloatMax}))) {
  manager_->addTextContainer(container_);
  container_->setTextView(this);
  storage_->addLayoutManager(manager_);
  objc::AutoreleasePool pool;
  linkAttributes_.set(kForegroundColorAttributeName, Color::linkColor());
  linkAttributes_.set(kUnderlineStyleAttributeName, objc::Number::withLong(kUnderlineStyleSingle));
}

TextView::~TextView() { container_->setTextView(nullptr); }

void TextView::setBackgroundColor(Color* colour) {
  background_ = colour;
  contentChanged();
}

TextContainer* TextView::textContainer() {
  const double width = wrapsLines() ? bounds().size.width : kFloatMax;
  if (container_->containerSize().width != width) container_->setContainerSize(Size{width, kFloatMax});
  return container_;
}

void TextView::setFont(Font* font) {
  font_ = font;
  if (font_ && storage_->length()) storage_->addAttribute(kFontAttributeName, font_, storage_->wholeRange());
}

void TextView::setString(const char* text) {
  objc::AutoreleasePool pool;
  Attributes typing;
  if (font_) typing.set(kFontAttributeName, font_);
  objc::Ref<AttributedString> s = objc::adopt(new AttributedString(objc::String::withUtf8(text ? text : ""), typing));
  storage_->setAttributedString(s);
  setSelectedRange(Range{storage_->length(), 0});
}

void TextView::setEditable(bool editable) noexcept {
  editable_ = editable;
  if (editable) selectable_ = true;
}

void TextView::setSelectable(bool selectable) noexcept {
  selectable_ = selectable;
  if (!selectable) editable_ = false;
}

void TextView::setSelectedRange(Range range) {
  const std::vector<uint16_t>& u = storage_->characters();
  size_t n = u.size();
  size_t start = std::min(range.location, n);
  size_t end = start + std::min(range.length, n - start);
  if (start > 0 && start < n && isLowSurrogate(u[start]) && isHighSurrogate(u[start - 1])) --start;
  if (end > 0 && end < n && isLowSurrogate(u[end]) && isHighSurrogate(u[end - 1])) ++end;
  selection_ = Range{start, end - start};
  anchor_ = start;
  contentChanged();
  selectionDidChange();
}

void TextView::selectAll(objc::Object*) { setSelectedRange(storage_->wholeRange()); }

void TextView::selectFrom(size_t anchor, size_t head) {
  setSelectedRange(head < anchor ? Range{head, anchor - head} : Range{anchor, head - anchor});
  anchor_ = std::min(anchor, storage_->length());
  selectionDidChange();
}

Range TextView::wordAt(size_t index) const noexcept {
  const std::vector<uint16_t>& u = storage_->characters();
  if (u.empty()) return Range{};
  index = std::min(index, u.size() - 1);
  if (!isWordUnit(u[index])) return Range{index, nextIndex(index) - index};
  size_t start = index, end = index;
  while (start > 0 && isWordUnit(u[start - 1])) --start;
  while (end < u.size() && isWordUnit(u[end])) ++end;
  return Range{start, end - start};
}

void TextView::offerSelection() {
  if (selection_.length == 0 || !selectable_ || !allowsCopying()) return;
  objc::AutoreleasePool pool;
  objc::String* text = string()->substring(selection_.location, selection_.length);
  if (!text) return;
  Pasteboard* board = Pasteboard::selectionPasteboard();
  board->clearContents();
  board->setString(text->utf8(), kPasteboardTypeString);
}

void TextView::changeSelection(Range proposed) {
  if (delegate_) {
    std::vector<Range> chosen = delegate_->willChangeSelection(this, {selection_}, {proposed});
    if (chosen.empty()) return;
    proposed = chosen.front();
  }
  setSelectedRange(proposed);
}

size_t TextView::previousIndex(size_t index) const noexcept {
  const std::vector<uint16_t>& u = storage_->characters();
  if (index == 0) return 0;
  --index;
  if (index > 0 && isLowSurrogate(u[index]) && isHighSurrogate(u[index - 1])) --index;
  return index;
}

size_t TextView::nextIndex(size_t index) const noexcept {
  const std::vector<uint16_t>& u = storage_->characters();
  if (index >= u.size()) return u.size();
  ++index;
  if (index < u.size() && isLowSurrogate(u[index]) && isHighSurrogate(u[index - 1])) ++index;
  return index;
}

bool TextView::applyEdit(Range range, const char* replacement, Range selection) {
  objc::AutoreleasePool pool;
  storage_->replaceCharacters(range, objc::String::withUtf8(replacement));
  setSelectedRange(selection);
  if (delegate_) delegate_->textDidChange(this);
  return true;
}

void TextView::insertText(const char* text) {
  if (!editable_ || !text) return;
  objc::AutoreleasePool pool;
  objc::String* s = objc::String::withUtf8(text);
  if (!s) return;
  applyEdit(selection_, text, Range{selection_.location + s->utf16Length(), 0});
}

void TextView::deleteBackward() {
  if (!editable_) return;
  Range r = selection_;
  if (r.length == 0) {
    if (r.location == 0) return;
    size_t prev = previousIndex(r.location);
    r = Range{prev, r.location - prev};
  }
  applyEdit(r, "", Range{r.location, 0});
}

void TextView::deleteForward() {
  if (!editable_) return;
  Range r = selection_;
  if (r.length == 0) {
    size_t next = nextIndex(r.location);
    if (next == r.location) return;
    r = Range{r.location, next - r.location};
  }
  applyEdit(r, "", Range{r.location, 0});
}

void TextView::copy(objc::Object*) {
  if (!selectable_ || !allowsCopying() || selection_.length == 0) return;
  objc::AutoreleasePool pool;
  objc::String* text = string()->substring(selection_.location, selection_.length);
  if (!text) return;
  Pasteboard* board = Pasteboard::generalPasteboard();
  board->clearContents();
  board->setString(text->utf8(), kPasteboardTypeString);
}

void TextView::cut(objc::Object* sender) {
  if (!editable_ || !allowsCopying() || selection_.length == 0) return;
  copy(sender);
  applyEdit(selection_, "", Range{selection_.location, 0});
}

void TextView::paste(objc::Object*) {
  if (!editable_) return;
  std::string text = Pasteboard::generalPasteboard()->stringForType(kPasteboardTypeString);
  // The text may be a password pasted into a secure field.
  plat::ScopeExit wipe([&text] { plat::secureZero(text.data(), text.size()); });
  if (!text.empty()) insertPastedText(text);
}

void TextView::insertPastedText(std::string& text) {
  replaceUnusableText(text);
  insertText(text.c_str());
}

bool TextView::respondsToAction(Sel action) const {
  if (action == selector("copy:")) return selectable_ && allowsCopying();
  if (action == selector("cut:")) return editable_ && allowsCopying();
  if (action == selector("paste:")) return editable_;
  if (action == selector("selectAll:")) return selectable_;
  if (action == selector("delete:")) return editable_ && selection_.length > 0;
  return View::respondsToAction(action);
}

void TextView::performAction(Sel action, objc::Object* sender) {
  if (action == selector("copy:")) return copy(sender);
  if (action == selector("cut:")) return cut(sender);
  if (action == selector("paste:")) return paste(sender);
  if (action == selector("selectAll:")) {
    selectAll(sender);
    offerSelection();
    return;
  }
  if (action == selector("delete:")) {
    if (editable_ && selection_.length) applyEdit(selection_, "", Range{selection_.location, 0});
    return;
  }
  View::performAction(action, sender);
}

void TextView::moveLeft(bool extend) { move(Direction::kBackward, extend); }

void TextView::moveRight(bool extend) { move(Direction::kForward, extend); }

void TextView::move(Direction direction, bool extend) {
  const bool forward = direction == Direction::kForward;
  auto step = [&](size_t index) { return forward ? nextIndex(index) : previousIndex(index); };
  if (!extend) {
    // A selection collapses to its end in the direction of the move.
    size_t to = selection_.length ? (forward ? selection_.end() : selection_.location) : step(selection_.location);
    setSelectedRange(Range{to, 0});
    return;
  }
  // The moving end is the one away from the anchor.
  selectFrom(anchor_, step(selectionHead()));
  offerSelection();
}

void TextView::moveToBeginning(bool extend) {
  if (extend) {
    selectFrom(anchor_, 0);
    offerSelection();
  } else {
    setSelectedRange(Range{0, 0});
  }
}

void TextView::moveToEnd(bool extend) {
  if (extend) {
    selectFrom(anchor_, storage_->length());
    offerSelection();
  } else {
    setSelectedRange(Range{storage_->length(), 0});
  }
}

size_t TextView::insertionIndexAt(Point p) {
  TextContainer* container = textContainer();
  // Above the first line or below the last: that line.
  LineFragment found{};
  if (!manager_->lineAtY(p.y, container, found)) return 0;
  const LineFragment* line = &found;
  p.y = std::clamp(p.y, line->rect.minY(), line->rect.maxY() - 0.5);
  const size_t index = manager_->characterIndexForPoint(p, container);
  size_t end = line->characters.end();
  const std::vector<uint16_t>& u = storage_->characters();
  if (end > line->characters.location && u[end - 1] == '\n') --end;
  if (index == kNotFound) return p.x < line->textX ? line->characters.location : end;
  // Past the middle of the character: after it.
  const Rect at = manager_->caretRectForCharacter(index, container);
  const Rect next = manager_->caretRectForCharacter(nextIndex(index), container);
  return next.minY() == at.minY() && p.x >= (at.minX() + next.minX()) / 2 ? nextIndex(index) : index;
}

objc::Object* TextView::linkAt(Event* e, size_t& index) {
  index = manager_->characterIndexForPoint(convertPointFromView(e->locationInWindow(), nullptr), textContainer());
  return index == kNotFound ? nullptr : storage_->attributeAt(kLinkAttributeName, index);
}

void TextView::mouseDown(Event* e) {
  pressedLink_.reset();
  size_t index = 0;
  if (objc::Object* link = linkAt(e, index)) {
    // The focus (and with links as stops, its ring) goes to the link
    // pressed.
    if (linkStops_) setFocusedLink(linkIndexAt(index));
    // A link acts on the release, as a button does.  The second press of
    // a double click marks nothing: the first click acted already, or
    // (landing on a page that replaced the one clicked first) belongs to
    // another control.
    if (e->clickCount() == 1) pressedLink_ = link;
    return;
  }
  if (linkStops_) setFocusedLink(-1);
  if (!selectable_) return;
  const Point p = convertPointFromView(e->locationInWindow(), nullptr);
  index = insertionIndexAt(p);
  pressing_ = true;
  pressClicks_ = e->clickCount();
  if (pressClicks_ >= 3 || (pressClicks_ == 2 && !allowsCopying())) {
    // A secure text is one word: no part of it shows what it holds.
    pressAnchor_ = 0;
    changeSelection(storage_->wholeRange());
  } else if (pressClicks_ == 2) {
    const Range word = wordAt(index);
    pressAnchor_ = word.location;
    changeSelection(word);
  } else if (e->modifierFlags() & kModifierShift) {
    pressAnchor_ = anchor_;
    selectFrom(anchor_, index);
  } else {
    pressAnchor_ = index;
    changeSelection(Range{index, 0});
  }
}

void TextView::mouseDragged(Event* e) {
  if (pressedLink_) return;
  if (!pressing_ || !selectable_) return View::mouseDragged(e);
  // A drag after a double or triple click keeps what those selected.
  if (pressClicks_ >= 2) return;
  selectFrom(pressAnchor_, insertionIndexAt(convertPointFromView(e->locationInWindow(), nullptr)));
}

void TextView::mouseUp(Event* e) {
  if (objc::Ref<objc::Object> pressed = std::move(pressedLink_)) {
    // Only over the link pressed (the same run's object: text set anew is
    // another link), in a view that still shows: a drag off cancels, and a
    // view taken out (its page replaced) acts on nothing.
    size_t index = 0;
    objc::Object* link = window() ? linkAt(e, index) : nullptr;
    if (link && link == pressed.get()) {
      // Held: the delegate may change the text or take the view out.
      objc::Ref<TextView> self(this);
      // Unhandled links would open in the browser, which the façade
      // does not have.
      (void)(delegate_ && delegate_->clickedOnLink(this, pressed, index));
    }
    return;
  }
  if (!pressing_) return View::mouseUp(e);
  pressing_ = false;
  offerSelection();
}

void TextView::otherMouseDown(Event* e) {
  if (!editable_ || !allowsCopying()) return;
  // Held: the edit tells the delegate, which may take the view out.
  objc::Ref<TextView> self(this);
  setSelectedRange(Range{insertionIndexAt(convertPointFromView(e->locationInWindow(), nullptr)), 0});
  std::string text = Pasteboard::selectionPasteboard()->stringForType(kPasteboardTypeString);
  if (!text.empty()) insertPastedText(text);
}

bool TextView::editCommand(Event* e) {
  // Command alone: with Shift or Option the key means something else.
  if ((e->modifierFlags() & (kModifierCommand | kModifierShift | kModifierOption | kModifierControl)) !=
      kModifierCommand)
    return false;
  objc::String* key = e->charactersIgnoringModifiers();
  if (!key) return false;
  const std::string name = key->utf8();
  const char* action = name == "x"   ? "cut:"
                       : name == "c" ? "copy:"
                       : name == "v" ? "paste:"
                       : name == "a" ? "selectAll:"
                                     : nullptr;
  // A refused one passes on, as a key the view does not answer.
  if (!action || !respondsToAction(selector(action))) return false;
  performAction(selector(action), nullptr);
  return true;
}

ScrollView* TextView::enclosingScrollView() const {
  auto* clip = dynamic_cast<ClipView*>(superview());
  return clip ? dynamic_cast<ScrollView*>(clip->superview()) : nullptr;
}

bool TextView::scrollByKey(Event* e) {
  ScrollView* scroll = enclosingScrollView();
  if (!scroll || (e->modifierFlags() & (kModifierShift | kModifierOption))) return false;
  const bool command = (e->modifierFlags() & kModifierCommand) != 0;
  // A line: as high as the text's first font sets lines.
  Font* first = storage_->length() ? dynamic_cast<Font*>(storage_->attributeAt(kFontAttributeName, 0)) : nullptr;
  Font* lineFont = first ? first : font_ ? font_.get() : Font::systemFontOfSize(0);
  const double line = std::max(1.0, manager_->defaultLineHeightForFont(lineFont));
  switch (e->keyCode()) {
    case keycode::kUpArrow:
      (void)(command ? scroll->scrollToBeginningOfDocument() : scroll->scrollVerticallyBy(-line));
      return true;
    case keycode::kDownArrow:
      (void)(command ? scroll->scrollToEndOfDocument() : scroll->scrollVerticallyBy(line));
      return true;
    case keycode::kPageUp:
      (void)scroll->pageUp();
      return true;
    case keycode::kPageDown:
      (void)scroll->pageDown();
      return true;
    case keycode::kHome:
      (void)scroll->scrollToBeginningOfDocument();
      return true;
    case keycode::kEnd:
      (void)scroll->scrollToEndOfDocument();
      return true;
    default:
      return false;
  }
}

bool TextView::fitHeightToLayout() {
  auto* clip = dynamic_cast<ClipView*>(superview());
  if (!clip) return false;
  const Rect shown = clip->bounds();
  const double used = std::ceil(manager_->usedRectForTextContainer(textContainer()).size.height);
  const double height = std::max(used, shown.size.height);
  const Size size = frame().size;
  if (height == size.height) return false;
  const bool atBottom = shown.origin.y > 0 && shown.maxY() >= size.height - 0.5;
  setFrameSize(Size{size.width, height});
  // The origin held to the new extent, or kept at the bottom.
  clip->scrollToPoint(Point{shown.origin.x, atBottom ? height - shown.size.height : shown.origin.y});
  return true;
}

void TextView::viewWillDraw() {
  if (!manager_->estimatesHeights(textContainer())) return;
  // Laying out what shows corrects the estimate, which moves what shows:
  // a few rounds settle it (each lays out what the last moved into sight).
  // At the end, the text's last lines show whatever the estimate above
  // them: they are laid out from the end up.
  for (int round = 0; round < 4; ++round) {
    auto* clip = dynamic_cast<ClipView*>(superview());
    const Rect shown = clip ? intersectionRect(convertRectFromView(clip->bounds(), clip), bounds()) : bounds();
    if (shown.minY() > 0 && shown.maxY() >= frame().size.height - 0.5)
      manager_->ensureLayoutForTail(shown.size.height, textContainer());
    else
      manager_->ensureLayoutForRect(shown, textContainer());
    if (!fitHeightToLayout()) return;
  }
}

void TextView::keyDown(Event* e) {
  if (linkKeyDown(e)) return;
  if (!editable_ && scrollByKey(e)) return;
  unsigned short code = e->keyCode();
  bool shift = (e->modifierFlags() & kModifierShift) != 0;
  // Command with an arrow goes to that end of the text.
  const bool command = (e->modifierFlags() & kModifierCommand) != 0;
  if (selectable_ && (code == keycode::kHome || (command && code == keycode::kLeftArrow)))
    return moveToBeginning(shift);
  if (selectable_ && (code == keycode::kEnd || (command && code == keycode::kRightArrow))) return moveToEnd(shift);
  if (code == keycode::kLeftArrow && selectable_) return moveLeft(shift);
  if (code == keycode::kRightArrow && selectable_) return moveRight(shift);
  if (code == keycode::kHelp && shift && editable_) return paste(nullptr);
  if (editCommand(e)) return;
  if (editable_) {
    if (code == keycode::kDelete) return deleteBackward();
    if (code == keycode::kForwardDelete) return deleteForward();
    objc::String* chars = e->characters();
    bool command = (e->modifierFlags() & (kModifierCommand | kModifierControl)) != 0;
    if (!command && chars && chars->utf16Length() > 0 && code != keycode::kReturn) {
      uint16_t first = chars->characterAt(0);
      if (first >= 0x20 && first != 0x7F && !(first >= 0xF700 && first <= 0xF8FF)) return insertText(chars->utf8());
    }
  }
  View::keyDown(e);
}

void TextView::resetCursorRects() {
  if (editable_) addCursorRect(bounds(), kCursorIBeam);
  const size_t length = storage_->length();
  for (size_t at = 0; at < length;) {
    Range run;
    auto* cursor = dynamic_cast<objc::Number*>(storage_->attributeAt(kCursorAttributeName, at, &run));
    if (run.length == 0) break;
    if (cursor)
      // The text is laid out from the view's origin.
      for (const Rect& r : manager_->rectsForRange(run, textContainer()))
        addCursorRect(r, static_cast<int>(cursor->longValue()));
    at = run.location + run.length;
  }
}

void TextView::drawRect(Rect dirty) {
  if (drawsBackground_) {
    backgroundColor()->setFill();
    rectFill(dirty);
  }
  drawContent(dirty);
}

void TextView::drawContent(Rect dirty) {
  // The selection of a view being edited, behind its text.
  if (selection_.length > 0 && window() && window()->firstResponder() == this && GraphicsContext::current()) {
    Color::selectedTextBackgroundColor()->setFill();
    // Only what is drawn: a long text's selection may reach lines not
    // laid out.
    for (const Rect& r : manager_->rectsForRange(selection_, textContainer(), &dirty)) rectFill(r);
  }
  drawText(dirty);
  if (showsCaret()) drawCaret(manager_->caretRectForCharacter(selection_.location, textContainer()));
}

bool TextView::showsCaret() const {
  return editable_ && selection_.length == 0 && window() && window()->firstResponder() == this &&
         GraphicsContext::current();
}

void TextView::drawCaret(Rect caret) {
  Color::textColor()->setFill();
  rectFill(caret);
}

void TextView::drawText(Rect dirty) { manager_->drawText(dirty, Point{0, 0}, textContainer(), &linkAttributes_); }

FieldEditor::FieldEditor() = default;

FieldEditor::~FieldEditor() = default;

void FieldEditor::setDelegate(View* field) {
  if (field == field_) return;
  field_ = field;
  setBoundsOrigin(Point{0, 0});
  if (!field_) return;
  placeFrame();
  followFieldEditability();
  auto* control = dynamic_cast<Control*>(field_.get());
  setString(control ? control->stringValue() : "");
  selectAll(nullptr);
}

void FieldEditor::followFieldEditability() {
  auto* field = dynamic_cast<const TextField*>(field_.get());
  const bool editable = !field || field->isEditable();
  if (editable == isEditable()) return;
  setEditable(editable);
  // The caret comes or goes.
  setNeedsDisplay(true);
}

void FieldEditor::placeOverField() {
  if (!field_) return;
  placeFrame();
  keepHeadInView();
}

void FieldEditor::placeFrame() {
  const Rect b = field_->bounds();
  auto* control = dynamic_cast<Control*>(field_.get());
  const Rect title = control && control->cell() ? control->cell()->titleRectForBounds(b) : b;
  setFrame(makeRect(title.minX(), b.minY(), title.size.width, b.size.height));
  // How far below the field's top edge its text starts.
  const double top = field_->isFlipped() ? title.minY() - b.minY() : b.maxY() - title.maxY();
  setBoundsOrigin(Point{bounds().origin.x, -top});
}

bool FieldEditor::allowsCopying() const { return !dynamic_cast<const SecureTextField*>(field_.get()); }

SecureTextField* FieldEditor::secureField() const { return dynamic_cast<SecureTextField*>(field_.get()); }

namespace {
// The bullets a secure field shows for the units before `index`.
std::string bulletsBefore(const TextStorage& storage, size_t index) {
  std::string bullets;
  for (size_t i = 0, n = std::min(index, storage.length()); i < n; ++i) {
    const uint16_t c = storage.characters()[i];
    if (c < 0xDC00 || c >= 0xE000) bullets += "\u2022";
  }
  return bullets;
}
}  // namespace

double FieldEditor::caretX(size_t index) {
  SecureTextField* secure = secureField();
  if (!secure) return layoutManager()->caretRectForCharacter(index, textContainer()).minX();
  const std::vector<LineFragment>& lines = layoutManager()->lineFragments(textContainer());
  const double start = lines.empty() ? 0 : lines.front().textX;
  Font* font = secure->font() ? secure->font() : Font::systemFontOfSize(0);
  return start + textMetrics().titleWidth(bulletsBefore(*textStorage(), index).c_str(), *font);
}

size_t FieldEditor::insertionIndexAt(Point p) {
  if (!secureField()) return TextView::insertionIndexAt(p);
  // The nearest gap between two bullets, the bullets measured once: a
  // measure per gap would cost the square of the text's length.
  const std::vector<uint16_t>& u = textStorage()->characters();
  const size_t length = u.size();
  const std::vector<uint16_t> bullets(
      static_cast<size_t>(std::count_if(u.begin(), u.end(), [](uint16_t c) { return c < 0xDC00 || c >= 0xE000; })),
      0x2022);
  RunMeasure m;
  Font* font = secureField()->font() ? secureField()->font() : Font::systemFontOfSize(0);
  textMetrics().measureRun(bullets.data(), bullets.size(), *font, m);
  double x = caretX(0);
  size_t best = 0, bullet = 0;
  double bestDistance = kFloatMax;
  for (size_t i = 0; i <= length; ++i) {
    const uint16_t c = i < length ? u[i] : 0;
    if (c >= 0xDC00 && c < 0xE000) continue;
    const double distance = std::abs(x - p.x);
    if (distance < bestDistance) best = i, bestDistance = distance;
    if (bullet < bullets.size()) x += m.advance[bullet++];
  }
  return best;
}

void FieldEditor::keepHeadInView() {
  const Rect b = bounds();
  if (b.size.width <= 0 || !field_) return;
  // The caret is one point wide, and whole points keep the text sharp.
  const double head = caretX(selectionHead());
  const double end = caretX(textStorage()->length()) + 1;
  double x = b.origin.x;
  if (head + 1 > x + b.size.width) x = std::ceil(head + 1 - b.size.width);
  if (head < x) x = std::floor(head);
  // No room left empty after the text while some of it is out of sight.
  x = std::max(0.0, std::min(x, std::ceil(end - b.size.width)));
  if (x != b.origin.x) setBoundsOrigin(Point{x, b.origin.y});
}

bool FieldEditor::resignFirstResponder() {
  if (auto* client = dynamic_cast<FieldEditorClient*>(field_.get())) client->fieldEditorDidEndEditing();
  return true;
}

void FieldEditor::keyDown(Event* e) {
  if (e->keyCode() == keycode::kReturn) {
    // The editor and its field are held through the client's call: the
    // field's action may close the window and free them both.
    objc::Ref<FieldEditor> self(this);
    objc::Ref<View> field = field_;
    if (auto* client = dynamic_cast<FieldEditorClient*>(field.get())) client->fieldEditorDidReturn();
    // On to the window, whose default button answers Return.
    View::keyDown(e);
    return;
  }
  TextView::keyDown(e);
}

void FieldEditor::drawRect(Rect dirty) {
  auto* secure = dynamic_cast<SecureTextField*>(field_.get());
  if (!secure) return drawContent(dirty);
  const std::vector<LineFragment>& lines = layoutManager()->lineFragments(textContainer());
  if (lines.empty()) return;
  objc::AutoreleasePool pool;
  plat::CharArray bullets = secure->displayedString();
  const LineFragment& line = lines.front();
  const Range selected = selectedRange();
  if (selected.length && window() && window()->firstResponder() == this && GraphicsContext::current()) {
    const double from = caretX(selected.location);
    Color::selectedTextBackgroundColor()->setFill();
    rectFill(makeRect(from, line.rect.minY(), caretX(selected.end()) - from, line.rect.size.height));
  }
  recordTextDrawing(bullets.c_str(), line.usedRect, secure->font(), nullptr, false);
  TextMetrics& metrics = textMetrics();
  GraphicsContext* context = GraphicsContext::current();
  Font* font = secure->font() ? secure->font() : Font::systemFontOfSize(0);
  if (metrics.drawsText() && context)
    metrics.drawRun(*context, bullets.c_str(), *font, Point{line.textX, line.rect.minY() + line.baseline}, RunLook{});
  if (!showsCaret()) return;
  drawCaret(makeRect(caretX(selectedRange().location), line.rect.minY(), 1, line.rect.size.height));
}

size_t FieldEditor::roomFor(Range range) const {
  auto* field = dynamic_cast<const TextField*>(field_.get());
  if (!field || !field->isOneLine()) return SIZE_MAX;
  // Characters: the units that are not the second half of a pair.
  const std::vector<uint16_t>& u = textStorage()->characters();
  size_t kept = 0;
  for (size_t i = 0; i < u.size(); ++i)
    if ((i < range.location || i >= range.end()) && !(i > 0 && isLowSurrogate(u[i]) && isHighSurrogate(u[i - 1])))
      ++kept;
  return kept < TextField::kMaxOneLineLength ? TextField::kMaxOneLineLength - kept : 0;
}

void FieldEditor::insertPastedText(std::string& text) {
  const size_t room = roomFor(selectedRange());
  if (room == SIZE_MAX) return TextView::insertPastedText(text);
  const size_t lineEnd = firstLineEnd(text);
  const char saved = text[lineEnd];
  text[lineEnd] = '\0';
  const size_t kept = utf8BytesOfCharacters(text.c_str(), room);
  text[lineEnd] = saved;
  if (kept < text.size()) {
    // In bytes: counting the characters of a paste of megabytes would
    // cost as much as the paste.
    vlog().info(
        "A paste of %zu bytes into a one-line field took %zu (its first line, and no more than the field's %zu "
        "characters in all): %zu bytes dropped",
        text.size(), kept, TextField::kMaxOneLineLength, text.size() - kept);
  }
  if (!kept) return;
  // Only what is kept is looked through, and its copy wiped.
  std::string part(text.data(), kept);
  plat::ScopeExit wipe([&part] { plat::secureZero(part.data(), part.size()); });
  replaceUnusableText(part);
  insertText(part.c_str());
}

bool FieldEditor::applyEdit(Range range, const char* replacement, Range selection) {
  // Held through the client's calls, as for Return.
  objc::Ref<FieldEditor> self(this);
  objc::Ref<View> field = field_;
  auto* client = dynamic_cast<FieldEditorClient*>(field.get());
  if (!client) return TextView::applyEdit(range, replacement, selection);
  objc::AutoreleasePool pool;
  // What passes a one-line field's length is not inserted.  The text may
  // be a password: the part kept is wiped.
  std::string fits;
  plat::ScopeExit wipe([&fits] { plat::secureZero(fits.data(), fits.size()); });
  if (const size_t room = roomFor(range); room != SIZE_MAX && *replacement) {
    const size_t bytes = utf8BytesOfCharacters(replacement, room);
    if (replacement[bytes]) {
      if (bytes == 0) return false;
      fits.assign(replacement, bytes);
      replacement = fits.c_str();
      objc::String* kept = objc::String::withUtf8(replacement);
      selection = Range{range.location + (kept ? kept->utf16Length() : 0), 0};
    }
  }
  objc::String* original = string();
  objc::String* inserted = objc::String::withUtf8(replacement);
  if (!inserted) return false;
  std::vector<uint16_t> units = original->characters();
  units.erase(units.begin() + static_cast<std::ptrdiff_t>(range.location),
              units.begin() + static_cast<std::ptrdiff_t>(range.end()));
  const std::vector<uint16_t>& add = inserted->characters();
  units.insert(units.begin() + static_cast<std::ptrdiff_t>(range.location), add.begin(), add.end());
  objc::String* proposed = objc::String::fromUtf16(units.data(), units.size());
  if (!proposed) return false;
  proposed->autorelease();
  if (!client->fieldEditorShouldChange(proposed, selection, original, selectedRange()) || !proposed) return false;
  textStorage()->replaceCharacters(textStorage()->wholeRange(), proposed);
  setSelectedRange(selection);
  client->fieldEditorDidChange();
  return true;
}

}  // namespace appkit

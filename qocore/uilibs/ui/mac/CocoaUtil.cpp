/*
 * Bridges the toolkit to native appkit controls: it sets plain or attributed text through
 * whichever setter a control offers, turns title mnemonics into key equivalents, reads one usable
 * character from a key event, measures fitted sizes, converts scroll and screen geometry, and
 * answers focus questions. NSViewAutoHider links an AutoHider to a native view. setContainer adds
 * the view to the container and installs tracking areas. Their enter and exit events reach
 * pointerMoved through NSViewAutoHiderOC, which starts a show or hide when the pointer's place
 * disagrees with isShowing. The destructor clears the target's cxx pointer so later events are
 * dropped.
 */
#include "qocore/uilibs/ui/mac/CocoaUtil.h"

#include <string>

#include "platform/appkit/Application.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/TextView.h"
#include "qocore/base/plat/Markup.h"
#include "qocore/base/plat/Utf8.h"
#include "qocore/base/qoutil/mac/MacKeyboard.h"
#include "qocore/uilibs/ui/mac/AttrString.h"

namespace ui {

namespace {
// The title setter is tried first, then the string value setter, then the label setter; the first
// interface the control implements wins, and a control with none of them is left unchanged.
void setPlainText(objc::Object* control, const char* text) {
  if (auto* t = dynamic_cast<appkit::TitleSetter*>(control))
    t->setTitle(text);
  else if (auto* s = dynamic_cast<appkit::StringValueSetter*>(control))
    s->setStringValue(text);
  else if (auto* l = dynamic_cast<appkit::LabelSetter*>(control))
    l->setLabel(text);
}
}  // namespace

void setControlText(objc::Object* control, const char* text) {
  // A null text becomes the empty string, so every setter gets a valid C string.
  if (!text) text = "";
  // A text view takes attributed text, so the plain text is wrapped and sent through
  // setControlAttributedText, which also resets the selection.
  if (dynamic_cast<appkit::TextView*>(control)) {
    AttrString s(text, false, 0);
    setControlAttributedText(control, s.get());
    return;
  }
  setPlainText(control, text);
}

void setControlAttributedText(objc::Object* control, const appkit::AttributedString* text) {
  if (auto* view = dynamic_cast<appkit::TextView*>(control)) {
    view->textStorage()->setAttributedString(text);
    // After the storage is replaced, the caret is put at the start with nothing selected.
    view->setSelectedRange(appkit::Range{0, 0});
  } else if (auto* t = dynamic_cast<appkit::AttributedTitleSetter*>(control)) {
    t->setAttributedTitle(text);
  } else {
    // The pool lasts to the end of this block, which covers the temporaries made by string() and
    // utf8() for as long as setPlainText uses the UTF-8 pointer.
    objc::AutoreleasePool pool;
    setPlainText(control, text ? text->string()->utf8() : "");
  }
}

// Strips the mnemonic marker from the writable text in place and returns the marked character
// lowercased with toLowerGerman, or 0 when stripMnemonic reports none (zero or negative).
uint32_t mnemonicChar(char* text) {
  int32_t ch = plat::stripMnemonic(text);
  return ch > 0 ? qoutil::toLowerGerman(static_cast<uint32_t>(ch)) : 0;
}

uint16_t setMnemonicKeyEquivalent(objc::Object* control, const char* text, bool enable) {
  if (!text) return 0;
  // mnemonicChar rewrites its buffer, and the caller's text is const, so a copy is changed
  // instead.
  std::string copy(text);
  uint32_t ch = mnemonicChar(copy.data());
  // 0 means there is no mnemonic, and characters above U+FFFF do not fit the 16-bit result; for
  // example U+1F600 returns 0 and sets no key.
  if (ch == 0 || ch > 0xFFFF) return 0;
  // With enable false, the character is still worked out and returned, but no key equivalent is
  // set.
  if (enable)
    if (auto* k = dynamic_cast<appkit::KeyEquivalentSetter*>(control)) {
      // Five zeroed bytes hold up to four UTF-8 bytes plus a terminator; ASCII is stored directly,
      // other characters are encoded, for example U+00E9 becomes two bytes.
      char buf[5] = {};
      char* p = buf;
      if (ch < 0x80)
        *p = static_cast<char>(ch);
      else
        plat::utf8Encode(static_cast<int32_t>(ch), &p);
      k->setKeyEquivalent(buf);
    }
  // The character is returned even when the control has no key-equivalent setter.
  return static_cast<uint16_t>(ch);
}

uint16_t eventChar(appkit::Event* event) {
  objc::String* chars = event ? event->characters() : nullptr;
  // Only an event with exactly one UTF-16 unit counts; a null event, no characters, a surrogate
  // pair (two units) or several characters all give 0.
  if (!chars || chars->utf16Length() != 1) return 0;
  uint16_t c = chars->characterAt(0);
  // A key whose text was no character at all (a noncharacter, a broken
  // sequence) carries U+FFFD in its place (platform/appkit/InputText.h):
  // nothing a key handler acts on either.  A lone unit of a surrogate pair
  // is no character by itself.
  if (c == 0xFFFD || !plat::isUsableChar(c)) return 0;
  return c;
}

appkit::Size fittingSize(appkit::Control* control, bool restore) {
  // sizeToFit changes the control's frame, so the old size is kept first; with restore set the
  // size is put back and only the fitted size is reported.
  appkit::Size old = control->frame().size;
  control->sizeToFit();
  appkit::Size fitted = control->frame().size;
  if (restore) control->setFrameSize(old);
  return fitted;
}

appkit::Size editFieldSize() {
  // A throwaway 1×1 field, set up to clip, select and edit like an edit field, gives the fitted
  // size of such a field; it is not restored because the Ref releases it on return.
  objc::Ref<appkit::TextField> field = objc::adopt(new appkit::TextField(appkit::makeRect(0, 0, 1, 1)));
  field->setClipsToBounds(true);
  field->setSelectable(true);
  field->setEditable(true);
  return fittingSize(field, false);
}

appkit::Size scrollContentSize(const appkit::ScrollView* view, bool horizontal, bool vertical, appkit::Size frame) {
  // With no view, no border and the legacy scroller style are assumed; scrollFrameSize below is
  // the inverse conversion with the same defaults.
  return appkit::ScrollView::contentSizeForFrameSize(frame, horizontal, vertical,
                                                     view ? view->borderType() : appkit::kNoBorder,
                                                     view ? view->scrollerStyle() : appkit::kScrollerStyleLegacy);
}

appkit::Size scrollFrameSize(const appkit::ScrollView* view, bool horizontal, bool vertical, appkit::Size content) {
  return appkit::ScrollView::frameSizeForContentSize(content, horizontal, vertical,
                                                     view ? view->borderType() : appkit::kNoBorder,
                                                     view ? view->scrollerStyle() : appkit::kScrollerStyleLegacy);
}

// A null view is ignored; both axes lose elasticity, so the content does not bounce past its
// edges.
void disableElasticScrolling(appkit::ScrollView* view) {
  if (!view) return;
  view->setHorizontalScrollElasticity(appkit::kScrollElasticityNone);
  view->setVerticalScrollElasticity(appkit::kScrollElasticityNone);
}

appkit::Point viewToScreen(appkit::View* view, appkit::Point point) {
  // Converting to the null view gives window base coordinates; a view without a window gets those
  // base coordinates back as its screen point.
  appkit::Point base = view->convertPointToView(point, nullptr);
  return view->window() ? view->window()->convertBaseToScreen(base) : base;
}

appkit::Point screenToView(appkit::View* view, appkit::Point point) {
  // The reverse path: screen to window base, then base to view; for a windowless view the point is
  // taken as already in base coordinates.
  appkit::Point base = view->window() ? view->window()->convertScreenToBase(point) : point;
  return view->convertPointFromView(base, nullptr);
}

appkit::Rect viewRectToScreen(appkit::View* view, appkit::Rect rect) {
  appkit::Rect base = view->convertRectToView(rect, nullptr);
  return view->window() ? view->window()->convertRectToScreen(base) : base;
}

// While a text field is being edited, the window's first responder is the field editor, whose
// delegate is the field; such a field counts as focused, while other views count only when they
// are the first responder themselves.
bool isFirstResponder(appkit::View* view) {
  if (!view || !view->window()) return false;
  appkit::Responder* first = view->window()->firstResponder();
  if (first == view) return true;
  auto* editor = dynamic_cast<appkit::FieldEditor*>(first);
  return editor && dynamic_cast<appkit::TextField*>(view) && editor->delegate() == view;
}

void endFieldEditing(appkit::Window* window) {
  if (!window) return;
  auto* editor = dynamic_cast<appkit::TextView*>(window->firstResponder());
  // Making no view the first responder ends the field editor's session; a first responder that is
  // an ordinary text view is left alone.
  if (editor && editor->isFieldEditor()) window->makeFirstResponder(nullptr);
}

namespace detail {
// The class test runs last and only for a visible child whose frame contains the event's screen
// location; a null event or window gives false.
bool mouseInChildWindow(appkit::Event* event, appkit::Window* window, bool (*isOfClass)(appkit::Window*)) {
  if (!event || !window) return false;
  appkit::Point p = event->locationOnScreen();
  for (appkit::Window* child : window->childWindows())
    if (child->isVisible() && appkit::mouseInRect(p, child->frame(), false) && isOfClass(child)) return true;
  return false;
}
}  // namespace detail

// Builds a new mouse event whose location is converted from the screen into the window's base
// coordinates and which carries the window's number; type, modifiers, time, event number, click
// count and pressure are copied. Neither argument may be null.
appkit::Event* retargetMouseEvent(appkit::Event* event, appkit::Window* window) {
  appkit::Point base = window->convertScreenToBase(event->locationOnScreen());
  return appkit::Event::mouseEvent(event->type(), base, event->modifierFlags(), event->timestamp(),
                                   window->windowNumber(), event->eventNumber(), event->clickCount(),
                                   event->pressure());
}

bool fullKeyboardAccess() { return appkit::Application::shared().isFullKeyboardAccessEnabled(); }

long screenNumber(appkit::Screen* screen) { return screen ? static_cast<long>(screen->screenNumber()) : 0; }

// A linear search over the screens; null when no screen has that number, and screenNumber gives 0
// for a null screen.
appkit::Screen* screenWithNumber(long number) {
  for (appkit::Screen* s : appkit::Screen::screens())
    if (static_cast<long>(s->screenNumber()) == number) return s;
  return nullptr;
}

// Entering and exiting both re-run pointerMoved, which reads the current pointer location, so it
// does not matter which boundary was crossed; a null cxx means the hider is gone.
void NSViewAutoHiderOC::mouseEntered(appkit::Event*) {
  if (cxx) cxx->pointerMoved();
}

void NSViewAutoHiderOC::mouseExited(appkit::Event*) {
  if (cxx) cxx->pointerMoved();
}

NSViewAutoHider::NSViewAutoHider(appkit::View* view, uint32_t edge, uint32_t inset, AutoHider::Callback* callback)
    : AutoHider(edge, inset, callback), view_(view), target_(objc::adopt(new NSViewAutoHiderOC)) {
  target_->cxx = this;
  // The hider passes itself to setWidget; it supplies setPosition, getSize, getContainerSize and
  // isFlipped.
  setWidget(this);
}

NSViewAutoHider::~NSViewAutoHider() {
  // Tracking areas go first, then the view leaves its superview, and only then is cxx cleared, so
  // any event that still reaches the target does nothing.
  removeTrackingAreas();
  view_->removeFromSuperview();
  container_ = nullptr;
  target_->cxx = nullptr;
}

void NSViewAutoHider::removeTrackingAreas() {
  // Both Refs get the same treatment: each area is removed from the view it reports, then
  // released; empty Refs are skipped, so a second call does nothing.
  for (objc::Ref<appkit::TrackingArea>* area : {&viewArea_, &containerArea_}) {
    if (!*area) continue;
    if ((*area)->view()) (*area)->view()->removeTrackingArea(*area);
    area->reset();
  }
}

// Areas report enter and exit whether or not the window is active and follow the visible rect; the
// container's area makes moves inside the container but outside the view reach pointerMoved too.
void NSViewAutoHider::addTrackingAreas() {
  constexpr unsigned kOptions =
      appkit::kTrackingMouseEnteredAndExited | appkit::kTrackingActiveAlways | appkit::kTrackingInVisibleRect;
  viewArea_ = objc::adopt(new appkit::TrackingArea(view_->bounds(), kOptions, target_));
  view_->addTrackingArea(viewArea_);
  if (container_) {
    containerArea_ = objc::adopt(new appkit::TrackingArea(container_->bounds(), kOptions, target_));
    container_->addTrackingArea(containerArea_);
  }
}

void NSViewAutoHider::setContainer(appkit::View* container) {
  // Old areas are removed and the view is detached before the switch; with a null container the
  // view stays detached, keeps only its own area and is not placed.
  removeTrackingAreas();
  view_->removeFromSuperview();
  container_ = container;
  if (container_) container_->addSubview(view_);
  addTrackingAreas();
  if (container_) place();
}

// Pointer outside both rects: nothing. Inside the view while hidden: start(true, -1). Inside only
// the container while showing: start(false, -1). For example, a hidden panel whose view the
// pointer enters is shown.
void NSViewAutoHider::pointerMoved() {
  if (!container_) return;
  appkit::Point p = appkit::Event::mouseLocation();
  appkit::Rect containerRect = viewRectToScreen(container_, container_->bounds());
  appkit::Rect viewRect = viewRectToScreen(view_, view_->bounds());
  bool inView = appkit::mouseInRect(p, viewRect, false);
  if (!inView && !appkit::mouseInRect(p, containerRect, false)) return;
  if (inView != isShowing()) start(inView, -1);
}

void NSViewAutoHider::setPosition(int x, int y) {
  view_->setFrameOrigin({static_cast<double>(x), static_cast<double>(y)});
}

AutoHider::Extent NSViewAutoHider::getSize() {
  // Frame sizes are truncated toward zero, for example a width of 120.7 becomes 120.
  appkit::Size s = view_->frame().size;
  return {static_cast<int>(s.width), static_cast<int>(s.height)};
}

AutoHider::Extent NSViewAutoHider::getContainerSize() {
  // Without a container the Extent is value-initialized.
  if (!container_) return {};
  appkit::Size s = container_->frame().size;
  return {static_cast<int>(s.width), static_cast<int>(s.height)};
}

// True only when there is a container and it is not flipped.
bool NSViewAutoHider::isFlipped() { return container_ && !container_->isFlipped(); }

}  // namespace ui

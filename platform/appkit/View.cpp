/*
 * Keeps the view tree and its geometry: frames in the superview's coordinates, bounds inside the
 * view, and conversions through the window's base coordinates that allow for each view's flipping.
 * Changes to a frame, to hiding or to content mark the areas they touch as needing display, and an
 * area left dirty grows to hold every later one. Adding and removing subviews keeps the superview
 * link, the responder chain and the window in step. Control and Button build clicks, Space presses
 * and key equivalents on this tree; a click's action goes out through the application.
 */
#include "platform/appkit/View.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/appkit/Application.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Font.h"
#include "platform/appkit/Graphics.h"
#include "platform/appkit/Image.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Metrics.h"
#include "platform/appkit/TextMetrics.h"
#include "platform/appkit/Window.h"
#include "platform/objc/NotificationCenter.h"
#include "qocore/base/plat/Utf8.h"

namespace appkit {

// Posted by frameChanged with the view as its object, and only while postsFrameChanges_ is set.
const char* const kViewFrameDidChangeNotification = "NSViewFrameDidChangeNotification";

View::View(Rect frame) : frame_(frame), bounds_{{0, 0}, frame.size} {}

// Subviews may outlive this view, so each one loses its superview, next responder and window, and
// each tracking area loses its view, before the lists and their references are dropped.
View::~View() {
  for (View* v : subviews_) {
    v->superview_ = nullptr;
    v->setNextResponder(nullptr);
    v->setWindow(nullptr);
  }
  subviews_.clear();
  for (TrackingArea* a : trackingAreas_) a->view_ = nullptr;
  trackingAreas_.clear();
}

void View::frameChanged() {
  if (postsFrameChanges_) objc::NotificationCenter::defaultCenter().post(kViewFrameDidChangeNotification, this);
}

void View::setHidden(bool hidden) noexcept {
  if (hidden == hidden_) return;
  hidden_ = hidden;
  frameAreaChanged();
}

void View::contentChanged() noexcept {
  if (window_) setNeedsDisplayInRect(bounds_);
}

// The frame is in the superview's coordinates, so the superview is the one marked dirty; a content
// view has no superview and marks the window; a view outside any window marks nothing.
void View::frameAreaChanged() noexcept {
  if (!window_) return;
  if (superview_)
    superview_->setNeedsDisplayInRect(frame_);
  else if (window_->contentView() == this)
    window_->invalidateContent();
}

// The old and new areas are both marked dirty; the bounds take the new size but keep their origin;
// subviews are resized only when the size changes, and the notification comes last.
void View::setFrame(Rect frame) {
  if (frame == frame_) return;
  const Size old = frame_.size;
  // What it covered and what it will cover.
  frameAreaChanged();
  frame_ = frame;
  bounds_.size = frame.size;
  frameAreaChanged();
  if (old != frame.size) resizeSubviewsWithOldSize(old);
  frameChanged();
}

void View::setFrameOrigin(Point origin) { setFrame({origin, frame_.size}); }
void View::setFrameSize(Size size) { setFrame({frame_.origin, size}); }
// There is no check for an unchanged origin: the whole bounds are always redrawn.
void View::setBoundsOrigin(Point origin) {
  bounds_.origin = origin;
  contentChanged();
}

bool View::isHiddenOrHasHiddenAncestor() const noexcept {
  for (const View* v = this; v; v = v->superview_)
    if (v->hidden_) return true;
  return false;
}

// With nothing pending, or an empty pending rectangle, the new one replaces it; otherwise both are
// united, so (0,0,10,10) then (20,5,10,10) give (0,0,30,15).
void View::setNeedsDisplayInRect(Rect rect) noexcept {
  if (!needsDisplay_ || dirtyRect_.size == Size{}) {
    dirtyRect_ = rect;
  } else {
    const double x0 = std::min(dirtyRect_.minX(), rect.minX()), y0 = std::min(dirtyRect_.minY(), rect.minY());
    const double x1 = std::max(dirtyRect_.maxX(), rect.maxX()), y1 = std::max(dirtyRect_.maxY(), rect.maxY());
    dirtyRect_ = makeRect(x0, y0, x1 - x0, y1 - y0);
  }
  needsDisplay_ = true;
}

// Subviews move first, so viewDidMoveToWindow sees the whole subtree already in the new window.
void View::setWindow(Window* window) {
  if (window_ == window) return;
  window_ = window;
  for (View* v : subviews_) v->setWindow(window);
  viewDidMoveToWindow();
}

void View::addSubview(View* view) {
  if (!view || view == this) return;
  // Holds the view while removeFromSuperview drops its old superview's reference; it is appended
  // last, which is frontmost for hitTest.
  objc::Ref<View> held(view);
  view->removeFromSuperview();
  subviews_.push_back(std::move(held));
  view->superview_ = this;
  view->setNextResponder(this);
  view->setWindow(window_);
  view->frameAreaChanged();
}

// The view is added last, taken out, then reinserted: with [A,B], adding C below B gives [A,B,C],
// then [A,B], and C goes in at B's index 1 to make [A,C,B]. If relativeTo is not a subview, C goes
// to the top when above is asked for and to the bottom otherwise.
void View::addSubview(View* view, int place, const View* relativeTo) {
  if (!view || view == this) return;
  addSubview(view);
  objc::Ref<View> moved = subviews_.take(subviews_.size() - 1);
  size_t at = subviews_.indexOf(relativeTo);
  if (at == subviews_.size()) {
    at = place == kSubviewAbove ? subviews_.size() : 0;
  } else if (place == kSubviewAbove) {
    ++at;
  }
  subviews_.insert(at, std::move(moved));
}

void View::removeFromSuperview() {
  View* super = superview_;
  if (!super) {
    // A window's content view sits in the window's frame: taken out of
    // it, the view leaves the window.
    if (window_ && window_->contentView() == this) window_->setContentView(nullptr);
    return;
  }
  // A first responder inside this subtree resigns before the view leaves, so the window never
  // keeps a responder that has left it.
  if (window_) {
    Responder* first = window_->firstResponder();
    View* firstView = dynamic_cast<View*>(first);
    if (firstView && firstView->isDescendantOf(this)) {
      window_->makeFirstResponder(nullptr);
      // The field editor leaves its field when editing ends: then this
      // view is out already.
      if (superview_ != super) return;
    }
  }
  frameAreaChanged();
  // The superview's reference, dropped once this view is out.
  objc::Ref<View> held = super->subviews_.remove(this);
  superview_ = nullptr;
  setNextResponder(nullptr);
  setWindow(nullptr);
}

bool View::isDescendantOf(const View* view) const noexcept {
  for (const View* v = this; v; v = v->superview_)
    if (v == view) return true;
  return false;
}

// A point of this view's bounds becomes an offset from the frame's lower
// left corner, which the superview places by its own direction.  A view
// without a superview is the window's content view, whose frame is in the
// window's base coordinates.
Point View::toBase(Point p) const {
  const View* v = this;
  for (;;) {
    double u = p.x - v->bounds_.origin.x;
    // w measures from the bottom of the bounds: in a flipped view of height 100 with origin 0, y
    // 10 gives w 90.
    double w = v->isFlipped() ? v->bounds_.size.height - (p.y - v->bounds_.origin.y) : p.y - v->bounds_.origin.y;
    const View* s = v->superview_;
    const Rect& f = v->frame_;
    if (!s) return {f.origin.x + u, f.origin.y + w};
    // A flipped superview counts from its top, so the offset from the frame's bottom is turned
    // around: frame y 20, height 50 and w 10 give y 60.
    p = {f.origin.x + u, s->isFlipped() ? f.origin.y + f.size.height - w : f.origin.y + w};
    v = s;
  }
}

Point View::fromBase(Point p) const {
  std::vector<const View*> chain;
  // Every step needs the point in the superview's coordinates, so the chain runs from the
  // outermost view inwards, each step undoing one step of toBase.
  for (const View* v = this; v; v = v->superview_) chain.push_back(v);
  // From the outermost view inwards: p is in the coordinates of the
  // superview (base coordinates for the outermost).
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const View* v = *it;
    const View* s = v->superview_;
    const Rect& f = v->frame_;
    double u = p.x - f.origin.x;
    double w = (s && s->isFlipped()) ? f.origin.y + f.size.height - p.y : p.y - f.origin.y;
    p = {v->bounds_.origin.x + u,
         v->isFlipped() ? v->bounds_.origin.y + v->bounds_.size.height - w : v->bounds_.origin.y + w};
  }
  return p;
}

// A null view stands for the window's base coordinates, here and in convertPointFromView.
Point View::convertPointToView(Point p, const View* view) const {
  Point base = toBase(p);
  return view ? view->fromBase(base) : base;
}

Point View::convertPointFromView(Point p, const View* view) const {
  Point base = view ? view->toBase(p) : p;
  return fromBase(base);
}

namespace {
// Flipping can swap the corners, so the smaller coordinates become the origin and the size is made
// positive.
Rect spanning(Point a, Point b) {
  return makeRect(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x), std::abs(a.y - b.y));
}
}  // namespace

Rect View::convertRectToView(Rect r, const View* view) const {
  return spanning(convertPointToView(r.origin, view), convertPointToView({r.maxX(), r.maxY()}, view));
}

Rect View::convertRectFromView(Rect r, const View* view) const {
  return spanning(convertPointFromView(r.origin, view), convertPointFromView({r.maxX(), r.maxY()}, view));
}

// p is in the superview's coordinates. A hidden view hides its subtree too, and subviews are tried
// from last to first, the frontmost winning.
View* View::hitTest(Point p) {
  if (hidden_) return nullptr;
  bool superFlipped = superview_ && superview_->isFlipped();
  if (!mouseInRect(p, frame_, superFlipped)) return nullptr;
  // Into our own coordinates: the same conversion as one step of fromBase.
  double u = p.x - frame_.origin.x;
  double w = superFlipped ? frame_.origin.y + frame_.size.height - p.y : p.y - frame_.origin.y;
  Point local{bounds_.origin.x + u, isFlipped() ? bounds_.origin.y + bounds_.size.height - w : bounds_.origin.y + w};
  for (auto it = subviews().rbegin(); it != subviews().rend(); ++it)
    if (View* hit = (*it)->hitTest(local)) return hit;
  return this;
}

void View::addTrackingArea(TrackingArea* area) {
  // An area belongs to one view at a time: one already attached is refused, and a new one starts
  // outside.
  if (!area || area->view_) return;
  trackingAreas_.push_back(area);
  area->view_ = this;
  area->inside_ = false;
}

void View::removeTrackingArea(TrackingArea* area) {
  // The returned reference keeps the area alive while it is detached; an area not in the list
  // gives null and nothing happens.
  objc::Ref<TrackingArea> gone = trackingAreas_.remove(area);
  if (gone) gone->view_ = nullptr;
}

Cell::~Cell() = default;

void Cell::setObjectValue(objc::Object* value) noexcept { objectValue_ = value; }

void Cell::drawWithFrame(Rect frame, View* view) { drawInteriorWithFrame(frame, view); }

// The control adopts its cell, taking over the caller's reference.
Control::Control(Rect frame) : View(frame), cell_(objc::adopt(new Cell)) {}

Control::Control(Rect frame, Cell* cell) : View(frame), cell_(objc::adopt(cell)) {}

Control::~Control() = default;

void Control::setStringValue(const char* value) {
  value_ = plat::CharArray(value ? value : "");
  contentChanged();
}

// Parses the leading decimal digits: "12ab" gives 12, and text with no digits gives 0.
long Control::integerValue() const noexcept { return std::strtol(value_.c_str(), nullptr, 10); }

void Control::setIntegerValue(long value) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%ld", value);
  value_ = plat::CharArray(buf);
  contentChanged();
}

Size Control::fittingSize() const {
  // The pool drains the autoreleased system font that stands in for a cell without its own font.
  objc::AutoreleasePool pool;
  const Font* font = cell_->font();
  if (!font) font = Font::systemFontOfSize(0);
  // Four points more than the title's width, at the fixed text field height.
  return {textMetrics().titleWidth(value_.c_str(), *font) + 4, kTextFieldHeight};
}

void Control::sizeToFit() { setFrameSize(fittingSize()); }

double Control::firstBaselineOffsetFromTop() const {
  const Font* font = cell_->font();
  if (!font) return 0;
  Rect title = cell_->titleRectForBounds(bounds());
  // An empty title rectangle falls back to the drawing rectangle; without a font the offset is 0.
  if (title.size.height <= 0) title = cell_->drawingRectForBounds(bounds());
  return title.origin.y - bounds().origin.y + font->ascender();
}

bool Control::sendAction(Sel action, ActionTarget* target) {
  if (!action) return false;
  return Application::shared().sendAction(action, target, this);
}

void Control::mouseDown(Event* e) {
  if (!enabled_) return;
  // Only a count of exactly 2 sends the double action, and then the plain action is not sent.
  if (e->clickCount() == 2 && doubleAction_) {
    sendAction(doubleAction_, target_);
    return;
  }
  sendAction(action_, target_);
}

Size Button::fittingSize() const {
  objc::AutoreleasePool pool;
  const double text = textMetrics().titleWidth(title_.c_str(), *titleFont());
  // Checkboxes and radio buttons add the gap only when there is a title, so a bare indicator is
  // kCheckIndicatorWidth wide.
  if (type_ == kButtonSwitch || type_ == kButtonRadio) {
    // The indicator, a gap and the title.
    return {kCheckIndicatorWidth + (text > 0 ? kCheckTitleGap + text : 0), kCheckHeight};
  }
  Size size{text + 2 * kButtonPadding, kButtonHeight};
  if (image_ && imagePosition_ != kNoImage) {
    const Size i = image_->size();
    if (imagePosition_ == kImageOnly)
      size.width = i.width + 2 * kButtonPadding;
    else
      size.width += i.width + (text > 0 ? kButtonImageGap : 0);
    size.height = std::max(size.height, i.height + 2);
  }
  return size;
}

Button::~Button() = default;

void Button::setState(int state) noexcept {
  // Negative means mixed only when mixed is allowed and on otherwise: -5 without mixed gives 1,
  // and 7 gives 1.
  state_ = state < 0 ? (allowsMixed_ ? -1 : 1) : (state > 0 ? 1 : 0);
  contentChanged();
}

// Mixed goes to on, on to off, off to mixed or on; a radio button always goes to on.
int Button::nextState() const noexcept {
  if (type_ == kButtonRadio) return 1;
  if (state_ < 0) return 1;
  if (state_ > 0) return 0;
  return allowsMixed_ ? -1 : 1;
}

void Button::setImage(Image* image) noexcept {
  image_ = image;
  contentChanged();
}

void Button::setAlternateImage(Image* image) noexcept {
  alternate_ = image;
  contentChanged();
}

Font* Button::titleFont() const { return titleFont_ ? titleFont_.get() : Font::systemFontOfSize(fontSize_); }

void Button::setAttributedTitle(const char* title, double fontSize, Color* colour) {
  setTitle(title);
  fontSize_ = fontSize;
  titleFont_.reset();
  titleColor_ = colour;
}

void Button::setAttributedTitle(const char* title, Font* font, Color* colour) {
  setTitle(title);
  fontSize_ = font ? font->pointSize() : 0;
  titleFont_ = font;
  titleColor_ = colour;
}

bool Button::keepsState() const noexcept {
  return type_ != kButtonMomentaryLight && type_ != kButtonMomentaryChange && type_ != kButtonMomentaryPushIn;
}

namespace {
bool isInside(View* view, Event* e) {
  return mouseInRect(view->convertPointFromView(e->locationInWindow(), nullptr), view->bounds(), view->isFlipped());
}
}  // namespace

void Button::mouseDown(Event*) {
  if (!isEnabled()) return;
  tracking_ = true;
  highlight(true);
}

void Button::mouseDragged(Event* e) {
  if (tracking_) highlight(isEnabled() && isInside(this, e));
}

// tracking_ is cleared before the checks, so a release outside still ends the press; a release
// inside goes through Control::mouseDown, which sends the action (the double action for a second
// click).
void Button::mouseUp(Event* e) {
  if (!tracking_) return;
  tracking_ = false;
  highlight(false);
  if (!isEnabled() || !isInside(this, e)) return;
  // The action may close the window and release this button.
  objc::Ref<Button> self(this);
  if (keepsState()) setState(nextState());
  Control::mouseDown(e);
}

bool View::canBecomeKeyView() { return !isHiddenOrHasHiddenAncestor() && acceptsFirstResponder(); }

// Buttons join the key view loop only while full keyboard access is on.
bool Button::canBecomeKeyView() {
  return Application::shared().isFullKeyboardAccessEnabled() && Control::canBecomeKeyView();
}

// The press only highlights; keyUp clicks. Repeats set the same flag again, so they add nothing.
void Button::keyDown(Event* e) {
  if (e->keyCode() == keycode::kSpace && isEnabled()) {
    // A held key's repeats change nothing.
    spaceHeld_ = true;
    highlight(true);
    return;
  }
  Control::keyDown(e);
}

void Button::keyUp(Event* e) {
  if (e->keyCode() != keycode::kSpace || !spaceHeld_) return Control::keyUp(e);
  spaceHeld_ = false;
  highlight(false);
  performClick();
}

bool Button::resignFirstResponder() {
  spaceHeld_ = false;
  // A mouse press in progress keeps its highlight, because mouseUp still has to end it.
  if (!tracking_) highlight(false);
  return Control::resignFirstResponder();
}

void Button::performClick() {
  if (!isEnabled()) return;
  if (keepsState()) setState(nextState());
  sendAction(action(), target());
}

bool Button::performKeyEquivalent(Event* e) {
  objc::String* chars = e->charactersIgnoringModifiers();
  // An empty key equivalent never matches; otherwise the characters must match it exactly,
  // modifiers ignored.
  if (!isEnabled() || !*key_.c_str() || !chars) return false;
  if (std::strcmp(chars->utf8(), key_.c_str()) != 0) return false;
  performClick();
  return true;
}

void View::displayRectIgnoringOpacity(Rect rect, GraphicsContext* context) {
  GraphicsContext* previous = GraphicsContext::current();
  GraphicsContext::setCurrent(context);
  {
    GraphicsStateSaver saved;
    context->setFlipped(isFlipped());
    context->translate(-bounds_.origin.x, -bounds_.origin.y);
    context->clipToRect(rect);
    drawRect(rect);
  }
  GraphicsContext::setCurrent(previous);
}

void View::rightMouseDown(Event* e) {
  // Held while it tracks: an item's action may let go of it.
  objc::Ref<Menu> menu = menuForEvent(e);
  // A view without a menu passes the press along the responder chain.
  if (!menu) return Responder::rightMouseDown(e);
  Point at = convertPointFromView(e->locationInWindow(), nullptr);
  menu->popUpMenuPositioningItem(nullptr, at, this);
}

}  // namespace appkit

/*
 * Lays out and scrolls one document inside a flipped clip view, and draws and drives a vertical
 * scroller itself. tile() sizes the clip view from the frame, the border and the scroller
 * settings, and each setter that changes one of those calls it again. Every scroll goes through
 * ClipView::scrollToPoint, which holds the origin to the document's extent. Wheel, knob drag,
 * paging and the key scrolls compare the origin before and after to tell whether anything moved.
 * The track and knob rects are worked out again from the clip view on each draw and press, never
 * stored.
 */
#include "platform/appkit/ScrollView.h"

#include <algorithm>

#include "platform/appkit/Color.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Graphics.h"
#include "platform/appkit/Metrics.h"
#include "platform/appkit/Painter.h"

namespace appkit {

namespace {

// Border types other than line, bezel and groove, no border included, take no room.
double borderWidth(int type) noexcept {
  switch (type) {
    case kLineBorder:
    case kBezelBorder:
      return kBezelBorderWidth;
    case kGrooveBorder:
      return kGrooveBorderWidth;
    default:
      return 0;
  }
}

}  // namespace

Rect ClipView::documentVisibleRect() const {
  // The document sits at the clip view's origin, in its flipped space.
  return bounds();
}

void ClipView::scrollToPoint(Point point) {
  const View* doc = documentView();
  const Size visible = bounds().size;
  const Size extent = doc ? doc->frame().size : Size{};
  // Held to [0, extent − visible]: with a document 1000 high in a view 300 high, y runs from 0 to
  // 700, so 900 becomes 700; a document shorter than the view pins the origin at 0.
  point.x = std::max(0.0, std::min(point.x, extent.width - visible.width));
  point.y = std::max(0.0, std::min(point.y, extent.height - visible.height));
  // An unchanged origin skips the redisplay; ScrollView's callers detect a stalled scroll by the
  // same comparison.
  if (point == bounds().origin) return;
  setBoundsOrigin(point);
  // The scroll view's knob shows where.
  if (View* scrollView = superview()) scrollView->setNeedsDisplay(true);
}

ScrollView::ScrollView(Rect frame) : View(frame) {
  // The clip view is a subview: its superview holds it.
  objc::Ref<ClipView> clip = objc::adopt(new ClipView(Rect{}));
  // clip_ must be set before tile(), which lays it out; it stays a plain pointer, valid while the
  // clip view remains a subview.
  clip_ = clip;
  addSubview(clip_);
  tile();
}

ScrollView::~ScrollView() = default;

void ScrollView::setDocumentView(View* view) {
  // The document view is the clip view's first subview, so the old one goes before the new one is
  // added, and the origin returns to the top for the new document.
  if (View* old = clip_->documentView()) old->removeFromSuperview();
  clip_->setBoundsOrigin({0, 0});
  if (view) clip_->addSubview(view);
}

void ScrollView::setHasVerticalScroller(bool has) {
  vertical_ = has;
  tile();
}

void ScrollView::setHasHorizontalScroller(bool has) {
  horizontal_ = has;
  tile();
}

void ScrollView::setBorderType(int type) {
  border_ = type;
  tile();
}

void ScrollView::setBackgroundColor(Color* colour) { background_ = colour; }

Rect ScrollView::verticalTrackRect() const {
  const View* doc = documentView();
  // No track for an overlay scroller, a hidden one or a missing document; the track sits just
  // right of the clip view, where tile() left kScrollerWidth of room.
  if (!vertical_ || scrollerStyle_ == kScrollerStyleOverlay || !doc) return {};
  const Rect clip = clip_->frame();
  if (clip.size.height <= 0) return {};
  return makeRect(clip.maxX(), clip.minY(), kScrollerWidth, clip.size.height);
}

Rect ScrollView::verticalKnobRect() const {
  const Rect track = verticalTrackRect();
  const View* doc = documentView();
  if (track.size.height <= 0 || !doc) return {};
  const double extent = doc->frame().size.height;
  const double visible = clip_->bounds().size.height;
  if (extent <= visible) return {};
  // With a 300-high track, a 1000-high document and 300 showing, the knob is max(20, 0.3 × 300) =
  // 90 long; at y = 350 the fraction is 350 / 700 = 0.5, putting its top 105 below the track's.
  const double length = std::min(track.size.height, std::max(kMinKnobLength, visible / extent * track.size.height));
  const double fraction = std::clamp(clip_->bounds().origin.y / (extent - visible), 0.0, 1.0);
  return makeRect(track.minX(), track.minY() + fraction * (track.size.height - length), track.size.width, length);
}

void ScrollView::drawRect(Rect) {
  if (drawsBackground_) {
    Color* colour = background_ ? background_.get() : Color::windowBackgroundColor();
    colour->setFill();
    rectFill(bounds());
  }
  const Rect track = verticalTrackRect();
  if (track.size.height <= 0) return;
  GraphicsContext* c = GraphicsContext::current();
  if (!c) return;
  // The track, a shade off the background with a line along its edge, and
  // the knob, rounded, inset from the track's sides.
  c->setFillColor(Color::systemGrayColor()->withAlphaComponent(0.12));
  c->fillRect(track);
  c->setFillColor(Color::systemGrayColor()->withAlphaComponent(0.3));
  c->fillRect(makeRect(track.minX(), track.minY(), 1, track.size.height));
  const Rect knob = verticalKnobRect();
  if (knob.size.height <= 0) return;
  // Negative outsets inset the knob 3 points on each side and 2 at each end; half its width as the
  // radius rounds the ends fully.
  const Rect inner = outset(knob, -3, -2);
  const double radius = inner.size.width / 2;
  // The knob darkens while dragged; mouseDown and mouseUp redisplay when that state flips.
  c->setFillColor(Color::systemGrayColor()->withAlphaComponent(draggingKnob_ ? 0.8 : 0.6));
  c->fillRoundedRect(inner, radius, radius);
}

void ScrollView::scrollWheel(Event* e) {
  const Point from = clip_->bounds().origin;
  // Subtracting the deltas moves the document against the wheel's delta, kWheelLineStep points per
  // unit.
  clip_->scrollToPoint(Point{from.x - e->deltaX() * kWheelLineStep, from.y - e->deltaY() * kWheelLineStep});
  const Point to = clip_->bounds().origin;
  // A scroll already held at its end hands the event to the next responder, so an enclosing
  // scroller can take it.
  if (to.x == from.x && to.y == from.y) return View::scrollWheel(e);
  setNeedsDisplay(true);
}

void ScrollView::mouseDown(Event* e) {
  const Point p = convertPointFromView(e->locationInWindow(), nullptr);
  const Rect track = verticalTrackRect();
  const Rect knob = verticalKnobRect();
  // Presses outside the track, or while no knob shows, get the usual view handling.
  if (knob.size.height <= 0 || !mouseInRect(p, track, true)) return View::mouseDown(e);
  // A press on the knob (top inclusive, bottom exclusive) starts a drag; any other press in the
  // track pages once towards it, up above the knob and down below it.
  if (p.y >= knob.minY() && p.y < knob.maxY()) {
    draggingKnob_ = true;
    // The grip keeps the knob from jumping to put its top on the pointer: mouseDragged subtracts
    // it.
    knobGrip_ = p.y - knob.minY();
    setNeedsDisplay(true);
    return;
  }
  (void)(p.y < knob.minY() ? pageUp() : pageDown());
}

void ScrollView::mouseDragged(Event* e) {
  if (!draggingKnob_) return View::mouseDragged(e);
  const Point p = convertPointFromView(e->locationInWindow(), nullptr);
  const Rect track = verticalTrackRect();
  const Rect knob = verticalKnobRect();
  const View* doc = documentView();
  if (knob.size.height <= 0 || !doc) return;
  // The knob's top follows the pointer; the document's position is the
  // knob's along the track's free length.
  const double free = track.size.height - knob.size.height;
  // The inverse of verticalKnobRect: with a 300 track and a 90 knob the free length is 210, so a
  // knob top 105 down gives 0.5, and 0.5 × (1000 − 300) scrolls to 350.
  const double fraction = free > 0 ? std::clamp((p.y - knobGrip_ - track.minY()) / free, 0.0, 1.0) : 0;
  (void)scrollToY(fraction * (doc->frame().size.height - clip_->bounds().size.height));
}

void ScrollView::mouseUp(Event* e) {
  if (!draggingKnob_) return View::mouseUp(e);
  draggingKnob_ = false;
  setNeedsDisplay(true);
}

bool ScrollView::scrollToY(double y) {
  const Point from = clip_->bounds().origin;
  clip_->scrollToPoint(Point{from.x, y});
  // Only the vertical origin is compared: a held request that lands where the scroll already was
  // reports false.
  if (clip_->bounds().origin.y == from.y) return false;
  setNeedsDisplay(true);
  return true;
}

bool ScrollView::scrollVerticallyBy(double dy) { return scrollToY(clip_->bounds().origin.y + dy); }

bool ScrollView::pageUp() {
  // A page is what shows less kPageContext, but at least kPageContext: 300 showing pages by 290,
  // 15 showing by 10.
  return scrollVerticallyBy(-std::max(clip_->bounds().size.height - kPageContext, kPageContext));
}

bool ScrollView::pageDown() {
  return scrollVerticallyBy(std::max(clip_->bounds().size.height - kPageContext, kPageContext));
}

bool ScrollView::scrollToBeginningOfDocument() { return scrollToY(0); }

bool ScrollView::scrollToEndOfDocument() {
  const View* doc = documentView();
  // Without a document nothing scrolls and the answer is false; the target is held to the extent
  // like any other.
  return doc && scrollToY(doc->frame().size.height - clip_->bounds().size.height);
}

void ScrollView::setScrollerStyle(int style) {
  scrollerStyle_ = style;
  tile();
}

Size ScrollView::frameSizeForContentSize(Size content, bool horizontalScroller, bool verticalScroller, int borderType,
                                         int scrollerStyle) {
  // The border counts on both sides; an overlay scroller adds nothing.
  const double b = 2 * borderWidth(borderType);
  const double scroller = scrollerStyle == kScrollerStyleOverlay ? 0 : kScrollerWidth;
  return {content.width + b + (verticalScroller ? scroller : 0),
          content.height + b + (horizontalScroller ? scroller : 0)};
}

Size ScrollView::contentSizeForFrameSize(Size frame, bool horizontalScroller, bool verticalScroller, int borderType,
                                         int scrollerStyle) {
  // The extra room is the frame for an empty content; taking it away, floored at zero, undoes
  // frameSizeForContentSize whenever the frame is large enough.
  const Size extra = frameSizeForContentSize({}, horizontalScroller, verticalScroller, borderType, scrollerStyle);
  return {std::max(0.0, frame.width - extra.width), std::max(0.0, frame.height - extra.height)};
}

void ScrollView::tile() {
  const double b = borderWidth(border_);
  const Size content = contentSizeForFrameSize(bounds().size, horizontal_, vertical_, border_, scrollerStyle_);
  // The clip view starts inside the border at (b, b); the vertical scroller's room stays to its
  // right and the horizontal one's below it.
  clip_->setFrame({{b, b}, content});
}

// Any frame change lays out the clip view again; the old size is not needed.
void ScrollView::resizeSubviewsWithOldSize(Size) { tile(); }

}  // namespace appkit

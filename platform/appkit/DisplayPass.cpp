// The window's display pass: the marks of its views gathered as device
// rectangles (Damage.h), each rectangle painted (the background, the views
// that cross it, the focus ring), and the focus ring's reach, which a
// focus move marks.  The rest of the window (its state and the routing of
// events) is Window.cpp's.

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/appkit/Application.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Graphics.h"
#include "platform/appkit/Metrics.h"
#include "platform/appkit/TextSystem.h"
#include "platform/appkit/TextView.h"
#include "platform/appkit/Window.h"
#include "platform/objc/Ref.h"
#include "qocore/base/rfb/PixelBuffer.h"
#include "qocore/base/rfb/PixelFormat.h"

namespace appkit {

namespace {

// Tells the shown views of a tree that a pass starts.
void prepareViews(View* view) {
  if (view->isHidden()) return;
  objc::Ref<View> held(view);
  view->viewWillDraw();
  std::vector<objc::Ref<View>> children(view->subviews().begin(), view->subviews().end());
  for (View* child : children) prepareViews(child);
}

// Gathers (in base coordinates) and clears the marks of a view tree.
// Marks below a hidden view are dropped: showing it marks its area.
template <class Mark>
void collectMarks(View* view, bool shown, const Mark& mark) {
  if (view->needsDisplay()) {
    if (shown) {
      const Rect r =
          view->dirtyRect().size == Size{} ? view->bounds() : intersectionRect(view->dirtyRect(), view->bounds());
      mark(view->convertRectToView(r, nullptr));
    }
    view->setNeedsDisplay(false);
  }
  for (View* child : view->subviews()) collectMarks(child, shown && !child->isHidden(), mark);
}

// Everything a view's focus ring may touch, in base coordinates: its
// rectangle and the band outside it, a pixel more for the edge's
// antialiasing; empty for a view without a ring.
Rect ringReach(View* view) {
  const Rect ring = view->focusRingRect();
  if (ring.size.width <= 0 || ring.size.height <= 0) return {};
  return outset(view->convertRectToView(ring, nullptr), kFocusRingWidth + 1);
}

int16_t toCoordinate(double v) noexcept {
  return static_cast<int16_t>(std::clamp(v, double{INT16_MIN}, double{INT16_MAX}));
}

}  // namespace

BoxRec Window::deviceBox(Rect rect) const noexcept {
  if (rect.size.width <= 0 || rect.size.height <= 0) return {0, 0, 0, 0};
  const double scale = backScale_;
  return {toCoordinate(std::floor(rect.minX() * scale)), toCoordinate(std::floor(rect.minY() * scale)),
          toCoordinate(std::ceil(rect.maxX() * scale)), toCoordinate(std::ceil(rect.maxY() * scale))};
}

void Window::invalidateBaseRect(Rect rect) noexcept {
  // Before the first pass, and while the next draws everything, there is
  // nothing to add to.
  if (back_ && !invalidAll_) damage_.add(deviceBox(rect));
}

Rect Window::lastDisplayedRect() const noexcept {
  Rect all;
  for (const Rect& r : lastDisplayed_) all = all.size == Size{} ? r : unionRect(all, r);
  return all;
}

// The focus ring.  Which view has it: focusRingView below (the first
// responder, or the field the field editor edits).  Where it goes: each
// view's focusRingRect and focusRingRadius (View.h; Button and
// PopUpButton in ControlDrawing.cpp, TextField.cpp, the text views of
// qocore/uilibs/ui/mac/TextControls.cpp).  What moves it, each marking
// the old and new reach (invalidateFocusRing): Window::makeFirstResponder,
// becomeKey and resignKey (Window.cpp), from Application's key window and
// activation.  What draws it: paintArea below, through
// GraphicsContext::drawFocusRing (and the fills of a focus ring style,
// Graphics.cpp) to each painter's drawFocusRing (Painter.cpp,
// platform/render/CairoPainter.cpp), kFocusRingWidth (Metrics.h) wide.
View* Window::focusRingView() {
  Responder* r = firstResponder_;
  if (auto* editor = dynamic_cast<FieldEditor*>(r)) r = editor->delegate();
  auto* view = dynamic_cast<View*>(r);
  if (!view || view->window() != this || view->isHiddenOrHasHiddenAncestor()) return nullptr;
  return view;
}

void Window::invalidateFocusRing() {
  View* view = focusRingView();
  if (!view) return;
  const Rect reached = ringReach(view);
  if (reached.size.width > 0 && reached.size.height > 0) invalidateBaseRect(reached);
}

void Window::display() {
  invalidAll_ = true;
  displayIfNeeded();
}

void Window::settleFocus() {
  if (!visible_ || !isKeyWindow() || !Application::shared().isFullKeyboardAccessEnabled()) return;
  Responder* r = firstResponder_;
  if (auto* editor = dynamic_cast<FieldEditor*>(r)) r = editor->delegate();
  auto* view = dynamic_cast<View*>(r);
  if (r && !(view && view->isHiddenOrHasHiddenAncestor())) return;
  const std::vector<View*> loop = keyViewLoop();
  if (loop.empty()) return;
  const auto control = std::find_if(loop.begin(), loop.end(), [](View* v) { return v->canBecomeInitialKeyView(); });
  (void)makeFirstResponder(control != loop.end() ? *control : loop.front());
}

bool Window::prepareBackBuffer() {
  const double scale = backingScaleFactor();
  const Size size = contentRect().size;
  const auto w = static_cast<int32_t>(std::ceil(size.width * scale));
  const auto h = static_cast<int32_t>(std::ceil(size.height * scale));
  if (w <= 0 || h <= 0) return false;
  if (!back_ || back_->width() != w || back_->height() != h || backScale_ != scale) {
    back_ = std::make_unique<rfb::ManagedPixelBuffer>(rfb::PixelFormat::argb8888Host(), rfb::Rect(0, 0, w, h));
    backScale_ = scale;
    invalidAll_ = true;
  }
  return true;
}

std::vector<Rect> Window::takeDamage(View* content) {
  collectMarks(content, !content->isHidden(), [this](Rect r) { damage_.add(deviceBox(r)); });
  const BoxRec whole{0, 0, toCoordinate(back_->width()), toCoordinate(back_->height())};
  if (invalidAll_) {
    damage_.clear();
    damage_.add(whole);
  }
  invalidAll_ = false;
  damage_.clip(whole);
  std::vector<Rect> areas;
  for (const BoxRec& b : damage_.paintBoxes())
    areas.push_back(
        makeRect(b.x1 / backScale_, b.y1 / backScale_, (b.x2 - b.x1) / backScale_, (b.y2 - b.y1) / backScale_));
  damage_.clear();
  return areas;
}

bool Window::displayIfNeeded() {
  if (!content_) return false;
  objc::AutoreleasePool pool;
  // Held through the views' drawing.
  objc::Ref<Window> self(this);
  settleFocus();
  objc::Ref<View> content = content_;
  if (!prepareBackBuffer()) return false;
  prepareViews(content);
  const std::vector<Rect> areas = takeDamage(content);
  if (areas.empty()) return false;

  // The drawing log holds what the last pass drew, not every pass since
  // the start.
  clearTextDrawings();
  const objc::Ref<GraphicsContext> context = objc::adopt(new GraphicsContext(*back_, backScale_, false));
  GraphicsContext* previous = GraphicsContext::current();
  GraphicsContext::setCurrent(context);
  // The focus ring, outside its view, over what is around it; only the
  // key window of the active application shows one.
  const bool showsRing = isKeyWindow() && Application::shared().isActive();
  View* ringView = showsRing ? focusRingView() : nullptr;
  for (const Rect& area : areas) paintArea(area, content, *context, ringView);
  GraphicsContext::setCurrent(previous);
  ++displayPasses_;
  lastDisplayed_ = areas;
  return true;
}

void Window::paintArea(Rect area, View* content, GraphicsContext& context, View* ringView) {
  {
    GraphicsStateSaver saved;
    context.setFillColor(background_ ? background_.get() : Color::windowBackgroundColor());
    context.setCompositingOperation(kCompositeCopy);
    context.fillRect(area);
  }
  drawView(content, area, context, back_->height() / backScale_);
  const Rect ring = ringView ? ringView->focusRingRect() : Rect{};
  if (ring.size.width <= 0 || ring.size.height <= 0) return;
  // Not drawn into an area it does not reach (the other of a focus move's
  // two).
  const Rect crossed = intersectionRect(ringReach(ringView), area);
  if (crossed.size.width <= 0 || crossed.size.height <= 0) return;
  GraphicsStateSaver saved;
  context.clipToRect(area);
  context.drawFocusRing(ringView->convertRectToView(ring, nullptr), ringView->focusRingRadius());
}

void Window::drawView(View* view, Rect area, GraphicsContext& context, double height) {
  if (view->isHidden()) return;
  const Rect b = view->bounds();
  const Rect visible = intersectionRect(view->convertRectToView(b, nullptr), area);
  if (visible.size.width <= 0 || visible.size.height <= 0) return;
  {
    GraphicsStateSaver saved;
    // The view's bounds origin is its top-left corner when it is flipped,
    // its bottom-left corner otherwise.
    const Point origin = view->convertPointToView(b.origin, nullptr);
    context.setFlipped(view->isFlipped());
    if (view->isFlipped())
      context.translate(origin.x - b.origin.x, height - origin.y - b.origin.y);
    else
      context.translate(origin.x - b.origin.x, origin.y - b.origin.y);
    const Rect local = view->convertRectFromView(visible, nullptr);
    context.clipToRect(local);
    view->drawRect(local);
  }
  // A snapshot: drawing may not change the tree, but nothing here relies
  // on it.
  std::vector<objc::Ref<View>> children(view->subviews().begin(), view->subviews().end());
  for (View* child : children) drawView(child, visible, context, height);
}

}  // namespace appkit

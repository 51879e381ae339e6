/*
 * Draws into a pixel buffer through a painter chosen when each context is made. Colours, line
 * width, compositing operation and focus ring style live in a State that is pushed and popped in
 * step with the painter's own save and restore. The free functions and BezierPath draw into the
 * calling thread's current context and do nothing without one; those that change the line width or
 * operation wrap the change in a GraphicsStateSaver so it ends with the call.
 */
#include "platform/appkit/Graphics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/appkit/Backend.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Image.h"
#include "qocore/base/rfb/PixelBuffer.h"

namespace appkit {

namespace {

// The destructor clears this only on the thread that destroys the context.
thread_local GraphicsContext* currentContext = nullptr;
// Unlike the current context, this is one value for the whole process, read by strokeLine and
// copied into each new path.
double pathLineWidth = 1;

}  // namespace

GraphicsContext::GraphicsContext(rfb::WritablePixelBuffer& buffer, double scale, bool flipped) : buffer_(buffer) {
  // When there is no back end, or it offers no painter, the span painter is used, so painter_ is
  // never null afterwards.
  if (Backend* b = backend()) painter_ = b->makePainter(buffer_);
  if (!painter_) painter_ = std::make_unique<SpanPainter>(buffer_);
  // A non-positive scale draws at 1, so 0 or -2 both give 1. The buffer's height goes into the
  // transform along with the flip.
  painter_->setTransform(Transform{scale > 0 ? scale : 1, 0, 0, flipped, static_cast<double>(buffer_.height())});
}

GraphicsContext* GraphicsContext::withBitmap(BitmapImageRep* rep) {
  if (!rep) return nullptr;
  auto owned = std::make_unique<rfb::FullFramePixelBuffer>(
      rfb::PixelFormat::rgbaBytes(),
      rfb::Rect(0, 0, static_cast<int32_t>(rep->pixelsWide()), static_cast<int32_t>(rep->pixelsHigh())), nullptr,
      rep->bitmapData(), 0);
  // The context binds to *owned before owned_ takes it. Moving the unique_ptr keeps the buffer at
  // the same address, so buffer_ stays valid.
  auto* c = new GraphicsContext(*owned, 1, false);
  c->owned_ = std::move(owned);
  // Holding the representation keeps the pixel memory that the buffer points into.
  c->rep_ = rep;
  return static_cast<GraphicsContext*>(c->autorelease());
}

GraphicsContext::~GraphicsContext() {
  if (currentContext == this) currentContext = nullptr;
  // Before the buffer it paints into, which it may write back on going.
  painter_.reset();
}

GraphicsContext* GraphicsContext::current() noexcept { return currentContext; }
void GraphicsContext::setCurrent(GraphicsContext* context) noexcept { currentContext = context; }

void GraphicsContext::saveGraphicsState() {
  GraphicsContext* c = current();
  if (!c) return;
  c->saved_.push_back(c->state_);
  c->painter_->save();
}

void GraphicsContext::restoreGraphicsState() {
  GraphicsContext* c = current();
  // With nothing saved, neither the state nor the painter is restored, so an unmatched restore
  // does nothing.
  if (!c || c->saved_.empty()) return;
  c->state_ = c->saved_.back();
  c->saved_.pop_back();
  c->painter_->restore();
}

void GraphicsContext::setFlipped(bool flipped) {
  Transform t = painter_->transform();
  t.flipped = flipped;
  painter_->setTransform(t);
}

void GraphicsContext::translate(double dx, double dy) {
  Transform t = painter_->transform();
  // Offsets accumulate: translate(10, 0) twice adds 20 to dx.
  t.dx += dx;
  t.dy += dy;
  painter_->setTransform(t);
}

void GraphicsContext::clipToRect(Rect rect) { painter_->clip(rect); }

void GraphicsContext::setFillColor(const Color* color) { state_.fill = deviceColor(color); }
void GraphicsContext::setStrokeColor(const Color* color) { state_.stroke = deviceColor(color); }

Point GraphicsContext::toDevice(Point p) const noexcept { return painter_->transform().apply(p); }
Rect GraphicsContext::toDevice(Rect rect) const noexcept { return painter_->transform().apply(rect); }

void GraphicsContext::fillRect(Rect rect) { painter_->fillRect(rect, state_.fill, state_.operation); }

void GraphicsContext::fillRoundedRect(Rect rect, double xRadius, double yRadius) {
  // Non-positive radii fall back to a plain fill. Both paths composite source over, whatever
  // operation the context has set.
  if (xRadius <= 0 || yRadius <= 0) return painter_->fillRect(rect, state_.fill, kCompositeSourceOver);
  painter_->fillRoundedRect(rect, xRadius, yRadius, state_.fill);
}

void GraphicsContext::strokeRect(Rect rect) { strokeRoundedRect(rect, 0, 0); }

void GraphicsContext::strokeRoundedRect(Rect rect, double xRadius, double yRadius) {
  painter_->strokeRoundedRect(rect, xRadius, yRadius, state_.lineWidth, state_.stroke);
}

void GraphicsContext::drawFocusRing(Rect rect, double cornerRadius) {
  // A negative radius draws square corners. The colour is fetched again at each call.
  painter_->drawFocusRing(rect, std::max(0.0, cornerRadius), deviceColor(Color::keyboardFocusIndicatorColor()));
}

void GraphicsContext::strokePolyline(const std::vector<Point>& points) {
  // Fewer than two points make no segment.
  if (points.size() < 2) return;
  painter_->strokePolyline(points, state_.lineWidth, state_.stroke);
}

void GraphicsContext::strokeLine(Point from, Point to) {
  painter_->strokeLine(from, to, state_.lineWidth, state_.stroke);
}

void GraphicsContext::drawPixels(const uint8_t* pixels, long w, long h, long stride, Rect src, Rect dst,
                                 CompositingOperation operation, double fraction, bool upsideDown) {
  if (!pixels || w <= 0 || h <= 0 || dst.size.width <= 0 || dst.size.height <= 0) return;
  // An empty source rectangle stands for the whole image: w 40 and h 30 give (0, 0, 40, 30).
  if (src.size.width <= 0 || src.size.height <= 0) src = makeRect(0, 0, static_cast<double>(w), static_cast<double>(h));
  PixelImage image;
  image.pixels = pixels;
  image.width = w;
  image.height = h;
  image.stride = stride;
  image.source = src;
  image.target = dst;
  // The fraction is clamped to 0..1 and scaled to a byte: 0.5 gives 128, and 1.5 gives 255.
  image.opacity = static_cast<uint32_t>(std::lround(std::clamp(fraction, 0.0, 1.0) * 255));
  image.copy = operation == kCompositeCopy;
  image.upsideDown = upsideDown;
  painter_->drawImage(image);
}

void setFocusRingStyle(int style) {
  if (GraphicsContext* c = GraphicsContext::current()) c->setFocusRingStyle(style);
}

// The copy operation makes the colour replace the pixels rather than composite over them.
void rectFill(Rect rect) { rectFillUsingOperation(rect, kCompositeCopy); }

void rectFillUsingOperation(Rect rect, CompositingOperation operation) {
  GraphicsContext* c = GraphicsContext::current();
  if (!c) return;
  // The state's default style of -1 means no ring. Any style of 0 or more turns this fill into a
  // focus ring.
  if (c->focusRingStyle() >= 0) {
    c->drawFocusRing(rect);
    return;
  }
  // Restores the operation after the fill, so it does not carry into later drawing.
  GraphicsStateSaver saved;
  c->setCompositingOperation(operation);
  c->fillRect(rect);
}

void frameRect(Rect rect) {
  GraphicsContext* c = GraphicsContext::current();
  if (!c) return;
  // An outline of one point inside the rectangle: the stroke of the
  // rectangle inset by half a point.
  GraphicsStateSaver saved;
  // The saver above restores the caller's line width afterwards.
  c->setLineWidth(1);
  c->strokeRect(outset(rect, -0.5));
}

BezierPath* BezierPath::withRect(Rect rect) {
  return static_cast<BezierPath*>((new BezierPath(rect, 0, 0))->autorelease());
}

BezierPath* BezierPath::withRoundedRect(Rect rect, double xRadius, double yRadius) {
  return static_cast<BezierPath*>((new BezierPath(rect, xRadius, yRadius))->autorelease());
}

void BezierPath::strokeLine(Point from, Point to) {
  GraphicsContext* c = GraphicsContext::current();
  if (!c) return;
  GraphicsStateSaver saved;
  // Uses the process-wide default width, not the width of any path.
  c->setLineWidth(pathLineWidth);
  c->strokeLine(from, to);
}

// Paths already made keep the width they copied when they were created.
void BezierPath::setDefaultLineWidth(double width) noexcept { pathLineWidth = width; }
double BezierPath::defaultLineWidth() noexcept { return pathLineWidth; }

void BezierPath::fillRect(Rect rect) {
  if (GraphicsContext* c = GraphicsContext::current()) c->fillRect(rect);
}

void BezierPath::fill() const {
  GraphicsContext* c = GraphicsContext::current();
  if (!c) return;
  // Both radii must be positive for a rounded fill; with one zero radius, a square-cornered
  // rectangle is filled.
  if (rx_ > 0 && ry_ > 0)
    c->fillRoundedRect(rect_, rx_, ry_);
  else
    c->fillRect(rect_);
}

void BezierPath::stroke() const {
  GraphicsContext* c = GraphicsContext::current();
  if (!c) return;
  // The path's own width lasts only for this stroke.
  GraphicsStateSaver saved;
  c->setLineWidth(lineWidth_);
  if (rx_ > 0 && ry_ > 0)
    c->strokeRoundedRect(rect_, rx_, ry_);
  else
    c->strokeRect(rect_);
}

}  // namespace appkit

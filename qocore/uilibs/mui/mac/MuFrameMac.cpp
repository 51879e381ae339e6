/*
 * Native peers for three elements: a single-child frame, the box layout's container view, and the
 * separator line. A frame draws into a background view, which sits inside a titled box for
 * kTitled. The frame places its child's view inside the margins each time its own view's frame
 * changes. It measures as the child plus twice the margins plus any box decoration. A layout holds
 * its children's views in one container and lays them out again on each add or remove. Each
 * Objective-C view keeps a raw pointer back to its element, which the element clears in its
 * destructor.
 */
#include "qocore/uilibs/mui/mac/MuFrameMac.h"

#include <algorithm>

#include "platform/appkit/Color.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Graphics.h"
#include "qocore/uilibs/mui/mac/MuCommonMac.h"
#include "qocore/uilibs/ui/mac/CocoaUtil.h"
#include "qocore/uilibs/ui/mac/SysColorsMac.h"

namespace mui {

namespace {

std::unique_ptr<ui::MouseReceiver> mouseReceiverFor(appkit::View* view, qoutil::MouseCallback* callback) {
  // A null maker leaves the view with no receiver, so mouse events go nowhere.
  return ui::makeMouseReceiver ? ui::makeMouseReceiver(view, callback) : nullptr;
}

}  // namespace

// ---- Frame ----

MuFrame* MuFrameMac::create(MuContainer* parent, const char* id, const char* title, uint32_t type) {
  return new MuFrameMac(parent, id, title, type);
}

MuFrameMac::MuFrameMac(MuContainer* parent, const char* id, const char* title, uint32_t type)
    : MuFrame(parent, id, title, type) {
  background_ = objc::adopt(new BackgroundFrameOC(appkit::makeRect(0, 0, 1, 1)));
  background_->setClipsToBounds(true);
  // drawRect reads the element's style and type through cxx; the destructor nulls it so later
  // drawing skips the element.
  background_->cxx = this;
  appkit::View* outer = background_;
  if (type == kTitled) {
    box_ = objc::adopt(new appkit::Box(appkit::makeRect(0, 0, 1, 1)));
    box_->setClipsToBounds(true);
    // A null or empty title gives kNoTitle, so the box draws no title strip.
    box_->setTitlePosition(title && *title ? appkit::kAtTop : appkit::kNoTitle);
    ui::setControlText(box_, title);
    // Zero margins let the background fill the box's content area, so the box decoration is the
    // only gap childOrigin and extra see.
    box_->setContentViewMargins({0, 0});
    box_->setContentView(background_);
    outer = box_;
  } else {
    // Without a box, only relayout places the child; autoresizing would move it as well.
    background_->setAutoresizesSubviews(false);
  }
  frameWatch_ = std::make_unique<ui::ViewNotifyCxx>(this, background_);
  mouse_ = mouseReceiverFor(background_, this);
  // The view holds a raw pointer into mouse_, so the destructor clears it before freeing mouse_.
  background_->receiver = mouse_.get();
  setPeer(std::make_unique<MuCommonMac>(this, outer));
}

MuFrameMac::~MuFrameMac() {
  // Child views leave the background first, then frame notifications stop, so relayout cannot run
  // on a half-torn-down frame.
  removeAll();
  frameWatch_.reset();
  background_->receiver = nullptr;
  mouse_.reset();
  background_->cxx = nullptr;
}

Size MuFrameMac::extra() {
  const Size m = margins();
  // For example, margins 4×3 and a box decoration of 10×20 give an extra of 18×26.
  Size e{2 * m.width, 2 * m.height};
  if (box_) {
    // What the box takes around the background once it is large enough
    // for it: a box not sized yet would give nonsense here.
    const appkit::Size d = box_->decorationSize();
    e.width += truncToInt32(d.width);
    e.height += truncToInt32(d.height);
  }
  return e;
}

int32_t MuFrameMac::widthForHeight(int32_t height) {
  const Size e = extra();
  MuElement* c = child();
  // The child is asked with the height less the extra, in 64-bit and then clamped. For example,
  // height 100 with extra height 26 asks the child for 74.
  return rfb::clampTo32(int64_t{e.width} + (c ? c->widthForHeight(rfb::clampTo32(int64_t{height} - e.height)) : 0));
}

int32_t MuFrameMac::heightForWidth(int32_t width) {
  const Size e = extra();
  MuElement* c = child();
  return rfb::clampTo32(int64_t{e.height} + (c ? c->heightForWidth(rfb::clampTo32(int64_t{width} - e.width)) : 0));
}

void MuFrameMac::refreshStyle() {
  MuContainer::refreshStyle();
  background_->setNeedsDisplay(true);
}

void MuFrameMac::addChild(MuElement* element) {
  // The child replaces the previous one, whose view goes with it.
  if (MuElement* previous = child(); previous && previous != element) {
    if (appkit::View* view = nativeViewOf(previous)) view->removeFromSuperview();
  }
  MuFrame::addChild(element);
  if (appkit::View* view = nativeViewOf(element)) background_->addSubview(view);
  relayout();
}

void MuFrameMac::removeChild(MuElement* element) {
  // A null element is allowed; the base class still runs.
  if (appkit::View* view = element ? nativeViewOf(element) : nullptr) view->removeFromSuperview();
  MuFrame::removeChild(element);
}

void MuFrameMac::removeAll() {
  detachChildViews(this);
  MuFrame::removeAll();
}

Point MuFrameMac::childOrigin() {
  if (!box_) return {};
  const appkit::Rect f = background_->frame();
  double y = f.origin.y;
  // Converts from a bottom-up box to top-down. For example, box height 100 and background y 10,
  // height 70 give 100 − 80 = 20.
  if (!box_->isFlipped()) y = box_->bounds().size.height - (y + f.size.height);
  return {truncToInt32(f.origin.x), truncToInt32(y)};
}

void MuFrameMac::relayout() {
  MuElement* c = child();
  appkit::View* view = c ? nativeViewOf(c) : nullptr;
  if (!view) return;
  const appkit::Rect b = background_->bounds();
  const Size m = margins();
  // Margins wider than the bounds give zero size, not a negative one. For example, width 6 with
  // margin 4 gives max(0, 6 − 8) = 0.
  view->setFrame(appkit::makeRect(b.origin.x + m.width, b.origin.y + m.height,
                                  std::max(0.0, b.size.width - 2.0 * m.width),
                                  std::max(0.0, b.size.height - 2.0 * m.height)));
}

void MuFrameMac::viewFrameChanged(appkit::View*) { relayout(); }

// ---- Layout ----

MuLayout* MuLayoutMac::create(MuContainer* parent, const char* id, uint32_t direction) {
  return new MuLayoutMac(parent, id, direction);
}

MuLayoutMac::MuLayoutMac(MuContainer* parent, const char* id, uint32_t direction) : MuLayout(parent, id, direction) {
  container_ = objc::adopt(new NSViewWithHandlerOC(appkit::makeRect(0, 0, 1, 1)));
  container_->setClipsToBounds(true);
  container_->setAutoresizesSubviews(false);
  frameWatch_ = std::make_unique<ui::ViewNotifyCxx>(this, container_);
  mouse_ = mouseReceiverFor(container_, this);
  container_->receiver = mouse_.get();
  setPeer(std::make_unique<MuCommonMac>(this, container_));
}

MuLayoutMac::~MuLayoutMac() {
  removeAll();
  frameWatch_.reset();
  container_->receiver = nullptr;
  mouse_.reset();
}

void MuLayoutMac::layoutNow() {
  relayout();
  // Lays out now and also asks for a redraw, since the child views may not cover everything they
  // covered before.
  container_->setNeedsDisplay(true);
}

void MuLayoutMac::addChild(MuElement* element) {
  MuLayout::addChild(element);
  if (appkit::View* view = nativeViewOf(element)) container_->addSubview(view);
  relayout();
}

void MuLayoutMac::removeChild(MuElement* element) {
  if (appkit::View* view = element ? nativeViewOf(element) : nullptr) view->removeFromSuperview();
  MuLayout::removeChild(element);
  // Unlike the frame, removal lays out again so the other children take up the freed space.
  relayout();
}

void MuLayoutMac::removeAll() {
  detachChildViews(this);
  MuLayout::removeAll();
}

void MuLayoutMac::viewFrameChanged(appkit::View*) { relayout(); }

// ---- Line ----

MuLine* MuLineMac::create(MuContainer* parent, const char* id, bool horizontal, uint32_t etched, int32_t thickness) {
  return new MuLineMac(parent, id, horizontal, etched, thickness);
}

MuLineMac::MuLineMac(MuContainer* parent, const char* id, bool horizontal, uint32_t etched, int32_t thickness)
    : MuLine(parent, id, horizontal, etched, thickness) {
  lineView_ = objc::adopt(new MuLineOC(appkit::makeRect(0, 0, 1, 1)));
  lineView_->setClipsToBounds(true);
  lineView_->cxx = this;
  setPeer(std::make_unique<MuCommonMac>(this, lineView_));
}

MuLineMac::~MuLineMac() { lineView_->cxx = nullptr; }

// ---- Drawing ----

void BackgroundFrameOC::drawRect(appkit::Rect dirty) {
  if (cxx) {
    // Only a style that names a background fills; otherwise whatever is behind shows through.
    if (const char* name = cxx->getFont().background.get()) ui::fillRect(dirty, ui::getColour(name, "#808080"));
  }
  ui::MouseForwardingView::drawRect(dirty);
  appkit::GraphicsContext* context = appkit::GraphicsContext::current();
  // Framed boxes draw their own border; here only header, footer and bordered frames stroke lines
  // of one point in system grey.
  if (!cxx || cxx->box() || !context) return;
  const uint32_t type = cxx->type();
  if (type != MuFrame::kHeader && type != MuFrame::kFooter && type != MuFrame::kBordered) return;
  const appkit::Size size = bounds().size;
  const double w = size.width, h = size.height;
  context->setLineWidth(1);
  context->setStrokeColor(appkit::Color::systemGrayColor());
  // A header strokes the edge at y = h and a footer the edge at y = 0; a bordered frame strokes
  // both plus the sides.
  if (type == MuFrame::kHeader || type == MuFrame::kBordered) context->strokeLine({0, h}, {w, h});
  if (type == MuFrame::kFooter || type == MuFrame::kBordered) context->strokeLine({0, 0}, {w, 0});
  if (type == MuFrame::kBordered) {
    context->strokeLine({0, h}, {0, 0});
    context->strokeLine({w, h}, {w, 0});
  }
}

void MuLineOC::drawRect(appkit::Rect dirty) {
  if (cxx && cxx->etched()) {
    ui::fillRect(dirty, ui::getColour("disabledText", "#808080"));
    // The second fill is offset by half the dirty extent across the line. For example, a dirty
    // height of 2 at y 0 is grey over 0–2 and background-coloured from 1 on.
    appkit::Rect half = dirty;
    if (cxx->horizontal()) {
      half.origin.y += dirty.size.height / 2;
    } else {
      half.origin.x += dirty.size.width / 2;
    }
    ui::fillRect(half, ui::getColour("contentBg", "#808080"));
  } else if (cxx) {
    // A plain line takes the style's colour, with contentText as the fallback.
    ui::fillRect(dirty, ui::getColour(cxx->getFont().colour.get(), "contentText"));
  }
  ui::NSViewFlipped::drawRect(dirty);
}

void MuLineMac::refreshStyle() { lineView_->setNeedsDisplay(true); }

// A zero along-length measure leaves the length to the parent; the thickness applies only across
// the line.
int32_t MuLineMac::widthForHeight(int32_t) { return horizontal() ? 0 : thickness(); }

int32_t MuLineMac::heightForWidth(int32_t) { return horizontal() ? thickness() : 0; }

}  // namespace mui

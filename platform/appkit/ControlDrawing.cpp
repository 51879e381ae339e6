// How the controls draw themselves: plain, modern dialog controls in the
// system colours (Color.h), through the current graphics context; shapes
// are antialiased where its painter antialiases (Painter.h: on a display),
// text is drawn when the text metrics draw (TextMetrics.h).

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/appkit/AttributedString.h"
#include "platform/appkit/Box.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Font.h"
#include "platform/appkit/Graphics.h"
#include "platform/appkit/Image.h"
#include "platform/appkit/ImageView.h"
#include "platform/appkit/Metrics.h"
#include "platform/appkit/PopUpButton.h"
#include "platform/appkit/TextMetrics.h"
#include "platform/appkit/TextSystem.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/objc/Ref.h"
#include "platform/objc/String.h"

namespace appkit {

namespace {

// Corner radius of bezels and of the check box's indicator.
constexpr double kBezelRadius = 5;
constexpr double kIndicatorRadius = 3;
// The indicator's side, within the check box's indicator width.
constexpr double kIndicatorSize = 14;

// A rectangle shrunk by dx and dy on each side, its size at least empty.
Rect shrunk(Rect r, double dx, double dy) {
  Rect inner = outset(r, -dx, -dy);
  inner.size = Size{std::max(0.0, inner.size.width), std::max(0.0, inner.size.height)};
  return inner;
}

// One line of text in a rectangle of a view's coordinates, centred
// vertically, aligned as asked and cut at its tail when it does not fit.
void drawLine(const char* text, Font* font, Color* colour, Rect rect, int alignment) {
  if (!text || !*text) return;
  objc::String* s = objc::String::withUtf8(text);
  if (!s) return;
  ParagraphStyle* style = ParagraphStyle::defaultStyle()->mutableCopy();
  style->setAlignment(alignment);
  style->setLineBreakMode(kLineBreakByTruncatingTail);
  Attributes a;
  a.set(kFontAttributeName, font);
  a.set(kForegroundColorAttributeName, colour);
  a.set(kParagraphStyleAttributeName, style);
  style->release();
  const objc::Ref<AttributedString> string = objc::adopt(new AttributedString(s, a));
  const double height = std::ceil(textMetrics().lineHeight(*font));
  const double y = rect.minY() + std::floor((rect.size.height - height) / 2);
  drawInRect(string, makeRect(rect.minX(), y, rect.size.width, height));
}

// Text wrapped into a rectangle, from its top.
void drawWrapped(const char* text, Font* font, Color* colour, Rect rect) {
  objc::String* s = objc::String::withUtf8(text ? text : "");
  if (!s || s->utf16Length() == 0) return;
  Attributes a;
  a.set(kFontAttributeName, font);
  a.set(kForegroundColorAttributeName, colour);
  const objc::Ref<AttributedString> string = objc::adopt(new AttributedString(s, a));
  drawInRect(string, rect);
}

// A rounded bezel: a push button's, a pop-up button's, a check box's or
// radio button's indicator; filled with the accent colour when `accent`
// (the default button, a box that is on), else outlined.
void drawBezel(Rect bezel, double radius, bool accent, bool pressed, bool enabled) {
  GraphicsContext* c = GraphicsContext::current();
  Color* fill = accent && enabled ? Color::alternateSelectedControlColor() : Color::textBackgroundColor();
  c->setFillColor(fill);
  c->fillRoundedRect(bezel, radius, radius);
  if (pressed) {
    c->setFillColor(Color::systemGrayColor()->withAlphaComponent(0.35));
    c->fillRoundedRect(bezel, radius, radius);
  }
  if (!accent || !enabled) {
    c->setStrokeColor(Color::systemGrayColor()->withAlphaComponent(enabled ? 0.7 : 0.35));
    c->setLineWidth(1);
    c->strokeRoundedRect(outset(bezel, -0.5), radius - 0.5, radius - 0.5);
  }
}

// Draws an image at its own size with its lower-left (unflipped) or
// upper-left (flipped) corner at the point.
void drawImageAt(Image* image, Point at) {
  if (!image) return;
  const Size size = image->size();
  image->drawInRect(makeRect(at.x, at.y, size.width, size.height), Rect{}, kCompositeSourceOver, 1, true, nullptr);
}

// The pressed look of a button whose image has no pressed counterpart:
// the image a quarter darker, as the platform dims a borderless button's
// image while it is held.
void drawImageDarkenedAt(Image* image, Point at) {
  GraphicsContext* c = GraphicsContext::current();
  const BitmapImageRep* rep = image ? image->bitmap() : nullptr;
  if (!c || !rep || rep->pixelsWide() <= 0 || rep->pixelsHigh() <= 0) return drawImageAt(image, at);
  const uint8_t* pixels = rep->bitmapData();
  // Premultiplied: darker colour samples under the same alpha stay valid.
  std::vector<uint8_t> dark(pixels, pixels + rep->bytesPerRow() * rep->pixelsHigh());
  for (size_t i = 0; i + 3 < dark.size(); i += 4)
    for (size_t k = 0; k < 3; ++k) dark[i + k] = static_cast<uint8_t>(dark[i + k] * 3 / 4);
  const Size size = image->size();
  c->drawPixels(dark.data(), rep->pixelsWide(), rep->pixelsHigh(), rep->bytesPerRow(), Rect{},
                c->toDevice(makeRect(at.x, at.y, size.width, size.height)), kCompositeSourceOver, 1, false);
}

// A check box's title: its left edge, and its first line's top in the
// indicator's band.
constexpr double kCheckTitleLeft = kCheckIndicatorWidth + kCheckTitleGap;
double checkLineTop(const Font& font) {
  return std::floor((kCheckHeight - std::ceil(textMetrics().lineHeight(font))) / 2);
}

}  // namespace

double Button::checkContentOffset() const {
  objc::AutoreleasePool pool;
  const Rect b = bounds();
  Font* font = titleFont();
  const double title = *title_.c_str() ? std::ceil(textMetrics().wrappedTitleHeight(
                                             title_.c_str(), *font, std::max(1.0, b.size.width - kCheckTitleLeft)))
                                       : 0;
  const double content = std::max(kCheckHeight, checkLineTop(*font) + title);
  return std::max(0.0, std::floor((b.size.height - content) / 2));
}

Rect Button::focusRingRect() const {
  if (type_ == kButtonSwitch || type_ == kButtonRadio) return checkIndicatorRect(checkContentOffset());
  return bordered_ ? bezelRect() : bounds();
}

Rect Button::checkIndicatorRect(double offset) const noexcept {
  const Rect b = bounds();
  const double top = isFlipped() ? b.minY() + offset + (kCheckHeight - kIndicatorSize) / 2
                                 : b.maxY() - offset - (kCheckHeight + kIndicatorSize) / 2;
  return makeRect(b.minX() + (kCheckIndicatorWidth - kIndicatorSize) / 2, top, kIndicatorSize, kIndicatorSize);
}

double Button::focusRingRadius() const {
  if (type_ == kButtonRadio) return kIndicatorSize / 2;
  if (type_ == kButtonSwitch) return kIndicatorRadius;
  return bordered_ ? kBezelRadius : 0;
}

Rect PopUpButton::focusRingRect() const { return shrunk(bounds(), 1, 1); }

double PopUpButton::focusRingRadius() const { return kBezelRadius; }

Rect Button::bezelRect() const noexcept {
  // The bezel sits inside the frame, as the platform's does: the rest is
  // room for the focus ring and the shadow.
  return imagePosition_ != kNoImage ? shrunk(bounds(), 2, 1) : shrunk(bounds(), 5, 4);
}

void Button::drawRect(Rect dirty) {
  objc::AutoreleasePool pool;
  if (!GraphicsContext::current()) return;
  Font* font = titleFont();
  Color* text = !isEnabled()  ? Color::disabledControlTextColor()
                : titleColor_ ? titleColor_.get()
                              : Color::controlTextColor();
  if (type_ == kButtonSwitch || type_ == kButtonRadio)
    drawCheck(font, text, dirty);
  else
    drawPush(font, text);
}

void Button::drawCheck(Font* font, Color* text, Rect dirty) {
  GraphicsContext* c = GraphicsContext::current();
  const Rect b = bounds();
  const bool enabled = isEnabled();
  // The indicator at the left, the title beside it, wrapped; both in the
  // middle of a taller frame.
  // The title's wrapped height decides where both go: measured once.
  const double offset = checkContentOffset();
  const Rect box = checkIndicatorRect(offset);
  const double radius = type_ == kButtonRadio ? kIndicatorSize / 2 : kIndicatorRadius;
  const bool on = state_ != 0;
  drawBezel(box, radius, on, highlighted_, enabled);
  if (on) {
    Color* mark = enabled ? Color::alternateSelectedControlTextColor() : Color::disabledControlTextColor();
    if (type_ == kButtonRadio) {
      c->setFillColor(mark);
      const double d = kIndicatorSize * 0.4;
      c->fillRoundedRect(makeRect(box.midX() - d / 2, box.midY() - d / 2, d, d), d / 2, d / 2);
    } else if (state_ < 0) {
      c->setStrokeColor(mark);
      c->setLineWidth(2);
      c->strokeLine(Point{box.minX() + 3.5, box.midY()}, Point{box.maxX() - 3.5, box.midY()});
    } else {
      // A tick: down to the lower third, then up to the far corner.
      const double dir = isFlipped() ? 1 : -1;
      c->setStrokeColor(mark);
      c->setLineWidth(2);
      c->strokePolyline({Point{box.minX() + 3.5, box.midY()}, Point{box.minX() + 6, box.midY() + dir * 3},
                         Point{box.maxX() - 3.5, box.midY() - dir * 3.5}});
    }
  }
  const double x = kCheckTitleLeft;
  const double top = offset + checkLineTop(*font);
  const Rect title = makeRect(b.minX() + x, isFlipped() ? b.minY() + top : b.minY(), std::max(0.0, b.size.width - x),
                              std::max(0.0, b.size.height - top));
  // A pass that redraws only the indicator (its focus ring's area) leaves
  // the title, which it would not show, unshaped.
  const Rect shown = intersectionRect(title, dirty);
  if (shown.size.width > 0 && shown.size.height > 0) drawWrapped(title_.c_str(), font, text, title);
}

void Button::drawPush(Font* font, Color* text) {
  const Rect b = bounds();
  const bool enabled = isEnabled();
  const bool isDefault = window() && window()->defaultButton() == this;
  Rect titleArea = b;
  if (bordered_) {
    const Rect bezel = bezelRect();
    drawBezel(bezel, kBezelRadius, isDefault, highlighted_, enabled);
    if (isDefault && enabled) text = titleColor_ ? titleColor_.get() : Color::alternateSelectedControlTextColor();
    titleArea = bezel;
  }
  // The image: under the title when the button is borderless (its face),
  // else beside it.
  Image* shown = highlighted_ && alternate_ ? alternate_.get() : image_.get();
  if (shown && imagePosition_ != kNoImage) {
    const Size size = shown->size();
    const bool only = imagePosition_ == kImageOnly || !*title_.c_str() || !bordered_;
    const double tw = only ? 0 : std::min(textMetrics().titleWidth(title_.c_str(), *font), titleArea.size.width);
    const double total = size.width + (only ? 0 : kButtonImageGap + tw);
    const double x = bordered_ || imagePosition_ != kImageOnly ? std::floor(titleArea.midX() - total / 2) : b.minX();
    const double y = std::floor(titleArea.midY() - size.height / 2);
    const Point at{bordered_ ? x : b.minX(), bordered_ ? y : std::floor(b.midY() - size.height / 2)};
    if (highlighted_ && !alternate_ && !bordered_)
      drawImageDarkenedAt(shown, at);
    else
      drawImageAt(shown, at);
    if (!only) titleArea = makeRect(x + size.width + kButtonImageGap, titleArea.minY(), tw, titleArea.size.height);
  }
  if (imagePosition_ != kImageOnly || !shown)
    drawLine(title_.c_str(), font, text, titleArea, shown && bordered_ ? kTextAlignmentLeft : kTextAlignmentCenter);
}

void PopUpButton::drawRect(Rect) {
  objc::AutoreleasePool pool;
  GraphicsContext* c = GraphicsContext::current();
  if (!c) return;
  const Rect b = bounds();
  const Rect bezel = focusRingRect();
  drawBezel(bezel, kBezelRadius, false, isHighlighted(), isEnabled());
  const Rect titleArea = cell()->titleRectForBounds(b);
  Font* font = cell()->font();
  drawLine(title(), font ? font : Font::systemFontOfSize(0),
           isEnabled() ? Color::controlTextColor() : Color::disabledControlTextColor(), titleArea, kTextAlignmentLeft);
  // Two chevrons, up and down, in the arrows' room at the right.
  const double cx = bezel.maxX() - kPopUpArrowWidth / 2, cy = bezel.midY();
  const double dir = isFlipped() ? 1 : -1;
  c->setStrokeColor(isEnabled() ? Color::controlTextColor() : Color::disabledControlTextColor());
  c->setLineWidth(1.5);
  c->strokePolyline({Point{cx - 3, cy - dir * 1.5}, Point{cx, cy - dir * 4.5}, Point{cx + 3, cy - dir * 1.5}});
  c->strokePolyline({Point{cx - 3, cy + dir * 1.5}, Point{cx, cy + dir * 4.5}, Point{cx + 3, cy + dir * 1.5}});
}

Size PopUpButton::listSize() const {
  objc::AutoreleasePool pool;
  Font* font = cell()->font() ? cell()->font() : Font::systemFontOfSize(0);
  double widest = 0;
  for (long i = 0; i < numberOfItems(); ++i)
    widest = std::max(widest, textMetrics().titleWidth(itemTitleAtIndex(i), *font));
  const double width = std::max(bounds().size.width, kMenuLeftMargin + widest + kMenuRightMargin);
  return Size{width, 2 * kMenuVerticalInset + kMenuItemHeight * static_cast<double>(numberOfItems())};
}

void PopUpButton::drawList(Rect rect, long highlighted) const {
  objc::AutoreleasePool pool;
  GraphicsContext* c = GraphicsContext::current();
  if (!c) return;
  Font* font = cell()->font() ? cell()->font() : Font::systemFontOfSize(0);
  c->setFillColor(Color::textBackgroundColor());
  c->fillRoundedRect(rect, kBezelRadius, kBezelRadius);
  c->setStrokeColor(Color::systemGrayColor()->withAlphaComponent(0.5));
  c->setLineWidth(1);
  c->strokeRoundedRect(outset(rect, -0.5), kBezelRadius - 0.5, kBezelRadius - 0.5);
  const bool flipped = c->isFlipped();
  for (long i = 0; i < numberOfItems(); ++i) {
    // Rows from the top, whichever way the context runs.
    const double offset = kMenuVerticalInset + kMenuItemHeight * static_cast<double>(i);
    const double y = flipped ? rect.minY() + offset : rect.maxY() - offset - kMenuItemHeight;
    const Rect row = makeRect(rect.minX() + 4, y, rect.size.width - 8, kMenuItemHeight);
    const bool lit = i == highlighted && isEnabled();
    if (lit) {
      c->setFillColor(Color::alternateSelectedControlColor());
      c->fillRoundedRect(row, 4, 4);
    }
    Color* text = lit ? Color::alternateSelectedControlTextColor() : Color::controlTextColor();
    if (i == indexOfSelectedItem()) {
      // A tick in the state column.
      const double dir = flipped ? 1 : -1;
      const double cx = rect.minX() + kMenuLeftMargin / 2 + 1, cy = row.midY();
      c->setStrokeColor(text);
      c->setLineWidth(1.5);
      c->strokePolyline({Point{cx - 4, cy}, Point{cx - 1.5, cy + dir * 3}, Point{cx + 4, cy - dir * 3.5}});
    }
    drawLine(itemTitleAtIndex(i), font, text,
             makeRect(rect.minX() + kMenuLeftMargin, y, rect.size.width - kMenuLeftMargin - kMenuRightMargin / 2,
                      kMenuItemHeight),
             kTextAlignmentLeft);
  }
}

void ImageView::drawRect(Rect) {
  if (!image_) return;
  const Rect b = bounds();
  const Size size = image_->size();
  drawImageAt(image_, Point{std::floor(b.midX() - size.width / 2), std::floor(b.midY() - size.height / 2)});
}

void Box::drawRect(Rect) {
  objc::AutoreleasePool pool;
  GraphicsContext* c = GraphicsContext::current();
  if (!c || transparent_) return;
  const Rect b = bounds();
  const Rect band = titleRect();
  if (borderType_ != kNoBorder) {
    // The border around what is not the title band.
    const bool atTop = titlePosition_ <= kBelowTop;
    Rect frame = b;
    if (band.size.height > 0) {
      const double cut = band.size.height / 2;
      frame = makeRect(b.minX(), b.minY() + (atTop == isFlipped() ? cut : 0), b.size.width, b.size.height - cut);
    }
    c->setStrokeColor(Color::systemGrayColor()->withAlphaComponent(0.5));
    c->setLineWidth(borderWidth());
    c->strokeRoundedRect(outset(frame, -borderWidth() / 2), kBezelRadius, kBezelRadius);
  }
  if (band.size.height > 0 && *title_.c_str()) {
    Font* small = Font::systemFontOfSize(kSystemFontSize - 2);
    const double width = std::min(textMetrics().titleWidth(title_.c_str(), *small) + 8, band.size.width - 16);
    const Rect label = makeRect(band.minX() + 8, band.minY(), std::max(0.0, width), band.size.height);
    // The title stands on the box's background, breaking the border.
    if (borderType_ != kNoBorder) {
      c->setFillColor(window() && window()->backgroundColor() ? window()->backgroundColor()
                                                              : Color::windowBackgroundColor());
      c->fillRect(label);
    }
    drawLine(title_.c_str(), small, Color::labelColor(),
             makeRect(label.minX() + 4, label.minY(), label.size.width - 8, label.size.height), kTextAlignmentLeft);
  }
}

}  // namespace appkit

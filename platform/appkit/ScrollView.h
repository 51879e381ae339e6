#pragma once
// Stands in for the platform's scroll views: a clip view (the content
// view) showing part of one document view, scrollers (legacy ones take room
// beside it when shown, overlay ones none) and a border around both.  The content view is
// flipped, so a scroll position is the top-left point of the document that
// shows.

#include "platform/appkit/Color.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/View.h"
#include "platform/objc/Ref.h"

namespace appkit {

class ClipView : public View {
 public:
  explicit ClipView(Rect frame = {}) : View(frame) {}
  bool isFlipped() const override { return true; }
  View* documentView() const noexcept { return subviews().empty() ? nullptr : subviews().front(); }
  // The part of the document that shows, in the document's coordinates.
  Rect documentVisibleRect() const;
  // Moves the bounds origin, held to the document's extent.
  void scrollToPoint(Point point);

 protected:
  ~ClipView() override = default;
};

class ScrollView : public View {
 public:
  // initWithFrame: (one reference, the caller's).
  explicit ScrollView(Rect frame = {});

  ClipView* contentView() const noexcept { return clip_; }
  View* documentView() const noexcept { return clip_->documentView(); }
  // Retained; null takes the document away.
  void setDocumentView(View* view);
  Rect documentVisibleRect() const { return clip_->documentVisibleRect(); }

  bool hasVerticalScroller() const noexcept { return vertical_; }
  void setHasVerticalScroller(bool has);
  bool hasHorizontalScroller() const noexcept { return horizontal_; }
  void setHasHorizontalScroller(bool has);
  bool autohidesScrollers() const noexcept { return autohides_; }
  void setAutohidesScrollers(bool hides) noexcept { autohides_ = hides; }
  int borderType() const noexcept { return border_; }
  void setBorderType(int type);
  bool drawsBackground() const noexcept { return drawsBackground_; }
  void setDrawsBackground(bool draws) noexcept { drawsBackground_ = draws; }
  Color* backgroundColor() const noexcept { return background_; }
  // Retained.
  void setBackgroundColor(Color* colour);
  int horizontalScrollElasticity() const noexcept { return hElasticity_; }
  void setHorizontalScrollElasticity(int e) noexcept { hElasticity_ = e; }
  int verticalScrollElasticity() const noexcept { return vElasticity_; }
  void setVerticalScrollElasticity(int e) noexcept { vElasticity_ = e; }
  // kScrollerStyleLegacy (the default) or kScrollerStyleOverlay; the
  // content view is laid out again.
  int scrollerStyle() const noexcept { return scrollerStyle_; }
  void setScrollerStyle(int style);

  // frameSizeForContentSize:...: the frame that holds a content of the
  // size with the scrollers and the border given; scrollers of the overlay
  // style take no room.  Scrollers have their regular width here, which
  // is the only control size this stand-in knows.
  static Size frameSizeForContentSize(Size content, bool horizontalScroller, bool verticalScroller, int borderType,
                                      int scrollerStyle = kScrollerStyleLegacy);
  // contentSizeForFrameSize:...: the reverse (never negative).
  static Size contentSizeForFrameSize(Size frame, bool horizontalScroller, bool verticalScroller, int borderType,
                                      int scrollerStyle = kScrollerStyleLegacy);

  // Lays out the content view inside the border and the scrollers.
  void tile();
  bool isFlipped() const override { return true; }
  // Fills the bounds with the background colour (the window background
  // until one is set) when the scroll view draws its background; a
  // vertical scroller that takes room draws its track, and over it, while
  // the document is higher than what shows, a knob as long as the share
  // that shows (at least kMinKnobLength) where that share lies.
  void drawRect(Rect dirty) override;
  // The wheel moves the document kWheelLineStep points a notch, within
  // its extent; at an end the event passes on.
  void scrollWheel(Event* e) override;
  static constexpr double kWheelLineStep = 40;
  static constexpr double kMinKnobLength = 20;
  // A press on the knob drags it (the document follows until the
  // release); a press in the track beside it pages towards the press.
  void mouseDown(Event* e) override;
  void mouseDragged(Event* e) override;
  void mouseUp(Event* e) override;
  // The vertical scroller's track and knob (the scroll view's
  // coordinates); empty while there is none, or nothing to scroll.
  Rect verticalTrackRect() const;
  Rect verticalKnobRect() const;

  // Scrolling as the keys ask, within the document's extent: by `dy`
  // points (down when positive), a page up or down (what shows, less
  // kPageContext points that stay in sight), to the top or the bottom.
  // False: nothing moved.
  bool scrollVerticallyBy(double dy);
  bool pageUp();
  bool pageDown();
  bool scrollToBeginningOfDocument();
  bool scrollToEndOfDocument();
  static constexpr double kPageContext = 10;

 protected:
  ~ScrollView() override;
  void resizeSubviewsWithOldSize(Size old) override;

 private:
  // Moves the content view's origin to `y` (held to the extent).
  bool scrollToY(double y);

  ClipView* clip_;
  // While the knob is dragged: where in it the press was.
  bool draggingKnob_ = false;
  double knobGrip_ = 0;
  objc::Ref<Color> background_;
  bool vertical_ = false;
  bool horizontal_ = false;
  bool autohides_ = false;
  bool drawsBackground_ = true;
  int border_ = 0;
  int hElasticity_ = 0;
  int vElasticity_ = 0;
  int scrollerStyle_ = kScrollerStyleLegacy;
};

}  // namespace appkit

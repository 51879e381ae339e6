#pragma once
// Stands in for the platform's windows.  A window's frame is in screen
// coordinates (bottom-up from the main display's lower left corner); a
// titled window's frame is its content rectangle plus the title bar
// (Metrics.h) on top.  The window is the next responder of its content
// view; events reach it through the application and pass from it to the
// view under the pointer or to the first responder.
//
// The application lists its windows without retaining them; a window
// released when closed drops its creator's reference on close.

#include <memory>
#include <vector>

#include "platform/appkit/Damage.h"
#include "platform/appkit/Geometry.h"
#include "platform/appkit/Responder.h"
#include "platform/appkit/View.h"
#include "qocore/base/plat/CharArray.h"

namespace rfb {
class ManagedPixelBuffer;
}  // namespace rfb

namespace appkit {

class Color;
class GraphicsContext;
class Screen;
class Window;

// The messages a window sends its delegate; each has the platform's
// default answer.
class WindowDelegate {
 public:
  virtual ~WindowDelegate() = default;
  virtual Rect willPositionSheet(Window*, Window*, Rect rect) { return rect; }
  virtual void windowDidEndSheet(Window*) {}
  virtual Size windowWillResize(Window*, Size size) { return size; }
  virtual void windowDidResize(Window*) {}
  virtual void windowDidMiniaturize(Window*) {}
  virtual void windowDidDeminiaturize(Window*) {}
  virtual void windowWillMove(Window*) {}
  virtual void windowDidMove(Window*) {}
  virtual bool windowShouldClose(Window*) { return true; }
  virtual void windowWillClose(Window*) {}
  virtual void windowDidBecomeKey(Window*) {}
  virtual void windowDidResignKey(Window*) {}
  virtual void windowWillEnterFullScreen(Window*) {}
  virtual void windowDidEnterFullScreen(Window*) {}
  virtual void windowWillExitFullScreen(Window*) {}
  virtual void windowDidExitFullScreen(Window*) {}
  virtual unsigned long willUseFullScreenPresentationOptions(Window*, unsigned long options) { return options; }
};

class Window : public Responder, public TitleSetter {
 public:
  // initWithContentRect:styleMask:backing:defer: (one reference, the
  // caller's); the content rectangle is in screen coordinates.
  Window(Rect contentRect, uint64_t styleMask, int backing = 2, bool defer = false);

  // Frame and content rectangles of a style, converted either way.
  static Rect frameRectForContentRect(Rect content, uint64_t styleMask) noexcept;
  static Rect contentRectForFrameRect(Rect frame, uint64_t styleMask) noexcept;

  Rect frame() const noexcept { return frame_; }
  Rect contentRect() const noexcept { return contentRectForFrameRect(frame_, style_); }
  // Moves and sizes the window; the delegate hears of a move and of a
  // resize, and the content view takes the new content size.
  void setFrame(Rect frame, bool display = true);
  void setFrameOrigin(Point origin);
  // The window server moved the window (a window manager did): the window
  // takes the place without telling the server back, and its children,
  // sheets included, follow as after setFrameOrigin, the server told.
  void serverMovedTo(Point origin);
  void setFrameTopLeftPoint(Point topLeft);
  void setContentSize(Size size);
  void center();
  uint64_t styleMask() const noexcept { return style_; }
  void setStyleMask(uint64_t style) noexcept { style_ = style; }
  int backingType() const noexcept { return backing_; }
  int level() const noexcept { return level_; }
  // A menu's window (an open pop-up list): borderless, at the pop-up menu
  // level.  Another window coming to the front closes it; a display
  // places it outside any window manager's care.
  bool isMenuWindow() const noexcept;
  void setLevel(int level) noexcept { level_ = level; }
  // The colour shown behind the content view (retained); null until set.
  Color* backgroundColor() const noexcept { return background_; }
  void setBackgroundColor(Color* color);
  uint64_t collectionBehavior() const noexcept { return collection_; }
  void setCollectionBehavior(uint64_t behavior) noexcept { collection_ = behavior; }
  long windowNumber() const noexcept { return number_; }
  const char* title() const noexcept { return title_.c_str(); }
  void setTitle(const char* title) override;
  // The screen holding most of the window, null when it is on none.
  Screen* screen() const;

  View* contentView() const noexcept { return content_; }
  // Retains the view; the previous one is released.
  void setContentView(View* view);

  WindowDelegate* delegate() const noexcept { return delegate_; }
  // Not retained, as the platform does not.
  void setDelegate(WindowDelegate* delegate) noexcept { delegate_ = delegate; }
  bool isReleasedWhenClosed() const noexcept { return releasedWhenClosed_; }
  void setReleasedWhenClosed(bool released) noexcept { releasedWhenClosed_ = released; }

  // Key and main status.
  virtual bool canBecomeKeyWindow();
  virtual bool canBecomeMainWindow();
  bool isKeyWindow() const noexcept;
  bool isMainWindow() const noexcept;
  // While a modal box runs (Application::modalBox) that the window is not
  // part of, the box stays key: whoever asks (the program, the display
  // for another client's change of focus), only the box, its sheets and
  // its child windows become key.
  void makeKeyWindow();
  void makeMainWindow();
  // While a modal box runs that the window is not part of, the window
  // shows behind the box and the box stays key.
  void makeKeyAndOrderFront(objc::Object* sender);
  // While a modal box runs, a window that is not part of it shows behind
  // it.
  void orderFront(objc::Object* sender);
  void orderOut(objc::Object* sender);
  bool isVisible() const noexcept { return visible_; }
  bool isMiniaturized() const noexcept { return miniaturized_; }
  void miniaturize(objc::Object* sender);
  void deminiaturize(objc::Object* sender);
  // Closes at once (no delegate question).  A window released when
  // closed loses its own reference here.
  void close();
  // performClose:: the close button, a window manager's close request
  // and the Window menu's Close all come here.  A window behind the modal
  // box takes none (Application::refusesClose); otherwise closeAsked
  // answers.
  void performClose(objc::Object* sender);
  // zoom:: between the frame the user gave and the screen's visible frame.
  void zoom(objc::Object* sender);
  bool isZoomed() const noexcept { return zoomed_; }

  // Whether its controls draw active although it is not key.
  virtual bool hasActiveControls();
  // The frame the window may take on the screen; keeps the title bar
  // below the top of the screen's visible frame.
  virtual Rect constrainFrameRect(Rect frame, Screen* screen);

  // Child windows move with their parent; not retained beyond the
  // application's reference.
  void addChildWindow(Window* child);
  void removeChildWindow(Window* child);
  const std::vector<Window*>& childWindows() const noexcept { return children_; }
  Window* parentWindow() const noexcept { return parent_; }

  // Recorded options: mouse-moved events, hiding with the application,
  // the key view loop and the smallest size the user may give it.
  bool acceptsMouseMovedEvents() const noexcept { return acceptsMouseMoved_; }
  void setAcceptsMouseMovedEvents(bool accepts) noexcept { acceptsMouseMoved_ = accepts; }
  bool canHide() const noexcept { return canHide_; }
  void setCanHide(bool canHide) noexcept { canHide_ = canHide; }
  bool autorecalculatesKeyViewLoop() const noexcept { return autorecalculatesKeyViewLoop_; }
  void setAutorecalculatesKeyViewLoop(bool recalculates) noexcept { autorecalculatesKeyViewLoop_ = recalculates; }
  // The key view loop: the views Tab may focus (canBecomeKeyView), top to
  // bottom, then left to right (views whose top edges differ by less than
  // half the upper one's height share a row).  Computed when asked for, so it follows
  // what is shown and enabled now.
  void recalculateKeyViewLoop() noexcept { ++keyViewLoopRecalculations_; }
  std::vector<View*> keyViewLoop();
  // Tab and Shift-Tab: the focus moves to the next (previous) view of the
  // loop after the one that has it (for the field editor, its field),
  // round from the end to the start.
  void selectNextKeyView(bool forward);
  // keyViewSelectionDirection: while a view takes the focus, whether Tab
  // (kSelectingNext) or Shift-Tab (kSelectingPrevious) brought it, or
  // something else (kDirectSelection), so that a view with several stops
  // (a text's links) starts at the end the focus comes from.
  enum SelectionDirection { kDirectSelection = 0, kSelectingNext = 1, kSelectingPrevious = 2 };
  SelectionDirection keyViewSelectionDirection() const noexcept { return keyViewDirection_; }
  // The shown view that has the focus ring while the window is key (the
  // edited field for the field editor), or null.
  View* focusRingView();
  int keyViewLoopRecalculations() const noexcept { return keyViewLoopRecalculations_; }
  Size minSize() const noexcept { return minSize_; }
  void setMinSize(Size size) noexcept { minSize_ = size; }

  Button* defaultButton() const noexcept { return defaultButton_; }
  void setDefaultButton(Button* button) noexcept { defaultButton_ = button; }

  // The responder that receives key events; null means the window.
  Responder* firstResponder() noexcept { return firstResponder_ ? firstResponder_ : this; }
  // False when the current first responder refuses to resign or the new
  // one refuses to become it; null makes the window first responder.
  bool makeFirstResponder(Responder* responder);
  // The field editor shared by the window's text fields; made on first
  // request when `create` is set.
  FieldEditor* fieldEditor(bool create);
  // Starts editing a field: the field editor becomes first responder with
  // the field as its delegate.
  bool beginFieldEditing(View* field);

  // Dispatches an event meant for this window: mouse events to the view
  // under the pointer (drags and releases to the view that took the
  // press), keys to the first responder, Return to the default button
  // when no one else takes it.
  virtual void sendEvent(Event* e);

  // Base and screen coordinates.
  Point convertBaseToScreen(Point p) const noexcept { return {p.x + frame_.origin.x, p.y + frame_.origin.y}; }
  Point convertScreenToBase(Point p) const noexcept { return {p.x - frame_.origin.x, p.y - frame_.origin.y}; }
  Rect convertRectToScreen(Rect r) const noexcept { return {convertBaseToScreen(r.origin), r.size}; }

  // The display (its pass: DisplayPass.cpp).
  //
  // The window keeps a back buffer: its content drawn at
  // the backing scale, one device pixel per buffer pixel, in cairo's
  // ARGB32 layout (premultiplied, one native-endian word per pixel), top
  // row first.  A display pass draws the union of what was marked since
  // the last one (setNeedsDisplay of its views, views shown, hidden,
  // moved, added or removed): the window's background, then each view
  // that is shown and crosses it, parents before children, each clipped
  // to itself and flipped as it is.  The first pass, and one after the
  // size or scale changed, draws everything.  The focus ring shows only in
  // the key window of the active application.  A pass starts the thread's
  // text-drawing log afresh (TextSystem.h), so the log holds what the
  // last pass drew.
  //
  // What was marked collects as a set of rectangles of device pixels
  // (Damage.h): a pass paints each rectangle Damage::paintBoxes gives as
  // above, the background, the views and the ring clipped to it, so two
  // changes far apart cost their own areas, not all that lies between.

  // The screen's backing scale (the main screen's when it is on none).
  double backingScaleFactor() const;
  // Null before the first pass.
  rfb::ManagedPixelBuffer* backBuffer() const noexcept { return back_.get(); }
  // displayIfNeeded: one pass over what is marked; false (and nothing
  // drawn) when nothing is.  Before it, a key window with full keyboard
  // access on whose focus is nowhere (on the window itself, or on a view
  // hidden since, as when a page gives way to another) gives it to the
  // first view of its key view loop that may take it first
  // (canBecomeInitialKeyView; else the loop's first), as the platform
  // focuses a window's first control when it appears.
  bool displayIfNeeded();
  // display: everything, now.
  void display();
  // Marks the whole content for the next pass.
  void invalidateContent() noexcept { invalidAll_ = true; }
  // Marks a rectangle of the content (base coordinates) for the next pass.
  void invalidateBaseRect(Rect rect) noexcept;
  // Marks where the focus ring is drawn now; a view whose ring moves
  // inside it (from one link of a text to another) calls it before and
  // after the move.
  void invalidateFocusRing();
  // The passes that drew, and what the last one drew (base coordinates,
  // on whole device pixels): the rectangles it painted, none overlapping
  // another, and the smallest rectangle holding them.
  long displayPasses() const noexcept { return displayPasses_; }
  const std::vector<Rect>& lastDisplayedRects() const noexcept { return lastDisplayed_; }
  Rect lastDisplayedRect() const noexcept;

  // The window this one belongs to without being its child (a dialog over
  // its owner), by number, so that it never outlives it: a window server
  // keeps such a window with its owner.  0: none.
  long ownerWindowNumber() const noexcept { return ownerNumber_; }
  void setOwnerWindowNumber(long number) noexcept { ownerNumber_ = number; }

  // Sheets: the sheet window in front of this one.
  Window* attachedSheet() const noexcept { return sheet_; }

  // Pointer tracking: delivers entered and exited events to the areas of
  // the window's views that the pointer, at a base position, now enters
  // or leaves.
  void updateTrackingAreas(Point base);

  // Cursor rectangles.  Nothing here sets the cursor from them: whether
  // they are enabled is recorded.  resetCursorRects discards the
  // rectangles of every view in the window and asks each view that is not
  // hidden for its own again.
  void disableCursorRects() noexcept { cursorRectsEnabled_ = false; }
  void enableCursorRects() noexcept { cursorRectsEnabled_ = true; }
  bool areCursorRectsEnabled() const noexcept { return cursorRectsEnabled_; }
  void resetCursorRects();
  // The cursor the pointer shows at a base position: the one a pushed
  // cursor (a drag) holds, else that of the frontmost shown view's
  // rectangle under it, else the arrow.
  int cursorAt(Point base);

  void keyDown(Event* e) override;
  void noResponderFor(Event*) override {}
  // The window menu's actions: performClose:, performMiniaturize: and
  // performZoom:.
  bool respondsToAction(Sel action) const override;
  void performAction(Sel action, objc::Object* sender) override;

 protected:
  ~Window() override;
  // What a close the window takes does: the window's delegate decides
  // (windowShouldClose), then the window closes; a window without a close
  // button beeps.
  virtual void closeAsked(objc::Object* sender);

 private:
  // setFrame, telling the window server or not.
  void applyFrame(Rect frame, bool tellServer);
  friend class Application;
  void resignKey();
  void becomeKey();
  // sendEvent's steps: a press (which may take the key status and the
  // focus) to the view under it, which then takes the drags and the
  // release; the other buttons, moves and the wheel to the view under the
  // pointer; entering and leaving to the tracking area's owner; a key to
  // the key equivalents, then the menu bar, then the first responder.
  void sendMouseDown(Event* e);
  void sendToMouseView(Event* e);
  void sendToViewUnder(Event* e);
  void sendToTrackingArea(Event* e);
  void sendKeyDown(Event* e);
  // Draws a view and its subviews where they cross `area` (base
  // coordinates).
  void drawView(View* view, Rect area, GraphicsContext& context, double height);
  // Makes the back buffer fit the content at the screen's scale; false
  // when the content is empty.  A new buffer is drawn whole.
  bool prepareBackBuffer();
  // The rectangles (base coordinates) the pass paints: the marks, the
  // views' included, within the content, merged as Damage says.
  std::vector<Rect> takeDamage(View* content);
  // Paints one rectangle of the pass: background, views, focus ring (of
  // `ringView`, when not null).
  void paintArea(Rect area, View* content, GraphicsContext& context, View* ringView);
  // A rectangle of base coordinates as the device pixels covering it.
  BoxRec deviceBox(Rect rect) const noexcept;
  // Puts a focus that is nowhere on the first view of the key view loop.
  void settleFocus();

  Rect frame_;
  uint64_t style_;
  int backing_;
  int level_ = 0;
  objc::Ref<Color> background_;
  uint64_t collection_ = 0;
  long number_;
  plat::CharArray title_;
  objc::Ref<View> content_;
  WindowDelegate* delegate_ = nullptr;
  Responder* firstResponder_ = nullptr;
  objc::Ref<FieldEditor> fieldEditor_;
  std::vector<Window*> children_;
  Window* parent_ = nullptr;
  Window* sheet_ = nullptr;
  long ownerNumber_ = 0;
  Button* defaultButton_ = nullptr;
  // The view that took the press, until the release.
  objc::Ref<View> mouseView_;
  Size minSize_;
  int keyViewLoopRecalculations_ = 0;
  SelectionDirection keyViewDirection_ = kDirectSelection;
  bool acceptsMouseMoved_ = false;
  bool canHide_ = true;
  bool autorecalculatesKeyViewLoop_ = false;
  bool releasedWhenClosed_ = true;
  bool visible_ = false;
  bool miniaturized_ = false;
  bool zoomed_ = false;
  bool cursorRectsEnabled_ = true;
  Rect unzoomedFrame_;
  std::unique_ptr<rfb::ManagedPixelBuffer> back_;
  double backScale_ = 0;
  bool invalidAll_ = true;
  // What was marked since the last pass, in device pixels of the back
  // buffer's scale; nothing while the next pass draws everything anyway.
  Damage damage_;
  long displayPasses_ = 0;
  std::vector<Rect> lastDisplayed_;
};

}  // namespace appkit

/*
 * Builds a dialog's native window and carries out the core's dialog operations on it. The
 * constructor maps the dialog flags to a window style, installs a DialogContentOC as the content
 * view, attaches a MuCommonMac peer and watches the system theme notification. setVisible hands
 * off to show or hide, which choose between a modal panel over the owner, a child window of the
 * owner and an ordinary window; an application-modal show then blocks in the modal loop, guarded
 * by the liveness token. Geometry converts AppKit's bottom-up frames to top-down coordinates of
 * the main display. The window delegate and application-event filter turn native events into
 * background dragging, Return and Escape routing, activation events and the hiding of transient
 * dialogs.
 */
#include "qocore/uilibs/mui/mac/MuDialogMac.h"

#include <algorithm>
#include <cstring>

#include "platform/appkit/Application.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/CoreGraphics.h"
#include "platform/appkit/Cursor.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Pasteboard.h"
#include "platform/appkit/Screen.h"
#include "platform/objc/NotificationCenter.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/ScopeExit.h"
#include "qocore/base/qoutil/mac/MacKeyboard.h"
#include "qocore/uilibs/mui/mac/MuButtonMac.h"
#include "qocore/uilibs/mui/mac/MuCommonMac.h"
#include "qocore/uilibs/ui/mac/CocoaUtil.h"
#include "qocore/uilibs/ui/mac/SysColorsMac.h"

namespace mui {

namespace {

// A press this close to the bottom-right corner of a resizable window
// resizes it.
constexpr double kResizeCorner = 10;

// The main display's height is what flips a bottom-up y into a top-down one.
double mainDisplayHeight() { return appkit::displayBounds(appkit::mainDisplayId()).size.height; }

// A frame in top-down coordinates of the main display, truncated.
Rect topDown(appkit::Rect frame) {
  const int32_t x = truncToInt32(frame.origin.x), w = truncToInt32(frame.size.width),
                h = truncToInt32(frame.size.height);
  // The top edge, counted down from the display's top: on a 900-point display, a frame at origin.y
  // 100 with height 300 gives y = 900 - 400 = 500.
  const int32_t y = truncToInt32(mainDisplayHeight() - (frame.origin.y + frame.size.height));
  // Corners rather than a size: x 10 and width 200 give x1 10 and x2 210.
  return {x, y, x + w, y + h};
}

// Child and borderless windows get no title bar or controls at all; any other window is titled and
// gets close, miniaturize and resize unless a flag removes them.
uint64_t styleFor(uint32_t flags) {
  if (flags & (MuDialogMac::kChildWindow | MuDialogMac::kBorderless)) return appkit::kWindowStyleBorderless;
  uint64_t style = appkit::kWindowStyleTitled;
  if (!(flags & MuDialog::kDisableClose)) style |= appkit::kWindowStyleClosable;
  if (!(flags & MuDialog::kNoHide)) style |= appkit::kWindowStyleMiniaturizable;
  // Either fixed-size flag drops resizing, and mouseDown checks the resize corner only when this
  // bit is set.
  if (!(flags & (MuDialog::kFixedSize | MuDialog::kAbsFixedSize))) style |= appkit::kWindowStyleResizable;
  return style;
}

}  // namespace

MuElement* elementForView(MuDialog* dialog, appkit::View* view) {
  if (!dialog) return nullptr;
  // Walks up from the view, so a press on a subview inside a panel still finds the nearest view
  // that belongs to an element.
  for (appkit::View* v = view; v; v = v->superview()) {
    if (MuElement* e = MuCommonMac::findElementForView(dialog, v)) return e;
  }
  return nullptr;
}

// ---- Content view ----

DialogContentOC::~DialogContentOC() = default;

bool DialogContentOC::paintsBackground() const noexcept {
  const appkit::Window* w = window();
  // True when the view has no window or is not that window's content view, which is the case after
  // it has been moved over another window's content.
  return !w || w->contentView() != this;
}

void DialogContentOC::setBackgroundColour(appkit::Color* colour) {
  background_ = colour;
  // A view that paints nothing needs no redraw when its colour changes.
  if (paintsBackground()) setNeedsDisplay(true);
}

void DialogContentOC::drawRect(appkit::Rect dirty) {
  if (background_ && paintsBackground()) ui::fillRect(dirty, background_);
}

// ---- Construction ----

MuDialog* MuDialogMac::create(const char* id, const char* title, Size size, uint32_t flags, MuDialog* owner,
                              NativeWindow* nativeParent) {
  return new MuDialogMac(id, title, size, flags, owner, nativeParent);
}

MuDialogMac::MuDialogMac(const char* id, const char* title, Size size, uint32_t flags, MuDialog* owner,
                         NativeWindow* nativeParent)
    : MuDialog(id, title, size, flags, owner, nativeParent) {
  // A zero or negative size is raised to one point, so the first rect is never empty: {0, 300}
  // becomes 1 by 300.
  const appkit::Rect rect = appkit::makeRect(0, 0, std::max(size.width, 1), std::max(size.height, 1));
  window_ = std::make_unique<ui::Window>(this, rect, styleFor(flags), false);
  appkit::Window* w = window();

  // The window holds the content view.
  const objc::Ref<DialogContentOC> content = objc::adopt(new DialogContentOC(rect));
  // contentView_ is a raw pointer; the local Ref keeps the view alive until setContentView hands
  // it to the window near the end of the constructor.
  contentView_ = content;
  contentView_->setClipsToBounds(true);

  // The distributed center carries the system's appearance change, which reaches notify.
  themeObserver_ = std::make_unique<os::NotificationObserver>(this, &objc::NotificationCenter::distributedCenter(),
                                                              appkit::kInterfaceThemeChangedNotification);

  childWindowFlag = (flags & kChildWindow) != 0;
  // Transient dialogs and child windows take mouse-moved events even when they are not key.
  if (flags & (kTransient | kChildWindow)) w->setAcceptsMouseMovedEvents(true);
  if (flags & kNoHide) w->setCanHide(false);

  // Collects collection-behaviour bits; if it stays zero, the window keeps its default behaviour.
  uint64_t behaviour = 0;
  if (flags & kFloating) {
    w->setLevel(appkit::kWindowLevelFloating);
  } else if (ownerWindow() && !hasModalBit()) {
    behaviour = appkit::kCollectionFullScreenAuxiliary;
  }
  if (flags & kJoinAllSpaces) behaviour += appkit::kCollectionCanJoinAllSpaces;
  if (flags & kNoFullScreen) behaviour += 512;
  if (behaviour) w->setCollectionBehavior(behaviour);

  setTitle(title);
  // show also recalculates the loop by hand, after layout has placed the views.
  w->setAutorecalculatesKeyViewLoop(true);
  w->setContentView(contentView_);

  // The peer is made only after the content view is in the window, and it shares that view.
  setPeer(std::make_unique<MuCommonMac>(this, contentView_));
}

// Hiding comes first so a sheet, child window or modal loop is ended while the window still
// exists. The children's views are then detached, and the filter and theme observer are dropped so
// nothing calls back into a half-destroyed dialog. The window goes last.
MuDialogMac::~MuDialogMac() {
  // A destructor cannot report a failure to hide; the window goes below
  // all the same.
  try {
    setVisible(false);
  } catch (...) {
  }
  removeAll();
  ui::AppEventFilter::setEnabled(false);
  themeObserver_.reset();
  appMenuBar_.reset();
  window_.reset();
}

// ---- Showing and hiding ----

bool MuDialogMac::isVisible() { return window()->isVisible() || shownAsSheet_; }

void MuDialogMac::setVisible(bool visible) {
  const bool wasVisible = isVisible();
  // Hiding something already hidden does nothing. Showing an ordinary window that is already shown
  // runs show(true), which brings it to the front without centring it again.
  if (visible == wasVisible) {
    if (!visible) return;
    // Sheets and child windows stay where they are; other windows come to
    // the front again.
    if (ownerWindow() && (dialogFlags() & (kModalToOwner | kAppModal | kChildWindow))) return;
  }
  // A transient dialog is an event filter only while it is shown.
  if (dialogFlags() & kTransient) ui::AppEventFilter::setEnabled(visible);
  if (visible) {
    show(wasVisible);
  } else {
    hide();
  }
}

void MuDialogMac::show(bool wasVisible) {
  // Showing tells the observers of activation and lay-out, any of which
  // may delete the dialog; so may the modal loop.
  const objc::Liveness::Token alive = liveness_.token();
  const uint32_t flags = dialogFlags();
  const objc::Ref<appkit::Window> w = window();
  appkit::Window* owner = ownerWindow();
  // Layout and sizing run before placement, so centring uses the final size.
  relayout();
  sizeToContent();
  w->recalculateKeyViewLoop();
  if (owner && hasModalBit()) {
    // On this desktop a sheet is a window of its own over its owner, with
    // a title bar that shows its title: the owner keeps its own.
    w->setLevel(appkit::kWindowLevelModalPanel);
    // Set before beginSheet, so isVisible reports true for sheets and child windows whatever the
    // window's own visibility says.
    shownAsSheet_ = true;
    appkit::Application::shared().beginSheet(w, owner);
  } else if (owner && (flags & kChildWindow)) {
    shownAsSheet_ = true;
    owner->addChildWindow(w);
  } else {
    // Kept with its owner by the window server, as a dialog over it.
    w->setOwnerWindowNumber(owner ? owner->windowNumber() : 0);
    if (!(flags & kNoActivate)) appkit::Application::shared().activateIgnoringOtherApps(true);
    // Only the first showing is centred, and never when setPosition has placed the window.
    if (!positionSet() && !wasVisible) {
      if (owner && owner->isVisible()) {
        centreOverOwner(owner);
      } else {
        w->center();
      }
    }
    w->makeKeyAndOrderFront(nullptr);
  }
  // Stops here unless the dialog is application-modal, and also when a call-out above deleted the
  // dialog.
  if (!(flags & kAppModal) || !alive) return;
  PLAT_ASSERT_TEXT(!runningCodeModal_, "!runningCodeModal");
  runningCodeModal_ = true;
  // Runs when the loop returns or throws, and clears the flag only if the dialog survived the
  // loop.
  plat::ScopeExit done([this, &alive] {
    if (alive) runningCodeModal_ = false;
  });
  // Blocks until hide or windowShouldClose calls stopModalForWindow.
  appkit::Application::shared().runModalForWindow(w);
}

void MuDialogMac::hide() {
  appkit::Window* w = window();
  appkit::Window* owner = ownerWindow();
  // Uses the same tests as show, so the flags and owner must be unchanged since the dialog was
  // shown.
  if (owner && hasModalBit()) {
    appkit::Application::shared().endSheet(w);
  } else if (owner && (dialogFlags() & kChildWindow)) {
    owner->removeChildWindow(w);
  }
  shownAsSheet_ = false;
  // This dialog's loop, also when another runs inside it.
  if (dialogFlags() & kAppModal) appkit::Application::shared().stopModalForWindow(w);
  w->orderOut(nullptr);
}

void MuDialogMac::centreOverOwner(appkit::Window* owner) {
  const Rect o = topDown(owner->frame());
  const appkit::Size size = window()->frame().size;
  const int32_t w = truncToInt32(size.width), h = truncToInt32(size.height);
  // Owner at x1 100 and width 800 with a 400-wide dialog gives x = 100 + 200 = 300.
  const int32_t x = truncToInt32(o.x1 + (o.width() - w) / 2);
  const int32_t y = truncToInt32(o.y1 + (o.height() - h) / 2);
  ui::placeWindow(window(), x, y, owner->screen());
}

void MuDialogMac::setFocus() {
  // Activates the application even for a dialog flagged kNoActivate.
  appkit::Application::shared().activateIgnoringOtherApps(true);
  window()->makeKeyAndOrderFront(nullptr);
}

// ---- Geometry ----

void MuDialogMac::setSize(Size size) {
  appkit::Window* w = window();
  const appkit::Rect old = w->frame();
  // The size is a content size; the style mask adds the title bar and borders.
  appkit::Rect frame =
      appkit::Window::frameRectForContentRect(appkit::makeRect(0, 0, size.width, size.height), w->styleMask());
  // A window larger than the screen could not be seen whole: the screen's
  // room is the most it takes.
  if (appkit::Screen* screen = w->screen() ? w->screen() : appkit::Screen::mainScreen()) {
    const appkit::Rect room = screen->visibleFrame();
    frame.size.width = std::min(frame.size.width, room.size.width);
    frame.size.height = std::min(frame.size.height, room.size.height);
  }
  frame.origin.x = old.origin.x;
  // AppKit's origin is the bottom-left corner: an old y of 100 and height of 300 with a new height
  // of 400 gives y 0, leaving the top at 400.
  frame.origin.y = old.origin.y + old.size.height - frame.size.height;
  w->setFrame(frame, true);
}

void MuDialogMac::setPosition(Point point) {
  // Marks the dialog as placed, so show no longer centres it.
  markPositionSet();
  ui::placeWindow(window(), point.x, point.y, nullptr);
}

Point MuDialogMac::getPosition() {
  const Rect r = topDown(window()->frame());
  return {r.x1, r.y1};
}

Point MuDialogMac::absolutePosition() {
  appkit::Window* w = window();
  // The content rect leaves out the title bar, so y is the top of the content area.
  const Rect r = topDown(appkit::Window::contentRectForFrameRect(w->frame(), w->styleMask()));
  return {r.x1, r.y1};
}

Size MuDialogMac::windowSize() {
  const appkit::Size s = window()->frame().size;
  return {truncToInt32(s.width), truncToInt32(s.height)};
}

Size MuDialogMac::screenSize() {
  const std::vector<appkit::Screen*>& screens = appkit::Screen::screens();
  // With no screen at all the size is zero.
  if (screens.empty()) return {};
  const appkit::Size s = screens.front()->frame().size;
  return {truncToInt32(s.width), truncToInt32(s.height)};
}

void MuDialogMac::copyToPasteboard(const char* text) {
  appkit::Pasteboard* board = appkit::Pasteboard::generalPasteboard();
  board->clearContents();
  board->setString(text, appkit::kPasteboardTypeString);
}

ui::MenuBar* MuDialogMac::appMenuBar(ui::Menu::ActionCallback* callback) {
  // The standard items go to the first responder; the others (About, and
  // items added without a callback of their own) to the callback.
  if (!appMenuBar_) appMenuBar_ = std::make_unique<ui::AppMenuBar>(callback, ui::AppMenuBar::kShowHide);
  return appMenuBar_.get();
}

void MuDialogMac::setMinSize(Size size) {
  MuDialog::setMinSize(size);
  window()->setMinSize({static_cast<double>(size.width), static_cast<double>(size.height)});
}

NativeWindow* MuDialogMac::nativeWindow() { return toNativeWindow(window()); }

void MuDialogMac::setTitle(const char* text) { ui::setControlText(window(), text); }

void MuDialogMac::refreshStyle() {
  MuContainer::refreshStyle();
  // The window and the content view take the same colour, because the view paints only once it has
  // been moved out of its own window.
  appkit::Color* background = ui::getColour(getFont().background.get(), "contentBg");
  window()->setBackgroundColor(background);
  contentView_->setBackgroundColour(background);
}

void MuDialogMac::layoutNow() {
  MuDialog::layoutNow();
  // windowDidResize lays out again and redraws, which a direct layout would otherwise skip.
  windowDidResize(window());
}

// ---- Panels ----

void MuDialogMac::addChild(MuElement* element) {
  MuDialog::addChild(element);
  // An element without a native view joins the core's list only.
  if (appkit::View* view = nativeViewOf(element)) contentView_->addSubview(view);
  relayout();
}

void MuDialogMac::removeChild(MuElement* element) {
  // A null element is passed to the core without touching any view.
  if (appkit::View* view = element ? nativeViewOf(element) : nullptr) view->removeFromSuperview();
  MuDialog::removeChild(element);
  relayout();
}

void MuDialogMac::removeAll() {
  // The native views leave the content view before the core forgets the elements.
  detachChildViews(this);
  MuDialog::removeAll();
}

// ---- Application events ----

uint64_t MuDialogMac::appEventMask() {
  // Selects the events from other applications that filterAppEvent examines.
  return appkit::eventMaskFor(appkit::kEventLeftMouseDown) | appkit::eventMaskFor(appkit::kEventRightMouseDown) |
         appkit::eventMaskFor(25);
}

bool MuDialogMac::filterAppEvent(appkit::Event* event) {
  // Events in this dialog's own window, and every event while it is hidden, pass through
  // untouched.
  if (!isVisible() || !event || event->window() == window()) return false;
  const int type = event->type();
  const bool deactivated =
      type == appkit::kEventAppKitDefined && event->subtype() == appkit::kSubtypeApplicationDeactivated;
  const bool pressElsewhere = type == appkit::kEventLeftMouseDown || type == appkit::kEventRightMouseDown || type == 25;
  if (!deactivated && !pressElsewhere) return false;
  // The press that dismisses the dialog does not reach the other window.
  setVisible(false);
  return true;
}

// Any notice from the loop hides a transient dialog.
void MuDialogMac::filterNotice(appkit::Event*) {
  if (dialogFlags() & kTransient) setVisible(false);
}

void MuDialogMac::menuTrackingBegan() {
  if (dialogFlags() & kTransient) setVisible(false);
}

// ---- Window delegate ----

bool MuDialogMac::canBecomeKeyWindow(appkit::Window*) { return !(dialogFlags() & kChildWindow); }

// Defers to the window's own answer.
bool MuDialogMac::canBecomeMainWindow(appkit::Window* window) { return ui::windowSuperCanBecomeMain(window); }

void MuDialogMac::windowDidResize(appkit::Window*) {
  relayout();
  contentView_->setNeedsDisplay(true);
}

bool MuDialogMac::windowShouldClose(appkit::Window*) {
  // Read before the close: its "closed" observers may delete the dialog.
  const bool appModal = (dialogFlags() & kAppModal) != 0;
  const objc::Ref<appkit::Window> w = window();
  // close returns true only when the close query allowed it; the Ref keeps the window alive for
  // stopModalForWindow even if the dialog has been deleted.
  if (close() && appModal) appkit::Application::shared().stopModalForWindow(w);
  // AppKit never closes the window itself.
  return false;
}

void MuDialogMac::windowDidBecomeKey(appkit::Window*) { notifyObservers(this, kEventDialogActivated); }

void MuDialogMac::windowDidResignKey(appkit::Window*) {
  // A transient dialog hides as it loses key, before observers learn of the deactivation.
  if (dialogFlags() & kTransient) setVisible(false);
  notifyObservers(this, kEventDialogDeactivated);
}

void MuDialogMac::notify(os::NotificationObserver*, objc::Notification*) {
  refreshStyle();
  notifyObservers(this, kEventAppearanceChanged);
}

bool MuDialogMac::handleWindowEvent(appkit::Window*, appkit::Event* event) {
  switch (event->type()) {
    case appkit::kEventLeftMouseDown:
      return mouseDown(event);
    case appkit::kEventLeftMouseDragged:
      // Only a drag that mouseDown started moves the window.
      if (!dragging_) return false;
      {
        const appkit::Point origin = window()->frame().origin;
        // deltaY is subtracted because the window origin's y grows upward.
        window()->setFrameOrigin({origin.x + event->deltaX(), origin.y - event->deltaY()});
      }
      return true;
    case appkit::kEventLeftMouseUp:
      if (!dragging_) return false;
      // Matches the push in mouseDown.
      appkit::Cursor::pop();
      dragging_ = false;
      return true;
    case appkit::kEventKeyDown:
      return keyDown(event);
    default:
      return false;
  }
}

// Checks run in order: a view was hit, the press callback, the move callback, modal panels
// refused, the window made key, an element found, canMove asked, the resize corner left alone;
// only then does the drag begin.
bool MuDialogMac::mouseDown(appkit::Event* event) {
  const appkit::Point base = event->locationInWindow();
  appkit::View* hit = contentView_->hitTest(base);
  if (!hit) return false;
  if (mouseDownCallback() && mouseDownCallback()->mouseDown(this)) return true;
  if (!moveCallback()) return false;
  if (ownerWindow() && hasModalBit()) return false;
  appkit::Window* w = window();
  if (!w->isKeyWindow()) w->makeKeyWindow();
  MuElement* element = elementForView(this, hit);
  if (!element) return false;
  // The content view is flipped, so p is top-down within the content.
  const appkit::Point p = contentView_->convertPointFromView(base, nullptr);
  if (!moveCallback()->canMove(this, element, {truncToInt32(p.x), truncToInt32(p.y)})) return false;
  // On a 400-wide window, a press at x 395 and y 5 falls inside the 10-point corner, so it is left
  // to the resize.
  if ((w->styleMask() & appkit::kWindowStyleResizable) && base.x > w->frame().size.width - kResizeCorner &&
      base.y < kResizeCorner)
    return false;
  appkit::Cursor::push(appkit::kCursorClosedHand);
  dragging_ = true;
  return true;
}

// The first router of Return and Escape: the dialog's window hands every
// key here (ui::WindowOC::sendEvent) before the façade's window sees it.
// The focused element may take the key (a multi-line edit box types a
// newline for Shift-Return), then the dialog presses its default or
// cancel button (MuDialog::handleKey).
// A key refused here goes on to the second router, appkit::Window::keyDown.
bool MuDialogMac::keyDown(appkit::Event* event) {
  const int code = event->keyCode();
  // Modifier keys map by key code; any other key maps from the character it typed.
  uint32_t keysym = qoutil::macModifierKeysym(code);
  if (keysym == 0) keysym = qoutil::keysymForTypedChar(ui::eventChar(event), code);
  const uint32_t flags = qoutil::macModifierFlagsToKeyFlags(event->modifierFlags());
  // The monitor sees every key, including keys that are consumed below.
  if (keyMonitor()) keyMonitor()->keyPressed(keysym | flags);
  if (keysym == appkit::keysym::kReturn || keysym == appkit::keysym::kEscape) {
    if (MuElement* focused = focusedElement()) {
      const bool shift = (event->modifierFlags() & appkit::kModifierShift) != 0;
      // Escape is offered as the cancel key and Return as the default key.
      if (focused->handleDialogKey(keysym == appkit::keysym::kEscape ? kCancelButton : kDefaultButton, shift))
        return true;
    }
  }
  return handleKey(keysym);
}

void MuDialogMac::setButton(DialogButton index, MuElement* element) {
  MuDialog::setButton(index, element);
  if (index != kDefaultButton) return;
  // Anything but a push button leaves Return to the dialog's own keys.
  auto* button = dynamic_cast<MuButtonMac*>(element);
  // Any element other than a push button, or none, clears the window's default button.
  window()->setDefaultButton(button ? button->button() : nullptr);
}

}  // namespace mui

/*
 * Turns simulated user actions into events posted to the shared application's queue, or into
 * direct window and screen calls. Each mouse helper goes through postMouse, which moves the
 * recorded pointer first and numbers each event from one running counter. A file-wide record of
 * the last left press lets nearby presses count as repeated clicks and lets the next left release
 * carry that count. Key events leave their window to be chosen when they are handled.
 */
#include "platform/appkit/Injector.h"

#include "platform/appkit/Application.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Metrics.h"
#include "platform/appkit/Screen.h"
#include "qocore/base/plat/Time.h"

namespace appkit::inject {

namespace {
// The last press, for click counting.
struct LastClick {
  plat::TimeValue time = 0;
  long window = -1;
  Point where;
  long count = 0;
  // False until the first left press, so that press counts as one.
  bool any = false;
} last;

long eventNumber = 1;

// Monotonic ticks in seconds, the timestamp every event here carries.
double now() { return static_cast<double>(plat::getMonotonicTime()) / plat::kTicksPerSecond; }

long clickCountFor(Window* window, Point base) {
  plat::TimeValue t = plat::getMonotonicTime();
  // A press continues the series only in the same window, within 4 points on each axis and within
  // the double-click interval of the previous press. Example: presses at (10,10) then (13,12)
  // close enough in time give 2; a press at (15,10) restarts at 1.
  bool near = last.any && last.window == window->windowNumber() && std::abs(last.where.x - base.x) <= 4 &&
              std::abs(last.where.y - base.y) <= 4 && t - last.time <= kDoubleClickIntervalMs * plat::kTicksPerMs;
  last.count = near ? last.count + 1 : 1;
  last.time = t;
  last.window = window->windowNumber();
  last.where = base;
  last.any = true;
  return last.count;
}

void postMouse(int type, Window* window, Point base, uint64_t flags, long clicks, Point delta = {}) {
  setMouseLocation(window->convertBaseToScreen(base));
  Event* e = Event::mouseEvent(type, base, flags, now(), window->windowNumber(), eventNumber++, clicks, 1);
  e->setDelta(delta.x, delta.y);
  Application::shared().postEvent(e, false);
}

}  // namespace

int handleQueued() {
  Application& app = Application::shared();
  int handled = 0;
  // Events are dequeued and sent until nextEvent gives none; the pool drains each event's
  // autoreleased objects, and the held reference keeps the event alive through sendEvent.
  while (Event* e = app.nextEvent(kEventMaskAny, 0, true)) {
    objc::AutoreleasePool pool;
    objc::Ref<Event> held(e);
    app.sendEvent(e);
    ++handled;
  }
  return handled;
}

void mouseDown(Window* window, Point base, uint64_t flags) {
  postMouse(kEventLeftMouseDown, window, base, flags, clickCountFor(window, base));
}

void mouseUp(Window* window, Point base, uint64_t flags) {
  // Carries the latest left press's count; before any press that count is 0, so 1 is sent.
  postMouse(kEventLeftMouseUp, window, base, flags, last.count ? last.count : 1);
}

void click(Window* window, Point base, uint64_t flags) {
  mouseDown(window, base, flags);
  mouseUp(window, base, flags);
}

void rightClick(Window* window, Point base) {
  postMouse(kEventRightMouseDown, window, base, 0, 1);
  postMouse(kEventRightMouseUp, window, base, 0, 1);
}

void rightMouseDown(Window* window, Point base, uint64_t flags) {
  postMouse(kEventRightMouseDown, window, base, flags, 1);
}

void rightMouseUp(Window* window, Point base, uint64_t flags) { postMouse(kEventRightMouseUp, window, base, flags, 1); }

void otherMouseDown(Window* window, Point base, uint64_t flags) {
  postMouse(kEventOtherMouseDown, window, base, flags, 1);
}

void otherMouseUp(Window* window, Point base, uint64_t flags) { postMouse(kEventOtherMouseUp, window, base, flags, 1); }

void mouseDragged(Window* window, Point base, Point delta, uint64_t flags) {
  postMouse(kEventLeftMouseDragged, window, base, flags, 1, delta);
}

void mouseMoved(Window* window, Point base, uint64_t flags) {
  // Nothing is posted for a window that does not accept mouse-moved events; moves carry a click
  // count of 0.
  if (window->acceptsMouseMovedEvents()) postMouse(kEventMouseMoved, window, base, flags, 0);
}

void scrollWheel(Window* window, Point base, double deltaX, double deltaY, uint64_t flags) {
  postMouse(kEventScrollWheel, window, base, flags, 0, {deltaX, deltaY});
}

void drag(Window* window, Point from, Point to, int steps) {
  mouseDown(window, from, 0);
  // Clamped after the press, so zero or negative steps still give one drag event.
  if (steps < 1) steps = 1;
  Point previous = from;
  for (int i = 1; i <= steps; ++i) {
    // Linear steps: from (0,0) to (10,20) in 2 steps gives (5,10) then (10,20), each with delta
    // (5,-10).
    Point p{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
    // The pointer's own movement: y grows downwards in the delta.
    postMouse(kEventLeftMouseDragged, window, p, 0, 1, {p.x - previous.x, previous.y - p.y});
    previous = p;
  }
  // The release always carries a click count of 1, whatever the press counted.
  postMouse(kEventLeftMouseUp, window, to, 0, 1);
}

void movePointer(Point screen) {
  setMouseLocation(screen);
  // Held: an owner's handler may close a window.
  const std::vector<Window*>& ordered = Application::shared().orderedWindows();
  for (const objc::Ref<Window>& w : std::vector<objc::Ref<Window>>(ordered.begin(), ordered.end()))
    w->updateTrackingAreas(w->convertScreenToBase(screen));
}

void keyDown(unsigned short keyCode, const char* characters, uint64_t flags) {
  // The same text serves as characters and as characters ignoring modifiers, and the event is
  // never a repeat.
  Application::shared().postEvent(Event::keyEvent(kEventKeyDown, {}, flags, now(), Event::kKeyWindowWhenHandled,
                                                  characters, characters, false, keyCode),
                                  false);
}

void keyDown(unsigned short keyCode, const char* characters, const char* charactersIgnoringModifiers, uint64_t flags,
             bool repeat) {
  Application::shared().postEvent(Event::keyEvent(kEventKeyDown, {}, flags, now(), Event::kKeyWindowWhenHandled,
                                                  characters, charactersIgnoringModifiers, repeat, keyCode),
                                  false);
}

void keyUp(unsigned short keyCode, const char* characters, const char* charactersIgnoringModifiers, uint64_t flags) {
  Application::shared().postEvent(Event::keyEvent(kEventKeyUp, {}, flags, now(), Event::kKeyWindowWhenHandled,
                                                  characters, charactersIgnoringModifiers, false, keyCode),
                                  false);
}

void key(unsigned short keyCode, const char* characters, uint64_t flags) {
  keyDown(keyCode, characters, flags);
  // The release repeats the press's key code, text and flags.
  Application::shared().postEvent(Event::keyEvent(kEventKeyUp, {}, flags, now(), Event::kKeyWindowWhenHandled,
                                                  characters, characters, false, keyCode),
                                  false);
}

void flagsChanged(unsigned short keyCode, uint64_t flags) {
  Application::shared().postEvent(
      Event::keyEvent(kEventFlagsChanged, {}, flags, now(), Event::kKeyWindowWhenHandled, "", "", false, keyCode),
      false);
}

void foreignMouseDown(Point screen) {
  // Window number 0, with the screen point as location; the pointer position and the click record
  // are left alone.
  Event* e = Event::mouseEvent(kEventLeftMouseDown, screen, 0, now(), 0, eventNumber++, 1, 1);
  e->setForeign(true);
  Application::shared().postEvent(e, false);
}

void deactivate() { Application::shared().deactivate(); }

void closeButton(Window* window) { window->performClose(nullptr); }

void resize(Window* window, Size size) {
  // The delegate may change the size, and the window takes whatever it answers.
  Size wanted = window->delegate() ? window->delegate()->windowWillResize(window, size) : size;
  Rect f = window->frame();
  // The top edge stays put while the user drags the lower right corner.
  window->setFrame(makeRect(f.origin.x, f.maxY() - wanted.height, wanted.width, wanted.height));
}

void move(Window* window, Point origin) {
  if (window->delegate()) window->delegate()->windowWillMove(window);
  window->setFrameOrigin(origin);
}

void miniaturize(Window* window) { window->miniaturize(nullptr); }

void enterFullScreen(Window* window) {
  WindowDelegate* d = window->delegate();
  // Order: presentation options, will enter, the style bit set, then did enter.
  if (d) d->willUseFullScreenPresentationOptions(window, 0);
  if (d) d->windowWillEnterFullScreen(window);
  window->setStyleMask(window->styleMask() | kWindowStyleFullScreen);
  if (d) d->windowDidEnterFullScreen(window);
}

void exitFullScreen(Window* window) {
  WindowDelegate* d = window->delegate();
  if (d) d->windowWillExitFullScreen(window);
  // Clears only the full-screen bit, between will exit and did exit.
  window->setStyleMask(window->styleMask() & ~uint64_t{kWindowStyleFullScreen});
  if (d) d->windowDidExitFullScreen(window);
}

void mainDisplay(double width, double height, double scale) {
  // Replaces the arrangement with one display at origin (0,0).
  Screen::configure({DisplaySpec{makeRect(0, 0, width, height), scale}});
}

}  // namespace appkit::inject

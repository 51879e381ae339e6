// The display host's input: the server's events turned into the events
// the stand-in's injectors post, and the window manager's word on where a
// window lies or that it should close.
//
// One order for all of it: input is posted to the application's queue as
// it is read, and whatever else reaches the windows (a close request, a
// change of focus, an area to draw again, a window moved) is queued behind
// it as an action (appkit/QueuedAction.h), so that the windows see it all
// in the order the server sent it: a close never overtakes the click read
// before it.  A key takes the key window of the time it is handled, after
// the changes of focus read before it.  Only the host's own records (a
// keymap noted as changed, where the pointer is, a window's parent)
// change at once.

#include <cmath>
#include <iterator>
#include <vector>

#include "platform/appkit/Application.h"
#include "platform/appkit/Injector.h"
#include "platform/appkit/QueuedAction.h"
#include "platform/appkit/Window.h"
#include "platform/objc/Ref.h"
#include "platform/x11/Keyboard.h"
#include "platform/x11/XHost.h"
#include "platform/x11/XHostParts.h"

namespace x11 {

namespace {

// X button numbers.
constexpr uint8_t kLeft = 1, kMiddle = 2, kRight = 3, kWheelUp = 4, kWheelDown = 5, kWheelLeft = 6, kWheelRight = 7;

// The buttons that are held, and what their press and release post.
struct HeldButton {
  uint8_t button;
  void (*down)(appkit::Window*, appkit::Point, uint64_t);
  void (*up)(appkit::Window*, appkit::Point, uint64_t);
};
// clang-format off
constexpr HeldButton kHeldButtons[] = {
    {kLeft,   appkit::inject::mouseDown,      appkit::inject::mouseUp},
    {kRight,  appkit::inject::rightMouseDown, appkit::inject::rightMouseUp},
    {kMiddle, appkit::inject::otherMouseDown, appkit::inject::otherMouseUp},
};
// clang-format on

// A grab (a pop-up list's own, while it is open) moves the keyboard for a
// while without the window losing the focus.
bool movesFocus(uint8_t mode) { return mode == XCB_NOTIFY_MODE_NORMAL || mode == XCB_NOTIFY_MODE_WHILE_GRABBED; }

}  // namespace

void Host::readEvents() {
  if (!connection_) return;
  while (Event event = nextEvent(true)) {
    handle(event.get());
    if (!connection_) return;
  }
  postConfigures();
  if (connection_) outbox_.collect();
  if (connection_ && !connection_.good()) lose(lostReason());
}

bool Host::handleQueued() {
  while (Event event = nextEvent(false)) {
    handle(event.get());
    if (!connection_) return false;
  }
  postConfigures();
  if (connection_) outbox_.collect();
  return static_cast<bool>(connection_);
}

Event Host::nextEvent(bool read) {
  if (!heldBack_.empty()) {
    Event event = std::move(heldBack_.front());
    heldBack_.pop_front();
    return event;
  }
  return Event{read ? xcb_poll_for_event(connection_.get()) : xcb_poll_for_queued_event(connection_.get())};
}

void Host::handleEventsBefore(unsigned sequence) {
  // An event carries the sequence of the last request the server had
  // taken when it sent it: one before the request was taken came before
  // the answer.  (Differences, as the numbers wrap.)
  const auto before = [sequence](const Event& e) { return static_cast<int32_t>(e->full_sequence - sequence) < 0; };
  bool handled = false;
  while (connection_) {
    if (heldBack_.empty()) {
      Event event{xcb_poll_for_queued_event(connection_.get())};
      if (!event) break;
      heldBack_.push_back(std::move(event));
    }
    if (!before(heldBack_.front())) break;
    const Event event = std::move(heldBack_.front());
    heldBack_.pop_front();
    handle(event.get());
    handled = true;
  }
  if (handled && connection_) postConfigures();
}

void Host::handle(xcb_generic_event_t* event) {
  // The answers the server sent before the event act first, as the events
  // before an answer act before it: a key after the answer that says a
  // change of keymap can be read types what the new keymap says.
  outbox_.collectThrough(event->full_sequence);
  if (!connection_) return;
  // Only a person's input acts: what another client sent is ignored, but
  // for a window manager's messages (WM_DELETE_WINDOW comes so) and the
  // ConfigureNotify it sends to say where it put a window.
  if (sentByClient(event) && eventType(event) != XCB_CLIENT_MESSAGE && eventType(event) != XCB_CONFIGURE_NOTIFY) return;
  if (keyboard_->isNotification(event)) {
    keyboard_->noteNotification(event);
    return;
  }
  const xcb_generic_event_t& e = *event;
  switch (eventType(event)) {
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
      return handleButton(eventAs<xcb_button_press_event_t>(e), eventType(event) == XCB_BUTTON_PRESS);
    case XCB_MOTION_NOTIFY:
      return handleMotion(eventAs<xcb_motion_notify_event_t>(e));
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
      return keyboard_->handleKey(eventAs<xcb_key_press_event_t>(e), eventType(event) == XCB_KEY_PRESS);
    case XCB_LEAVE_NOTIFY:
      if (eventAs<xcb_leave_notify_event_t>(e).event == pointerWindow_) pointerWindow_ = 0;
      return;
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT:
      // In turn: a key goes to the window that is key when it is handled,
      // so the keys read after a change of focus go to the window it made
      // key, and the input read before it acts first.
      if (const auto& focus = eventAs<xcb_focus_in_event_t>(e); movesFocus(focus.mode))
        later([this, id = focus.event, in = eventType(event) == XCB_FOCUS_IN] { handleFocus(id, in); });
      return;
    case XCB_EXPOSE:
      later([this, expose = eventAs<xcb_expose_event_t>(e)] { handleExpose(expose); });
      return;
    case XCB_CONFIGURE_NOTIFY:
      return noteConfigure(eventAs<xcb_configure_notify_event_t>(e));
    case XCB_REPARENT_NOTIFY:
      return handleReparent(eventAs<xcb_reparent_notify_event_t>(e));
    case XCB_MAP_NOTIFY:
      return handleMap(eventAs<xcb_map_notify_event_t>(e));
    case XCB_DESTROY_NOTIFY:
      return handleDestroy(eventAs<xcb_destroy_notify_event_t>(e));
    case XCB_CLIENT_MESSAGE:
      return handleClientMessage(eventAs<xcb_client_message_event_t>(e));
    case kErrorEvent:
      // A window already gone, a refused property: logged, never fatal.
      hostLog().debug("X error %d for request %d", eventAs<xcb_generic_error_t>(e).error_code,
                      eventAs<xcb_generic_error_t>(e).major_code);
      return;
    default:
      return;
  }
}

void Host::later(std::function<void()> action) {
  appkit::postAction(this, [this, action = std::move(action)] {
    if (connection_) action();
  });
}

void Host::handleExpose(const xcb_expose_event_t& e) {
  Shown* shown = find(e.window);
  if (!shown) return;
  ++exposes_;
  shown->window->invalidateBaseRect(contentFlip(shown->window).toPoints(PixelRect{e.x, e.y, e.width, e.height}));
}

void Host::handleMap(const xcb_map_notify_event_t& e) {
  // Said once, for whoever waits for the program to show itself.
  if (announcedShown_ || !find(e.window)) return;
  announcedShown_ = true;
  hostLog().info("A window shows on X display %s", connection_.name().c_str());
}

void Host::handleDestroy(const xcb_destroy_notify_event_t& e) {
  // The host forgets a window before it destroys it: one it still shows
  // was destroyed by someone else, and nothing can show the program any
  // more.
  if (e.event == e.window && find(e.window)) lose("another client destroyed the program's window");
}

void Host::noteConfigure(const xcb_configure_notify_event_t& e) {
  // Where the window lies; its size is the program's.
  if (e.event != e.window) return;
  const Shown* shown = find(e.window);
  if (!shown) return;
  // A window manager tells a window it manages where its frame put it
  // with an event it sends (ICCCM 4.1.5), in the root's coordinates.  Any
  // client may send one: only one for a window a window manager has taken
  // into its frame is believed; for one placed by the program alone (a
  // pop-up), or still the root's child, where the server's own events
  // say where it lies, it is forged.
  if (sentByClient(reinterpret_cast<const xcb_generic_event_t*>(&e)) &&
      (shown->overrideRedirect || shown->parent == screen_->root))
    return;
  for (xcb_configure_notify_event_t& kept : configures_)
    if (kept.window == e.window) {
      kept = e;
      return;
    }
  configures_.push_back(e);
}

void Host::postConfigures() {
  if (configures_.empty()) return;
  // Taken now: those noted from here on follow in an action of their own.
  later([this, configures = std::move(configures_)] {
    for (const xcb_configure_notify_event_t& e : configures) {
      if (!connection_) return;
      handleConfigure(e);
    }
  });
  configures_.clear();
}

void Host::handleConfigure(const xcb_configure_notify_event_t& e) {
  Shown* shown = find(e.window);
  if (!shown) return;
  // One a window manager sent, and the server's own for a child of the
  // root, say where the window lies on the root.  The server's own for a
  // window in a frame says where it lies in the frame: its place on the
  // root is asked for, and taken once answered.
  if (sentByClient(reinterpret_cast<const xcb_generic_event_t*>(&e)) || shown->parent == screen_->root) {
    // An answer under way is older than this.
    if (shown->placeAsked) shown->placeAgain = true;
    placeAt(*shown, e.x, e.y);
  } else {
    askPlace(*shown);
  }
}

void Host::handleReparent(const xcb_reparent_notify_event_t& e) {
  Shown* shown = e.event == e.window ? find(e.window) : nullptr;
  if (!shown) return;
  // Taken into a window manager's frame, or given back to the root: noted
  // at once, as the configures read after it are judged by it.
  shown->parent = e.parent;
  later([this, e, toRoot = e.parent == screen_->root] {
    Shown* moved = find(e.window);
    if (!moved) return;
    if (toRoot)
      placeAt(*moved, e.x, e.y);
    else
      askPlace(*moved);
  });
}

void Host::askPlace(Shown& shown) {
  if (shown.placeAsked) {
    shown.placeAgain = true;
    return;
  }
  shown.placeAsked = true;
  ++placeQueries_;
  const xcb_window_t id = shown.id;
  outbox_.enqueue(request::Translate{
      id, screen_->root, [this, id](const xcb_translate_coordinates_reply_t* reply, const xcb_generic_error_t*) {
        answerPlace(id, reply);
      }});
}

void Host::answerPlace(xcb_window_t id, const xcb_translate_coordinates_reply_t* reply) {
  Shown* shown = find(id);
  if (!shown) return;
  shown->placeAsked = false;
  if (shown->placeAgain) {
    // It moved since it was asked: the answer is asked for afresh.
    shown->placeAgain = false;
    askPlace(*shown);
    return;
  }
  // In turn with the input read before the answer.
  if (reply && reply->same_screen)
    later([this, id, x = reply->dst_x, y = reply->dst_y] {
      if (Shown* placed = find(id)) placeAt(*placed, x, y);
    });
}

void Host::placeAt(Shown& shown, int x, int y) {
  appkit::Window* w = shown.window;
  const appkit::Rect content = w->contentRect();
  const appkit::Point topLeft = screenFlip().toPoints(x, y);
  const double left = topLeft.x, bottom = topLeft.y - content.size.height;
  if (std::abs(left - content.origin.x) >= 0.5 || std::abs(bottom - content.origin.y) >= 0.5) {
    const appkit::Rect frame = appkit::Window::frameRectForContentRect(
        appkit::makeRect(left, bottom, content.size.width, content.size.height), w->styleMask());
    // The server already has it there; its children follow on the server.
    w->serverMovedTo(frame.origin);
  }
}

void Host::askGrabs(xcb_window_t id) {
  if (Shown* shown = find(id)) shown->grabAsked = true;
  // Their answers come while the loop goes on: another client may hold
  // the pointer or the server.
  outbox_.enqueue(
      request::GrabPointer{id, [this, id](const xcb_grab_pointer_reply_t* reply, const xcb_generic_error_t* error) {
                             answerGrab(id, true, error, reply ? reply->status : 0xff);
                           }});
  outbox_.enqueue(
      request::GrabKeyboard{id, [this, id](const xcb_grab_keyboard_reply_t* reply, const xcb_generic_error_t* error) {
                              answerGrab(id, false, error, reply ? reply->status : 0xff);
                            }});
}

void Host::answerGrab(xcb_window_t id, bool pointer, const xcb_generic_error_t* error, uint8_t status) {
  Shown* shown = find(id);
  if (!shown || !shown->mapped || !connection_.good()) return;
  const bool held = !error && status == XCB_GRAB_STATUS_SUCCESS;
  if (pointer) {
    shown->pointerGrabbed = held;
    return;
  }
  // The keyboard's answer comes last.
  shown->keyboardGrabbed = held;
  shown->grabAsked = false;
  if (shown->pointerGrabbed && shown->keyboardGrabbed) return;
  // Another client holds the pointer or the keyboard (a grab of its own,
  // a menu of another program): the list takes every press that reaches
  // the program meanwhile, and asks again a while after, until it has
  // both or closes.
  hostLog().debug("The open list's grab was refused (pointer %d, keyboard %d); asked again shortly",
                  shown->pointerGrabbed ? 1 : 0, shown->keyboardGrabbed ? 1 : 0);
  armRetry();
}

Host::Shown* Host::openPopUp() noexcept {
  for (auto it = shown_.rbegin(); it != shown_.rend(); ++it)
    if (it->mapped && it->overrideRedirect && it->window->isVisible()) return &*it;
  return nullptr;
}

void Host::retryGrabs() {
  Shown* list = openPopUp();
  if (!connection_ || !list || list->grabAsked || (list->pointerGrabbed && list->keyboardGrabbed)) return;
  askGrabs(list->id);
}

appkit::Point Host::pointerIn(Shown*& shown, int16_t x, int16_t y, int16_t rootX, int16_t rootY) {
  Shown* list = openPopUp();
  if (!list || list == shown) return contentFlip(shown->window).toPoints(x, y);
  // An open list takes the pointer wherever it is, as its grab has the
  // server do: one the grab was refused to (another client held it)
  // gets the presses on the program's other windows here, so that a
  // press outside still closes it.
  shown = list;
  return list->window->convertScreenToBase(screenFlip().toPoints(rootX, rootY));
}

void Host::handleButton(const xcb_button_press_event_t& e, bool press) {
  Shown* shown = find(e.event);
  if (!shown) return;
  const appkit::Point base = pointerIn(shown, e.event_x, e.event_y, e.root_x, e.root_y);
  appkit::Window* w = shown->window;
  const uint64_t flags = modifierFlags(e.state);
  appkit::inject::movePointer(w->convertBaseToScreen(base));
  for (const HeldButton& b : kHeldButtons) {
    if (e.detail != b.button) continue;
    const unsigned bit = 1u << b.button;
    if (press) {
      held_ |= bit;
      b.down(w, base, flags);
    } else if (held_ & bit) {
      // A release whose press went elsewhere (before the window showed, to
      // another client's grab) posts nothing.
      held_ &= ~bit;
      b.up(w, base, flags);
    }
    return;
  }
  if (press && e.detail >= kWheelUp && e.detail <= kWheelRight) {
    const double dy = e.detail == kWheelUp ? 1 : e.detail == kWheelDown ? -1 : 0;
    const double dx = e.detail == kWheelLeft ? 1 : e.detail == kWheelRight ? -1 : 0;
    appkit::inject::scrollWheel(w, base, dx, dy, flags);
  }
}

void Host::handleMotion(const xcb_motion_notify_event_t& e) {
  Shown* shown = find(e.event);
  if (!shown) return;
  const appkit::Point base = pointerIn(shown, e.event_x, e.event_y, e.root_x, e.root_y);
  appkit::Window* w = shown->window;
  const appkit::Point previous = w->convertScreenToBase(appkit::Event::mouseLocation());
  pointerWindow_ = shown->id;
  pointerBase_ = base;
  updateCursor(*shown, base);
  appkit::inject::movePointer(w->convertBaseToScreen(base));
  if (held_ & (1u << kLeft))
    appkit::inject::mouseDragged(w, base, {base.x - previous.x, previous.y - base.y}, modifierFlags(e.state));
  else
    appkit::inject::mouseMoved(w, base, modifierFlags(e.state));
}

void Host::handleClientMessage(const xcb_client_message_event_t& e) {
  if (e.type != wmProtocols_ || e.format != 32 || e.data.data32[0] != wmDeleteWindow_) return;
  later([this, id = e.window] {
    Shown* shown = find(id);
    // As the title bar's close button: the window's delegate decides.
    if (shown) objc::Ref<appkit::Window>(shown->window)->performClose(nullptr);
  });
}

void Host::handleFocus(xcb_window_t id, bool in) {
  Shown* shown = find(id);
  if (!shown) return;
  appkit::Application& app = appkit::Application::shared();
  if (in) {
    app.activateIgnoringOtherApps(true);
    // An open pop-up list keeps the keys until it closes, whatever window
    // the server says has the focus meanwhile.
    const appkit::Window* key = app.keyWindow();
    const bool listOpen = key && key != shown->window && key->isVisible() && isPopUp(key);
    if (shown->window->isVisible() && !listOpen) shown->window->makeKeyWindow();
  } else {
    app.deactivate();
  }
}

}  // namespace x11

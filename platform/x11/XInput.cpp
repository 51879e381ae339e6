// The display host's input: the server's events turned into the events
// the stand-in's injectors post, and the window manager's word on where a
// window lies or that it should close.
//
// Events and answers reach the host in the order the server sent them
// (the connection's inbox, Inbox.h, states the rule).  Input is posted to
// the application's queue as it is handed on; what else the windows are
// told (a close request, a change of focus, an area to draw again, a
// window moved or taken into a frame) is gathered and queued behind the
// input before it as one action (appkit/QueuedAction.h), before the next
// input or at the turn's end, so that a flood of it from another client
// costs one action a turn, whatever its size.  Within the action the
// kinds go in a fixed order: each window's place (the last the server
// gave it), then the changes of focus in the order they came (merged
// only where each window ends as the server left it, noteFocus), then
// the union of each window's exposed areas, then the close requests.
// Input and the actions stay in the order the server sent them.  Only
// the host's own records (where the pointer is, a window's parent)
// change at once.

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>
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

// Whether a change of focus is one the server made of the window itself.
// Pointer: the focus follows the pointer (PointerRoot) and the pointer
// came in; PointerRoot and None: the focus went to no window at all.
// Keys then reach whatever window the pointer lies in.
bool givenBy(uint8_t detail) {
  return detail != XCB_NOTIFY_DETAIL_POINTER && detail != XCB_NOTIFY_DETAIL_POINTER_ROOT &&
         detail != XCB_NOTIFY_DETAIL_NONE;
}

}  // namespace

bool Host::takeEvents(bool read) {
  if (!connection_) return false;
  (void)inbox_.dispatch(read);
  if (!connection_) return false;
  postTold();
  if (!connection_.good()) lose(lostReason().c_str());
  return static_cast<bool>(connection_);
}

void Host::handle(xcb_generic_event_t* event) {
  // Only a person's input acts: what another client sent is ignored, but
  // for a window manager's messages (WM_DELETE_WINDOW comes so) and the
  // ConfigureNotify it sends to say where it put a window.
  if (sentByClient(event) && eventType(event) != XCB_CLIENT_MESSAGE && eventType(event) != XCB_CONFIGURE_NOTIFY) return;
  if (keyboard_->isNotification(event)) return keyboard_->noteNotification(event);
  const xcb_generic_event_t& e = *event;
  switch (eventType(event)) {
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
      postTold();
      return handleButton(eventAs<xcb_button_press_event_t>(e), eventType(event) == XCB_BUTTON_PRESS);
    case XCB_MOTION_NOTIFY:
      postTold();
      return handleMotion(eventAs<xcb_motion_notify_event_t>(e));
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
      postTold();
      // A focus the server gave another window while a list held the keys
      // reaches that window once the list has closed, before the key.
      if (eventType(event) == XCB_KEY_PRESS && (focusBehindList_ || listOpen()))
        appkit::postAction(this, [this] { focusAfterList(); });
      return keyboard_->handleKey(eventAs<xcb_key_press_event_t>(e), eventType(event) == XCB_KEY_PRESS);
    case XCB_LEAVE_NOTIFY:
      if (eventAs<xcb_leave_notify_event_t>(e).event == pointerWindow_) pointerWindow_ = 0;
      return;
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT:
      if (const auto& focus = eventAs<xcb_focus_in_event_t>(e); movesFocus(focus.mode))
        noteFocus(focus.event, eventType(event) == XCB_FOCUS_IN, givenBy(focus.detail));
      return;
    case XCB_EXPOSE:
      return noteExpose(eventAs<xcb_expose_event_t>(e));
    case XCB_CONFIGURE_NOTIFY:
      return noteConfigure(eventAs<xcb_configure_notify_event_t>(e));
    case XCB_REPARENT_NOTIFY:
      return noteReparent(eventAs<xcb_reparent_notify_event_t>(e));
    case XCB_MAP_NOTIFY:
      return handleMap(eventAs<xcb_map_notify_event_t>(e));
    case XCB_DESTROY_NOTIFY:
      return handleDestroy(eventAs<xcb_destroy_notify_event_t>(e));
    case XCB_CLIENT_MESSAGE:
      return noteClientMessage(eventAs<xcb_client_message_event_t>(e));
    case kErrorEvent:
      // A window already gone, a refused property: logged, never fatal.
      hostLog().debug("X error %d for request %d", eventAs<xcb_generic_error_t>(e).error_code,
                      eventAs<xcb_generic_error_t>(e).major_code);
      return;
    default:
      return;
  }
}

Host::Told* Host::toldFor(xcb_window_t id) {
  // Only the program's windows: what is kept stays within one record a
  // window.
  if (!find(id)) return nullptr;
  for (Told& t : told_)
    if (t.id == id) return &t;
  return &told_.emplace_back(Told{id});
}

void Host::noteFocus(xcb_window_t id, bool in, bool given) {
  if (!find(id)) return;
  // Merged only where the windows end as the server left them: a change
  // that repeats the window's last one, or a gain after its loss (the
  // gain makes it key and the application active again, whatever the
  // loss did), replaces it at the end.  A loss after a gain stays behind
  // it: the gain made the window key, which outlasts the loss.  So each
  // window keeps two changes at most, in the order they came.
  for (;;) {
    auto last =
        std::find_if(focusChanges_.rbegin(), focusChanges_.rend(), [id](const FocusChange& c) { return c.id == id; });
    if (last == focusChanges_.rend() || (last->in && !in)) break;
    focusChanges_.erase(std::next(last).base());
  }
  focusChanges_.push_back(FocusChange{id, in, given});
}

void Host::postTold() {
  if (told_.empty() && focusChanges_.empty()) return;
  // Taken now: what is noted from here on follows in an action of its
  // own, behind the input that comes between.
  appkit::postAction(this, [this, told = std::move(told_), focus = std::move(focusChanges_)] {
    if (connection_) tellWindows(told, focus);
  });
  told_.clear();
  focusChanges_.clear();
}

void Host::tellWindows(const std::vector<Told>& told, const std::vector<FocusChange>& focus) {
  for (const Told& t : told) {
    if (t.reparent) reparented(*t.reparent);
    if (!connection_) return;
    if (t.configure) handleConfigure(*t.configure);
    if (!connection_) return;
  }
  // A window behind the modal box that another client (or a window
  // manager that stacks without frames) restacked, or the box itself, may
  // leave the box under one of the program's windows, hidden for good:
  // the root's stack says, asked once for all the windows told at once.
  // A move or a resize changes nothing there.
  const appkit::Window* box = appkit::Application::shared().modalBox();
  for (const Told& t : told) {
    const Shown* shown = t.restacked ? find(t.id) : nullptr;
    if (shown && (shown->window == box || behindBox(*shown))) {
      askStack();
      break;
    }
  }
  // Changes of focus in the order they came: a window that lost it
  // before another gained it leaves the application active.
  for (const FocusChange& change : focus) {
    handleFocus(change);
    if (!connection_) return;
  }
  for (const Told& t : told) {
    if (t.exposed) handleExpose(t.id, *t.exposed);
    if (!connection_) return;
  }
  for (const Told& t : told) {
    if (!t.close) continue;
    Shown* shown = find(t.id);
    if (!shown) continue;
    // As the title bar's close button: the toolkit refuses it for a
    // window behind a modal box, else the window's delegate decides.
    objc::Ref<appkit::Window>(shown->window)->performClose(nullptr);
    if (!connection_) return;
  }
}

void Host::later(std::function<void()> action) {
  // Behind what the windows were told before it.
  postTold();
  appkit::postAction(this, [this, action = std::move(action)] {
    if (connection_) action();
  });
}

void Host::noteExpose(const xcb_expose_event_t& e) {
  Told* told = toldFor(e.window);
  if (!told) return;
  ++exposes_;
  // The union of what was exposed: one area a window, drawn once.
  const PixelRect area{e.x, e.y, e.width, e.height};
  if (!told->exposed) {
    told->exposed = area;
    return;
  }
  PixelRect& u = *told->exposed;
  const int right = std::max(u.x + u.width, area.x + area.width);
  const int bottom = std::max(u.y + u.height, area.y + area.height);
  u.x = std::min(u.x, area.x);
  u.y = std::min(u.y, area.y);
  u.width = right - u.x;
  u.height = bottom - u.y;
}

void Host::handleExpose(xcb_window_t id, const PixelRect& area) {
  Shown* shown = find(id);
  if (!shown) return;
  shown->window->invalidateBaseRect(contentFlip(shown->window).toPoints(area));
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
  const bool sent = sentByClient(reinterpret_cast<const xcb_generic_event_t*>(&e));
  if (sent && (shown->overrideRedirect || shown->parent == screen_->root)) return;
  Told* told = toldFor(e.window);
  if (!told) return;
  told->configure = e;
  // Only the server's own word on a child of the root may tell of a
  // change of its place in the root's stack.  Which it is, the event does
  // not say for sure (the sibling it names was the one below when it was
  // sent, and another window's restack since tells this one nothing): the
  // stack is asked.
  if (!sent && shown->parent == screen_->root) told->restacked = true;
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

void Host::noteReparent(const xcb_reparent_notify_event_t& e) {
  Shown* shown = e.event == e.window ? find(e.window) : nullptr;
  if (!shown) return;
  // Taken into a window manager's frame, or given back to the root: noted
  // at once, as the configures read after it are judged by it.  A
  // configure noted before it goes first.
  shown->parent = e.parent;
  Told* told = toldFor(e.window);
  if (told->configure) {
    postTold();
    told = toldFor(e.window);
  }
  told->reparent = e;
}

void Host::reparented(const xcb_reparent_notify_event_t& e) {
  Shown* moved = find(e.window);
  if (!moved) return;
  if (e.parent == screen_->root)
    placeAt(*moved, e.x, e.y);
  else
    askPlace(*moved);
}

void Host::askPlace(Shown& shown) {
  if (shown.placeAsked) {
    shown.placeAgain = true;
    return;
  }
  shown.placeAsked = true;
  ++placeQueries_;
  const xcb_window_t id = shown.id;
  outbox_.enqueue(request::Translate{id, screen_->root,
                                     [this, id](const xcb_translate_coordinates_reply_t* reply,
                                                const xcb_generic_error_t*, unsigned) { answerPlace(id, reply); }});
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
      request::GrabPointer{id, [this, id](const xcb_grab_pointer_reply_t* reply, const xcb_generic_error_t* error,
                                          unsigned) { answerGrab(id, true, error, reply ? reply->status : 0xff); }});
  outbox_.enqueue(
      request::GrabKeyboard{id, [this, id](const xcb_grab_keyboard_reply_t* reply, const xcb_generic_error_t* error,
                                           unsigned) { answerGrab(id, false, error, reply ? reply->status : 0xff); }});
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

void Host::noteClientMessage(const xcb_client_message_event_t& e) {
  if (e.type != wmProtocols_ || e.format != 32 || e.data.data32[0] != wmDeleteWindow_) return;
  if (Told* told = toldFor(e.window)) told->close = true;
}

void Host::handleFocus(const FocusChange& change) {
  const xcb_window_t id = change.id;
  Shown* shown = find(id);
  if (!shown) return;
  appkit::Application& app = appkit::Application::shared();
  if (change.in) {
    app.activateIgnoringOtherApps(true);
    // An open pop-up list keeps the keys until it closes, whatever window
    // the server says has the focus meanwhile.
    const appkit::Window* key = app.keyWindow();
    const bool listOpen = key && key != shown->window && key->isVisible() && key->isMenuWindow();
    // Once the list closes, the keys go where the server sends them.
    focusBehindList_ = listOpen ? id : 0;
    focusBehindListGiven_ = change.given;
    if (!listOpen) focusGiven(*shown, change.given);
  } else {
    if (focusBehindList_ == id) focusBehindList_ = 0;
    app.deactivate();
  }
}

bool Host::listOpen() const {
  const appkit::Window* key = appkit::Application::shared().keyWindow();
  return key && key->isVisible() && key->isMenuWindow();
}

void Host::focusAfterList() {
  if (!focusBehindList_ || listOpen()) return;
  if (Shown* shown = find(std::exchange(focusBehindList_, 0))) focusGiven(*shown, focusBehindListGiven_);
}

void Host::focusGiven(Shown& shown, bool given) {
  if (!shown.window->isVisible()) return;
  appkit::Application& app = appkit::Application::shared();
  // Another client gave the focus to a window behind the modal box: the
  // box stays key and takes the server's focus back, so that the keys
  // typed next (Escape) reach it, as the platform's modal session keeps
  // them.  Its own FocusIn asks nothing more, so giving it back costs one
  // request a change of focus.  A focus that follows the pointer into the
  // window is the pointer's: the box stays key for the keys typed there,
  // and the pointer takes them on wherever it goes.  Where the box lies
  // in the stack is the restacks' business: a focus moves nothing.
  if (behindBox(shown)) {
    const Shown* box = find(app.modalBox());
    if (box && given) outbox_.enqueue(request::Focus{box->id});
    return;
  }
  shown.window->makeKeyWindow();
}

bool Host::behindBox(const Shown& shown) {
  return shown.window->isVisible() && appkit::Application::shared().behindModalBox(shown.window);
}

void Host::askStack() {
  if (std::exchange(stackAsked_, true)) {
    stackAgain_ = true;
    return;
  }
  outbox_.enqueue(request::QueryTree{
      screen_->root,
      [this](const xcb_query_tree_reply_t* reply, const xcb_generic_error_t*, unsigned) { answerStack(reply); }});
}

void Host::answerStack(const xcb_query_tree_reply_t* reply) {
  stackAsked_ = false;
  // Restacked since it was asked: the answer is asked for afresh.
  if (std::exchange(stackAgain_, false)) return askStack();
  appkit::Application& app = appkit::Application::shared();
  const Shown* box = find(app.modalBox());
  if (!reply || !box || box->parent != screen_->root) return;
  // Bottom to top; no more children than the answer's length holds.
  const xcb_window_t* children = xcb_query_tree_children(reply);
  const size_t count = std::min<size_t>(reply->children_len, reply->length);
  bool boxSeen = false;
  xcb_window_t over = XCB_NONE;
  for (size_t i = 0; i < count; ++i) {
    const Shown* shown = find(children[i]);
    if (shown == box)
      boxSeen = true;
    else if (boxSeen && shown && shown->parent == screen_->root && behindBox(*shown))
      over = shown->id;
  }
  if (!over) return;
  // Just above the topmost of them, never over the rest of the desktop;
  // the window manager is asked to activate it only while the program is
  // the active one, so that another application keeps the front and the
  // keys a person gave it.
  outbox_.enqueue(request::Raise{box->id, over});
  if (app.isActive()) activate(box->id);
}

}  // namespace x11

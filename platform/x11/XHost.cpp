#include "platform/x11/XHost.h"

#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Application.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/QueuedAction.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/Window.h"
#include "platform/runloop/RunLoop.h"
#include "platform/x11/Clipboard.h"
#include "platform/x11/Keyboard.h"
#include "platform/x11/WindowProperties.h"
#include "platform/x11/XHostParts.h"
#include "qocore/base/os/AppInfo.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/LogSrc.h"

namespace x11 {

namespace {

// The scale a desktop asks for through its Xft.dpi resource.
double scaleFromResources(Connection& c, Clock::time_point deadline) {
  Reply<xcb_get_property_reply_t> reply = c.reply(
      xcb_get_property_reply,
      xcb_get_property(c.get(), 0, c.screen().root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 16384), deadline);
  if (!reply || reply->format != 8) return 1;
  const std::string text(propertyBytes(*reply));
  const size_t at = text.find("Xft.dpi:");
  if (at == std::string::npos) return 1;
  const double dpi = std::strtod(text.c_str() + at + std::strlen("Xft.dpi:"), nullptr);
  return dpi >= 144 ? 2 : 1;
}

}  // namespace

PLAT_LOG_SOURCE(hostLog, "X11");

std::unique_ptr<Host> Host::open(const char* displayName, int scale, std::chrono::milliseconds limit) {
  std::unique_ptr<Host> host(new Host);
  host->connect(displayName, scale, limit);
  return host;
}

Host::Host() = default;

appkit::PasteboardServer* Host::pasteboardServer() noexcept { return clipboard_.get(); }

appkit::PasteboardServer* Host::selectionPasteboardServer() noexcept { return primary_.get(); }

void Host::connect(const char* displayName, int scale, std::chrono::milliseconds limit) {
  // Opening may take as long as any other answer: another client's grab
  // holds a start up too.
  replyLimit_ = limit;
  const Clock::time_point deadline = Clock::now() + limit;
  connection_ = Connection::open(displayName, limit);
  screen_ = &connection_.screen();
  socket_ = connection_.fd();
  takeVisual();
  internAtoms(deadline);
  maxRequestBytes_ = static_cast<uint32_t>(connection_.maximumRequestBytes(deadline));
  scale_ = scale == 1 || scale == 2 ? scale : scaleFromResources(connection_, deadline);
  makeDrawingObjects(deadline);
  makeKeyboard(deadline);
  loadCursorTheme(deadline);
  const char* name = connection_.name().c_str();
  if (connection_.timedOut()) throw plat::ExceptionFmt("The X display %s does not answer", name);
  if (!connection_.good()) throw plat::ExceptionFmt("The connection to the X display %s broke", name);
  appkit::Screen::configure({appkit::DisplaySpec{
      appkit::makeRect(0, 0, screen_->width_in_pixels / scale_, screen_->height_in_pixels / scale_), scale_}});
  // From here on, events act.
  inbox_.setHandler([this](xcb_generic_event_t* event) { handle(event); });
  joinLoop();
  makeClipboards(deadline);
  makeKeymapReader(deadline);
  hostLog().info("Showing windows on X display %s at scale %g", name, scale_);
}

void Host::takeVisual() {
  const std::optional<Visual> visual = chooseVisual(*xcb_get_setup(connection_.get()), *screen_);
  if (!visual) throw plat::ExceptionFmt("The X display %s has no TrueColor visual", connection_.name().c_str());
  visual_ = *visual;
}

void Host::internAtoms(Clock::time_point deadline) {
  // The longest request's question goes out with the batch.
  connection_.askMaximumRequestLength();
  connection_.intern(kHostAtoms, deadline);
  wmProtocols_ = atom("WM_PROTOCOLS");
  wmDeleteWindow_ = atom("WM_DELETE_WINDOW");
}

void Host::makeDrawingObjects(Clock::time_point deadline) {
  // At start-up, before the loop runs, on a connection whose socket holds
  // nothing yet: handed to xcb directly rather than through the outbox.
  xcb_connection_t* c = connection_.get();
  if (visual_.id != screen_->root_visual) {
    // A window of another visual than its parent's needs a colormap of it.
    colormap_ = connection_.newId(deadline);
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap_, screen_->root, visual_.id);
  }
  // A context serves drawables of its own depth: made on a pixmap of it.
  const xcb_pixmap_t pixmap = connection_.newId(deadline);
  xcb_create_pixmap(c, visual_.depth, pixmap, screen_->root, 1, 1);
  gc_ = connection_.newId(deadline);
  xcb_create_gc(c, gc_, pixmap, 0, nullptr);
  xcb_free_pixmap(c, pixmap);
}

void Host::makeKeyboard(Clock::time_point deadline) {
  try {
    keyboard_ = std::make_unique<Keyboard>(connection_, outbox_, inbox_, deadline, replyLimit_);
  } catch (const plat::Exception&) {
    // A keyboard the server stopped describing half-way: it does not
    // answer, whatever the keyboard library made of that.
    if (connection_.timedOut())
      throw plat::ExceptionFmt("The X display %s does not answer", connection_.name().c_str());
    throw;
  }
}

void Host::loadCursorTheme(Clock::time_point deadline) {
  // Without a theme, the loader falls back to the server's cursor font.
  cursors_ = std::make_unique<CursorCache>(connection_, deadline, replyLimit_);
}

void Host::joinLoop() {
  loop_ = &runloop::RunLoop::current();
  // Writability is asked for only while drawn areas wait for room; the
  // pass before the next wait puts them.
  inbox_.joinLoop(*loop_, [this](bool read) { (void)takeEvents(read); });
  previousHook_ = loop_->setBeforeWait([this] { beforeWait(); });
  retryTimer_ = plat::UniqueFd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  if (!retryTimer_) throw plat::SystemException("timerfd_create", errno);
  retrySource_ = loop_->addSource(
      retryTimer_.get(),
      [this](unsigned, int) {
        uint64_t expirations;
        [[maybe_unused]] const ssize_t n = ::read(retryTimer_.get(), &expirations, sizeof expirations);
        retryGrabs();
      },
      runloop::kReadCallBack);
}

void Host::keymapRead() {
  // The events it held are handed on.
  if (connection_) (void)keyboard_->takeReading();
}

void Host::armRetry() {
  // Often enough that the list has its grab soon after the other client
  // lets go, seldom enough to cost nothing while it holds on.
  constexpr long kRetryNs = 200'000'000;
  itimerspec once{};
  once.it_value.tv_nsec = kRetryNs;
  (void)::timerfd_settime(retryTimer_.get(), 0, &once, nullptr);
}

void Host::makeKeymapReader(Clock::time_point deadline) {
  // The last connection of the start-up: a change of keymap is read on it.
  keyboard_->openReader(deadline);
  if (keyboard_->readingDescriptor() >= 0)
    keymapSource_ = loop_->addSource(
        keyboard_->readingDescriptor(), [this](unsigned, int) { keymapRead(); }, runloop::kReadCallBack);
  if (keyboard_->answersDescriptor() >= 0)
    answersSource_ = loop_->addSource(
        keyboard_->answersDescriptor(),
        [this](unsigned, int) {
          if (connection_) keyboard_->answersCame();
        },
        runloop::kReadCallBack);
}

void Host::makeClipboards(Clock::time_point deadline) {
  // Each on a connection of its own, within what is left of the bound.
  const char* name = connection_.name().c_str();
  auto left = [deadline] {
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()),
                    std::chrono::milliseconds(1));
  };
  try {
    clipboard_ = std::make_unique<Clipboard>(name, *loop_, Selection::kClipboard, &connection_.atoms(), left());
    primary_ = std::make_unique<Clipboard>(name, *loop_, Selection::kPrimary, &connection_.atoms(), left());
  } catch (const plat::Exception& e) {
    // Copy and paste then stay within the program.
    hostLog().error("No clipboard: %s", e.str());
  }
}

Host::~Host() {
  // What it queued for the windows goes with it.
  appkit::discardActions(this);
  inbox_.leaveLoop();
  if (keymapSource_) loop_->removeSource(keymapSource_);
  if (answersSource_) loop_->removeSource(answersSource_);
  if (retrySource_) loop_->removeSource(retrySource_);
  if (loop_) loop_->setBeforeWait(std::move(previousHook_));
  // The clipboards first, each with its connection and loop source.
  clipboard_.reset();
  primary_.reset();
  cursors_.reset();
  keyboard_.reset();
}

void Host::setReplyLimit(std::chrono::milliseconds limit) noexcept {
  replyLimit_ = limit;
  if (cursors_) cursors_->setLimit(limit);
  if (keyboard_) keyboard_->setLimit(limit);
}

long Host::keymapReads() const noexcept { return keyboard_ ? keyboard_->reads() : 0; }
bool Host::keymapAsked() const noexcept { return keyboard_ && keyboard_->asking(); }
uint64_t Host::keymapChangesAsked() const noexcept { return keyboard_ ? keyboard_->changesAsked() : 0; }
bool Host::keymapAskerAnswered() const noexcept { return !keyboard_ || keyboard_->askerAnswered(); }
void Host::holdKeymapAsker(bool held) noexcept {
  if (keyboard_) keyboard_->holdAsker(held);
}

xcb_atom_t Host::atom(const char* name) { return connection_.atom(name); }

Flip Host::screenFlip() const noexcept { return {screen_ ? screen_->height_in_pixels / scale_ : 0, scale_}; }

Flip Host::contentFlip(const appkit::Window* window) const noexcept {
  return {window->contentRect().size.height, scale_};
}

Host::Shown* Host::find(const appkit::Window* window) noexcept {
  for (Shown& s : shown_)
    if (s.window == window) return &s;
  return nullptr;
}

Host::Shown* Host::find(xcb_window_t id) noexcept {
  for (Shown& s : shown_)
    if (s.id == id) return &s;
  return nullptr;
}

int Host::cursorShown(const appkit::Window* window) const noexcept {
  for (const Shown& s : shown_)
    if (s.window == window) return s.cursor;
  return -1;
}

bool Host::placing() const noexcept {
  return std::any_of(shown_.begin(), shown_.end(), [](const Shown& s) { return s.placeAsked; });
}

bool Host::grabsHeld(const appkit::Window* window) const noexcept {
  for (const Shown& s : shown_)
    if (s.window == window) return s.pointerGrabbed && s.keyboardGrabbed;
  return false;
}

uint32_t Host::xWindowFor(const appkit::Window* window) const noexcept {
  for (const Shown& s : shown_)
    if (s.window == window) return s.id;
  return 0;
}

// ---- Windows ----

void Host::windowOrderedFront(appkit::Window* window) {
  if (!connection_) return;
  // Linux desktops move the focus over every control with Tab.  (Set
  // here: the application object is the loop's, made after the display.)
  appkit::Application::shared().setFullKeyboardAccessEnabled(true);
  Shown* shown = find(window);
  if (!shown) {
    const xcb_window_t id = connection_.newId(replyDeadline());
    // A pop-up (an open list) is placed by the program alone, outside the
    // window manager's care, as menus are.
    const bool popUp = window->isMenuWindow();
    outbox_.enqueue(windowRequest(id, screenFlip().toPixels(window->contentRect()), popUp));
    shown_.push_back(Shown{window, id, false});
    shown = &shown_.back();
    shown->overrideRedirect = popUp;
    shown->parent = screen_->root;
    // The first pass draws everything once the window is mapped.
    window->invalidateContent();
  }
  if (!shown->mapped) {
    // Before the map: a window manager reads the state it starts in then.
    updateProperties(*shown);
    outbox_.enqueue(request::Map{shown->id});
    shown->mapped = true;
    if (window->isMenuWindow()) {
      // Every press and key goes to the open list, wherever it falls, so
      // that a press outside closes it.  The server handles the grab after
      // the map, when the window is viewable.
      shown->pointerGrabbed = shown->keyboardGrabbed = false;
      askGrabs(shown->id);
    }
  } else {
    // A window ordered front again may have become modal (a modal
    // session run for it): only what changed is told.
    updateProperties(*shown);
    outbox_.enqueue(request::Raise{shown->id});
  }
  activate(shown->id);
}

void Host::windowOrderedOut(appkit::Window* window) {
  Shown* shown = find(window);
  if (!connection_ || !shown || !shown->mapped) return;
  if (window->isMenuWindow()) {
    outbox_.enqueue(request::Ungrab{});
    shown->pointerGrabbed = shown->keyboardGrabbed = false;
  }
  outbox_.enqueue(request::Unmap{shown->id});
  shown->mapped = false;
}

void Host::windowChanged(appkit::Window* window) {
  Shown* shown = find(window);
  if (!connection_ || !shown) return;
  updateProperties(*shown);
  updateGeometry(*shown);
}

void Host::windowGone(appkit::Window* window) {
  auto it = std::find_if(shown_.begin(), shown_.end(), [window](const Shown& s) { return s.window == window; });
  if (it == shown_.end()) return;
  const xcb_window_t id = it->id;
  shown_.erase(it);
  // Nothing waiting for it goes any more; a window the server never
  // heard of is not destroyed either.
  if (!outbox_.dropWindow(id)) outbox_.enqueue(request::Destroy{id});
}

void Host::updateProperties(Shown& shown) {
  appkit::Window* w = shown.window;
  WindowProperties properties;
  properties.title = w->title();
  // The application's name; a program that never set one goes by its
  // executable's.
  properties.appName = os::getAppName(true);
  if (properties.appName.empty()) properties.appName = program_invocation_short_name;
  // A sheet or a child window belongs to its parent, a dialog to its
  // owner; a sheet or the window of a modal loop is modal.
  appkit::Application& application = appkit::Application::shared();
  appkit::Window* owner = w->parentWindow();
  if (!owner && w->ownerWindowNumber()) owner = application.windowWithNumber(w->ownerWindowNumber());
  if (const Shown* ownerShown = owner ? find(owner) : nullptr) properties.transientFor = ownerShown->id;
  properties.modal = (owner && owner->attachedSheet() == w) || application.modalWindow() == w;
  const PixelRect size = contentFlip(w).toPixels(w->contentRect());
  properties.resizable = (w->styleMask() & appkit::kWindowStyleResizable) != 0;
  properties.width = size.width;
  properties.height = size.height;
  if (shown.told && *shown.told == properties) return;
  tellWindowManager(outbox_, connection_, {shown.id, screen_->root, shown.mapped}, properties,
                    shown.told ? &*shown.told : nullptr);
  shown.told = std::move(properties);
}

void Host::updateGeometry(const Shown& shown) {
  outbox_.enqueue(request::Geometry{shown.id, screenFlip().toPixels(shown.window->contentRect())});
}

void Host::activate(xcb_window_t id) {
  outbox_.enqueue(request::Activate{id, screen_->root, atom("_NET_ACTIVE_WINDOW")});
}

request::CreateWindow Host::windowRequest(xcb_window_t id, const PixelRect& area, bool overrideRedirect) const {
  // In the order of the mask's bits; a colormap only for a visual that
  // is not the root's.
  const uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_BIT_GRAVITY | XCB_CW_OVERRIDE_REDIRECT |
                        XCB_CW_EVENT_MASK | (colormap_ ? XCB_CW_COLORMAP : 0);
  std::vector<uint32_t> values = {
      visual_.white, 0, XCB_GRAVITY_NORTH_WEST, overrideRedirect ? 1u : 0u,
      XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE |
          XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
          XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE};
  if (colormap_) values.push_back(colormap_);
  return {id, screen_->root, visual_.depth, visual_.id, area, XCB_WINDOW_CLASS_INPUT_OUTPUT, mask, std::move(values)};
}

std::string Host::lostReason() const {
  if (connection_.timedOut()) return "the X display stopped answering";
  // A server that ended closed the connection; anything else is named as
  // xcb saw it, so that the log tells a server's end from a fault.
  char byte;
  if (socket_ >= 0 && ::recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
    return "the X server closed the connection";
  return std::string("the connection to the X display was lost (") +
         connectionErrorText(xcb_connection_has_error(connection_.get())) + ")";
}

void Host::lose(const char* reason) {
  if (!connection_) return;
  inbox_.leaveLoop();
  if (keymapSource_) loop_->removeSource(keymapSource_);
  keymapSource_ = nullptr;
  if (answersSource_) loop_->removeSource(answersSource_);
  answersSource_ = nullptr;
  if (retrySource_) loop_->removeSource(retrySource_);
  retrySource_ = nullptr;
  // What was made on the connection goes with it; the clipboards' own
  // connections are to the same server, which is gone.
  clipboard_.reset();
  primary_.reset();
  if (cursors_) cursors_->drop();
  hostLog().error("X display: %s", reason);
  // The reason may be the connection's own words.
  const std::string said = reason;
  connection_.reset();
  screen_ = nullptr;
  socket_ = -1;
  // Nothing is shown any more: the windows live on in memory as they do
  // without a display, so nothing waits for a person who cannot see it
  // (an alert answers at once with its first button).
  shown_.clear();
  outbox_.clear();
  inbox_.clear();
  told_.clear();
  focusChanges_.clear();
  focusBehindList_ = 0;
  pointerWindow_ = 0;
  if (lost_) {
    // Once only.
    std::function<void(const char*)> handler = std::move(lost_);
    handler(said.c_str());
  }
}

}  // namespace x11

#include "platform/x11/XHost.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Application.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Cursor.h"
#include "platform/appkit/Injector.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/Window.h"
#include "platform/objc/Ref.h"
#include "platform/runloop/RunLoop.h"
#include "platform/x11/Clipboard.h"
#include "platform/x11/Keyboard.h"
#include "platform/x11/SendRoom.h"
#include "platform/x11/WindowProperties.h"
#include "qocore/base/os/AppInfo.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/LogSrc.h"
#include "qocore/base/rfb/PixelBuffer.h"
#include "qocore/base/rfb/PixelTrans.h"

namespace x11 {

namespace {

PLAT_LOG_SOURCE(vlog, "X11");

// X button numbers.
constexpr uint8_t kLeft = 1, kMiddle = 2, kRight = 3, kWheelUp = 4, kWheelDown = 5, kWheelLeft = 6, kWheelRight = 7;
// The names the host asks for, interned in one batch when it connects.
constexpr const char* kHostAtoms[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_ACTIVE_WINDOW"};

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

// The cursor theme's names of the stand-in's cursor kinds, by kind.
constexpr const char* kCursorNames[] = {"left_ptr",          "xterm",     "hand2",          "sb_h_double_arrow",
                                        "sb_v_double_arrow", "crosshair", "crossed_circle", "fleur"};

bool isPopUp(const appkit::Window* window) {
  return window->level() >= appkit::kWindowLevelPopUpMenu && window->styleMask() == appkit::kWindowStyleBorderless;
}

}  // namespace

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
  const char* name = connection_.name().c_str();
  screen_ = &connection_.screen();
  xcb_connection_t* c = connection_.get();
  const std::optional<Visual> visual = chooseVisual(*xcb_get_setup(c), *screen_);
  if (!visual) throw plat::ExceptionFmt("The X display %s has no TrueColor visual", name);
  visual_ = *visual;
  // Every name the host and its clipboard need, in one batch.
  std::vector<const char*> names(std::begin(kHostAtoms), std::end(kHostAtoms));
  names.insert(names.end(), std::begin(kWindowPropertyAtoms), std::end(kWindowPropertyAtoms));
  names.insert(names.end(), std::begin(Clipboard::kAtoms), std::end(Clipboard::kAtoms));
  connection_.intern(names, deadline);
  wmProtocols_ = atom("WM_PROTOCOLS");
  wmDeleteWindow_ = atom("WM_DELETE_WINDOW");
  maxRequestBytes_ = xcb_get_maximum_request_length(c) * 4;
  scale_ = scale == 1 || scale == 2 ? scale : scaleFromResources(connection_, deadline);
  if (visual_.id != screen_->root_visual) {
    // A window of another visual than its parent's needs a colormap of it.
    colormap_ = xcb_generate_id(c);
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap_, screen_->root, visual_.id);
  }
  // A context serves drawables of its own depth: made on a pixmap of it.
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, visual_.depth, pixmap, screen_->root, 1, 1);
  gc_ = xcb_generate_id(c);
  xcb_create_gc(c, gc_, pixmap, 0, nullptr);
  xcb_free_pixmap(c, pixmap);
  try {
    keyboard_ = std::make_unique<Keyboard>(connection_, deadline);
  } catch (const plat::Exception&) {
    // A keyboard the server stopped describing half-way: it does not
    // answer, whatever the keyboard library made of that.
    if (connection_.timedOut()) throw plat::ExceptionFmt("The X display %s does not answer", name);
    throw;
  }
  // Without a theme, the loader falls back to the server's cursor font.
  xcb_cursor_context_t* cursors = nullptr;
  {
    Watchdog::Bound armed = connection_.bound(deadline);
    if (xcb_cursor_context_new(c, const_cast<xcb_screen_t*>(screen_), &cursors) >= 0) cursors_.reset(cursors);
  }
  if (connection_.timedOut()) throw plat::ExceptionFmt("The X display %s does not answer", name);
  if (!connection_.good()) throw plat::ExceptionFmt("The connection to the X display %s broke", name);
  appkit::Screen::configure({appkit::DisplaySpec{
      appkit::makeRect(0, 0, screen_->width_in_pixels / scale_, screen_->height_in_pixels / scale_), scale_}});
  loop_ = &runloop::RunLoop::current();
  // Writability is asked for only while drawn areas wait for room; the
  // pass before the next wait puts them.
  source_ = loop_->addSource(
      connection_.fd(),
      [this](unsigned type, int) {
        if (type & runloop::kReadCallBack) readEvents();
      },
      runloop::kReadCallBack);
  previousHook_ = loop_->setBeforeWait([this] { beforeWait(); });
  try {
    // Within what is left of the bound.
    auto left = [&] {
      return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                      std::chrono::milliseconds(1));
    };
    clipboard_ = std::make_unique<Clipboard>(name, *loop_, Selection::kClipboard, &connection_.atoms(), left());
    primary_ = std::make_unique<Clipboard>(name, *loop_, Selection::kPrimary, &connection_.atoms(), left());
  } catch (const plat::Exception& e) {
    // Copy and paste then stay within the program.
    vlog().error("No clipboard: %s", e.str());
  }
  vlog().info("Showing windows on X display %s at scale %g", name, scale_);
}

Host::~Host() {
  if (source_) loop_->removeSource(source_);
  if (loop_) loop_->setBeforeWait(std::move(previousHook_));
  // Before the connection they were made on.
  clipboard_.reset();
  if (connection_)
    for (xcb_cursor_t id : cursorIds_)
      if (id != XCB_CURSOR_NONE) xcb_free_cursor(connection_.get(), id);
  cursors_.reset();
  keyboard_.reset();
}

long Host::keymapReads() const noexcept { return keyboard_ ? keyboard_->reads() : 0; }

xcb_atom_t Host::atom(const char* name) { return connection_.atom(name, replyDeadline()); }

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

uint32_t Host::xWindowFor(const appkit::Window* window) const noexcept {
  for (const Shown& s : shown_)
    if (s.window == window) return s.id;
  return 0;
}

// ---- Windows ----

void Host::windowOrderedFront(appkit::Window* window) {
  if (!connection_) return;
  xcb_connection_t* c = connection_.get();
  // Linux desktops move the focus over every control with Tab.  (Set
  // here: the application object is the loop's, made after the display.)
  appkit::Application::shared().setFullKeyboardAccessEnabled(true);
  Shown* shown = find(window);
  if (!shown) {
    const xcb_window_t id = xcb_generate_id(c);
    // A pop-up (an open list) is placed by the program alone, outside the
    // window manager's care, as menus are.
    const uint32_t popUp = isPopUp(window) ? 1 : 0;
    // In the order of the mask's bits; a colormap only for a visual that
    // is not the root's.
    const uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_BIT_GRAVITY | XCB_CW_OVERRIDE_REDIRECT |
                          XCB_CW_EVENT_MASK | (colormap_ ? XCB_CW_COLORMAP : 0);
    const uint32_t values[] = {visual_.white,
                               0,
                               XCB_GRAVITY_NORTH_WEST,
                               popUp,
                               XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE |
                                   XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                   XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_LEAVE_WINDOW |
                                   XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE,
                               colormap_};
    const PixelRect r = screenFlip().toPixels(window->contentRect());
    xcb_create_window(c, visual_.depth, id, screen_->root, static_cast<int16_t>(r.x), static_cast<int16_t>(r.y),
                      static_cast<uint16_t>(r.width), static_cast<uint16_t>(r.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      visual_.id, mask, values);
    shown_.push_back({window, id, false});
    shown = &shown_.back();
    // The first pass draws everything once the window is mapped.
    window->invalidateContent();
  }
  if (!shown->mapped) {
    // Before the map: a window manager reads the state it starts in then.
    updateProperties(*shown);
    xcb_map_window(c, shown->id);
    shown->mapped = true;
    if (isPopUp(window)) {
      // Every press and key goes to the open list, wherever it falls, so
      // that a press outside closes it.  The server handles the grab after
      // the map, when the window is viewable.
      xcb_grab_pointer(c, 0, shown->id,
                       XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION,
                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
      xcb_grab_keyboard(c, 0, shown->id, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    }
  } else {
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, shown->id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  }
  activate(shown->id);
}

void Host::windowOrderedOut(appkit::Window* window) {
  Shown* shown = find(window);
  if (!connection_ || !shown || !shown->mapped) return;
  if (isPopUp(window)) {
    xcb_ungrab_pointer(connection_.get(), XCB_CURRENT_TIME);
    xcb_ungrab_keyboard(connection_.get(), XCB_CURRENT_TIME);
  }
  xcb_unmap_window(connection_.get(), shown->id);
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
  if (connection_) xcb_destroy_window(connection_.get(), it->id);
  shown_.erase(it);
  std::erase_if(pending_, [window](const PendingPut& p) { return p.window == window; });
}

void Host::updateProperties(const Shown& shown) {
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
  writeWindowProperties(connection_, shown.id, properties, replyDeadline());
}

void Host::updateGeometry(const Shown& shown) {
  const PixelRect r = screenFlip().toPixels(shown.window->contentRect());
  const uint32_t values[] = {static_cast<uint32_t>(r.x), static_cast<uint32_t>(r.y), static_cast<uint32_t>(r.width),
                             static_cast<uint32_t>(r.height)};
  xcb_configure_window(connection_.get(), shown.id,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       values);
}

void Host::activate(xcb_window_t id) {
  // A window manager may refuse; that is its right, not an error.
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = id;
  message.type = atom("_NET_ACTIVE_WINDOW");
  message.data.data32[0] = 1;  // from an application
  message.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(connection_.get(), 0, screen_->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&message));
}

// ---- Drawing ----

void Host::beforeWait() {
  if (previousHook_) previousHook_();
  if (!connection_) return;
  // A reply waited for while drawing (a cursor loaded on first use) reads
  // the events behind it into xcb's queue, where the descriptor no longer
  // shows them: they are handled, and drawn, before the loop waits.
  for (;;) {
    while (Event event{xcb_poll_for_queued_event(connection_.get())}) {
      handle(event.get());
      if (!connection_) return;
    }
    handleConfigures();
    if (!connection_) return;
    // However many changes of keymap the queue held, one reading.
    keyboard_->refresh(replyDeadline());
    // No bound here: what is written fits the socket, and is written only
    // while it is writable (sendPending, flush), so nothing waits for a
    // server that reads nothing for a while; a server that is gone fails
    // it at once.
    bool flushed = flush();
    bool sent = flushed && sendPending();
    if (sent) {
      const std::vector<appkit::Window*> drawn = repaint();
      sent = sendPending();
      // What was drawn goes to the screen first, the pointer's shape after.
      flushed = flush();
      if (flushed && !drawn.empty()) {
        afterRepaint(drawn);
        flushed = flush();
      }
    }
    if (flushed && !connection_.good()) flushed = false;
    if (!flushed) {
      lose(lostReason());
      return;
    }
    if (!connection_) return;
    Event next{xcb_poll_for_queued_event(connection_.get())};
    if (!next) {
      // The server reads slowly, or not at all for now: the rest goes once
      // the socket drains, and the windows' marks wait with it.
      if (!sent || unflushed_) loop_->enableCallBacks(source_, runloop::kWriteCallBack);
      return;
    }
    handle(next.get());
    if (!connection_) return;
  }
}

std::vector<appkit::Window*> Host::repaint() {
  std::vector<appkit::Window*> drawn;
  // Copies: a pass may not change the list, but a window may go between.
  for (size_t i = 0; i < shown_.size(); ++i) {
    Shown shown = shown_[i];
    if (!shown.mapped || !shown.window->isVisible()) continue;
    if (!shown.window->displayIfNeeded()) continue;
    rfb::ManagedPixelBuffer* buffer = shown.window->backBuffer();
    if (!buffer) continue;
    // What the pass drew, each rectangle on its own, on whole device
    // pixels of the top-down buffer.
    const Flip flip = contentFlip(shown.window);
    for (const appkit::Rect& area : shown.window->lastDisplayedRects()) {
      const PixelRect pixels = flip.covering(area, buffer->width(), buffer->height());
      if (pixels.width <= 0 || pixels.height <= 0) continue;
      pending_.push_back({shown.window, pixels, pixels.y});
      ++rectsPut_;
      pixelsPut_ += static_cast<long>(pixels.width) * pixels.height;
    }
    ++passes_;
    drawn.push_back(shown.window);
  }
  return drawn;
}

void Host::afterRepaint(const std::vector<appkit::Window*>& drawn) {
  for (appkit::Window* window : drawn) {
    // Gone since its pass: not touched.
    Shown* shown = find(window);
    if (!shown) continue;
    // What was drawn may have moved, shown or hidden what the pointer is
    // over.
    window->resetCursorRects();
    shown = find(window);
    if (shown && shown->id == pointerWindow_) updateCursor(*shown, pointerBase_);
  }
}

void Host::updateCursor(Shown& shown, appkit::Point base) {
  if (!cursors_) return;
  int kind = shown.window->cursorAt(base);
  constexpr int kKinds = static_cast<int>(std::size(kCursorNames));
  if (kind < 0 || kind >= kKinds) kind = appkit::kCursorArrow;
  if (kind == shown.cursor) return;
  if (cursorIds_.empty()) cursorIds_.assign(kKinds, XCB_CURSOR_NONE);
  if (cursorIds_[kind] == XCB_CURSOR_NONE) {
    // Loading reads the theme's files, and may ask the server for its
    // cursor font.
    Watchdog::Bound armed = connection_.bound(replyDeadline());
    cursorIds_[kind] = xcb_cursor_load_cursor(cursors_.get(), kCursorNames[kind]);
  }
  const uint32_t id = cursorIds_[kind];
  xcb_change_window_attributes(connection_.get(), shown.id, XCB_CW_CURSOR, &id);
  shown.cursor = kind;
}

size_t Host::rowBytes(int width) const noexcept {
  const size_t pixelBytes = visual_.bitsPerPixel / 8u, padBytes = visual_.scanlinePad / 8u;
  return (static_cast<size_t>(width) * pixelBytes + padBytes - 1) / padBytes * padBytes;
}

bool Host::sendPending() {
  if (!connection_) pending_.clear();
  while (!pending_.empty()) {
    PendingPut& next = pending_.front();
    const Shown* shown = find(next.window);
    rfb::ManagedPixelBuffer* buffer = shown && shown->mapped ? shown->window->backBuffer() : nullptr;
    // The window went, or changed size since its pass (which marked it
    // whole again): what is left of the area within its buffer.
    const int bottom = buffer ? std::min(next.area.y + next.area.height, buffer->height()) : 0;
    const int width = buffer ? std::min(next.area.width, buffer->width() - next.area.x) : 0;
    if (next.next >= bottom || width <= 0) {
      pending_.pop_front();
      continue;
    }
    const Room room = sendRoom(connection_.fd());
    if (!room.writable) return false;
    // A socket too small for one row takes one row at a time, each once
    // it is writable.
    const size_t rows = std::max<size_t>(room.bytes / rowBytes(width), 1);
    const int count = static_cast<int>(std::min<size_t>(rows, static_cast<size_t>(bottom - next.next)));
    put(*shown, next.area.x, width, next.next, count);
    next.next += count;
    // At once, while the socket is writable: a flush later might find it
    // full.
    if (xcb_flush(connection_.get()) <= 0) return true;
  }
  return true;
}

bool Host::flush() {
  if (!sendRoom(connection_.fd()).writable) {
    unflushed_ = true;
    return true;
  }
  unflushed_ = false;
  return xcb_flush(connection_.get()) > 0;
}

void Host::put(const Shown& shown, int x, int width, int y, int height) {
  rfb::ManagedPixelBuffer* buffer = shown.window->backBuffer();
  int stride = 0;
  const auto* pixels = reinterpret_cast<const uint8_t*>(buffer->getPixelsR(buffer->getRect(), &stride));
  // Rows as the visual's pixmap format lays them out, in requests the
  // server accepts, each well below its maximum length.
  const size_t pixelBytes = visual_.bitsPerPixel / 8u;
  const size_t rowBytes = this->rowBytes(width);
  const size_t budget = maxRequestBytes_ > 4096 ? maxRequestBytes_ - 1024 : 4096;
  const int rowsPerRequest = std::max(1, static_cast<int>(budget / rowBytes));
  // Whole rows of the buffer lie one after the other and go as they are
  // when the visual takes its words; other rows are gathered or translated
  // first (into memory not cleared beforehand: every byte of it is written
  // but a row's padding, which the server ignores).
  const bool asTheyAre = visual_.direct && x == 0 && width == stride;
  std::unique_ptr<uint8_t[]> gathered;
  if (!asTheyAre)
    gathered =
        std::make_unique_for_overwrite<uint8_t[]>(rowBytes * static_cast<size_t>(std::min(rowsPerRequest, height)));
  for (int top = y; top < y + height; top += rowsPerRequest) {
    const int count = std::min(rowsPerRequest, y + height - top);
    const uint8_t* rows = pixels + static_cast<size_t>(top) * stride * 4;
    if (visual_.direct && !asTheyAre) {
      for (int r = 0; r < count; ++r)
        std::memcpy(gathered.get() + rowBytes * r, pixels + (static_cast<size_t>(top + r) * stride + x) * 4,
                    static_cast<size_t>(width) * 4);
      rows = gathered.get();
    } else if (!visual_.direct) {
      rfb::FullFramePixelBuffer into(visual_.format, rfb::Rect(0, 0, width, count), nullptr, gathered.get(),
                                     static_cast<int32_t>(rowBytes / pixelBytes));
      rfb::transRect(*buffer, rfb::Point{x, top}, into, rfb::Rect(0, 0, width, count), rfb::opCopy);
      rows = gathered.get();
    }
    xcb_put_image(connection_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, shown.id, gc_, static_cast<uint16_t>(width),
                  static_cast<uint16_t>(count), static_cast<int16_t>(x), static_cast<int16_t>(top), 0, visual_.depth,
                  static_cast<uint32_t>(rowBytes * static_cast<size_t>(count)), rows);
  }
}

// ---- Input ----

void Host::readEvents() {
  if (!connection_) return;
  while (Event event{xcb_poll_for_event(connection_.get())}) {
    handle(event.get());
    if (!connection_) return;
  }
  handleConfigures();
  if (connection_ && !connection_.good()) lose(lostReason());
}

const char* Host::lostReason() const noexcept {
  return connection_.timedOut() ? "the X display stopped answering" : "the connection to the X display was lost";
}

void Host::lose(const char* reason) {
  if (!connection_) return;
  loop_->removeSource(source_);
  source_ = nullptr;
  // What was made on the connection goes with it.
  clipboard_.reset();
  cursorIds_.clear();
  cursors_.reset();
  vlog().error("X display: %s", reason);
  // The reason may be the connection's own words.
  const std::string said = reason;
  connection_.reset();
  screen_ = nullptr;
  // Nothing is shown any more: the windows live on in memory as they do
  // without a display, so nothing waits for a person who cannot see it
  // (an alert answers at once with its first button).
  shown_.clear();
  pending_.clear();
  configures_.clear();
  pointerWindow_ = 0;
  if (lost_) {
    // Once only.
    std::function<void(const char*)> handler = std::move(lost_);
    handler(said.c_str());
  }
}

void Host::handle(xcb_generic_event_t* event) {
  // Only a person's input acts: what another client sent is ignored, but
  // for a window manager's messages (WM_DELETE_WINDOW comes so) and the
  // ConfigureNotify it sends to say where it put a window.
  if (sentByClient(event) && eventType(event) != XCB_CLIENT_MESSAGE && eventType(event) != XCB_CONFIGURE_NOTIFY) return;
  if (keyboard_->isNotification(event)) {
    keyboard_->noteNotification(event);
    return;
  }
  switch (eventType(event)) {
    case XCB_BUTTON_PRESS:
      handleButton(reinterpret_cast<xcb_button_press_event_t*>(event), true);
      break;
    case XCB_BUTTON_RELEASE:
      handleButton(reinterpret_cast<xcb_button_press_event_t*>(event), false);
      break;
    case XCB_MOTION_NOTIFY:
      handleMotion(reinterpret_cast<xcb_motion_notify_event_t*>(event));
      break;
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
      // A key after a change of keymap types what the new one says.
      keyboard_->refresh(replyDeadline());
      keyboard_->handleKey(*reinterpret_cast<xcb_key_press_event_t*>(event), eventType(event) == XCB_KEY_PRESS);
      break;
    case XCB_LEAVE_NOTIFY:
      if (reinterpret_cast<xcb_leave_notify_event_t*>(event)->event == pointerWindow_) pointerWindow_ = 0;
      break;
    // A grab (a pop-up list's own, while it is open) moves the keyboard
    // for a while without the window losing the focus.
    case XCB_FOCUS_IN:
      if (reinterpret_cast<xcb_focus_in_event_t*>(event)->mode == XCB_NOTIFY_MODE_NORMAL ||
          reinterpret_cast<xcb_focus_in_event_t*>(event)->mode == XCB_NOTIFY_MODE_WHILE_GRABBED)
        handleFocus(reinterpret_cast<xcb_focus_in_event_t*>(event)->event, true);
      break;
    case XCB_FOCUS_OUT:
      if (reinterpret_cast<xcb_focus_out_event_t*>(event)->mode == XCB_NOTIFY_MODE_NORMAL ||
          reinterpret_cast<xcb_focus_out_event_t*>(event)->mode == XCB_NOTIFY_MODE_WHILE_GRABBED)
        handleFocus(reinterpret_cast<xcb_focus_out_event_t*>(event)->event, false);
      break;
    case XCB_EXPOSE: {
      auto* e = reinterpret_cast<xcb_expose_event_t*>(event);
      if (Shown* shown = find(e->window)) {
        ++exposes_;
        shown->window->invalidateBaseRect(
            contentFlip(shown->window).toPoints(PixelRect{e->x, e->y, e->width, e->height}));
      }
      break;
    }
    case XCB_CONFIGURE_NOTIFY:
      noteConfigure(*reinterpret_cast<xcb_configure_notify_event_t*>(event));
      break;
    case XCB_MAP_NOTIFY:
      // Said once, for whoever waits for the program to show itself.
      if (!announcedShown_ && find(reinterpret_cast<xcb_map_notify_event_t*>(event)->window)) {
        announcedShown_ = true;
        vlog().info("A window shows on X display %s", connection_.name().c_str());
      }
      break;
    case XCB_DESTROY_NOTIFY: {
      // The host forgets a window before it destroys it: one it still
      // shows was destroyed by someone else, and nothing can show the
      // program any more.
      auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
      if (e->event == e->window && find(e->window)) lose("another client destroyed the program's window");
      break;
    }
    case XCB_CLIENT_MESSAGE:
      handleClientMessage(reinterpret_cast<xcb_client_message_event_t*>(event));
      break;
    case 0: {
      auto* e = reinterpret_cast<xcb_generic_error_t*>(event);
      // A window already gone, a refused property: logged, never fatal.
      vlog().debug("X error %d for request %d", e->error_code, e->major_code);
      break;
    }
    default:
      break;
  }
}

void Host::noteConfigure(const xcb_configure_notify_event_t& e) {
  // Where a window manager put the window; its size is the program's.
  if (e.event != e.window || !find(e.window)) return;
  for (xcb_configure_notify_event_t& kept : configures_)
    if (kept.window == e.window) {
      kept = e;
      return;
    }
  configures_.push_back(e);
}

void Host::handleConfigures() {
  // Taken first: a move may lead to anything, another event included.
  const std::vector<xcb_configure_notify_event_t> configures = std::move(configures_);
  configures_.clear();
  for (const xcb_configure_notify_event_t& e : configures) {
    if (!connection_) return;
    handleConfigure(e);
  }
}

void Host::handleConfigure(const xcb_configure_notify_event_t& e) {
  Shown* shown = find(e.window);
  if (!shown) return;
  int16_t x = e.x, y = e.y;
  // One a window manager sends says where the window lies on the root.
  // The server's own says where it lies in its parent, a window manager's
  // frame perhaps: its place on the root is asked for.
  if (!sentByClient(reinterpret_cast<const xcb_generic_event_t*>(&e))) {
    ++placeQueries_;
    Reply<xcb_translate_coordinates_reply_t> reply =
        connection_.reply(xcb_translate_coordinates_reply,
                          xcb_translate_coordinates(connection_.get(), e.window, screen_->root, 0, 0), replyDeadline());
    if (!reply) return;
    x = reply->dst_x;
    y = reply->dst_y;
  }
  appkit::Window* w = shown->window;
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

void Host::handleButton(xcb_button_press_event_t* e, bool press) {
  Shown* shown = find(e->event);
  if (!shown) return;
  appkit::Window* w = shown->window;
  const appkit::Point base = contentFlip(w).toPoints(e->event_x, e->event_y);
  const uint64_t flags = modifierFlags(e->state);
  appkit::inject::movePointer(w->convertBaseToScreen(base));
  switch (e->detail) {
    case kLeft:
      if (press) {
        held_ |= 1u << kLeft;
        appkit::inject::mouseDown(w, base, flags);
      } else if (held_ & (1u << kLeft)) {
        held_ &= ~(1u << kLeft);
        appkit::inject::mouseUp(w, base, flags);
      }
      break;
    case kRight:
      if (press) {
        held_ |= 1u << kRight;
        appkit::inject::rightMouseDown(w, base, flags);
      } else if (held_ & (1u << kRight)) {
        held_ &= ~(1u << kRight);
        appkit::inject::rightMouseUp(w, base, flags);
      }
      break;
    case kWheelUp:
    case kWheelDown:
    case kWheelLeft:
    case kWheelRight:
      if (press) {
        const double dy = e->detail == kWheelUp ? 1 : e->detail == kWheelDown ? -1 : 0;
        const double dx = e->detail == kWheelLeft ? 1 : e->detail == kWheelRight ? -1 : 0;
        appkit::inject::scrollWheel(w, base, dx, dy, flags);
      }
      break;
    case kMiddle:
      if (press) {
        held_ |= 1u << kMiddle;
        appkit::inject::otherMouseDown(w, base, flags);
      } else if (held_ & (1u << kMiddle)) {
        held_ &= ~(1u << kMiddle);
        appkit::inject::otherMouseUp(w, base, flags);
      }
      break;
    default:
      break;
  }
}

void Host::handleMotion(xcb_motion_notify_event_t* e) {
  Shown* shown = find(e->event);
  if (!shown) return;
  appkit::Window* w = shown->window;
  const appkit::Point base = contentFlip(w).toPoints(e->event_x, e->event_y);
  const appkit::Point previous = w->convertScreenToBase(appkit::Event::mouseLocation());
  pointerWindow_ = shown->id;
  pointerBase_ = base;
  updateCursor(*shown, base);
  appkit::inject::movePointer(w->convertBaseToScreen(base));
  if (held_ & (1u << kLeft))
    appkit::inject::mouseDragged(w, base, {base.x - previous.x, previous.y - base.y}, modifierFlags(e->state));
  else
    appkit::inject::mouseMoved(w, base, modifierFlags(e->state));
}

void Host::handleClientMessage(xcb_client_message_event_t* e) {
  if (e->type != wmProtocols_ || e->format != 32 || e->data.data32[0] != wmDeleteWindow_) return;
  Shown* shown = find(e->window);
  // As the title bar's close button: the window's delegate decides.
  if (shown) objc::Ref<appkit::Window>(shown->window)->performClose(nullptr);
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

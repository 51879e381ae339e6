// The display host's presenting: before each wait, what the host asked
// of the server and the display pass of every shown window with
// something marked, handed to the server in the order made as far as the
// socket takes them now (SendRoom.h), the rest once it drains; then the
// pointer's shape over what was drawn.

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/appkit/Cursor.h"
#include "platform/appkit/Window.h"
#include "platform/runloop/RunLoop.h"
#include "platform/x11/SendRoom.h"
#include "platform/x11/XHost.h"
#include "qocore/base/rfb/PixelBuffer.h"
#include "qocore/base/rfb/PixelTrans.h"

namespace x11 {

namespace {

// The cursor theme's names of the stand-in's cursor kinds, by kind.
constexpr const char* kCursorNames[] = {"left_ptr",          "xterm",     "hand2",          "sb_h_double_arrow",
                                        "sb_v_double_arrow", "crosshair", "crossed_circle", "fleur"};

}  // namespace

void Host::beforeWait() {
  if (previousHook_) previousHook_();
  if (!connection_) return;
  // A reply waited for while drawing (a cursor loaded on first use) reads
  // the events behind it into xcb's queue, where the descriptor no longer
  // shows them: they are handled, and drawn, before the loop waits.
  for (;;) {
    if (!handleQueued()) return;
    bool sent = false;
    if (!present(sent)) {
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

bool Host::present(bool& sent) {
  // No bound here: what is written fits the socket, and is written only
  // while it is writable (sendQueued, flush), so nothing waits for a
  // server that reads nothing for a while; a server that is gone fails it
  // at once.
  bool flushed = flush();
  sent = flushed && sendQueued();
  if (sent) {
    const std::vector<appkit::Window*> drawn = repaint();
    sent = sendQueued();
    // What was drawn goes to the screen first, the pointer's shape after.
    flushed = flush();
    if (flushed && !drawn.empty()) {
      afterRepaint(drawn);
      sent = sendQueued();
      flushed = flush();
    }
  }
  return flushed && connection_.good();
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
      Request put{Request::Kind::kPut, shown.id, shown.window, pixels, pixels.y};
      outbox_.push_back(std::move(put));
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
  Request request{Request::Kind::kCursor, shown.id};
  request.value = kind;
  enqueue(std::move(request));
  shown.cursor = kind;
}

size_t Host::rowBytes(int width) const noexcept {
  const size_t pixelBytes = visual_.bitsPerPixel / 8u, padBytes = visual_.scanlinePad / 8u;
  return (static_cast<size_t>(width) * pixelBytes + padBytes - 1) / padBytes * padBytes;
}

void Host::enqueue(Request request) {
  using Kind = Request::Kind;
  switch (request.kind) {
    case Kind::kProperties:
    case Kind::kGeometry:
    case Kind::kRaise:
    case Kind::kActivate:
    case Kind::kCursor:
    case Kind::kPlace:
      // The later one replaces one still waiting, in its place, unless the
      // window was mapped or unmapped between: what the server sees
      // around a map stays in the order made.
      for (auto it = outbox_.rbegin(); it != outbox_.rend(); ++it) {
        if (it->id != request.id) continue;
        if (it->kind == Kind::kMap || it->kind == Kind::kUnmap) break;
        if (it->kind == request.kind) {
          *it = std::move(request);
          return;
        }
      }
      break;
    default:
      break;
  }
  outbox_.push_back(std::move(request));
}

size_t Host::wireBytes(const Request& request) const noexcept {
  switch (request.kind) {
    case Request::Kind::kProperties:
      // Two titles, the class twice, and a few words of each of the rest.
      return 512 + 2 * (request.properties.title.size() + request.properties.appName.size());
    case Request::Kind::kCursor:
      // Loading a shape puts its image (at most 64 by 64 pixels in
      // common themes).
      return cursorIds_.empty() || cursorIds_[static_cast<size_t>(request.value)] == XCB_CURSOR_NONE ? 32768 : 32;
    default:
      return 64;
  }
}

void Host::send(Request& request) {
  xcb_connection_t* c = connection_.get();
  switch (request.kind) {
    case Request::Kind::kCreate:
      return createWindow(request);
    case Request::Kind::kProperties:
      // The atoms are cached since the connection's first batch.
      return writeWindowProperties(connection_, request.id, request.properties, replyDeadline());
    case Request::Kind::kGeometry: {
      const PixelRect& r = request.area;
      const uint32_t values[] = {static_cast<uint32_t>(r.x), static_cast<uint32_t>(r.y), static_cast<uint32_t>(r.width),
                                 static_cast<uint32_t>(r.height)};
      xcb_configure_window(
          c, request.id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
          values);
      return;
    }
    case Request::Kind::kRaise: {
      const uint32_t above = XCB_STACK_MODE_ABOVE;
      xcb_configure_window(c, request.id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
      return;
    }
    case Request::Kind::kMap:
      xcb_map_window(c, request.id);
      return;
    case Request::Kind::kUnmap:
      xcb_unmap_window(c, request.id);
      return;
    case Request::Kind::kGrab: {
      // Their answers come while the loop goes on: another client may
      // hold the pointer or the server.
      const xcb_grab_pointer_cookie_t pointer = xcb_grab_pointer(
          c, 0, request.id, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION,
          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
      const xcb_grab_keyboard_cookie_t keyboard =
          xcb_grab_keyboard(c, 0, request.id, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      awaited_.push_back({Awaited::Kind::kPointerGrab, pointer.sequence, request.id});
      awaited_.push_back({Awaited::Kind::kKeyboardGrab, keyboard.sequence, request.id});
      if (Shown* shown = find(request.id)) shown->grabAsked = true;
      return;
    }
    case Request::Kind::kUngrab:
      xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
      xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
      return;
    case Request::Kind::kActivate: {
      // A window manager may refuse; that is its right, not an error.
      xcb_client_message_event_t message{};
      message.response_type = XCB_CLIENT_MESSAGE;
      message.format = 32;
      message.window = request.id;
      message.type = atom("_NET_ACTIVE_WINDOW");
      message.data.data32[0] = 1;  // from an application
      message.data.data32[1] = XCB_CURRENT_TIME;
      xcb_send_event(c, 0, screen_->root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                     reinterpret_cast<const char*>(&message));
      return;
    }
    case Request::Kind::kCursor: {
      if (!cursors_) return;
      const auto kind = static_cast<size_t>(request.value);
      if (cursorIds_.empty()) cursorIds_.assign(std::size(kCursorNames), XCB_CURSOR_NONE);
      if (cursorIds_[kind] == XCB_CURSOR_NONE) {
        // Loading reads the theme's files and puts the shape's image.
        Watchdog::Bound armed = connection_.bound(replyDeadline());
        cursorIds_[kind] = xcb_cursor_load_cursor(cursors_.get(), kCursorNames[kind]);
      }
      const uint32_t id = cursorIds_[kind];
      xcb_change_window_attributes(c, request.id, XCB_CW_CURSOR, &id);
      return;
    }
    case Request::Kind::kPlace: {
      ++placeQueries_;
      const xcb_translate_coordinates_cookie_t place = xcb_translate_coordinates(c, request.id, screen_->root, 0, 0);
      awaited_.push_back({Awaited::Kind::kPlace, place.sequence, request.id});
      return;
    }
    case Request::Kind::kDestroy:
      xcb_destroy_window(c, request.id);
      return;
    case Request::Kind::kPut:
      return;
  }
}

bool Host::sendQueued() {
  if (!connection_) outbox_.clear();
  // The room the socket had when last asked, less what was handed to xcb
  // since; `handed`: xcb holds requests not flushed yet.  What fits goes
  // in one flush, so that the server takes a pass in one reading: a
  // server on the same core then runs once, not once a rectangle.
  size_t room = 0;
  bool handed = false;
  // Hands xcb's requests to the socket and asks its room anew; false when
  // it is not writable.
  const auto refill = [&]() {
    if (handed && xcb_flush(connection_.get()) <= 0) return true;
    handed = false;
    const Room now = sendRoom(connection_.fd());
    room = now.bytes;
    return now.writable;
  };
  while (!outbox_.empty()) {
    Request& next = outbox_.front();
    if (next.kind != Request::Kind::kPut) {
      const size_t bytes = wireBytes(next);
      // Once writable something goes, even when it does not fit (a
      // request of ours is small against what a writable socket takes).
      if (bytes > room && !refill()) return false;
      if (!connection_.good()) return true;
      Request request = std::move(next);
      outbox_.pop_front();
      send(request);
      handed = true;
      room -= std::min(room, bytes);
      continue;
    }
    const Shown* shown = find(next.window);
    rfb::ManagedPixelBuffer* buffer = shown && shown->mapped ? shown->window->backBuffer() : nullptr;
    // The window went, or changed size since its pass (which marked it
    // whole again): what is left of the area within its buffer.
    const int bottom = buffer ? std::min(next.area.y + next.area.height, buffer->height()) : 0;
    const int width = buffer ? std::min(next.area.width, buffer->width() - next.area.x) : 0;
    if (next.value >= bottom || width <= 0) {
      outbox_.pop_front();
      continue;
    }
    const size_t row = rowBytes(width);
    // A socket too small for one row takes one row at a time, each once
    // it is writable.
    if (row > room && !refill()) return false;
    if (!connection_.good()) return true;
    const size_t rows = std::max<size_t>(room / row, 1);
    const int count = static_cast<int>(std::min<size_t>(rows, static_cast<size_t>(bottom - next.value)));
    put(*shown, next.area.x, width, next.value, count);
    handed = true;
    room -= std::min(room, row * static_cast<size_t>(count));
    next.value += count;
  }
  if (handed) (void)xcb_flush(connection_.get());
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

}  // namespace x11

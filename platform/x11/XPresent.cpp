// The display host's presenting: before each wait, the display pass of
// every shown window with something marked, its areas handed to the
// server as far as the socket takes them now (SendRoom.h), the rest once
// it drains; then the pointer's shape over what was drawn.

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
  // while it is writable (sendPending, flush), so nothing waits for a
  // server that reads nothing for a while; a server that is gone fails it
  // at once.
  bool flushed = flush();
  sent = flushed && sendPending();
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

}  // namespace x11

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
#include "platform/x11/XHost.h"
#include "qocore/base/rfb/PixelBuffer.h"
#include "qocore/base/rfb/PixelTrans.h"

namespace x11 {

void Host::beforeWait() {
  if (previousHook_) previousHook_();
  // What a wait of the program's read (a pointer shape loaded on first
  // use, say) waits in the inbox: handed on, and drawn, before the loop
  // waits.  What the passes' flushes read makes the inbox's wake readable,
  // so the loop does not wait for it either.
  if (!takeEvents(false)) return;
  bool sent = false;
  if (!present(sent)) {
    lose(lostReason().c_str());
    return;
  }
  // The server reads slowly, or not at all for now: the rest goes once the
  // socket drains, and the windows' marks wait with it.
  if (connection_ && (!sent || outbox_.unflushed())) inbox_.watchWritable();
}

bool Host::present(bool& sent) {
  // No bound here: what is written fits the socket, and is written only
  // while it is writable (Outbox), so nothing waits for a server that
  // reads nothing for a while; a server that is gone fails it at once.
  // Only a broken connection is a lost display: a flush that could not go
  // yet goes later.
  (void)outbox_.flush();
  sent = outbox_.send();
  if (sent && connection_.good()) {
    const std::vector<appkit::Window*> drawn = repaint();
    sent = outbox_.send();
    // What was drawn goes to the screen first, the pointer's shape after.
    (void)outbox_.flush();
    if (!drawn.empty() && connection_.good()) {
      afterRepaint(drawn);
      sent = outbox_.send();
      (void)outbox_.flush();
    }
  }
  return connection_.good();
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
      outbox_.enqueue(request::PutImage{this, shown.id, pixels, pixels.y});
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
  constexpr int kKinds = static_cast<int>(CursorCache::kNames.size());
  if (kind < 0 || kind >= kKinds) kind = appkit::kCursorArrow;
  if (kind == shown.cursor) return;
  outbox_.enqueue(request::SetCursor{cursors_.get(), shown.id, kind});
  shown.cursor = kind;
}

size_t Host::rowBytesOf(int width) const noexcept {
  const size_t pixelBytes = visual_.bitsPerPixel / 8u, padBytes = visual_.scanlinePad / 8u;
  return (static_cast<size_t>(width) * pixelBytes + padBytes - 1) / padBytes * padBytes;
}

bool Host::areaLeft(const request::PutImage& image, int& width, int& bottom) noexcept {
  const Shown* shown = find(image.window);
  rfb::ManagedPixelBuffer* buffer = shown && shown->mapped ? shown->window->backBuffer() : nullptr;
  if (!buffer) return false;
  // The window changed size since its pass (which marked it whole
  // again): what is left of the area within its buffer.
  bottom = std::min(image.area.y + image.area.height, buffer->height());
  width = std::min(image.area.width, buffer->width() - image.area.x);
  return image.next < bottom && width > 0;
}

size_t Host::imageRowBytes(const request::PutImage& image) {
  int width = 0, bottom = 0;
  return areaLeft(image, width, bottom) ? rowBytesOf(width) : 0;
}

bool Host::putImageRows(xcb_connection_t*, request::PutImage& image, int rows) {
  int width = 0, bottom = 0;
  if (!areaLeft(image, width, bottom)) return false;
  const int count = std::min(rows, bottom - image.next);
  put(*find(image.window), image.area.x, width, image.next, count);
  image.next += count;
  return image.next < bottom;
}

void Host::put(const Shown& shown, int x, int width, int y, int height) {
  rfb::ManagedPixelBuffer* buffer = shown.window->backBuffer();
  int stride = 0;
  const auto* pixels = reinterpret_cast<const uint8_t*>(buffer->getPixelsR(buffer->getRect(), &stride));
  // Rows as the visual's pixmap format lays them out, in requests the
  // server accepts, each well below its maximum length.
  const size_t pixelBytes = visual_.bitsPerPixel / 8u;
  const size_t rowBytes = rowBytesOf(width);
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

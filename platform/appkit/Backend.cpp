#include "platform/appkit/Backend.h"

#include <atomic>

#include "platform/appkit/Painter.h"

namespace appkit {

namespace {
// Main thread only, as every window is.
Backend* installed = nullptr;
// Read by every thread that measures text.
constinit std::atomic<long> changes{0};
}  // namespace

std::unique_ptr<Painter> Backend::makePainter(rfb::WritablePixelBuffer&) { return nullptr; }

WindowServer* BackendPair::windowServer() noexcept {
  WindowServer* server = first_.windowServer();
  return server ? server : second_.windowServer();
}

PasteboardServer* BackendPair::pasteboardServer() noexcept {
  PasteboardServer* server = first_.pasteboardServer();
  return server ? server : second_.pasteboardServer();
}

PasteboardServer* BackendPair::selectionPasteboardServer() noexcept {
  PasteboardServer* server = first_.selectionPasteboardServer();
  return server ? server : second_.selectionPasteboardServer();
}

TextMetrics* BackendPair::textMetrics() noexcept {
  TextMetrics* metrics = first_.textMetrics();
  return metrics ? metrics : second_.textMetrics();
}

std::unique_ptr<Painter> BackendPair::makePainter(rfb::WritablePixelBuffer& buffer) {
  std::unique_ptr<Painter> painter = first_.makePainter(buffer);
  return painter ? std::move(painter) : second_.makePainter(buffer);
}

Backend* backend() noexcept { return installed; }

long backendChanges() noexcept { return changes.load(std::memory_order_relaxed); }

BackendScope::BackendScope(Backend& backend) noexcept : previous_(installed) {
  installed = &backend;
  changes.fetch_add(1, std::memory_order_relaxed);
}

BackendScope::~BackendScope() {
  installed = previous_;
  changes.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace appkit

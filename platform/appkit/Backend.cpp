#include "platform/appkit/Backend.h"

#include "platform/appkit/Painter.h"

namespace appkit {

namespace {
// Main thread only, as every window is.
Backend* installed = nullptr;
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

BackendScope::BackendScope(Backend& backend) noexcept : previous_(installed) { installed = &backend; }

BackendScope::~BackendScope() { installed = previous_; }

}  // namespace appkit

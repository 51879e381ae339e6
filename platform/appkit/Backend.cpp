/*
 * Holds the installed back end in a plain pointer that each BackendScope swaps in and restores in
 * nesting order. Every install and removal bumps an atomic counter that any thread can read to
 * tell the back end changed. BackendPair answers each part from its first back end and falls back
 * to its second when the first gives null.
 */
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

// Null selects the span painter.
std::unique_ptr<Painter> Backend::makePainter(rfb::WritablePixelBuffer&) { return nullptr; }

namespace {

// The first back end's server, else the second's.
template <typename T>
T* eitherOf(Backend& first, Backend& second, T* (Backend::*get)() noexcept) noexcept {
  // Calls the member through the pointer on first, and on second only when first gives null.
  T* got = (first.*get)();
  return got ? got : (second.*get)();
}

}  // namespace

WindowServer* BackendPair::windowServer() noexcept { return eitherOf(first_, second_, &Backend::windowServer); }

PasteboardServer* BackendPair::pasteboardServer() noexcept {
  return eitherOf(first_, second_, &Backend::pasteboardServer);
}

PasteboardServer* BackendPair::selectionPasteboardServer() noexcept {
  return eitherOf(first_, second_, &Backend::selectionPasteboardServer);
}

TextMetrics* BackendPair::textMetrics() noexcept { return eitherOf(first_, second_, &Backend::textMetrics); }

std::unique_ptr<Painter> BackendPair::makePainter(rfb::WritablePixelBuffer& buffer) {
  std::unique_ptr<Painter> painter = first_.makePainter(buffer);
  // The second back end is asked only when the first gives no painter.
  return painter ? std::move(painter) : second_.makePainter(buffer);
}

Backend* backend() noexcept { return installed; }

long backendChanges() noexcept { return changes.load(std::memory_order_relaxed); }

// Relaxed order suffices: only the count itself is read, and nothing else is published through it.
BackendScope::BackendScope(Backend& backend) noexcept : previous_(installed) {
  installed = &backend;
  changes.fetch_add(1, std::memory_order_relaxed);
}

BackendScope::~BackendScope() {
  installed = previous_;
  // Removal counts too, so metrics taken under the scope differ in count from those taken after
  // it.
  changes.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace appkit

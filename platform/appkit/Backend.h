#pragma once
// The back end of the windowing stand-in: what shows its windows, serves
// its pasteboards, measures its text and paints its graphics contexts.
// Headless there is none, and the façade keeps its defaults (windows in
// memory only, pasteboards within the process, the fixed metrics of
// TextMetrics.h, the span painter of Painter.h).  A display's back end is
// put in place for the life of a BackendScope, on the main thread, before
// the application loop and toolkit are built (they keep what they measure
// first), and taken away after them.

#include <memory>

namespace rfb {
class WritablePixelBuffer;
}  // namespace rfb

namespace appkit {

class Painter;
class PasteboardServer;
class TextMetrics;
class WindowServer;

class Backend {
 public:
  virtual ~Backend() = default;
  // Each part, or null where the back end leaves the default.
  virtual WindowServer* windowServer() noexcept { return nullptr; }
  virtual PasteboardServer* pasteboardServer() noexcept { return nullptr; }
  virtual PasteboardServer* selectionPasteboardServer() noexcept { return nullptr; }
  virtual TextMetrics* textMetrics() noexcept { return nullptr; }
  // The painter of a new graphics context over `buffer`, which outlives
  // it; null for the span painter.
  virtual std::unique_ptr<Painter> makePainter(rfb::WritablePixelBuffer& buffer);
};

// Two back ends as one: each part the first has, else the second's (a
// display's host and its renderer).  Neither is owned.
class BackendPair final : public Backend {
 public:
  BackendPair(Backend& first, Backend& second) noexcept : first_(first), second_(second) {}
  WindowServer* windowServer() noexcept override;
  PasteboardServer* pasteboardServer() noexcept override;
  PasteboardServer* selectionPasteboardServer() noexcept override;
  TextMetrics* textMetrics() noexcept override;
  std::unique_ptr<Painter> makePainter(rfb::WritablePixelBuffer& buffer) override;

 private:
  Backend& first_;
  Backend& second_;
};

// The back end in force (null: none).
Backend* backend() noexcept;
// How many times the back end in force changed: text measured under
// another count may have been measured by other metrics.
long backendChanges() noexcept;

// Puts a back end in place for its life and the one before it back after.
class BackendScope {
 public:
  explicit BackendScope(Backend& backend) noexcept;
  ~BackendScope();
  BackendScope(const BackendScope&) = delete;
  BackendScope& operator=(const BackendScope&) = delete;

 private:
  Backend* previous_;
};

}  // namespace appkit

// The display module's entry point: the X host and the text renderer
// behind the interface the executable knows (platform/display/Display.h).
// Built into Resources/display.so only.

#include <functional>
#include <memory>
#include <utility>

#include "platform/appkit/Backend.h"
#include "platform/display/Display.h"
#include "platform/render/TextRenderer.h"
#include "platform/x11/XHost.h"

namespace display {

namespace {

// The renderer and its painters in place.
class TextSession final : public Session {
 public:
  void setLostHandler(std::function<void(const char* reason)>) override {}

 private:
  render::DisplayBackend renderer_;
  appkit::BackendScope inPlace_{renderer_};
};

// The X host over the renderer, in place for the connection's life; the
// renderer goes before the connection.
class XSession final : public Session {
 public:
  explicit XSession(std::unique_ptr<x11::Host> host) : host_(std::move(host)) {}
  void setLostHandler(std::function<void(const char* reason)> handler) override {
    host_->setLostHandler(std::move(handler));
  }

 private:
  std::unique_ptr<x11::Host> host_;
  render::DisplayBackend renderer_;
  appkit::BackendPair both_{*host_, renderer_};
  appkit::BackendScope inPlace_{both_};
};

Session* openSession(const char* name, int scale, int waitMs) {
  return new XSession(waitMs > 0 ? x11::Host::open(name, scale, std::chrono::milliseconds(waitMs))
                                 : x11::Host::open(name, scale));
}

Session* textSession() { return new TextSession; }

constexpr ModuleEntry kEntry{ModuleEntry::kVersion, &openSession, &textSession};

}  // namespace

}  // namespace display

extern "C" [[gnu::visibility("default")]] const display::ModuleEntry* yarlDisplayEntry() { return &display::kEntry; }

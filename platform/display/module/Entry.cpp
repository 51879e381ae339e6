// The display module's entry point: the X host and the text renderer
// behind the interface the executable knows (platform/display/Display.h).
// Built into Resources/display.so only.

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/appkit/Backend.h"
#include "platform/display/Display.h"
#include "platform/render/TextRenderer.h"
#include "platform/x11/XHost.h"

namespace display {

namespace {

// The renderer and its painters, in place from the first display or text
// until the release at exit (the loop and the toolkit keep what they
// measured until then).
render::Backend* renderer = nullptr;
std::optional<appkit::BackendScope> rendererInPlace;

void installRenderer() {
  if (renderer) return;
  renderer = new render::Backend;
  rendererInPlace.emplace(*renderer);
}

void releaseRenderer() noexcept {
  rendererInPlace.reset();
  delete renderer;
  renderer = nullptr;
}

// The X host over the renderer, in place for the connection's life.
class XConnection final : public Connection {
 public:
  explicit XConnection(std::unique_ptr<x11::Host> host) noexcept
      : host_(std::move(host)), both_(*host_, *renderer), inPlace_(both_) {}
  void setLostHandler(std::function<void(const char* reason)> handler) override {
    host_->setLostHandler(std::move(handler));
  }

 private:
  std::unique_ptr<x11::Host> host_;
  appkit::BackendPair both_;
  appkit::BackendScope inPlace_;
};

Connection* openConnection(const char* name, int scale) {
  std::unique_ptr<x11::Host> host = x11::Host::open(name, scale);
  installRenderer();
  return new XConnection(std::move(host));
}

constexpr ModuleEntry kEntry{ModuleEntry::kVersion, &openConnection, &installRenderer, &releaseRenderer};

}  // namespace

}  // namespace display

extern "C" [[gnu::visibility("default")]] const display::ModuleEntry* yarlDisplayEntry() { return &display::kEntry; }

// The display module's entry point: the X host and the text renderer
// behind the interface the executable knows (platform/display/Display.h).
// Built into Resources/display.so only.

#include <functional>
#include <memory>
#include <utility>

#include "platform/display/Display.h"
#include "platform/textrender/TextRenderer.h"
#include "platform/x11/XHost.h"

namespace display {

namespace {

class XConnection final : public Connection {
 public:
  explicit XConnection(std::unique_ptr<x11::Host> host) noexcept : host_(std::move(host)) {}
  void setLostHandler(std::function<void(const char* reason)> handler) override {
    host_->setLostHandler(std::move(handler));
  }

 private:
  std::unique_ptr<x11::Host> host_;
};

Connection* openConnection(const char* name, int scale) {
  auto connection = std::make_unique<XConnection>(x11::Host::open(name, scale));
  textrender::install();
  return connection.release();
}

constexpr ModuleEntry kEntry{ModuleEntry::kVersion, &openConnection, &textrender::install, &textrender::release};

}  // namespace

}  // namespace display

extern "C" [[gnu::visibility("default")]] const display::ModuleEntry* yarlDisplayEntry() { return &display::kEntry; }

#include "platform/appkit/WindowServer.h"

namespace appkit {

namespace {
// Main thread only, as every window is.
WindowServer* installed = nullptr;
}  // namespace

WindowServer* windowServer() noexcept { return installed; }

void setWindowServer(WindowServer* server) noexcept { installed = server; }

}  // namespace appkit

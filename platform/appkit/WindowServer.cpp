/*
 * Returns the current back end's window server, or null without a back end.
 */
#include "platform/appkit/WindowServer.h"

#include "platform/appkit/Backend.h"

namespace appkit {

WindowServer* windowServer() noexcept {
  Backend* b = backend();
  return b ? b->windowServer() : nullptr;
}

}  // namespace appkit

#pragma once
// What the display host's tests share: turning the loop as the program's
// application loop would, and where a view lies on the X screen.

#include <xcb/xcb.h>

#include <chrono>
#include <functional>

#include "platform/appkit/Geometry.h"
#include "platform/appkit/Injector.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/runloop/RunLoop.h"
#include "testing/XClient.h"

namespace x11_test {

// Long enough for two busy cores under the sanitizers: only a hang
// reaches it.
inline constexpr std::chrono::seconds kHang{30};

// One turn of the loop (the host flushes, reads and repaints), and the
// events the input became handled.
inline void turn() {
  (void)runloop::RunLoop::current().runOnce(0);
  appkit::inject::handleQueued();
}

// Turns until `done` answers true; false only at a hang.
inline bool pump(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kHang;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    (void)runloop::RunLoop::current().runOnce(20);
    appkit::inject::handleQueued();
  }
}

// A view's centre in root coordinates, its window shown as the X window.
inline appkit::Point onScreen(yarl_test::XClient& client, xcb_window_t shownAs, appkit::Window* window,
                              appkit::View* view) {
  const appkit::Rect r = view->convertRectToView(view->bounds(), nullptr);
  const yarl_test::XGeometry g = client.geometry(shownAs);
  const double top = window->contentRect().size.height - r.maxY();
  return {g.x + r.origin.x + r.size.width / 2, g.y + top + r.size.height / 2};
}

}  // namespace x11_test

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/appkit/Application.h"
#include "platform/appkit/Backend.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Geometry.h"
#include "platform/appkit/Window.h"
#include "platform/runloop/RunLoop.h"
#include "platform/x11/XHost.h"
#include "qocore/base/plat/Exception.h"

// The display host's tests start this executable again as
//   -show-window DISPLAY TITLE
// to show a window from another process (one in a PID namespace of its
// own): it shows a window with the title on the display, writes the X
// window's id in decimal and a line feed on its standard output, and keeps
// it up until its standard input ends.

namespace {

int showWindow(const char* display, const char* title) {
  std::unique_ptr<x11::Host> host;
  try {
    host = x11::Host::open(display);
  } catch (const plat::Exception& e) {
    std::fprintf(stderr, "-show-window: %s\n", e.str());
    return 1;
  }
  const appkit::BackendScope shown(*host);
  auto* window = new appkit::Window(appkit::makeRect(0, 0, 200, 100), appkit::kWindowStyleTitled);
  window->setReleasedWhenClosed(false);
  window->setTitle(title);
  window->makeKeyAndOrderFront(nullptr);
  // The turn hands what the host sent to the server.
  (void)runloop::RunLoop::current().runOnce(0);
  std::printf("%u\n", host->xWindowFor(window));
  std::fflush(stdout);
  char byte;
  ssize_t n;
  while ((n = ::read(STDIN_FILENO, &byte, 1)) != 0 && (n > 0 || errno == EINTR)) {
  }
  window->orderOut(nullptr);
  window->release();
  host.reset();
  appkit::Application::reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "-show-window") == 0) {
    if (argc != 4) {
      std::fputs("usage: -show-window DISPLAY TITLE\n", stderr);
      return 2;
    }
    return showWindow(argv[2], argv[3]);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

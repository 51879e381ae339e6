#pragma once
// What the display host's tests share: turning the loop as the program's
// application loop would, and where a view lies on the X screen.

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/appkit/Application.h"
#include "platform/appkit/Backend.h"
#include "platform/appkit/Geometry.h"
#include "platform/appkit/Injector.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/runloop/RunLoop.h"
#include "platform/x11/XHost.h"
#include "testing/RunUntil.h"
#include "testing/XClient.h"
#include "testing/Xvfb.h"

namespace x11_test {

// The bound of a wait for the server, a window or the loop: the tests' one
// bound (testing/RunUntil.h), which only a hang reaches.
inline constexpr std::chrono::milliseconds kHang = yarl_test::kRunUntilBound;

// A host that is the back end in force for as long as it is held, as the
// program puts its display's in place.
class InstalledHost {
 public:
  InstalledHost() = default;
  explicit InstalledHost(std::unique_ptr<x11::Host> host) { *this = std::move(host); }
  InstalledHost& operator=(std::unique_ptr<x11::Host> host) {
    reset();
    host_ = std::move(host);
    if (host_) scope_.emplace(*host_);
    return *this;
  }
  void reset() {
    scope_.reset();
    host_.reset();
  }
  x11::Host* operator->() const noexcept { return host_.get(); }
  x11::Host* get() const noexcept { return host_.get(); }

 private:
  std::unique_ptr<x11::Host> host_;
  std::optional<appkit::BackendScope> scope_;
};

// An X server the whole suite shares, and the application afresh for
// each test.
class ServerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new yarl_test::Xvfb(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { appkit::Application::reset(); }
  void TearDown() override { appkit::Application::reset(); }

  static inline yarl_test::Xvfb* server_ = nullptr;
};

// A host and a client of the test's own on one X server the whole suite
// shares.  A test's TearDown releases its windows first, then calls
// closeHost().
class HostTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    host_ = x11::Host::open(server_->display().c_str(), 0, replyLimit_);
    client_ = std::make_unique<yarl_test::XClient>(server_->display());
  }
  void closeHost() {
    client_.reset();
    host_.reset();
    appkit::Application::reset();
  }

  // The host's reply bound; a fixture that needs another sets it in its
  // constructor.
  std::chrono::milliseconds replyLimit_{x11::Host::kReplyLimit};
  InstalledHost host_;
  std::unique_ptr<yarl_test::XClient> client_;
};

// One turn of the loop (the host flushes, reads and repaints), and the
// events the input became handled.
inline void turn() {
  (void)runloop::RunLoop::current().runOnce(0);
  appkit::inject::handleQueued();
}

// Runs `also` in every turn of the loop for as long as it lives, in the
// pass before the loop waits, right after the host's own (which hands on
// what waits and draws): a turn counted there is one the host may draw
// in.
class AfterTheHostsPass {
 public:
  explicit AfterTheHostsPass(std::function<void()> also)
      : loop_(runloop::RunLoop::current()), hostPass_(loop_.setBeforeWait(nullptr)) {
    loop_.setBeforeWait([this, also = std::move(also)] {
      if (hostPass_) hostPass_();
      also();
    });
  }
  ~AfterTheHostsPass() { loop_.setBeforeWait(hostPass_); }
  AfterTheHostsPass(const AfterTheHostsPass&) = delete;
  AfterTheHostsPass& operator=(const AfterTheHostsPass&) = delete;

 private:
  runloop::RunLoop& loop_;
  std::function<void()> hostPass_;
};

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

// Turns until the server shows `window` in `state` (a window the server
// has not made yet is in none).  The host sends what the socket takes as
// the loop turns: a test that waited for the server without turning the
// loop would wait for ever once the socket was full.
inline bool pumpUntilMapState(yarl_test::XClient& client, xcb_window_t window, uint8_t state) {
  return pump([&] {
    try {
      return client.mapState(window) == state;
    } catch (const std::runtime_error&) {
      return false;
    }
  });
}

// What the server sent a connection of the program that it has not read
// yet, each message by its kind (0 an error, 1 an answer, else the
// event's type), read without taking it.
inline std::vector<uint8_t> unread(int descriptor) {
  std::vector<uint8_t> bytes(256 * 1024);
  const ssize_t n = ::recv(descriptor, bytes.data(), bytes.size(), MSG_PEEK | MSG_DONTWAIT);
  std::vector<uint8_t> kinds;
  for (size_t at = 0; n > 0 && at + 32 <= static_cast<size_t>(n);) {
    const uint8_t kind = bytes[at] & 0x7f;
    kinds.push_back(kind);
    uint32_t extra = 0;
    if (kind == 1 || kind == XCB_GE_GENERIC) std::memcpy(&extra, &bytes[at + 4], sizeof extra);
    at += 32 + 4 * static_cast<size_t>(extra);
  }
  return kinds;
}

// Waits, without turning the loop, until what waits on the connection's
// socket holds `kinds` in that order (others between them): one read
// takes them all.
inline void waitUnread(int descriptor, const std::vector<uint8_t>& kinds) {
  const auto holds = [&] {
    const std::vector<uint8_t> waiting = unread(descriptor);
    auto at = waiting.begin();
    for (uint8_t kind : kinds)
      if ((at = std::find(at, waiting.end(), kind)) == waiting.end()) return false;
    return true;
  };
  const auto end = std::chrono::steady_clock::now() + kHang;
  while (!holds() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(holds());
}

// Whether the server has read everything written on the socket.
inline bool serverReadAll(int descriptor) {
  int unsent = 0;
  return ::ioctl(descriptor, TIOCOUTQ, &unsent) == 0 && unsent == 0;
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

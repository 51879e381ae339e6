// The xcb layer against servers that misbehave: a listener that takes the
// connection and never answers, a real server stopped in the middle.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/x11/Xcb.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/UniqueFd.h"
#include "testing/FailureOf.h"

namespace {

// An X display that takes connections and never answers: a listener on a
// display's abstract socket, whose backlog completes every connect while
// nobody reads what the client sends.  Its number is the first free one
// from 400 on.
class SilentDisplay {
 public:
  SilentDisplay() {
    for (int number = 400; number < 1000; ++number) {
      plat::UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (!s) throw std::runtime_error("socket");
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path + 1, path.data(), path.size());
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
      if (::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), length) != 0) continue;
      if (::listen(s.get(), 16) != 0) throw std::runtime_error("listen");
      listener_ = std::move(s);
      display_ = ":" + std::to_string(number);
      return;
    }
    throw std::runtime_error("no free display number for a silent display");
  }
  const std::string& display() const { return display_; }

 private:
  plat::UniqueFd listener_;
  std::string display_;
};

TEST(XcbConnectionTest, ADisplayThatTakesTheConnectionAndNeverAnswersEndsTheOpenAtItsBound) {
  SilentDisplay silent;
  EXPECT_EQ(yarl_test::failureOf<plat::Exception>(
                [&] { (void)x11::Connection::open(silent.display().c_str(), std::chrono::milliseconds(300)); }),
            "The X display " + silent.display() + " does not answer");
}

}  // namespace

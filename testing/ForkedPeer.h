#pragma once
// Test helper: a peer of the code under test in a forked child (a server
// as another user, a squatter on a channel), with the two ways back that
// such a peer needs.  The child runs `body`; its answer is the peer's
// report, which the test reads once the child has ended.  The body says
// when it is ready (a listener bound, a folder made), and the constructor
// returns with that text, so the test acts only on a peer that is in
// place.  A body that fails before it said so makes the startup text
// "failed to start: <what>"; a failure of the body is its report, "error
// <what>".
//
// The test lets the peer go by finishing it (or by ending): the child sees
// its control descriptor become readable, so a killed test leaves nothing
// running.  finish() then reads the report to its end and collects the
// child.

#include <sys/types.h>

#include <functional>
#include <string>

#include "qocore/base/plat/UniqueFd.h"

namespace yarl_test {

class ForkedPeer {
 public:
  // What the body has of the test: its ready channel and its control
  // descriptor.
  class Child {
   public:
    // Says the peer is in place ("ready", or what the body says instead);
    // the test's constructor returns with the text.  Once only.
    void ready(const std::string& text = "ready");
    bool saidReady() const noexcept { return readyFd_ < 0; }
    // Readable (at its end) once the test has let the peer go or gone.
    int control() const noexcept { return control_; }

   private:
    friend class ForkedPeer;
    Child(int readyFd, int control) : readyFd_(readyFd), control_(control) {}
    int readyFd_;
    int control_;
  };

  explicit ForkedPeer(const std::function<std::string(Child&)>& body);
  ~ForkedPeer() { (void)finish(); }
  ForkedPeer(const ForkedPeer&) = delete;
  ForkedPeer& operator=(const ForkedPeer&) = delete;

  // What the body said when it was ready, else why it did not start.
  const std::string& startup() const noexcept { return startup_; }
  // Lets the peer go and answers its report once it has ended; "" after
  // the first call.
  std::string finish();

 private:
  pid_t pid_ = -1;
  std::string startup_;
  plat::UniqueFd control_;
  plat::UniqueFd report_;
};

}  // namespace yarl_test

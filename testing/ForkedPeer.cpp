/*
 * Runs a test's peer body in a forked child joined by three pipes: ready carries the startup text,
 * control stays open until finish(), and report carries the body's answer.
 */
#include "testing/ForkedPeer.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "qocore/base/plat/Exception.h"
#include "testing/Descriptors.h"

namespace yarl_test {

void ForkedPeer::Child::ready(const std::string& text) {
  if (readyFd_ < 0) return;
  writeAll(readyFd_, text);
  ::close(readyFd_);
  readyFd_ = -1;
}

ForkedPeer::ForkedPeer(const std::function<std::string(Child&)>& body) {
  int ready[2], control[2], report[2];
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(control, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    startup_ = "pipe failed";
    return;
  }
  // Nothing buffered is written twice.
  std::fflush(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(control[1]);
    ::close(report[0]);
    Child child(ready[1], control[0]);
    std::string log;
    std::string failure;
    try {
      log = body(child);
    } catch (const plat::Exception& e) {
      failure = e.str();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!failure.empty()) log = "error " + failure;
    // Has effect only if the body never called ready(): a body that returns "done" without it
    // gives "failed to start: done".
    child.ready("failed to start: " + (failure.empty() ? log : failure));
    writeAll(report[1], log);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(control[0]);
  ::close(report[1]);
  plat::UniqueFd readyFd(ready[0]);
  control_.reset(control[1]);
  report_.reset(report[0]);
  if (pid_ < 0) {
    startup_ = "fork failed";
    return;
  }
  // Ends once the child closes its ready end, in ready() or by exiting; the parent's copy is
  // already closed.
  startup_ = readToEnd(readyFd.get());
}

std::string ForkedPeer::finish() {
  // Closing control first lets a body waiting on it reach end of file and report; otherwise the
  // read below could block.
  control_.reset();
  std::string out = report_ ? readToEnd(report_.get()) : "";
  report_.reset();
  if (pid_ > 0) {
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  return out;
}

}  // namespace yarl_test

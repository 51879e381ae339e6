#pragma once
// yarl_test::Xvfb: a real X server without a screen, started for one test
// and ended by its process id however the test ends.
//
// The server picks a free display itself (-displayfd), so tests running
// side by side never race for a number; it listens on no TCP port.  It
// lives until it is ended or the test process ends, however (SIGKILL
// included: the kernel then kills it), whichever thread started it: it is
// forked from the process's spawner (testing/Spawner.h), so a thread that
// starts it may end before it.  Its standard output and error go to an
// in-memory file, which serverLog() returns and the start's failures
// quote.
//
//   yarl_test::Xvfb server;                 // 1280 x 800 x 24
//   yarl_test::XClient client(server.display());
//   ...
//   server.kill();                          // the server gone on purpose

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "qocore/base/plat/UniqueFd.h"
#include "testing/RunUntil.h"

namespace yarl_test {

struct XvfbScreen {
  int width = 1280;
  int height = 800;
  int depth = 24;
  // The Composite extension, which also brings the 32-bit ARGB visuals a
  // screen of another depth offers besides its own.
  bool composite = true;
  // The resolution the server reports (-dpi); 0 leaves the server's own.
  int dpi = 0;
  // An Xauthority file (-auth): the server then admits only clients that
  // present one of its cookies, as a desktop's server does.  None unless
  // named.
  std::string auth{};
  // How long the server may take to name its display: the tests' one
  // bound unless a test of the limit itself names another.
  std::chrono::milliseconds startLimit = kRunUntilBound;
};

class Xvfb {
 public:
  // Starts the server and waits until it names its display.  Throws
  // std::runtime_error, saying why and quoting the server's output, when
  // the screen is one no X server has, Xvfb is not installed, ends or
  // says nothing within the limit, or names its display in anything but a
  // decimal number and a line feed.  The refusals are those of the Python
  // starter too (testing/tests/data/xvfb-refusals.txt).
  explicit Xvfb(const XvfbScreen& screen = {});
  // Ends the server (kill()) if it still runs.
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N", for DISPLAY and XClient.
  const std::string& display() const { return display_; }
  int displayNumber() const { return number_; }
  // The server's process id; -1 once it was ended and reaped.
  pid_t pid() const { return pid_; }

  // Ends the server by its process id: SIGTERM, and SIGKILL when it has
  // not ended within `limit` (by default the tests' one bound, which a
  // loaded machine's slow end does not reach); reaps it either way.
  // Returns its wait status (-1 when it had been ended already).
  int kill(std::chrono::milliseconds limit = kRunUntilBound);

  // What the server wrote on its standard output and error so far (the
  // last 64 KiB at most).
  std::string serverLog() const;

 private:
  // Forks and execs the server with `args` (its path first), its output
  // going to log_; answers the read end of the descriptor it names its
  // display on.
  plat::UniqueFd spawn(std::vector<std::string> args);
  // The display the server names within `limit`; throws saying why not.
  int readDisplayNumber(const plat::UniqueFd& readEnd, std::chrono::milliseconds limit);
  // Waits until the server has ended and reaps it, storing its wait
  // status; false when it still runs at the deadline.
  bool reapBy(std::chrono::steady_clock::time_point deadline, int& status);

  pid_t pid_ = -1;
  // Readable once the server has ended (none where the kernel has no
  // pidfd_open: then kill() polls).
  plat::UniqueFd exited_;
  plat::UniqueFd log_;
  std::string display_;
  int number_ = -1;
};

}  // namespace yarl_test

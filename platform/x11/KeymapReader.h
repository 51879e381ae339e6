#pragma once
// Reads the X display's keymap off the loop: on a connection and a thread
// of its own, so that the keyboard library's round trips (it waits for
// each answer) hold up no turn of the program's loop, however long
// another client holds the server meanwhile (the client that changed the
// keymap may), and nothing that client makes the server send the
// program's other connections piles up behind them.  A reading is bounded
// as a whole; the loop learns of its end through a descriptor.
//
// The connection is opened with the display's others at start-up, and
// opened again by the next reading when a bound broke it.  Ending the
// reader ends a reading under way at once (its socket shut down).

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/Xcb.h"
#include "qocore/base/plat/Mutex.h"
#include "qocore/base/plat/UniqueFd.h"

namespace x11 {

class KeymapReader {
 public:
  // A keymap read, with the keyboard's state, and the keyboard library's
  // own words on the way (for the program's log).
  struct Reading {
    XkbKeymap keymap;
    XkbState state;
    std::vector<std::string> said;
    // Why there is no keymap; empty when there is one.
    std::string failure;
    // Whether the display did not answer, or the connection broke: a
    // later reading may succeed.
    bool unanswered = false;
  };

  // Connects to `displayName` within `deadline`.  Throws plat::Exception
  // when it cannot.
  KeymapReader(const std::string& displayName, Clock::time_point deadline);
  ~KeymapReader();
  KeymapReader(const KeymapReader&) = delete;
  KeymapReader& operator=(const KeymapReader&) = delete;

  // Starts a reading bounded by `limit` as a whole, after `delay` (a
  // retry's); none while one is under way.
  void start(std::chrono::milliseconds limit, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  bool reading() const noexcept { return thread_.joinable(); }
  // Readable once the reading under way has ended.
  int descriptor() const noexcept { return done_.get(); }
  // The reading that ended; none while it is under way.
  std::optional<Reading> take();

 private:
  void run(Clock::time_point deadline);
  Reading read(Clock::time_point deadline);

  std::string displayName_;
  plat::UniqueFd done_;
  std::thread thread_;
  // The connection and the reading's result, shared with the thread.
  plat::Mutex mutex_;
  Connection connection_;
  // Its descriptor, which ending the reader shuts down.
  int socket_ PLAT_GUARDED_BY(mutex_) = -1;
  bool extensionSetUp_ = false;
  bool cancelled_ PLAT_GUARDED_BY(mutex_) = false;
  // Wakes a retry's delay when the reader ends.
  plat::CondVar ending_;
  std::optional<Reading> result_ PLAT_GUARDED_BY(mutex_);
};

}  // namespace x11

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
// opened again by the next reading when a bound broke it.  The server
// sends it events nobody selects (every client hears of a change of the
// pointer's buttons, of the keys for one that did not ask otherwise): its
// thread, which lives as long as the reader, takes and drops them as they
// come, while idle and after each reading, so that neither the server nor
// xcb keeps them.  Ending the reader ends a reading under way at once
// (its socket shut down).
//
// While another client keeps changing the keymap (a typing tool binds a
// sign to a spare key for each letter), a reading waits until the changes
// pause: read meanwhile, it would cost the server and this process the
// time in which the program asks what each change made.  The wait is
// bounded, so that changes that never pause hold no reading up for long.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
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

  // When the keymap last changed, as far as the program heard (called on
  // the reader's thread).
  using LastChange = std::function<Clock::time_point()>;
  // How long the changes pause before a reading starts, and the most a
  // reading waits for that.
  static constexpr std::chrono::milliseconds kPause{100}, kLongestWaitForPause{1000};

  // Connects to `displayName` within `deadline`.  Throws plat::Exception
  // when it cannot.  With `lastChange`, a reading waits for a pause.
  KeymapReader(const std::string& displayName, Clock::time_point deadline, LastChange lastChange = {});
  ~KeymapReader();
  KeymapReader(const KeymapReader&) = delete;
  KeymapReader& operator=(const KeymapReader&) = delete;

  // Starts a reading bounded by `limit` as a whole, after `delay` (a
  // retry's); none while one is under way.
  void start(std::chrono::milliseconds limit, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // From start() until take() has taken its reading.
  bool reading() const noexcept { return reading_; }
  // Readable once the reading under way has ended.
  int descriptor() const noexcept { return done_.get(); }
  // The reading that ended; none while it is under way.
  std::optional<Reading> take();
  // Events the server sent the connection, taken and dropped (tests).
  uint64_t dropped() const noexcept { return dropped_.load(); }

 private:
  // A reading asked for: its bound, and when it starts.
  struct Asked {
    std::chrono::milliseconds limit;
    Clock::time_point at;
  };
  // The thread: waits for a reading asked, taking what the server sends
  // meanwhile.
  void run();
  Reading read(Clock::time_point deadline);
  // Takes and drops what the server sent, a bounded number at a time;
  // true when more may be there.
  bool drop();

  // When the reading asked starts: at its time, once the changes paused
  // or waited long enough.
  Clock::time_point startsAt(const Asked& asked) const;

  std::string displayName_;
  LastChange lastChange_;
  plat::UniqueFd done_;
  // Wakes the thread for a reading asked, or for its end.
  plat::UniqueFd wake_;
  bool reading_ = false;
  // The connection and the reading's result, shared with the thread.
  plat::Mutex mutex_;
  Connection connection_;
  // Its descriptor, which ending the reader shuts down.
  int socket_ PLAT_GUARDED_BY(mutex_) = -1;
  bool extensionSetUp_ = false;
  bool cancelled_ PLAT_GUARDED_BY(mutex_) = false;
  std::optional<Asked> asked_ PLAT_GUARDED_BY(mutex_);
  std::optional<Reading> result_ PLAT_GUARDED_BY(mutex_);
  std::atomic<uint64_t> dropped_{0};
  // Last: started once everything it uses is.
  std::thread thread_;
};

}  // namespace x11

#pragma once
// Asks the X display for the keys' core mapping the moment it notifies a
// change of the keymap, on a connection and a thread of its own that do
// nothing else, as a plain client asks that waits for its events: a
// typing tool (or a password manager's auto-type) binds a sign to a spare
// key for a few milliseconds only, while the program's loop may be busy
// drawing the key before.  The loop takes each answer with the change it
// answers: the notification's words, which every connection that selects
// them is sent alike but for the sequence, in the order the server made
// the changes.  Only its thread calls xcb on its connection, never the
// loop's, even to send: xcb reads a reply that has begun to come whole,
// waiting for the rest, in its polls and flushes too, so that a server
// stopped mid-reply would hold whoever called.
//
// The notifications read at once share one question, whose answer says
// what the last of them made.  At most kMostKept answers wait for the
// loop; past them the oldest is dropped, and from then on the loop waits
// for no answer it does not find.  A question the server does not answer
// within the limit (another client holds it) is given up: its changes
// are answered with no mapping, and its answer, when it comes, is kept
// as the latest word on them (takeLate).

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/Xcb.h"
#include "qocore/base/plat/Mutex.h"
#include "qocore/base/plat/UniqueFd.h"

namespace x11 {

// The keys' core mapping as an answer gave it: `perKey` signs a key, from
// key `first` on.
struct CoreMapping {
  uint8_t first = 0;
  uint8_t perKey = 0;
  std::vector<uint32_t> signs;
};

// The mapping an answer to a question for every key from `first` on
// gives; none when it gives none.
std::optional<CoreMapping> coreMappingOf(const xcb_get_keyboard_mapping_reply_t* reply, uint8_t first);

// Selects the keyboard extension's notifications of a changed keymap (a
// new one, or a changed part) on a connection whose extension is set up.
void selectKeymapChanges(xcb_connection_t* c);

// Whether `event` is the server's own notification that the keymap of
// keyboard `device` changed, the keyboard extension's events counting
// from `firstEvent` (0: no extension).  The server tells of every
// keyboard behind the core one as well (each change of the core mapping
// reaches them all): their keymaps are not what the core keys type by,
// and their notifications come with the core one's, one change thrice.
bool isKeymapChange(const xcb_generic_event_t& event, uint8_t firstEvent, uint8_t device) noexcept;

class MappingAsker {
 public:
  // A notification's words but its sequence.
  using Change = std::array<uint8_t, 32>;
  static Change changeOf(const xcb_generic_event_t& event) noexcept;
  // The server's time of the change (its words say it).
  static uint32_t timeOf(const Change& change) noexcept;

  struct Answer {
    Change change;
    // Null when the question was given up.
    std::shared_ptr<const CoreMapping> mapping;
  };

  static constexpr size_t kMostKept = 1024;

  // Connects to `displayName` and selects the notifications of keyboard
  // `device` (the core one) within `deadline`; a question waits at most
  // `limit` for its answer.  Throws plat::Exception when it cannot.
  MappingAsker(const std::string& displayName, uint8_t device, Clock::time_point deadline,
               std::chrono::milliseconds limit);
  ~MappingAsker();
  MappingAsker(const MappingAsker&) = delete;
  MappingAsker& operator=(const MappingAsker&) = delete;

  // Readable once answers came (or the connection broke) since drain().
  int descriptor() const noexcept { return ready_.get(); }
  void drain() noexcept;
  // The answer to `change`, once its question was answered or given up:
  // the answers to earlier changes are dropped.  None while it is not
  // heard yet; `unheard` says it never will be (the asker heard a later
  // change first, dropped its answer, or its connection broke), or that
  // it was not heard within the limit from the first look for it.
  std::optional<Answer> take(const Change& change, bool& unheard);
  // When it last heard of a change (the start without one); any thread.
  Clock::time_point lastHeard() const noexcept { return Clock::time_point(Clock::duration(lastHeard_.load())); }
  // The answer that came late for a question given up whose changes
  // include `change`, once (`came`; null when it says nothing).
  std::shared_ptr<const CoreMapping> takeLate(const Change& change, bool& came);
  // Whether its connection broke: it answers nothing more.
  bool broken() const noexcept;
  void setLimit(std::chrono::milliseconds limit) noexcept { limit_ = limit.count(); }
  // Questions asked, the changes they ask about (counted as they are
  // asked), and the questions answered, as one look sees them (tests).
  struct Counts {
    uint64_t asked, heard, answered;
  };
  Counts counts() const noexcept;
  // While held, its thread reads nothing and takes no answer, as a thread
  // the system gives no time (tests).
  void holdForTests(bool held) noexcept;

 private:
  // Changes heard and the question that answers them.
  struct Pending {
    unsigned sequence;
    Clock::time_point deadline;
    std::vector<Change> changes;
    // Answered with no mapping, its answer still to come.
    bool givenUp;
  };
  // The change the loop waits for, not heard yet.
  struct Awaited {
    Change change;
    Clock::time_point deadline;
    bool expired;
  };
  struct Late {
    std::vector<Change> changes;
    std::shared_ptr<const CoreMapping> mapping;
  };
  // Questions given up whose answers are still awaited, at most.
  static constexpr size_t kMostPending = 64;
  void run();
  // Reads what came, through `next` (xcb's events from the socket, or
  // those already queued); true when the connection broke.
  bool readEvents(std::vector<Change>& heard, xcb_generic_event_t* (*next)(xcb_connection_t*));
  // Asks about the changes heard.
  void ask(std::vector<Change> heard);
  // Hands on the answers that came, and gives up those past their bound.
  void takeAnswers();
  // When the first question not given up is.
  std::optional<Clock::time_point> nextDeadline() const;
  void publish(const std::vector<Change>& changes, std::shared_ptr<const CoreMapping> mapping);

  std::chrono::milliseconds limit() const noexcept { return std::chrono::milliseconds(limit_.load()); }

  std::atomic<std::chrono::milliseconds::rep> limit_;
  const uint8_t device_;
  Connection connection_;
  plat::UniqueFd ready_;
  // Wakes the thread for its end.
  plat::UniqueFd wake_;
  std::deque<Pending> pending_;
  mutable plat::Mutex mutex_;
  std::deque<Answer> answers_ PLAT_GUARDED_BY(mutex_);
  std::optional<Late> late_ PLAT_GUARDED_BY(mutex_);
  std::optional<Awaited> awaited_ PLAT_GUARDED_BY(mutex_);
  bool broken_ PLAT_GUARDED_BY(mutex_) = false;
  bool dropped_ PLAT_GUARDED_BY(mutex_) = false;
  bool cancelled_ PLAT_GUARDED_BY(mutex_) = false;
  bool heldForTests_ PLAT_GUARDED_BY(mutex_) = false;
  plat::CondVar released_;
  uint64_t asked_ PLAT_GUARDED_BY(mutex_) = 0;
  uint64_t answered_ PLAT_GUARDED_BY(mutex_) = 0;
  uint64_t heard_ PLAT_GUARDED_BY(mutex_) = 0;
  std::atomic<Clock::rep> lastHeard_{0};
  // Last: started once everything it uses is.
  std::thread thread_;
};

}  // namespace x11

#pragma once
// Asks the X display for the keys' core mapping the moment it notifies a
// change of the keymap, on a connection of its own, as a plain client
// asks that waits for its events: a typing tool (or a password manager's
// auto-type) binds a sign to a spare key for a few milliseconds only,
// while the program's loop may be busy drawing the key before.  Its
// thread does nothing else; the loop, which reads the same notification
// on its own connection and is often woken first, asks too (askFirst):
// whichever reads a change first asks.  The loop takes each answer with
// the change it answers: the notification's words, which every
// connection that selects them is sent alike but for the sequence, in
// the order the server made the changes.
//
// The connection is spoken to directly, not through xcb, so that the
// loop only ever writes to it, never waiting: xcb reads a reply that has
// begun to come whole, waiting for the rest, in its polls and flushes
// too, so that a server stopped mid-reply would hold whoever called.
// The thread alone reads, keeping what came until its packet is whole.
//
// The notifications read at once share one question, whose answer says
// what the last of them made.  At most kMostKept answers wait for the
// loop; past them the oldest is dropped, and from then on the loop waits
// for no answer it does not find.  A question the server does not answer
// within the limit (another client holds it) is given up: its changes
// are answered with no mapping, and its answer, when it comes, is kept
// as the latest word on them (takeLate).  At most kMostAsked questions
// wait for their answers; changes heard past them are answered with no
// mapping in their turn (kMostAsked says why).
//
// A stream out of step is a broken stream, as one the server closed:
// an answer whose counts no question of ours has (no signs a key, or
// more or fewer signs than the keys asked about, which is also what an
// answer the reader cut, longer than any answer may be, holds: its head
// alone), or a question past its bound while part of a packet waits
// (the server stopped in the middle of it, or its length said more than
// came).  What the stream holds past such a packet is no packet's start,
// and every later question would wait its bound for an answer that
// cannot come.  The asker then hangs up and answers nothing more: the
// display's own connection asks in its place (Keyboard.h), as when the
// asker could not connect.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/PacketReader.h"
#include "platform/x11/Xcb.h"
#include "qocore/base/plat/Mutex.h"
#include "qocore/base/plat/UniqueFd.h"

namespace x11 {

// The most questions about the keymap under way on one connection: the
// display's questions not yet passed by the keys, the asker's not yet
// answered.  A change heard past them asks nothing: it is answered with
// no mapping in its turn, the keys it names typing as before until the
// keymap reading that covers it ends.  Past the bound the server is far
// behind, or answers nothing (another client holds it): more questions
// would not be answered sooner, and a question asked for each change as
// it is handed on would hold the keys its bound, change after change,
// where the reading holds them once.
inline constexpr size_t kMostAsked = 64;

// The keys' core mapping as an answer gave it: `perKey` signs a key, from
// key `first` on.
struct CoreMapping {
  uint8_t first = 0;
  uint8_t perKey = 0;
  std::vector<uint32_t> signs;
};

// The mapping an answer to a question for `keys` keys from `first` on
// gives (the reply's bytes, whole); none when it gives none, or when its
// counts answer no such question: no signs a key, or more or fewer signs
// than `keys` times the signs a key it says.
std::optional<CoreMapping> coreMappingOf(std::span<const uint8_t> reply, uint8_t first, unsigned keys);
std::optional<CoreMapping> coreMappingOf(const xcb_get_keyboard_mapping_reply_t* reply, uint8_t first, unsigned keys);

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
  static Change changeOf(std::span<const uint8_t, 32> event) noexcept;
  // The server's time of the change (its words say it).
  static uint32_t timeOf(const Change& change) noexcept;

  struct Answer {
    Change change;
    // Null when the question was given up, or the stream broke before
    // its answer came.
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
  // change first, dropped its answer, or its stream broke), or that it
  // was not heard within the limit from the first look for it.
  std::optional<Answer> take(const Change& change, bool& unheard);
  // The loop read `change` (made once the asker listened) off its own
  // connection: unless the asker asked already, the question goes now,
  // from the calling thread, which only writes what the socket takes at
  // once.  A flood costs at most a question a change, as for a client
  // that asks whenever it is told of one, and only while the loop reads
  // the changes before the asker's thread does.  Not while kMostAsked
  // questions wait or a question waits to be written (the server reads
  // none): the asker's own reading asks then.
  void askFirst(const Change& change);
  // When it last heard of a change (the start without one); any thread.
  Clock::time_point lastHeard() const noexcept { return Clock::time_point(Clock::duration(lastHeard_.load())); }
  // The answer that came late for a question given up whose changes
  // include `change`, once (`came`; null when it says nothing).
  std::shared_ptr<const CoreMapping> takeLate(const Change& change, bool& came);
  // Whether its stream broke (the server closed it, or it went out of
  // step: see above): it answers nothing more.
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
    // The question's, counted from the connection's first request; 0
    // when none was asked (too many wait).
    uint64_t sequence;
    Clock::time_point deadline;
    std::vector<Change> changes;
    // Answered with no mapping, its answer (if asked) still to come.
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
  // The changes of one millisecond it remembers having heard: past them,
  // a change of that millisecond the loop reads is taken as heard.
  static constexpr size_t kMostHeardThen = 64;

  // The keyboard extension set up and its notifications selected, within
  // `deadline`; throws when the server refuses or does not answer.
  void setUp(const std::string& displayName, Clock::time_point deadline);
  // Sends `request` and waits for its reply by `deadline` (the set-up
  // only); the changes heard meanwhile are kept for the thread.
  std::vector<uint8_t> roundTrip(const std::vector<uint8_t>& request, Clock::time_point deadline, const char* what);
  void run();
  // One round: reads, asks and answers, and says what the wait after it
  // waits for (`events` on the stream, until `deadline`); false once the
  // stream broke.
  bool round(std::vector<Change>& heard, short& events, std::optional<Clock::time_point>& deadline);
  // Hands on the packets read whole: the changes into `heard`, the
  // answers to their questions.  False at an answer no question of ours
  // has: the stream is out of step from there on.
  bool takePackets(std::vector<Change>& heard);
  void hearEvent(const PacketReader::Packet& packet, std::vector<Change>& heard);
  void answer(uint16_t sequence, std::shared_ptr<const CoreMapping> mapping) PLAT_REQUIRES(mutex_);
  // Asks about the changes heard that the loop has not asked about.
  void ask(std::vector<Change> heard) PLAT_REQUIRES(mutex_);
  // Queues one question for `changes`; none past kMostAsked.
  void send(std::vector<Change> changes) PLAT_REQUIRES(mutex_);
  // Queues a request; its sequence.
  uint64_t queue(const std::vector<uint8_t>& request) PLAT_REQUIRES(mutex_);
  // Writes what the socket takes at once of the requests queued.
  void write() PLAT_REQUIRES(mutex_);
  // Answers with no mapping, in their turn, the questions past their
  // bound and the changes never asked about.
  void giveUp() PLAT_REQUIRES(mutex_);
  // When the first question not given up is; whether one asked is past
  // its bound at `now`.
  std::optional<Clock::time_point> nextDeadline() const PLAT_REQUIRES(mutex_);
  bool overdue(Clock::time_point now) const PLAT_REQUIRES(mutex_);
  // The stream closed or out of step: nothing more is answered, and the
  // server is told so.
  void breakOff() PLAT_REQUIRES(mutex_);
  void publish(const std::vector<Change>& changes, std::shared_ptr<const CoreMapping> mapping) PLAT_REQUIRES(mutex_);

  std::chrono::milliseconds limit() const noexcept { return std::chrono::milliseconds(limit_.load()); }

  std::atomic<std::chrono::milliseconds::rep> limit_;
  const uint8_t device_;
  plat::UniqueFd stream_;
  // The keys the questions ask about, and where the keyboard extension's
  // events are numbered from.
  uint8_t firstKey_ = 0, lastKey_ = 0, firstEvent_ = 0;
  // Read by the thread alone (and the set-up before it starts).
  PacketReader reader_;
  std::vector<Change> heardInSetUp_;
  plat::UniqueFd ready_;
  // Wakes the thread for its end.
  plat::UniqueFd wake_;
  // Never held while the server is waited for.
  mutable plat::Mutex mutex_;
  // The last request's sequence, and the bytes of requests not written.
  uint64_t sequence_ PLAT_GUARDED_BY(mutex_) = 0;
  std::vector<uint8_t> unwritten_ PLAT_GUARDED_BY(mutex_);
  bool writeFailed_ PLAT_GUARDED_BY(mutex_) = false;
  // Questions in the order sent, by either thread, and how many of them
  // were asked.
  std::deque<Pending> pending_ PLAT_GUARDED_BY(mutex_);
  size_t waiting_ PLAT_GUARDED_BY(mutex_) = 0;
  // Changes the loop asked about that the asker has not read yet.
  std::deque<Change> askedFirst_ PLAT_GUARDED_BY(mutex_);
  // The changes the asker read last, all of one millisecond (at most
  // kMostHeardThen of them).
  std::vector<Change> heardThen_ PLAT_GUARDED_BY(mutex_);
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

#pragma once
// The way a connection of ours that the loop reads takes what the X
// server sends: its events and the answers to its requests.  The outbox
// (Outbox.h) keeps the answers as they arrive; only the inbox takes them
// from it.  The inbox is the connection's reading side whole: it joins
// the owner's run loop with the connection's socket and its own wake
// (joinLoop), and holds in one step (hold).
//
// The connections a display opens, and how each is read and written:
//
//  - The display's own (the host's, XHost.h) and each clipboard's
//    (Clipboard.h): read on the loop's thread through their inbox only,
//    and written through their outbox only, as far as the socket takes
//    it now (SendRoom.h).
//  - The keymap reader's (KeymapReader.h): its thread alone reads and
//    writes, through the keyboard library's round trips, each reading
//    bounded by the connection's watchdog; idle, it takes and drops what
//    the server sends (KeymapReader::drop), a bounded number at a time.
//    The loop only starts a reading and takes its end.
//  - The keymap asker's stream (MappingAsker.h), spoken to without xcb:
//    its thread alone reads, through a PacketReader (PacketReader.h),
//    never waiting; the loop writes a question there (askFirst) only as
//    far as the socket takes it at once.  A stream out of step is broken,
//    and the display's own connection asks in its place.
//
// Each xcb connection (the first three) reads the server through a relay
// of its own (PacketRelay.h), which hands xcb only whole packets: xcb
// reads the rest of a packet whose head it has read with a wait nothing
// bounds, in its polls for events and answers and in its flushes alike,
// so without the relay a server stopped in the middle of a reply would
// hold whoever called.  A reply begun is thus, for every wait and turn
// here, a reply not yet come.  The waits that remain, each bounded, are
// listed in CONTRIBUTING.md ("What reaches the X server").
//
// The rule, for every connection and on every path (a turn of the loop,
// the pass before it waits, a wait for an answer or an event):
//
//  - Events and answers are handed on in the order the server sent them.
//    An event carries the sequence of the last request the server had
//    taken when it sent it, so the answer to request n precedes every
//    event of sequence n or later, and follows every earlier one.  (The
//    events request n itself causes, a grab's focus changes say, carry n
//    and come before its answer: no request of ours with an answer has
//    any whose order counts.)  xcb keeps the two apart, read together in
//    one read of the socket; the inbox puts them back in turn.  Each
//    answer's callback gets its request's sequence.
//  - A turn reads the socket only once everything read before has been
//    handed on: xcb reads the socket when it is asked for an event it
//    does not hold or for an answer that has not come, so an answer is
//    looked for only where that reads nothing (it was sent before an
//    event already read) or where nothing read waits to be handed on.
//    What a turn holds and has not handed on is then one read of the
//    socket at most, however much another client floods the connection
//    while an answer is held back.  (A hold for an answer, below, reads
//    for that answer, and keeps what came before it within kMaxKept.)
//  - A wait (a paste's, a copy's) takes only what it waits for, out of
//    turn: its own answer, or the first event it accepts.  Everything
//    else it reads stays here, in order, for the owner's next turn; at
//    most kMaxKept events.  Past that a flood is dropped, but for the
//    events the owner says change its state (setStateKey: a window's
//    destruction, a selection's loss), each kept in place of an earlier
//    one of the same key past the bound, so that what the owner learns
//    from them is never lost and they stay few.  Only a wait keeps
//    events past kMaxKept (a turn keeps one read's worth, a hold ends at
//    the bound), so only an owner that waits keys them.
//  - A turn takes a round's share, then yields, by the program's one rule
//    for every reader (qocore/base/io/ReadShare.h): at most
//    kEventsPerTurn events, its count, and, as the safety that rule
//    gives a reader whose messages run the program's handlers (which may
//    lay out and draw), none more once kTurnTime has passed since it
//    began; the rest come at the next turn (its wake), after the loop has
//    served its other sources.  A run of pointer motion in
//    one window read together is handed on as its last motion, as
//    toolkits merge it; an answer between ends the run, and everything
//    else keeps its place.
//  - Whatever may have read the socket (a flush, a question for an
//    answer, a wait) leaves what it read in xcb's queue, where the
//    descriptor no longer shows it: the inbox looks there after each
//    (wakeIfWaiting) and makes its wake descriptor readable, so that the
//    owner's next turn takes it without waiting for more.  (A library's
//    round trip, a pointer shape's first load, is followed by a flush.)
//  - Every event is heard (setOnRead) as it is read off the connection,
//    whatever is held, before anything is handed on: what must be asked
//    of the server at once is asked then (a key a typing tool binds for a
//    moment, before it is bound again).
//  - While held (a change of keymap being read), nothing is handed on:
//    the events after the change wait for the keymap they type with.  The
//    socket is still read, a turn's share at a time, so that each event
//    is heard as it comes.  Once kMaxKept events are kept the hold is
//    given up and they go on without it: keeping more would drop some,
//    and leaving them to the server would pile a flood up there for as
//    long as the hold lasts, which another client's grab decides.  While
//    held for an answer
//    (holdForAnswer), the events after the current one wait for it: it is
//    handed on first, out of turn, as soon as it comes, and what came
//    before it waits with the rest.
//
// The owners add what the program makes of the events: the display host
// queues input and what the windows are told behind it (XInput.cpp: a key
// takes the key window of the time it is handled); the clipboards serve
// other clients' requests.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "platform/x11/Outbox.h"
#include "platform/x11/Xcb.h"
#include "qocore/base/plat/UniqueFd.h"

namespace runloop {
class RunLoop;
class Source;
}  // namespace runloop

namespace x11 {

class Inbox {
 public:
  // The most events one turn hands on, the longest it hands on for, and
  // the most a wait keeps for later.
  static constexpr size_t kEventsPerTurn = 512;
  static constexpr std::chrono::milliseconds kTurnTime{20};
  static constexpr size_t kMaxKept = 4096;

  using Handler = std::function<void(xcb_generic_event_t* event)>;
  using Wanted = std::function<bool(const xcb_generic_event_t* event)>;
  // The state an event changes, as a key: one later event of the same key
  // says all an earlier one did.  None for an event whose loss in a flood
  // costs nothing (input, another client's request).  Read only past
  // kMaxKept, where only a wait keeps events.
  using StateKey = std::function<std::optional<uint64_t>(const xcb_generic_event_t* event)>;
  // Hears an event read off the connection; it may send requests, and
  // reads no event itself.
  using Heard = std::function<void(const xcb_generic_event_t& event)>;

  // Sets itself as the outbox's hook after a flush.
  Inbox(Connection& connection, Outbox& outbox);
  ~Inbox();
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  // Takes each event handed on.  It may end the inbox's owner.
  void setHandler(Handler handler) { handler_ = std::move(handler); }
  void setStateKey(StateKey key) { stateKey_ = std::move(key); }
  void setOnRead(Heard heard) { heard_ = std::move(heard); }

  // Joins `loop`: the connection's socket and the inbox's wake become its
  // sources.  `turn` runs when either is ready (with `read` for the
  // socket; it calls dispatch), `writable` when the socket takes more
  // after watchWritable.  Either may end the owner.
  void joinLoop(runloop::RunLoop& loop, std::function<void(bool read)> turn, std::function<void()> writable = nullptr);
  // Leaves the loop (the connection is gone); also at the end.
  void leaveLoop() noexcept;
  // One call of `writable` once the socket takes more.
  void watchWritable();
  // Readable while something read waits to be handed on (tests).
  int wakeDescriptor() const noexcept { return wake_.get(); }

  // One turn: hands on what has come, in order, within kEventsPerTurn and
  // kTurnTime; with `read` it reads the socket as it needs.  The wake is
  // cleared first and set again when something is left.  False when the
  // inbox or its connection went meanwhile.
  bool dispatch(bool read);
  // Sends what fits and waits until the answer to `ticket` has come, at
  // most until `deadline`, then hands it to its callback alone; false at
  // the deadline or when the connection broke.  The callback of a late
  // answer runs in its turn, unless forgotten: one that writes into the
  // waiter's frame must own what it writes into (a shared slot).
  [[nodiscard]] bool wait(Outbox::Ticket ticket, Clock::time_point deadline);
  // Whether the answer to `ticket` has come (handed on now) or was never
  // pending; never waits.
  bool answered(Outbox::Ticket ticket);
  // Takes the first event `wanted` accepts, from what was read before or
  // from the server, at most until `deadline`; null at the deadline or
  // when the connection broke.  With `after`, only an event the server
  // sent after it answered request `after` is taken (one before it, of a
  // state since changed, is left in its turn).
  Event waitFor(Clock::time_point deadline, const Wanted& wanted, std::optional<unsigned> after = std::nullopt);
  // Looks through xcb's queue and the answers that came: the wake is
  // readable from here on exactly when something waits to be handed on
  // (and the inbox is not held).  True when something waits.
  bool wakeIfWaiting();

  // While held, nothing is handed on, until release() (which asks for a
  // turn) or until kMaxKept events are kept, which gives the hold up.
  void hold();
  void release();
  bool held() const noexcept { return held_; }
  // From the event being handed on, the events after it wait until the
  // answer to `ticket` has been handed on, which goes first, out of turn,
  // as soon as it comes; at most until `deadline` (another client may
  // hold the server), or until kMaxKept events came before it, after which
  // they go on and the answer comes in its turn (a hold for it again is
  // no hold).
  void holdForAnswer(Outbox::Ticket ticket, Clock::time_point deadline);
  // Drops what waits and every hold (the connection is gone).
  void clear() noexcept;

  // Events kept for a later turn, and dropped past kMaxKept (tests).
  size_t kept() const noexcept { return events_.size(); }
  size_t dropped() const noexcept { return dropped_; }
  // Events handed on so far, and motions merged into a later one (tests).
  size_t handed() const noexcept { return handed_; }
  size_t merged() const noexcept { return merged_; }
  // Turns taken so far, each a call of dispatch() (tests).
  size_t turns() const noexcept { return turns_; }

 private:
  // The dispatch() calls under way, innermost first: the destructor tells
  // each that the inbox went in one of its calls.
  struct Frame {
    bool gone;
    Frame* outer;
  };
  // Takes the next event from xcb (reading the socket with `read`, which
  // xcb does only when its queue is empty) behind those kept; false when
  // there was none.
  bool take(bool read);
  // Keeps an event for a later turn, within kMaxKept.
  void keep(Event event);
  // Keeps an event just read, and lets it be heard.
  void keepHeard(Event event);
  // A turn while held: reads, up to kMaxKept kept.
  void readWhileHeld(bool read);
  // dispatch()'s loop, and its step for a hold for an answer: true when
  // the answer was handed on.
  void handOn(const Frame& frame, bool read);
  bool handHeldAnswer();
  void keepWhatWasRead();
  // Whether the first event kept is a motion the next one replaces.
  bool mergedIntoNext();
  void setWake() noexcept;
  void clearWake() noexcept;

  Connection& connection_;
  Outbox& outbox_;
  Handler handler_;
  StateKey stateKey_;
  Heard heard_;
  // Events read and not handed on yet, in the order the server sent them.
  std::deque<Event> events_;
  // The sequence of the last event taken from xcb, none before the first.
  std::optional<unsigned> newest_;
  plat::UniqueFd wake_;
  runloop::RunLoop* loop_ = nullptr;
  runloop::Source* socketSource_ = nullptr;
  runloop::Source* wakeSource_ = nullptr;
  // Ends a hold for an answer at its deadline.
  plat::UniqueFd holdTimer_;
  runloop::Source* holdTimerSource_ = nullptr;
  bool held_ = false;
  Outbox::Ticket heldFor_ = 0;
  // A hold given up for the events that came before its answer.
  Outbox::Ticket abandoned_ = 0;
  size_t dropped_ = 0;
  size_t handed_ = 0;
  size_t merged_ = 0;
  size_t turns_ = 0;
  Frame* frames_ = nullptr;
};

}  // namespace x11

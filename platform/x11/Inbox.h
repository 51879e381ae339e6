#pragma once
// The one way a connection of ours takes what the X server sends: its
// events and the answers to its requests (which the outbox keeps as they
// arrive, Outbox.h).  Nothing else of ours asks xcb for an event.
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
//    one read of the socket; the inbox puts them back in turn.
//  - A wait (a paste's, a copy's) takes only what it waits for, out of
//    turn: its own answer, or the first event it accepts.  Everything
//    else it reads stays here, in order, for the owner's next turn; at
//    most kMaxKept events, beyond which a flood is dropped (its sender's
//    own bound ends its wait).
//  - One turn hands on at most kEventsPerTurn events, so that a flood
//    from another client holds no turn for long; the rest come at the
//    next turn, after the loop has served its other sources.
//  - Whatever may have read the socket (a flush, a question for an
//    answer, a wait) leaves what it read in xcb's queue, where the
//    descriptor no longer shows it: the inbox looks there after each
//    (wakeIfWaiting) and makes its wake descriptor readable, so that the
//    owner's next turn takes it without waiting for more.  (A library's
//    round trip, a pointer shape's first load, is followed by a flush.)
//  - While held (a change of keymap being read), nothing is handed on: the
//    events after the change wait for the keymap they type with.
//
// The owners add what the program makes of the events: the display host
// queues input and what the windows are told behind it in one order
// (XInput.cpp: a key takes the key window of the time it is handled);
// the clipboards serve other clients' requests.

#include <xcb/xcb.h>

#include <deque>
#include <functional>
#include <optional>

#include "platform/x11/Outbox.h"
#include "platform/x11/Xcb.h"
#include "qocore/base/plat/UniqueFd.h"

namespace x11 {

class Inbox {
 public:
  // The most events one turn hands on, and a wait keeps for later.
  static constexpr size_t kEventsPerTurn = 512;
  static constexpr size_t kMaxKept = 4096;

  using Handler = std::function<void(xcb_generic_event_t* event)>;
  using Wanted = std::function<bool(const xcb_generic_event_t* event)>;

  // Sets itself as the outbox's hook after a flush.
  Inbox(Connection& connection, Outbox& outbox);
  ~Inbox();
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  // Takes each event handed on.  It may end the inbox's owner.
  void setHandler(Handler handler) { handler_ = std::move(handler); }
  // Readable while something read waits to be handed on: the owner's loop
  // source turns on it.
  int wakeDescriptor() const noexcept { return wake_.get(); }

  // One turn: hands on what has come, in order, at most kEventsPerTurn
  // events; with `read` it reads the socket as it needs.  The wake is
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
  // The sequence of the last answer a wait took: the events the server
  // sent after it carry it or a later one.
  unsigned lastWaitedAnswer() const noexcept { return lastWaited_; }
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

  // While held, nothing is handed on; release() asks for a turn.
  void hold() noexcept { held_ = true; }
  void release();
  bool held() const noexcept { return held_; }
  // Drops what waits (the connection is gone).
  void clear() noexcept;

  // Events kept for a later turn, and dropped past kMaxKept (tests).
  size_t kept() const noexcept { return events_.size(); }
  size_t dropped() const noexcept { return dropped_; }
  // Events handed on so far (tests).
  size_t handed() const noexcept { return handed_; }

 private:
  // The dispatch() calls under way, innermost first: the destructor tells
  // each that the inbox went in one of its calls.
  struct Frame {
    bool gone;
    Frame* outer;
  };
  // Takes the next event from xcb (reading the socket with `read`) behind
  // those kept; false when there was none.
  bool take(bool read);
  // Keeps an event for a later turn, within kMaxKept.
  void keep(Event event);
  // dispatch()'s loop.
  void handOn(const Frame& frame, bool read);
  void setWake() noexcept;
  void clearWake() noexcept;

  Connection& connection_;
  Outbox& outbox_;
  Handler handler_;
  // Events read and not handed on yet, in the order the server sent them.
  std::deque<Event> events_;
  plat::UniqueFd wake_;
  bool held_ = false;
  size_t dropped_ = 0;
  size_t handed_ = 0;
  unsigned lastWaited_ = 0;
  Frame* frames_ = nullptr;
};

}  // namespace x11

#include "platform/x11/Inbox.h"

#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "platform/runloop/RunLoop.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/LogSrc.h"

namespace x11 {

namespace {

PLAT_LOG_SOURCE(vlog, "X11Inbox");

// Whether an event of `sequence` came after the answer to request
// `answer` (or was made by that request, which goes before its answer).
bool sentAfter(unsigned sequence, unsigned answer) noexcept { return !sentBefore(sequence, answer); }

// A motion the server made (one another client sent is not the pointer's).
bool isMotion(const xcb_generic_event_t* e) noexcept { return e->response_type == XCB_MOTION_NOTIFY; }

}  // namespace

Inbox::Inbox(Connection& connection, Outbox& outbox)
    : connection_(connection),
      outbox_(outbox),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      holdTimer_(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
  if (!wake_) throw plat::SystemException("eventfd", errno);
  if (!holdTimer_) throw plat::SystemException("timerfd_create", errno);
  outbox_.setAfterFlush([this] { (void)wakeIfWaiting(); });
}

Inbox::~Inbox() {
  for (Frame* f = frames_; f; f = f->outer) f->gone = true;
  outbox_.setAfterFlush(nullptr);
  leaveLoop();
}

void Inbox::joinLoop(runloop::RunLoop& loop, std::function<void(bool read)> turn, std::function<void()> writable) {
  leaveLoop();
  loop_ = &loop;
  // Each callout carries one kind, and may end the owner: nothing of the
  // inbox is touched after it.
  socketSource_ = loop.addSource(
      connection_.fd(),
      [turn, writable](unsigned type, int) {
        if (type & runloop::kReadCallBack)
          turn(true);
        else if ((type & runloop::kWriteCallBack) && writable)
          writable();
      },
      runloop::kReadCallBack);
  wakeSource_ = loop.addSource(
      wake_.get(), [turn](unsigned, int) { turn(false); }, runloop::kReadCallBack);
  holdTimerSource_ = loop.addSource(
      holdTimer_.get(),
      [this, turn](unsigned, int) {
        uint64_t expirations;
        if (::read(holdTimer_.get(), &expirations, sizeof expirations) <= 0 || !heldFor_) return;
        vlog().info("The X display did not answer in time: the events held for its answer go on");
        heldFor_ = 0;
        turn(false);
      },
      runloop::kReadCallBack);
}

void Inbox::leaveLoop() noexcept {
  if (!loop_) return;
  if (socketSource_) loop_->removeSource(socketSource_);
  if (wakeSource_) loop_->removeSource(wakeSource_);
  if (holdTimerSource_) loop_->removeSource(holdTimerSource_);
  socketSource_ = wakeSource_ = holdTimerSource_ = nullptr;
  loop_ = nullptr;
}

void Inbox::watchWritable() {
  if (socketSource_) loop_->enableCallBacks(socketSource_, runloop::kWriteCallBack);
}

void Inbox::setWake() noexcept { (void)::eventfd_write(wake_.get(), 1); }

void Inbox::clearWake() noexcept {
  eventfd_t ignored;
  (void)::eventfd_read(wake_.get(), &ignored);
}

void Inbox::keep(Event event) {
  if (events_.size() < kMaxKept) {
    events_.push_back(std::move(event));
    return;
  }
  // Past the bound a change of state is kept all the same, in place of
  // an earlier one of its key kept past the bound: what the owner learns
  // from them is whole, and they stay as few as the states they change.
  const std::optional<uint64_t> key = stateKey_ ? stateKey_(event.get()) : std::nullopt;
  if (key) {
    for (size_t i = events_.size(); i-- > kMaxKept;)
      if (stateKey_(events_[i].get()) == key) {
        events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    events_.push_back(std::move(event));
    return;
  }
  if (dropped_++ == 0) vlog().info("Events from the X display came faster than they were taken: the rest are dropped");
}

bool Inbox::take(bool read) {
  if (!connection_.good()) return false;
  xcb_connection_t* c = connection_.get();
  Event event{read ? xcb_poll_for_event(c) : xcb_poll_for_queued_event(c)};
  if (!event) return false;
  newest_ = event->full_sequence;
  keepHeard(std::move(event));
  return true;
}

void Inbox::keepHeard(Event event) {
  // Kept first, then heard from a copy: hearing may read more in behind
  // it (a flush), and keeping may drop it.
  const xcb_generic_event_t heard = *event;
  keep(std::move(event));
  if (heard_) heard_(heard);
}

void Inbox::readWhileHeld(bool read) {
  // A turn's share at a time; what xcb still holds past it comes at the
  // next turn.
  size_t taken = 0;
  while (taken < kEventsPerTurn && events_.size() < kMaxKept && take(read)) ++taken;
  if (events_.size() >= kMaxKept) {
    // So much came behind the hold that keeping more would drop some, and
    // leaving it to the server would pile a flood up there for as long as
    // the hold lasts (another client's grab may make it last): the events
    // go on without what they waited for, as behind an answer.
    vlog().info("Events from the X display came faster than the keymap was read: they go on without it");
    held_ = false;
  }
  if (taken == kEventsPerTurn || !held_) setWake();
}

bool Inbox::dispatch(bool read) {
  ++turns_;
  clearWake();
  Frame frame{false, frames_};
  frames_ = &frame;
  // Restored on every way out, a handler's exception included; an inbox
  // that went in a handler is not touched.  (Said plainly rather than by
  // a scope guard: the compiler then sees the frame's address go.)
  try {
    handOn(frame, read);
  } catch (...) {
    if (!frame.gone) frames_ = frame.outer;
    throw;
  }
  if (frame.gone) return false;
  frames_ = frame.outer;
  (void)wakeIfWaiting();
  return connection_.good();
}

void Inbox::handOn(const Frame& frame, bool read) {
  size_t events = 0;
  const Clock::time_point end = Clock::now() + kTurnTime;
  if (held_) return readWhileHeld(read);
  while (!held_ && connection_.good()) {
    if (heldFor_) {
      if (!handHeldAnswer() || frame.gone) return;
      continue;
    }
    // The next event in turn: one kept, else one xcb holds, else (with
    // `read`, once everything read has been handed on) one the socket
    // brings.
    if (events_.empty()) (void)take(read);
    // Asking for an answer that has not come reads the socket: only
    // while nothing read waits, or for one sent before an event read.
    const std::optional<unsigned> answer = outbox_.nextAnswer(events_.empty(), newest_);
    if (answer && events_.empty()) (void)take(false);
    if (answer && (events_.empty() || sentAfter(events_.front()->full_sequence, *answer))) {
      outbox_.handNext();
      if (frame.gone) return;
      continue;
    }
    if (events_.empty() || events == kEventsPerTurn || (events > 0 && Clock::now() >= end)) return;
    if (mergedIntoNext()) continue;
    const Event event = std::move(events_.front());
    events_.pop_front();
    ++events;
    ++handed_;
    if (handler_) handler_(event.get());
    if (frame.gone) return;
  }
}

bool Inbox::mergedIntoNext() {
  if (!isMotion(events_.front().get())) return false;
  // Only what was read already: merging reads nothing.
  if (events_.size() < 2 && !take(false)) return false;
  const auto& first = eventAs<xcb_motion_notify_event_t>(*events_[0]);
  const xcb_generic_event_t* next = events_[1].get();
  if (!isMotion(next)) return false;
  const auto& second = eventAs<xcb_motion_notify_event_t>(*next);
  // Asked for once the next motion was taken: an answer the server sent
  // before it lies in xcb's queue then, found without reading, where a
  // look before the take would not have found it.
  const std::optional<unsigned> answer = outbox_.nextAnswer(false, newest_);
  // The same window and buttons and keys held, and no answer between.
  if (first.event != second.event || first.state != second.state || first.same_screen != second.same_screen ||
      (answer && sentAfter(next->full_sequence, *answer)))
    return false;
  events_.pop_front();
  ++merged_;
  return true;
}

bool Inbox::handHeldAnswer() {
  const Outbox::Ticket ticket = heldFor_;
  // Cleared first: its callback may hold for another.
  heldFor_ = 0;
  // Handed on, or never to come: the callback may have ended the owner.
  if (outbox_.handNow(ticket)) return true;
  heldFor_ = ticket;
  keepWhatWasRead();
  if (events_.size() < kMaxKept) return false;
  // So much came before the answer that keeping more would drop some:
  // the events go on in turn, and so does the answer.
  vlog().info("Events from the X display came faster than an answer they waited for: they go on without it");
  abandoned_ = ticket;
  heldFor_ = 0;
  return true;
}

void Inbox::keepWhatWasRead() {
  // What asking for an answer read waits behind it, in order, up to the
  // bound; the rest stays in xcb's queue, one read's worth at most.
  while (events_.size() < kMaxKept && take(false)) {
  }
}

void Inbox::holdForAnswer(Outbox::Ticket ticket, Clock::time_point deadline) {
  if (ticket == abandoned_) return;
  heldFor_ = ticket;
  const auto left = std::max(deadline - Clock::now(), Clock::duration(std::chrono::microseconds(1)));
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(left);
  itimerspec once{};
  once.it_value.tv_sec = static_cast<time_t>(s.count());
  once.it_value.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - s).count());
  (void)::timerfd_settime(holdTimer_.get(), 0, &once, nullptr);
}

bool Inbox::wait(Outbox::Ticket ticket, Clock::time_point deadline) {
  for (;;) {
    (void)outbox_.send();
    // What came before the answer, or instead of it, stays for the
    // owner's next turn; reading takes the answer in too.  A turn's worth
    // at a time: a flood does not keep the answer from being looked for.
    for (size_t taken = 0; taken < kEventsPerTurn && take(true); ++taken)
      if (Clock::now() >= deadline) break;
    const bool handed = connection_.good() && outbox_.handNow(ticket);
    if (handed || !connection_.good() || Clock::now() >= deadline) {
      (void)wakeIfWaiting();
      return handed && connection_.good();
    }
    if (!outbox_.waitForSocket(deadline) && !connection_.good()) return false;
  }
}

bool Inbox::answered(Outbox::Ticket ticket) {
  const bool handed = !connection_.good() || outbox_.handNow(ticket);
  (void)wakeIfWaiting();
  return handed;
}

Event Inbox::waitFor(Clock::time_point deadline, const Wanted& wanted, std::optional<unsigned> after) {
  const auto taken = [&](const xcb_generic_event_t* e) {
    return (!after || sentAfter(e->full_sequence, *after)) && wanted(e);
  };
  // What was read before, as xcb would have handed it on.
  for (auto it = events_.begin(); it != events_.end(); ++it)
    if (taken(it->get())) {
      Event event = std::move(*it);
      events_.erase(it);
      (void)wakeIfWaiting();
      return event;
    }
  xcb_connection_t* c = connection_.get();
  for (;;) {
    if (!connection_.good()) return nullptr;
    while (Event event{xcb_poll_for_event(c)}) {
      newest_ = event->full_sequence;
      if (taken(event.get())) {
        if (heard_) heard_(*event);
        (void)wakeIfWaiting();
        return event;
      }
      keepHeard(std::move(event));
      // A flood must not keep the wait from its end.
      if (Clock::now() >= deadline) break;
    }
    if (Clock::now() >= deadline || !outbox_.waitForSocket(deadline)) {
      (void)wakeIfWaiting();
      return nullptr;
    }
  }
}

bool Inbox::wakeIfWaiting() {
  // Said afresh: a wake set for what a wait then took asks for nothing.
  clearWake();
  if (!connection_.good()) return false;
  // Held, what was read is heard, and waits.
  if (held_) {
    readWhileHeld(false);
    return false;
  }
  bool waiting;
  if (heldFor_) {
    // Only the answer held for moves anything on; what looking for it
    // read waits behind it.
    waiting = outbox_.arrived(heldFor_);
    keepWhatWasRead();
  } else {
    // Nothing read waits when the answers are asked for: asking may read
    // events in behind them.
    waiting = !events_.empty() || take(false) || outbox_.nextAnswer(true, newest_).has_value() || take(false);
  }
  if (waiting) setWake();
  return waiting;
}

void Inbox::hold() { held_ = true; }

void Inbox::release() {
  held_ = false;
  setWake();
}

void Inbox::clear() noexcept {
  events_.clear();
  held_ = false;
  heldFor_ = 0;
}

}  // namespace x11

#include "platform/x11/Inbox.h"

#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/LogSrc.h"

namespace x11 {

namespace {

PLAT_LOG_SOURCE(vlog, "X11Inbox");

// Whether an event of `sequence` came after the answer to request
// `answer` (differences, as the numbers wrap).
bool sentAfter(unsigned sequence, unsigned answer) noexcept { return static_cast<int32_t>(sequence - answer) >= 0; }

}  // namespace

Inbox::Inbox(Connection& connection, Outbox& outbox)
    : connection_(connection), outbox_(outbox), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!wake_) throw plat::SystemException("eventfd", errno);
  outbox_.setAfterFlush([this] { (void)wakeIfWaiting(); });
}

Inbox::~Inbox() {
  for (Frame* f = frames_; f; f = f->outer) f->gone = true;
  outbox_.setAfterFlush(nullptr);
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
  if (dropped_++ == 0) vlog().info("Events from the X display came faster than they were taken: the rest are dropped");
}

bool Inbox::take(bool read) {
  if (!connection_.good()) return false;
  xcb_connection_t* c = connection_.get();
  Event event{read ? xcb_poll_for_event(c) : xcb_poll_for_queued_event(c)};
  if (!event) return false;
  keep(std::move(event));
  return true;
}

bool Inbox::dispatch(bool read) {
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
  while (!held_ && connection_.good()) {
    // One event at a time from xcb, so that every answer read before it
    // is known when the two are compared; asking for the answer may read
    // the events the server sent before it.
    if (events_.empty()) (void)take(read);
    const std::optional<unsigned> answer = outbox_.nextAnswer();
    if (answer && events_.empty()) (void)take(false);
    if (answer && (events_.empty() || sentAfter(events_.front()->full_sequence, *answer))) {
      outbox_.handNext();
      if (frame.gone) return;
      continue;
    }
    if (events_.empty() || events == kEventsPerTurn) return;
    const Event event = std::move(events_.front());
    events_.pop_front();
    ++events;
    ++handed_;
    if (handler_) handler_(event.get());
    if (frame.gone) return;
  }
}

bool Inbox::wait(Outbox::Ticket ticket, Clock::time_point deadline) {
  for (;;) {
    (void)outbox_.send();
    // What came before the answer, or instead of it, stays for the
    // owner's next turn; reading takes the answer in too.  A turn's worth
    // at a time: a flood does not keep the answer from being looked for.
    for (size_t taken = 0; taken < kEventsPerTurn && take(true); ++taken)
      if (Clock::now() >= deadline) break;
    const std::optional<unsigned> sequence = outbox_.sequenceOf(ticket);
    const bool handed = connection_.good() && outbox_.handNow(ticket);
    if (handed && sequence) lastWaited_ = *sequence;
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
      if (taken(event.get())) {
        (void)wakeIfWaiting();
        return event;
      }
      keep(std::move(event));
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
  if (held_ || !connection_.good()) return false;
  // The answers first: asking for one may read events in behind it.
  const bool waiting = outbox_.nextAnswer().has_value() || !events_.empty() || take(false);
  if (waiting) setWake();
  return waiting;
}

void Inbox::release() {
  held_ = false;
  setWake();
}

void Inbox::clear() noexcept {
  events_.clear();
  held_ = false;
}

}  // namespace x11

#include "platform/x11/MappingAsker.h"

// xcb's header of the keyboard extension names a field "explicit", which
// C++ keeps for itself.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <poll.h>
#include <sys/eventfd.h>
#include <xcb/xcbext.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "qocore/base/plat/Exception.h"

namespace x11 {

void selectKeymapChanges(xcb_connection_t* c) {
  constexpr uint16_t kEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
  constexpr uint16_t kParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
                              XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
                              XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
  xcb_xkb_select_events_details_t details{};
  details.affectNewKeyboard = details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
  xcb_xkb_select_events_aux(c, XCB_XKB_ID_USE_CORE_KBD, kEvents, 0, 0, kParts, kParts, &details);
}

bool isKeymapChange(const xcb_generic_event_t& event, uint8_t firstEvent, uint8_t device) noexcept {
  // Another client's forged notification is its own word.
  if (sentByClient(&event) || firstEvent == 0 || eventType(&event) != firstEvent) return false;
  const auto& change = eventAs<xcb_xkb_map_notify_event_t>(event);
  return (change.xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || change.xkbType == XCB_XKB_MAP_NOTIFY) &&
         change.deviceID == device;
}

std::optional<CoreMapping> coreMappingOf(const xcb_get_keyboard_mapping_reply_t* reply, uint8_t first) {
  if (!reply || reply->keysyms_per_keycode == 0) return std::nullopt;
  const xcb_keysym_t* signs = xcb_get_keyboard_mapping_keysyms(reply);
  const int length = xcb_get_keyboard_mapping_keysyms_length(reply);
  return CoreMapping{first, reply->keysyms_per_keycode, std::vector<uint32_t>(signs, signs + std::max(length, 0))};
}

MappingAsker::Change MappingAsker::changeOf(const xcb_generic_event_t& event) noexcept {
  Change change;
  std::memcpy(change.data(), &event, change.size());
  // The sequence is the connection's own.
  change[2] = change[3] = 0;
  return change;
}

uint32_t MappingAsker::timeOf(const Change& change) noexcept {
  uint32_t time;
  std::memcpy(&time, change.data() + offsetof(xcb_xkb_map_notify_event_t, time), sizeof time);
  return time;
}

MappingAsker::MappingAsker(const std::string& displayName, uint8_t device, Clock::time_point deadline,
                           std::chrono::milliseconds limit)
    : limit_(limit.count()),
      device_(device),
      ready_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!ready_ || !wake_) throw plat::SystemException("eventfd", errno);
  connection_ = Connection::open(
      displayName.c_str(),
      std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()), std::chrono::milliseconds(1)));
  xcb_connection_t* c = connection_.get();
  {
    const Watchdog::Bound armed = connection_.bound(deadline);
    if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
      throw plat::Exception("The keyboard extension did not answer");
    selectKeymapChanges(c);
    // Once answered, the server sends this connection every change made
    // from here on.
    const Reply<xcb_get_input_focus_reply_t> synced(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (!synced) throw plat::Exception("The X display did not answer");
  }
  thread_ = std::thread([this] { run(); });
}

MappingAsker::~MappingAsker() {
  {
    const plat::MutexLock lock(mutex_);
    cancelled_ = true;
  }
  released_.notifyAll();
  (void)::eventfd_write(wake_.get(), 1);
  thread_.join();
}

bool MappingAsker::broken() const noexcept {
  const plat::MutexLock lock(mutex_);
  return broken_;
}

MappingAsker::Counts MappingAsker::counts() const noexcept {
  const plat::MutexLock lock(mutex_);
  return Counts{asked_, heard_, answered_};
}

void MappingAsker::holdForTests(bool held) noexcept {
  {
    const plat::MutexLock lock(mutex_);
    heldForTests_ = held;
  }
  released_.notifyAll();
  (void)::eventfd_write(wake_.get(), 1);
}

void MappingAsker::run() {
  for (;;) {
    {
      const plat::MutexLock lock(mutex_);
      while (heldForTests_ && !cancelled_) released_.wait(mutex_);
      if (cancelled_) return;
    }
    std::vector<Change> heard;
    bool broke = readEvents(heard, xcb_poll_for_event);
    for (;;) {
      if (!heard.empty() && !broke) ask(std::move(heard));
      takeAnswers();
      heard.clear();
      if (broke) break;
      // Looking for answers reads the socket: the events it brought along
      // wait in xcb's queue, which the socket no longer shows.
      broke = readEvents(heard, xcb_poll_for_queued_event);
      if (heard.empty()) break;
    }
    if (broke || !connection_.good()) {
      // Nothing more will be answered.
      for (const Pending& p : pending_)
        if (!p.givenUp) publish(p.changes, nullptr);
      pending_.clear();
      {
        const plat::MutexLock lock(mutex_);
        broken_ = true;
      }
      (void)::eventfd_write(ready_.get(), 1);
      return;
    }
    pollfd polled[2] = {{wake_.get(), POLLIN, 0}, {connection_.fd(), POLLIN, 0}};
    std::optional<Clock::time_point> deadline = nextDeadline();
    {
      const plat::MutexLock lock(mutex_);
      if (awaited_ && !awaited_->expired) {
        if (Clock::now() >= awaited_->deadline) {
          // The loop waits no longer for a change never heard.
          awaited_->expired = true;
          (void)::eventfd_write(ready_.get(), 1);
        } else if (!deadline || awaited_->deadline < *deadline) {
          deadline = awaited_->deadline;
        }
      }
    }
    const int ms = deadline ? msLeft(*deadline) : -1;
    if (::poll(polled, 2, ms) < 0 && errno != EINTR) return;
    eventfd_t ignored;
    (void)::eventfd_read(wake_.get(), &ignored);
  }
}

void MappingAsker::ask(std::vector<Change> heard) {
  // One question for what was read at once: its answer says what the last
  // of them made.
  xcb_connection_t* c = connection_.get();
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_get_keyboard_mapping_cookie_t cookie = xcb_get_keyboard_mapping(
      c, setup->min_keycode, static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1));
  xcb_flush(c);
  const size_t count = heard.size();
  pending_.push_back(Pending{cookie.sequence, Clock::now() + limit(), std::move(heard), false});
  const plat::MutexLock lock(mutex_);
  ++asked_;
  heard_ += count;
}

bool MappingAsker::readEvents(std::vector<Change>& heard, xcb_generic_event_t* (*next)(xcb_connection_t*)) {
  // A burst's worth at a time: a flood keeps no answer waiting.
  constexpr int kAtOnce = 1024;
  xcb_connection_t* c = connection_.get();
  const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(c, &xcb_xkb_id);
  const uint8_t firstEvent = xkb && xkb->present ? xkb->first_event : 0;
  for (int i = 0; i < kAtOnce; ++i) {
    const Event event{next(c)};
    if (!event) return !connection_.good();
    if (isKeymapChange(*event, firstEvent, device_)) {
      heard.push_back(changeOf(*event));
      lastHeard_ = Clock::now().time_since_epoch().count();
    }
  }
  // More may wait: the next round reads it, after the question.
  (void)::eventfd_write(wake_.get(), 1);
  return false;
}

void MappingAsker::takeAnswers() {
  xcb_connection_t* c = connection_.get();
  while (!pending_.empty()) {
    Pending& front = pending_.front();
    void* raw = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (!xcb_poll_for_reply(c, front.sequence, &raw, &error)) break;
    const Reply<xcb_get_keyboard_mapping_reply_t> reply(static_cast<xcb_get_keyboard_mapping_reply_t*>(raw));
    const Error failed(error);
    std::shared_ptr<const CoreMapping> mapping;
    if (std::optional<CoreMapping> read = coreMappingOf(reply.get(), xcb_get_setup(c)->min_keycode))
      mapping = std::make_shared<const CoreMapping>(std::move(*read));
    if (front.givenUp) {
      const plat::MutexLock lock(mutex_);
      late_ = Late{std::move(front.changes), std::move(mapping)};
    } else {
      publish(front.changes, std::move(mapping));
    }
    {
      const plat::MutexLock lock(mutex_);
      ++answered_;
    }
    (void)::eventfd_write(ready_.get(), 1);
    pending_.pop_front();
  }
  // Another client holds the server: the keys go on without the answers
  // past their bound, which are still kept for when they come, a bounded
  // number of them.
  const Clock::time_point now = Clock::now();
  for (Pending& p : pending_)
    if (!p.givenUp && now >= p.deadline) {
      publish(p.changes, nullptr);
      p.givenUp = true;
    }
  while (pending_.size() > kMostPending && pending_.front().givenUp) {
    xcb_discard_reply(c, pending_.front().sequence);
    pending_.pop_front();
  }
}

std::optional<Clock::time_point> MappingAsker::nextDeadline() const {
  for (const Pending& p : pending_)
    if (!p.givenUp) return p.deadline;
  return std::nullopt;
}

void MappingAsker::publish(const std::vector<Change>& changes, std::shared_ptr<const CoreMapping> mapping) {
  {
    const plat::MutexLock lock(mutex_);
    for (const Change& change : changes) {
      if (answers_.size() >= kMostKept) {
        answers_.pop_front();
        dropped_ = true;
      }
      answers_.push_back(Answer{change, mapping});
    }
  }
  (void)::eventfd_write(ready_.get(), 1);
}

std::optional<MappingAsker::Answer> MappingAsker::take(const Change& change, bool& unheard) {
  const plat::MutexLock lock(mutex_);
  const uint32_t time = timeOf(change);
  // Earlier changes are answered no more: the loop has gone past them.
  while (!answers_.empty() && static_cast<int32_t>(timeOf(answers_.front().change) - time) < 0) answers_.pop_front();
  const auto found = std::find_if(answers_.begin(), answers_.end(), [&](const Answer& a) {
    return a.change == change || static_cast<int32_t>(timeOf(a.change) - time) > 0;
  });
  if (found != answers_.end() && found->change == change) {
    Answer answer = std::move(*found);
    answers_.erase(answers_.begin(), found + 1);
    awaited_.reset();
    unheard = false;
    return answer;
  }
  // Heard past it, or never to be heard; or not heard within the bound,
  // from when the loop first looked for it.
  const bool expired = awaited_ && awaited_->change == change && awaited_->expired;
  // Once an answer was dropped, alike words of two changes (a key bound and
  // unbound within a millisecond) may have been taken for each other: a
  // change not found is not waited for.
  unheard = found != answers_.end() || broken_ || expired || dropped_;
  if (unheard) {
    awaited_.reset();
  } else if (!awaited_ || awaited_->change != change) {
    awaited_ = Awaited{change, Clock::now() + limit(), false};
    (void)::eventfd_write(wake_.get(), 1);
  }
  return std::nullopt;
}

std::shared_ptr<const CoreMapping> MappingAsker::takeLate(const Change& change, bool& came) {
  const plat::MutexLock lock(mutex_);
  came = late_ && std::find(late_->changes.begin(), late_->changes.end(), change) != late_->changes.end();
  if (!came) return nullptr;
  std::shared_ptr<const CoreMapping> mapping = std::move(late_->mapping);
  late_.reset();
  return mapping;
}

void MappingAsker::drain() noexcept {
  eventfd_t ignored;
  (void)::eventfd_read(ready_.get(), &ignored);
}

}  // namespace x11

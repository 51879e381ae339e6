#include "platform/x11/KeymapReader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "qocore/base/plat/Exception.h"

namespace x11 {

namespace {

// The keyboard library's words during a reading, kept for the loop's
// thread to log: the program's log is written there.
void keepLibraryWords(xkb_context* context, xkb_log_level, const char* format, va_list args) {
  auto* said = static_cast<std::vector<std::string>*>(xkb_context_get_user_data(context));
  if (!said || said->size() >= 16) return;
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  said->emplace_back(text);
}

// Once the reading is handed on, whatever the library would say of the
// keymap is dropped, rather than written to the terminal.
void dropLibraryWords(xkb_context*, xkb_log_level, const char*, va_list) {}

std::chrono::milliseconds left(Clock::time_point deadline) {
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()), std::chrono::milliseconds(1));
}

}  // namespace

KeymapReader::KeymapReader(const std::string& displayName, Clock::time_point deadline, LastChange lastChange)
    : displayName_(displayName),
      lastChange_(std::move(lastChange)),
      done_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!done_ || !wake_) throw plat::SystemException("eventfd", errno);
  connection_ = Connection::open(displayName_.c_str(), left(deadline));
  {
    const plat::MutexLock lock(mutex_);
    socket_ = connection_.fd();
  }
  thread_ = std::thread([this] { run(); });
}

KeymapReader::~KeymapReader() {
  {
    // A reading under way ends at once; a connection being opened again
    // ends at its own bound.
    const plat::MutexLock lock(mutex_);
    cancelled_ = true;
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
  }
  (void)::eventfd_write(wake_.get(), 1);
  thread_.join();
}

void KeymapReader::start(std::chrono::milliseconds limit, std::chrono::milliseconds delay) {
  if (reading_) return;
  reading_ = true;
  {
    const plat::MutexLock lock(mutex_);
    asked_ = Asked{limit, Clock::now() + delay};
  }
  (void)::eventfd_write(wake_.get(), 1);
}

void KeymapReader::run() {
  bool more = false;
  for (;;) {
    std::optional<Asked> asked;
    {
      const plat::MutexLock lock(mutex_);
      if (cancelled_) return;
      asked = asked_;
    }
    const std::optional<Clock::time_point> at = asked ? std::optional(startsAt(*asked)) : std::nullopt;
    if (at && Clock::now() >= *at) {
      Reading reading = read(Clock::now() + asked->limit);
      more = drop();
      const plat::MutexLock lock(mutex_);
      asked_.reset();
      result_ = std::move(reading);
      (void)::eventfd_write(done_.get(), 1);
      continue;
    }
    // Idle: what the server sends is taken as it comes.  A broken
    // connection is left alone until the next reading opens another.
    pollfd polled[2] = {{wake_.get(), POLLIN, 0}, {connection_.good() ? connection_.fd() : -1, POLLIN, 0}};
    const int ms = more ? 0 : at ? msLeft(*at) : -1;
    if (::poll(polled, 2, ms) < 0 && errno != EINTR) return;
    eventfd_t ignored;
    (void)::eventfd_read(wake_.get(), &ignored);
    more = (more || polled[1].revents != 0) && drop();
  }
}

Clock::time_point KeymapReader::startsAt(const Asked& asked) const {
  if (!lastChange_) return asked.at;
  return std::max(asked.at, std::min(lastChange_() + kPause, asked.at + kLongestWaitForPause));
}

bool KeymapReader::drop() {
  // A turn's worth at a time: a flood keeps no reading or end waiting.
  constexpr int kAtOnce = 1024;
  if (!connection_.good()) return false;
  for (int i = 0; i < kAtOnce; ++i) {
    const Event event{xcb_poll_for_event(connection_.get())};
    if (!event) return false;
    ++dropped_;
  }
  return true;
}

std::optional<KeymapReader::Reading> KeymapReader::take() {
  std::optional<Reading> reading;
  {
    const plat::MutexLock lock(mutex_);
    if (!result_) return std::nullopt;
    reading = std::move(result_);
    result_.reset();
    eventfd_t ignored;
    (void)::eventfd_read(done_.get(), &ignored);
  }
  reading_ = false;
  return reading;
}

KeymapReader::Reading KeymapReader::read(Clock::time_point deadline) {
  Reading reading;
  if (!connection_.good()) {
    // A bound broke the last one.
    Connection fresh;
    try {
      fresh = Connection::open(displayName_.c_str(), left(deadline));
    } catch (const plat::Exception& e) {
      reading.failure = e.str();
      reading.unanswered = true;
      return reading;
    }
    const plat::MutexLock lock(mutex_);
    if (cancelled_) return reading;
    connection_ = std::move(fresh);
    socket_ = connection_.fd();
    extensionSetUp_ = false;
  }
  xcb_connection_t* c = connection_.get();
  const Watchdog::Bound armed = connection_.bound(deadline);
  const auto failed = [&](const char* why) {
    reading.unanswered = !connection_.good();
    reading.failure = connection_.timedOut() ? "the X display did not answer in time" : why;
    return std::move(reading);
  };
  if (!extensionSetUp_ &&
      !xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
    return failed("the keyboard extension did not answer");
  extensionSetUp_ = true;
  const XkbContext context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  if (!context) return failed("no keyboard context");
  xkb_context_set_user_data(context.get(), &reading.said);
  xkb_context_set_log_fn(context.get(), keepLibraryWords);
  const int32_t device = xkb_x11_get_core_keyboard_device_id(c);
  if (device >= 0)
    reading.keymap.reset(xkb_x11_keymap_new_from_device(context.get(), c, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (reading.keymap) reading.state.reset(xkb_x11_state_new_from_device(reading.keymap.get(), c, device));
  // The keymap keeps the context: it says nothing more, and points at
  // nothing of this frame.
  xkb_context_set_log_fn(context.get(), dropLibraryWords);
  xkb_context_set_user_data(context.get(), nullptr);
  if (!reading.state) {
    reading.keymap.reset();
    return failed("the display gave no keymap");
  }
  return reading;
}

}  // namespace x11

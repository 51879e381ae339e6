/*
 * Wraps xcb and xkbcommon with readable connection errors, unref functions for xkb handles,
 * bounded views of property values, an atom cache, and a Watchdog that ends a blocking xcb call at
 * a deadline. Connection methods that may wait on the server open a Watchdog::Bound for their
 * deadline. The Bound arms the watchdog with the earlier of its own deadline and any enclosing
 * one, and restores the enclosing one when it ends. The watchdog's thread sleeps in poll on an
 * eventfd until the armed deadline, then shuts the socket down so the waiting call fails.
 */
#include "platform/x11/Xcb.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <xcb/bigreq.h>
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "qocore/base/plat/Exception.h"

namespace x11 {

// Any code not listed here, including ones from newer xcb, reads as a refusal.
const char* connectionErrorText(int code) {
  switch (code) {
    case XCB_CONN_ERROR:
      return "the connection broke";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
      return "an extension is missing";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
      return "a request was too long for the server";
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "the display name could not be parsed";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "the server has no such screen";
    default:
      return "the server refused the connection";
  }
}

void releaseXkbContext(xkb_context* p) noexcept { xkb_context_unref(p); }
void releaseXkbKeymap(xkb_keymap* p) noexcept { xkb_keymap_unref(p); }
void releaseXkbState(xkb_state* p) noexcept { xkb_state_unref(p); }
void releaseComposeTable(xkb_compose_table* p) noexcept { xkb_compose_table_unref(p); }
void releaseComposeState(xkb_compose_state* p) noexcept { xkb_compose_state_unref(p); }

std::string_view propertyBytes(const xcb_get_property_reply_t& reply) noexcept {
  const int length = xcb_get_property_value_length(&reply);
  // reply.length counts 4-byte words of reply data, so a value length claimed past it yields an
  // empty view rather than a read beyond the reply.
  if (length < 0 || static_cast<size_t>(length) > static_cast<size_t>(reply.length) * 4) return {};
  return {static_cast<const char*>(xcb_get_property_value(&reply)), static_cast<size_t>(length)};
}

// ---- Watchdog ----

Watchdog::Watchdog(plat::UniqueFd socket) : socket_(std::move(socket)), wake_(::eventfd(0, EFD_CLOEXEC)) {
  if (!wake_) throw plat::SystemException("eventfd", errno);
  // Started only after the eventfd is checked, so run never polls an invalid descriptor.
  thread_ = std::thread([this] { run(); });
}

Watchdog::~Watchdog() {
  // Set before the wake, so the woken loop's test of stop_ ends it and join returns.
  stop_ = true;
  // Only an overflowing counter refuses, and a pending wake-up is enough.
  (void)::eventfd_write(wake_.get(), 1);
  thread_.join();
}

void Watchdog::arm(Clock::rep until) noexcept {
  until_ = until;
  // A thread that sleeps until an earlier deadline wakes by itself and
  // reads the new one; only one sleeping longer must be woken.
  const Clock::rep sleeping = sleepingUntil_.load();
  if (until != 0 && (sleeping == 0 || until < sleeping)) (void)::eventfd_write(wake_.get(), 1);
}

void Watchdog::run() {
  while (!stop_) {
    int timeout = -1;
    const Clock::rep until = until_.load();
    if (until != 0 && !fired_) {
      // Clock::rep holds ticks since the clock's epoch; 0 is reserved for disarmed.
      const auto deadline = Clock::time_point(Clock::duration(until));
      if (Clock::now() >= deadline) {
        // Only for the bound still armed: one released meanwhile (its
        // call returned at its deadline) ends nothing.
        const plat::MutexLock lock(firing_);
        if (until_.load() == until) {
          // Said before it is done, so that the call it ends reads why.
          fired_ = true;
          ::shutdown(socket_.get(), SHUT_RDWR);
        }
        continue;
      }
      // msLeft rounds up, so 0.3 ms left becomes a 1 ms wait rather than 0, and the deadline is
      // not missed by a spinning wake.
      timeout = msLeft(deadline);
    }
    // Tells arm whether this sleep would outlast a new deadline; 0 means no deadline, so any arm
    // wakes it.
    sleepingUntil_ = fired_ ? 0 : until;
    // Armed between the load and this store: seen on the next round.
    if (until_.load() != until) continue;
    pollfd p{wake_.get(), POLLIN, 0};
    if (::poll(&p, 1, timeout) > 0) {
      eventfd_t ignored;
      (void)::eventfd_read(wake_.get(), &ignored);
    }
  }
}

Watchdog::Bound::Bound(Watchdog& watchdog, Clock::time_point deadline) noexcept
    : watchdog_(watchdog), previous_(watchdog.until_.load()) {
  const Clock::rep mine = deadline.time_since_epoch().count();
  // Nested bounds never extend a deadline: an outer 5 s bound under an inner 10 s one stays at 5
  // s.
  watchdog_.arm(previous_ != 0 ? std::min(previous_, mine) : mine);
}

Watchdog::Bound::~Bound() {
  // Under firing_, the restore cannot fall between run's check of until_ and its shutdown.
  const plat::MutexLock lock(watchdog_.firing_);
  watchdog_.until_ = previous_;
}

// ---- Atoms ----

void Atoms::intern(xcb_connection_t* c, std::span<const char* const> names) {
  // All requests go out before any reply is awaited, so the round trips overlap.
  std::vector<std::pair<const char*, xcb_intern_atom_cookie_t>> asked;
  asked.reserve(names.size());
  for (const char* name : names) {
    const std::string_view n(name);
    const auto known = atoms_.find(n);
    // Names that resolved to NONE earlier are asked again.
    if (known != atoms_.end() && known->second != XCB_ATOM_NONE) continue;
    // A name repeated in the list is asked once.
    if (std::any_of(asked.begin(), asked.end(), [n](const auto& a) { return a.first == n; })) continue;
    asked.emplace_back(name, xcb_intern_atom(c, 0, static_cast<uint16_t>(n.size()), name));
  }
  for (const auto& [name, cookie] : asked) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
    // A failed reply still records the name, as NONE, so get finds it.
    atoms_.insert_or_assign(name, reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE});
  }
}

xcb_atom_t Atoms::get(std::string_view name) const {
  const auto it = atoms_.find(name);
  PLAT_ASSERT_MSG(it != atoms_.end(), "the atom %.*s is on none of the lists interned at start-up",
                  static_cast<int>(name.size()), name.data());
  return it->second;
}

std::string_view Atoms::nameOf(xcb_atom_t atom) const noexcept {
  // Linear scan; NONE never matches, and an unknown atom yields an empty view.
  for (const auto& [name, a] : atoms_)
    if (a == atom && a != XCB_ATOM_NONE) return name;
  return {};
}

// ---- Connections ----

int msLeft(Clock::time_point deadline) noexcept {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamped, so a far deadline is checked again at least every kLongestPollMs.
  return static_cast<int>(std::clamp<long long>(left, 0, kLongestPollMs));
}

int pollUntil(int fd, short events, Clock::time_point deadline, int longestPollMs) noexcept {
  for (;;) {
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, std::min(msLeft(deadline), longestPollMs));
    // EINTR loops again with the remaining time recomputed.
    if (ready > 0 || (ready < 0 && errno != EINTR)) return ready;
    // A poll's 0 is only the end of its own wait.
    if (ready == 0 && Clock::now() >= deadline) return 0;
  }
}

Connection::Connection(Connection&& other) noexcept
    : c_(std::exchange(other.c_, nullptr)),
      screen_(std::exchange(other.screen_, nullptr)),
      name_(std::move(other.name_)),
      watchdog_(std::move(other.watchdog_)),
      relay_(std::move(other.relay_)),
      atoms_(std::move(other.atoms_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    reset();
    watchdog_.reset();
    c_ = std::exchange(other.c_, nullptr);
    screen_ = std::exchange(other.screen_, nullptr);
    name_ = std::move(other.name_);
    watchdog_ = std::move(other.watchdog_);
    relay_ = std::move(other.relay_);
    atoms_ = std::move(other.atoms_);
  }
  return *this;
}

void Connection::reset() noexcept {
  if (c_) xcb_disconnect(c_);
  c_ = nullptr;
  screen_ = nullptr;
  relay_.reset();
  // The watchdog stays until the connection object goes: a bound around
  // the call that found the connection broken may still be armed.
}

void Connection::intern(std::span<const char* const> names, Clock::time_point deadline) {
  Watchdog::Bound armed = bound(deadline);
  atoms_.intern(c_, names);
}

// Sends the BIG-REQUESTS query without waiting, so maximumRequestBytes finds its answer later.
void Connection::askMaximumRequestLength() noexcept { xcb_prefetch_extension_data(c_, &xcb_big_requests_id); }

size_t Connection::maximumRequestBytes(Clock::time_point deadline) {
  Watchdog::Bound armed = bound(deadline);
  // Sends the Enable once the extension's answer is in.
  xcb_prefetch_maximum_request_length(c_);
  // xcb reports the length in 4-byte units and may block for the answer, hence the bound.
  return size_t{xcb_get_maximum_request_length(c_)} * 4;
}

uint32_t Connection::newId(Clock::time_point deadline) {
  Watchdog::Bound armed = bound(deadline);
  // Can block on the server when xcb needs a fresh range of ids, hence the bound.
  return xcb_generate_id(c_);
}

}  // namespace x11

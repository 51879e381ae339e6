#include "platform/x11/Xcb.h"

#include <X11/Xauth.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/ScopeExit.h"

namespace x11 {

namespace {

// The address families of the Xauthority file (the core protocol's).
constexpr unsigned short kFamilyInternet = 0, kFamilyInternet6 = 6;
constexpr int kFirstTcpPort = 6000;

int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

struct XauthDeleter {
  void operator()(Xauth* auth) const noexcept { ::XauDisposeAuth(auth); }
};
using Cookie = std::unique_ptr<Xauth, XauthDeleter>;

// The MIT-MAGIC-COOKIE-1 the Xauthority file holds for the display at the
// address, as the X libraries choose it: this machine's by its host name,
// another's by its address.  Null when it holds none (a server without
// access control asks for none).
Cookie cookieFor(unsigned short family, const void* address, size_t addressLength, int display) {
  const std::string digits = std::to_string(display);
  char name[] = "MIT-MAGIC-COOKIE-1";
  char* names[] = {name};
  const int lengths[] = {static_cast<int>(sizeof name - 1)};
  return Cookie(::XauGetBestAuthByAddr(family, static_cast<unsigned short>(addressLength),
                                       static_cast<const char*>(address), static_cast<unsigned short>(digits.size()),
                                       digits.c_str(), 1, names, lengths));
}

Cookie localCookie(int display) {
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return nullptr;
  return cookieFor(FamilyLocal, host, std::strlen(host), display);
}

// Waits for a non-blocking connect; 0 or the error.
int finishConnect(int fd, int rc, Clock::time_point deadline) {
  if (rc == 0) return 0;
  if (errno != EINPROGRESS && errno != EAGAIN) return errno;
  pollfd p{fd, POLLOUT, 0};
  int ready;
  while ((ready = ::poll(&p, 1, msLeft(deadline))) < 0 && errno == EINTR) {
  }
  if (ready <= 0) return ETIMEDOUT;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// A server over TCP (a forwarded display); `cookie` receives the one for
// the address reached.
plat::UniqueFd connectTcp(const DisplayName& name, Clock::time_point deadline, Cookie& cookie, int& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(kFirstTcpPort + name.display);
  if (::getaddrinfo(name.host.c_str(), port.c_str(), &hints, &found) != 0) {
    error = EHOSTUNREACH;
    return {};
  }
  plat::ScopeExit freeFound([found] { ::freeaddrinfo(found); });
  for (addrinfo* a = found; a; a = a->ai_next) {
    plat::UniqueFd s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    if (!s) continue;
    error = finishConnect(s.get(), ::connect(s.get(), a->ai_addr, a->ai_addrlen), deadline);
    if (error != 0) continue;
    // The loopback is this machine: its cookie goes by the host name.
    if (a->ai_family == AF_INET) {
      const in_addr& ip = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
      cookie = (ntohl(ip.s_addr) >> 24) == 127 ? localCookie(name.display)
                                               : cookieFor(kFamilyInternet, &ip, sizeof ip, name.display);
    } else if (a->ai_family == AF_INET6) {
      const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
      if (IN6_IS_ADDR_LOOPBACK(&ip))
        cookie = localCookie(name.display);
      else if (IN6_IS_ADDR_V4MAPPED(&ip))
        cookie = cookieFor(kFamilyInternet, ip.s6_addr + 12, 4, name.display);
      else
        cookie = cookieFor(kFamilyInternet6, &ip, sizeof ip, name.display);
    }
    return s;
  }
  return {};
}

}  // namespace

// This machine's server socket: the abstract one first, as the X
// libraries try it (it needs no /tmp), then the file.
plat::UniqueFd connectLocalDisplay(int display, Clock::time_point deadline, int& error) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(display);
  for (const bool abstract : {true, false}) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + (abstract ? 1 : 0), path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
    plat::UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s) {
      error = errno;
      return {};
    }
    int rc;
    // A full backlog refuses for now: tried again until the deadline.
    while ((rc = ::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), length)) != 0 && errno == EAGAIN &&
           Clock::now() < deadline) {
      pollfd none{-1, 0, 0};
      (void)::poll(&none, 0, 10);
    }
    error = finishConnect(s.get(), rc, deadline);
    if (error == 0) return s;
  }
  return {};
}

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
  if (length < 0 || static_cast<size_t>(length) > static_cast<size_t>(reply.length) * 4) return {};
  return {static_cast<const char*>(xcb_get_property_value(&reply)), static_cast<size_t>(length)};
}

// ---- Watchdog ----

Watchdog::Watchdog(plat::UniqueFd socket) : socket_(std::move(socket)), wake_(::eventfd(0, EFD_CLOEXEC)) {
  if (!wake_) throw plat::SystemException("eventfd", errno);
  thread_ = std::thread([this] { run(); });
}

Watchdog::~Watchdog() {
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
      const auto deadline = Clock::time_point(Clock::duration(until));
      if (Clock::now() >= deadline) {
        // Said before it is done, so that the call it ends reads why.
        fired_ = true;
        ::shutdown(socket_.get(), SHUT_RDWR);
        continue;
      }
      timeout = msLeft(deadline);
    }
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
  watchdog_.arm(previous_ != 0 ? std::min(previous_, mine) : mine);
}

Watchdog::Bound::~Bound() { watchdog_.until_ = previous_; }

// ---- Atoms ----

void Atoms::intern(xcb_connection_t* c, std::span<const char* const> names) {
  std::vector<std::pair<const char*, xcb_intern_atom_cookie_t>> asked;
  asked.reserve(names.size());
  for (const char* name : names)
    if (!atoms_.contains(std::string_view(name)))
      asked.emplace_back(name, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name));
  for (const auto& [name, cookie] : asked) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
    if (reply) atoms_.emplace(name, reply->atom);
  }
}

xcb_atom_t Atoms::get(xcb_connection_t* c, std::string_view name) {
  if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
  if (name.size() > UINT16_MAX) return XCB_ATOM_NONE;
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr));
  if (!reply) return XCB_ATOM_NONE;
  atoms_.emplace(std::string(name), reply->atom);
  return reply->atom;
}

std::string_view Atoms::nameOf(xcb_atom_t atom) const noexcept {
  for (const auto& [name, a] : atoms_)
    if (a == atom) return name;
  return {};
}

// ---- Connections ----

bool parseDisplayName(std::string_view name, DisplayName& parsed) {
  const size_t colon = name.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = name.substr(0, colon);
  // "unix/host" and "tcp/host" name the transport first.
  bool tcp = false;
  if (host.starts_with("tcp/")) {
    host.remove_prefix(4);
    tcp = true;
  } else if (host.starts_with("unix/")) {
    host.remove_prefix(5);
  }
  // A DECnet name (a double colon) is no longer spoken.
  if (host.ends_with(':')) return false;
  int parts[2] = {0, 0};
  size_t i = colon + 1;
  for (int part = 0; part < 2; ++part) {
    const size_t start = i;
    while (i < name.size() && i - start < 5 && name[i] >= '0' && name[i] <= '9')
      parts[part] = parts[part] * 10 + (name[i++] - '0');
    if (i == start || parts[part] > 65535 - kFirstTcpPort) return false;
    if (i == name.size()) break;
    if (part == 1 || name[i] != '.') return false;
    ++i;
  }
  if (i != name.size()) return false;
  parsed.host = tcp && host.empty() ? "localhost" : std::string(host);
  parsed.display = parts[0];
  parsed.screen = parts[1];
  return true;
}

Connection Connection::open(const char* displayName, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  const char* name = displayName ? displayName : std::getenv("DISPLAY");
  if (!name || !*name) throw plat::Exception("No X display is named (DISPLAY is not set)");
  DisplayName parsed;
  if (!parseDisplayName(name, parsed))
    throw plat::ExceptionFmt("Cannot open the X display %s (not a display name)", name);
  // A server that ends while a request is on its way must make the write
  // fail, not end the program.
  struct sigaction current {};
  if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);

  int error = 0;
  Cookie cookie;
  plat::UniqueFd socket;
  if (parsed.host.empty() || parsed.host == "unix") {
    socket = connectLocalDisplay(parsed.display, deadline, error);
    cookie = localCookie(parsed.display);
  } else {
    socket = connectTcp(parsed, deadline, cookie, error);
  }
  if (!socket) {
    if (error == ETIMEDOUT) throw plat::ExceptionFmt("The X display %s does not answer", name);
    throw plat::ExceptionFmt("Cannot open the X display %s (%s)", name, std::strerror(error));
  }
  plat::UniqueFd watched(::fcntl(socket.get(), F_DUPFD_CLOEXEC, 0));
  if (!watched) throw plat::SystemException("fcntl(F_DUPFD_CLOEXEC)", errno);

  Connection connection;
  connection.name_ = name;
  connection.watchdog_ = std::make_unique<Watchdog>(std::move(watched));
  xcb_auth_info_t auth{};
  if (cookie) {
    auth.namelen = cookie->name_length;
    auth.name = cookie->name;
    auth.datalen = cookie->data_length;
    auth.data = cookie->data;
  }
  {
    Watchdog::Bound armed = connection.bound(deadline);
    // xcb owns the descriptor from here on, whatever happens.
    connection.c_ = xcb_connect_to_fd(socket.release(), cookie ? &auth : nullptr);
  }
  if (cookie && cookie->data) std::memset(cookie->data, 0, cookie->data_length);
  if (const int code = xcb_connection_has_error(connection.c_)) {
    if (connection.timedOut()) throw plat::ExceptionFmt("The X display %s does not answer", name);
    throw plat::ExceptionFmt("Cannot open the X display %s (%s)", name, connectionErrorText(code));
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection.c_));
  for (int i = 0; i < parsed.screen && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) throw plat::ExceptionFmt("The X display %s has no screen %d", name, parsed.screen);
  connection.screen_ = it.data;
  return connection;
}

Connection::Connection(Connection&& other) noexcept
    : c_(std::exchange(other.c_, nullptr)),
      screen_(std::exchange(other.screen_, nullptr)),
      name_(std::move(other.name_)),
      watchdog_(std::move(other.watchdog_)),
      atoms_(std::move(other.atoms_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    reset();
    watchdog_.reset();
    c_ = std::exchange(other.c_, nullptr);
    screen_ = std::exchange(other.screen_, nullptr);
    name_ = std::move(other.name_);
    watchdog_ = std::move(other.watchdog_);
    atoms_ = std::move(other.atoms_);
  }
  return *this;
}

void Connection::reset() noexcept {
  if (c_) xcb_disconnect(c_);
  c_ = nullptr;
  screen_ = nullptr;
  // The watchdog stays until the connection object goes: a bound around
  // the call that found the connection broken may still be armed.
}

xcb_atom_t Connection::atom(std::string_view name, Clock::time_point deadline) {
  Watchdog::Bound armed = bound(deadline);
  return atoms_.get(c_, name);
}

void Connection::intern(std::span<const char* const> names, Clock::time_point deadline) {
  Watchdog::Bound armed = bound(deadline);
  atoms_.intern(c_, names);
}

}  // namespace x11

#include "platform/x11/Xcb.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/ScopeExit.h"
#include "qocore/base/plat/Strings.h"

namespace x11 {

namespace {

// The address families of the Xauthority file (the core protocol's, and
// the two of the X libraries: this machine's sockets by its host name, and
// any address).
constexpr uint16_t kFamilyInternet = 0, kFamilyInternet6 = 6, kFamilyLocal = 256, kFamilyWild = 65535;
constexpr int kFirstTcpPort = 6000;
constexpr std::string_view kCookieName = "MIT-MAGIC-COOKIE-1";
// The most of an Xauthority file read: a desktop's holds a few entries of
// some dozens of bytes each.
constexpr size_t kMaxXauthorityBytes = 1 << 20;

// One entry of an Xauthority file, its fields pointing into the file's
// bytes.
struct XauthEntry {
  uint16_t family;
  std::string_view address, number, name, data;
};

// The Xauthority file, read whole before anything is asked of the server:
// opened without blocking (a FIFO nobody writes would hold the open), only
// when it is a regular file (a device may never end) of a bounded size.
// Its bytes are wiped when it goes, since they hold the cookies.
class Xauthority {
 public:
  // The file of $XAUTHORITY, else ~/.Xauthority.  One that does not exist
  // or cannot be read holds no cookie, as for the X libraries: the server
  // decides whether it needs one.  One that is no regular file, too large
  // or cut short throws, naming the display and the file.
  explicit Xauthority(const char* display) {
    if (const char* named = std::getenv("XAUTHORITY"); named && *named)
      path_ = named;
    else if (const char* home = std::getenv("HOME"); home && *home)
      path_ = std::string(home) + "/.Xauthority";
    if (path_.empty()) return;
    plat::UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
      if (errno != ENOENT) unreadable_ = std::strerror(errno);
      return;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
      unreadable_ = std::strerror(errno);
      return;
    }
    if (!S_ISREG(st.st_mode)) fail(display, "is not a regular file");
    // One byte beyond the limit tells a file that grew past it meanwhile.
    bytes_.resize(std::min<size_t>(static_cast<size_t>(std::max<off_t>(st.st_size, 0)), kMaxXauthorityBytes) + 1);
    size_t got = 0;
    for (;;) {
      const ssize_t n = ::read(fd.get(), bytes_.data() + got, bytes_.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        unreadable_ = std::strerror(errno);
        plat::secureZero(bytes_.data(), bytes_.size());
        bytes_.clear();
        return;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
      if (got == bytes_.size()) {
        if (got > kMaxXauthorityBytes)
          fail(display, "is larger than " + std::to_string(kMaxXauthorityBytes) + " bytes");
        bytes_.resize(std::min(got * 2, kMaxXauthorityBytes + 1));
      }
    }
    bytes_.resize(got);
    exists_ = true;
    if (!parse()) fail(display, "is not an Xauthority file (an entry is cut short)");
  }
  ~Xauthority() { plat::secureZero(bytes_.data(), bytes_.size()); }
  Xauthority(const Xauthority&) = delete;
  Xauthority& operator=(const Xauthority&) = delete;

  // The file read; empty when none is named.
  const std::string& path() const noexcept { return path_; }
  // Whether it was there.
  bool exists() const noexcept { return exists_; }
  // Why it was there but could not be read; empty when it could.
  const std::string& unreadable() const noexcept { return unreadable_; }

  // The MIT-MAGIC-COOKIE-1 for the display at the address, as the X
  // libraries choose it: the first entry for that address (or any) and
  // that display (or any).  Null when the file holds none (a server
  // without access control asks for none).
  const XauthEntry* cookieFor(uint16_t family, std::string_view address, int display) const {
    const std::string number = std::to_string(display);
    for (const XauthEntry& e : entries_) {
      const bool addressMatches = e.family == kFamilyWild || (e.family == family && e.address == address);
      if (addressMatches && (e.number.empty() || e.number == number) && e.name == kCookieName) return &e;
    }
    return nullptr;
  }
  // This machine's, by its host name.
  const XauthEntry* localCookie(int display) const {
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return nullptr;
    return cookieFor(kFamilyLocal, host, display);
  }

 private:
  [[noreturn]] void fail(const char* display, const std::string& why) const {
    throw plat::ExceptionFmt("Cannot open the X display %s (the Xauthority file %s %s)", display, path_.c_str(),
                             why.c_str());
  }
  // Every field is a big-endian length of two bytes and that many bytes,
  // the family only its two bytes; every length is checked against what
  // is left.
  bool parse() {
    const std::string_view all(bytes_);
    size_t at = 0;
    auto take16 = [&](uint16_t& value) {
      if (all.size() - at < 2) return false;
      value = static_cast<uint16_t>((static_cast<uint8_t>(all[at]) << 8) | static_cast<uint8_t>(all[at + 1]));
      at += 2;
      return true;
    };
    auto field = [&](std::string_view& value) {
      uint16_t length;
      if (!take16(length) || all.size() - at < length) return false;
      value = all.substr(at, length);
      at += length;
      return true;
    };
    while (at < all.size()) {
      XauthEntry e{};
      if (!take16(e.family) || !field(e.address) || !field(e.number) || !field(e.name) || !field(e.data)) return false;
      entries_.push_back(e);
    }
    return true;
  }

  std::string path_;
  bool exists_ = false;
  std::string unreadable_;
  std::string bytes_;
  std::vector<XauthEntry> entries_;
};

// A host's addresses, looked up on a thread of its own so that the wait
// for them ends at the deadline: the resolver's own time-outs may be far
// longer.  A lookup that outlives the wait finishes alone and frees what
// it found.
class NameLookup {
 public:
  // 0 with the addresses in `found` (the caller frees them), ETIMEDOUT at
  // the deadline, EHOSTUNREACH when the host has no address.
  static int run(const std::string& host, const std::string& port, Clock::time_point deadline, addrinfo*& found) {
    auto state = std::make_shared<State>();
    state->host = host;
    state->port = port;
    state->done.reset(::eventfd(0, EFD_CLOEXEC));
    if (!state->done) return errno;
    std::thread([state] {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* result = nullptr;
      state->rc = ::getaddrinfo(state->host.c_str(), state->port.c_str(), &hints, &result);
      state->found = result;
      int running = kRunning;
      // Given up on: nobody takes what was found.
      if (!state->phase.compare_exchange_strong(running, kFinished)) {
        if (result) ::freeaddrinfo(result);
        return;
      }
      (void)::eventfd_write(state->done.get(), 1);
    }).detach();
    pollfd p{state->done.get(), POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, msLeft(deadline))) < 0 && errno == EINTR) {
    }
    int running = kRunning;
    if (state->phase.compare_exchange_strong(running, kAbandoned)) return ETIMEDOUT;
    // Finished, whatever the poll said.
    if (state->rc != 0 || !state->found) return EHOSTUNREACH;
    found = state->found;
    return 0;
  }

 private:
  static constexpr int kRunning = 0, kFinished = 1, kAbandoned = 2;
  struct State {
    std::string host, port;
    plat::UniqueFd done;
    int rc = 0;
    addrinfo* found = nullptr;
    std::atomic<int> phase{kRunning};
  };
};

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

// A server over TCP (a forwarded display), its name looked up within the
// deadline too; `cookie` receives the one for the address reached.
plat::UniqueFd connectTcp(const DisplayName& name, Clock::time_point deadline, const Xauthority& auth,
                          const XauthEntry*& cookie, int& error) {
  addrinfo* found = nullptr;
  error = NameLookup::run(name.host, std::to_string(kFirstTcpPort + name.display), deadline, found);
  if (error != 0) return {};
  plat::ScopeExit freeFound([found] { ::freeaddrinfo(found); });
  for (addrinfo* a = found; a; a = a->ai_next) {
    plat::UniqueFd s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    if (!s) continue;
    error = finishConnect(s.get(), ::connect(s.get(), a->ai_addr, a->ai_addrlen), deadline);
    if (error != 0) continue;
    const auto bytes = [](const void* p, size_t n) { return std::string_view(static_cast<const char*>(p), n); };
    // The loopback is this machine: its cookie goes by the host name.
    if (a->ai_family == AF_INET) {
      const in_addr& ip = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
      cookie = (ntohl(ip.s_addr) >> 24) == 127 ? auth.localCookie(name.display)
                                               : auth.cookieFor(kFamilyInternet, bytes(&ip, sizeof ip), name.display);
    } else if (a->ai_family == AF_INET6) {
      const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
      if (IN6_IS_ADDR_LOOPBACK(&ip))
        cookie = auth.localCookie(name.display);
      else if (IN6_IS_ADDR_V4MAPPED(&ip))
        cookie = auth.cookieFor(kFamilyInternet, bytes(ip.s6_addr + 12, 4), name.display);
      else
        cookie = auth.cookieFor(kFamilyInternet6, bytes(&ip, sizeof ip), name.display);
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

int msLeft(Clock::time_point deadline) noexcept {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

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

namespace {

// A stream to the display's server, connected by `deadline`, and the
// cookie the Xauthority file holds for it (null: none).  Throws when
// nothing answers there.
plat::UniqueFd connectDisplay(const char* name, const DisplayName& parsed, Clock::time_point deadline,
                              const Xauthority& auth, const XauthEntry*& cookie) {
  int error = 0;
  plat::UniqueFd socket;
  if (parsed.host.empty() || parsed.host == "unix") {
    socket = connectLocalDisplay(parsed.display, deadline, error);
    cookie = auth.localCookie(parsed.display);
  } else {
    socket = connectTcp(parsed, deadline, auth, cookie, error);
  }
  if (!socket) {
    if (error == ETIMEDOUT) throw plat::ExceptionFmt("The X display %s does not answer", name);
    throw plat::ExceptionFmt("Cannot open the X display %s (%s)", name, std::strerror(error));
  }
  return socket;
}

// How a server answered a connection's set-up.
enum class SetupOutcome { kAccepted, kRefused, kClosed, kTimedOut };

// Sends the set-up request with the cookie (null: none) on `fd` and reads
// the server's answer whole by `deadline`; `answer` holds its bytes.  xcb
// says no more than that a connection failed, so a server's refusal and
// its hanging up could not be told apart after it.
SetupOutcome exchangeSetup(int fd, const XauthEntry* cookie, Clock::time_point deadline, std::string& answer) {
  // This machine's byte order, as xcb asks for it, and the protocol's
  // version 11.0; then the cookie's name and data, each padded to 4.
  std::string request(12, '\0');
  plat::ScopeExit wipe([&request] { plat::secureZero(request.data(), request.size()); });
  request[0] = std::endian::native == std::endian::little ? 'l' : 'B';
  const uint16_t header[] = {11, 0, static_cast<uint16_t>(cookie ? cookie->name.size() : 0),
                             static_cast<uint16_t>(cookie ? cookie->data.size() : 0)};
  std::memcpy(request.data() + 2, header, sizeof header);
  if (cookie) {
    for (const std::string_view field : {cookie->name, cookie->data}) {
      request += field;
      request.append((4 - field.size() % 4) % 4, '\0');
    }
  }
  auto wait = [fd, deadline](short events) {
    pollfd p{fd, events, 0};
    int ready;
    while ((ready = ::poll(&p, 1, msLeft(deadline))) < 0 && errno == EINTR) {
    }
    return ready > 0;
  };
  for (size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (errno == EAGAIN || errno == EINTR) {
      if (!wait(POLLOUT)) return SetupOutcome::kTimedOut;
    } else {
      return SetupOutcome::kClosed;
    }
  }
  // The answer's first 8 bytes say its status and, in 4-byte units, how
  // much follows.
  answer.clear();
  for (size_t wanted = 8; answer.size() < wanted;) {
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, wanted - answer.size()), 0);
    if (n > 0) {
      answer.append(buffer, static_cast<size_t>(n));
      if (answer.size() == 8) {
        uint16_t units;
        std::memcpy(&units, answer.data() + 6, 2);
        wanted = 8 + size_t{units} * 4;
      }
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait(POLLIN)) return SetupOutcome::kTimedOut;
    } else {
      // Ended, or reset, before the answer was whole.
      return SetupOutcome::kClosed;
    }
  }
  // 1 accepts; 0 refuses, and 2 asks for more authentication than a
  // cookie, which comes to the same.
  return answer[0] == 1 ? SetupOutcome::kAccepted : SetupOutcome::kRefused;
}

// Why the server refused the connection, as an exception.
[[noreturn]] void throwRefusal(const char* name, const XauthEntry* cookie, const Xauthority& auth) {
  if (cookie)
    throw plat::ExceptionFmt(
        "Cannot open the X display %s (the display refused the connection: the Xauthority cookie for it in %s "
        "was not accepted)",
        name, auth.path().c_str());
  if (!auth.unreadable().empty())
    throw plat::ExceptionFmt(
        "Cannot open the X display %s (the display refused the connection: the Xauthority file %s cannot be read: "
        "%s)",
        name, auth.path().c_str(), auth.unreadable().c_str());
  if (auth.exists())
    throw plat::ExceptionFmt(
        "Cannot open the X display %s (the display refused the connection: the Xauthority file %s holds no "
        "cookie for it)",
        name, auth.path().c_str());
  throw plat::ExceptionFmt(
      "Cannot open the X display %s (the display refused the connection: there is no Xauthority file %s)", name,
      auth.path().empty() ? "(neither XAUTHORITY nor HOME is set)" : auth.path().c_str());
}

}  // namespace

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

  // Read first and whole: a file that cannot be read ends the open at
  // once, and nothing of it is waited for later.
  const Xauthority auth(name);
  const XauthEntry* cookie = nullptr;
  plat::UniqueFd socket = connectDisplay(name, parsed, deadline, auth, cookie);
  plat::UniqueFd watched(::fcntl(socket.get(), F_DUPFD_CLOEXEC, 0));
  if (!watched) throw plat::SystemException("fcntl(F_DUPFD_CLOEXEC)", errno);

  Connection connection;
  connection.name_ = name;
  connection.watchdog_ = std::make_unique<Watchdog>(std::move(watched));
  std::string answer;
  switch (exchangeSetup(socket.get(), cookie, deadline, answer)) {
    case SetupOutcome::kAccepted:
      break;
    case SetupOutcome::kRefused:
      throwRefusal(name, cookie, auth);
    case SetupOutcome::kClosed:
      throw plat::ExceptionFmt("Cannot open the X display %s (the server closed the connection during its set-up)",
                               name);
    case SetupOutcome::kTimedOut:
      throw plat::ExceptionFmt("The X display %s does not answer", name);
  }
  // xcb reads the same answer from a socket pair, and is then given the
  // server's socket in place of its end: from there on it speaks to the
  // server, which has set the connection up.
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) throw plat::SystemException("socketpair", errno);
  plat::UniqueFd forXcb(pair[0]), replay(pair[1]);
  // Written once xcb has sent its own request (12 bytes, without a
  // cookie): xcb reads what arrives while it writes as events.  An answer
  // larger than the pair holds is written as xcb reads it.
  std::thread writer([&replay, &answer, deadline] {
    // Whatever happens, xcb reads an end after what was written, never
    // waiting for more without bound.
    plat::ScopeExit end([&replay] { ::shutdown(replay.get(), SHUT_WR); });
    char request[12];
    for (size_t got = 0; got < sizeof request;) {
      pollfd p{replay.get(), POLLIN, 0};
      const int ready = ::poll(&p, 1, msLeft(deadline));
      if (ready == 0 || (ready < 0 && errno != EINTR)) return;
      const ssize_t n = ::recv(replay.get(), request + got, sizeof request - got, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
      if (n > 0) got += static_cast<size_t>(n);
    }
    for (size_t sent = 0; sent < answer.size();) {
      const ssize_t n = ::send(replay.get(), answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      // xcb gave up and closed its end.
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  });
  // xcb owns its end from here on, whatever happens.
  connection.c_ = xcb_connect_to_fd(forXcb.release(), nullptr);
  writer.join();
  if (const int code = xcb_connection_has_error(connection.c_))
    throw plat::ExceptionFmt("Cannot open the X display %s (%s)", name, connectionErrorText(code));
  if (::dup3(socket.get(), xcb_get_file_descriptor(connection.c_), O_CLOEXEC) < 0)
    throw plat::SystemException("dup3", errno);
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

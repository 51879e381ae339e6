// Opening a display: its name, the Xauthority file's cookie for it, the
// socket (this machine's, or TCP with a bounded name lookup), the set-up
// through xcb on that socket, and, when xcb fails, a second look at the
// server's answer to say why.

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/x11/Xcb.h"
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
// The most of a server's reason quoted, "..." included: with the rest of
// the message it fits an exception's text.
constexpr size_t kMaxReasonQuoted = 150;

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
    if (!readAll(fd.get(), static_cast<size_t>(std::max<off_t>(st.st_size, 0)))) {
      if (bytes_.size() > kMaxXauthorityBytes)
        fail(display, "is larger than " + std::to_string(kMaxXauthorityBytes) + " bytes");
      return;
    }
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
  // Reads the file whole into bytes_, `size` its size when opened; false
  // when it cannot be read (unreadable_ says why, bytes_ empty) or grew
  // past the limit (bytes_ then holds one byte beyond it).
  bool readAll(int fd, size_t size) {
    // One byte beyond the limit tells a file that grew past it meanwhile.
    bytes_.resize(std::min(size, kMaxXauthorityBytes) + 1);
    size_t got = 0;
    for (;;) {
      const ssize_t n = ::read(fd, bytes_.data() + got, bytes_.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        unreadable_ = std::strerror(errno);
        plat::secureZero(bytes_.data(), bytes_.size());
        bytes_.clear();
        return false;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
      if (got == bytes_.size()) {
        if (got > kMaxXauthorityBytes) return false;
        bytes_.resize(std::min(got * 2, kMaxXauthorityBytes + 1));
      }
    }
    bytes_.resize(got);
    return true;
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
    (void)pollUntil(state->done.get(), POLLIN, deadline);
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

// Where a display's server was reached, so that it can be reached again.
struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;

  const sockaddr* get() const noexcept { return reinterpret_cast<const sockaddr*>(&storage); }
};

// This machine's socket of `display`: the abstract one, or the file.
Address localAddress(int display, bool abstract) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(display);
  Address address;
  auto& un = reinterpret_cast<sockaddr_un&>(address.storage);
  un.sun_family = AF_UNIX;
  std::memcpy(un.sun_path + (abstract ? 1 : 0), path.data(), path.size());
  address.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
  return address;
}

// A stream to `address`, connected by `deadline`; empty, with the errno
// in `error` (ETIMEDOUT at the deadline), when it cannot be.  Over TCP
// each request leaves at once (X requests are small and answered) and a
// peer gone without a word is noticed, as the X libraries set it.
plat::UniqueFd connectTo(const Address& address, Clock::time_point deadline, int& error) {
  const int family = address.get()->sa_family;
  plat::UniqueFd s(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s) {
    error = errno;
    return {};
  }
  if (family == AF_INET || family == AF_INET6) {
    const int on = 1;
    (void)::setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    (void)::setsockopt(s.get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  }
  int rc;
  // A local server's full backlog refuses for now: tried again until the
  // deadline.
  while ((rc = ::connect(s.get(), address.get(), address.length)) != 0 && errno == EAGAIN) {
    if (Clock::now() >= deadline) {
      error = ETIMEDOUT;
      return {};
    }
    pollfd none{-1, 0, 0};
    (void)::poll(&none, 0, 10);
  }
  if (rc != 0 && errno != EINPROGRESS) {
    error = errno;
    return {};
  }
  if (rc != 0) {
    const int ready = pollUntil(s.get(), POLLOUT, deadline);
    socklen_t length = sizeof error;
    if (ready == 0)
      error = ETIMEDOUT;
    else if (ready < 0 || ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
      error = errno;
    if (error != 0) return {};
  }
  error = 0;
  return s;
}

// The cookie for a server reached over TCP at `address`: the loopback is
// this machine, whose cookie goes by the host name.
const XauthEntry* tcpCookie(const Xauthority& auth, const sockaddr* address, int display) {
  const auto bytes = [](const void* p, size_t n) { return std::string_view(static_cast<const char*>(p), n); };
  if (address->sa_family == AF_INET) {
    const in_addr& ip = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    return (ntohl(ip.s_addr) >> 24) == 127 ? auth.localCookie(display)
                                           : auth.cookieFor(kFamilyInternet, bytes(&ip, sizeof ip), display);
  }
  if (address->sa_family != AF_INET6) return nullptr;
  const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  if (IN6_IS_ADDR_LOOPBACK(&ip)) return auth.localCookie(display);
  if (IN6_IS_ADDR_V4MAPPED(&ip)) return auth.cookieFor(kFamilyInternet, bytes(ip.s6_addr + 12, 4), display);
  return auth.cookieFor(kFamilyInternet6, bytes(&ip, sizeof ip), display);
}

// A server over TCP (a forwarded display), its name looked up within the
// deadline too; `reached` receives the address connected to.
plat::UniqueFd connectTcp(const DisplayName& name, Clock::time_point deadline, Address& reached, int& error) {
  addrinfo* found = nullptr;
  error = NameLookup::run(name.host, std::to_string(kFirstTcpPort + name.display), deadline, found);
  if (error != 0) return {};
  plat::ScopeExit freeFound([found] { ::freeaddrinfo(found); });
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_addrlen > sizeof reached.storage) continue;
    std::memcpy(&reached.storage, a->ai_addr, a->ai_addrlen);
    reached.length = a->ai_addrlen;
    if (plat::UniqueFd s = connectTo(reached, deadline, error)) return s;
  }
  return {};
}

// This machine's server socket, its address in `reached`.
plat::UniqueFd connectLocal(int display, Clock::time_point deadline, Address& reached, int& error) {
  // The abstract one first, as the X libraries try it (it needs no /tmp).
  for (const bool abstract : {true, false}) {
    reached = localAddress(display, abstract);
    if (plat::UniqueFd s = connectTo(reached, deadline, error)) return s;
  }
  return {};
}

// A stream to the display's server, connected by `deadline`, where it was
// reached, and the cookie the Xauthority file holds for it (null: none).
// Throws when nothing answers there.
plat::UniqueFd connectDisplay(const char* name, const DisplayName& parsed, Clock::time_point deadline,
                              const Xauthority& auth, Address& reached, const XauthEntry*& cookie) {
  int error = 0;
  const bool local = parsed.host.empty() || parsed.host == "unix";
  plat::UniqueFd socket =
      local ? connectLocal(parsed.display, deadline, reached, error) : connectTcp(parsed, deadline, reached, error);
  if (!socket) {
    if (error == ETIMEDOUT) throw plat::ExceptionFmt("The X display %s does not answer", name);
    throw plat::ExceptionFmt("Cannot open the X display %s (%s)", name, std::strerror(error));
  }
  cookie = local ? auth.localCookie(parsed.display) : tcpCookie(auth, reached.get(), parsed.display);
  return socket;
}

// How a server answered a connection's set-up: its status byte (success,
// a refusal, a request for further authentication), or no whole answer.
enum class SetupOutcome { kAccepted, kRefused, kAuthenticate, kClosed, kTimedOut };

// Sends all of `bytes` on the non-blocking `fd` by `deadline`.
SetupOutcome sendAll(int fd, std::string_view bytes, Clock::time_point deadline) {
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (errno == EAGAIN || errno == EINTR) {
      if (pollUntil(fd, POLLOUT, deadline) <= 0) return SetupOutcome::kTimedOut;
    } else {
      return SetupOutcome::kClosed;
    }
  }
  return SetupOutcome::kAccepted;
}

// Sends the set-up request with the cookie (null: none) on `fd` and reads
// the server's answer whole by `deadline`; `answer` holds its bytes.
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
  if (const SetupOutcome sent = sendAll(fd, request, deadline); sent != SetupOutcome::kAccepted) return sent;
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
      if (pollUntil(fd, POLLIN, deadline) <= 0) return SetupOutcome::kTimedOut;
    } else {
      // Ended, or reset, before the answer was whole.
      return SetupOutcome::kClosed;
    }
  }
  if (answer[0] == 1) return SetupOutcome::kAccepted;
  return answer[0] == 2 ? SetupOutcome::kAuthenticate : SetupOutcome::kRefused;
}

// A server's reason as one line of printable ASCII: the padding and line
// ends after it dropped, every other byte outside printable ASCII
// replaced by '?', cut with "..." beyond kMaxReasonQuoted characters.
std::string printableReason(std::string_view raw) {
  while (!raw.empty() && (raw.back() == '\0' || std::strchr(" \t\r\n", raw.back()))) raw.remove_suffix(1);
  std::string reason;
  for (const char c : raw) reason += c >= ' ' && c <= '~' ? c : '?';
  if (reason.size() > kMaxReasonQuoted) reason = reason.substr(0, kMaxReasonQuoted - 3) + "...";
  return reason;
}

// Whether a refusal is about the cookie: it gives no reason, or its reason
// speaks of authorization or authentication, of the protocol that carries
// them (the X server's "No protocol specified") or of the cookie itself.
bool blamesTheCookie(std::string_view reason) {
  std::string lower(reason);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string_view word : {"authoriz", "authoris", "authentic", "protocol", "cookie"})
    if (lower.find(word) != std::string::npos) return true;
  return reason.empty();
}

// Why the server refused the connection for its cookie, as an exception.
[[noreturn]] void throwCookieRefusal(const char* name, const XauthEntry* cookie, const Xauthority& auth) {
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

// What the cookie is to xcb.
struct Credentials {
  const XauthEntry* cookie;
  xcb_auth_info_t info{};

  explicit Credentials(const XauthEntry* chosen) : cookie(chosen) {
    if (!cookie) return;
    // xcb only reads them, writing them out with its set-up request.
    info.namelen = static_cast<int>(cookie->name.size());
    info.name = const_cast<char*>(cookie->name.data());
    info.datalen = static_cast<int>(cookie->data.size());
    info.data = const_cast<char*>(cookie->data.data());
  }
  xcb_auth_info_t* get() noexcept { return cookie ? &info : nullptr; }
};

// A set-up answer of success whose counts run past its end (`fault`).
[[noreturn]] void throwMalformed(const char* name, const std::string& fault) {
  throw plat::ExceptionFmt("Cannot open the X display %s (the server's set-up answer is malformed: %s)", name,
                           fault.c_str());
}

// Why the server did not accept a connection's set-up (`outcome`, with
// its `answer`): a refusal is told from its hanging up, its own reason
// quoted unless it is about the cookie.
[[noreturn]] void throwSetupOutcome(const char* name, SetupOutcome outcome, const std::string& answer,
                                    const XauthEntry* cookie, const Xauthority& auth) {
  switch (outcome) {
    case SetupOutcome::kRefused: {
      // The reason's length is the answer's second byte.
      const std::string reason = printableReason(std::string_view(answer).substr(8, static_cast<uint8_t>(answer[1])));
      if (blamesTheCookie(reason)) throwCookieRefusal(name, cookie, auth);
      throw plat::ExceptionFmt("Cannot open the X display %s (the display refused the connection: %s)", name,
                               reason.c_str());
    }
    case SetupOutcome::kAuthenticate: {
      const std::string reason = printableReason(std::string_view(answer).substr(8));
      throw plat::ExceptionFmt(
          "Cannot open the X display %s (the display asks for further authentication "
          "(Authenticate)%s%s)",
          name, reason.empty() ? "" : ": ", reason.c_str());
    }
    case SetupOutcome::kClosed:
      throw plat::ExceptionFmt("Cannot open the X display %s (the server closed the connection during its set-up)",
                               name);
    case SetupOutcome::kAccepted:
    case SetupOutcome::kTimedOut:
      break;
  }
  throw plat::ExceptionFmt("The X display %s does not answer", name);
}

// An accepted answer's counts, checked whole before anything reads it.
void checkAccepted(const char* name, std::span<const uint8_t> answer) {
  // An answer too short for its fixed part (xcb reads none of 0 units)
  // is malformed as any other count past its end is.
  const std::string fault = setupFault(answer);
  if (!fault.empty()) throwMalformed(name, fault);
}

std::span<const uint8_t> bytesOf(const std::string& answer) {
  return std::span(reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
}

// Why xcb's set-up failed (`code`) after the server was reached at
// `address`: xcb says no more than that it failed, so a second connection
// there asks the server again, within what is left of the bound, and
// reads its answer.
[[noreturn]] void throwSetupFailure(const char* name, const Address& address, const Credentials& credentials,
                                    const Xauthority& auth, Clock::time_point deadline, int code) {
  int error = 0;
  std::string answer;
  const plat::UniqueFd again = connectTo(address, deadline, error);
  const SetupOutcome outcome = again ? exchangeSetup(again.get(), credentials.cookie, deadline, answer)
                                     : (error == ETIMEDOUT ? SetupOutcome::kTimedOut : SetupOutcome::kClosed);
  if (outcome == SetupOutcome::kAccepted) {
    checkAccepted(name, bytesOf(answer));
    // Accepted this time: what broke the first is not known.
    throw plat::ExceptionFmt("Cannot open the X display %s (%s)", name, connectionErrorText(code));
  }
  throwSetupOutcome(name, outcome, answer, credentials.cookie, auth);
}

// The screen numbered `number` of a set-up answer xcb accepted, every
// count in it checked first.
const xcb_screen_t& checkedScreen(const char* name, const xcb_setup_t& setup, int number) {
  // What xcb read: the 8 bytes of the header and `length` units of 4.
  checkAccepted(name, std::span(reinterpret_cast<const uint8_t*>(&setup), 8 + size_t{setup.length} * 4));
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(&setup);
  for (int i = 0; i < number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) throw plat::ExceptionFmt("The X display %s has no screen %d", name, number);
  return *it.data;
}

}  // namespace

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

plat::UniqueFd connectLocalDisplay(int display, Clock::time_point deadline, int& error) {
  Address reached;
  return connectLocal(display, deadline, reached, error);
}

std::string setupFault(std::span<const uint8_t> answer) {
  const std::string past = " past its " + std::to_string(answer.size()) + " bytes";
  xcb_setup_t setup;
  if (answer.size() < sizeof setup)
    return "it is " + std::to_string(answer.size()) + " bytes long, shorter than its fixed part (" +
           std::to_string(sizeof setup) + ")";
  std::memcpy(&setup, answer.data(), sizeof setup);
  size_t at = sizeof setup;
  // Takes `size` bytes; false when fewer are left.
  const auto take = [&](size_t size) {
    if (answer.size() - at < size) return false;
    at += size;
    return true;
  };
  // The vendor's name padded to 4, the pixmap formats, then each screen
  // with its depths, each depth with its visuals.
  if (!take((size_t{setup.vendor_len} + 3) / 4 * 4))
    return "the vendor's name (" + std::to_string(setup.vendor_len) + " bytes) runs" + past;
  if (!take(size_t{setup.pixmap_formats_len} * sizeof(xcb_format_t)))
    return "the pixmap formats (" + std::to_string(setup.pixmap_formats_len) + ") run" + past;
  for (unsigned s = 0; s < setup.roots_len; ++s) {
    const std::string screen = "screen " + std::to_string(s);
    xcb_screen_t root;
    if (answer.size() - at < sizeof root) return screen + " runs" + past;
    std::memcpy(&root, answer.data() + at, sizeof root);
    at += sizeof root;
    for (unsigned d = 0; d < root.allowed_depths_len; ++d) {
      const std::string depth = "depth " + std::to_string(d) + " of " + screen;
      xcb_depth_t header;
      if (answer.size() - at < sizeof header) return depth + " runs" + past;
      std::memcpy(&header, answer.data() + at, sizeof header);
      at += sizeof header;
      if (!take(size_t{header.visuals_len} * sizeof(xcb_visualtype_t)))
        return "the visuals (" + std::to_string(header.visuals_len) + ") of " + depth + " run" + past;
    }
  }
  return {};
}

namespace {

// What opening a display finds before the set-up: its name, the parsed
// name, the Xauthority file, the stream and where it reached the server,
// and the cookie for it.
struct Reached {
  const char* name;
  DisplayName parsed;
  std::optional<Xauthority> auth;
  Address address;
  const XauthEntry* cookie = nullptr;
  plat::UniqueFd socket;
};

void reach(const char* displayName, Clock::time_point deadline, Reached& reached) {
  reached.name = displayName ? displayName : std::getenv("DISPLAY");
  const char* name = reached.name;
  if (!name || !*name) throw plat::Exception("No X display is named (DISPLAY is not set)");
  if (!parseDisplayName(name, reached.parsed))
    throw plat::ExceptionFmt("Cannot open the X display %s (not a display name)", name);
  // A server that ends while a request is on its way must make the write
  // fail, not end the program.
  struct sigaction current {};
  if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
  // Read first and whole: a file that cannot be read ends the open at
  // once, and nothing of it is waited for later.
  reached.auth.emplace(name);
  reached.socket = connectDisplay(name, reached.parsed, deadline, *reached.auth, reached.address, reached.cookie);
}

}  // namespace

plat::UniqueFd openStream(const char* displayName, Clock::time_point deadline, std::string& setup) {
  Reached reached;
  reach(displayName, deadline, reached);
  const SetupOutcome outcome = exchangeSetup(reached.socket.get(), reached.cookie, deadline, setup);
  if (outcome != SetupOutcome::kAccepted)
    throwSetupOutcome(reached.name, outcome, setup, reached.cookie, *reached.auth);
  checkAccepted(reached.name, bytesOf(setup));
  return std::move(reached.socket);
}

Connection Connection::open(const char* displayName, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  Reached reached;
  reach(displayName, deadline, reached);
  const char* name = reached.name;
  Connection connection;
  // xcb reads only whole packets, from the relay's end.
  plat::UniqueFd xcbEnd;
  connection.relay_ = std::make_unique<PacketRelay>(std::move(reached.socket), xcbEnd);
  plat::UniqueFd watched(::fcntl(xcbEnd.get(), F_DUPFD_CLOEXEC, 0));
  if (!watched) throw plat::SystemException("fcntl(F_DUPFD_CLOEXEC)", errno);

  connection.name_ = name;
  connection.watchdog_ = std::make_unique<Watchdog>(std::move(watched));
  Credentials credentials(reached.cookie);
  {
    // xcb waits for the server's answer without limit: the watchdog's
    // shutdown at the deadline makes it fail at once.
    Watchdog::Bound armed = connection.bound(deadline);
    // xcb owns the socket from here on, whatever happens.
    connection.c_ = xcb_connect_to_fd(xcbEnd.release(), credentials.get());
  }
  // At the deadline the connection broke, whatever xcb made of it.
  if (connection.timedOut()) throw plat::ExceptionFmt("The X display %s does not answer", name);
  if (const int code = xcb_connection_has_error(connection.c_))
    throwSetupFailure(name, reached.address, credentials, *reached.auth, deadline, code);
  connection.screen_ = &checkedScreen(name, *xcb_get_setup(connection.c_), reached.parsed.screen);
  return connection;
}

}  // namespace x11

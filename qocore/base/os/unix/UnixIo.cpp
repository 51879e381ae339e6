/*
 * Connections over Unix-domain sockets. The public constructors either connect (blocking, or
 * non-blocking against a deadline) or wrap a given descriptor, and then all delegate to the
 * private constructor, which marks the connection "secureTransport" and builds its display name.
 * The free functions build socket addresses and connect. isBound uses connecting as a probe to
 * tell a live listener from a stale file, and getPeerEuid reads the peer's credentials through
 * SO_PEERCRED. peerEndpoint caches its text in peer_.
 */
#include "qocore/base/os/unix/UnixIo.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "qocore/base/io/EndpointName.h"
#include "qocore/base/os/SocketUtil.h"
#include "qocore/base/plat/DString.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/Time.h"
#include "qocore/base/plat/UniqueFd.h"

namespace os {

namespace {

// Between attempts to connect to a busy listener.
constexpr int kBusyRetryMs = 20;

// Connects (or wraps) before the connection is built on the descriptor.
int connectedFd(const char* path, int fd, bool datagram) {
  // Runs in the delegating constructor's initializer, so the descriptor is connected before FdIo
  // takes it over.
  if (fd >= 0) return fd;
  return connectUnix(path, datagram, false);
}

}  // namespace

// client is fd < 0: this side connected by itself.
UnixIo::UnixIo(const char* path, int fd, bool datagram) : UnixIo(connectedFd(path, fd, datagram), path, fd < 0) {}

UnixIo::UnixIo(const char* path, ConnectBy by) : UnixIo(connectUnixBy(path, by.deadline), path, true) {}

// For client path "/tmp/.p-u/app.x" and a peer with euid 1000, the name is
// "<unix-client-/tmp/.p-u/app.x-uid-1000>".
UnixIo::UnixIo(int connected, const char* path, bool client) : io::FdIo(connected, true, false, -1, -1, true) {
  flags().insert("secureTransport");
  plat::DString name("<unix-%s-%s", client ? "client" : "server", path ? path : "anon");
  try {
    name.appendf("-uid-%u", static_cast<unsigned>(getPeerEuid()));
  } catch (const plat::SystemException&) {
    // Not every socket knows its peer (an unconnected datagram socket):
    // the name goes without it.
  }
  name.append(">");
  name_ = name.release();
}

UnixIo::~UnixIo() = default;

plat::CharArray UnixIo::displayName() { return name_; }

// Cached only on success, so a failed lookup returns "" and is tried again next call. A peer not
// bound to an absolute path, as most connecting clients are, also gives "". pathBytes removes the
// address header, and min keeps the copy within sun_path.
plat::CharArray UnixIo::peerEndpoint() {
  if (peer_) return peer_;
  sockaddr_un address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return plat::CharArray("");
  size_t pathBytes = length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
  plat::CharArray path(address.sun_path, static_cast<int>(std::min(pathBytes, sizeof address.sun_path)));
  if (!path || path[0] != '/') return plat::CharArray("");
  plat::DString text("[unix:");
  char* cursor = path.get();
  bool first = true;
  while (char* component = plat::strNextToken(&cursor, '/')) {
    if (!first) text.append("/");
    first = false;
    text.append(io::escapeEndpoint(component).get());
  }
  text.append("]");
  peer_ = text.release();
  return peer_;
}

uid_t UnixIo::getPeerEuid() {
  // Linux hands the peer's credentials over SO_PEERCRED: the effective
  // ids it had when it connected or listened.
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
    throw plat::SystemException("getPeerEuid", errno);
  // A short reply or a pid of 0 is taken to mean there is no peer, and is reported as ENOTCONN.
  if (length != sizeof credentials || credentials.pid == 0) throw plat::SystemException("getPeerEuid", ENOTCONN);
  return credentials.uid;
}

void UnixIo::credCheck(uid_t expectedUid) {
  if (getPeerEuid() != expectedUid) throw plat::Exception("namedPipeCredCheck: uid mismatch");
}

// Streams are probed non-blocking, so a full backlog returns EAGAIN at once instead of waiting,
// and that counts as bound. For datagrams EAGAIN is rethrown. ENOENT means no file and
// ECONNREFUSED means a file with no listener, so both mean unbound. UniqueFd closes the probe
// connection immediately.
bool UnixIo::isBound(const char* path, bool datagram) {
  try {
    plat::UniqueFd fd(connectUnix(path, datagram, !datagram));
    return true;
  } catch (const plat::SystemException& e) {
    switch (e.error()) {
      case ENOENT:
      case EDESTADDRREQ:
      case ECONNREFUSED:
        return false;
      case EAGAIN:
        if (!datagram) return true;
        throw;
      default:
        throw;
    }
  }
}

// The address is zero-filled, so the terminating NUL is already there. The path must leave room
// for it: with Linux's 108-byte sun_path, 107 characters fit and 108 throw.
sockaddr_un unixAddress(const char* path, const char* who) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t length = std::strlen(path);
  if (length >= sizeof address.sun_path) throw plat::SystemException(who, ENAMETOOLONG);
  std::memcpy(address.sun_path, path, length);
  return address;
}

// UniqueFd closes the socket on any throw, and release hands it over only after success. With
// nonBlocking, EAGAIN or EINPROGRESS surface as a "connect" SystemException for the caller to
// classify.
int connectUnix(const char* path, bool datagram, bool nonBlocking) {
  const sockaddr_un address = unixAddress(path, "UnixIo");
  plat::UniqueFd fd(socketCloexec(AF_UNIX, datagram ? SOCK_DGRAM : SOCK_STREAM, 0));
  if (!fd) throw plat::SystemException("socket", errno);
  if (nonBlocking) setBlocking(fd.get(), false);
  int rv;
  do {
    rv = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rv != 0 && errno == EINTR);
  if (rv != 0) throw plat::SystemException("connect", errno);
  return fd.release();
}

// EINTR retries at once. EINPROGRESS waits for writability until the deadline and then reads the
// outcome from SO_ERROR. EAGAIN sleeps min(left, 20) ms and tries again, so with 50 ms left it
// sleeps 20, 20 and 10 ms, then finds 0 left and throws ETIMEDOUT.
int connectUnixBy(const char* path, plat::TimeValue deadline) {
  const sockaddr_un address = unixAddress(path, "UnixIo");
  plat::UniqueFd fd(socketCloexec(AF_UNIX, SOCK_STREAM, 0));
  if (!fd) throw plat::SystemException("socket", errno);
  setBlocking(fd.get(), false);
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd.release();
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EINPROGRESS) {
      // Systems that queue the attempt finish it in the background.
      pollfd p{fd.get(), POLLOUT, 0};
      int left = plat::msLeftUntil(deadline);
      while (plat::pollMs(&p, 1, &left, true) < 0 && left > 0) {
      }
      if (!(p.revents & (POLLOUT | POLLERR | POLLHUP))) throw plat::SystemException("connect", ETIMEDOUT);
      int result = 0;
      socklen_t length = sizeof result;
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &result, &length) != 0)
        throw plat::SystemException("getsockopt", errno);
      if (result != 0) throw plat::SystemException("connect", result);
      return fd.release();
    }
    // Linux refuses at once while the listener's backlog is full, and a
    // non-blocking socket cannot wait for room: ask again shortly.
    if (error != EAGAIN) throw plat::SystemException("connect", error);
    const int left = plat::msLeftUntil(deadline);
    if (left == 0) throw plat::SystemException("connect", ETIMEDOUT);
    plat::sleepMs(std::min(left, kBusyRetryMs));
  }
}

// The accepted range is INT32_MIN..UINT32_MAX, so negative values wrap: "-1" gives 4294967295. ""
// (nothing parsed), "12x" (text left over) and "4294967296" (out of range) all throw.
uid_t parseUid(const char* text) {
  if (!text) return ::geteuid();
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < INT32_MIN || value > UINT32_MAX)
    throw plat::BadNum("uid not a 32-bit number");
  return static_cast<uid_t>(value);
}

}  // namespace os

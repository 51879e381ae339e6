#include "platform/x11/SendRoom.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace x11 {

Room sendRoom(int fd) noexcept {
  pollfd out{fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&out, 1, 0);
  } while (ready < 0 && errno == EINTR);
  // A broken socket counts as writable: the write then fails at once, and
  // the caller learns that the connection is gone.
  if (ready <= 0 || (out.revents & (POLLOUT | POLLERR | POLLHUP)) == 0) return {false, 0};
  int queued = 0, capacity = 0;
  socklen_t length = sizeof capacity;
  // SIOCOUTQ (TIOCOUTQ): what the peer has not read yet, as the buffer's
  // accounting counts it; SO_SNDBUF: the most that accounting allows.
  if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &capacity, &length) != 0)
    return {true, SIZE_MAX};
  // Writable up to a quarter of the buffer (the kernel's own rule for a
  // local socket); half of what is left of it, for the overhead the
  // accounting charges each buffer besides its bytes.
  const int quarter = capacity / 4;
  if (queued < 0 || quarter <= queued) return {true, 0};
  return {true, static_cast<size_t>(quarter - queued) / 2};
}

}  // namespace x11

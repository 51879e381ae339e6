#include "platform/x11/PacketRelay.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/x11/PacketReader.h"
#include "qocore/base/plat/Exception.h"

namespace x11 {

namespace {

// The set-up answer's head: its length in units of 4 is at byte 6,
// whether it accepts, refuses or asks for more.
constexpr size_t kSetupHead = 8;
// What one read takes, and the buffers' size between long packets.
constexpr size_t kReadAtOnce = 64 * 1024;
constexpr size_t kUsualSize = 2 * kReadAtOnce;

// recv and send that never wait and never raise SIGPIPE: the byte count,
// 0 for nothing now (EAGAIN), -1 for the end or a failure.
ssize_t receive(int fd, uint8_t* into, size_t most) {
  for (;;) {
    const ssize_t n = ::recv(fd, into, most, MSG_DONTWAIT);
    if (n > 0) return n;
    if (n == 0) return -1;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

ssize_t transmit(int fd, const uint8_t* from, size_t size) {
  for (;;) {
    const ssize_t n = ::send(fd, from, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

}  // namespace

size_t PacketRelay::Buffer::reserve(size_t more) {
  const size_t moved = begin;
  if (begin == end) {
    begin = end = 0;
  } else if (size - end < more && begin > 0) {
    std::memmove(data.get(), data.get() + begin, end - begin);
    end -= begin;
    begin = 0;
  }
  if (size - end >= more) return moved - begin;
  const size_t grown = std::max(size * 2, end + more);
  std::unique_ptr<uint8_t[]> bigger(new uint8_t[grown]);
  std::memcpy(bigger.get(), data.get(), end);
  data = std::move(bigger);
  size = grown;
  return moved;
}

PacketRelay::PacketRelay(plat::UniqueFd server, plat::UniqueFd& xcbEnd)
    : server_(std::move(server)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!wake_) throw plat::SystemException("eventfd", errno);
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) throw plat::SystemException("socketpair", errno);
  near_.reset(pair[0]);
  xcbEnd.reset(pair[1]);
  in_.data.reset(new uint8_t[kUsualSize]);
  in_.size = kUsualSize;
  out_.data.reset(new uint8_t[kToServer]);
  out_.size = kToServer;
  thread_ = std::thread([this] {
    (void)::pthread_setname_np(::pthread_self(), "x11 relay");
    run();
    // xcb learns of the end as of a server's: what it writes fails, what
    // it reads ends; and the server of the client's.
    ::shutdown(near_.get(), SHUT_RDWR);
    ::shutdown(server_.get(), SHUT_RDWR);
  });
}

PacketRelay::~PacketRelay() {
  // Only an overflowing counter refuses, and a pending wake-up is enough.
  (void)::eventfd_write(wake_.get(), 1);
  thread_.join();
}

void PacketRelay::run() {
  for (;;) {
    if (serverEnded_ && whole_ == in_.begin) return;
    // A side with nothing to do is left out, so that its hang-up, which
    // poll reports whatever was asked, does not keep waking the thread.
    const auto watched = [](int fd, short events) { return pollfd{events ? fd : -1, events, 0}; };
    const bool readAhead = !serverEnded_ && whole_ - in_.begin < kAhead;
    pollfd polled[3] = {
        {wake_.get(), POLLIN, 0},
        watched(server_.get(),
                static_cast<short>((readAhead ? POLLIN : 0) | (serverFull_ && out_.held() > 0 ? POLLOUT : 0))),
        watched(near_.get(), static_cast<short>((out_.held() < kToServer ? POLLIN : 0) |
                                                (clientFull_ && whole_ > in_.begin ? POLLOUT : 0))),
    };
    if (::poll(polled, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (polled[0].revents) return;
    const short server = polled[1].revents, client = polled[2].revents;
    if (client & (POLLOUT | POLLERR | POLLHUP)) clientFull_ = false;
    if (server & (POLLOUT | POLLERR | POLLHUP)) serverFull_ = false;
    if ((client & (POLLIN | POLLERR | POLLHUP)) && out_.held() < kToServer && !readClient()) return;
    if ((server & (POLLIN | POLLERR | POLLHUP)) && readAhead) readServer();
    // What waits goes at once, as far as each socket takes it; only one
    // that took less is waited for.  (A local socket polls writable only
    // while it holds less than a quarter of its buffer, which a few
    // hundred single events, each a buffer of its own, already hold.)
    if (!clientFull_ && whole_ > in_.begin && !writeClient()) return;
    if (!serverFull_ && out_.held() > 0) writeServer();
  }
}

void PacketRelay::readServer() {
  whole_ -= in_.reserve(kReadAtOnce);
  const ssize_t n = receive(server_.get(), in_.data.get() + in_.end, kReadAtOnce);
  if (n < 0) {
    // What came whole still goes; a packet cut by the end never does.
    serverEnded_ = true;
    return;
  }
  in_.end += static_cast<size_t>(n);
  // A packet longer than any kept ends the stream there.
  if (!markWhole()) serverEnded_ = true;
}

bool PacketRelay::markWhole() {
  for (;;) {
    const size_t left = in_.end - whole_;
    const uint8_t* head = in_.data.get() + whole_;
    uint64_t size;
    if (!setUp_) {
      if (left < kSetupHead) return true;
      uint16_t units;
      std::memcpy(&units, head + 6, sizeof units);
      size = kSetupHead + uint64_t{units} * 4;
    } else {
      if (left < kPacketHead) return true;
      size = packetSize(head);
      if (size > kLargestPacket) return false;
    }
    if (left < size) return true;
    whole_ += static_cast<size_t>(size);
    setUp_ = true;
  }
}

bool PacketRelay::writeClient() {
  const size_t size = whole_ - in_.begin;
  const ssize_t n = transmit(near_.get(), in_.data.get() + in_.begin, size);
  if (n < 0) return false;
  clientFull_ = static_cast<size_t>(n) < size;
  in_.begin += static_cast<size_t>(n);
  if (in_.begin == in_.end && in_.size > kUsualSize) {
    // A long packet's room goes with it.
    in_.data.reset(new uint8_t[kUsualSize]);
    in_.size = kUsualSize;
    in_.begin = in_.end = 0;
  }
  if (in_.begin == in_.end) whole_ = in_.begin = in_.end = 0;
  return true;
}

bool PacketRelay::readClient() {
  out_.reserve(kToServer - out_.held());
  const ssize_t n = receive(near_.get(), out_.data.get() + out_.end, kToServer - out_.held());
  // xcb closed its end: the connection is over.
  if (n < 0) return false;
  if (!serverDeaf_) out_.end += static_cast<size_t>(n);
  return true;
}

void PacketRelay::writeServer() {
  const size_t size = out_.held();
  const ssize_t n = transmit(server_.get(), out_.data.get() + out_.begin, size);
  if (n < 0) {
    // Its answers will not come; what it sent before still goes to xcb.
    serverDeaf_ = true;
    out_.begin = out_.end = 0;
    return;
  }
  serverFull_ = static_cast<size_t>(n) < size;
  out_.begin += static_cast<size_t>(n);
}

}  // namespace x11

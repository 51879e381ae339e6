/*
 * Implements the forked child behind ChannelSquatter. After switching user, squat binds a Unix
 * stream socket at the path. For kFullBacklog it fills the listen queue with its own nonblocking
 * clients; for kEndlessCreds it accepts one client and keeps sending it frames. child.ready() is
 * called only once the socket is bound and, for kFullBacklog, the queue is full. The loop polls
 * the test's control descriptor alongside the socket and returns "released" or "gave up", with
 * kEndlessCreds' received bytes in hex, as the child's result.
 */
#include "testing/ChannelSquatter.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <utility>
#include <vector>

#include "qocore/base/plat/Encodings.h"
#include "qocore/base/plat/UniqueFd.h"
#include "testing/Descriptors.h"

namespace yarl_test {

namespace {

// A monotonic clock, so changes to wall time cannot move the hold deadline.
int64_t nowMs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Reads errno, so it must be called right after the call that failed.
void fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

// What the client sent, for a squatter that reads.
std::string readPart(ChannelSquatter::Kind kind, const std::string& read) {
  // Only kEndlessCreds ever accepts a client, so only it has bytes to report.
  if (kind != ChannelSquatter::kEndlessCreds) return "";
  return std::string(" read ") + plat::binToHex(static_cast<int>(read.size()), read.data()).get();
}

std::string squat(const std::string& path, ChannelSquatter::Kind kind, int holdMs, ForkedPeer::Child& child) {
  using enum ChannelSquatter::Kind;
  const std::string dir = path.substr(0, path.rfind('/'));
  // The socket's folder is everything before the last slash; it is made owner-only, and an
  // existing one is accepted.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail("mkdir");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The >= leaves room for the terminating NUL that the zeroed address supplies.
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("path too long");
  std::memcpy(address.sun_path, path.data(), path.size());
  const auto* target = reinterpret_cast<const sockaddr*>(&address);
  plat::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) fail("socket");
  ::unlink(path.c_str());
  if (::bind(listener.get(), target, sizeof address) != 0) fail("bind");
  // A backlog of 0 asks for the smallest queue, so few filler connections are needed to fill it.
  if (::listen(listener.get(), 0) != 0) fail("listen");
  // Its own clients fill the queue until the next one is turned away.
  std::vector<plat::UniqueFd> fillers;
  while (kind == kFullBacklog) {
    plat::UniqueFd filler(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!filler) fail("socket");
    // A nonblocking connect fails with EAGAIN once the queue has no room, which ends the filling;
    // any other error is fatal.
    if (::connect(filler.get(), target, sizeof address) != 0) {
      if (errno == EAGAIN) break;
      fail("connect");
    }
    fillers.push_back(std::move(filler));
    if (fillers.size() > 64) throw std::runtime_error("the queue never fills");
  }
  child.ready();

  const int64_t end = nowMs() + holdMs;
  plat::UniqueFd client;
  std::string read;
  bool answering = false;
  bool clientGone = false;
  for (;;) {
    const int64_t left = end - nowMs();
    if (left <= 0) return "gave up" + readPart(kind, read);
    // A negative fd in entries[1] is ignored by poll, so only the control descriptor and the
    // timeout are watched.
    pollfd entries[2] = {{child.control(), POLLIN, 0}, {-1, POLLIN, 0}};
    // The socket is watched only for kEndlessCreds: the listener until a client is accepted, then
    // that client, and nothing after it leaves.
    if (kind == kEndlessCreds && !clientGone) entries[1].fd = client ? client.get() : listener.get();
    // While answering, poll wakes at least every 50 ms so the next frame goes out on time.
    const int n = ::poll(entries, 2, static_cast<int>(answering ? std::min<int64_t>(left, 50) : left));
    if (n < 0 && errno != EINTR) fail("poll");
    // A timeout or EINTR sends the next endless frame; a failed send means the client is gone, so
    // answering stops.
    if (n <= 0) {
      // The next frame of a message that does not end.
      static const char frame[] = {0x00, 0x01, 'x'};
      if (answering && ::send(client.get(), frame, sizeof frame, MSG_NOSIGNAL) < 0) answering = false;
      continue;
    }
    // The test let go (or went).
    if (entries[0].revents) return "released" + readPart(kind, read);
    if (!entries[1].revents) continue;
    if (!client) {
      client.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) fail("accept");
      continue;
    }
    char buf[256];
    const ssize_t got = ::recv(client.get(), buf, sizeof buf, 0);
    // A zero or failed recv means the client left; the loop then waits only for the test or the
    // deadline.
    if (got <= 0) {
      clientGone = true;
      answering = false;
      continue;
    }
    read.append(buf, static_cast<size_t>(got));
    // Only the first read triggers the opening reply; later bytes are just collected for the
    // report.
    if (!answering) {
      // The first frame, not the last: the name alone.
      static const char first[] =
          "\x00\x0d\x0c"
          "channelCreds";
      // sizeof - 1 drops the string literal's terminating NUL.
      if (::send(client.get(), first, sizeof first - 1, MSG_NOSIGNAL) < 0) fail("send");
      answering = true;
    }
  }
}

}  // namespace

ChannelSquatter::ChannelSquatter(const std::string& path, Kind kind, const User& user, int holdMs)
    : peer_([&](ForkedPeer::Child& child) {
        becomeUser(user);
        return squat(path, kind, holdMs, child);
      }) {}

}  // namespace yarl_test

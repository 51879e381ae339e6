#pragma once
// Test helper: another local user squatting on a local channel's socket.
// In a forked child that has dropped to that user it makes the socket's
// folder (when missing) and binds the socket, then holds a client as long
// as it can: with kFullBacklog its listener's queue is full, so a blocking
// connect would wait for room; with kEndlessCreds it accepts one client and
// answers with a "channelCreds" message whose frames never end, one small
// frame every 50 ms.  It holds until the test lets it go or, at the
// latest, for holdMs; a test that got its answer while the squatter still
// held knows the client gave up by itself.  The child also ends when the
// test process goes, so a killed test leaves nothing running.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qocore/base/plat/UniqueFd.h"
#include "testing/Descriptors.h"
#include "testing/FileFixtures.h"

namespace yarl_test {

class ChannelSquatter {
 public:
  enum Kind { kFullBacklog, kEndlessCreds };

  ChannelSquatter(const std::string& path, Kind kind, const User& user, int holdMs = 30000) {
    int ready[2], control[2], report[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(control, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
      startup_ = "pipe failed";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(control[1]);
      ::close(report[0]);
      std::string log;
      try {
        becomeUser(user);
        log = squat(path, kind, holdMs, ready[1], control[0]);
      } catch (const std::exception& e) {
        writeAll(ready[1], std::string("failed: ") + e.what());
      }
      writeAll(report[1], log);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(control[0]);
    ::close(report[1]);
    control_.reset(control[1]);
    report_.reset(report[0]);
    plat::UniqueFd readyFd(ready[0]);
    startup_ = readToEnd(readyFd.get());
  }
  ~ChannelSquatter() { (void)release(); }
  ChannelSquatter(const ChannelSquatter&) = delete;
  ChannelSquatter& operator=(const ChannelSquatter&) = delete;

  // "ready" once it squats, else what went wrong.
  const std::string& startup() const { return startup_; }

  // Lets it go and answers how its hold ended: "released" (by the test) or
  // "gave up" (holdMs passed first), then for kEndlessCreds " read " and
  // the bytes its client sent, in hex.
  std::string release() {
    control_.reset();
    std::string out = report_ ? readToEnd(report_.get()) : "";
    report_.reset();
    if (pid_ > 0) {
      int status;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
    return out;
  }

 private:
  static int64_t nowMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  }

  static std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  }

  static void fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

  static std::string squat(const std::string& path, Kind kind, int holdMs, int ready, int control) {
    const std::string dir = path.substr(0, path.rfind('/'));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail("mkdir");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("path too long");
    std::memcpy(address.sun_path, path.data(), path.size());
    const auto* target = reinterpret_cast<const sockaddr*>(&address);
    plat::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) fail("socket");
    ::unlink(path.c_str());
    if (::bind(listener.get(), target, sizeof address) != 0) fail("bind");
    if (::listen(listener.get(), 0) != 0) fail("listen");
    // Its own clients fill the queue until the next one is turned away.
    std::vector<plat::UniqueFd> fillers;
    while (kind == kFullBacklog) {
      plat::UniqueFd filler(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (!filler) fail("socket");
      if (::connect(filler.get(), target, sizeof address) != 0) {
        if (errno == EAGAIN) break;
        fail("connect");
      }
      fillers.push_back(std::move(filler));
      if (fillers.size() > 64) throw std::runtime_error("the queue never fills");
    }
    writeAll(ready, "ready");
    ::close(ready);

    const int64_t end = nowMs() + holdMs;
    plat::UniqueFd client;
    std::string read;
    bool answering = false;
    bool clientGone = false;
    for (;;) {
      const int64_t left = end - nowMs();
      if (left <= 0) return "gave up" + readPart(kind, read);
      pollfd entries[2] = {{control, POLLIN, 0}, {-1, POLLIN, 0}};
      if (kind == kEndlessCreds && !clientGone) entries[1].fd = client ? client.get() : listener.get();
      const int n = ::poll(entries, 2, static_cast<int>(answering ? std::min<int64_t>(left, 50) : left));
      if (n < 0 && errno != EINTR) fail("poll");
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
      if (got <= 0) {
        clientGone = true;
        answering = false;
        continue;
      }
      read.append(buf, static_cast<size_t>(got));
      if (!answering) {
        // The first frame, not the last: the name alone.
        static const char first[] =
            "\x00\x0d\x0c"
            "channelCreds";
        if (::send(client.get(), first, sizeof first - 1, MSG_NOSIGNAL) < 0) fail("send");
        answering = true;
      }
    }
  }

  static std::string readPart(Kind kind, const std::string& read) {
    return kind == kEndlessCreds ? " read " + hex(read) : "";
  }

  pid_t pid_ = -1;
  std::string startup_;
  plat::UniqueFd control_;
  plat::UniqueFd report_;
};

}  // namespace yarl_test

// The protocol's packets read off a stream that hands them over in pieces:
// each comes whole however it was cut, one longer than the reader keeps is
// told by its first 32 bytes and the rest dropped, and nothing waits.  The
// relay an xcb connection reads through hands on only whole packets, in
// order and byte for byte, however the server cuts them, and the server's
// end, a lying length and every request as they come.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/PacketReader.h"
#include "platform/x11/PacketRelay.h"
#include "testing/RunUntil.h"
#include "testing/SocketPair.h"

namespace {

// A packet of `kind`: a reply or a generic event says `units` of 4 more
// bytes follow its 32; its bytes after the header count up from `seed`.
std::string wirePacket(uint8_t kind, uint16_t sequence, uint32_t units, uint8_t seed) {
  std::string bytes(32 + size_t{units} * 4, '\0');
  bytes[0] = static_cast<char>(kind);
  std::memcpy(bytes.data() + 2, &sequence, sizeof sequence);
  std::memcpy(bytes.data() + 4, &units, sizeof units);
  for (size_t i = 8; i < bytes.size(); ++i) bytes[i] = static_cast<char>(seed + i);
  return bytes;
}

// What a packet handed on was: its kind, sequence and size, "cut" added.
std::string describedPacket(const x11::PacketReader::Packet& p) {
  return std::to_string(p.kind()) + "#" + std::to_string(p.sequence()) + ":" + std::to_string(p.bytes.size()) +
         (p.cut ? " cut" : "");
}

TEST(PacketReaderTest, EachPacketComesWholeHoweverTheStreamCutsIt) {
  constexpr uint8_t kError = 0, kReply = 1, kEvent = 2;
  const std::string reply = wirePacket(kReply, 7, 500, 1);
  const std::string stream = wirePacket(kError, 5, 0, 2) + wirePacket(kEvent, 6, 0, 3) + reply +
                             wirePacket(XCB_GE_GENERIC, 7, 3, 4) + wirePacket(kReply, 8, 0, 5);
  const std::vector<std::string> whole = {"0#5:32", "2#6:32", "1#7:2032", "35#7:44", "1#8:32"};
  struct Case {
    const char* name;
    size_t chunk;
    size_t mostKept;
    std::vector<std::string> packets;
  };
  const Case cases[] = {
      {"at one go", stream.size(), 4096, whole},
      {"a byte at a time", 1, 4096, whole},
      {"7 bytes at a time", 7, 4096, whole},
      {"in pieces of 1000", 1000, 4096, whole},
      {"kept just whole", 7, 2032, whole},
      {"the long reply past what is kept", 7, 2028, {"0#5:32", "2#6:32", "1#7:32 cut", "35#7:44", "1#8:32"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    yarl_test::SocketPair pair;
    x11::PacketReader reader(c.mostKept);
    std::vector<std::string> got;
    size_t kept = 0;
    for (size_t sent = 0; sent < stream.size(); sent += c.chunk) {
      const size_t n = std::min(c.chunk, stream.size() - sent);
      ASSERT_EQ(::write(pair.far.get(), stream.data() + sent, n), static_cast<ssize_t>(n));
      // All that was written is read, however small the reads.
      for (x11::PacketReader::Fill f; (f = reader.fill(pair.near.get(), 5)) != x11::PacketReader::Fill::kNothing;) {
        ASSERT_EQ(f, x11::PacketReader::Fill::kRead);
        x11::PacketReader::Packet p;
        while (reader.next(p)) {
          got.push_back(describedPacket(p));
          // The reply's bytes as sent, where it was kept whole.
          if (p.kind() == kReply && p.sequence() == 7 && !p.cut) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size()), reply);
          }
        }
        kept = std::max(kept, reader.kept());
      }
    }
    EXPECT_EQ(got, c.packets);
    EXPECT_EQ(reader.kept(), 0u);
    EXPECT_LE(kept, c.mostKept);
    // Nothing more waits, and the reader says so without waiting.
    EXPECT_EQ(reader.fill(pair.near.get(), 64), x11::PacketReader::Fill::kNothing);
  }
}

// The server hangs up with a packet cut short: the stream has ended, and
// the piece is no packet.
TEST(PacketReaderTest, AStreamEndedInsideAPacketEndsWithoutIt) {
  yarl_test::SocketPair pair;
  const std::string reply = wirePacket(1, 3, 10, 0);
  ASSERT_EQ(::write(pair.far.get(), reply.data(), 40), 40);
  pair.far.reset();
  x11::PacketReader reader(4096);
  EXPECT_EQ(reader.fill(pair.near.get(), 4096), x11::PacketReader::Fill::kRead);
  x11::PacketReader::Packet p;
  EXPECT_FALSE(reader.next(p));
  EXPECT_EQ(reader.fill(pair.near.get(), 4096), x11::PacketReader::Fill::kEnded);
}

// A server's set-up answer that accepts, with `units` of 4 bytes after
// its head.
std::string setupAnswer(uint16_t units) {
  std::string bytes(8 + size_t{units} * 4, '\x5a');
  bytes[0] = 1;
  std::memcpy(bytes.data() + 6, &units, sizeof units);
  return bytes;
}

// The relay of a test: its server end is the test's, and so is xcb's.
struct Relayed {
  Relayed() {
    yarl_test::SocketPair pair;
    server = std::move(pair.far);
    relay = std::make_unique<x11::PacketRelay>(std::move(pair.near), xcb);
  }
  // Reads from xcb's end until `size` bytes in all came, or its end;
  // false at the end.
  bool readUntil(std::string& got, size_t size) const {
    char buffer[65536];
    while (got.size() < size) {
      pollfd p{xcb.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(yarl_test::kRunUntilBound.count())) != 1) return false;
      const ssize_t n = ::read(xcb.get(), buffer, std::min(sizeof buffer, size - got.size()));
      if (n <= 0) return false;
      got.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  // Whether xcb's end holds bytes, or its end, to read now.
  bool readable() const {
    pollfd p{xcb.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }
  plat::UniqueFd server, xcb;
  std::unique_ptr<x11::PacketRelay> relay;
};

// Every piece the server writes is relayed once its packets are whole,
// and nothing of a packet before: after each piece, xcb's end holds
// exactly the packets that came whole so far (the set-up answer first,
// of a length of its own), however the pieces cut them.
TEST(PacketRelayTest, OnlyWholePacketsReachXcbHoweverTheServerCutsThem) {
  constexpr uint8_t kError = 0, kReply = 1, kEvent = 2;
  const std::vector<std::string> packets = {setupAnswer(9),
                                            wirePacket(kError, 5, 0, 2),
                                            wirePacket(kEvent, 6, 0, 3),
                                            wirePacket(kReply, 7, 30000, 1),
                                            wirePacket(XCB_GE_GENERIC, 7, 3, 4),
                                            wirePacket(kReply, 8, 0, 5)};
  std::string stream;
  // Where each packet ends in the stream.
  std::vector<size_t> ends;
  for (const std::string& p : packets) ends.push_back((stream += p).size());
  for (const size_t chunk : {size_t{1}, size_t{7}, size_t{1000}, size_t{4096}, stream.size()}) {
    SCOPED_TRACE("in pieces of " + std::to_string(chunk));
    Relayed relayed;
    std::string got;
    for (size_t sent = 0; sent < stream.size(); sent += chunk) {
      const size_t n = std::min(chunk, stream.size() - sent);
      ASSERT_EQ(::write(relayed.server.get(), stream.data() + sent, n), static_cast<ssize_t>(n));
      // The packets whole once this piece came.
      size_t whole = 0;
      for (const size_t end : ends) {
        if (end <= sent + n) whole = end;
      }
      ASSERT_TRUE(relayed.readUntil(got, whole));
      // Nothing of the next packet (a piece this small is relayed in one
      // read).
      if (n <= 4096) {
        EXPECT_FALSE(relayed.readable()) << "after " << sent + n << " bytes";
      }
    }
    EXPECT_EQ(got, stream);
  }
}

// What xcb writes reaches the server byte for byte, however much; the
// server's end reaches xcb after the packets that came whole, a packet it
// cut short never; and a packet longer than any the relay keeps ends the
// connection both ways rather than being kept.
TEST(PacketRelayTest, RequestsGoAsTheyComeAndTheEndsGoWhereTheyBelong) {
  {
    SCOPED_TRACE("requests");
    Relayed relayed;
    std::string requests(300000, '\0');
    for (size_t i = 0; i < requests.size(); ++i) requests[i] = static_cast<char>(i * 7);
    std::thread writer([&] {
      for (size_t at = 0; at < requests.size();) {
        const ssize_t n = ::write(relayed.xcb.get(), requests.data() + at, requests.size() - at);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
      }
    });
    std::string taken;
    char buffer[65536];
    while (taken.size() < requests.size()) {
      const ssize_t n = ::read(relayed.server.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      taken.append(buffer, static_cast<size_t>(n));
    }
    writer.join();
    EXPECT_TRUE(taken == requests);
  }
  struct Case {
    const char* name;
    std::string after;  // what the server sends after its set-up and an event
    bool serverEnds;    // then it closes its end
  };
  const std::string event = wirePacket(2, 1, 0, 0);
  const std::string tooLong = wirePacket(1, 2, (x11::PacketRelay::kLargestPacket - 32) / 4 + 1, 0).substr(0, 64);
  const Case cases[] = {
      {"the server ends inside a reply", wirePacket(1, 2, 10, 0).substr(0, 40), true},
      {"a reply longer than any kept", tooLong, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Relayed relayed;
    const std::string before = setupAnswer(2) + event;
    const std::string all = before + c.after;
    ASSERT_EQ(::write(relayed.server.get(), all.data(), all.size()), static_cast<ssize_t>(all.size()));
    if (c.serverEnds) relayed.server.reset();
    std::string got;
    EXPECT_TRUE(relayed.readUntil(got, before.size()));
    EXPECT_EQ(got, before);
    // Then the end, and nothing of the last packet.
    EXPECT_FALSE(relayed.readUntil(got, before.size() + 1));
    EXPECT_EQ(got, before);
    if (!c.serverEnds) {
      // The server sees the connection end too.
      char byte;
      EXPECT_EQ(::read(relayed.server.get(), &byte, 1), 0);
    }
  }
}

}  // namespace

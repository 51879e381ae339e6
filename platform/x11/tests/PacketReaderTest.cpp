// The protocol's packets read off a stream that hands them over in pieces:
// each comes whole however it was cut, one longer than the reader keeps is
// told by its first 32 bytes and the rest dropped, and nothing waits.

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/x11/PacketReader.h"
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

}  // namespace

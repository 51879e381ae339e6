#pragma once
// Reads the X protocol's packets (replies, errors and events) off a
// stream without ever waiting.  What has come is kept until its packet is
// whole, however the server's writes are cut, so that a server stopped
// in the middle of a reply holds no caller: xcb, by contrast, reads the
// rest of a reply whose first bytes came with a blocking wait, in its
// polls too.  A packet longer than the reader keeps is told by its first
// 32 bytes, the rest dropped as it comes: nothing the server says makes
// the reader keep more.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace x11 {

// The first bytes of every packet the server sends once set up: an event,
// an error, or the head of a reply.
inline constexpr size_t kPacketHead = 32;

// How long the packet whose first kPacketHead bytes are `head` is, in
// bytes: a reply, and an extension's generic event, say in units of 4 how
// much follows their head; everything else is its head alone.
uint64_t packetSize(const uint8_t* head) noexcept;

class PacketReader {
 public:
  // Keeps packets of at most `mostKept` bytes (at least 32) whole.
  explicit PacketReader(size_t mostKept);

  enum class Fill {
    kRead,     // bytes came
    kNothing,  // nothing waits
    kEnded,    // the server closed the stream, or it failed
  };
  // Reads what the stream holds now, at most `most` bytes; call once next()
  // has handed on every whole packet.
  Fill fill(int fd, size_t most);

  struct Packet {
    // The whole packet; its first 32 bytes only when it is `cut`.
    std::span<const uint8_t> bytes;
    bool cut = false;
    // 0 for an error, 1 for a reply, else an event's type (the top bit
    // set when another client sent it).
    uint8_t kind() const noexcept { return bytes[0]; }
    // The low 16 bits of the request's sequence it answers, or of the
    // last request the server took (an event).
    uint16_t sequence() const noexcept;
  };
  // The next packet that came whole, its bytes valid until the next call
  // of either; false when none has.
  bool next(Packet& packet);
  // The bytes kept that no packet handed on yet holds.
  size_t kept() const noexcept { return end_ - begin_; }

 private:
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0, end_ = 0;
  // Bytes of a cut packet still to drop.
  uint64_t skip_ = 0;
};

}  // namespace x11

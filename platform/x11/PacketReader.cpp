/*
 * Cuts a non-blocking stream's bytes into X packets: fill() appends what recv gives to one fixed
 * buffer, and next() hands out each whole packet in place and moves begin_ past it. A packet
 * larger than the buffer is handed on as its 32-byte head alone, while skip_ drops the rest as
 * later fills bring it.
 */
#include "platform/x11/PacketReader.h"

#include <sys/socket.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace x11 {

uint64_t packetSize(const uint8_t* head) noexcept {
  // Byte 0 is 1 for a reply; the mask lets a generic event that another client sent (top bit set)
  // count as one too.
  if (head[0] != 1 && (head[0] & 0x7f) != XCB_GE_GENERIC) return kPacketHead;
  uint32_t units;
  std::memcpy(&units, head + 4, sizeof units);
  // Units 2 gives 32 + 8 = 40 bytes; the length is read in the host's byte order.
  return kPacketHead + uint64_t{units} * 4;
}

PacketReader::PacketReader(size_t mostKept) : buffer_(std::max(mostKept, kPacketHead)) {}

uint16_t PacketReader::Packet::sequence() const noexcept {
  uint16_t sequence;
  std::memcpy(&sequence, bytes.data() + 2, sizeof sequence);
  return sequence;
}

PacketReader::Fill PacketReader::fill(int fd, size_t most) {
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (end_ == buffer_.size()) {
    // What is kept is less than a packet, which fits once moved to the
    // front: each byte moves at most once.
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  const size_t room = std::min(most, buffer_.size() - end_);
  // Whole packets wait to be handed on first.
  if (room == 0) return Fill::kRead;
  for (;;) {
    const ssize_t n = ::recv(fd, buffer_.data() + end_, room, MSG_DONTWAIT);
    if (n > 0) {
      end_ += static_cast<size_t>(n);
      return Fill::kRead;
    }
    if (n == 0) return Fill::kEnded;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? Fill::kNothing : Fill::kEnded;
  }
}

bool PacketReader::next(Packet& packet) {
  if (skip_ > 0) {
    const size_t dropped = static_cast<size_t>(std::min<uint64_t>(skip_, end_ - begin_));
    begin_ += dropped;
    skip_ -= dropped;
    if (skip_ > 0) return false;
  }
  if (end_ - begin_ < kPacketHead) return false;
  const uint8_t* at = buffer_.data() + begin_;
  const uint64_t size = packetSize(at);
  // With a 4096-byte buffer, units 2000 makes 8032 bytes: the 32-byte head goes out cut and the
  // other 8000 are skipped.
  if (size > buffer_.size()) {
    packet = Packet{std::span(at, kPacketHead), true};
    begin_ += kPacketHead;
    skip_ = size - kPacketHead;
    return true;
  }
  if (end_ - begin_ < size) return false;
  packet = Packet{std::span(at, static_cast<size_t>(size)), false};
  begin_ += static_cast<size_t>(size);
  return true;
}

}  // namespace x11

#pragma once
// io::ReadShare: how much one call of a reader takes from its connection
// before it hands the loop on.
//
// A reader that takes message after message while its connection holds
// more (a channel's messages, a pipe's chunks, the automation's lines)
// would hold the loop for as long as a peer keeps sending: no other source
// served, no timer fired, no signal or close heard.  So each call takes
// at most a round's share, counted in messages and bytes, not in time, so
// that what a round takes does not depend on the machine's pace; the
// message that spends it is taken whole.  Then the reader leaves the rest
// and yields (Io::yieldInput): the loop serves its other sources and
// calls the reader again in its next round, whether the rest waits in the
// descriptor or is buffered in the stream already.
//
//   io::ReadShare share;
//   while (<a whole message is here>) {
//     <take it>
//     if (!share.take(bytes)) { io.yieldInput(); return; }
//   }

#include <cstdint>

namespace io {

class ReadShare {
 public:
  // A round's share: the messages and the bytes of them one call takes.
  static constexpr int32_t kMessages = 64;
  static constexpr int64_t kBytes = 256 * 1024;

  // Counts one whole message, of which `bytes` were not counted yet;
  // false once the share is spent.
  [[nodiscard]] bool take(int64_t bytes) noexcept {
    ++messages_;
    return takeBytes(bytes);
  }
  // Counts `bytes` of a message that is not whole yet (a line still
  // without its end): a message without end takes no more than a share.
  [[nodiscard]] bool takeBytes(int64_t bytes) noexcept {
    bytes_ += bytes;
    return messages_ < kMessages && bytes_ < kBytes;
  }
  int32_t messages() const noexcept { return messages_; }

 private:
  int32_t messages_ = 0;
  int64_t bytes_ = 0;
};

}  // namespace io

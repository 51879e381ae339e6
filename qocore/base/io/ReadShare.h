#pragma once
// io::ReadShare: a round's share, then yield.  The one statement of the
// rule by which every reader of the program takes input from a connection
// that may hold more than one message: the named-message channels
// (io::MsgIpc), the automation server's lines (mui::MuiComms), the admin
// helper's command output, the HTTP response body (http::NativeHttpRequest)
// and the X host's events (x11::Inbox, its turn).
//
// Why.  A reader that takes message after message while its connection
// holds more would hold the loop for as long as a peer keeps sending: no
// other source served, no timer fired, no signal, Cancel or close heard.
//
// The rule.  One call of a reader takes at most a round's share of
// messages and their bytes; the message that spends the share is taken
// whole, and a message without end (a line with no line feed, a body
// megabytes long) counts its bytes as they come, so that it too takes no
// more than a share.  Then the reader leaves the rest and yields: the
// loop serves its other sources and calls the reader again in its next
// round, whether the rest waits in the descriptor or is buffered in the
// stream already (Io::yieldInput and io::FdManager::yieldRead; the X
// inbox by its wake).  A round is one wait of the loop (FdManager.h).
//
// Counts, not time.  What a round takes is decided by counts (kMessages,
// kBytes) and not by time, so that it does not depend on the machine's
// pace: a slow or busy machine takes as much per round as a fast one, and
// the other sources are still served every round or two.  A reader whose
// messages are of another kind states its own count beside it (the X
// inbox: x11::Inbox::kEventsPerTurn events of 32 bytes).
//
// Time as a safety.  A reader whose each message may run arbitrary work
// of the program also stops a turn at a time bound: the X inbox hands
// each event to handlers that may lay out and draw, so the cost of its
// messages is not shown by their bytes.  Its count still decides on a
// machine that keeps pace; the time bound, stated beside the count
// (x11::Inbox::kTurnTime), only cuts short a turn whose handlers run long.
// A reader whose messages cost only what their bytes cost (every reader
// of this class) keeps to counts alone.
//
// Connections that cannot yield.  A reader that takes a connection made
// elsewhere refuses one whose canYieldInput() does not hold, where it is
// made (io::requireYieldInput), with a clear error, instead of meeting
// Io::yieldInput's assertion when its first share is spent.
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

#pragma once
// rdr::FramedInStream: reads the messages a FramedOutStream writes.  A
// message of several frames reaches the reader as one unbroken stream that
// ends with EndOfMsg; empty frames that are not the last are skipped.
//
// The window lies inside the underlying stream's window and never extends
// past the end of the current frame, so reads that cross a frame boundary
// are served a frame at a time.  Bytes consumed here are committed to the
// underlying stream (its pointer, the frame's remaining size, pos_) before
// the underlying stream is asked for anything.
//
// Non-blocking use: startMsg(false) answers false until a frame header is
// complete, and then sets a checkpoint at the start of the body.  A read
// that would block rewinds the underlying stream and the frame state to the
// last checkpoint, so the reader can run again from there.
//
// Empty frames that are not the last are skipped, yet where a reader's
// checkpoint holds them they cost what they take: a writer sends none, and
// puts a byte at least in every other frame, so a message's bytes never
// pass three times its payload.  Where the underlying stream is rewindable
// (it keeps every byte from the checkpoint on), a message whose bytes pass
// that by kFramingSlack throws ExcessFraming, on reading a header as on
// buffering ahead; skipRestOfMsg holds nothing and skips any framing.
//
// rdr::InStreamV4 reads the two-byte header: length = (b0 & 0x7F) << 8 | b1,
// last = b0 >> 7.

#include <cstdint>

#include "qocore/base/rdr/InStream.h"

namespace rdr {

class FramedInStream : public InStream {
 public:
  ~FramedInStream() override;

  // Points at another stream (may be null), dropping any open message.
  void setUnderlying(InStream* underlying) noexcept;

  // Opens the next message: true at once when one is open.  Without wait,
  // false while its first frame header is incomplete.
  [[nodiscard]] bool startMsg(bool wait);
  bool inMsg() const noexcept { return inMsg_; }
  // Discards the rest of the open message: true once its end is reached.
  // What was read before and each piece skipped, an empty frame's header
  // too, are committed (the checkpoint moves past them), so a skip that
  // blocks goes on from where it stopped when called again and keeps
  // nothing of what it passed.  Once it has passed `most` bytes of the
  // underlying stream, headers counted, it stops (false) where that
  // stream has no byte left buffered: whoever skips a message that may
  // never end does so a share at a time, the rest waiting at the source.
  bool skipRestOfMsg(int64_t most = INT64_MAX);
  // Closes the open message, which must have been read to its end.
  void endMsg();
  // Buffers what has arrived of the open message, without waiting and
  // without consuming anything, and answers whether its last frame is
  // buffered whole, or else at least `wanted` bytes of its payload from
  // the current position on.  `length` gets the bytes the message takes in the
  // underlying stream as far as its frame headers tell: the headers and
  // the payload alike, so that a message of empty frames counts what it
  // costs to hold.  Buffering stops once `length` passes `limit` (the
  // answer is then false), so a message refused for its length is never
  // held much past it.  The headers are read once each: a call goes on
  // from where the last one stopped, so buffering a message costs time
  // linear in its length however it arrives.  The underlying stream must
  // be rewindable; its bytes from the checkpoint on stay buffered.
  [[nodiscard]] bool bufferMsg(int64_t& length, int64_t limit = INT64_MAX, int32_t wanted = INT32_MAX);
  // The payload bytes from the current position on that the last
  // bufferMsg found buffered whole: reading no further than them takes
  // nothing more from the underlying stream.
  int32_t heldPayload();

  int32_t pos() override;
  void setCheckpoint() override;
  void rewind() override;
  // Whether nothing of the open message remains.
  bool atEnd() override;

 protected:
  explicit FramedInStream(InStream* underlying) noexcept;

  // The underlying stream, which must be set.
  InStream& lower() const;

  // How far a message's bytes may pass three times its payload.
  static constexpr int64_t kFramingSlack = 16 * 1024;
  // The bytes of the shortest frame header: less than that buffered means
  // the next header has to be fetched.
  static constexpr int32_t kShortestHeader = 2;

  // Reads one frame header from the underlying stream.  Throws
  // BlockException when the header is incomplete and it cannot wait.
  virtual void readFrameHeader(int32_t& length, bool& last, bool wait) = 0;

  bool overrun(int32_t needed) override;

 private:
  // Passes the bytes consumed in the window on to the underlying stream.
  void commit();
  // The window: the buffered part of the current frame's payload.
  void setWindow();
  // Reads headers while the current frame is empty and not the last.
  // Without wait, false when a header is incomplete.
  // Reads the next frame header into frameSize_ and lastFrame_; false when
  // it would block and wait is false.
  bool nextFrame(bool wait);
  bool skipEmptyFrames(bool wait);
  // Throws ExcessFraming when `bytes` of the open message, counted from its
  // first header, carry as little as the payload up to `payloadAt` (as pos_
  // counts).
  void checkFraming(int64_t bytes, uint32_t payloadAt) const;

  bool inMsg_ = false;
  bool lastFrame_ = false;
  // bufferMsg's progress through the open message's frame headers: the
  // underlying position of the next header (or, once the last frame's
  // header is read, of the message's end), the underlying bytes from the
  // message's start up to it, and the payload position (as pos_ counts)
  // there.
  bool scanned_ = false;
  bool scanLast_ = false;
  uint32_t scanAt_ = 0;
  uint32_t scanPayload_ = 0;
  uint32_t heldPayload_ = 0;  // the payload position up to which the scan found every byte buffered
  int64_t scanLength_ = 0;
  uint32_t msgStart_ = 0;         // the underlying position of the message's first header
  uint32_t msgStartPayload_ = 0;  // pos_ at the message's start
  bool checkpointInMsg_ = false;
  bool checkpointLastFrame_ = false;
  int32_t frameSize_ = 0;  // payload bytes of the current frame not yet committed
  int32_t checkpointFrameSize_ = 0;
  uint32_t pos_ = 0;  // bytes consumed before the window
  InStream* underlying_;
};

class InStreamV4 : public FramedInStream {
 public:
  explicit InStreamV4(InStream* underlying) noexcept;

 protected:
  void readFrameHeader(int32_t& length, bool& last, bool wait) override;
};

}  // namespace rdr

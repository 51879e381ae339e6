#include "qocore/base/rdr/FramedInStream.h"

#include <algorithm>

#include "qocore/base/plat/ScopeExit.h"

namespace rdr {

FramedInStream::FramedInStream(InStream* underlying) noexcept : underlying_(nullptr) { setUnderlying(underlying); }

FramedInStream::~FramedInStream() = default;

void FramedInStream::setUnderlying(InStream* underlying) noexcept {
  underlying_ = underlying;
  inMsg_ = lastFrame_ = false;
  scanned_ = false;
  checkpointInMsg_ = checkpointLastFrame_ = false;
  frameSize_ = checkpointFrameSize_ = 0;
  checkpointPos_ = static_cast<int32_t>(pos_);
  ptr_ = end_ = underlying ? underlying->getPtr() : nullptr;
  checkpointPtr_ = ptr_;
}

InStream& FramedInStream::lower() const {
  InStream* underlying = underlying_;
  PLAT_ASSERT(underlying);
  return *underlying;
}

void FramedInStream::setWindow() {
  InStream& in = lower();
  ptr_ = in.getPtr();
  end_ = ptr_ + std::min(in.nUnread(), frameSize_);
}

void FramedInStream::commit() {
  // Between messages nothing is buffered here, but a failed startMsg may
  // have let the underlying stream move its buffer: just follow it.
  if (!inMsg_) {
    setWindow();
    return;
  }
  InStream& in = lower();
  const uint8_t* ptr = ptr_;
  const uint8_t* end = end_;
  PLAT_ASSERT(end >= ptr);
  int32_t consumed = static_cast<int32_t>(ptr - in.getPtr());
  int32_t frameSize = frameSize_ - consumed;
  PLAT_ASSERT(frameSize >= 0);
  in.setPtr(ptr);
  frameSize_ = frameSize;
  pos_ += static_cast<uint32_t>(consumed);
}

bool FramedInStream::nextFrame(bool wait) {
  int32_t length;
  bool last;
  try {
    readFrameHeader(length, last, wait);
  } catch (const BlockException&) {
    if (wait) throw;
    return false;
  }
  frameSize_ = length;
  lastFrame_ = last;
  return true;
}

bool FramedInStream::skipEmptyFrames(bool wait) {
  while (frameSize_ == 0 && !lastFrame_) {
    if (!nextFrame(wait)) return false;
    InStream& in = lower();
    // Only a rewindable stream holds the headers passed here.
    if (in.isRewindable()) checkFraming(static_cast<uint32_t>(static_cast<uint32_t>(in.pos()) - msgStart_), pos_);
  }
  return true;
}

void FramedInStream::checkFraming(int64_t bytes, uint32_t payloadAt) const {
  const int64_t payload = static_cast<uint32_t>(payloadAt - msgStartPayload_);
  if (bytes > 3 * payload + kFramingSlack) throw ExcessFraming();
}

bool FramedInStream::startMsg(bool wait) {
  if (inMsg_) return true;
  InStream& in = lower();
  if (!wait && !in.check(false, 1)) return false;
  const uint32_t start = static_cast<uint32_t>(in.pos());
  if (!nextFrame(wait)) return false;
  inMsg_ = true;
  scanned_ = false;
  msgStart_ = start;
  msgStartPayload_ = pos_;
  setWindow();
  setCheckpoint();
  return true;
}

bool FramedInStream::bufferMsg(int64_t& length, int64_t limit, int32_t wanted) {
  PLAT_ASSERT(inMsg_);
  commit();
  InStream& in = lower();
  PLAT_ASSERT(in.isRewindable());
  // Positions are compared as differences, so they may wrap.
  const uint32_t here = static_cast<uint32_t>(in.pos());
  const auto ahead = [&](uint32_t at) { return static_cast<int32_t>(at - static_cast<uint32_t>(in.pos())); };
  if (!scanned_ || ahead(scanAt_) < 0) {
    // Start from the current frame (a reader may have gone past what an
    // earlier scan read).
    scanned_ = true;
    scanLast_ = lastFrame_;
    scanAt_ = here + static_cast<uint32_t>(frameSize_);
    scanPayload_ = pos_ + static_cast<uint32_t>(frameSize_);
    heldPayload_ = pos_;
    // What lies behind the checkpoint of an open message (its first
    // headers and name) is buffered too: it counts from the first header.
    scanLength_ = static_cast<int64_t>(here - msgStart_) + frameSize_;
  }
  // Wherever the scan stops, the stream is left as it was found; the bytes
  // it passed stay buffered behind the checkpoint.
  const plat::ScopeExit back([&] {
    in.reposition(static_cast<int32_t>(here));
    setWindow();
  });
  for (;;) {
    length = scanLength_;
    if (length > limit) return false;
    // Step over buffered bytes up to the scan's point, making the
    // underlying stream buffer more (it grows, as it holds every byte from
    // the checkpoint on) when they run out.
    while (ahead(scanAt_) > 0) {
      if (in.nUnread() == 0 && !in.check(false, 1)) return false;
      in.advance(std::min(in.nUnread(), ahead(scanAt_)));
    }
    heldPayload_ = scanPayload_;
    if (scanLast_ || static_cast<int64_t>(scanPayload_ - pos_) >= wanted) return true;
    int32_t frameLength;
    bool last;
    const uint32_t headerAt = static_cast<uint32_t>(in.pos());
    try {
      readFrameHeader(frameLength, last, false);
    } catch (const BlockException&) {
      return false;
    }
    const uint32_t payloadAt = static_cast<uint32_t>(in.pos());
    scanAt_ = payloadAt + static_cast<uint32_t>(frameLength);
    scanPayload_ += static_cast<uint32_t>(frameLength);
    scanLast_ = last;
    // The header's bytes count as much as the payload's: an empty frame
    // is two bytes held all the same.
    scanLength_ += static_cast<int64_t>(payloadAt - headerAt) + frameLength;
    checkFraming(scanLength_, scanPayload_);
  }
}

int32_t FramedInStream::heldPayload() {
  if (!inMsg_ || !scanned_) return 0;
  commit();
  return std::max(0, static_cast<int32_t>(heldPayload_ - pos_));
}

bool FramedInStream::atEnd() {
  PLAT_ASSERT(inMsg_);
  commit();
  {
    // The underlying stream may have moved its buffer, however this ends.
    plat::ScopeExit followLower([this] { setWindow(); });
    try {
      skipEmptyFrames(true);
    } catch (const BlockException&) {
      rewind();
      throw;
    }
  }
  return frameSize_ == 0;
}

bool FramedInStream::skipRestOfMsg(int64_t most) {
  // Every piece is committed once it is passed over, so the underlying
  // stream need not keep it, and a skip that blocks resumes where it
  // stopped instead of going over the whole message again.
  InStream& in = lower();
  const uint32_t from = static_cast<uint32_t>(in.pos());
  for (;;) {
    setCheckpoint();
    if (frameSize_ == 0 && lastFrame_) return true;
    // Far enough: stop where the underlying stream would have to fetch
    // more, so that it holds nothing of what was passed and the rest
    // waits at its source.  Part of a header buffered is as good as
    // nothing: reading the header fetches more, and a peer whose frames
    // make every fetch end inside one would keep the skip going.
    const int64_t passed = static_cast<uint32_t>(in.pos()) - from;
    const int32_t dry = frameSize_ == 0 ? kShortestHeader : 1;
    if (passed >= most && in.nUnread() < dry) return false;
    if (frameSize_ == 0) {
      // One empty frame at a time, each committed with the loop's
      // checkpoint: a long run of them is dropped as it arrives, not held
      // and read again from its start when the input runs dry.
      const plat::ScopeExit followLower([this] { setWindow(); });
      try {
        (void)nextFrame(true);
      } catch (const BlockException&) {
        rewind();
        throw;
      }
      continue;
    }
    check(true, 1);
    ptr_ = end_;
  }
}

void FramedInStream::endMsg() {
  if (!atEnd()) throw FrameException("FramedInStream::endMsg: data left in msg");
  setCheckpoint();
  inMsg_ = false;
}

bool FramedInStream::overrun(int32_t needed) {
  PLAT_ASSERT(inMsg_);
  commit();
  // The underlying stream may have moved its buffer, however this ends.
  plat::ScopeExit followLower([this] { setWindow(); });
  if (!skipEmptyFrames(false)) return false;
  if (frameSize_ == 0) throw EndOfMsg();
  return lower().check(false, std::min(needed, frameSize_));
}

int32_t FramedInStream::pos() {
  int64_t n = pos_;
  if (inMsg_) n += ptr_ - lower().getPtr();
  return static_cast<int32_t>(n);
}

void FramedInStream::setCheckpoint() {
  commit();
  checkpointInMsg_ = inMsg_;
  checkpointLastFrame_ = lastFrame_;
  checkpointFrameSize_ = frameSize_;
  checkpointPos_ = static_cast<int32_t>(pos_);
  checkpointPtr_ = ptr_;
  lower().setCheckpoint();
}

void FramedInStream::rewind() {
  lower().rewind();
  inMsg_ = checkpointInMsg_;
  lastFrame_ = checkpointLastFrame_;
  frameSize_ = checkpointFrameSize_;
  pos_ = static_cast<uint32_t>(checkpointPos_);
  setWindow();
}

InStreamV4::InStreamV4(InStream* underlying) noexcept : FramedInStream(underlying) {}

void InStreamV4::readFrameHeader(int32_t& length, bool& last, bool wait) {
  InStream& in = lower();
  // Both bytes are made available before either is consumed, so a header
  // that is only half there is left in the underlying stream.
  if (!in.check(wait, 2)) throw BlockException();
  uint8_t b0 = in.readU8();
  uint8_t b1 = in.readU8();
  length = (b0 & 0x7F) << 8 | b1;
  last = (b0 >> 7) != 0;
}

}  // namespace rdr

#pragma once
// The failures of the byte-stream layer.  Each type name is its class name.

#include "qocore/base/plat/Exception.h"

namespace rdr {

class EndOfStream : public plat::Exception {
 public:
  explicit EndOfStream(const char* message = "End of IO stream") noexcept : plat::Exception(message) {
    setType("EndOfStream");
  }
};

// A read on non-blocking input found too little data; the parser redoes its
// unit from the last checkpoint when more arrives.
class BlockException : public plat::Exception {
 public:
  explicit BlockException(const char* message = "Reading from InStream would block") noexcept
      : plat::Exception(message) {
    setType("BlockException");
  }
};

// Runs `read`, a step that reads a message from input that may not hold
// all of it yet, and answers whether it returned.  A BlockException passes
// on untouched: the message is read again from its start once more has
// arrived.  Any other plat::Exception goes to `failed`, which is called
// inside the handler, so that it may pass the failure on with `throw;`
// (its type kept); when it does not, the answer is false.
template <typename Read, typename Failed>
bool readOrFail(Read&& read, Failed&& failed) {
  try {
    read();
    return true;
  } catch (const BlockException&) {
    throw;
  } catch (const plat::Exception& e) {
    failed(e);
    return false;
  }
}

class StringTooLongException : public plat::Exception {
 public:
  explicit StringTooLongException(const char* message = "String exceeds maximum length") noexcept
      : plat::Exception(message) {
    setType("StringTooLongException");
  }
};

class OutStreamFull : public plat::Exception {
 public:
  explicit OutStreamFull(const char* message = "OutStream full") noexcept : plat::Exception(message) {
    setType("OutStreamFull");
  }
};

class PipeException : public plat::Exception {
 public:
  explicit PipeException(const char* message = "Stream closed for writing") noexcept : plat::Exception(message) {
    setType("PipeException");
  }
};

// Misuse of a framed stream, or bad framing from the peer.
class FrameException : public plat::Exception {
 public:
  explicit FrameException(const char* message) noexcept : plat::Exception(message) { setType("FrameException"); }
};

// A message framed as no writer frames one, held by its reader: its empty
// frames outweigh its payload.  Its reader may refuse the message and skip
// the rest, which holds nothing.
class ExcessFraming : public FrameException {
 public:
  ExcessFraming() noexcept : FrameException("FramedInStream: the message's empty frames outweigh its payload") {
    setType("ExcessFraming");
  }
};

// A read past the end of the current message.
class EndOfMsg : public plat::Exception {
 public:
  explicit EndOfMsg(const char* message = "End of message") noexcept : plat::Exception(message) { setType("EndOfMsg"); }
};

}  // namespace rdr

// The named-message channel over a real socket pair: one end on the test
// thread's loop, the other on a peer thread with a loop of its own.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qocore/base/io/FdIo.h"
#include "qocore/base/io/Ipc.h"
#include "qocore/base/io/ReadShare.h"
#include "qocore/base/io/mac/IoRunLoopManager.h"
#include "qocore/base/io/tests/Managers.h"
#include "qocore/base/plat/ScopeExit.h"
#include "qocore/base/plat/UniqueFd.h"
#include "qocore/base/rdr/BufferedInStream.h"
#include "qocore/base/rdr/Exceptions.h"
#include "qocore/base/rdr/FramedOutStream.h"
#include "testing/FailureOf.h"
#include "testing/LogCapture.h"
#include "testing/RunUntil.h"
#include "testing/SocketPair.h"

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using yarl_test::failureOf;
using yarl_test::LogCapture;
using yarl_test::LogRecord;

// A thread that runs a loop of its own and runs tasks on it for the test.
class LoopThread {
 public:
  LoopThread() : thread_([this] { main(); }) {}
  ~LoopThread() {
    stop_ = true;
    thread_.join();
  }

  // Runs fn on the loop thread and waits until it has run.
  void run(std::function<void()> fn) {
    std::packaged_task<void()> task(std::move(fn));
    std::future<void> done = task.get_future();
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    done.get();
  }

 private:
  void main() {
    auto manager = io_test::makeManager(io_test::Kind::kRunLoop);
    while (!stop_) {
      io_test::turn(*manager, 5);
      for (;;) {
        std::packaged_task<void()> task;
        {
          std::lock_guard lock(mutex_);
          if (tasks_.empty()) break;
          task = std::move(tasks_.front());
          tasks_.pop_front();
        }
        task();
      }
    }
  }

  std::mutex mutex_;
  std::deque<std::packaged_task<void()>> tasks_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

io::Io* msgConnectionOver(plat::UniqueFd& fd) { return new io::FdIo(fd.release(), true, false, -1, -1, true); }

// Records what a channel reports.
struct ChannelEvents : io::MsgIpc::Callback {
  void closed(io::MsgIpc&) override { ++closes; }
  bool allowed(io::MsgIpc&, const char* name, bool outgoing) override {
    return refused.empty() || refused != name || (outgoing ? !refuseOutgoing : !refuseIncoming);
  }
  void error(io::MsgIpc&, const plat::Exception& e) override { errors.emplace_back(e.str()); }

  std::atomic<int> closes{0};
  std::string refused;
  bool refuseOutgoing = false;
  bool refuseIncoming = false;
  std::vector<std::string> errors;
};

// Reads each message's body as one string32 and records "name:body".
struct BodyRecorder : io::MsgIpc::Reader {
  bool readMsg(const char* name, rdr::InStream& in, io::MsgIpc&) override {
    received.push_back(std::string(name) + ":" + in.readStdString(1 << 20));
    return true;
  }
  void reset(io::MsgIpc&) override { ++resets; }
  std::vector<std::string> received;
  int resets = 0;
};

void send(io::MsgIpc& ipc, const char* name, const std::string& body = "") {
  ipc.writeMsg(name).writeString32(body.c_str());
  ipc.out().endMsg(true);
}

class MsgIpcTest : public testing::Test {
 protected:
  MsgIpcTest() {
    near = std::make_unique<io::MsgIpc>(&nearEvents, "Near", false, true);
    near->attach(msgConnectionOver(pair.near));
    peer.run([this] {
      far = std::make_unique<io::MsgIpc>(&farEvents, "Far", false, true);
      far->attach(msgConnectionOver(pair.far));
    });
  }
  ~MsgIpcTest() override {
    peer.run([this] { far.reset(); });
    near.reset();
  }

  // Turns this thread's loop until `done` holds, within runUntil's bound.
  bool spinUntil(const std::function<bool()>& done) {
    return yarl_test::runUntil(static_cast<io::IoRunLoopManager&>(*manager).runLoop(), done);
  }
  // A few more rounds, for what should not happen.
  void settle() {
    for (int i = 0; i < 20; ++i) io_test::turn(*manager, 5);
  }

  std::unique_ptr<io::FdManager> manager = io_test::makeManager(io_test::Kind::kRunLoop);
  yarl_test::SocketPair pair;
  LoopThread peer;
  ChannelEvents nearEvents, farEvents;
  std::unique_ptr<io::MsgIpc> near, far;
};

// Reads a body of `size` bytes with one read; counts its calls.
struct WholeBodyReader : io::MsgIpc::Reader {
  explicit WholeBodyReader(int32_t size) : size(size) {}
  bool readMsg(const char*, rdr::InStream& in, io::MsgIpc&) override {
    ++calls;
    std::string data(static_cast<size_t>(size), '\0');
    in.readBytes(data.data(), size);
    body = std::move(data);
    return true;
  }
  int32_t size;
  std::atomic<int> calls{0};
  std::string body;
};

TEST_F(MsgIpcTest, LargeBodyIsReadInOneGoOnceItHasArrived) {
  constexpr int32_t kSize = 100 * 1024;
  std::string body(kSize, '\0');
  for (int32_t i = 0; i < kSize; ++i) body[static_cast<size_t>(i)] = static_cast<char>(i * 7 + i / 251);
  WholeBodyReader reader(kSize);
  BodyRecorder after;
  near->setReader("big", &reader);
  near->setReader("after", &after);

  // The first half (several frames) arrives alone: the reader blocks in it.
  peer.run([&] {
    rdr::OutStream& out = far->writeMsg("big");
    out.writeBytes(body.data(), kSize / 2);
    far->out().flush();
  });
  ASSERT_TRUE(spinUntil([&] { return reader.calls > 0; }));
  settle();
  EXPECT_TRUE(reader.body.empty());

  peer.run([&] {
    far->out().writeBytes(body.data() + kSize / 2, kSize - kSize / 2);
    far->out().endMsg(true);
    send(*far, "after", "next");
  });
  ASSERT_TRUE(spinUntil([&] { return !after.received.empty(); }));
  EXPECT_GE(reader.calls, 2);
  EXPECT_TRUE(reader.body == body);
  EXPECT_THAT(after.received, ElementsAre("after:next"));
  EXPECT_EQ(nearEvents.closes, 0);
}

// Reads a body of records one by one, as a request's reader does, and
// counts every record it reads, the ones read again after a block among
// them.
struct RecordReader : io::MsgIpc::Reader {
  static constexpr int32_t kRecord = 1024;
  bool readMsg(const char*, rdr::InStream& in, io::MsgIpc&) override {
    const uint32_t count = in.readU32();
    std::vector<std::string> got;
    for (uint32_t i = 0; i < count; ++i) {
      std::string record(kRecord, '\0');
      in.readBytes(record.data(), kRecord);
      got.push_back(std::move(record));
      ++examined;
    }
    records = std::move(got);
    return true;
  }
  int64_t examined = 0;
  std::vector<std::string> records;
};

// A long message that arrives in many pieces is read again only once twice
// as much of it has arrived, not from its start with each piece: what its
// reader examines is linear in its length (each call at most half what the
// next one does, the last the whole), its calls logarithmic.
TEST_F(MsgIpcTest, ALongMessageInManyPiecesIsReadAtALinearCost) {
  constexpr uint32_t kRecords = 2048;  // 2 MiB
  constexpr uint32_t kPieces = 32;
  RecordReader reader;
  BodyRecorder after;
  near->setReader("records", &reader);
  near->setReader("after", &after);
  std::string record(RecordReader::kRecord, 'r');

  peer.run([&] { far->writeMsg("records").writeU32(kRecords); });
  for (uint32_t piece = 0; piece < kPieces; ++piece) {
    peer.run([&] {
      for (uint32_t i = 0; i < kRecords / kPieces; ++i) {
        record[0] = static_cast<char>(piece * kRecords / kPieces + i);
        far->out().writeBytes(record.data(), RecordReader::kRecord);
      }
      if (piece + 1 < kPieces) far->out().flush();
    });
    // Each piece reaches the reader's channel before the next is sent.
    for (int i = 0; i < 4; ++i) io_test::turn(*manager, 2);
  }
  peer.run([&] {
    far->out().endMsg(true);
    send(*far, "after", "next");
  });
  ASSERT_TRUE(spinUntil([&] { return !after.received.empty(); }));
  ASSERT_EQ(reader.records.size(), kRecords);
  for (uint32_t i = 0; i < kRecords; ++i) ASSERT_EQ(reader.records[i][0], static_cast<char>(i)) << i;
  // Each call has at least twice what the one before had, the first a
  // byte at least, however the pieces fall: at most the log of the
  // message's bytes, the last call, and "after" (a call for each piece
  // would be 34).
  EXPECT_LE(near->readerCalls(), std::bit_width(uint32_t{kRecords} * RecordReader::kRecord) + 2u);
  EXPECT_LE(reader.examined, 3 * int64_t{kRecords});
  EXPECT_EQ(nearEvents.closes, 0);
}

// Writes a message frame by frame, straight into the channel's byte
// stream: a frame of the message's first `head` bytes (the name's length
// byte and the name, say), `empties` empty frames, then the rest in frames
// of at most kFrame bytes, the last one marked.  It is flushed every 64
// KiB, so that it arrives in pieces.
constexpr int32_t kFrame = 16384;
void writeFrames(rdr::OutStream& out, const std::string& name, const std::string& body, size_t head, int64_t empties) {
  const std::string message = static_cast<char>(name.size()) + name + body;
  int64_t unflushed = 0;
  const auto frame = [&](const char* data, size_t length, bool last) {
    out.writeU16(static_cast<uint16_t>((last ? 0x8000 : 0) | length));
    out.writeBytes(data, static_cast<int32_t>(length));
    unflushed += 2 + static_cast<int64_t>(length);
    if (unflushed < 65536) return;
    out.flush();
    unflushed = 0;
  };
  frame(message.data(), head, head == message.size() && empties == 0);
  for (int64_t i = 0; i < empties; ++i) frame("", 0, head == message.size() && i + 1 == empties);
  for (size_t at = head; at < message.size(); at += kFrame) {
    const size_t length = std::min(message.size() - at, size_t{kFrame});
    frame(message.data() + at, length, at + length == message.size());
  }
  out.flush();
}

// A channel that bounds its messages refuses a longer one, logged, without
// calling its reader, and reads the next message.  The bound counts what
// the channel holds, frame headers too, and holds no more of a message
// than about the bound, however it is framed; empty frames, which no
// writer sends, are refused sooner, once they outweigh the payload.
TEST_F(MsgIpcTest, AMessageLongerThanTheBoundIsRefusedAndTheNextOneRead) {
  constexpr int32_t kBound = 256 * 1024;
  // The name "big" takes 4 bytes, the name's frame header 2 more; each
  // full frame of the body takes kFrame bytes and 2 of header.
  constexpr int32_t kBodyFrames = (kBound - 6) / (kFrame + 2);
  constexpr int32_t kFills = kBodyFrames * (kFrame + 2) + 6;
  struct Case {
    const char* what;
    int32_t body;
    size_t head;  // bytes in the first frame
    int64_t empties;
    const char* refusedAs;  // the name the refusal gives, if refused
    const char* why = "longer than 262144 bytes";
  };
  // clang-format off
  const Case cases[] = {
      {"exactly the bound", kBodyFrames * kFrame + (kBound - kFills - 2), 4, 0, nullptr},
      {"one byte more", kBodyFrames * kFrame + (kBound - kFills - 2) + 1, 4, 0, "big"},
      {"sixteen times the bound", 16 * kBound, 4, 0, "big"},
      {"the name, then sixteen times the bound of empty frames", 0, 4, 8 * kBound, "big",
       "its empty frames outweigh its payload"},
      // The name is not all there when the message is refused: read no
      // further.
      {"its length, sixteen times the bound of empty frames, the name", 0, 1, 8 * kBound, "",
       "its empty frames outweigh its payload"},
  };
  // clang-format on
  near->setMaxMsgSize(kBound);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WholeBodyReader reader(c.body);
    BodyRecorder after;
    near->setReader("big", &reader);
    near->setReader("after", &after);
    LogCapture capture("Ipc:capture:30");
    const std::string body(static_cast<size_t>(c.body), 'b');
    peer.run([&] {
      writeFrames(far->ipc().outStream(), "big", body, c.head, c.empties);
      send(*far, "after", "next");
    });
    ASSERT_TRUE(spinUntil([&] { return !after.received.empty(); }));
    EXPECT_THAT(after.received, ElementsAre("after:next"));
    const auto refusal = [&](const std::string& name) {
      return LogRecord{"Ipc", 0, "Near: Message '" + name + "' refused: " + c.why};
    };
    if (c.refusedAs) {
      EXPECT_THAT(capture.records(), ElementsAre(refusal(c.refusedAs)));
      EXPECT_EQ(reader.calls.load(), 0);
    } else {
      EXPECT_THAT(capture.records(), testing::Not(Contains(refusal("big"))));
      EXPECT_TRUE(reader.body == body);
    }
    EXPECT_EQ(nearEvents.closes, 0);
    // Near the bound: the buffer, grown by doubling, holds the bound and a
    // frame.
    const auto* buffer = dynamic_cast<rdr::BufferedInStream*>(near->ipc().inStream());
    ASSERT_NE(buffer, nullptr);
    EXPECT_LT(buffer->bufferSize(), 2 * (kBound + 32768));
  }
}

TEST_F(MsgIpcTest, WhatAReaderLeavesUnreadIsSkipped) {
  struct ReadsNothing : io::MsgIpc::Reader {
    bool readMsg(const char*, rdr::InStream&, io::MsgIpc&) override {
      ++calls;
      return true;
    }
    int calls = 0;
  } nothing;
  BodyRecorder recorder;
  near->setReader("ignored", &nothing);
  near->setReader("kept", &recorder);

  peer.run([&] {
    send(*far, "ignored", std::string(40000, 'x'));
    send(*far, "kept", "body");
  });
  ASSERT_TRUE(spinUntil([&] { return !recorder.received.empty(); }));
  EXPECT_EQ(nothing.calls, 1);
  EXPECT_THAT(recorder.received, ElementsAre("kept:body"));
}

TEST_F(MsgIpcTest, UnknownNamesAreSkippedOrCloseTheChannel) {
  struct Case {
    const char* name;
    bool closes;
  };
  // clang-format off
  const Case cases[] = {
      {"x1", false},
      {"1x", true},
      {"", true},
      {"\xC3\xA9t", true},  // a non-ASCII first byte counts as below "A"
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "name '" << c.name << "'");
    yarl_test::SocketPair fresh;
    BodyRecorder recorder;
    ChannelEvents events;
    io::MsgIpc ipc(&events, "Near", false, true);
    ipc.setReader("ping", &recorder);
    ipc.attach(msgConnectionOver(fresh.near));
    LogCapture capture("Ipc:capture:30");
    std::unique_ptr<io::MsgIpc> sender;
    peer.run([&] {
      sender = std::make_unique<io::MsgIpc>(nullptr, "Sender", false, true);
      sender->attach(msgConnectionOver(fresh.far));
      send(*sender, c.name, "body");
      send(*sender, "ping", "after");
    });
    ASSERT_TRUE(spinUntil([&] { return events.closes > 0 || !recorder.received.empty(); }));
    settle();
    EXPECT_THAT(capture.records(), Contains(LogRecord{"Ipc", 30, std::string("Near: Bad msg name '") + c.name + "'"}));
    if (c.closes) {
      EXPECT_EQ(events.closes, 1);
      EXPECT_FALSE(ipc.attached());
      EXPECT_TRUE(recorder.received.empty());
      EXPECT_EQ(recorder.resets, 2);  // attached, then lost
    } else {
      EXPECT_EQ(events.closes, 0);
      EXPECT_TRUE(ipc.attached());
      EXPECT_THAT(recorder.received, ElementsAre("ping:after"));
    }
    peer.run([&] { sender.reset(); });
  }
}

// Reads of a message what a log line's reader reads (a level, a source's
// name, a text of at most 1 KiB) and leaves the rest.
struct LineReader : io::MsgIpc::Reader {
  bool readMsg(const char*, rdr::InStream& in, io::MsgIpc&) override {
    called = true;
    (void)in.readS32();
    (void)in.readString8(true);
    text = in.readStdString(1024, true);
    return true;
  }
  std::atomic<bool> called{false};
  std::string text;
};

// Writes frames to a socket that does not block, as far ahead of the reader
// as the socket takes: full is set while the socket has no room.
class AheadWriter {
 public:
  explicit AheadWriter(int fd) : fd_(fd) {}

  void frame(const std::string& payload, bool last) {
    const uint16_t header = static_cast<uint16_t>((last ? 0x8000 : 0) | payload.size());
    pending_ += static_cast<char>(header >> 8);
    pending_ += static_cast<char>(header & 0xFF);
    pending_ += payload;
  }
  // Bytes as they stand: frames written whole.
  void bytes(const std::string& wire) { pending_ += wire; }
  // Sends the frames so far; throws when the socket fails.
  void send() {
    size_t at = 0;
    while (at < pending_.size()) {
      const ssize_t n = ::write(fd_, pending_.data() + at, pending_.size() - at);
      if (n > 0) {
        at += static_cast<size_t>(n);
        full = false;
      } else if (n < 0 && errno == EAGAIN) {
        full = true;
        pollfd p = {fd_, POLLOUT, 0};
        (void)::poll(&p, 1, 1000);
      } else if (n < 0 && errno != EINTR) {
        throw plat::SystemException("write", errno);
      }
    }
    pending_.clear();
  }

  std::atomic<bool> full{false};

 private:
  int fd_;
  std::string pending_;
};

// Fields as the stream writes them: integers big-endian, a string8.
std::string bigEndian(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string string8(const std::string& s) { return static_cast<char>(s.size()) + s; }

// A message that does not end for 200 MiB, skipped however it is left (an
// unknown name, what a reader leaves, a refused length, or empty frames
// where its reader waits for the rest of its text), on a channel with
// and without a bound, by a reader that falls behind: the loop turns only
// while the peer has filled the socket and waits for room.  Its bytes are
// dropped as they arrive (the buffer stays near its first size, or the
// bound), no turn passes over as much as the full socket held, and the
// channel reads the next message once this one ends.
TEST_F(MsgIpcTest, AnEndlessMessageIsDroppedAsItArrivesHoweverSlowTheReader) {
  constexpr int64_t kBound = 32 * 1024;
  struct Case {
    const char* what;
    const char* name;
    int64_t bound;
    // The reader is called before the rest of its text has come.
    bool textInTwo;
    bool textRead;
    // Empty frames follow the first half of the text, never the rest.
    bool emptyFrames = false;
  };
  // clang-format off
  const Case cases[] = {
      {"an unknown name", "huge", 0, false, false},
      {"what a reader leaves", "line", 0, false, true},
      {"what a reader leaves, called before its text came", "line", 0, true, true},
      {"an unknown name, bounded", "huge", kBound, false, false},
      {"a refused length", "line", kBound, false, false},
      {"empty frames where the reader waits", "line", 0, false, false, true},
      {"empty frames where the reader waits, bounded", "line", kBound, false, false, true},
  };
  // clang-format on
  constexpr int64_t kBodySize = int64_t{200} << 20;
  // A full socket pair holds 208 KiB (the default send buffer); a turn
  // passes over less.
  constexpr int64_t kTurnMost = 128 * 1024;
  const std::string text(1000, 't');
  std::string junk(kFrame, '\0');
  for (int32_t i = 0; i < kFrame; ++i) junk[static_cast<size_t>(i)] = static_cast<char>(i * 13 + 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empty frames cost a header each to pass: fewer bytes show as much.
    const int64_t bodySize = c.emptyFrames ? int64_t{16} << 20 : kBodySize;
    yarl_test::SocketPair fresh(SOCK_NONBLOCK);
    BodyRecorder recorder;
    LineReader reader;
    ChannelEvents events;
    io::MsgIpc ipc(&events, "Near", false, true);
    ipc.setMaxMsgSize(c.bound);
    ipc.setReader("ping", &recorder);
    ipc.setReader("line", &reader);
    ipc.attach(msgConnectionOver(fresh.near));
    auto* buffered = dynamic_cast<rdr::BufferedInStream*>(ipc.ipc().inStream());
    ASSERT_NE(buffered, nullptr);

    const auto deadline = std::chrono::steady_clock::now() + 2 * yarl_test::kRunUntilBound;
    AheadWriter out(fresh.far.get());
    std::atomic<bool> writerWaits{false};
    std::atomic<bool> writerDone{false};
    std::string sendFailure;
    std::thread writer([&] {
      // A receiver that gives up closes its end: the write fails instead
      // of raising SIGPIPE.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      const plat::ScopeExit done([&] { writerDone = true; });
      try {
        out.frame(string8(c.name) + bigEndian(30) + string8("Worker") + bigEndian(static_cast<uint32_t>(text.size())) +
                      text.substr(0, 500),
                  false);
        if (c.textInTwo) {
          out.send();
          writerWaits = true;
          while (!reader.called && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          writerWaits = false;
        }
        if (c.emptyFrames) {
          const std::string run(2 * kFrame, '\0');
          for (int64_t sent = 0; sent < bodySize; sent += static_cast<int64_t>(run.size())) {
            out.bytes(run);
            out.send();
          }
        } else {
          out.frame(text.substr(500), false);
          for (int64_t sent = 0; sent < bodySize; sent += kFrame) {
            out.frame(junk, false);
            if (sent % (4 * kFrame) == 0) out.send();
          }
        }
        out.frame("", true);
        out.frame(string8("ping") + bigEndian(5) + "after", true);
        out.send();
      } catch (const plat::Exception& e) {
        sendFailure = e.str();
      }
    });
    auto stopWriter = [&] {
      if (!writer.joinable()) return;
      ipc.detach(false);
      writer.join();
    };
    plat::ScopeExit stopOnFailure(stopWriter);

    int32_t largest = buffered->bufferSize();
    int64_t longestTurn = 0;
    while (recorder.received.empty() && events.closes == 0 && std::chrono::steady_clock::now() < deadline) {
      while (!out.full && !writerWaits && !writerDone && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      const int32_t before = buffered->pos();
      io_test::turn(*manager, 5);
      if (!ipc.attached()) break;
      largest = std::max(largest, buffered->bufferSize());
      longestTurn =
          std::max<int64_t>(longestTurn, static_cast<uint32_t>(buffered->pos()) - static_cast<uint32_t>(before));
    }
    EXPECT_EQ(events.closes, 0);
    EXPECT_THAT(events.errors, ElementsAre());
    EXPECT_THAT(recorder.received, ElementsAre("ping:after"));
    EXPECT_EQ(reader.text, c.textRead ? text : "");
    // Near its first size, or the bound: the buffer, grown by doubling,
    // holds no more than the bound and a frame.
    EXPECT_LE(largest, 2 * (c.bound + 32768));
    EXPECT_LT(longestTurn, kTurnMost);
    ASSERT_TRUE(ipc.attached());
    EXPECT_GT(static_cast<uint32_t>(buffered->pos()), static_cast<uint32_t>(bodySize));
    stopWriter();
    EXPECT_EQ(sendFailure, "");
  }
}

TEST_F(MsgIpcTest, RefusedNamesAreNeitherSentNorRead) {
  BodyRecorder nearRecorder, farRecorder;
  near->setReader("secret", &nearRecorder);
  near->setReader("ping", &nearRecorder);
  peer.run([&] {
    far->setReader("secret", &farRecorder);
    far->setReader("ping", &farRecorder);
  });
  nearEvents.refused = "secret";
  nearEvents.refuseOutgoing = nearEvents.refuseIncoming = true;
  LogCapture capture("Ipc:capture:30");

  try {
    near->writeMsg("secret");
    ADD_FAILURE() << "refused message was written";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.str(), "MsgIpc::writeMsg: Message not currently allowed");
  }
  send(*near, "ping", "from near");
  peer.run([&] {
    send(*far, "secret", "hidden");
    send(*far, "ping", "from far");
  });
  ASSERT_TRUE(spinUntil([&] { return !nearRecorder.received.empty(); }));
  peer.run([] {});
  for (int i = 0; i < 100; ++i) {
    bool arrived = false;
    peer.run([&] { arrived = !farRecorder.received.empty(); });
    if (arrived) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  peer.run([&] { EXPECT_THAT(farRecorder.received, ElementsAre("ping:from near")); });
  EXPECT_THAT(nearRecorder.received, ElementsAre("ping:from far"));
  EXPECT_TRUE(near->attached());
  EXPECT_THAT(capture.from("Ipc"), ElementsAre(LogRecord{"Ipc", 30, "Near: Message 'secret' not currently allowed"},
                                               LogRecord{"Ipc", 30, "Near: Message 'secret' not currently allowed"}));
}

TEST_F(MsgIpcTest, ReaderAndChannelMayBeDestroyedInEitherOrder) {
  // The reader goes first: its name is unknown from then on.
  {
    auto reader = std::make_unique<BodyRecorder>();
    near->setReader("gone", reader.get());
    near->setReader("also", reader.get());
    reader.reset();
  }
  BodyRecorder survivor;
  near->setReader("ping", &survivor);
  peer.run([&] {
    send(*far, "gone", "lost");
    send(*far, "ping", "kept");
  });
  ASSERT_TRUE(spinUntil([&] { return !survivor.received.empty(); }));
  EXPECT_THAT(survivor.received, ElementsAre("ping:kept"));

  // The channel goes first: the reader outlives it without a dangling
  // registration (the sanitizer build checks the reader's destructor).
  auto reader = std::make_unique<BodyRecorder>();
  near->setReader("late", reader.get());
  near.reset();
  reader.reset();
}

// A reader that runs a nested loop in the middle of its message, as a
// reply whose handler opens a modal box does; the peer's next message
// arrives during that loop.  Each message reaches its reader once, whole
// and in order: the second waits until the first reader has returned.
TEST_F(MsgIpcTest, InputDuringAReadersNestedLoopWaitsUntilItReturns) {
  struct NestedLoopReader : io::MsgIpc::Reader {
    bool readMsg(const char* name, rdr::InStream& in, io::MsgIpc&) override {
      ++calls;
      const std::string first = in.readStdString(1 << 20);
      if (first == "box") insideBox();
      // The rest of the body is read after the box, as a handler that
      // goes on with its reply does.
      received.push_back(std::string(name) + ":" + first + "+" + in.readStdString(1 << 20));
      return true;
    }
    std::function<void()> insideBox;
    std::vector<std::string> received;
    int calls = 0;
  };
  NestedLoopReader reader;
  near->setReader("reply", &reader);
  int boxes = 0;
  reader.insideBox = [&] {
    ++boxes;
    peer.run([&] {
      far->writeMsg("reply").writeString32("second");
      far->out().writeString32("b");
      far->out().endMsg(true);
    });
    // The box's loop: the second message is in the socket from its first
    // round on.
    settle();
    EXPECT_EQ(reader.calls, 1);
  };
  peer.run([&] {
    far->writeMsg("reply").writeString32("box");
    far->out().writeString32("a");
    far->out().endMsg(true);
  });
  ASSERT_TRUE(spinUntil([&] { return reader.received.size() >= 2; }));
  settle();
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(reader.calls, 2);
  EXPECT_THAT(reader.received, ElementsAre("reply:box+a", "reply:second+b"));
  EXPECT_EQ(nearEvents.closes, 0);
  EXPECT_TRUE(near->attached());
}

TEST_F(MsgIpcTest, PeerClosingReportsClosedOnce) {
  BodyRecorder recorder;
  near->setReader("ping", &recorder);
  peer.run([&] {
    send(*far, "ping", "last");
    far->detach(false);
  });
  ASSERT_TRUE(spinUntil([&] { return nearEvents.closes > 0; }));
  settle();
  EXPECT_EQ(nearEvents.closes, 1);
  EXPECT_THAT(recorder.received, ElementsAre("ping:last"));
  EXPECT_EQ(recorder.resets, 1);  // registered after the attach; then lost
  EXPECT_FALSE(near->attached());
  // A message written now is discarded, and says so.
  LogCapture capture("Ipc:capture:100");
  send(*near, "ping", "nobody");
  EXPECT_THAT(capture.from("Ipc"), ElementsAre(LogRecord{"Ipc", 100, "Near: Discarding message 'ping'"}));
}

// Synchronous reads: this end is paused (blocking reads, no events), the
// peer answers from its loop.
class MsgIpcReadMessageTest : public MsgIpcTest {
 protected:
  MsgIpcReadMessageTest() { near->ipc().setPaused(true); }
};

TEST_F(MsgIpcReadMessageTest, ReadsTheExpectedMessageOrNamesBoth) {
  BodyRecorder recorder;
  near->setReader("a", &recorder);
  near->setReader("b", &recorder);
  peer.run([&] {
    send(*far, "b", "wrong");
    send(*far, "a", "right");
  });
  EXPECT_EQ(failureOf<plat::Exception>([&] { near->readMessage("a"); }), "MsgIpc: expected message a, got b");
  // The unexpected message was skipped; the next one is read.
  near->readMessage("a");
  EXPECT_THAT(recorder.received, ElementsAre("a:right"));
}

TEST_F(MsgIpcReadMessageTest, PeerReportingABadNameEndsTheRead) {
  peer.run([&] { far->setReplyBadMsg(true); });
  send(*near, "question");
  EXPECT_EQ(failureOf<plat::Exception>([&] { near->readMessage("answer"); }),
            "MsgIpc: expected message answer, peer reports bad msg name 'question'");
}

TEST_F(MsgIpcReadMessageTest, WaitsForANameAndReadsUntilClosed) {
  BodyRecorder recorder;
  for (const char* name : {"a", "b", "c"}) near->setReader(name, &recorder);
  peer.run([&] {
    send(*far, "a", "1");
    send(*far, "b", "2");
    send(*far, "c", "3");
    far->detach(false);
  });
  near->waitForMsg("b");
  EXPECT_THAT(recorder.received, ElementsAre("a:1", "b:2"));
  near->readUntilClosed();
  EXPECT_THAT(recorder.received, ElementsAre("a:1", "b:2", "c:3"));
}

// A peer that sends messages back to back, faster than they are handled:
// each round of the loop hands on at most a share of them, and a second
// source that turns ready meanwhile (a pipe on the same loop) is served
// within a round or two, not once the peer stops.  A share is counted in
// messages and in their bytes: short messages spend it by their number,
// long ones by their bytes, well before their number.  The peer's pipe
// holds them all before the channel reads; short ones, the first read
// takes every one into the stream's buffer: the rest is read in the next
// rounds though the descriptor shows nothing new.
TEST(MsgIpcShareTest, MessagesBackToBackLeaveTheNextRoundToAnotherSource) {
  struct Case {
    const char* what;
    size_t sent;
    size_t bodyBytes;
  };
  const Case cases[] = {
      {"short messages", 8 * io::ReadShare::kMessages, 0},
      {"long messages", 48, 16 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    io::IoRunLoopManager manager;
    runloop::RunLoop& loop = manager.runLoop();
    // One frame each, the last: the name "m" and the body.
    const std::string frame = [&c] {
      const size_t payload = 2 + c.bodyBytes;
      std::string bytes{static_cast<char>(0x80 | payload >> 8), static_cast<char>(payload & 0xff), '\x01', 'm'};
      return bytes + std::string(c.bodyBytes, 'b');
    }();
    // Most messages a round hands on: the share's count, or as many as
    // spend its bytes, the last taken whole.
    const size_t perRound =
        std::min<size_t>(io::ReadShare::kMessages, (io::ReadShare::kBytes + frame.size() - 1) / frame.size());
    std::string wire;
    for (size_t i = 0; i < c.sent; ++i) wire += frame;
    int peer[2];
    ASSERT_EQ(::pipe2(peer, O_CLOEXEC | O_NONBLOCK), 0);
    plat::UniqueFd channelEnd(peer[0]);
    const plat::UniqueFd peerEnd(peer[1]);
    ASSERT_GE(::fcntl(peerEnd.get(), F_SETPIPE_SZ, 1 << 20), static_cast<int>(wire.size()));
    ASSERT_EQ(::write(peerEnd.get(), wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));

    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    const plat::UniqueFd pipeIn(ends[0]), pipeOut(ends[1]);
    struct TurnRecorder : io::MsgIpc::Reader {
      explicit TurnRecorder(runloop::RunLoop& loop) : loop(loop) {}
      bool readMsg(const char*, rdr::InStream&, io::MsgIpc&) override {
        turns.push_back(loop.turns());
        if (onFirst && turns.size() == 1) onFirst();
        return true;
      }
      runloop::RunLoop& loop;
      std::function<void()> onFirst;
      std::vector<uint64_t> turns;
    } reader(loop);
    // The pipe turns ready while the channel hands on its first message.
    reader.onFirst = [&] { ASSERT_EQ(::write(pipeOut.get(), "p", 1), 1); };
    uint64_t pipeTurn = 0;
    size_t readBeforePipe = 0;
    runloop::Source* pipeSource = loop.addSource(
        pipeIn.get(),
        [&](unsigned, int) {
          char byte;
          if (::read(pipeIn.get(), &byte, 1) != 1 || pipeTurn != 0) return;
          pipeTurn = loop.turns();
          readBeforePipe = reader.turns.size();
        },
        runloop::kReadCallBack);
    const plat::ScopeExit removePipe([&] { loop.removeSource(pipeSource); });

    io::MsgIpc channel(nullptr, "Flooded", false, false);
    channel.setReader("m", &reader);
    channel.attach(msgConnectionOver(channelEnd));
    ASSERT_TRUE(yarl_test::runUntil(loop, [&] { return reader.turns.size() == c.sent && pipeTurn != 0; }));
    EXPECT_LE(pipeTurn, reader.turns.front() + 2);
    EXPECT_LE(readBeforePipe, 3 * perRound);
    std::map<uint64_t, size_t> perTurn;
    for (uint64_t turn : reader.turns) ++perTurn[turn];
    for (const auto& [turn, count] : perTurn) EXPECT_LE(count, perRound) << "turn " << turn;
  }
}

// A channel yields its input after a round's share, so a connection that
// cannot yield is refused where the channel takes it, with the error that
// says so, not when the first share is spent: it stays the caller's, the
// channel detached.  A wrapper answers as the connection it wraps.
TEST(MsgIpcShareTest, AConnectionThatCannotYieldIsRefusedWhenAttached) {
  struct Unyielding : io::Io {
    void setHandler(io::IoHandler*, bool) override {}
    void shutdown(bool, bool) override {}
    plat::CharArray displayName() override { return plat::CharArray("unyielding"); }
    plat::CharArray peerEndpoint() override { return plat::CharArray(""); }
    plat::CharArray peerAddress() override { return plat::CharArray(""); }
    plat::CharArray myEndpoint() override { return plat::CharArray(""); }
    void setTimeout(int32_t) override {}
  };
  io::IoRunLoopManager manager;
  io::MsgIpc channel(nullptr, "Refusing", false, false);
  Unyielding plain;
  io::IoWrapper wrapped(new Unyielding, nullptr);
  for (io::Io* connection : {static_cast<io::Io*>(&plain), static_cast<io::Io*>(&wrapped)}) {
    EXPECT_EQ(failureOf<plat::Exception>([&] { channel.attach(connection); }),
              "Refusing needs a connection that can yield its input; unyielding cannot");
    EXPECT_FALSE(channel.attached());
  }
}

}  // namespace

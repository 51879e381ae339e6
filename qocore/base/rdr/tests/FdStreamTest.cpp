/*
 * Tests the descriptor-backed input and output streams on a connected socket pair, with the test
 * playing the peer on the far end: end of stream, time-outs, non-blocking answers, interrupted
 * calls, write errors, shutdown, destruction and moves. The fixture shrinks the buffers, so fillUp
 * can saturate the near side quickly, and several tests fill it first so the stream meets a
 * descriptor that takes nothing. InterruptingSignal and IgnoredSigpipe change a signal's handling
 * for their scope and then restore it. HangUpIfStillWaiting shuts the peer only when the call
 * under test outlives the tests' bound, so a hang ends as its own failure rather than as "Timed
 * out".
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qocore/base/plat/Exception.h"
#include "qocore/base/rdr/Exceptions.h"
#include "qocore/base/rdr/FdInStream.h"
#include "qocore/base/rdr/FdOutStream.h"
#include "testing/FailureOf.h"
#include "testing/LogCapture.h"
#include "testing/RunUntil.h"
#include "testing/SocketPair.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ElementsAre;

using yarl_test::failureOf;

// duration_cast truncates, so 99.9 ms counts as 99 and a check of at least the time-out never
// passes early.
long msSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// ASSERT_EQ in a void helper returns only from the helper; the calling test goes on after
// recording the failure.
void setNonBlocking(int fd) { ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0); }

void send(int fd, const std::string& bytes) {
  // The whole string must go in one write; a short write fails the test instead of being retried.
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// What has arrived, without waiting.
std::string drain(int fd) {
  // The MSG_DONTWAIT loop stops when recv returns 0 (the peer closed) or -1 (nothing more
  // buffered), so only bytes that have already arrived are returned.
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// F_GETFD answers -1 once the descriptor has been closed.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A connected pair: the streams use `near()`, the test plays the peer on
// `far()`.  Small buffers make a peer that does not read fill up quickly.
class FdStreamTest : public testing::Test {
 protected:
  void SetUp() override {
    // 4096 bytes on the near send side and the far receive side bound how much the near side can
    // write to a peer that never reads before it gets EAGAIN.
    int size = 4096;
    setsockopt(near(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(far(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  int near() const { return pair_.near.get(); }
  int far() const { return pair_.far.get(); }
  void closeFar() { pair_.far.reset(); }
  // Writes on the (non-blocking) near side until it takes no more;
  // answers how many bytes that took.
  size_t fillUp() {
    std::string block(4096, 'f');
    size_t total = 0;
    ssize_t n;
    while ((n = ::write(near(), block.data(), block.size())) > 0) total += static_cast<size_t>(n);
    // The loop ends on the first failed write; EAGAIN shows that the buffer filled up, not that
    // another error occurred. The near side must already be non-blocking, or the write would block
    // here.
    EXPECT_EQ(errno, EAGAIN);
    return total;
  }

  // Owns both ends; closeFar resets the far one, so the near side reads end of stream.
  yarl_test::SocketPair pair_;
};

// Counts the signals it catches; installed without SA_RESTART, so a
// blocked call it interrupts fails with EINTR.
std::atomic<int> caught{0};

class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action = {};
    // A lambda with no captures converts to the plain function pointer that sa_handler takes; the
    // counter is atomic because the handler runs asynchronously.
    action.sa_handler = [](int) { ++caught; };
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGUSR1, &action, &previous_);
    // Reset after the handler is installed, so each case that builds its own instance counts from
    // zero.
    caught = 0;
  }
  ~InterruptingSignal() { sigaction(SIGUSR1, &previous_, nullptr); }

 private:
  struct sigaction previous_ = {};
};

// Writing to a closed peer raises SIGPIPE; the test ignores it, as the
// program's socket layer does.
class IgnoredSigpipe {
 public:
  // signal hands back the old disposition, which the destructor puts back.
  IgnoredSigpipe() { previous_ = signal(SIGPIPE, SIG_IGN); }
  ~IgnoredSigpipe() { signal(SIGPIPE, previous_); }

 private:
  sighandler_t previous_;
};

// The peer hangs up only if the stream's call under test is still waiting
// when the tests' bound has passed: a call that outlived its own time-out
// then ends on the hang-up and says so, instead of "Timed out", so that
// the call's result rather than a clock tells that its time-out ended it.
class HangUpIfStillWaiting {
 public:
  explicit HangUpIfStillWaiting(int peer)
      : waiter_([this, peer] {
          // The thread starts in the constructor and uses returned_, which is declared before
          // waiter_ and so already exists. Shutting the peer ends the near side's blocked call
          // with end of stream or a write error.
          if (returned_.wait_for(yarl_test::kRunUntilBound) != std::future_status::ready)
            (void)::shutdown(peer, SHUT_RDWR);
        }) {}
  // The call has returned.
  ~HangUpIfStillWaiting() {
    // Waking the waiter before the join keeps the destructor from sitting out the whole bound.
    told_.set_value();
    waiter_.join();
  }
  HangUpIfStillWaiting(const HangUpIfStillWaiting&) = delete;
  HangUpIfStillWaiting& operator=(const HangUpIfStillWaiting&) = delete;

 private:
  std::promise<void> told_;
  std::future<void> returned_ = told_.get_future();
  std::thread waiter_;
};

struct Events : rdr::FdOutStream::Callback {
  // Records the callbacks in order; "nothing" marks a flush attempt that wrote no byte.
  void written(rdr::FdOutStream&, bool wroteNothing) override { log.push_back(wroteNothing ? "nothing" : "written"); }
  void shutdownDone(rdr::FdOutStream&) override { log.push_back("shutdown"); }
  std::vector<std::string> log;
};

TEST_F(FdStreamTest, PeerCloseEndsTheStream) {
  // The bytes sent before the close are still read; only the read after them throws.
  send(far(), "abc");
  closeFar();
  rdr::FdInStream in(near());
  char bytes[3];
  in.readBytes(bytes, 3);
  EXPECT_EQ(std::string(bytes, 3), "abc");
  EXPECT_EQ(failureOf<rdr::EndOfStream>([&] { in.readU8(); }), "End of IO stream");
}

// A stream read blocking keeps no byte it has handed out, so a reader that
// never sets a checkpoint needs one buffer whatever it reads; an owner that
// asks for rewinding gets every byte from the checkpoint back.
TEST_F(FdStreamTest, BlockingReaderKeepsOneBufferUnlessAskedToRewind) {
  struct Case {
    bool rewindable;
    size_t total;
  };
  // 4 MiB through the non-rewindable stream, 256 KiB through the rewindable one, which has to keep
  // all of it.
  for (const Case& c : std::vector<Case>{{false, 4 << 20}, {true, 256 << 10}}) {
    SCOPED_TRACE(testing::Message() << (c.rewindable ? "rewindable" : "not rewindable"));
    // The peer blocks whenever the small receive buffer is full, so it must run alongside the
    // reader.
    std::thread peer([&] {
      const std::string block(65536, 'b');
      for (size_t sent = 0; sent < c.total; sent += block.size()) send(far(), block);
    });
    rdr::FdInStream in(near());
    // A stuck peer then fails the read instead of hanging the test.
    in.setTimeoutMs(yarl_test::kRunUntilBoundMs);
    if (c.rewindable) in.setRewindable(true);
    std::vector<uint8_t> chunk(4096);
    for (size_t got = 0; got < c.total; got += chunk.size()) {
      in.readBytes(chunk.data(), static_cast<int32_t>(chunk.size()));
    }
    peer.join();
    if (c.rewindable) {
      in.rewind();
      EXPECT_EQ(in.pos(), 0);
      // The buffer has grown to hold every byte since position 0.
      EXPECT_GE(in.bufferSize(), static_cast<int32_t>(c.total));
    } else {
      // After 4 MiB the buffer is still its default size.
      EXPECT_EQ(in.bufferSize(), rdr::BufferedInStream::kDefaultBufSize);
      EXPECT_EQ(failureOf<plat::Exception>([&] { in.rewind(); }), "Attempt to rewind a non-rewindable stream");
    }
  }
}

TEST_F(FdStreamTest, NonBlockingReadAnswersWouldBlock) {
  setNonBlocking(near());
  rdr::FdInStream in(near());
  in.setNonBlocking(true);
  // check(false, 1) answers false rather than throwing; readU8 throws instead.
  EXPECT_FALSE(in.check(false, 1));
  EXPECT_EQ(failureOf<rdr::BlockException>([&] { in.readU8(); }), "Reading from InStream would block");
  send(far(), "x");
  // Once a byte has arrived, the next read succeeds; a read that would block leaves the stream
  // usable.
  EXPECT_EQ(in.readU8(), 'x');
}

TEST_F(FdStreamTest, ReadTimesOutAndStaysTimedOut) {
  setNonBlocking(near());
  rdr::FdInStream in(near());
  in.setTimeoutMs(100);
  {
    // Scoped to the first read, so the later part runs without the watcher.
    const HangUpIfStillWaiting hangUp(far());
    const auto start = Clock::now();
    EXPECT_EQ(failureOf<plat::TimedOut>([&] { in.readU8(); }), "Timed out");
    EXPECT_GE(msSince(start), 100);
  }

  // What comes later is not read: the stream neither waits nor reads
  // again, and the bytes stay on the descriptor.
  send(far(), "late");
  EXPECT_EQ(failureOf<plat::TimedOut>([&] { in.readU8(); }), "Timed out");
  char unread[8];
  // MSG_PEEK counts the four bytes still on the socket without consuming them.
  EXPECT_EQ(::recv(near(), unread, sizeof unread, MSG_PEEK | MSG_DONTWAIT), 4) << "a timed-out stream read again";
}

TEST_F(FdStreamTest, InterruptedReadGoesOn) {
  struct Case {
    const char* name;
    bool nonBlocking;  // the stream waits in poll rather than in read
  };
  for (const Case& c : std::vector<Case>{{"read", false}, {"wait", true}}) {
    InterruptingSignal signal;
    if (c.nonBlocking) setNonBlocking(near());
    rdr::FdInStream in(near());
    in.setTimeoutMs(yarl_test::kRunUntilBoundMs);
    // The peer thread signals this thread, the one blocked in the read.
    pthread_t reader = pthread_self();
    std::thread peer([&] {
      // The first sleep is meant to land the signal while the read is blocked; the second sends
      // the byte only after that.
      std::this_thread::sleep_for(30ms);
      pthread_kill(reader, SIGUSR1);
      std::this_thread::sleep_for(30ms);
      send(far(), "z");
    });
    int got = -1;
    std::string failure;
    // The exception is caught so the test reaches peer.join; letting it escape would destroy a
    // joinable std::thread, which terminates the process.
    try {
      got = in.readU8();
    } catch (const plat::Exception& e) {
      failure = e.str();
    }
    peer.join();
    // The byte, not the time-out (the tests' bound), ended the read.
    EXPECT_EQ(got, 'z') << c.name << ": " << failure;
    EXPECT_EQ(caught, 1) << c.name;
  }
}

TEST_F(FdStreamTest, InterruptedWriteGoesOn) {
  InterruptingSignal signal;
  // Full before the stream writes, so the signal meets a write that has
  // taken nothing yet.
  setNonBlocking(near());
  // Bytes the peer will receive ahead of the stream's data.
  const size_t filled = fillUp();
  // The descriptor is made blocking again, so the stream's write blocks in the kernel where the
  // signal can interrupt it.
  ASSERT_EQ(fcntl(near(), F_SETFL, fcntl(near(), F_GETFL) & ~O_NONBLOCK), 0);
  rdr::FdOutStream out(near(), 16384);
  std::string data(200000, 'w');
  pthread_t writer = pthread_self();
  std::string received;
  // After the signal, the peer reads until end of stream; the shutdown below is what ends its
  // loop.
  std::thread peer([&] {
    std::this_thread::sleep_for(30ms);
    pthread_kill(writer, SIGUSR1);
    std::this_thread::sleep_for(30ms);
    char buf[65536];
    ssize_t n;
    while ((n = ::read(far(), buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
  });
  std::string failure;
  try {
    out.writeBytes(data.data(), static_cast<int32_t>(data.size()));
    out.flush();
  } catch (const plat::Exception& e) {
    failure = e.str();
  }
  // Comes after the flush, so every byte is already sent when the peer sees end of stream.
  shutdown(near(), SHUT_WR);
  peer.join();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(caught, 1);
  const std::string expected = std::string(filled, 'f') + data;
  EXPECT_EQ(received.size(), expected.size());
  // EXPECT_TRUE avoids printing two 200 KB strings when they differ.
  EXPECT_TRUE(received == expected) << "the bytes arrived changed";
}

TEST_F(FdStreamTest, WriteTimesOutWhenThePeerDoesNotRead) {
  // If the hang-up fires, the write meets a shut peer, which raises SIGPIPE.
  IgnoredSigpipe ignored;
  setNonBlocking(near());
  rdr::FdOutStream out(near(), 16384);
  out.setTimeoutMs(100);
  // 1 MiB is far more than the small buffers hold, so the write has to wait on a peer that never
  // reads.
  std::string data(1 << 20, 'w');
  const HangUpIfStillWaiting hangUp(far());
  const auto start = Clock::now();
  EXPECT_EQ(failureOf<plat::TimedOut>([&] { out.writeBytes(data.data(), static_cast<int32_t>(data.size())); }),
            "Timed out");
  EXPECT_GE(msSince(start), 100);
}

TEST_F(FdStreamTest, WriteWithoutWaitingTakesNothingFromAFullDescriptor) {
  setNonBlocking(near());
  fillUp();
  Events events;
  rdr::FdOutStream out(near());
  out.setLazy(true);
  out.setCallback(&events);
  out.writeBytes("hello", 5);
  // The lazy stream keeps the five bytes: the attempt writes nothing, says so through the
  // callback, and answers false.
  EXPECT_FALSE(out.flushNoWait(false));
  EXPECT_EQ(out.pendingBytes(), 5);

  std::string arrived = drain(far());
  EXPECT_TRUE(out.flushNoWait(false));
  arrived += drain(far());
  // The first drain picks up the fill bytes, so "hello" is the last five.
  EXPECT_EQ(arrived.substr(arrived.size() - 5), "hello");
  EXPECT_THAT(events.log, ElementsAre("nothing", "written"));
}

TEST_F(FdStreamTest, WriteErrorsThrowUnlessTheStreamIsLazyAndNothingWaits) {
  IgnoredSigpipe sigpipe;
  const std::string brokenPipe = plat::SystemException("write", EPIPE).str();
  struct Case {
    const char* name;
    bool throwErrors;
    bool lazy;
    bool wait;
    bool throws;
  };
  for (const Case& c : std::vector<Case>{
           {"throwing", true, true, false, true},
           {"blocking", false, false, false, true},
           {"lazy", false, true, false, false},
           {"lazy but waiting", false, true, true, true},
       }) {
    yarl_test::SocketPair closed;
    // With the far end gone, writes on the near end fail with EPIPE; the ignored SIGPIPE keeps the
    // process alive.
    closed.far.reset();
    yarl_test::LogCapture log("FdOutStream:capture:100");
    {
      rdr::FdOutStream out(closed.near.release(), -1, true);
      out.setThrowErrors(c.throwErrors);
      out.setLazy(c.lazy);
      out.writeBytes("data", 4);
      // Lets one comparison cover both outcomes.
      std::string failure = "(nothing thrown)";
      bool all = true;
      try {
        all = out.flushNoWait(c.wait);
      } catch (const plat::SystemException& e) {
        failure = e.str();
        EXPECT_EQ(e.error(), EPIPE) << c.name;
      }
      EXPECT_EQ(failure, c.throws ? brokenPipe : "(nothing thrown)") << c.name;
      // When nothing is thrown, the flush answers false and the error is logged instead.
      if (!c.throws) {
        EXPECT_FALSE(all) << c.name;
        EXPECT_THAT(log.from("FdOutStream"), ElementsAre(yarl_test::LogRecord{"FdOutStream", 100, brokenPipe}))
            << c.name;
      }
    }  // the destructor meets the error again and ignores it
  }
}

TEST_F(FdStreamTest, CloseForWritingWaitsForPendingBytes) {
  Events events;
  rdr::FdOutStream out(near());
  out.setCallback(&events);
  out.writeBytes("abc", 3);
  // Answers true while three bytes are still pending, yet no byte arrives and the far end does not
  // see end of stream.
  EXPECT_TRUE(out.closeForWriting());
  EXPECT_EQ(out.pendingBytes(), 3);
  char probe;
  // -1 with EAGAIN means no data and no end of stream; after a shutdown recv would answer 0.
  EXPECT_EQ(recv(far(), &probe, 1, MSG_DONTWAIT), -1) << "the stream was shut with bytes pending";
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_TRUE(events.log.empty());

  out.flush();
  // With nothing pending, this call shuts the socket: the far end reads the 3 bytes, then 0.
  EXPECT_TRUE(out.closeForWriting());
  EXPECT_THAT(events.log, ElementsAre("written", "shutdown"));
  char buf[8];
  EXPECT_EQ(::read(far(), buf, sizeof buf), 3);
  EXPECT_EQ(::read(far(), buf, sizeof buf), 0);
}

TEST_F(FdStreamTest, ShutdownFailureThrows) {
  // A pipe's write end is not a socket, so shutdown fails with ENOTSOCK.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  rdr::FdOutStream out(fds[1], -1, true);
  try {
    out.closeForWriting();
    ADD_FAILURE() << "shut a pipe";
  } catch (const plat::SystemException& e) {
    EXPECT_EQ(e.error(), ENOTSOCK);
    EXPECT_STREQ(e.str(), plat::SystemException("shutdown(SHUT_WR)", ENOTSOCK).str());
  }
}

TEST_F(FdStreamTest, DestructorPassesPendingBytesOnAndClosesAnOwnedDescriptor) {
  for (bool owned : {false, true}) {
    // A fresh pair for each case, because the owned case closes the near end.
    yarl_test::SocketPair pair;
    const int fd = pair.near.get();
    Events events;
    {
      rdr::FdOutStream out(owned ? pair.near.release() : fd, -1, owned);
      out.setCallback(&events);
      out.writeBytes("bye", 3);
    }
    // The destructor still writes the pending bytes.
    EXPECT_TRUE(events.log.empty()) << "the callback was told during destruction";
    EXPECT_EQ(drain(pair.far.get()), "bye") << owned;
    EXPECT_EQ(isOpen(fd), !owned) << owned;
  }
}

TEST_F(FdStreamTest, DestructorLogsTheBytesItCannotPassOn) {
  setNonBlocking(near());
  // The lazy stream is destroyed with its bytes pending on a full descriptor, so they cannot go
  // out and the loss is logged with their count and the descriptor.
  fillUp();
  yarl_test::LogCapture log("FdOutStream:capture:0");
  {
    rdr::FdOutStream out(near());
    out.setLazy(true);
    out.writeBytes("lost", 4);
  }
  EXPECT_THAT(log.from("FdOutStream"),
              ElementsAre(yarl_test::LogRecord{
                  "FdOutStream", 0,
                  "4 bytes not written to fd " + std::to_string(near()) + ": the receiver takes no more now"}));
}

TEST_F(FdStreamTest, MovedStreamTakesOverDescriptorAndUnreadBytes) {
  send(far(), "abcdef");
  // Released so that the fixture's pair does not close it as well.
  const int fd = pair_.near.release();  // the streams own it now
  std::optional<rdr::FdInStreamOwn> first(std::in_place, fd);
  first->setTimeoutMs(yarl_test::kRunUntilBoundMs);
  EXPECT_EQ(first->readU8(), 'a');

  std::optional<rdr::FdInStreamOwn> second(std::in_place, std::move(*first));
  EXPECT_EQ(first->fd(), -1);
  EXPECT_EQ(second->fd(), fd);
  // The read position and the unread bytes move with the descriptor.
  EXPECT_EQ(second->pos(), 1);
  char rest[5];
  second->readBytes(rest, 5);
  EXPECT_EQ(std::string(rest, 5), "bcdef");
  EXPECT_EQ(second->pos(), 6);

  // Destroying the moved-from stream leaves the descriptor open; only destroying its new owner
  // closes it.
  first.reset();
  EXPECT_TRUE(isOpen(fd)) << "the moved-from stream closed the descriptor";
  second.reset();
  EXPECT_FALSE(isOpen(fd));
}

}  // namespace

// Connectors driven through a fake monotonic clock: every timer fires from
// processTimers at an exact fake time, so staggered races are deterministic
// under sanitizers and parallel test runs.

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "qocore/base/io/Io.h"
#include "qocore/base/io/IoConnectorMulti.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/Time.h"
#include "qocore/base/plat/Timer.h"

namespace {

// Fake monotonic time in ticks. SetUp and each case zero it, and runUntil advances it by one
// millisecond (plat::kTicksPerMs ticks) at a time, so every timer deadline falls on an exact whole
// millisecond.
plat::TimeValue connectorNow = 0;

// Installed with plat::setMonotonicClock. It ignores its first argument and reports that no jump
// happened, so timers see only the steps this file makes.
plat::TimeValue readConnectorClock(plat::TimeValue, bool* jumped) {
  if (jumped) *jumped = false;
  return connectorNow;
}

using Trace = std::vector<std::string>;

// Turns the fake clock into whole milliseconds for trace entries. For example, 25 * kTicksPerMs
// ticks gives 25, which is traced as "@25".
int nowMs() { return static_cast<int>(connectorNow / plat::kTicksPerMs); }

// A connection that only records its shutdown; shut without telling
// anyone, it ends itself from the loop as real connections do.
class TestIo : public io::Io, public plat::Timer::Callback {
 public:
  // The trace is borrowed and must outlive the object, because the destructor still writes to it.
  TestIo(std::string name, Trace* trace) : name_(std::move(name)), trace_(trace) {}
  // The timer is cancelled first so that a pending self-delete can never fire on freed memory. The
  // ".gone" entry lets a case check exactly when each connection dies.
  ~TestIo() override {
    timer_.cancel();
    trace_->push_back(name_ + ".gone");
  }
  void setHandler(io::IoHandler*, bool) override {}
  // The two flags are traced as 0 or 1, so shutdown(false, false) appears as "a.io.shutdown(0,0)".
  // Only when the handler is not told does the connection arrange its own end, with a zero-delay
  // timer that fires on a later processTimers call.
  void shutdown(bool flush, bool tellHandler) override {
    trace_->push_back(name_ + ".shutdown(" + std::to_string(flush) + "," + std::to_string(tellHandler) + ")");
    if (!tellHandler) timer_.start(0);
  }
  // Runs from the timer that shutdown starts. After the delete the object is gone, so nothing here
  // may touch a member once it has run.
  bool timerExpired(plat::Timer*) override {
    delete this;
    return false;
  }
  plat::CharArray displayName() override { return plat::CharArray(name_.c_str()); }
  plat::CharArray peerEndpoint() override { return plat::CharArray(name_.c_str()); }
  plat::CharArray peerAddress() override { return plat::CharArray(name_.c_str()); }
  plat::CharArray myEndpoint() override { return plat::CharArray(name_.c_str()); }
  void setTimeout(int32_t) override {}

  std::string name_;

 private:
  Trace* trace_;
  // This timer has this object as its callback and is used only for the deferred self-delete.
  plat::Timer timer_{this};
};

// What a test connector does once run: report after `delayMs` (0: inside
// run), or never (kHang).
constexpr int kHang = -1;
// succeeds chooses between connected and failed. delayMs 0 reports inside run, a positive value
// reports from a timer that many fake milliseconds later, and kHang (-1) never reports.
struct Outcome {
  bool succeeds;
  int delayMs;
};
constexpr Outcome connectAfter(int ms) { return {true, ms}; }
constexpr Outcome failAfter(int ms) { return {false, ms}; }
// A hanging outcome still has succeeds set to false, so the blocking connect() on a hanging
// connector throws "refused" at once.
constexpr Outcome hang() { return {false, kHang}; }

class TestConnector : public io::IoConnectorBase {
 public:
  TestConnector(std::string name, Outcome outcome, Trace* trace)
      : name_(std::move(name)), outcome_(outcome), trace_(trace) {}
  // Cancels the pending report before tracing ".gone". A connector destroyed while its attempt is
  // still open then never reports afterwards.
  ~TestConnector() override {
    report_.cancel();
    trace_->push_back(name_ + ".gone");
  }

  // Traces "name.run@ms" and then acts on delayMs. A value of 0 reports synchronously, a positive
  // value arms report_, and a negative value does nothing, so the attempt stays open until cancel
  // or destruction.
  void run() override {
    trace_->push_back(name_ + ".run@" + std::to_string(nowMs()));
    if (outcome_.delayMs == 0)
      report();
    else if (outcome_.delayMs > 0)
      report_.start(outcome_.delayMs);
  }
  void cancel() override { report_.cancel(); }
  // report_ is the only timer this class owns. Any other timer belongs to IoConnectorBase and is
  // passed on to it. report() may delete this connector through the receiver, so the method
  // returns without touching members afterwards.
  bool timerExpired(plat::Timer* timer) override {
    if (timer != &report_) return IoConnectorBase::timerExpired(timer);
    report();
    return false;
  }
  // A blocking attempt answers by the same outcome, at once.
  io::Io* connect() override {
    if (!outcome_.succeeds) throw plat::Exception("%s refused", name_.c_str());
    return new TestIo(name_ + ".io", trace_);
  }
  // Sends a notice through the callback stored by the base class. MultiForwardsTheFirstNoticeOnly
  // uses it to see what IoConnectorMulti passes on.
  void sendNotice() { cb_->notify(*this); }

 private:
  // The receiver may destroy this connector: reporting is the last act.
  void report() {
    // connected and failed are the base class's report calls. With no callback, the case table
    // shows the base shutting the new Io without telling a handler ("shutdown(0,0)"), and a
    // failure leaving no trace at all.
    if (outcome_.succeeds)
      connected(new TestIo(name_ + ".io", trace_));
    else
      failed(plat::Exception("%s refused", name_.c_str()));
  }

  std::string name_;
  Outcome outcome_;
  Trace* trace_;
  plat::Timer report_{this};
};

// Records the result and then destroys the connector that reported it,
// as owners usually do.
class Receiver : public io::IoConnected {
 public:
  explicit Receiver(Trace* trace) : trace_(trace) {}
  // Checks that the reporter is the connector last handed to own and traces "connected:<io
  // name>@ms". It keeps the Io, then destroys the owning connector, which is why TestConnector
  // treats its report as its last act.
  void connected(io::IoConnector& c, io::Io* io) override {
    EXPECT_EQ(&c, expected);
    trace_->push_back("connected:" + std::string(io->displayName().c_str()) + "@" + std::to_string(nowMs()));
    ios.emplace_back(io);
    owner.reset();
  }
  // Same checks as connected. The exception text is the connector's own message, for example "a
  // refused".
  void failed(io::IoConnector& c, const plat::Exception& e) override {
    EXPECT_EQ(&c, expected);
    trace_->push_back(std::string("failed:") + e.str() + "@" + std::to_string(nowMs()));
    owner.reset();
  }
  // A notice is not a final result, so the owner is left alive.
  void notify(io::IoConnector& c) override {
    EXPECT_EQ(&c, expected);
    trace_->push_back("notify@" + std::to_string(nowMs()));
  }

  // owner deletes the connector. expected keeps the raw address separately, because owner is reset
  // inside the callbacks before later comparisons.
  std::unique_ptr<io::IoConnector> owner;
  io::IoConnector* expected = nullptr;
  // Holds delivered connections until the fixture is destroyed, so no ".io.gone" appears in the
  // traces of cases that deliver one.
  std::vector<std::unique_ptr<io::Io>> ios;

 private:
  Trace* trace_;
};

class IoConnectorTest : public testing::Test {
 protected:
  // The fake clock is installed before the TimerManager is created, so the manager never reads the
  // previous clock.
  void SetUp() override {
    connectorNow = 0;
    previousClock_ = plat::setMonotonicClock(&readConnectorClock);
    timers_ = std::make_unique<plat::TimerManager>();
  }
  // Destroys any remaining connector first, so its timers are cancelled while the TimerManager
  // still exists. Then the manager goes, and the previous clock is restored.
  void TearDown() override {
    receiver_.owner.reset();
    timers_.reset();
    plat::setMonotonicClock(previousClock_);
  }

  // Runs the loop's timers one fake millisecond at a time up to `ms`.
  void runUntil(int ms) {
    // At each fake time, processTimers is called again for as long as it returns 0. The loop then
    // stops once nowMs() has reached ms, or else steps one millisecond. For example, runUntil(100)
    // from 0 handles timers at every millisecond from 0 to 100 and leaves the clock at 100.
    for (;;) {
      while (timers_->processTimers() == 0) {
      }
      if (nowMs() >= ms) break;
      connectorNow += plat::kTicksPerMs;
    }
  }

  // Hands the connector to the receiver and records it as the expected reporter. Any previous
  // owner is deleted by the reset.
  io::IoConnector* own(io::IoConnector* c) {
    receiver_.owner.reset(c);
    receiver_.expected = c;
    return c;
  }

  Trace trace_;
  Receiver receiver_{&trace_};
  std::unique_ptr<plat::TimerManager> timers_;
  plat::MonotonicClockFn previousClock_ = nullptr;
};

TEST_F(IoConnectorTest, StartsFromTheLoopAndReportsOnce) {
  struct Case {
    Outcome outcome;
    bool withCallback;
    Trace expected;
  };
  const Case cases[] = {
      {connectAfter(0), true, {"a.run@0", "connected:a.io@0", "a.gone"}},
      {failAfter(0), true, {"a.run@0", "failed:a refused@0", "a.gone"}},
      {connectAfter(5), true, {"a.run@0", "connected:a.io@5", "a.gone"}},
      {failAfter(5), true, {"a.run@0", "failed:a refused@5", "a.gone"}},
      // Nobody wants the connection: it is shut at once and ends itself.
      {connectAfter(0), false, {"a.run@0", "a.io.shutdown(0,0)", "a.io.gone"}},
      {failAfter(0), false, {"a.run@0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "succeeds=" << c.outcome.succeeds << " delay=" << c.outcome.delayMs
                                    << " callback=" << c.withCallback);
    // Each case restarts the trace and the clock, so the "@ms" values in the expected traces count
    // from 0.
    trace_.clear();
    connectorNow = 0;
    io::IoConnector* connector = own(new TestConnector("a", c.outcome, &trace_));
    // Without a callback, the two last cases show that a success shuts its Io and a failure passes
    // silently.
    connector->start(c.withCallback ? &receiver_ : nullptr);
    EXPECT_TRUE(trace_.empty()) << "start must not run the attempt";
    runUntil(100);
    EXPECT_EQ(trace_, c.expected);
    // Destroys a connector that never reported, so its ".gone" lands after the comparison and not
    // in the next case's trace.
    receiver_.owner.reset();
  }
}

TEST_F(IoConnectorTest, BaseConnectorHasNoBlockingConnect) {
  // Only cancel is overridden, so methodName and connect are the IoConnectorBase defaults under
  // test.
  struct Bare : io::IoConnectorBase {
    void cancel() override {}
  } bare;
  EXPECT_STREQ(bare.methodName().c_str(), "<unknown method>");
  try {
    bare.connect();
    ADD_FAILURE() << "connect returned";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.str(), "IoConnector::connect() not implemented");
  }
}

TEST_F(IoConnectorTest, MultiRacesOrRunsInTurn) {
  struct Case {
    const char* name;
    int staggerMs;
    std::vector<Outcome> outcomes;
    Trace expected;
  };
  // Traces show that the multi destroys its connectors last first before it reports. Example, the
  // second case with stagger 10: a runs at 0 and fails at 5, which starts b at once; c follows 10
  // ms after b, at 15; b connects at 5+20=25. A staggerMs of -1 runs the connectors strictly in
  // turn.
  const Case cases[] = {
      {"stagger: first success wins, the rest are destroyed last first",
       10,
       {hang(), hang(), connectAfter(5)},
       {"a.run@0", "b.run@10", "c.run@20", "c.gone", "b.gone", "a.gone", "connected:c.io@25"}},
      {"stagger: a failure starts the next at once",
       10,
       {failAfter(5), connectAfter(20), hang()},
       {"a.run@0", "b.run@5", "c.run@15", "c.gone", "b.gone", "a.gone", "connected:b.io@25"}},
      {"stagger: failure reported only after the last running one fails",
       10,
       {failAfter(30), failAfter(5), failAfter(50)},
       {"a.run@0", "b.run@10", "c.run@15", "failed:c refused@65", "c.gone", "b.gone", "a.gone"}},
      {"stagger: success at once starts no other",
       10,
       {connectAfter(0), hang()},
       {"a.run@0", "b.gone", "a.gone", "connected:a.io@0"}},
      {"in turn: each starts when the previous fails; the last error is reported",
       -1,
       {failAfter(5), failAfter(5), failAfter(5)},
       {"a.run@0", "b.run@5", "c.run@10", "failed:c refused@15", "c.gone", "b.gone", "a.gone"}},
      {"in turn: a hanging attempt holds back the next", -1, {hang(), connectAfter(0)}, {"a.run@0"}},
      {"in turn: success stops the sequence",
       -1,
       {failAfter(5), connectAfter(5), hang()},
       {"a.run@0", "b.run@5", "c.gone", "b.gone", "a.gone", "connected:b.io@10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trace_.clear();
    connectorNow = 0;
    std::vector<std::unique_ptr<io::IoConnector>> connectors;
    std::string name = "a";
    // Names the connectors "a", "b", "c" by stepping the first character.
    for (const Outcome& o : c.outcomes) {
      connectors.push_back(std::make_unique<TestConnector>(name, o, &trace_));
      name[0]++;
    }
    // The multi takes ownership of every connector in the list.
    io::IoConnector* multi = own(new io::IoConnectorMulti(std::move(connectors), c.staggerMs));
    multi->start(&receiver_);
    EXPECT_TRUE(trace_.empty());
    runUntil(200);
    EXPECT_EQ(trace_, c.expected);
    receiver_.owner.reset();
  }
}

TEST_F(IoConnectorTest, MultiForwardsTheFirstNoticeOnly) {
  std::vector<std::unique_ptr<io::IoConnector>> connectors;
  auto* a = new TestConnector("a", hang(), &trace_);
  auto* b = new TestConnector("b", hang(), &trace_);
  connectors.emplace_back(a);
  connectors.emplace_back(b);
  // A stagger of 0 starts both at once, as the expected "b.run@0" shows.
  io::IoConnector* multi = own(new io::IoConnectorMulti(std::move(connectors), 0));
  multi->start(&receiver_);
  runUntil(3);
  // Three notices arrive from two connectors in mixed order, and the receiver gets a single
  // "notify@3".
  b->sendNotice();
  a->sendNotice();
  b->sendNotice();
  EXPECT_EQ(trace_, (Trace{"a.run@0", "b.run@0", "notify@3"}));
}

TEST_F(IoConnectorTest, MultiBlockingConnectTriesInOrder) {
  struct Case {
    std::vector<Outcome> outcomes;
    const char* result;  // the connection's name, or the error text
  };
  const Case cases[] = {
      {{failAfter(0), connectAfter(0), connectAfter(0)}, "b.io"},
      {{connectAfter(0), failAfter(0)}, "a.io"},
      {{failAfter(0), failAfter(0)}, "b refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    std::vector<std::unique_ptr<io::IoConnector>> connectors;
    std::string name = "a";
    for (const Outcome& o : c.outcomes) {
      connectors.push_back(std::make_unique<TestConnector>(name, o, &trace_));
      name[0]++;
    }
    // The stagger of 10 plays no part here: connect() is blocking and no timers are run. The multi
    // tries the connectors in order and returns the first success, or throws the last error, as in
    // "b refused".
    io::IoConnectorMulti multi(std::move(connectors), 10);
    try {
      // A returned Io is owned by the unique_ptr. If connect throws instead, the catch compares
      // the error text with the same expected string.
      std::unique_ptr<io::Io> io(multi.connect());
      EXPECT_STREQ(io->displayName().c_str(), c.result);
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.str(), c.result);
    }
  }
}

TEST_F(IoConnectorTest, MultiMisuseIsAnAssertion) {
  // The threadsafe style runs each death statement in a re-executed child process rather than a
  // forked copy of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Builds a multi of n hanging connectors with stagger 10.
  auto multiOf = [this](int n) {
    std::vector<std::unique_ptr<io::IoConnector>> connectors;
    for (int i = 0; i < n; i++) connectors.push_back(std::make_unique<TestConnector>("x", hang(), &trace_));
    return std::make_unique<io::IoConnectorMulti>(std::move(connectors), 10);
  };
  EXPECT_EXIT(multiOf(0)->start(&receiver_), testing::KilledBySignal(SIGABRT), "Assertion '!ics.empty\\(\\)' failed");
  // The blocking form refuses an empty list alike (it used to read outside
  // the list).
  EXPECT_EXIT(static_cast<void>(multiOf(0)->connect()), testing::KilledBySignal(SIGABRT),
              "Assertion '!ics.empty\\(\\)' failed");
  EXPECT_EXIT(multiOf(1)->start(nullptr), testing::KilledBySignal(SIGABRT), "Assertion 'cb_' failed");
  // Two starts on one multi: the second finds a callback already set and aborts.
  EXPECT_EXIT(
      {
        auto multi = multiOf(1);
        multi->start(&receiver_);
        multi->start(&receiver_);
      },
      testing::KilledBySignal(SIGABRT), "Assertion '!cb' failed");
}

}  // namespace

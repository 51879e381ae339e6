/*
 * Tests plat::Thread's life cycle through its states and the debug lines it logs, and also covers
 * plat::Condition and an exit() called on a worker thread. The fixture captures the Threading
 * source, so linesOf can pick out one thread's lines in logged order. finishes() polls state(), so
 * a test joins only after the body has ended, which fixes the order of the stopped and join lines.
 * Runner objects such as Probe record, on the worker thread, what the body saw; the test reads
 * them only after the thread has finished. The death tests ask for gtest's threadsafe style, which
 * re-runs the binary for each death test instead of forking a process that already runs threads.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qocore/base/os/AppLoop.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/LogDestFile.h"
#include "qocore/base/plat/LogSrc.h"
#include "qocore/base/plat/Thread.h"
#include "testing/LogCapture.h"
#include "testing/RunUntil.h"

namespace {

using namespace std::chrono_literals;
using plat::Thread;
using testing::ElementsAre;
using testing::HasSubstr;

class ThreadTest : public testing::Test {
 protected:
  // The debug lines that name the thread, with the id and detail as
  // logged.
  std::vector<std::string> linesOf(const std::string& name) {
    // Keeps debug records only, in logged order. The spaces around the name stop one name from
    // matching inside another, so " Worker " is not found in a line about a thread named
    // "Workers".
    std::vector<std::string> out;
    for (const yarl_test::LogRecord& r : log_.from("Threading"))
      if (r.level == plat::LogSrc::kDebug && r.text.find(" " + name + " ") != std::string::npos) out.push_back(r.text);
    return out;
  }

  static std::string hex(pthread_t id) {
    // Prints the id as bare lowercase hex, the form the expected lines are built from; a thread
    // that was never started logs 0 instead.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lx", static_cast<unsigned long>(id));
    return buf;
  }

  // Waits, within the tests' bound, for a started thread's body to end.
  static bool finishes(Thread& thread) {
    // Polls every millisecond up to yarl_test::kRunUntilBound. Returning false lets ASSERT_TRUE
    // fail the test instead of hanging on a stuck body.
    for (auto deadline = std::chrono::steady_clock::now() + yarl_test::kRunUntilBound;
         std::chrono::steady_clock::now() < deadline;) {
      if (thread.state() == Thread::kFinished) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  // Captures the Threading source from construction on, so lines logged by a test's threads are
  // already in log_ when linesOf reads them.
  yarl_test::LogCapture log_{"Threading:capture:100"};
};

// Records what the body saw of its own thread.
struct Probe : plat::ThreadRunner {
  void run(Thread* thread) override {
    // These fields are written on the worker thread. The test reads them only after finishes() has
    // seen kFinished; runs is also atomic.
    ++runs;
    given = thread;
    self = Thread::self();
    id = pthread_self();
  }
  std::atomic<int> runs{0};
  Thread* given = nullptr;
  Thread* self = nullptr;
  pthread_t id{};
};

TEST_F(ThreadTest, JoinWithoutStartReturnsAtOnce) {
  Thread idle("Idle");
  // A thread that was never started can still be joined: join() returns the object at once and
  // moves it to kJoined, and a second join returns it again. Each logged id is 0.
  EXPECT_EQ(idle.state(), Thread::kCreated);
  EXPECT_EQ(idle.join(), &idle);
  EXPECT_EQ(idle.state(), Thread::kJoined);
  EXPECT_EQ(idle.join(), &idle);
  EXPECT_THAT(linesOf("Idle"), ElementsAre("created   Idle 0", "join      Idle 0", "joined    Idle 0"));
}

TEST_F(ThreadTest, BodyRunsOnceOnItsOwnThread) {
  Probe probe;
  {
    Thread worker("Worker", &probe);
    worker.start();
    worker.start();  // a second start does nothing
    // Joining only after the body ended keeps the log in one order.
    ASSERT_TRUE(finishes(worker));
    EXPECT_EQ(worker.join(), &worker);
    EXPECT_EQ(worker.state(), Thread::kJoined);
    EXPECT_EQ(probe.runs, 1);
    EXPECT_EQ(probe.given, &worker);
    EXPECT_EQ(probe.self, &worker);
    // pthread_equal is false, so the body ran on a thread other than the test's.
    EXPECT_FALSE(pthread_equal(probe.id, pthread_self()));
  }
  std::string id = hex(probe.id);
  // Only the created line carries 0, because it is logged before start(); every later line carries
  // the worker's id.
  EXPECT_THAT(linesOf("Worker"), ElementsAre("created   Worker 0", "started   Worker " + id, "stopped   Worker " + id,
                                             "join      Worker " + id, "joined    Worker " + id,
                                             "destroy   Worker " + id, "destroyed Worker " + id));
}

TEST_F(ThreadTest, ThrowingBodyLogsFailedAndStillFinishes) {
  struct Throwing : plat::ThreadRunner {
    void run(Thread*) override {
      id = pthread_self();
      // The exception's text ends the failed line after a colon. The thread still reaches
      // kFinished and joins normally.
      throw plat::Exception("disk on fire");
    }
    pthread_t id{};
  } body;
  Thread worker("Thrower", &body);
  worker.start();
  ASSERT_TRUE(finishes(worker));
  worker.join();
  EXPECT_THAT(linesOf("Thrower"), ElementsAre(HasSubstr("created"), HasSubstr("started"),
                                              "failed    Thrower " + hex(body.id) + ": disk on fire", HasSubstr("join"),
                                              HasSubstr("joined")));
}

TEST_F(ThreadTest, DestructorWaitsForTheBody) {
  struct Slow : plat::ThreadRunner {
    void run(Thread*) override {
      std::this_thread::sleep_for(30ms);
      done = true;
    }
    std::atomic<bool> done{false};
  } slow;
  {
    Thread thread("Slow", &slow);
    thread.start();
  }
  // done can be true here only if ~Thread waited for the body. The 30ms sleep keeps the body
  // running past the end of the scope, and the test never calls join().
  EXPECT_TRUE(slow.done);
}

TEST_F(ThreadTest, SubclassMayOverrideTheBody) {
  struct Counter : Thread {
    Counter() : Thread("Counter") {}
    // Joining in the subclass's destructor makes the body end before Counter's own members go,
    // because ~Thread runs only after they are destroyed.
    ~Counter() override { join(); }
    // A subclass may override run() without any ThreadRunner; Thread::self() inside it still
    // returns the Counter.
    void run() override { self = Thread::self(); }
    Thread* self = nullptr;
  } counter;
  counter.start();
  counter.join();
  EXPECT_EQ(counter.self, &counter);
}

TEST_F(ThreadTest, SelfOnAThreadNotCreatedHereIsOneNativeObject) {
  // On a thread that Thread did not start, self() is expected to return the same object on each
  // call. That object is named Native, its state is kNative, and its join() returns nullptr.
  Thread* main = Thread::self();
  EXPECT_EQ(Thread::self(), main);
  EXPECT_STREQ(main->name(), "Native");
  EXPECT_EQ(main->state(), Thread::kNative);
  EXPECT_EQ(main->join(), nullptr);

  Thread* other = nullptr;
  // A std::thread gets an object of its own, distinct from the main thread's.
  std::thread([&] { other = Thread::self(); }).join();
  EXPECT_NE(other, main);
  EXPECT_EQ(other->state(), Thread::kNative);
}

TEST_F(ThreadTest, ConditionWaitsUntilSignalled) {
  plat::Mutex mutex;
  plat::Condition ready(mutex);
  bool flag = false;
  struct Signaller : plat::ThreadRunner {
    plat::Mutex* mutex;
    plat::Condition* ready;
    bool* flag;
    void run(Thread*) override {
      std::this_thread::sleep_for(20ms);
      std::lock_guard<plat::Mutex> guard(*mutex);
      *flag = true;
      ready->signal();
    }
  } signaller;
  signaller.mutex = &mutex;
  signaller.ready = &ready;
  signaller.flag = &flag;

  Thread thread("Signaller", &signaller);
  {
    std::lock_guard<plat::Mutex> guard(mutex);
    // The thread is started while the mutex is held, so the signaller cannot set flag until wait()
    // releases the mutex. The loop goes back to waiting on any wakeup that finds flag still false,
    // and a timeout of -1 waits without limit.
    thread.start();
    while (!flag) EXPECT_TRUE(ready.wait(-1));
  }
  thread.join();
}

// A body that ends the process.
struct Exiter : plat::ThreadRunner {
  // exit() runs from the worker thread, so the process's exit-time work happens on that thread
  // rather than on the main one.
  void run(Thread*) override { exit(7); }
};

// What exit() reaches runs on the thread that called it.  The program's
// loop (its timer manager belongs to the main thread) and the thread
// objects, which log as they go, must survive it.
void exitFromASecondThread() {
  // The loop and the stderr log destination are set up as a program's would be. The "started
  // +exiter" line must reach stderr before exit, and 7 becomes the process's exit code.
  os::AppLoop loop;
  plat::LogDestFile::stderrDest("threadtest");
  plat::applyLogSetting("Threading:stderr:100");
  Exiter exiter;
  Thread thread("exiter", &exiter);
  thread.start();
  thread.join();
}

TEST(ThreadDeathTest, ExitFromASecondThreadEndsWithItsCode) {
  // Threadsafe style re-runs the binary for the death test instead of forking a process that
  // already runs threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitFromASecondThread(), testing::ExitedWithCode(7), "started +exiter");
}

TEST(ThreadDeathTest, ConditionTimedWaitFailsAnAssertion) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  plat::Mutex mutex;
  plat::Condition condition(mutex);
  std::lock_guard<plat::Mutex> guard(mutex);
  // The regex accepts any line number in the assertion text through [0-9]+.
  EXPECT_EXIT(condition.wait(1000), testing::KilledBySignal(SIGABRT),
              "Assertion 'timeoutMs == -1' failed at qocore/base/plat/Thread.cpp:[0-9]+: "
              "Condition timed wait not implemented yet");
}

}  // namespace

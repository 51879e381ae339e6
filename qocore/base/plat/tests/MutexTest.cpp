#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "qocore/base/plat/Mutex.h"
#include "testing/RunUntil.h"

namespace {

using namespace std::chrono_literals;

// Whether another thread could take the mutex right now.
bool freeForOthers(plat::Mutex& mutex) {
  bool free = false;
  std::thread([&] {
    free = pthread_mutex_trylock(mutex.native()) == 0;
    if (free) mutex.unlock();
  }).join();
  return free;
}

// Constant-initialised, so a static initialiser may lock it whatever the
// order in which initialisers run; and never torn down, so code that runs
// during exit may still lock it.
constinit plat::Mutex startUpMutex;
static_assert(std::is_trivially_destructible_v<plat::Mutex>);
const bool lockedAtStartUp = [] {
  plat::MutexLock outer(startUpMutex);
  plat::MutexLock inner(startUpMutex);
  return true;
}();

TEST(MutexTest, UsableFromStaticInitialisers) {
  EXPECT_TRUE(lockedAtStartUp);
  EXPECT_TRUE(freeForOthers(startUpMutex));
}

TEST(MutexTest, MutexLockReleasesOnEveryPath) {
  plat::Mutex mutex;
  {
    plat::MutexLock lock(mutex);
    EXPECT_FALSE(freeForOthers(mutex));
  }
  EXPECT_TRUE(freeForOthers(mutex));
  try {
    plat::MutexLock lock(mutex);
    throw 1;
  } catch (int) {
    // Thrown to leave the scope.
  }
  EXPECT_TRUE(freeForOthers(mutex));
}

TEST(MutexTest, SharedAttributeIsRecursive) {
  int type = -1;
  ASSERT_EQ(pthread_mutexattr_gettype(plat::recursiveMutexAttr(), &type), 0);
  EXPECT_EQ(type, PTHREAD_MUTEX_RECURSIVE);
  EXPECT_EQ(plat::recursiveMutexAttr(), plat::recursiveMutexAttr());
}

TEST(MutexTest, OwnerLocksAgainAndOtherThreadWaitsForTheLastUnlock) {
  plat::Mutex mutex;
  mutex.lock();
  mutex.lock();  // would deadlock on a plain mutex

  std::atomic<bool> acquired{false};
  std::thread other([&] {
    std::lock_guard<plat::Mutex> guard(mutex);
    acquired = true;
  });

  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(acquired) << "the second thread got in while the mutex was held twice";
  mutex.unlock();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(acquired) << "one unlock of two released the mutex";
  mutex.unlock();
  other.join();
  EXPECT_TRUE(acquired);

  // Free again for the owner.
  EXPECT_EQ(pthread_mutex_trylock(mutex.native()), 0);
  mutex.unlock();
}

// A handful of threads wait on one CondVar for a flag; each records under
// the mutex that it is waiting, and then that it saw the flag with the
// mutex held, or that its wait gave up.
struct CondVarWaiters {
  enum class Kind { kWait, kWaitUntil };

  plat::Mutex mutex;
  // What the waiters wait for.
  plat::CondVar changed;
  // What the test waits for, apart, so that the waiters' reports cannot
  // make up for a notification that woke too few of them.
  plat::CondVar counted;
  int waiting PLAT_GUARDED_BY(mutex) = 0;
  bool go PLAT_GUARDED_BY(mutex) = false;
  // Woken or given up.
  int ended PLAT_GUARDED_BY(mutex) = 0;
  int wokeHoldingTheMutex PLAT_GUARDED_BY(mutex) = 0;

  void waitForGo(Kind kind) {
    const auto bound = std::chrono::steady_clock::now() + yarl_test::kRunUntilBound;
    plat::MutexLock lock(mutex);
    ++waiting;
    counted.notifyAll();
    bool woken = true;
    while (!go && woken) {
      if (kind == Kind::kWait) {
        changed.wait(mutex);
      } else {
        woken = changed.waitUntil(mutex, bound);
      }
    }
    // One whose deadline passed gave up, whatever it finds now.
    if (woken && !freeForOthers(mutex)) ++wokeHoldingTheMutex;
    ++ended;
    counted.notifyAll();
  }

  // Waits until `counter` reaches `count`, at most until the bound;
  // answers whether it has.
  bool awaitCount(const int& counter, int count) PLAT_REQUIRES(mutex) {
    const auto bound = std::chrono::steady_clock::now() + yarl_test::kRunUntilBound;
    while (counter < count)
      if (!counted.waitUntil(mutex, bound)) return counter == count;
    return true;
  }
};

TEST(CondVarTest, NotifyAllWakesEveryWaiterWithTheMutexHeldAgain) {
  using Kind = CondVarWaiters::Kind;
  for (Kind kind : {Kind::kWait, Kind::kWaitUntil}) {
    SCOPED_TRACE(kind == Kind::kWait ? "wait" : "waitUntil a deadline far ahead");
    constexpr int kWaiters = 4;
    CondVarWaiters w;
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i) threads.emplace_back([&w, kind] { w.waitForGo(kind); });
    {
      plat::MutexLock lock(w.mutex);
      // Counted under the mutex their wait releases: all are in their
      // wait once this thread holds it.
      EXPECT_TRUE(w.awaitCount(w.waiting, kWaiters));
      w.go = true;
      w.changed.notifyAll();
      EXPECT_TRUE(w.awaitCount(w.ended, kWaiters));
      EXPECT_EQ(kWaiters, w.wokeHoldingTheMutex);
      // Plain waits that a faulty notification left asleep are woken one
      // by one, so that the failure above is reported rather than hung on.
      while (w.ended < kWaiters) {
        w.changed.notifyAll();
        (void)w.counted.waitUntil(w.mutex, std::chrono::steady_clock::now() + 10ms);
      }
    }
    for (std::thread& t : threads) t.join();
  }
}

TEST(CondVarTest, WaitUntilAnswersFalseOnceTheDeadlineHasPassedWithTheMutexHeld) {
  const auto now = std::chrono::steady_clock::now();
  struct Case {
    const char* name;
    std::chrono::steady_clock::time_point deadline;
  };
  const Case cases[] = {
      {"the clock's start", std::chrono::steady_clock::time_point()},
      {"a second ago", now - 1s},
      {"a moment ahead", now + 20ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::Mutex mutex;
    plat::CondVar nobodyNotifies;
    plat::MutexLock lock(mutex);
    // Nobody notifies: a wake before the deadline is spurious, and it waits
    // again.
    while (nobodyNotifies.waitUntil(mutex, c.deadline)) {
    }
    const std::chrono::nanoseconds early = c.deadline - std::chrono::steady_clock::now();
    EXPECT_LE(early.count(), 0) << "nanoseconds before the deadline";
    EXPECT_FALSE(freeForOthers(mutex));
  }
}

}  // namespace

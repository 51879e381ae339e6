#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qocore/base/plat/WeakPtr.h"

namespace {

// Two callback interfaces, each weakable on its own, as a package's and
// the helper client's are.
class Progress : public virtual plat::Weakable {
 public:
  virtual void progress(int percent) = 0;
  virtual ~Progress() = default;
};

class Done : public virtual plat::Weakable {
 public:
  virtual void done() = 0;
  virtual ~Done() = default;
};

// A page that implements both and records what reached it; it may delete
// itself inside a call.
class Listener : public Progress, public Done {
 public:
  explicit Listener(std::vector<std::string>* log) : log_(log) {}
  void progress(int percent) override {
    log_->push_back("progress " + std::to_string(percent));
    if (percent == deleteAt) delete this;
  }
  void done() override { log_->push_back("done"); }

  int deleteAt = -1;

 private:
  std::vector<std::string>* log_;
};

// The holder, as a package is: it keeps weak pointers and asks them
// before each call.
struct Reporter {
  plat::WeakPtr<Progress> progressTo;
  plat::WeakPtr<Done> doneTo;
  // A step's reports: progress, then (while the listener is there) done.
  void report(int percent) {
    if (Progress* p = progressTo.get()) p->progress(percent);
    if (Done* d = doneTo.get()) d->done();
  }
};

TEST(WeakPtrTest, APointerReachesItsObjectUntilTheObjectRevokesIt) {
  std::vector<std::string> log;
  Listener listener(&log);
  Reporter reporter{&listener, &listener};
  reporter.report(10);
  listener.revokeWeakPtrs();
  EXPECT_EQ(reporter.progressTo.get(), nullptr);
  EXPECT_FALSE(reporter.doneTo);
  reporter.report(20);
  EXPECT_EQ(log, (std::vector<std::string>{"progress 10", "done"}));

  // Revoked, the object stays usable: later pointers reach it again, the
  // earlier ones do not.
  const plat::WeakPtr<Done> later = &listener;
  EXPECT_EQ(later.get(), static_cast<Done*>(&listener));
  EXPECT_EQ(reporter.doneTo.get(), nullptr);
}

// One token for both interfaces (virtual bases): one call silences every
// holder of either.
TEST(WeakPtrTest, OneRevocationSilencesEveryInterfaceOfTheObject) {
  std::vector<std::string> log;
  Listener listener(&log);
  EXPECT_EQ(static_cast<plat::Weakable*>(static_cast<Progress*>(&listener)),
            static_cast<plat::Weakable*>(static_cast<Done*>(&listener)));
  Reporter first{&listener, nullptr};
  Reporter second{nullptr, &listener};
  static_cast<Progress&>(listener).revokeWeakPtrs();
  first.report(1);
  second.report(2);
  EXPECT_TRUE(log.empty());
}

// Run under the address sanitizer: nothing of the gone object is read.
TEST(WeakPtrTest, ReportsAfterTheObjectHasGoneReachNothing) {
  std::vector<std::string> log;
  auto* listener = new Listener(&log);
  Reporter reporter{listener, listener};
  const plat::WeakPtr<Listener> derived = listener;
  const plat::WeakPtr<Done> base = derived;
  delete listener;
  EXPECT_EQ(reporter.progressTo.get(), nullptr);
  EXPECT_EQ(base.get(), nullptr);
  reporter.report(30);
  EXPECT_TRUE(log.empty());
}

// The listener deletes itself inside the progress report: the holder's
// second call finds it gone.
TEST(WeakPtrTest, AnObjectDeletedInsideItsOwnCallbackHearsNothingMore) {
  std::vector<std::string> log;
  auto* listener = new Listener(&log);
  listener->deleteAt = 50;
  Reporter reporter{listener, listener};
  reporter.report(50);
  EXPECT_EQ(log, (std::vector<std::string>{"progress 50"}));
  reporter.report(60);
  EXPECT_EQ(log.size(), 1u);
}

TEST(WeakPtrTest, ACopyHasPointersOfItsOwnAndAssignmentKeepsThem) {
  std::vector<std::string> log;
  // Kept in a volatile: g++'s use-after-free warning, which cannot see
  // that get() asks the token first, would flag the pointer kept below.
  Listener* volatile original = new Listener(&log);
  const plat::WeakPtr<Done> toOriginal = original;
  Listener copy(*original);
  const plat::WeakPtr<Done> toCopy = &copy;
  delete original;
  EXPECT_EQ(toOriginal.get(), nullptr);
  EXPECT_EQ(toCopy.get(), static_cast<Done*>(&copy));

  Listener other(&log);
  copy = other;
  EXPECT_EQ(toCopy.get(), static_cast<Done*>(&copy));
  copy.revokeWeakPtrs();
  EXPECT_EQ(toCopy.get(), nullptr);
}

TEST(WeakPtrTest, NullAndResetPointersReachNothing) {
  std::vector<std::string> log;
  Listener listener(&log);
  plat::WeakPtr<Done> pointer;
  EXPECT_EQ(pointer.get(), nullptr);
  pointer = &listener;
  EXPECT_TRUE(pointer);
  pointer.reset();
  EXPECT_EQ(pointer.get(), nullptr);
  pointer = static_cast<Done*>(nullptr);
  EXPECT_FALSE(pointer);
}

}  // namespace

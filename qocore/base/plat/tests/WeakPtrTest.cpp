#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <thread>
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
  // A copy is another object: its own factory member binds to it.
  Listener(const Listener& other) : plat::Weakable(other), Progress(other), Done(other), log_(other.log_) {}
  Listener& operator=(const Listener&) = default;
  void progress(int percent) override {
    log_->push_back("progress " + std::to_string(percent));
    if (percent == deleteAt) delete this;
  }
  void done() override { log_->push_back("done"); }

  int deleteAt = -1;

 private:
  std::vector<std::string>* log_;
  plat::WeakFactory<Listener> weak_{this};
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

// A member that reports to its owner from its own destructor, as a step
// object that says "abandoned" as it goes: by then the owner's factory,
// its last member, has revoked every pointer, so the report reaches
// nothing of the half-destroyed owner (the address sanitizer would see a
// read of the owner's destroyed log otherwise).
class Owner : public Progress {
 public:
  Owner() = default;
  void progress(int percent) override { history_.push_back("progress " + std::to_string(percent)); }
  const std::vector<std::string>& history() const noexcept { return history_; }
  Reporter* step() noexcept { return step_.get(); }

 private:
  // Reports once more as it goes, through its weak pointer.
  struct ReportsWhenDestroyed : Reporter {
    ~ReportsWhenDestroyed() { report(100); }
  };

  // Declared after the step: destroyed before it, as a page's strings are
  // before a base's members.
  std::unique_ptr<ReportsWhenDestroyed> step_ = std::make_unique<ReportsWhenDestroyed>();
  std::vector<std::string> history_;
  plat::WeakFactory<Owner> weak_{this};
};

TEST(WeakPtrTest, AMemberReportingFromItsDestructorReachesNothingOfItsOwner) {
  auto owner = std::make_unique<Owner>();
  owner->step()->progressTo = owner.get();
  owner->step()->report(10);
  EXPECT_EQ(owner->history(), (std::vector<std::string>{"progress 10"}));
  owner.reset();
}

// Once the factory has gone, pointers made by the members still being
// destroyed read null as well.
TEST(WeakPtrTest, PointersMadeWhileTheOwnerIsDestroyedReadNull) {
  struct Late : Progress {
    void progress(int) override {}
    struct Member {
      Late* owner = nullptr;
      plat::WeakPtr<Progress>* out = nullptr;
      ~Member() { *out = owner; }
    };
    Member member;
    plat::WeakFactory<Late> weak_{this};
  };
  plat::WeakPtr<Progress> madeLate;
  {
    Late late;
    late.member.owner = &late;
    late.member.out = &madeLate;
  }
  EXPECT_EQ(madeLate.get(), nullptr);
}

#ifndef NDEBUG
// Checked builds catch a class that declares no factory of its own (its
// pointers would be revoked only after its members had gone) and a
// pointer used on another thread.
TEST(WeakPtrDeathTest, AMostDerivedClassWithoutItsFactoryOrAnotherThreadFails) {
  struct Forgotten : Listener {
    using Listener::Listener;
    std::string extra;
  };
  std::vector<std::string> log;
  Forgotten forgotten(&log);
  const plat::WeakPtr<Done> toForgotten = &forgotten;
  EXPECT_EXIT((void)toForgotten.get(), testing::KilledBySignal(SIGABRT),
              testing::HasSubstr("the most derived class declares a plat::WeakFactory as its last member"));

  Listener listener(&log);
  const plat::WeakPtr<Done> toListener = &listener;
  EXPECT_EXIT(std::thread([&] { (void)toListener.get(); }).join(), testing::KilledBySignal(SIGABRT),
              testing::HasSubstr("weak pointers are used on the thread that made them"));
  EXPECT_EXIT(std::thread([&] { listener.revokeWeakPtrs(); }).join(), testing::KilledBySignal(SIGABRT),
              testing::HasSubstr("weak pointers are used on the thread that made them"));
  EXPECT_EQ(toListener.get(), static_cast<Done*>(&listener));
}
#endif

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

#pragma once
// qoSetup::PackageLoop: the walk through the wizard dialog's packages that
// the download, install and apply-token pages share.  The walk starts the
// page's step on each package in turn.  A package's end is only stored,
// and a 0 ms timer then goes on with the next package, so the next step
// never starts inside the previous step's callback; the first failure
// ends the walk, and later packages are not started.  The page hears of
// the end once, with that failure or an empty result.  A walk with no
// package ends from the timer too, once the transition that showed the
// page is over.
//
// The loop holds its page weakly: a page that the dialog has dropped
// (Page::deactivate) hears nothing more, and its walk stops.  The page
// owns the loop.  Main thread only.

#include <cstdint>

#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/Timer.h"
#include "qocore/base/plat/WeakPtr.h"

namespace qoSetup {

class Pkg;
class SetupDlg;

class PackageLoop : private plat::Timer::Callback {
 public:
  // The page that walks.
  class Steps : public virtual plat::Weakable {
   public:
    // Starts the page's step on the package; the step's end comes back
    // through stepDone.  A failure to start may be thrown: it ends the
    // step like any other.
    virtual void startStep(Pkg* pkg) = 0;
    // The walk has ended: an empty result when every package is through,
    // else the first failure.  The page may report to the dialog here.
    virtual void walkEnded(const plat::Exception& result) = 0;
    virtual ~Steps();
  };

  // Both borrowed: the dialog owns the packages, the page the loop.
  PackageLoop(SetupDlg* dlg, Steps* steps);
  ~PackageLoop() override;
  PackageLoop(const PackageLoop&) = delete;
  PackageLoop& operator=(const PackageLoop&) = delete;

  // Starts the walk with the first package; nothing when it has started
  // before.
  void start();
  // The current package's step has ended (an empty result: success).
  void stepDone(const plat::Exception& result);
  // Ends the walk at once with that result (a cancel): no further package
  // starts and the page hears the end.  Nothing once the walk has ended.
  void stop(const plat::Exception& result);

  // The package whose step runs or has just ended; -1 before and after the
  // walk.
  int32_t index() const noexcept { return index_; }
  bool ended() const noexcept { return ended_; }

 private:
  // The next package's step, or the end.
  void next();
  void end();
  bool timerExpired(plat::Timer* timer) override;

  SetupDlg* dlg_;
  plat::WeakPtr<Steps> steps_;
  int32_t index_ = -1;
  bool started_ = false;
  bool ended_ = false;
  plat::Exception result_;
  plat::Timer timer_;
};

}  // namespace qoSetup

/*
 * Drives one walk through the dialog's packages. start() begins the walk. Each stepDone() stores
 * its result and arms a 0 ms timer. The timer's expiry calls next(), which moves index_ on and
 * either starts the page's next step or calls end(). A guard in stop() keeps a cancel from ending
 * a walk twice.
 */
#include "libs/qoSetup/PackageLoop.h"

#include "libs/qoSetup/Page.h"
#include "libs/qoSetup/SetupDlg.h"

namespace qoSetup {

PackageLoop::Steps::~Steps() = default;

PackageLoop::PackageLoop(SetupDlg* dlg, Steps* steps) : dlg_(dlg), steps_(steps), timer_(this) {}

PackageLoop::~PackageLoop() { timer_.cancel(); }

void PackageLoop::start() {
  if (started_) return;
  started_ = true;
  if (dlg_->packageCount() == 0) {
    timer_.start(0);
  } else {
    next();
  }
}

void PackageLoop::stepDone(const plat::Exception& result) {
  result_ = result;
  timer_.start(0);
}

void PackageLoop::stop(const plat::Exception& result) {
  if (ended_) return;
  result_ = result;
  end();
}

void PackageLoop::next() {
  ++index_;
  // index_ starts at -1, so the first call makes it 0. For example, with two packages, the second
  // step's done makes index_ 2 and the walk ends; a stored failure ends it before any later
  // package.
  if (isFailure(result_) || static_cast<size_t>(index_) >= dlg_->packageCount()) {
    end();
    return;
  }
  Steps* steps = steps_.get();
  if (!steps) return;
  try {
    steps->startStep(dlg_->package(static_cast<size_t>(index_)));
  } catch (const plat::Exception& e) {
    stepDone(e);
  }
}

void PackageLoop::end() {
  timer_.cancel();
  index_ = -1;
  // started_ stays set, so a later start() does nothing.
  started_ = true;
  ended_ = true;
  // The page may report to the dialog, which may drop it: nothing of the
  // loop is touched afterwards.
  const plat::Exception result = result_;
  if (Steps* steps = steps_.get()) steps->walkEnded(result);
}

bool PackageLoop::timerExpired(plat::Timer*) {
  // Once the page's weak pointer is revoked, the expiry does nothing.
  if (steps_.get()) next();
  return false;
}

}  // namespace qoSetup

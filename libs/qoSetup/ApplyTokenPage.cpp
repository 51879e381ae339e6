#include "libs/qoSetup/ApplyTokenPage.h"

#include <utility>

#include "libs/qoSetup/SetupDlg.h"
#include "libs/qoSetup/SetupTexts.h"
#include "qocore/base/loc/Localize.h"
#include "qocore/base/plat/Markup.h"
#include "qocore/uilibs/mui/MuAnimation.h"
#include "qocore/uilibs/mui/MuControls.h"
#include "qocore/uilibs/mui/MuLayout.h"
#include "qocore/uilibs/mui/MuText.h"

namespace qoSetup {

namespace {

[[maybe_unused]] const bool textsRegistered = (registerSetupTexts(), true);

constexpr int32_t kSpinnerColour = 0;
constexpr int32_t kSpinnerSize = 24;

}  // namespace

ApplyTokenPage::ApplyTokenPage(SetupDlg* dlg, io::UriParams query)
    : Page(dlg, "applyToken"), timer_(this), query_(std::move(query)) {
  addSpacer(80);
  text_ = addText("text", centredBlock(loc::translate("qoSetup_applytoken_wait"), plat::Markup::Style::kNormalSize,
                                       plat::Markup::Style::kNormalWeight)
                              .c_str());
  addSpacer(40);
  spinner_ =
      std::make_unique<mui::MuSpinner>(root(), kSpinnerColour, mui::Size{units(kSpinnerSize), units(kSpinnerSize)});
  centre(root(), spinner_->image());
  spinner_->setVisible(true);
}

ApplyTokenPage::~ApplyTokenPage() = default;

void ApplyTokenPage::start() {
  if (dlg()->packageCount() == 0) {
    // The dialog hears of the end once the transition to this page is over.
    timer_.start(0);
  } else {
    nextPackage();
  }
}

void ApplyTokenPage::deactivate() noexcept {
  timer_.cancel();
  if (spinner_) spinner_->setVisible(false);
  Page::deactivate();
}

void ApplyTokenPage::nextPackage() {
  ++pkgIdx_;
  if (!isFailure(result_) && static_cast<size_t>(pkgIdx_) < dlg()->packageCount()) {
    hostedremoteaccess::CapsClient* caps = dlg()->capsClient();
    // A failure to start reports from inside, and the timer goes on.
    dlg()->package(static_cast<size_t>(pkgIdx_))->startTicketRedeem(this, caps, query_);
    return;
  }
  // The dialog may drop this page: nothing of it is touched afterwards.
  dlg()->tokenApplied(this, result_);
}

void ApplyTokenPage::tokenApplied(Pkg*, const plat::Exception& error) {
  result_ = error;
  timer_.start(0);
}

bool ApplyTokenPage::timerExpired(plat::Timer*) {
  nextPackage();
  return false;
}

}  // namespace qoSetup

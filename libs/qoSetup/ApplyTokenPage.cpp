/*
 * Shows a waiting text and a spinner, then drives the packages through ticket redemption with the
 * shared package loop. start() begins the loop. For each package, startStep asks it to redeem its
 * ticket using the dialog's capability client and the sign-in query. The package's tokenApplied
 * answer advances the loop with its error, and walkEnded hands the final result to the dialog.
 */
#include "libs/qoSetup/ApplyTokenPage.h"

#include <utility>

#include "libs/qoSetup/SetupDlg.h"
#include "libs/qoSetup/helper/SetupTexts.h"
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

}  // namespace

ApplyTokenPage::ApplyTokenPage(SetupDlg* dlg, io::UriParams query)
    : Page(dlg, "applyToken"), query_(std::move(query)), loop_(dlg, this) {
  addSpacer(80);
  text_ = addText("text", centredBlock(loc::translate("qoSetup_applytoken_wait"), plat::Markup::Style::kNormalSize,
                                       plat::Markup::Style::kNormalWeight)
                              .c_str());
  addSpacer(40);
  // At the frames' own size: drawn smaller, the spinner is a speck.
  spinner_ = std::make_unique<mui::MuSpinner>(root(), kSpinnerColour, mui::Size{0, 0});
  centre(root(), spinner_->image());
  spinner_->setVisible(true);
}

ApplyTokenPage::~ApplyTokenPage() = default;

void ApplyTokenPage::start() { loop_.start(); }

void ApplyTokenPage::startStep(Pkg* pkg) { pkg->startTicketRedeem(this, dlg()->capsClient(), query_); }

void ApplyTokenPage::walkEnded(const plat::Exception& result) { dlg()->tokenApplied(this, result); }

void ApplyTokenPage::tokenApplied(Pkg*, const plat::Exception& error) { loop_.stepDone(error); }

}  // namespace qoSetup

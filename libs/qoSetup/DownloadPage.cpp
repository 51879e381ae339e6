#include "libs/qoSetup/DownloadPage.h"

#include "libs/qoSetup/SetupDlg.h"
#include "libs/qoSetup/helper/SetupTexts.h"
#include "qocore/base/loc/Format.h"
#include "qocore/base/loc/Localize.h"
#include "qocore/libs/muimisc/ProgressBar.h"
#include "qocore/uilibs/mui/MuControls.h"
#include "qocore/uilibs/mui/MuLayout.h"
#include "qocore/uilibs/mui/MuSpacer.h"
#include "qocore/uilibs/mui/MuWidgets.h"
#include "qocore/uilibs/mui/Mui.h"

namespace qoSetup {

namespace {

[[maybe_unused]] const bool textsRegistered = (registerSetupTexts(), true);

}  // namespace

DownloadPage::DownloadPage(SetupDlg* dlg) : Page(dlg, "download"), loop_(dlg, this) {
  addSpacer(60);
  mui::MuFrame* frame = mui::MuFrame::create(root(), nullptr, nullptr, mui::MuFrame::kPlain);
  mui::MuLayout* inner = mui::MuLayout::create(frame, nullptr, mui::MuLayout::kVertical);
  text_ = mui::MuStatic::create(inner, "text", "", mui::MuStatic::kCenteredText);
  progress_ = muimisc::ProgressBar::create(inner, "progress");
  // Cancel stands where the install page's stands, so that it does not
  // move from one page to the next: that one lies inside the frame, with
  // the layout's spacing on either side of its spacer and the frame's
  // margin below it instead of above.
  const mui::Mui& toolkit = *mui::Mui::instance();
  mui::MuSpacer::create(
      root(), 0, units(30) + 2 * toolkit.metric(mui::Mui::kLayoutSpacing) - toolkit.metric(mui::Mui::kFrameMargin));
  cancel_ = std::make_unique<SetupButton>(root(), "cancel", loc::translate("qoSetup_cancel"), SetupButton::kBlue);
  centre(root(), cancel_->button());
}

DownloadPage::~DownloadPage() = default;

void DownloadPage::start() { loop_.start(); }

uint16_t DownloadPage::barValue(int64_t received, int64_t total) noexcept {
  if (total <= 0) return 0;
  // received x 65535 stays within 64 bits for any size a download may
  // have (at most 1 GiB), and a report beyond the total is clamped.
  const int64_t value = static_cast<int32_t>((received * muimisc::ProgressBar::kFull + total / 2) / total);
  if (value < 0) return 0;
  if (value > muimisc::ProgressBar::kFull) return muimisc::ProgressBar::kFull;
  return static_cast<uint16_t>(value);
}

void DownloadPage::startStep(Pkg* pkg) {
  plat::DString label;
  loc::formatArgs(label, loc::translate("qoSetup_download_downloading_fmt", nullptr, 0, true),
                  loc::ArgList().str(pkg->name()).first());
  text_->setText(label.c_str(), false, 0);
  // The text was laid out empty: without a new layout it has no room.
  root()->relayout();
  pkg->startDownload(this);
}

void DownloadPage::walkEnded(const plat::Exception& result) { dlg()->downloadFinished(this, result); }

void DownloadPage::onClicked(mui::MuElement* element) {
  if (element == cancel_->button()) dlg()->downloadCancelled(this);
}

void DownloadPage::downloadProgress(Pkg*, int64_t received, int64_t total) {
  progress_->setValue(barValue(received, total));
}

void DownloadPage::downloadDone(Pkg*, const plat::Exception& error) { loop_.stepDone(error); }

}  // namespace qoSetup

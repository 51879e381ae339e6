/*
 * Drives the install page through the package loop. startStep resets the per-package output count,
 * sets the bar and label, and starts the package's install with this page as callback.
 * installOutput moves the bar by the bytes seen for the current package and adds them to a ring
 * that holds the walk's last kMaxOutput bytes. installDone passes the result, an empty exception
 * for success, to the loop. walkEnded hides the bar, unrolls the ring oldest byte first, counts
 * the bytes dropped, clears the ring for a next walk and hands text and output to the dialog.
 */
#include "libs/qoSetup/InstallPage.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

#include "libs/qoSetup/SetupDlg.h"
#include "libs/qoSetup/helper/SetupTexts.h"
#include "qocore/base/loc/Format.h"
#include "qocore/base/loc/Localize.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/LogSrc.h"
#include "qocore/libs/muimisc/ProgressBar.h"
#include "qocore/uilibs/mui/MuControls.h"
#include "qocore/uilibs/mui/MuLayout.h"
#include "qocore/uilibs/mui/MuWidgets.h"

namespace qoSetup {

namespace {

[[maybe_unused]] const bool textsRegistered = (registerSetupTexts(), true);

PLAT_LOG_SOURCE(vlog, "InstallPage");

// The bar's rise over the first bytes of output, and the bytes that
// follow.
constexpr uint64_t kFastBytes = 49;
constexpr uint64_t kFastRise = 58981;
constexpr uint64_t kSlowTop = 65534;
constexpr uint64_t kSlowScale = 1474500;

}  // namespace

InstallPage::InstallPage(SetupDlg* dlg) : Page(dlg, "install"), loop_(dlg, this) {
  addSpacer(60);
  mui::MuFrame* frame = mui::MuFrame::create(root(), nullptr, nullptr, mui::MuFrame::kPlain);
  mui::MuLayout* inner = mui::MuLayout::create(frame, nullptr, mui::MuLayout::kVertical);
  text_ = mui::MuStatic::create(inner, "text", "", mui::MuStatic::kCenteredText);
  progress_ = muimisc::ProgressBar::create(inner, "progress");
  addSpacer(30, inner);
  cancel_ = std::make_unique<SetupButton>(inner, "cancel", loc::translate("qoSetup_cancel"), SetupButton::kBlue);
  centre(inner, cancel_->button());
}

InstallPage::~InstallPage() = default;

void InstallPage::showElevating() {
  text_->setText(loc::translate("qoSetup_install_elevating"), false, 0);
  // The text was laid out empty: without a new layout it has no room.
  root()->relayout();
}

void InstallPage::helperReady() {
  // The helper's readiness is the peer's word: a second one (a launch
  // asked again while the helper runs) starts nothing twice.
  if (loop_.index() != -1 || loop_.ended()) {
    vlog().info("Helper ready again: the installation has started already");
    return;
  }
  loop_.start();
}

bool InstallPage::isInstalling() const noexcept { return loop_.index() >= 0; }

uint16_t InstallPage::barValue(uint64_t count) noexcept {
  // Traced: 0 bytes gives 6553, 49 gives 6553 + 2890069/100 = 35453, and 50 switches to 65534 -
  // 1474500/50 = 36044, so the bar keeps rising across the switch and then nears 65534 without
  // passing it.
  if (count <= kFastBytes) return static_cast<uint16_t>(kStartValue + count * kFastRise / 100);
  return static_cast<uint16_t>(kSlowTop - kSlowScale / count);
}

void InstallPage::startStep(Pkg* pkg) {
  // Counts per package, unlike outputTotal_, which spans the whole walk.
  outputCount_ = 0;
  progress_->setValue(kStartValue);
  plat::DString label;
  loc::formatArgs(label, loc::translate("qoSetup_install_installing_fmt", nullptr, 0, true),
                  loc::ArgList().str(pkg->name()).first());
  text_->setText(label.c_str(), false, 0);
  root()->relayout();
  pkg->startInstall(this);
}

void InstallPage::walkEnded(const plat::Exception& result) {
  progress_->setVisible(false);
  root()->relayout();
  // Oldest byte first.
  std::vector<char> output = std::move(kept_);
  std::rotate(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(keptStart_), output.end());
  // The ring holds at most kMaxOutput bytes, so every byte counted in outputTotal_ beyond what it
  // holds is reported as left out.
  const uint64_t leftOut = outputTotal_ - output.size();
  kept_.clear();
  keptStart_ = 0;
  outputTotal_ = 0;
  // The dialog may drop this page: nothing of it is touched afterwards.
  dlg()->installFinished(this, isFailure(result) ? result.str() : nullptr,
                         CommandOutput(std::string_view(output.data(), output.size()), leftOut));
}

void InstallPage::onClicked(mui::MuElement* element) {
  if (element == cancel_->button()) loop_.stop(plat::Exception(loc::translate("qoSetup_install_cancelled")));
}

void InstallPage::installOutput(Pkg*, int length, const uint8_t* data) {
  // Nonpositive lengths are ignored, so the casts below never see a negative value.
  if (length <= 0) return;
  outputCount_ += static_cast<uint64_t>(length);
  progress_->setValue(barValue(outputCount_));
  keepOutput(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

void InstallPage::keepOutput(const char* data, size_t length) {
  constexpr size_t kMost = kMaxOutput;
  outputTotal_ += length;
  // A single chunk at least as long as the ring replaces it whole with that chunk's last kMost
  // bytes, oldest at 0.
  if (length >= kMost) {
    kept_.assign(data + (length - kMost), data + length);
    keptStart_ = 0;
    return;
  }
  // Filled up to the most first, then round the ring over the oldest.
  const size_t room = std::min(length, kMost - kept_.size());
  kept_.insert(kept_.end(), data, data + room);
  // Reached only once the vector holds kMost bytes, so copy_n writes within it; each pass stops at
  // the vector's end, and the next one wraps to 0.
  for (size_t done = room; done < length;) {
    const size_t n = std::min(length - done, kMost - keptStart_);
    std::copy_n(data + done, n, kept_.begin() + static_cast<std::ptrdiff_t>(keptStart_));
    keptStart_ = (keptStart_ + n) % kMost;
    done += n;
  }
}

void InstallPage::installDone(Pkg*, const char* error) {
  // A null error means success: the loop gets an empty exception.
  loop_.stepDone(error ? plat::Exception(error) : plat::Exception());
}

}  // namespace qoSetup

#pragma once
// qoSetup::DownloadPage ("download"): downloads the wizard's packages one
// after the other, with a text line, a progress bar and "Cancel", and
// reports once to the wizard dialog: downloadFinished with the first
// failure (or an empty one when every package downloaded), or
// downloadCancelled.  The packages are walked by the loop the package
// pages share (PackageLoop.h).

#include <cstdint>
#include <memory>

#include "libs/qoSetup/PackageLoop.h"
#include "libs/qoSetup/Page.h"
#include "libs/qoSetup/Pkg.h"
#include "qocore/base/plat/Exception.h"

namespace mui {
class MuStatic;
}

namespace muimisc {
class ProgressBar;
}

namespace qoSetup {

class DownloadPage : public Page, public Pkg::DownloadCallback, public PackageLoop::Steps {
 public:
  static constexpr PageKind kKind = PageKind::kDownload;

  explicit DownloadPage(SetupDlg* dlg);
  ~DownloadPage() override;

  // Starts the first package.
  void start() override;

  void onClicked(mui::MuElement* element) override;
  void downloadProgress(Pkg* pkg, int64_t received, int64_t total) override;
  void downloadDone(Pkg* pkg, const plat::Exception& error) override;
  // The loop: each package downloads in turn, then the dialog hears of
  // the end.
  void startStep(Pkg* pkg) override;
  void walkEnded(const plat::Exception& result) override;

  // The bar's value for a progress report: the fraction rounded to the
  // nearest of 65535 units, 0 without a size.
  static uint16_t barValue(int64_t received, int64_t total) noexcept;

 private:
  mui::MuStatic* text_ = nullptr;
  muimisc::ProgressBar* progress_ = nullptr;
  std::unique_ptr<SetupButton> cancel_;
  PackageLoop loop_;

  // Last: revokes the weak pointers to this object before any other member goes.
  plat::WeakFactory<DownloadPage> weak_{this};
};

}  // namespace qoSetup

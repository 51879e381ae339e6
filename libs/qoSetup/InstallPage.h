#pragma once
// qoSetup::InstallPage ("install"): installs the downloaded packages one
// after the other through the admin helper, with a text line, a progress
// bar and "Cancel", and reports once to the wizard dialog
// (installFinished, with the first failure's text and the commands'
// output).  The dialog shows the elevating text while the helper starts
// and tells the page when the helper is ready.  The packages are walked by
// the loop the package pages share (PackageLoop.h).
//
// The bar starts each package at a tenth and moves with the bytes of
// installer output, quickly over the first 49 and then ever closer to
// full without reaching it: an installer says nothing of how far it is.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "libs/qoSetup/PackageLoop.h"
#include "libs/qoSetup/Page.h"
#include "libs/qoSetup/Pkg.h"

namespace mui {
class MuStatic;
}

namespace muimisc {
class ProgressBar;
}

namespace qoSetup {

class InstallPage : public Page, public Pkg::InstallCallback, public PackageLoop::Steps {
 public:
  static constexpr PageKind kKind = PageKind::kInstall;
  // The bar's value as a package's install starts.
  static constexpr uint16_t kStartValue = 6553;
  // The most command output kept for the error page: its last bytes,
  // where an installer says why it failed.  All of it moves the bar.
  static constexpr int32_t kMaxOutput = 16 << 20;

  explicit InstallPage(SetupDlg* dlg);
  ~InstallPage() override;

  // The text line says that the helper is being started.
  void showElevating();
  // The helper runs (or is not needed): the first package starts.  No
  // package may have started yet ("pkgIdx == -1").
  void helperReady();
  // A package is being installed; the dialog refuses to close meanwhile.
  bool isInstalling() const noexcept;

  // "Cancel" ends the walk at once with "Installation cancelled"; the
  // dialog's error handling cancels the running command.
  void onClicked(mui::MuElement* element) override;
  void installDone(Pkg* pkg, const char* error) override;
  void installOutput(Pkg* pkg, int length, const uint8_t* data) override;
  // The loop: each package installs in turn; at the end the bar goes and
  // the dialog hears the first failure's text (or none) with the output
  // collected so far.
  void startStep(Pkg* pkg) override;
  void walkEnded(const plat::Exception& result) override;

  // The bar's value after `count` bytes of a package's output.
  static uint16_t barValue(uint64_t count) noexcept;

  muimisc::ProgressBar* progress() const noexcept { return progress_; }

 private:
  mui::MuStatic* text_ = nullptr;
  muimisc::ProgressBar* progress_ = nullptr;
  std::unique_ptr<SetupButton> cancel_;
  // Keeps the output's last kMaxOutput bytes.
  void keepOutput(const char* data, size_t length);

  uint64_t outputCount_ = 0;
  // The output's last bytes: once kMaxOutput of them are kept, a ring
  // whose oldest byte is at keptStart_.  outputTotal_ counts every byte.
  std::vector<char> kept_;
  size_t keptStart_ = 0;
  uint64_t outputTotal_ = 0;
  PackageLoop loop_;

  // Last: revokes the weak pointers to this object before any other member goes.
  plat::WeakFactory<InstallPage> weak_{this};
};

}  // namespace qoSetup

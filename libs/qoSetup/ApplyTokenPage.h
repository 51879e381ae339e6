#pragma once
// qoSetup::ApplyTokenPage ("applyToken"): shown once the wizard dialog has
// accepted the browser's sign-in callback (SignInCallback.h), whose query
// it is given.  Once shown it walks the packages through ticket redemption
// and token application, showing a wait text and a spinner, and reports
// once to the wizard dialog (tokenApplied).  The packages are walked by
// the loop the package pages share (PackageLoop.h).

#include <cstdint>
#include <memory>

#include "libs/qoSetup/PackageLoop.h"
#include "libs/qoSetup/Page.h"
#include "libs/qoSetup/Pkg.h"
#include "qocore/base/io/EndpointUri.h"
#include "qocore/base/plat/Exception.h"

namespace mui {
class MuSpinner;
class MuText;
}  // namespace mui

namespace qoSetup {

class ApplyTokenPage : public Page, public Pkg::ApplyTokenCallback, public PackageLoop::Steps {
 public:
  static constexpr PageKind kKind = PageKind::kApplyToken;

  // The callback's query: the packages take their tickets from it.
  ApplyTokenPage(SetupDlg* dlg, io::UriParams query);
  ~ApplyTokenPage() override;

  // Starts the first package.
  void start() override;

  void tokenApplied(Pkg* pkg, const plat::Exception& error) override;
  // The loop: each package redeems its ticket (through the dialog's
  // capability client, made on first use) and applies its token in turn;
  // then the dialog hears of the end.
  void startStep(Pkg* pkg) override;
  void walkEnded(const plat::Exception& result) override;

  const io::UriParams& query() const noexcept { return query_; }
  mui::MuSpinner* spinner() const noexcept { return spinner_.get(); }

 private:
  mui::MuText* text_ = nullptr;
  std::unique_ptr<mui::MuSpinner> spinner_;
  io::UriParams query_;
  PackageLoop loop_;

  // Last: revokes the weak pointers to this object before any other member goes.
  plat::WeakFactory<ApplyTokenPage> weak_{this};
};

}  // namespace qoSetup

#pragma once
// qoSetup::ApplyTokenPage ("applyToken"): shown once the wizard dialog has
// accepted the browser's sign-in callback (SignInCallback.h), whose query
// it is given.  Once shown it walks the packages through ticket redemption
// and token application, showing a wait text and a spinner, and reports
// once to the wizard dialog (tokenApplied).  A package's end is only
// stored; a 0 ms timer then goes on with the next package, never from
// inside the package's call.

#include <cstdint>
#include <memory>

#include "libs/qoSetup/Page.h"
#include "libs/qoSetup/Pkg.h"
#include "qocore/base/io/EndpointUri.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/Timer.h"

namespace mui {
class MuSpinner;
class MuText;
}  // namespace mui

namespace qoSetup {

class ApplyTokenPage : public Page, public Pkg::ApplyTokenCallback, public plat::Timer::Callback {
 public:
  static constexpr PageKind kKind = PageKind::kApplyToken;

  // The callback's query: the packages take their tickets from it.
  ApplyTokenPage(SetupDlg* dlg, io::UriParams query);
  ~ApplyTokenPage() override;

  // Starts the first package.
  void start() override;

  // Stops the timer and the spinner.
  void deactivate() noexcept override;
  void tokenApplied(Pkg* pkg, const plat::Exception& error) override;
  bool timerExpired(plat::Timer* timer) override;

  const io::UriParams& query() const noexcept { return query_; }
  mui::MuSpinner* spinner() const noexcept { return spinner_.get(); }

 protected:
  int32_t pkgIdx_ = -1;
  plat::Timer timer_;

 private:
  void nextPackage();

  mui::MuText* text_ = nullptr;
  std::unique_ptr<mui::MuSpinner> spinner_;
  plat::Exception result_;
  io::UriParams query_;
};

}  // namespace qoSetup

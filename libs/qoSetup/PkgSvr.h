#pragma once
// qoSetup::PkgSvr: the package of the remote-access server, the one
// package the wizard creates.  Beyond what every package does it knows
// where the installed server lies ("yarlserver" in "/Library/yarl"), joins
// it to the cloud with the redeemed "server-join" token (written to a
// private file "svrToken" in the run's work folder, removed once the join
// has run), reads the joined server's capability features through the
// helper, and at the end opens the server's status display.
//
// The download address is the hidden `_SvrUri` (also `SvrUri`), whose
// default the program's start-up sets.

#include "libs/qoSetup/AdminHelperClient.h"
#include "libs/qoSetup/Pkg.h"
#include "qocore/base/plat/ConfigParameter.h"
#include "qocore/base/plat/Strings.h"

namespace qoSetup {

// "_SvrUri".
extern plat::StringParameter svrUri;

// The joined server's capability features, byte-wise ordered: empty at
// start, replaced by each reply after a join.  Main thread only.
plat::StringSet& capsFeatures();

class PkgSvr : public Pkg, public AdminHelperClient::GetCapsFeaturesCallback {
 public:
  // Both borrowed; see Pkg.
  PkgSvr(AdminHelperClient* helper, http::HttpClient* httpsClient);
  // Removes a token file that is still there.
  ~PkgSvr() override;

  // Runs the server's status display through the helper; throws "No
  // server executable found" when the server is not there.
  void launch() override;
  // Writes the token file and runs the join through the helper; throws "No
  // server exe found" (before anything is written) when the server is not
  // there.
  void applyToken() override;
  bool postInstall() override { return false; }
  // The helper's command: the install (Pkg's), the join or the status
  // display, whichever was sent last; the client runs one at a time.
  void cmdResult(int exitStatus, const plat::Exception& error) override;
  void cmdOutput(int length, const uint8_t* data) override;
  // Replaces the process-wide features, then ends the apply-token step.
  void capsFeaturesResult(const plat::Exception& error, const plat::StringSet& features) override;

  // The token file's path; empty when there is none.
  const char* tokenFile() const noexcept { return tokenFile_.c_str(); }

 private:
  // The join's result: the token file goes, then the features are asked.
  void joinResult(int exitStatus, const plat::Exception& error);
  void removeTokenFile() noexcept;

  // The command the helper runs for the package.  Every command reports to
  // the package itself, so abandoning it silences them all at once.
  enum class Command { kInstall, kJoin, kStatus };
  Command command_ = Command::kInstall;
  plat::CharArray tokenFile_;

  // Last: revokes the weak pointers to this object before any other member goes.
  plat::WeakFactory<PkgSvr> weak_{this};
};

}  // namespace qoSetup

/*
 * Runs the server package's own helper commands: the join applies the redeemed token, and the
 * status display opens at the end. applyToken writes the token to a private work file and sends
 * the join; launch sends the status display. The helper's replies come back through cmdResult and
 * cmdOutput, which route on command_, the command sent last. A successful join removes the token
 * file, then asks for capability features, whose reply fills the process-wide set and ends the
 * apply-token step.
 */
#include "libs/qoSetup/PkgSvr.h"

#include "libs/qoSetup/WorkDir.h"
#include "libs/qoSetup/helper/SetupTexts.h"
#include "qocore/base/plat/Configuration.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/File.h"
#include "qocore/base/plat/LogSrc.h"
#include "qocore/base/qoutil/SystemPath.h"

namespace qoSetup {

namespace {

// The comma expression makes the texts register during static initialisation; the bool exists only
// to force that call.
[[maybe_unused]] const bool textsRegistered = (registerSetupTexts(), true);

PLAT_LOG_SOURCE(vlog, "PkgSvr");

constexpr const char kDisplayName[] = "Yarl Server";
constexpr const char kExecutable[] = "yarlserver";
constexpr const char kExeDir[] = "/Library/yarl";
constexpr const char kTokenFileName[] = "svrToken";
// The token is a secret: only its owner reads the file.
constexpr mode_t kTokenMode = 0600;

}  // namespace

plat::StringParameter svrUri("_SvrUri", "", "", true);
plat::ParameterAlias svrUriAlias("SvrUri", svrUri);

plat::StringSet& capsFeatures() {
  // Allocated once and never deleted, so the set survives the destruction of other statics.
  static plat::StringSet* const features = new plat::StringSet;
  return *features;
}

PkgSvr::PkgSvr(AdminHelperClient* helper, http::HttpClient* httpsClient)
    : Pkg(kDisplayName, helper, httpsClient, svrUri.getValue()) {
  ticketParam_ = plat::CharArray("server");
  tokenType_ = plat::CharArray("server-join");
  exeDirs_.push_back(qoutil::systemPath(kExeDir));
}

PkgSvr::~PkgSvr() { removeTokenFile(); }

void PkgSvr::applyToken() {
  vlog().info("Applying join token");
  plat::CharArray exe = findExecutable(kDisplayName, kExecutable);
  if (!exe) throw plat::Exception("No server exe found");
  vlog().info("Joining server to cloud");
  plat::CharArray path = uniqueWorkFile(kTokenFileName);
  // The new file is written before the old one goes: if the write throws, tokenFile_ still names
  // the earlier file, and the destructor removes it.
  writeNewFile(path.c_str(), token_.c_str(), token_.length(), kTokenMode);
  removeTokenFile();
  tokenFile_ = std::move(path);
  plat::CharArrayList args;
  args.push_back(std::move(exe));
  args.emplace_back("-service");
  args.emplace_back("-joincloud");
  args.push_back(tokenFile_);
  helper_->runCmd(args, this);
  // Set only after runCmd returns, so a throwing runCmd leaves the previous routing in place.
  command_ = Command::kJoin;
}

void PkgSvr::launch() {
  plat::CharArray exe = findExecutable(kDisplayName, kExecutable);
  if (!exe) throw plat::Exception("No server executable found");
  vlog().info("Showing server status dialog");
  plat::CharArrayList args;
  args.push_back(std::move(exe));
  args.emplace_back("-service");
  args.emplace_back("-showexistingstatus");
  helper_->runCmd(args, this);
  command_ = Command::kStatus;
}

void PkgSvr::cmdResult(int exitStatus, const plat::Exception& error) {
  switch (command_) {
    case Command::kInstall:
      Pkg::cmdResult(exitStatus, error);
      return;
    case Command::kJoin:
      joinResult(exitStatus, error);
      return;
    case Command::kStatus:
      // A non-empty message marks a failed run; otherwise only the exit status is logged.
      if (*error.str()) {
        vlog().error("RunCmd failed: %s", plat::FormattedText(error).text);
      } else {
        vlog().debug("RunCmd exit status %d", exitStatus);
      }
      return;
  }
}

void PkgSvr::cmdOutput(int length, const uint8_t* data) {
  if (command_ == Command::kInstall) {
    Pkg::cmdOutput(length, data);
  } else {
    logCommandOutput(vlog(), length, data);
  }
}

void PkgSvr::joinResult(int exitStatus, const plat::Exception& error) {
  if (*error.str()) {
    vlog().error("RunCmd failed: %s", plat::FormattedText(error).text);
    tellTokenApplied(error);
    return;
  }
  // The join's outcome shows in the features: a server that holds no
  // credentials afterwards answers "Server is not cloud joined".
  vlog().debug("RunCmd exit status %d", exitStatus);
  // The secret is deleted before anything else can fail.
  removeTokenFile();
  try {
    helper_->getCapsFeatures(this);
  } catch (const plat::Exception& e) {
    vlog().error("GetCapsFeatures failed: %s", plat::FormattedText(e).text);
    // No features reply follows a throw, so the step ends here with that error.
    tellTokenApplied(e);
  }
}

void PkgSvr::capsFeaturesResult(const plat::Exception& error, const plat::StringSet& features) {
  // Replaced even on an error, with whatever set the reply carries.
  capsFeatures() = features;
  tellTokenApplied(error);
}

void PkgSvr::removeTokenFile() noexcept {
  // An empty path means no file, so later calls, such as the destructor's after a join, do
  // nothing.
  if (tokenFile_.c_str()[0] == '\0') return;
  if (!plat::removeFile(tokenFile_.c_str())) vlog().error("Cannot remove %s", tokenFile_.c_str());
  // Cleared even when removal fails, so the file is not tried again.
  tokenFile_ = plat::CharArray();
}

}  // namespace qoSetup

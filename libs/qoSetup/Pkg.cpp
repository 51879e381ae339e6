/*
 * Runs the steps every package shares. A download makes a Download with this package as its
 * callback. On success the body is written to a fresh work file named after the URI's last path
 * segment, and checkInstallCmd then runs. An install builds the installer command, adds the extra
 * arguments and the optional echo, and hands it to the admin helper. The helper's output and
 * result come back through cmdOutput and cmdResult and end in finishInstall. A redemption looks up
 * the ticket in the query and starts a TicketRedeemer. It checks the answer's type against
 * tokenType_, keeps the token and calls applyToken. Ends go to the callbacks through weak
 * pointers.
 */
#include "libs/qoSetup/Pkg.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/qoSetup/WorkDir.h"
#include "libs/qoSetup/helper/SetupTexts.h"
#include "qocore/base/loc/Format.h"
#include "qocore/base/loc/Localize.h"
#include "qocore/base/os/unix/LaunchProcess.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/JsonValue.h"
#include "qocore/base/plat/LogSrc.h"
#include "qocore/base/plat/Path.h"
#include "qocore/base/qoutil/SystemPath.h"
#include "qocore/uilibs/mui/MuMessageBox.h"

namespace qoSetup {

namespace {

[[maybe_unused]] const bool textsRegistered = (registerSetupTexts(), true);

PLAT_LOG_SOURCE(vlog, "Pkg");

constexpr const char kInstaller[] = "/usr/sbin/installer";
constexpr const char kEcho[] = "/bin/echo";
constexpr const char kNoInstallCmdKey[] = "qoSetup_error_no_install_cmd";
// The downloaded file is read by the helper (root) only; the folder is
// private in any case.
constexpr mode_t kDownloadMode = 0644;

// Compares only the tail, so endsWith("app.pkg", ".pkg") is true. A text shorter than the ending
// is false.
bool endsWith(const char* text, const char* end) {
  const std::string_view t(text), e(end);
  return t.size() >= e.size() && t.compare(t.size() - e.size(), e.size(), e) == 0;
}

// The last "/"-separated segment of the URI's path ("" when the path ends
// in "/" or there is none).
std::string lastPathSegment(const char* uri) {
  const io::Uri parsed = io::parseUri(uri);
  const std::string path = parsed.path.c_str();
  const size_t slash = path.rfind('/');
  // For example, the path "/dl/app.pkg" gives "app.pkg", and a path with no slash is returned
  // whole.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

plat::BoolParameter noInstall("_NoInstall", "", false, true);

Pkg::DownloadCallback::~DownloadCallback() = default;
Pkg::InstallCallback::~InstallCallback() = default;
Pkg::ApplyTokenCallback::~ApplyTokenCallback() = default;

void logCommandOutput(plat::LogSrc& log, int length, const uint8_t* data) {
  // Output is bytes: a NUL among them shows in the log, and what follows
  // it too.
  if (length <= 0) return;
  log.writeLines(plat::LogSrc::kDebug, reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

Pkg::Pkg(const char* name, AdminHelperClient* helper, http::HttpClient* httpsClient, const char* uri)
    : name_(name), localFile_(""), helper_(helper), httpsClient_(httpsClient), uri_(uri ? uri : "") {}

Pkg::~Pkg() = default;

void Pkg::abandon() noexcept {
  // Nor does the helper's answer to an install reach it.
  revokeWeakPtrs();
  // With the callback pointers dropped, no step reports. Destroying download_ and redeemer_ stops
  // work that is under way.
  downloadCb_.reset();
  installCb_.reset();
  applyTokenCb_.reset();
  download_.reset();
  redeemer_.reset();
}

// ---- Download ----

void Pkg::startDownload(DownloadCallback* callback) {
  vlog().info("Downloading %s from %s", name_.c_str(), uri_.c_str());
  // Stored before the Download is made, so any report from it finds the callback.
  downloadCb_ = callback;
  try {
    download_ = std::make_unique<Download>(this, httpsClient_, uri_.c_str());
  } catch (const plat::Exception& e) {
    vlog().error("Error starting download: %s", plat::FormattedText(e).text);
    // A failure to create the Download goes straight to the given callback, inside this call, and
    // not through the weak pointer.
    callback->downloadDone(this, e);
  }
}

// Any other status, another 2xx included, is refused.
bool Pkg::acceptStatus(http::HttpRequest&, int32_t status) { return status == 200; }

void Pkg::downloadProgress(http::HttpRequest&, int64_t received, int64_t total) {
  if (DownloadCallback* callback = downloadCb_.get()) callback->downloadProgress(this, received, total);
}

void Pkg::onSucceeded(http::HttpRequest& request) {
  // Reports 1 of 1 before the file is saved, so the last progress the page hears is complete even
  // when the size was unknown.
  downloadProgress(request, 1, 1);
  plat::Exception failure;
  try {
    http::SharedBody body = request.responseBody();
    // Done with the request: the body lives on in `body` until it is
    // written, and not beyond.
    download_.reset();
    plat::CharArray path = uniqueWorkFile(lastPathSegment(uri_.c_str()).c_str());
    // With no body, an empty file of zero bytes is written.
    writeNewFile(path.c_str(), body ? body->data() : nullptr, body ? static_cast<size_t>(body->count()) : 0,
                 kDownloadMode);
    body.reset();
    // Set only after the write succeeds, so checkInstallCmd sees the saved path, and a failed
    // write leaves localFile_ as it was.
    localFile_ = std::move(path);
    // A saved file with no install command makes the whole download fail.
    checkInstallCmd();
  } catch (const plat::Exception& e) {
    vlog().error("Error getting file: %s", plat::FormattedText(e).text);
    failure = e;
  }
  // Reached on success, with an empty failure, and after every failure caught above.
  if (DownloadCallback* callback = downloadCb_.get()) callback->downloadDone(this, failure);
}

void Pkg::onFailed(http::HttpRequest&, const plat::Exception& error) {
  vlog().error("HTTP error: %s", plat::FormattedText(error).text);
  if (DownloadCallback* callback = downloadCb_.get()) callback->downloadDone(this, error);
}

plat::CharArrayList Pkg::installCommand(const char* file) {
  plat::CharArrayList command;
  // A file such as "app.dmg" yields an empty list.
  if (!endsWith(file, ".pkg")) return command;
  plat::CharArray installer = os::findInPath(qoutil::systemPath(kInstaller).c_str(), false);
  // The installer is found through systemPath and findInPath; when it is not there, the list stays
  // empty.
  if (!installer) return command;
  command.push_back(std::move(installer));
  command.emplace_back("-pkg");
  command.emplace_back(file);
  command.emplace_back("-target");
  command.emplace_back("/");
  return command;
}

void Pkg::checkInstallCmd() {
  if (!installCommand(localFile_.c_str()).empty()) return;
  const char* text = loc::translate(kNoInstallCmdKey);
  // The box shows the same translated text that the exception then carries.
  mui::MuMessageBox box(text, mui::MuMessageBox::kOk | mui::MuMessageBox::kIconError, nullptr, nullptr, true, nullptr);
  (void)box.show();
  throw plat::Exception(text);
}

plat::CharArray Pkg::findExecutable(const char*, const char* fileName) {
  std::vector<const char*> dirs;
  for (const plat::CharArray& dir : exeDirs_) dirs.push_back(dir.c_str());
  return plat::findFileInDirs(fileName, dirs);
}

// ---- Install ----

void Pkg::startInstall(InstallCallback* callback) {
  vlog().info("Installing %s from %s", name_.c_str(), localFile_.c_str());
  installCb_ = callback;
  try {
    doInstall();
  } catch (const plat::Exception& e) {
    vlog().error("doInstall failed: %s", plat::FormattedText(e).text);
    // Only the message text reaches installDone. It goes to the given callback directly, inside
    // this call.
    callback->installDone(this, e.str());
  }
}

void Pkg::doInstall() {
  plat::CharArrayList command = installCommand(localFile_.c_str());
  if (command.empty()) throw plat::Exception(loc::translate(kNoInstallCmdKey));
  for (const plat::CharArray& arg : extraInstallArgs_) command.push_back(arg);
  if (noInstall.getValue()) command.insert(command.begin(), plat::CharArray(kEcho));
  // The helper answers through cmdOutput and cmdResult on this package.
  helper_->runCmd(command, this);
}

bool Pkg::postInstall() { return false; }

void Pkg::cmdOutput(int length, const uint8_t* data) {
  logCommandOutput(vlog(), length, data);
  if (InstallCallback* callback = installCb_.get()) callback->installOutput(this, length, data);
}

void Pkg::cmdResult(int exitStatus, const plat::Exception& error) {
  // A non-empty error from the helper wins over the exit status.
  if (*error.str()) {
    vlog().error("install pkg error: %s", plat::FormattedText(error).text);
    finishInstall(error.str());
    return;
  }
  vlog().info("Install %s done, rc %d", name_.c_str(), exitStatus);
  // For example, exit status 1 gives the translated qoSetup_install_errorcode_fmt text formatted
  // with 1.
  if (exitStatus != 0) {
    const plat::CharArray text = loc::formatNew(loc::translate("qoSetup_install_errorcode_fmt", nullptr, 0, true),
                                                loc::ArgList().num(exitStatus).first());
    finishInstall(text.c_str());
    return;
  }
  finishInstall(nullptr);
}

void Pkg::finishInstall(const char* error) {
  plat::Exception failure;
  if (!error) {
    try {
      // true hands the end to the package class, so no install done is sent here.
      if (postInstall()) return;
    } catch (const plat::Exception& e) {
      vlog().error("postInstall failed: %s", plat::FormattedText(e).text);
      failure = e;
      // error points into failure, which lives until installDone has returned.
      error = failure.str();
    }
  }
  if (InstallCallback* callback = installCb_.get()) callback->installDone(this, error);
}

// ---- Ticket and token ----

void Pkg::startTicketRedeem(ApplyTokenCallback* callback, hostedremoteaccess::CapsClient* capsClient,
                            const io::UriParams& query) {
  vlog().info("Getting token for %s", name_.c_str());
  applyTokenCb_ = callback;
  try {
    const auto ticket = query.find(ticketParam_.c_str());
    // ticketParam_ names the query parameter. When it is missing, the step fails at once through
    // the given callback.
    if (ticket == query.end()) throw plat::Exception("No ticket for %s", ticketParam_.c_str());
    // Replaces any earlier redeemer; this package is its callback.
    redeemer_ = std::make_unique<hostedremoteaccess::TicketRedeemer>(capsClient, this);
    redeemer_->start(ticket->second.c_str());
  } catch (const plat::Exception& e) {
    vlog().error("Error starting ticket redeem: %s", plat::FormattedText(e).text);
    callback->tokenApplied(this, e);
  }
}

void Pkg::onTicketRedeemed(hostedremoteaccess::TicketRedeemer*, const plat::JsonRef& answer) {
  // Nothing thrown here may reach the redeemer (which would not know what
  // to do with it): every failure, applyToken's included, is the step's.
  plat::Exception failure;
  try {
    const plat::JsonObjectRef object = answer.asObject();
    const plat::JsonRef type = object->find("type");
    const auto* typeText = dynamic_cast<const plat::JsonString*>(type.get());
    // The answer must be an object whose "type" is a string equal to tokenType_. A missing or
    // non-string type counts as a wrong one.
    if (!typeText || std::string_view(typeText->c_str()) != tokenType_.c_str()) {
      vlog().error("Unexpected ticket redeem type: %s", typeText ? typeText->c_str() : "(none)");
      failure = plat::Exception("Bad ticket redeem type");
    } else {
      // get or asString failing on "value" throws, and the catch below turns it into the step's
      // failure.
      token_ = plat::SecretText(object->get("value")->asString().c_str());
      vlog().info("Got %s token (%d bytes)", tokenType_.c_str(), static_cast<int>(token_.length()));
      applyToken();
      // After applyToken returns normally, nothing is reported here.
      return;
    }
  } catch (const plat::Exception& e) {
    vlog().error("Error applying token: %s", plat::FormattedText(e).text);
    failure = e;
  }
  tellTokenApplied(failure);
}

void Pkg::onTicketRedeemError(hostedremoteaccess::TicketRedeemer*, const plat::Exception& error) {
  vlog().error("Error redeeming ticket: %s", plat::FormattedText(error).text);
  tellTokenApplied(error);
}

void Pkg::tellTokenApplied(const plat::Exception& error) {
  // A callback that is gone or revoked is skipped, as in the other steps.
  if (ApplyTokenCallback* callback = applyTokenCb_.get()) callback->tokenApplied(this, error);
}

}  // namespace qoSetup

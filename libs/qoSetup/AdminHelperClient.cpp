/*
 * Carries the wizard's requests to the elevated helper and routes the replies back. launch()
 * builds the helper's command line and starts a piped launch. launched() attaches the connection
 * to ipc_ and points the "Admin" log source at it. After that, runCmd, getCapsFeatures and
 * svrSettings each send one message and mark their Request outstanding. readMsg dispatches each
 * incoming message by name to a reader, which decodes it and hands the result to the asker through
 * Request::answered.
 */
#include "libs/qoSetup/AdminHelperClient.h"

#include <string_view>
#include <utility>

#include "libs/qoSetup/helper/AdminHelperMessages.h"
#include "libs/qoSetup/helper/SetupTexts.h"
#include "qocore/base/io/LogDestIpc.h"
#include "qocore/base/os/ExecutablePath.h"
#include "qocore/base/plat/CommandLine.h"
#include "qocore/base/plat/ConfigParameter.h"
#include "qocore/base/plat/Configuration.h"
#include "qocore/base/plat/DString.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/LogSrc.h"
#include "qocore/base/rdr/InStream.h"

namespace qoSetup {

namespace {

// Runs registerSetupTexts during static initialisation; the bool exists only to give the call an
// initializer.
[[maybe_unused]] const bool textsRegistered = (registerSetupTexts(), true);

using namespace admin_protocol;

PLAT_LOG_SOURCE(vlog, "AdminHelperClient");
// The helper's own log lines, written here as "<its source>: <message>".
PLAT_LOG_SOURCE_OF(plat::LogSrcViaIpc, adminLog, "Admin");

// Words added to the helper's command line, before "-Locale=".
plat::StringParameter adminArgs("_AdminArgs", "", "", true);

// Checked before anything is sent, so an oversize request throws and no request is left
// outstanding.
constexpr size_t kMaxArgs = 255;
constexpr size_t kMaxSettings = 65535;

// A failure reported by the helper: its message and type as they came.
class HelperFailure : public plat::Exception {
 public:
  // An empty type string leaves the base exception's type unchanged, so HelperFailure("", "")
  // carries only an empty message.
  HelperFailure(const char* message, const char* type) noexcept : plat::Exception(message) {
    if (*type) setType(type);
  }
};

// Used by the caps and settings readers on every reply, so their callbacks always get an exception
// built from whatever the reply's error pair holds.
HelperFailure failureOf(const ErrorPair& error) { return HelperFailure(error.message.c_str(), error.type.c_str()); }

}  // namespace

AdminHelperClient::Callback::~Callback() = default;
AdminHelperClient::RunCmdCallback::~RunCmdCallback() = default;
AdminHelperClient::GetCapsFeaturesCallback::~GetCapsFeaturesCallback() = default;
AdminHelperClient::SvrSettingsCallback::~SvrSettingsCallback() = default;

// The reader is registered for each reply name before any connection exists, so every reply that
// later arrives is dispatched to readMsg.
AdminHelperClient::AdminHelperClient(Callback* callback)
    : callback_(callback), ipc_(this, "AdminHelperClient", false, false) {
  for (const char* name :
       {kRunCmdResult, kRunCmdOutput, kGetCapsFeaturesResult, kSvrSettingsResult, kHaveCloudCredsSvr})
    ipc_.setReader(name, this);
}

// The pending launch is dropped before detaching, so the only connection left to close is an
// attached one.
AdminHelperClient::~AdminHelperClient() {
  launch_.reset();
  detach();
}

void AdminHelperClient::launch() {
  // A pending launch reports by itself, so only the already-attached case calls helperLaunched,
  // synchronously.
  if (launch_ || ipc_.attached()) {
    const bool launching = static_cast<bool>(launch_);
    vlog().info("already %s", launching ? "launching" : "launched");
    if (!launching)
      if (Callback* callback = callback_.get()) callback->helperLaunched();
    return;
  }
  vlog().info("Starting helper");
  try {
    os::LaunchConfig cfg;
    // The same executable is started again in helper mode.
    cfg.args.emplace_back(os::getExecutablePath());
    cfg.args.emplace_back("-helper");
    // The helper's end of the pipe, when no elevation stands between.
    cfg.childDescriptors = {3};
    cfg.elevate = true;
    // An empty _AdminArgs adds nothing; otherwise its words are split as a command line and placed
    // before the locale argument.
    if (*adminArgs.getValue()) plat::splitCommandLine(cfg.extraArgs, adminArgs.getValue());
    const plat::ConfigParameter* locale = plat::Configuration::global().findParam("Locale");
    // Without a Locale parameter, the helper still gets "-Locale=" with an empty value.
    const plat::CharArray localeValue = locale ? locale->getValueStr() : plat::CharArray("");
    cfg.extraArgs.push_back(plat::DString::format("-Locale=%s", localeValue.c_str()));
    // launch_ is set before start(), so isLaunching() is true meanwhile; if start throws, the
    // catch clears it and reports the exception.
    launch_ = std::make_unique<os::LaunchWithPipe>(cfg);
    launch_->start(this);
  } catch (const plat::Exception& e) {
    launch_.reset();
    vlog().error("launch error: %s", plat::FormattedText(e).text);
    if (Callback* callback = callback_.get()) callback->helperLaunchFailed(e);
  }
}

void AdminHelperClient::launched(os::LaunchedIo& io) {
  // The launch is finished either way; clearing it first makes isLaunching() false before any
  // callback runs.
  launch_.reset();
  // Takes the connection out of the launch result; null means no pipe was handed over.
  io::Io* connection = io.release();
  if (!connection) {
    vlog().debug("NOT launched");
    if (Callback* callback = callback_.get()) callback->helperLaunchFailed(plat::Exception());
    return;
  }
  vlog().debug("launched");
  ipc_.attach(connection);
  // From here on, log messages read on ipc_ are written under "Admin"; closed() and detach()
  // switch this off.
  adminLog().setChannel(&ipc_, true, -1);
  if (Callback* callback = callback_.get()) callback->helperLaunched();
}

void AdminHelperClient::closed(io::MsgIpc&) {
  // The log source is unhooked first; the dialog then hears of the death with an empty exception,
  // the same as a launch without a connection.
  adminLog().setChannel(&ipc_, false, 0);
  vlog().error("Helper process died");
  if (Callback* callback = callback_.get()) callback->helperLaunchFailed(plat::Exception());
}

// Every message name is allowed in both directions.
bool AdminHelperClient::allowed(io::MsgIpc&, const char*, bool) { return true; }

void AdminHelperClient::runCmd(const plat::CharArrayList& args, RunCmdCallback* callback) {
  PLAT_REQUIRE_TEXT(!runCmd_.outstanding, "!runCmdCb");
  PLAT_REQUIRE_TEXT(args.size() <= kMaxArgs, "args.size() <= 255");
  send(ipc_, RunCmd{args});
  // Marked outstanding only after send returns, so a send that throws leaves no request waiting.
  runCmd_ = {callback, true};
}

void AdminHelperClient::getCapsFeatures(GetCapsFeaturesCallback* callback) {
  PLAT_REQUIRE_TEXT(!getCapsFeatures_.outstanding, "!getCapsFeaturesCb");
  send(ipc_, GetCapsFeatures{});
  getCapsFeatures_ = {callback, true};
}

void AdminHelperClient::svrSettings(const Settings& settings, SvrSettingsCallback* callback) {
  PLAT_REQUIRE_TEXT(!svrSettings_.outstanding, "!svrSettingsCb");
  PLAT_REQUIRE_TEXT(settings.size() <= kMaxSettings, "settings.size() <= 65535");
  SvrSettings message;
  for (const auto& [name, value] : settings) message.settings.push_back({name, value.clone()});
  send(ipc_, message);
  svrSettings_ = {callback, true};
}

void AdminHelperClient::cancel() noexcept {
  // Each cleared Request loses its asker and its flag, so a late reply reaches answered() with
  // nothing outstanding and is dropped.
  launch_.reset();
  runCmd_ = {};
  getCapsFeatures_ = {};
  svrSettings_ = {};
  // Without a connection there is no running command to stop.
  if (!ipc_.attached()) return;
  try {
    send(ipc_, RunCmdCancel{});
  } catch (const plat::Exception& e) {
    // The pipe is failing: the channel reports its end by itself, and the
    // helper, whose pipe closes, stops the command as it exits.
    vlog().error("Error sending RunCmdCancel: %s", plat::FormattedText(e).text);
  }
}

bool AdminHelperClient::readMsg(const char* name, rdr::InStream& in, io::MsgIpc&) {
  // Each reply is read whole before anyone hears of it: a read that runs
  // short starts the reply again once more has arrived.
  const std::string_view which(name);
  if (which == kRunCmdResult) {
    readRunCmdResult(in);
  } else if (which == kRunCmdOutput) {
    readRunCmdOutput(in);
  } else if (which == kGetCapsFeaturesResult) {
    readGetCapsFeaturesResult(in);
  } else if (which == kSvrSettingsResult) {
    readSvrSettingsResult(in);
  } else if (which == kHaveCloudCredsSvr) {
    // Stored as it comes; no asker waits for this message.
    haveCloudCredsSvr_ = HaveCloudCredsSvr::read(in).have;
  }
  // Unknown names are accepted and ignored.
  return true;
}

void AdminHelperClient::readRunCmdResult(rdr::InStream& in) {
  const RunCmdResult result = RunCmdResult::read(in);
  // A failed run reports status 0 with the helper's error; a successful one, for example exit code
  // 2, gives cmdResult(2, an empty error).
  const int exitStatus = result.succeeded ? result.exitStatus : 0;
  const HelperFailure error = result.succeeded ? HelperFailure("", "") : failureOf(result.error);
  // answered() ends the request even when the asker has gone, so a new runCmd may follow.
  if (RunCmdCallback* callback = runCmd_.answered()) callback->cmdResult(exitStatus, error);
}

void AdminHelperClient::readRunCmdOutput(rdr::InStream& in) {
  const RunCmdOutput output = RunCmdOutput::read(in);
  const int length = static_cast<int>(output.bytes.size());
  // Output does not end the request: the asker stays set for later chunks and for the result.
  if (!runCmd_.outstanding) {
    vlog().debug("Dropped %u bytes of output: no command outstanding", static_cast<unsigned>(length));
    return;
  }
  if (RunCmdCallback* callback = runCmd_.asker.get()) callback->cmdOutput(length, output.bytes.data());
}

void AdminHelperClient::readGetCapsFeaturesResult(rdr::InStream& in) {
  GetCapsFeaturesResult result = GetCapsFeaturesResult::read(in);
  const HelperFailure error = failureOf(result.error);
  plat::StringSet features;
  // Each string is moved into the set; duplicate features collapse into one.
  for (plat::CharArray& feature : result.features) features.insert(std::move(feature));
  if (GetCapsFeaturesCallback* callback = getCapsFeatures_.answered()) callback->capsFeaturesResult(error, features);
}

void AdminHelperClient::readSvrSettingsResult(rdr::InStream& in) {
  const HelperFailure error = failureOf(SvrSettingsResult::read(in).error);
  if (SvrSettingsCallback* callback = svrSettings_.answered()) callback->svrSettingsResult(error);
}

void AdminHelperClient::detach() noexcept {
  // The log source is always unhooked, even when nothing is attached.
  adminLog().setChannel(&ipc_, false, 0);
  if (!ipc_.attached()) return;
  try {
    ipc_.detach(false);
  } catch (const plat::Exception& e) {
    // Closing a broken pipe: the connection is gone either way.
    vlog().debug("detach: %s", e.str());
  }
}

}  // namespace qoSetup

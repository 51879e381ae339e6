#include "libs/qoSetup/SetupComms.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "libs/qoSetup/SetupApp.h"
#include "libs/qoSetup/SetupDlg.h"
#include "libs/qoSetup/helper/SetupTexts.h"
#include "qocore/base/io/EndpointUri.h"
#include "qocore/base/loc/Format.h"
#include "qocore/base/loc/Localize.h"
#include "qocore/base/os/unix/ChannelLock.h"
#include "qocore/base/os/unix/NamedPipeListener.h"
#include "qocore/base/os/unix/UnixIo.h"
#include "qocore/base/plat/ConfigParameter.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/LogSrc.h"
#include "qocore/base/rdr/Exceptions.h"
#include "qocore/base/rdr/InStream.h"
#include "qocore/base/rdr/OutStream.h"
#include "qocore/libs/product/Init.h"
#include "qocore/uilibs/mui/MuDialog.h"
#include "qocore/uilibs/mui/mac/MuDialogMac.h"
#include "qocore/uilibs/ui/mac/WindowGlue.h"

namespace qoSetup {

namespace {

[[maybe_unused]] const bool textsRegistered = (registerSetupTexts(), true);

PLAT_LOG_SOURCE(vlog, "SetupComms");

constexpr const char kAppName[] = "vuzovuvivovevada";
constexpr const char kDisplayNameKey[] = "qoSetup_setupapp_name_r";
constexpr const char kFg[] = "fg";
constexpr const char kUri[] = "uri";
// How often a start waiting for the wizard lock's holder asks again.
constexpr int kHandOverRetryMs = 100;

// The URI as the log shows it: every query value replaced by an ellipsis,
// the names kept.  A refused callback's "server" value is a ticket nobody
// has redeemed, a credential the log file must not keep.
std::string loggableUri(const char* uri) {
  const std::string_view text(uri);
  const size_t query = text.find('?');
  if (query == std::string_view::npos) return std::string(text);
  std::string shown(text.substr(0, query + 1));
  size_t start = query + 1;
  for (;;) {
    const size_t end = std::min(text.find('&', start), text.size());
    const std::string_view part = text.substr(start, end - start);
    const size_t equals = part.find('=');
    if (equals == std::string_view::npos) {
      shown.append(part);
    } else {
      shown.append(part.substr(0, equals + 1));
      shown.append("\u2026");
    }
    if (end == text.size()) return shown;
    shown.push_back('&');
    start = end + 1;
  }
}

}  // namespace

plat::IntParameter wizardStartWait("_WizardStartWait",
                                   "Seconds a start waits for a wizard of this user that is coming up",
                                   kWizardStartWaitSeconds, 1, 3600, true);

int wizardStartWaitMs() { return wizardStartWait.getValue() * 1000; }

WizardWithoutWindow::WizardWithoutWindow() noexcept
    : plat::Exception(
          "The setup that is already running lost its display during an installation, which it finishes "
          "without a window. Try again when the installation has ended.") {}

// ---- Listener ----

plat::CharArray SetupComms::socketPath() { return os::makeUniqueName(kSetupCommsName, nullptr, nullptr, 0, -1); }

plat::CharArray SetupComms::lockPath() { return plat::DString::format("%s.lock", socketPath().c_str()); }

SetupComms::SetupComms(SetupDlg* dlg) : dlg_(dlg), ipc_(nullptr, kSetupCommsName, false, false) {
  ipc_.setReader(kUri, this);
  ipc_.setReader(kFg, this);
  const plat::CharArray path = socketPath();
  os::NamedPipeListener::Options options;
  options.createDirectory = true;
  options.makePrivate = true;
  // This copy holds the wizard lock, which every wizard holds for its
  // life, and no wizard answered at the name: whatever holds it is no
  // wizard of this user's (a squatter, silent or speaking another
  // version), and the socket is taken over.
  options.skipBoundCheck = true;
  listener_ = std::make_unique<os::NamedPipeListener>(path.c_str(), options);
  listener_->setAcceptor(this);
  vlog().info("Listening on %s", path.c_str());
}

SetupComms::~SetupComms() {
  ipc_.detach(false);
  listener_.reset();
  ipc_.removeReader(this);
}

void SetupComms::acceptIo(io::Io* io) {
  std::unique_ptr<io::Io> connection(io);
  try {
    vlog().debug("Got connection");
    rdr::OutStream& out = connection->out();
    if (dlg_->finishingWithoutDisplay()) {
      // The start that connected tells the person, on its own display,
      // why no window comes.
      vlog().info("A start was told that the wizard finishes its installation without a window");
      out.writeU32(kSetupCommsWindowless);
      out.flush();
      return;
    }
    // Ending: the start waits for the lock, then becomes the wizard.
    if (dlg_->displayGone()) return;
    out.writeU32(kSetupCommsVersion);
    out.flush();
    // Only the latest client is served: an earlier one is dropped without
    // a word.
    ipc_.detach(false);
    ipc_.attach(connection.release());
  } catch (const plat::Exception& e) {
    // Any process of the user may connect and leave (a second start killed
    // or timed out before it read the word): that ends its connection
    // only, while the wizard may be amid an installation or a sign-in.
    connection.reset();
    vlog().error("%s", plat::FormattedText(e).text);
  }
}

bool SetupComms::readMsg(const char* name, rdr::InStream& in, io::MsgIpc&) {
  if (mui::MuDialog* dialog = dlg_->dialog())
    if (appkit::Window* window = mui::fromNativeWindow(dialog->nativeWindow())) ui::activateWindow(window);
  if (std::strcmp(name, kUri) != 0) return true;
  plat::CharArray uri;
  // After a failure the rest of the message is skipped; the connection
  // stays.
  if (!rdr::readOrFail(
          [&] { uri = in.readString(kMaxUriLength); },
          [](const plat::Exception& e) { vlog().error("Bad URI message: %s", plat::FormattedText(e).text); }))
    return true;
  try {
    dlg_->uriReceived(uri.c_str());
  } catch (const plat::Exception& e) {
    vlog().error("Error handling URI '%s': %s", loggableUri(uri.c_str()).c_str(), plat::FormattedText(e).text);
  }
  return true;
}

// ---- Client ----

SetupCommsClient::SetupCommsClient(plat::TimeValue outer)
    : ipc_(std::make_unique<io::MsgIpc>(nullptr, "SetupCommsClient", true, false)) {
  const plat::CharArray path = SetupComms::socketPath();
  // Connecting and the version word share one bound: a listener that
  // never makes room in its queue, or trickles, is no wizard.
  plat::TimeValue deadline = plat::deadlineAfterMs(kSetupCommsTimeoutMs);
  if (outer != 0 && outer < deadline) deadline = outer;
  auto connection = std::make_unique<os::UnixIo>(path.c_str(), os::UnixIo::ConnectBy{deadline});
  connection->setTimeout(std::max(plat::msLeftUntil(deadline), 1));
  uint32_t version;
  {
    io::DeadlineScope bound(*connection, deadline);
    version = connection->in().readU32();
  }
  if (version == kSetupCommsWindowless) {
    connection->credCheck(::geteuid());
    throw WizardWithoutWindow();
  }
  if (version != kSetupCommsVersion)
    throw plat::Exception("SetupComms version mismatch %x instead of %x", version, kSetupCommsVersion);
  connection->credCheck(::geteuid());
  ipc_->attach(connection.release());
}

SetupCommsClient::~SetupCommsClient() = default;

SetupCommsClient::Delivery SetupCommsClient::send(const char* uri, plat::TimeValue deadline) {
  using Outcome = Delivery::Outcome;
  bool reached = false;
  for (int attempt = 1;; ++attempt) {
    try {
      SetupCommsClient client(deadline);
      reached = true;
      rdr::OutStream& out = client.ipc().writeMsg(uri ? kUri : kFg);
      if (uri) out.writeString32(uri);
      client.ipc().out().endMsg(true);
      return {};
    } catch (const WizardWithoutWindow& e) {
      return {Outcome::kWindowless, e};
    } catch (const plat::Exception& e) {
      if (!reached) return {Outcome::kNoWizard, e};
      if (attempt == kSetupCommsAttempts) return {Outcome::kFailed, e};
      vlog().debug("SetupComms exchange %d failed: %s", attempt, plat::FormattedText(e).text);
    }
  }
}

SetupCommsClient::Delivery SetupCommsClient::handOver(const char* uri, os::ChannelLock& lock, int waitMs) {
  using Outcome = Delivery::Outcome;
  const plat::TimeValue deadline = plat::deadlineAfterMs(waitMs);
  bool waited = false;
  for (;;) {
    // Free: no start holds it, and none can become the wizard while this
    // process does.  Only a wizard whose lock file went (a cleaner of the
    // temporary folder) can still answer.
    if (lock.tryTake()) return send(uri);
    if (!waited) vlog().info("Another start holds the wizard lock: waiting for it to listen");
    waited = true;
    Delivery sent = send(uri, deadline);
    if (sent.outcome == Outcome::kDelivered || sent.outcome == Outcome::kWindowless) return sent;
    if (plat::msLeftUntil(deadline) == 0) {
      vlog().error("Last exchange: %s", plat::FormattedText(sent.failure).text);
      return {
          Outcome::kFailed,
          plat::Exception("A start of the wizard holds its lock, but no wizard answered within %d s", waitMs / 1000)};
    }
    // The holder is coming up (its display, its window): asked again
    // shortly, never past the bound.
    plat::sleepMs(std::min(kHandOverRetryMs, plat::msLeftUntil(deadline)));
  }
}

// ---- The "-uri" role ----

int UriHandler::main(char** argv) {
  try {
    product::initIdentity(argv[0], kAppName, kDisplayNameKey);
    const char* url = argv[1] && argv[2] ? argv[2] : "";
    const io::Uri parsed = io::parseUri(url);
    const char* scheme = parsed.scheme.c_str();
    if (std::strcmp(scheme, kUrlScheme) != 0) throw plat::Exception("Unsupported URI scheme %s", scheme);
    // A wizard that is starting gets the URL once it listens; without a
    // wizard the lock is free, and held only until this role returns.
    os::ChannelLock lock(SetupComms::lockPath().c_str());
    const SetupCommsClient::Delivery sent = SetupCommsClient::handOver(url, lock, wizardStartWaitMs());
    if (sent.outcome != SetupCommsClient::Delivery::Outcome::kDelivered) throw sent.failure;
    return 0;
  } catch (const plat::Exception& e) {
    plat::DString text;
    loc::formatArgs(text, loc::translate("qoSetup_urihandler_error_fmt", nullptr, 0, true),
                    loc::ArgList().str(e.str()).first());
    showErrorBoxOnDisplay(text.c_str());
    return 1;
  }
}

}  // namespace qoSetup

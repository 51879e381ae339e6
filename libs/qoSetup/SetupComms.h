#pragma once
// The single-instance channel "SetupComms" and the URL forwarder.
//
// The running wizard listens on the per-user local socket
// "<channel folder>/vuzovuvivovevada.SetupComms" (qoSetup::SetupComms).
// On every connection it first writes the version word 5E 7C BC 03; then
// the peer speaks named messages: "fg" (empty: bring the wizard forward)
// and "uri" (a string with a 32-bit length, at most 8192 bytes: the
// browser's callback URL for the wizard).  Every message raises the
// wizard's window; only the latest connection is served.  A wizard that
// lost its display serves no one: while it finishes an installation it
// writes 5E 7C BC F1 in place of the version word and closes the
// connection (the client tells the person why no window comes), and
// while it ends it closes the connection at once.
//
// qoSetup::SetupCommsClient is the other end: a second start of the wizard
// (which sends "fg") and the "-uri" role (qoSetup::UriHandler, which sends
// "uri").  It waits synchronously on its own descriptor manager, before
// or without the application loop.
//
// Which start is the wizard is decided before any of that, by the wizard
// lock beside the channel ("<channel>.lock", os::ChannelLock): a start
// takes it for the life of the wizard it may become, so two starts close
// together cannot both become wizards, however long the first takes to
// listen.  A start that finds the lock held waits for the holder's
// listener (qoSetup::SetupCommsClient::handOver).

#include <cstdint>
#include <memory>

#include "qocore/base/io/FdSelectManager.h"
#include "qocore/base/io/Io.h"
#include "qocore/base/io/Ipc.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/Time.h"

namespace os {
class ChannelLock;
class NamedPipeListener;
}  // namespace os

namespace qoSetup {

class SetupDlg;

// The application's URL scheme: the maker's domain reversed and the
// application name.
inline constexpr const char kUrlScheme[] = "example.corvane.vuzovuvivovevada";

// The channel's name, its version word and the longest "uri" taken.
inline constexpr const char kSetupCommsName[] = "SetupComms";
inline constexpr uint32_t kSetupCommsVersion = 0x5E7CBC03;
// Sent in place of the version word by a wizard that lost its display
// during an installation: it shows no window until it ends, so nothing is
// handed to it.
inline constexpr uint32_t kSetupCommsWindowless = 0x5E7CBCF1;
inline constexpr uint32_t kMaxUriLength = 8192;
// How long a client waits for the version word.
inline constexpr int32_t kSetupCommsTimeoutMs = 10000;
// Exchanges a client tries in all once a wizard has answered: another copy
// that connects in between takes the listener from it.
inline constexpr int kSetupCommsAttempts = 5;
// How long a start that finds the wizard lock held waits for its holder
// to listen, unless `_WizardStartWait` says otherwise: the holder may be
// opening a display that takes its whole bound (60 s, a server grabbed
// by another client), or waiting out a silent squatter of the channel's
// name (10 s).
inline constexpr int kWizardStartWaitSeconds = 120;

// How long a start waits for a wizard that is coming up (the
// `_WizardStartWait` setting, in milliseconds).
int wizardStartWaitMs();

// What a client of a wizard without a window throws: the person is to
// start again once the installation it finishes has ended.
class WizardWithoutWindow : public plat::Exception {
 public:
  WizardWithoutWindow() noexcept;
};

class SetupComms : public io::IoAcceptor, public io::MsgIpc::Reader {
 public:
  // Listens from now on (logs "Listening on <path>").  The dialog is
  // borrowed and must outlive the listener.  Throws when the socket
  // cannot be made.
  explicit SetupComms(SetupDlg* dlg);
  ~SetupComms() override;
  SetupComms(const SetupComms&) = delete;
  SetupComms& operator=(const SetupComms&) = delete;

  // "<channel folder>/<application name>.SetupComms".
  static plat::CharArray socketPath();
  // The wizard lock's file: the socket's path and ".lock".
  static plat::CharArray lockPath();

  // A new client: the version word, then it replaces the earlier one.  A
  // peer that has gone already costs only its own connection (and an error
  // line): the wizard and the client it serves go on.  Once the display
  // has gone, no client is served: during an installation each is sent
  // kSetupCommsWindowless, otherwise (the wizard is ending) its connection
  // is closed at once, and a start waits for the wizard lock instead.
  void acceptIo(io::Io* io) override;
  // "fg" and "uri" raise the window; a "uri" goes to the dialog, whose
  // refusal is logged.
  [[nodiscard]] bool readMsg(const char* name, rdr::InStream& in, io::MsgIpc& ipc) override;

 private:
  SetupDlg* dlg_;
  io::MsgIpc ipc_;
  std::unique_ptr<os::NamedPipeListener> listener_;
};

class SetupCommsClient {
 public:
  // Connects to the running wizard of this user, waits at most 10 s (and
  // never past `deadline`, unless 0) for the version word and checks it and the
  // peer's user.  Throws on any failure: no socket, a refusal, the
  // time-out, another word ("SetupComms version mismatch <got> instead of
  // <want>"), another user; WizardWithoutWindow for a wizard of this user
  // that lost its display.
  explicit SetupCommsClient(plat::TimeValue deadline = 0);
  ~SetupCommsClient();
  SetupCommsClient(const SetupCommsClient&) = delete;
  SetupCommsClient& operator=(const SetupCommsClient&) = delete;

  // Write a message with writeMsg and end it with out().endMsg(true).
  io::MsgIpc& ipc() noexcept { return *ipc_; }

  // What became of a message for the running wizard.
  struct Delivery {
    enum class Outcome {
      kDelivered,
      // The first client failed: no wizard runs.
      kNoWizard,
      // A wizard runs, but every attempt failed.
      kFailed,
      // A wizard runs without a window (WizardWithoutWindow).
      kWindowless,
    };
    Outcome outcome = Outcome::kDelivered;
    // Unless delivered, the last failure, its text and type as thrown.
    plat::Exception failure;
  };
  // Hands one message to the running wizard: "fg" when uri is null, else
  // "uri" with it.  Once a client has checked the version word and the
  // owner, a wizard is known to run, and a failed write (the listener
  // served a newer client) tries the whole exchange again,
  // kSetupCommsAttempts in all.
  static Delivery send(const char* uri, plat::TimeValue deadline = 0);
  // `send`, while a start of the wizard may be coming up: as long as
  // another process holds the wizard lock, a failed exchange is tried
  // again until `waitMs` have passed (kFailed then, saying so); a wizard
  // without a window answers at once (kWindowless).  Once the
  // lock is free, `lock` takes it and one `send` decides: kNoWizard then
  // means this process holds the lock and no wizard runs.
  static Delivery handOver(const char* uri, os::ChannelLock& lock, int waitMs);

 private:
  io::FdSelectManager manager_;
  std::unique_ptr<io::MsgIpc> ipc_;
};

// The "-uri" role.
class UriHandler {
 public:
  // argv: the program, "-uri", the URL.  Hands a URL of this application's
  // scheme to the running wizard: 0.  Any failure is shown in an error box:
  // 1.
  static int main(char** argv);
};

}  // namespace qoSetup

#pragma once
// qoSetup::AdminHelper: the "-helper" role, the copy of the program that
// the wizard starts with root rights and that does what only root may: it
// runs commands (the package installer, the installed server's command
// lines) with their output streamed back, reports the installed server's
// cloud credentials and capability features, writes the server's settings
// and tells the running server to reload them, and copies an application
// bundle into the folder "/Applications" (refused when that is not a
// folder, rather than made the bundle).  It serves the messages of
// AdminHelperProtocol.h over its launch pipe and ends when the pipe closes.
//
// The installed server is the program "yarlserver": its credentials record
// lies in its store, the folder os::getConfigDir("yarlserver"), and its
// settings file is "yarlserver" in the configuration folder
// (os::getConfigBase); as root, both lie in root's profile.
//
// One command runs at a time.  Its standard output and standard error
// share one pipe, whose output is sent as it arrives; when the command
// exits, what the pipe still holds is sent before the result.  While the
// wizard leaves more than kMaxPendingOutput bytes untaken, the pipe is not
// read (the command then waits on it), so a command that prints without
// pause cannot fill the helper's memory.  A request
// that cannot be read whole (a text longer than the protocol allows) is
// answered with its reply's error pair.  Every request is answered,
// except "RunCmdCancel", which ends the command without a result, and a
// request longer than admin_protocol::kMaxRequest, which the channel
// refuses unread (logged, skipped as it arrives) before serving the next.
//
// The channel calls the reader once a request has arrived whole, so a
// long request is read once, at a cost linear in its length.
//
// The helper's sources are split by job: AdminHelper.cpp dispatches,
// AdminHelperCommand.cpp runs the command and passes its output on,
// SettingChecks.cpp checks what is to be written, AdminHelperServer.cpp
// reads the installed server's features and writes its settings, and
// AdminHelperCopy.cpp copies a bundle.  This folder holds the helper and
// what the wizard shares with it (the protocol, the setup texts), and
// nothing of the toolkit or the wizard: it runs as root.
//
// Everything runs on the thread of the application loop.

#include <memory>

#include "qocore/base/io/Io.h"
#include "qocore/base/io/Ipc.h"
#include "qocore/base/os/unix/ProcessMonitor.h"

namespace plat {
class Exception;
}

namespace qoSetup {

class AdminHelper : public io::MsgIpc::Callback,
                    public io::MsgIpc::Reader,
                    public os::ProcessMonitor::Callback,
                    public io::IoHandler {
 public:
  // Attaches the pipe (owned from now on) to the channel "AdminHelper",
  // which also carries the log lines of the "ipc" destination, and sends
  // "HaveCloudCredsSvr".
  explicit AdminHelper(io::Io* pipe);
  // Detaches the log destination, closes the command's output and waits
  // for a command that still runs.
  ~AdminHelper() override;
  AdminHelper(const AdminHelper&) = delete;
  AdminHelper& operator=(const AdminHelper&) = delete;

  // The most bytes the channel may hold untaken before the command's
  // output is left in its pipe.
  static constexpr int32_t kMaxPendingOutput = 1 << 20;

  // The role's entry, with the program's whole argument vector ("-helper"
  // second, then the launch-pipe arguments, then configuration
  // parameters).  Product initialisation, then, as root only, the pipe,
  // the parameters and the application loop.  Answers the exit status: 0
  // once the pipe has closed; 1 when started without root rights (the
  // failed check "Assertion 'geteuid() == 0' failed at <file>:<line>" on
  // stderr, the pipe never touched), or after a failure to start, which is
  // logged.  Failures of product initialisation propagate.  SIGPIPE is
  // ignored from the start: a write to a pipe the wizard has closed fails,
  // and the helper ends as for any closed pipe.
  static int main(char** argv);

  // The channel's end: quits the application loop with 0.
  void closed(io::MsgIpc& ipc) override;
  // Every message, in every state.
  [[nodiscard]] bool allowed(io::MsgIpc& ipc, const char* name, bool outgoing) override;
  // The requests.  A failure is logged ("Error in <name>: <message>"); the
  // message always counts as consumed.
  [[nodiscard]] bool readMsg(const char* name, rdr::InStream& in, io::MsgIpc& ipc) override;
  // The command has ended: the rest of its output, then "RunCmdResult".
  void processExited(os::ProcessMonitor* monitor, int exitCode) override;
  // The command's output pipe.
  void readable(io::Io& io) override;
  void shutdownDone(io::Io& io) override;

  // The channel to the wizard, for tests to read its counters.
  const io::MsgIpc& channel() const noexcept { return ipc_; }

 private:
  void runCmd(rdr::InStream& in);
  void runCmdCancel();
  void getCapsFeatures();
  void svrSettings(rdr::InStream& in);
  void copyApp(rdr::InStream& in);

  // Sends what the output pipe holds now, in pieces of at most 4096
  // bytes; at its end (or on a failure to read it) the pipe is released.
  // Reading stops while the channel holds more than kMaxPendingOutput
  // bytes untaken; at the command's exit up to kMaxPendingOutput bytes go
  // whatever the channel holds.
  void sendOutput(bool atExit);
  // The channel has passed all its output on: the pipe is read again.
  void channelDrained();
  // Closes the output pipe, when one is open.
  void releaseOutput() noexcept;
  void sendRunCmdResult(int exitCode);
  void sendRunCmdFailure(const plat::Exception& error);
  void sendSvrSettingsResult(const plat::Exception& error);
  void sendCopyAppResponse(const char* error);

  // The launch pipe, which tells the helper when its output has drained.
  class ChannelIo;

  io::MsgIpc ipc_;
  // The running command; null when none runs.
  std::unique_ptr<os::ProcessMonitor> procMon_;
  // The read end of the command's output pipe, owned; null when none is
  // open.  It may outlive its command (a process the command left behind
  // can hold the pipe's other end).
  io::Io* runCmdIo_ = nullptr;
  // The output pipe is not being read until the channel drains.
  bool outputPaused_ = false;
};

}  // namespace qoSetup

#include <signal.h>

#include <memory>
#include <utility>
#include <vector>

#include "libs/qoSetup/helper/AdminHelper.h"
#include "libs/qoSetup/helper/AdminHelperMessages.h"
#include "libs/qoSetup/helper/AdminHelperParts.h"
#include "qocore/base/io/ReadShare.h"
#include "qocore/base/os/IoFromFd.h"
#include "qocore/base/os/LaunchConfig.h"
#include "qocore/base/os/unix/LaunchProcess.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/Path.h"
#include "qocore/base/plat/UniqueFd.h"
#include "qocore/base/rdr/Exceptions.h"
#include "qocore/base/rdr/InStream.h"

// The helper's command: "RunCmd" starts it, its output goes to the wizard
// as it arrives, "RunCmdResult" follows its exit, "RunCmdCancel" ends it.

namespace qoSetup {

namespace {

using namespace admin_protocol;
using admin_helper::helperLog;

}  // namespace

void AdminHelper::runCmd(rdr::InStream& in) {
  plat::CharArrayList args;
  rdr::readOrFail([&] { args = RunCmd::read(in).args; },
                  [&](const plat::Exception& e) {
                    sendRunCmdFailure(e);
                    throw;
                  });
  if (procMon_) {
    // One command at a time: the wizard never sends a second one.
    const plat::Exception busy("A command is already running");
    helperLog().error("Error running cmd: %s", busy.str());
    sendRunCmdFailure(busy);
    return;
  }
  // The command before has exited, but something it started may still
  // hold its output open: that output is no longer anyone's.
  releaseOutput();
  try {
    if (args.empty()) throw plat::Exception("No command to run");
    // The launch takes nothing else (and would end the helper).
    if (!plat::isAbsolutePath(args[0].c_str()))
      throw plat::ExceptionFmt("Program '%s' is not an absolute path", args[0].c_str());
    os::LaunchConfig cfg;
    cfg.args = std::move(args);
    os::LaunchProcess process(cfg);
    // The child's standard output and standard error are one pipe.
    int childFd = 1;
    plat::UniqueFd readEnd(process.pipeForChild(false, childFd));
    std::unique_ptr<io::Io> output(os::ioFromFd(readEnd.get()));
    (void)readEnd.release();
    process.redirectDup2(1, 2);
    (void)process.launch();
    procMon_ = process.detach(this);
    runCmdIo_ = output.release();
    runCmdIo_->setHandler(this, true);
  } catch (const plat::Exception& e) {
    helperLog().error("Error running cmd: %s", e.str());
    sendRunCmdFailure(e);
  }
}

void AdminHelper::runCmdCancel() {
  if (!procMon_) return;
  procMon_->kill(SIGTERM);
  releaseOutput();
  // A command that ignores the signal must not hold the helper: the reaper
  // collects it whenever it ends.
  procMon_->release();
  procMon_.reset();
}

void AdminHelper::processExited(os::ProcessMonitor*, int exitCode) {
  // The monitor goes inside its own report; nothing of it is touched after.
  procMon_.reset();
  try {
    // The last lines, usually the error of a failing installer, go before
    // the result.
    sendOutput(true);
    sendRunCmdResult(exitCode);
  } catch (const plat::Exception& e) {
    helperLog().error("Error in %s: %s", kRunCmdResult, e.str());
  }
}

void AdminHelper::readable(io::Io& io) {
  if (&io == runCmdIo_) sendOutput(false);
}

void AdminHelper::shutdownDone(io::Io&) {
  helperLog().debug("ioShutdown");
  // The connection deletes itself after this call.
  runCmdIo_ = nullptr;
}

void AdminHelper::sendOutput(bool atExit) {
  if (!runCmdIo_) return;
  // At the command's exit what its pipe holds goes before the result,
  // whatever the channel holds; only something the command left running
  // could print more than that, which waits for the next turn.  Before
  // that, a call sends a round's share of chunks and leaves the rest for
  // the loop's next round, so that a command that prints without pause
  // holds neither the wizard's messages (a cancel) nor the command's end.
  const int maxChunks = kMaxPendingOutput / kMaxOutputChunk;
  io::ReadShare share;
  try {
    rdr::InStream& in = runCmdIo_->in();
    for (int chunks = 0;; ++chunks) {
      if (!atExit && ipc_.ipc().io() && ipc_.ipc().io()->out().pendingBytes() > kMaxPendingOutput) {
        // The wizard is not taking it: the output waits in the pipe, and
        // the command with it, until the channel drains.
        outputPaused_ = true;
        runCmdIo_->setHandler(this, false);
        return;
      }
      if (chunks == maxChunks) {
        runCmdIo_->markReadable();
        return;
      }
      // Taken from the stream's window: the bytes stay readable until the
      // next read.
      int32_t n = kMaxOutputChunk;
      const uint8_t* data = in.getItems(1, &n, false);
      if (!data) return;
      // Sent now, so never again: a later look that finds nothing must not
      // rewind to before them.
      in.setCheckpoint();
      send(ipc_, RunCmdOutput{std::vector<uint8_t>(data, data + n)});
      if (!atExit && !share.take(n)) {
        runCmdIo_->yieldInput();
        return;
      }
    }
  } catch (const rdr::EndOfStream&) {
    releaseOutput();
  } catch (const plat::Exception& e) {
    helperLog().error("Error reading command output: %s", e.str());
    releaseOutput();
  }
}

void AdminHelper::channelDrained() {
  if (!outputPaused_) return;
  outputPaused_ = false;
  if (runCmdIo_) runCmdIo_->setHandler(this, true);
}

void AdminHelper::releaseOutput() noexcept {
  outputPaused_ = false;
  if (!runCmdIo_) return;
  io::Io* io = runCmdIo_;
  runCmdIo_ = nullptr;
  // Without a handler the connection closes and goes at once.
  io->setHandler(nullptr, false);
  io->shutdown(false, false);
}

void AdminHelper::sendRunCmdResult(int exitCode) { send(ipc_, RunCmdResult::ended(exitCode)); }

void AdminHelper::sendRunCmdFailure(const plat::Exception& error) { send(ipc_, RunCmdResult::failed(error)); }

}  // namespace qoSetup

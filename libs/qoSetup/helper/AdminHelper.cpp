#include "libs/qoSetup/helper/AdminHelper.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "libs/hostedremoteaccess/CredentialsFile.h"
#include "libs/qoSetup/helper/AdminHelperMessages.h"
#include "libs/qoSetup/helper/AdminHelperParts.h"
#include "libs/qoSetup/helper/SetupTexts.h"
#include "libs/score/Mode.h"
#include "qocore/base/io/LogDestIpc.h"
#include "qocore/base/os/AppDirs.h"
#include "qocore/base/os/AppLoop.h"
#include "qocore/base/os/LaunchedProcessPipe.h"
#include "qocore/base/plat/Configuration.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/rdr/Exceptions.h"
#include "qocore/libs/product/Init.h"

// The helper's dispatch: start-up, the channel and the requests by name.
// The requests are served in AdminHelperCommand.cpp (a command and its
// output), AdminHelperServer.cpp (the installed server's features and
// settings) and AdminHelperCopy.cpp (an application bundle's copy).

namespace qoSetup {

namespace admin_helper {

PLAT_LOG_SOURCE(helperLog, "AdminHelper");

plat::CharArray joined(const char* dir, const char* name) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return plat::CharArray(path.c_str());
}

}  // namespace admin_helper

namespace {

[[maybe_unused]] const bool textsRegistered = (registerSetupTexts(), true);

using namespace admin_protocol;
using admin_helper::helperLog;

}  // namespace

// Tells the helper each time the channel's pending output has all been
// passed on, besides passing the news on to the channel.
class AdminHelper::ChannelIo : public io::IoWrapper {
 public:
  ChannelIo(io::Io* pipe, AdminHelper* helper) : io::IoWrapper(pipe, nullptr), helper_(helper) {}

  void writable(io::Io& io) override {
    // Without a handler the channel has let go of the pipe, and the
    // helper may be gone.
    if (!handler_) return;
    io::IoWrapper::writable(io);
    helper_->channelDrained();
  }

 private:
  AdminHelper* helper_;
};

AdminHelper::AdminHelper(io::Io* pipe) : ipc_(this, "AdminHelper", false, false) {
  for (const char* name : {kRunCmd, kRunCmdCancel, kGetCapsFeatures, kSvrSettings, kCopyApp})
    ipc_.setReader(name, this);
  ipc_.setMaxMsgSize(kMaxRequest);
  plat::LogDestIpc::instance().setChannel(&ipc_);
  ipc_.attach(new ChannelIo(pipe, this));

  bool haveCreds = false;
  if (plat::CharArray store = os::getConfigDir(admin_helper::kServerProgram)) {
    struct stat info {};
    haveCreds = ::stat(admin_helper::joined(store.get(), hostedremoteaccess::kCredentialsFileName).get(), &info) == 0;
  }
  send(ipc_, HaveCloudCredsSvr{haveCreds});
}

AdminHelper::~AdminHelper() {
  plat::LogDestIpc::instance().setChannel(nullptr);
  releaseOutput();
  // A command that still runs is waited for.
  procMon_.reset();
}

int AdminHelper::main(char** argv) {
  // A write to a pipe the wizard has closed must fail, not end the helper
  // before its destructor: the process ignores SIGPIPE only once it makes
  // a socket, and the pipe is inherited.
  ::signal(SIGPIPE, SIG_IGN);
  product::init(argv[0], "vuzovuvivovevada_helper", "qoSetup_setupapp_name_r", "*:ipc:200", {});
  score::setCurrentMode(score::kService);
  try {
    PLAT_REQUIRE_TEXT(::geteuid() == 0, "geteuid() == 0");
  } catch (const plat::AssertionFail& e) {
    // Before the pipe is touched: the wizard sees its launch fail.
    std::fprintf(stderr, "%s\n", e.str());
    return 1;
  }
  try {
    char** cursor = argv + (argv[1] ? 2 : 1);
    os::LaunchedIo pipe = os::connectParentPipe(cursor);
    const char* const* rest = cursor;
    if (!plat::Configuration::global().parseArgs(rest, nullptr))
      throw plat::ExceptionFmt("Bad command-line argument %s", *rest);
    os::AppLoop loop;
    AdminHelper helper(pipe.release());
    return loop.run();
  } catch (const plat::Exception& e) {
    helperLog().error("Exception: %s", e.str());
    return 1;
  }
}

void AdminHelper::closed(io::MsgIpc&) { os::AppLoop::quit(0); }

bool AdminHelper::allowed(io::MsgIpc&, const char*, bool) { return true; }

bool AdminHelper::readMsg(const char* name, rdr::InStream& in, io::MsgIpc&) {
  helperLog().debug("read message %s", name);
  const std::string_view which(name);
  rdr::readOrFail(
      [&] {
        if (which == kRunCmd) {
          runCmd(in);
        } else if (which == kRunCmdCancel) {
          runCmdCancel();
        } else if (which == kGetCapsFeatures) {
          getCapsFeatures();
        } else if (which == kSvrSettings) {
          svrSettings(in);
        } else if (which == kCopyApp) {
          copyApp(in);
        }
      },
      [&](const plat::Exception& e) { helperLog().error("Error in %s: %s", name, e.str()); });
  return true;
}

}  // namespace qoSetup

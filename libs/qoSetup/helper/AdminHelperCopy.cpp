#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "libs/qoSetup/helper/AdminHelper.h"
#include "libs/qoSetup/helper/AdminHelperMessages.h"
#include "libs/qoSetup/helper/AdminHelperParts.h"
#include "qocore/base/os/LaunchConfig.h"
#include "qocore/base/os/unix/LaunchProcess.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/File.h"
#include "qocore/base/plat/Utf8.h"
#include "qocore/base/qoutil/SystemPath.h"
#include "qocore/base/rdr/Exceptions.h"
#include "qocore/base/rdr/InStream.h"

// "CopyApp": an application bundle copied into the folder "/Applications".

namespace qoSetup {

namespace {

using namespace admin_protocol;
using admin_helper::helperLog;
using admin_helper::joined;

constexpr const char kApplications[] = "/Applications";
// The most of what the copy prints that goes to the log.
constexpr int32_t kMaxCopyOutput = 1024;

// The name of a bundle in "/Applications": a plain file name, since its
// tree is removed (as root) before the copy.
bool isGoodBundleName(const char* name) noexcept {
  return *name && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && !std::strchr(name, '/');
}

// Runs the copy and answers its exit code.  Its standard output and error
// are collected: the helper's standard output may be the pipe to the
// wizard (the elevated launch gives it so), which must carry nothing but
// messages.  The first of what it prints is logged when it fails.
int runCopy(const plat::CharArrayList& args) {
  os::LaunchConfig cfg;
  cfg.args = args;
  os::LaunchProcess process(cfg);
  int code = -1;
  os::LaunchProcess::Capture capture;
  capture.errors = true;
  capture.maxBytes = kMaxCopyOutput;
  std::string printed = process.runAndCapture(code, -1, capture).c_str();
  while (!printed.empty() && std::isspace(static_cast<unsigned char>(printed.back()))) printed.pop_back();
  if (code != 0 && !printed.empty()) helperLog().error("%s", plat::utf8Visible(printed.c_str(), '\\').c_str());
  return code;
}

}  // namespace

void AdminHelper::copyApp(rdr::InStream& in) {
  plat::CharArray sourceDir;
  plat::CharArray name;
  rdr::readOrFail(
      [&] {
        CopyApp request = CopyApp::read(in);
        sourceDir = std::move(request.sourceDir);
        name = std::move(request.name);
      },
      [&](const plat::Exception& e) {
        sendCopyAppResponse(e.str());
        throw;
      });
  plat::Exception error;
  try {
    if (!isGoodBundleName(name.c_str())) throw plat::Exception("Bad application name");
    const plat::CharArray source = joined(sourceDir.c_str(), name.c_str());
    const plat::CharArray applications = qoutil::systemPath(kApplications);
    const plat::CharArray target = joined(applications.c_str(), name.c_str());
    struct stat info {};
    // Without the folder itself, the copy would become it.
    const int missing = ::lstat(applications.c_str(), &info) == 0 ? 0 : errno;
    if (missing != 0 || !S_ISDIR(info.st_mode))
      throw plat::SystemExceptionFmt("lstat(%s)", missing != 0 ? missing : ENOTDIR, applications.c_str());
    if (::lstat(target.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) {
        plat::rmDir(target.c_str(), true);
      } else if (!plat::removeFile(target.c_str())) {
        // A link is removed itself, never what it points at.
        throw plat::SystemExceptionFmt("rmDir(%s)", errno, target.c_str());
      }
    }
    plat::CharArrayList args;
    args.emplace_back("/bin/cp");
    args.emplace_back("-af");
    // A source that starts with "-" is a name all the same.
    args.emplace_back("--");
    args.push_back(source);
    args.push_back(applications);
    const int code = runCopy(args);
    if (code != 0) throw plat::ExceptionFmt("Copying app failed: exit code %d", code);
  } catch (const plat::Exception& e) {
    helperLog().error("Error copying app: %s", e.str());
    error = e;
  }
  sendCopyAppResponse(error.str());
}

void AdminHelper::sendCopyAppResponse(const char* error) { send(ipc_, CopyAppResponse{plat::CharArray(error)}); }

}  // namespace qoSetup

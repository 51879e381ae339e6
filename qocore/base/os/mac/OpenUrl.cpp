#include "qocore/base/os/mac/OpenUrl.h"

#include <memory>
#include <string>
#include <utility>

#include "platform/launchsvc/LaunchServices.h"
#include "qocore/base/io/FdManager.h"
#include "qocore/base/os/AppInfo.h"
#include "qocore/base/os/ExecutablePath.h"
#include "qocore/base/os/OSStatusException.h"
#include "qocore/base/plat/LogSrc.h"
#include "qocore/base/plat/Path.h"

namespace os {

namespace {
PLAT_LOG_SOURCE(vlog, "openUrl");
}  // namespace

namespace {

void logOutcome(const char* url, int32_t status) {
  if (status == launchsvc::kNoErr) {
    vlog().debug("Opened url: %s", url);
  } else {
    vlog().debug("Failed to open url: %s", url ? url : "(null)");
  }
}

}  // namespace

namespace {

// The outcome on its way to its caller, on a pass of the thread's loop of
// its own: nothing of the opener's watch runs then, and no timer's
// callback either, so the caller may run a modal loop in it (a box that
// tells of the failure) and the thread's timers go on firing inside.
void complete(OpenUrlDone done, bool opened) {
  if (!done) return;
  io::FdManager* manager = io::FdManager::current();
  if (!manager) return done(opened);
  manager->post([done = std::move(done), opened] { done(opened); });
}

}  // namespace

void openUrl(const char* url, OpenUrlDone done) {
  if (!io::FdManager::current()) {
    const bool opened = openUrl(url);
    if (done) done(opened);
    return;
  }
  if (!url) {
    logOutcome(url, launchsvc::kParamErr);
    return complete(std::move(done), false);
  }
  // The status arrives on the loop, when the opener ends or its wait does,
  // and a failure of an opener that outlasted its wait after that.
  const int32_t started = launchsvc::openUrlAsync(url, [text = std::string(url), done](int32_t status) {
    logOutcome(text.c_str(), status);
    complete(done, status == launchsvc::kNoErr);
  });
  if (started == launchsvc::kNoErr) return;
  logOutcome(url, started);
  complete(std::move(done), false);
}

bool openUrl(const char* url) {
  if (!url) {
    logOutcome(url, launchsvc::kParamErr);
    return false;
  }
  // A thread with a loop goes on serving it (a window answers input and
  // repaints) while the opener runs; its outcome is logged when it ends.
  if (io::FdManager::current()) {
    const int32_t started =
        launchsvc::openUrlAsync(url, [text = std::string(url)](int32_t status) { logOutcome(text.c_str(), status); });
    if (started != launchsvc::kNoErr) logOutcome(url, started);
    return started == launchsvc::kNoErr;
  }
  const int32_t status = launchsvc::openUrl(url);
  logOutcome(url, status);
  return status == launchsvc::kNoErr;
}

UrlSchemeHandler::UrlSchemeHandler(const char* scheme) : scheme_(scheme) {
  // There is no bundle identifier here: the application is named by its
  // name, or without one by its executable's file name.
  const char* program = getExecutablePath();
  plat::CharArray name(getAppName(true));
  if (!*name.c_str() && program) name = plat::baseName(program);
  launchsvc::HandlerApp app{name.c_str(), program};
  int32_t status = launchsvc::setDefaultHandler(scheme_.get(), &app);
  if (status != launchsvc::kNoErr) throw OSStatusException("LSSetDefaultHandlerForURLScheme", status);
}

void UrlSchemeHandler::clear() noexcept { (void)launchsvc::setDefaultHandler(scheme_.get(), nullptr); }

UrlSchemeRegistration::UrlSchemeRegistration(const char* scheme, int32_t clearOnDestroy)
    : clearOnDestroy_(clearOnDestroy), handler_(std::make_unique<UrlSchemeHandler>(scheme)) {}

UrlSchemeRegistration::~UrlSchemeRegistration() {
  if (clearOnDestroy_) handler_->clear();
}

void UrlSchemeRegistration::clear() noexcept { handler_->clear(); }

}  // namespace os

#pragma once
// The desktop's URL services: opening a URL with the user's default
// application, and making this application the default handler of a URL
// scheme while a registration lives.  Main thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include "qocore/base/plat/CharArray.h"

namespace os {

// Opens the URL (NUL-terminated UTF-8, may be null) with the default
// application.  True when the system took it; a text that is not a URL or
// a refused open gives false and a debug line on "openUrl".  Never throws.
// On a thread with a descriptor loop it does not wait for the opener: true
// once the opener runs, and the outcome's line ("Opened url" or "Failed to
// open url") follows on the loop when the opener ends.
bool openUrl(const char* url);

// Whether the opener took the URL: true when it ended with 0 or still ran
// at the end of its wait (it has most likely handed the URL on then).
using OpenUrlDone = std::function<void(bool opened)>;

// The same, telling the caller the outcome, on a pass of the calling
// thread's loop of its own: never inside this call, nor inside a timer's
// callback (the caller may show a box from it, and the thread's timers
// fire while it shows; or the caller may be gone: it holds what it needs
// weakly).  False for a text that is not a URL, an opener that is not
// found and one that ends with a failure; true for one that ends with 0.
// Each of these is told once.  An opener still running at the end of its
// wait is told as true, and should it end with a failure later, `done`
// runs a second time, with false (and "Failed to open url" follows in the
// log); so `done` runs at most twice.  The log lines are the ones above.
// A thread without a descriptor loop waits for the opener and is told
// before the call returns.
void openUrl(const char* url, OpenUrlDone done);

// This application as the default handler of a scheme.
class UrlSchemeHandler {
 public:
  // Registers the application (its name and executable path) for the
  // scheme.  A refusal throws os::OSStatusException
  // "LSSetDefaultHandlerForURLScheme" with the status.
  explicit UrlSchemeHandler(const char* scheme);
  UrlSchemeHandler(const UrlSchemeHandler&) = delete;
  UrlSchemeHandler& operator=(const UrlSchemeHandler&) = delete;

  // Leaves the scheme without a default handler; the outcome is ignored.
  void clear() noexcept;
  const char* scheme() const noexcept { return scheme_.get(); }

 private:
  plat::CharArray scheme_;
};

// What callers hold: the registration, cleared on destruction when asked.
class UrlSchemeRegistration {
 public:
  // The handler's failure passes on, and nothing is kept.
  UrlSchemeRegistration(const char* scheme, int32_t clearOnDestroy);
  ~UrlSchemeRegistration();
  UrlSchemeRegistration(const UrlSchemeRegistration&) = delete;
  UrlSchemeRegistration& operator=(const UrlSchemeRegistration&) = delete;

  // Clears at once, whatever the flag.
  void clear() noexcept;

 private:
  int32_t clearOnDestroy_;
  std::unique_ptr<UrlSchemeHandler> handler_;
};

}  // namespace os

#include "libs/qoSetup/BrowserOpener.h"

#include <algorithm>
#include <cstring>

#include "qocore/base/os/mac/OpenUrl.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/LogSrc.h"
#include "qocore/base/plat/ScopeExit.h"
#include "qocore/uilibs/mui/MuDialog.h"
#include "qocore/uilibs/mui/MuMessageBox.h"

namespace qoSetup {

namespace {

PLAT_LOG_SOURCE(vlog, "BrowserOpener");

}  // namespace

BrowserOpener::BrowserOpener(Owner* owner) noexcept : owner_(owner) {}

BrowserOpener::~BrowserOpener() = default;

void BrowserOpener::open(const char* url) {
  // The outcome comes on a loop turn of its own, when the owner may have
  // gone: it asks for the opener again then.  It comes from no timer's
  // callback, so the owner's timers (the signing-in page's time-out) fire
  // while the box it may bring shows.
  os::openUrl(url, [opener = plat::WeakPtr<BrowserOpener>(this), copy = plat::CharArray(url)](bool opened) {
    if (BrowserOpener* o = opener.get(); o && !opened) o->failed(copy.c_str());
  });
}

void BrowserOpener::failed(const char* url) {
  const char* text = url ? url : "";
  // An address told already, or waiting, is not told twice (an opener
  // that outlasted its wait fails after a fast one did).
  const auto same = [text](const plat::CharArray& told) { return std::strcmp(told.c_str(), text) == 0; };
  if ((box_ && same(showing_)) || std::any_of(waiting_.begin(), waiting_.end(), same)) return;
  waiting_.emplace_back(text);
  // A box shows already: this one follows it.
  if (telling_) return;
  telling_ = true;
  plat::ScopeExit told([this] { telling_ = false; });
  // Told while the owner shows: one left meanwhile (the signing-in page
  // after "Go back") no longer waits for what it opened.
  while (!waiting_.empty() && owner_->showsFailedOpens()) {
    showing_ = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
    box_ = std::make_unique<mui::MuMessageBox>(owner_->openFailedMessage(),
                                               mui::MuMessageBox::kOk | mui::MuMessageBox::kIconWarning,
                                               owner_->failedOpenOwner(), nullptr, true, nullptr);
    box_->addCopyableText("url", showing_.c_str());
    // Escape ends the box as its OK does.
    mui::MuDialog* dialog = box_->dialog();
    dialog->setButton(mui::kCancelButton, dialog->button(mui::kDefaultButton));
    (void)box_->show();
    box_.reset();
  }
  waiting_.clear();
}

void BrowserOpener::endBox() noexcept {
  waiting_.clear();
  if (!box_) return;
  try {
    // Hidden, the box's modal loop ends; failed then frees it.
    box_->dialog()->setVisible(false);
  } catch (const plat::Exception& e) {
    vlog().error("Ending the box of a failed open: %s", e.str());
  }
}

}  // namespace qoSetup

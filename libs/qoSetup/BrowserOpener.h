#pragma once
// qoSetup::BrowserOpener: opens addresses in the desktop's browser for one
// of the wizard's windows (a page, the About box), and tells the person of
// every open that failed, so that no link of the wizard fails unseen.
//
// When the browser could not be opened (no opener, or one that failed,
// also after it outlasted its wait), the opener tells it on the loop, while
// its owner shows (not once it has gone or been left): a box over the
// owner's dialog with the owner's message and the URL in a field to select
// and copy, and OK (Return or Escape).  Failures of other addresses that
// arrive while the box shows follow it, one box each; an address shown or
// waiting is not told again.  The box runs a modal loop; an owner dropped
// meanwhile stays until that loop has ended but tells nothing more.
//
// It is the link receiver of its owner's texts.  Everything runs on the
// main thread.

#include <memory>
#include <vector>

#include "qocore/base/plat/CharArray.h"
#include "qocore/base/plat/Markup.h"
#include "qocore/base/plat/WeakPtr.h"

namespace mui {
class MuDialog;
class MuMessageBox;
}  // namespace mui

namespace qoSetup {

class BrowserOpener : public plat::Markup::LinkCallback, public virtual plat::Weakable {
 public:
  // What the opener asks of the window it opens for when it tells a
  // failure.
  class Owner {
   public:
    // The dialog the box shows over.
    virtual mui::MuDialog* failedOpenOwner() = 0;
    // Whether the window shows, so that a failure is still its to tell.
    virtual bool showsFailedOpens() = 0;
    // The box's message.
    virtual const char* openFailedMessage() const = 0;

   protected:
    ~Owner() = default;
  };

  explicit BrowserOpener(Owner* owner) noexcept;
  ~BrowserOpener() override;
  BrowserOpener(const BrowserOpener&) = delete;
  BrowserOpener& operator=(const BrowserOpener&) = delete;

  // Opens the URL, and tells the person should that fail.
  void open(const char* url);
  void openLink(const char* link) override { open(link); }
  // The owner no longer shows: the box ends, and what waited to be told
  // is forgotten.
  void endBox() noexcept;
  // The box that tells of an open that failed, while it shows (else null).
  mui::MuMessageBox* box() const noexcept { return box_.get(); }

 private:
  // Tells of a failed open.
  void failed(const char* url);

  Owner* owner_;
  // The URLs whose failure is still to be told, and the box telling one.
  std::vector<plat::CharArray> waiting_;
  std::unique_ptr<mui::MuMessageBox> box_;
  plat::CharArray showing_;
  bool telling_ = false;
  plat::WeakFactory<BrowserOpener> weak_{this};
};

}  // namespace qoSetup

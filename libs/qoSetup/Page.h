#pragma once
// qoSetup::Page: the base of every wizard page, and qoSetup::SetupButton,
// a page's styled main button.
//
// A page owns one vertical layout in the wizard dialog's pager, named after
// the page, builds its elements into it and observes it.  Pages never
// switch pages themselves: each reports its outcome to the wizard dialog
// (SetupDlg.h), which builds a fresh page object for every transition,
// shows it and then starts it: a page's constructor only builds, and its
// work (a download, a redemption, the browser) begins in start().
//
// The dialog may drop a page while the page's own callback still runs (a
// click on its button, a package's or the helper's report, a timer): a
// dropped page is inert at once (deactivate(): no observer registration,
// no package, helper or package-loop callback; an outcome from one of its
// own timers is one of a page that does not show, which the dialog
// ignores) and is freed later by the dialog, never inside its own
// callback.  The callback interfaces a page
// implements (a package's, the helper client's) are plat::Weakable, with
// the page's one token: deactivating revokes every package's and the
// helper client's pointer to the page in one call.  The dialog acts on an
// outcome only while the reporting page shows, so code of a page that
// resumes after a nested modal loop reports as it would otherwise.
//
// Lengths on pages are in the toolkit's physical units (units()).
// Everything runs on the main thread.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "libs/qoSetup/BrowserOpener.h"
#include "qocore/base/plat/CharArray.h"
#include "qocore/base/plat/DString.h"
#include "qocore/base/plat/Markup.h"
#include "qocore/base/plat/WeakPtr.h"
#include "qocore/uilibs/mui/MuElement.h"
#include "qocore/uilibs/mui/ScopedObservation.h"

namespace mui {
class MuButton;
class MuLayout;
class MuMessageBox;
class MuPager;
class MuSpacer;
class MuText;
}  // namespace mui

namespace plat {
class Exception;
}

namespace qoSetup {

class SetupDlg;

// The kinds of wizard page, in the order the road meets them; the dialog
// holds one page of each kind (SetupDlg.h).  A new kind is one enumerator
// here, before the count, and its class, which names its kind as kKind.
enum class PageKind : size_t {
  kInitial,
  kDownload,
  kInstall,
  kSignInChoose,
  kSigningIn,
  kApplyToken,
  kSettings,
  kError,
  kCount,  // not a kind: how many there are
};
inline constexpr size_t kPageKinds = static_cast<size_t>(PageKind::kCount);

// A command's output as the pages hand it on: bytes with their length (a
// NUL is one byte among the others), the last part of it when it was too
// long to keep, with the count of the bytes before them that were left
// out.  A NUL-terminated text converts to it; null is no output.
struct CommandOutput {
  CommandOutput() noexcept = default;
  CommandOutput(std::nullptr_t) noexcept {}
  CommandOutput(const char* text) noexcept : bytes(text ? text : "") {}
  CommandOutput(std::string_view kept, uint64_t earlier) noexcept : bytes(kept), leftOut(earlier) {}

  std::string_view bytes;
  uint64_t leftOut = 0;
};

// Whether an outcome carries a failure (a message or a type); an empty
// one is success.
bool isFailure(const plat::Exception& outcome) noexcept;

// n units in points: round(n x ppmm / 8), halves away from zero.
int32_t units(int32_t n);

// The text in a centred block of the rich-text markup, escaped, in a span
// of that size and weight (the default style needs no span).
plat::DString centredBlock(const char* text, int32_t size, int32_t weight);
// The same for text that is markup already.
plat::DString centredMarkup(const char* markup, int32_t size, int32_t weight);

class Page : public mui::MuObserver, public BrowserOpener::Owner, public virtual plat::Weakable {
 public:
  // Makes the root layout in the dialog's pager under the id and observes
  // it.
  Page(SetupDlg* dlg, const char* id);
  // Ends the observation, then removes the root from the pager (which
  // destroys it).
  ~Page() override;
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // The dialog shows the page: its work starts.  It may report to the
  // dialog at once.  The base does nothing.
  virtual void start();

  // The dialog dropped the page: from now on nothing reaches it.  Ends the
  // observer registration and revokes the page's weak pointers in one
  // call.  Idempotent; never throws.
  void deactivate() noexcept;

  bool isActive() const noexcept { return active_; }
  mui::MuLayout* root() const noexcept { return root_.layout; }
  SetupDlg* dlg() const noexcept { return dlg_; }
  const char* id() const noexcept { return id_.c_str(); }
  // The box that tells of an open that failed, while it shows (else null).
  mui::MuMessageBox* openFailedBox() const noexcept { return opener_.box(); }

  // Opens the URL in the desktop's browser, and tells the person in a box
  // on the wizard's window, while the page shows (not once dropped or
  // left), when that fails (BrowserOpener.h).  The page's links open this
  // way.
  void openInBrowser(const char* url) { opener_.open(url); }
  // The dialog shows another page, or drops this one: a box telling of a
  // failed open ends with it, and what waited to be told is forgotten.
  void endFailedOpenBox() noexcept { opener_.endBox(); }

  // The opener's questions: the wizard's dialog, whether the page shows.
  mui::MuDialog* failedOpenOwner() override;
  bool showsFailedOpens() override;

 protected:
  // The box's message; the signing-in page asks the person to open the
  // address in a browser.
  const char* openFailedMessage() const override;
  // A spacer of n units high on the root (or the given layout).
  mui::MuSpacer* addSpacer(int32_t n, mui::MuLayout* layout = nullptr);
  // A rich-text element made empty (the toolkit shows a created text
  // escaped) and then given its markup; with `links` its links open
  // through openInBrowser.
  mui::MuText* addText(const char* id, const char* markup, mui::MuLayout* layout = nullptr, bool links = false);
  // Centres the child at its natural size in its layout.
  static void centre(mui::MuLayout* layout, mui::MuElement* child);
  // Lays the dialog out again.
  void relayoutDialog();

 private:
  // The root layout in the pager, removed from it (and so destroyed) with
  // the page, after the observation has ended.
  struct Root {
    Root(mui::MuPager* pager, const char* id);
    ~Root();
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;

    mui::MuPager* pager;
    mui::MuLayout* layout;
  };

  SetupDlg* dlg_;
  plat::CharArray id_;
  Root root_;
  mui::ScopedObservation observation_;
  bool active_ = true;
  // The receiver of the page's links.
  BrowserOpener opener_{this};
};

// A page's main button: a custom button with a background image of its
// style, bold text of size 140 in the style's colour.
class SetupButton {
 public:
  enum Style : int32_t { kBlue = 0, kWhite = 1 };

  SetupButton(mui::MuContainer* parent, const char* id, const char* text, int32_t style);

  // The style's image when enabled, "graybtnbg" when not; then the
  // element's enable flag.
  void setEnabled(bool enabled);

  mui::MuButton* button() const noexcept { return button_; }
  int32_t style() const noexcept { return style_; }

 private:
  int32_t style_;
  mui::MuButton* button_;
};

}  // namespace qoSetup

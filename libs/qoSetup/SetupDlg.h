#pragma once
// qoSetup::SetupDlg: the wizard.  One toolkit dialog ("SetupDlg") with a
// banner and a pager, one page object per wizard step, the packages of the
// run, the client of the elevated admin helper, the HTTPS client with its
// trusted certificates and, on demand, the cloud client.
//
// Pages never switch to each other: each reports its outcome here, and the
// dialog decides the next page.  The dialog holds its pages in one table,
// a slot per kind (PageKind, Page.h).  Every transition builds a fresh page
// object, shows it and then starts it (enter()); the earlier object of that
// kind is dropped only once the new one stands (a constructor that throws
// leaves the pages as they were).  Only the initial page lives as long as
// the dialog.
//
// Pages and packages are dropped while their own callbacks may still run
// (a click on a page's button, the automation server's click, a package's
// report, the helper's report, a modal box opened inside a package's
// callback): a dropped page is deactivated at once (Page.h) and a dropped
// package abandoned (Pkg.h); both are freed from a 0 ms timer, once no
// modal loop runs, and at the latest in the destructor.
//
// Every failure ends on the error page (showError), which drops every page
// but the initial one and every package.  The dialog refuses to close
// while an installation runs, and ends the application loop 100 ms after
// it has been closed or 500 ms after it has launched the server.
// Everything runs on the main thread.

#include <array>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "libs/qoSetup/AdminHelperClient.h"
#include "libs/qoSetup/BrowserOpener.h"
#include "libs/qoSetup/Page.h"
#include "qocore/base/plat/CharArray.h"
#include "qocore/base/plat/ConfigParameter.h"
#include "qocore/base/plat/LinkedPtr.h"
#include "qocore/base/plat/Timer.h"
#include "qocore/uilibs/mui/MuDialog.h"
#include "qocore/uilibs/mui/MuElement.h"
#include "qocore/uilibs/mui/ScopedObservation.h"
#include "qocore/uilibs/ui/Menu.h"

namespace hosted {
class HostedClient;
class HostedEndpoint;
}  // namespace hosted

namespace hostedremoteaccess {
class CapsClient;
}

namespace http {
class HttpClient;
}

namespace mui {
class MuAboutDialog;
class MuImage;
class MuPager;
}  // namespace mui

namespace os {
class UrlSchemeRegistration;
}

namespace plat {
class Exception;
}

namespace qoSetup {

class ApplyTokenPage;
class DownloadPage;
class ErrorPage;
class InitialPage;
class InstallPage;
class Pkg;
class SettingsPage;
class SignInChoosePage;
class SigningInPage;

// "_CertsPem": a PEM file of trusted certificates used instead of the
// built-in ones while test features are on.
extern plat::StringParameter certsPem;
// "_ForceSignInAvailable": offer sign-in even when it would not be.
extern plat::BoolParameter forceSignInAvailable;

// The cloud endpoint of the process (null until the start-up sets it),
// which the wizard's cloud client copies.
plat::LinkedPtr<hosted::HostedEndpoint>& cloudEndpoint();

class SetupDlg : public mui::MuObserver,
                 public mui::MuDialog::CloseCallback,
                 public ui::Menu::ActionCallback,
                 public AdminHelperClient::Callback,
                 public plat::Timer::Callback {
 public:
  // Builds the dialog, its banner, pager and initial page; shows nothing.
  SetupDlg();
  ~SetupDlg() override;
  SetupDlg(const SetupDlg&) = delete;
  SetupDlg& operator=(const SetupDlg&) = delete;

  // Removes the work folders of earlier runs and shows the dialog.
  void show();

  // Page outcomes, each from the page that reports it.  The automation
  // server clicks a page that no longer shows as well (the initial page
  // behind every other, a page the wizard has moved on from until one of
  // its kind replaces it), and a page's timer or package may report after
  // it has been left: the dialog acts on an outcome only while the
  // reporting page is the one shown, in a dialog that shows (a launched or
  // closed wizard acts on nothing more), and otherwise changes nothing.  That
  // check is made once, for every outcome (report()).
  void startDownload(const Page* from);
  void downloadFinished(const Page* from, const plat::Exception& result);
  void downloadCancelled(const Page* from);
  void installFinished(const Page* from, const char* error, CommandOutput detail);
  void signInChosen(const Page* from, bool trial);
  void signingInEnded(const Page* from, bool timedOut);
  void tokenApplied(const Page* from, const plat::Exception& result);
  // The sign-in choice's "no sign-in" and the settings page's end.
  void launch(const Page* from);
  void backToInitial(const Page* from);

  // The browser's sign-in callback, from the single-instance channel.
  // Accepted only while the signing-in page shows and when the callback
  // answers its sign-in (parseSignInCallback); otherwise throws and
  // changes no page.  Accepted, the sign-in's time-out stops and the
  // apply-token page redeems the callback's ticket.
  void uriReceived(const char* uri);
  // The error page with the message and detail (both may be null); every
  // other page but the initial one, and every package, is dropped, and the
  // helper's command cancelled.
  void showError(const char* message, CommandOutput detail);

  // Builds a fresh page of kind P with the arguments, drops the page of
  // its kind that it replaces, shows it and starts its work (Page::start).
  // Every transition goes through here; tests place the wizard on a page
  // with it.
  template <typename P, typename... Args>
  void enter(Args&&... args) {
    install(P::kKind, std::make_unique<P>(this, std::forward<Args>(args)...));
  }

  // The capability client, made on first use over the process's cloud
  // endpoint; throws "No cloud endpoint" when there is none.
  hostedremoteaccess::CapsClient* capsClient();
  bool signInOffered();

  // mui::MuObserver: "dialog closed" starts the quit timer.
  void notify(mui::MuElement* element, mui::MuEvent event) override;
  // Refused while the install page installs.
  bool queryClose(mui::MuDialog* dialog) override;
  // The application's quit (the menu's Quit, Control-Q), as the
  // application delegate asks it: decided as a close is, and when allowed
  // every page is deactivated before the loop ends.  Signals end the
  // wizard without asking.
  [[nodiscard]] bool quitRequested();
  // Every way out that does not ask (a signal, the display gone) ends the
  // road as a close does: each page forgets its work at once, so that
  // nothing arriving before the loop has ended (the end of a box the quit
  // ended, a helper's answer) is acted on.  `way` names it in the log.
  void endWithoutAsking(const char* way) noexcept;
  // The display went away: the road ends at once and the loop with 1,
  // unless an installation runs.  Then the installer is not abandoned:
  // its result is waited for and logged, and only then does the road end,
  // with 1, going nowhere from it.
  void displayLost();
  // Whether the display went away; and whether the wizard now waits for
  // the installation's end, showing no window until it ends.
  bool displayGone() const noexcept { return displayGone_; }
  bool finishingWithoutDisplay() const noexcept { return endAfterInstall_; }
  // Any item shows the about box.
  void menuAction(ui::Menu::Item* item) override;
  void helperLaunched() override;
  void helperLaunchFailed(const plat::Exception& error) override;
  bool timerExpired(plat::Timer* timer) override;

  http::HttpClient* httpClient() const noexcept { return httpClient_.get(); }
  AdminHelperClient* helperClient() const noexcept { return helperClient_.get(); }
  size_t packageCount() const noexcept { return packages_.size(); }
  Pkg* package(size_t index) const noexcept { return packages_[index].get(); }
  mui::MuDialog* dialog() const noexcept { return dialog_.get(); }
  mui::MuPager* pager() const noexcept { return pager_; }
  mui::MuAboutDialog* aboutDialog() const noexcept { return aboutDialog_.get(); }
  // The receiver of the About box's links: they open as the pages' do, and
  // a failure is told in a box over the About box while it shows.
  BrowserOpener& aboutLinks() noexcept { return aboutLinks_; }

  // The pages now current of each kind (null when none).
  InitialPage* initialPage() const noexcept;
  DownloadPage* downloadPage() const noexcept;
  InstallPage* installPage() const noexcept;
  SignInChoosePage* signInChoosePage() const noexcept;
  SigningInPage* signingInPage() const noexcept;
  ApplyTokenPage* applyTokenPage() const noexcept;
  SettingsPage* settingsPage() const noexcept;
  ErrorPage* errorPage() const noexcept;
  // Dropped pages and packages not freed yet.
  size_t pendingFrees() const noexcept { return droppedPages_.size() + droppedPackages_.size(); }

 private:
  // The outcomes as the dialog acts on them (the operations above).
  struct StartDownload {};
  struct DownloadFinished {
    const plat::Exception* result;
  };
  struct DownloadCancelled {};
  struct InstallFinished {
    const char* error;
    CommandOutput detail;
  };
  struct SignInChosen {
    bool trial;
  };
  struct SigningInEnded {
    bool timedOut;
  };
  struct TokenApplied {
    const plat::Exception* result;
  };
  struct Launch {};
  struct BackToInitial {};
  using Outcome = std::variant<StartDownload, DownloadFinished, DownloadCancelled, InstallFinished, SignInChosen,
                               SigningInEnded, TokenApplied, Launch, BackToInitial>;

  // The one gate of every outcome: acted on only while the reporting page
  // is the one shown, in a dialog that shows.
  void report(const Page* from, const Outcome& outcome);
  void act(const StartDownload&);
  void act(const DownloadFinished& outcome);
  void act(const DownloadCancelled&);
  void act(const InstallFinished& outcome);
  void act(const SignInChosen& outcome);
  void act(const SigningInEnded& outcome);
  void act(const TokenApplied& outcome);
  void act(const Launch&);
  void act(const BackToInitial&);

  // Every page forgets its work: nothing reaches one from here on.
  void deactivatePages() noexcept;
  // The road ends now and the loop with `code`.
  void endNow(const char* way, int code);
  // The one rule of every way out (`way` names it in the log): refused
  // while an installation runs.
  bool endAllowed(const char* way) const;

  void loadTrustedCerts();
  // Whether the page is live and the pager shows it.
  static bool isShown(const Page* page) noexcept;
  // The launch actions, hide, and the quit timer.
  void launchNow();
  // Makes the page's root the pager's current page.
  void showPage(Page* page);
  // Puts the page in its kind's slot, dropping the one it replaces, shows
  // it and starts it.  Nothing of the dialog is touched after the start,
  // which may report at once.
  void install(PageKind kind, std::unique_ptr<Page> page);
  // The page of that kind, as its class.
  template <typename P>
  P* page() const noexcept;
  void drop(PageKind kind) noexcept;
  void dropPackages() noexcept;
  // Abandons every package and moves it to the dropped ones.
  void abandonPackages() noexcept;
  // Frees what was dropped; a running modal loop defers it.
  void freeDropped() noexcept;
  void scheduleFree() noexcept;

  std::unique_ptr<http::HttpClient> httpClient_;
  plat::LinkedPtr<hosted::HostedClient> hostedClient_;
  std::unique_ptr<hostedremoteaccess::CapsClient> capsClient_;
  std::unique_ptr<mui::MuDialog> dialog_;
  mui::MuImage* banner_ = nullptr;
  mui::MuPager* pager_ = nullptr;
  // One slot per kind: the initial page is built once and kept, the others
  // are null until first shown and replaced on each entry.
  std::array<std::unique_ptr<Page>, kPageKinds> pages_;
  std::unique_ptr<os::UrlSchemeRegistration> urlScheme_;
  std::vector<std::unique_ptr<Pkg>> packages_;
  std::unique_ptr<mui::MuAboutDialog> aboutDialog_;
  // What the About box's opener asks of it.
  class AboutBox : public BrowserOpener::Owner {
   public:
    explicit AboutBox(SetupDlg* dlg) noexcept : dlg_(dlg) {}
    mui::MuDialog* failedOpenOwner() override;
    bool showsFailedOpens() override;
    const char* openFailedMessage() const override;

   private:
    SetupDlg* dlg_;
  };
  AboutBox aboutBox_{this};
  BrowserOpener aboutLinks_{&aboutBox_};
  std::unique_ptr<AdminHelperClient> helperClient_;
  plat::Timer quitTimer_;
  std::vector<std::unique_ptr<Page>> droppedPages_;
  std::vector<std::unique_ptr<Pkg>> droppedPackages_;
  plat::Timer freeTimer_;
  mui::ScopedObservation dialogObservation_;
  // The display went away during the installation: its result ends the
  // road.
  bool endAfterInstall_ = false;
  bool displayGone_ = false;

  // Last: revokes the weak pointers to this object before any other member goes.
  plat::WeakFactory<SetupDlg> weak_{this};
};

}  // namespace qoSetup

#include "libs/qoSetup/SetupDlg.h"

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "libs/hosted/HostedClient.h"
#include "libs/hosted/HostedEndpoint.h"
#include "libs/hostedremoteaccess/CapsClient.h"
#include "libs/qoSetup/ApplyTokenPage.h"
#include "libs/qoSetup/DownloadPage.h"
#include "libs/qoSetup/ErrorPage.h"
#include "libs/qoSetup/InitialPage.h"
#include "libs/qoSetup/InstallPage.h"
#include "libs/qoSetup/PkgSvr.h"
#include "libs/qoSetup/SettingsPage.h"
#include "libs/qoSetup/SetupComms.h"
#include "libs/qoSetup/SignInCallback.h"
#include "libs/qoSetup/SignInPages.h"
#include "libs/qoSetup/WorkDir.h"
#include "libs/qoSetup/helper/SetupTexts.h"
#include "platform/appkit/WindowServer.h"
#include "qocore/base/http/HttpClient.h"
#include "qocore/base/loc/Localize.h"
#include "qocore/base/os/AppLoop.h"
#include "qocore/base/os/mac/OpenUrl.h"
#include "qocore/base/plat/Colors.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/File.h"
#include "qocore/base/plat/FilePtr.h"
#include "qocore/base/plat/LogSrc.h"
#include "qocore/base/plat/Resource.h"
#include "qocore/base/qoutil/TestFeatures.h"
#include "qocore/libs/ssl/SslCertificate.h"
#include "qocore/libs/ssl/SslConnFactory.h"
#include "qocore/uilibs/mui/MuControls.h"
#include "qocore/uilibs/mui/MuLayout.h"
#include "qocore/uilibs/mui/MuMessageBox.h"
#include "qocore/uilibs/mui/MuPager.h"
#include "qocore/uilibs/mui/Mui.h"
#include "qocore/uilibs/ui/mac/AppLoop.h"

namespace qoSetup {

namespace {

[[maybe_unused]] const bool textsRegistered = (registerSetupTexts(), true);

PLAT_LOG_SOURCE(vlog, "SetupDlg");

constexpr const char kDialogId[] = "SetupDlg";
constexpr const char kBanner[] = "yarlconnectbanner";
constexpr const char kCertsResource[] = "cacerts.pem";
constexpr int kMaxCertsFile = 0x1000000;
constexpr int32_t kWidth = 1020;
constexpr int32_t kHeight = 720;
constexpr int32_t kBannerHeight = 120;
// Neither resizable nor miniaturisable.
constexpr uint32_t kDialogFlags = mui::MuDialog::kFixedSize | mui::MuDialog::kNoHide;
constexpr int32_t kFontSize = 120;
constexpr int32_t kFontWeight = 400;
constexpr int kCloseQuitMs = 100;
constexpr int kLaunchQuitMs = 500;
// A dropped object waits for a running modal loop to end; the loop may
// have been opened inside the object's own callback.
constexpr int kModalRetryMs = 50;

// A length of the dialog itself: units scaled by the text size factor.
int32_t dialogUnits(int32_t n) { return mui::Mui::unitsToPoints(plat::textSizeFactor.getValue() * n / 100); }

// The work folders of this run and of earlier ones.
void removeInstallerDir() {
  const plat::CharArray dir = installerDir();
  try {
    if (plat::pathExists(dir.c_str())) plat::rmDir(dir.c_str(), true);
  } catch (const plat::Exception& e) {
    vlog().error("Error removing %s: %s", dir.c_str(), plat::FormattedText(e).text);
  }
}

}  // namespace

plat::StringParameter certsPem("_CertsPem", "", "", true);
plat::BoolParameter forceSignInAvailable("_ForceSignInAvailable", "", false, true);

plat::LinkedPtr<hosted::HostedEndpoint>& cloudEndpoint() {
  // Never destroyed: the endpoint may be asked for during exit.
  static auto* endpoint = new plat::LinkedPtr<hosted::HostedEndpoint>;
  return *endpoint;
}

SetupDlg::SetupDlg() : helperClient_(std::make_unique<AdminHelperClient>(this)), quitTimer_(this), freeTimer_(this) {
  loadTrustedCerts();
  const char* title = loc::translate("qoSetup_setupdlg_title");
  dialog_.reset(mui::MuDialog::create(kDialogId, title, {dialogUnits(kWidth), dialogUnits(kHeight)}, kDialogFlags,
                                      nullptr, nullptr));
  banner_ = mui::MuImage::create(dialog_.get(), nullptr, kBanner, {dialogUnits(kWidth), dialogUnits(kBannerHeight)});
  pager_ = mui::MuPager::create(dialog_.get(), nullptr, 1);
  aboutDialog_ = std::make_unique<mui::MuAboutDialog>(dialog_.get(), nullptr, nullptr);
  aboutDialog_->setLinkReceiver(&aboutLinks_);
  dialogObservation_.observe(dialog_.get(), this);
  dialog_->setCloseCallback(this);

  mui::MuFont& font = dialog_->font();
  font.size = kFontSize;
  font.weight = kFontWeight;
  dialog_->setBackgroundColour("contentBg");
  dialog_->setColour("contentText");
  dialog_->setPanelMode(banner_, mui::MuDialog::kTopPanel);

  enter<InitialPage>();
  dialog_->layoutNow();

  // The bar's items without a callback of their own, About among them,
  // come to menuAction.
  if (ui::MenuBar* bar = dialog_->appMenuBar(this)) (void)bar->aboutItem(0);
}

SetupDlg::~SetupDlg() {
  quitTimer_.cancel();
  freeTimer_.cancel();
  // Nothing reaches a page from here on: its timers, packages and helper
  // requests are forgotten before what they refer to goes.
  deactivatePages();
  // A package may still be downloading or redeeming: it stops and reports
  // nothing while the pages and the helper client go.
  abandonPackages();
  helperClient_.reset();
  dialogObservation_.reset();
  dialog_->setCloseCallback(nullptr);
  aboutLinks_.endBox();
  aboutDialog_.reset();
  while (!droppedPackages_.empty()) droppedPackages_.pop_back();
  urlScheme_.reset();
  // The error page first, the initial page last.
  for (size_t kind = kPageKinds; kind-- > 0;) pages_[kind].reset();
  droppedPages_.clear();
  dialog_.reset();
  capsClient_.reset();
  hostedClient_ = plat::LinkedPtr<hosted::HostedClient>();
  httpClient_.reset();
}

namespace {

// The trusted certificates, parsed from their PEM text when first asked
// for: parsing the bundle (some 140 certificates) was most of the wizard's
// start, and its first page needs none of them.  The text is read at
// once, so a file that cannot be read still fails the start.
// The trusted certificates, read and parsed when a connection first asks
// for them: a wizard that connects nowhere never reads the bundle.
class PemCertLookup final : public ssl::SslCertLookup {
 public:
  using Source = std::function<std::string()>;
  explicit PemCertLookup(Source source) noexcept : source_(std::move(source)) {}
  plat::LinkedPtr<ssl::SslCertificate> findBySubject(size_t len, const unsigned char* subject) override {
    return parsed().findBySubject(len, subject);
  }
  std::vector<plat::LinkedPtr<ssl::SslCertificate>> list() override { return parsed().list(); }

 private:
  // Asked for from the connections' threads too.
  ssl::SslCertLookupCustom& parsed() {
    std::call_once(parsed_, [this] {
      const std::string pem = source_();
      for (const auto& cert : ssl::SslCertificate::loadPemFile(pem.data(), pem.size())) certs_.addCertificate(cert);
      source_ = nullptr;
    });
    return certs_;
  }

  Source source_;
  std::once_flag parsed_;
  ssl::SslCertLookupCustom certs_;
};

}  // namespace

void SetupDlg::loadTrustedCerts() {
  PemCertLookup::Source source;
  const char* file = certsPem.getValue();
  if (qoutil::testFeaturesEnabled() && file && *file) {
    // Read at once, so that a file that cannot be read stops the wizard
    // with its reason.
    vlog().debug("Using trusted certs from %s", file);
    plat::FilePtr in;
    in.open(file, plat::FilePtr::kRead);
    const plat::MBuf<unsigned char> text = in.readAll(kMaxCertsFile);
    source = [pem = std::string(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(text.count()))] {
      return pem;
    };
  } else {
    vlog().debug("Using trusted certs from built-in resource");
    source = [] {
      const plat::Resource resource = plat::getResource(kCertsResource);
      return resource.data ? std::string(reinterpret_cast<const char*>(resource.data), resource.size) : std::string();
    };
  }
  std::unique_ptr<http::NativeHttpClient> client(
      http::createHttpClient(std::make_unique<PemCertLookup>(std::move(source))));
  client->setAllowPlainHttp(qoutil::testFeaturesEnabled());
  httpClient_ = std::move(client);
}

void SetupDlg::show() {
  removeInstallerDir();
  // Said of this window only, before any display shows it: whoever waits
  // for the wizard's window (scripts/run.sh) tells it from a box that
  // shows in its place (a bad argument's).  Without a display no window is
  // ordered front, and the log says nothing of one.
  if (appkit::windowServer()) vlog().info("The wizard's window is ordered front");
  dialog_->setVisible(true);
  banner_->setFocus();
}

// ---- Pages ----

template <typename P>
P* SetupDlg::page() const noexcept {
  return static_cast<P*>(pages_[static_cast<size_t>(P::kKind)].get());
}

InitialPage* SetupDlg::initialPage() const noexcept { return page<InitialPage>(); }
DownloadPage* SetupDlg::downloadPage() const noexcept { return page<DownloadPage>(); }
InstallPage* SetupDlg::installPage() const noexcept { return page<InstallPage>(); }
SignInChoosePage* SetupDlg::signInChoosePage() const noexcept { return page<SignInChoosePage>(); }
SigningInPage* SetupDlg::signingInPage() const noexcept { return page<SigningInPage>(); }
ApplyTokenPage* SetupDlg::applyTokenPage() const noexcept { return page<ApplyTokenPage>(); }
SettingsPage* SetupDlg::settingsPage() const noexcept { return page<SettingsPage>(); }
ErrorPage* SetupDlg::errorPage() const noexcept { return page<ErrorPage>(); }

bool SetupDlg::isShown(const Page* page) noexcept {
  // The whole ancestry, the dialog included: a launched wizard is hidden
  // while its last page still stands in the pager.
  return page && page->isActive() && page->root()->isShown();
}

void SetupDlg::showPage(Page* page) {
  // A page's box belongs to the page: it does not stay over the next one
  // (a callback accepted under the signing-in page's box).
  for (const std::unique_ptr<Page>& other : pages_) {
    if (other && other.get() != page) other->endFailedOpenBox();
  }
  const int32_t count = pager_->childCount();
  int32_t index = 0;
  while (index < count && pager_->childAt(index) != static_cast<mui::MuElement*>(page->root())) ++index;
  pager_->setPage(index);
}

void SetupDlg::install(PageKind kind, std::unique_ptr<Page> page) {
  drop(kind);
  Page* shown = page.get();
  pages_[static_cast<size_t>(kind)] = std::move(page);
  showPage(shown);
  shown->start();
}

void SetupDlg::drop(PageKind kind) noexcept {
  std::unique_ptr<Page>& slot = pages_[static_cast<size_t>(kind)];
  if (!slot) return;
  slot->deactivate();
  droppedPages_.push_back(std::move(slot));
  scheduleFree();
}

void SetupDlg::abandonPackages() noexcept {
  while (!packages_.empty()) {
    packages_.back()->abandon();
    droppedPackages_.push_back(std::move(packages_.back()));
    packages_.pop_back();
  }
}

void SetupDlg::dropPackages() noexcept {
  abandonPackages();
  scheduleFree();
}

void SetupDlg::scheduleFree() noexcept {
  if (!droppedPages_.empty() || !droppedPackages_.empty()) freeTimer_.start(0);
}

void SetupDlg::freeDropped() noexcept {
  if (ui::AppLoop::modalLoopRuns()) {
    freeTimer_.start(kModalRetryMs);
    return;
  }
  droppedPages_.clear();
  while (!droppedPackages_.empty()) droppedPackages_.pop_back();
}

// ---- Outcomes ----

void SetupDlg::startDownload(const Page* from) { report(from, StartDownload{}); }
void SetupDlg::downloadFinished(const Page* from, const plat::Exception& result) {
  report(from, DownloadFinished{&result});
}
void SetupDlg::downloadCancelled(const Page* from) { report(from, DownloadCancelled{}); }
void SetupDlg::installFinished(const Page* from, const char* error, CommandOutput detail) {
  report(from, InstallFinished{error, detail});
}
void SetupDlg::signInChosen(const Page* from, bool trial) { report(from, SignInChosen{trial}); }
void SetupDlg::signingInEnded(const Page* from, bool timedOut) { report(from, SigningInEnded{timedOut}); }
void SetupDlg::tokenApplied(const Page* from, const plat::Exception& result) { report(from, TokenApplied{&result}); }
void SetupDlg::launch(const Page* from) { report(from, Launch{}); }
void SetupDlg::backToInitial(const Page* from) { report(from, BackToInitial{}); }

void SetupDlg::report(const Page* from, const Outcome& outcome) {
  if (!isShown(from)) {
    vlog().debug("Ignored an outcome of the page %s, which does not show", from ? from->id() : "(none)");
    return;
  }
  if (endAfterInstall_) {
    // Nobody sees the window any more: the installation's result is the
    // last thing the road hears.
    if (const auto* finished = std::get_if<InstallFinished>(&outcome))
      vlog().info("The installation ended %s%s", finished->error ? "with the error: " : "successfully",
                  finished->error ? finished->error : "");
    endNow("The display went away", 1);
    return;
  }
  std::visit([this](const auto& what) { act(what); }, outcome);
}

void SetupDlg::act(const StartDownload&) {
  packages_.push_back(std::make_unique<PkgSvr>(helperClient_.get(), httpClient_.get()));
  enter<DownloadPage>();
}

void SetupDlg::act(const DownloadFinished& outcome) {
  if (isFailure(*outcome.result)) {
    showError(outcome.result->str(), nullptr);
    return;
  }
  enter<InstallPage>();
  bool install = false;
  for (const std::unique_ptr<Pkg>& pkg : packages_) install = install || pkg->installFlag();
  if (install) {
    installPage()->showElevating();
    // A launch that fails at once reports from inside, and the error page
    // then replaces the install page.
    helperClient_->launch();
  } else {
    installPage()->helperReady();
  }
}

void SetupDlg::act(const DownloadCancelled&) { showError(loc::translate("qoSetup_download_cancelled"), nullptr); }

// The helper answers the install page that asked for it, which may have
// gone meanwhile: a close clicked while the administrator's prompt held
// the wizard comes in beside this report, and then nothing is installed.
void SetupDlg::helperLaunched() {
  InstallPage* page = installPage();
  if (!isShown(page)) {
    vlog().info("The helper is ready, but no install page shows: nothing is installed");
    return;
  }
  page->helperReady();
}

void SetupDlg::helperLaunchFailed(const plat::Exception& error) {
  vlog().error("Helper launch failed: %s", plat::FormattedText(error).text);
  // The installation waited for has no result to come.
  if (endAfterInstall_) {
    endNow("The display went away", 1);
    return;
  }
  // A wizard already closed or launched shows no error page.
  if (!dialog_->isShown()) return;
  showError(loc::translate("qoSetup_install_elevation_failed"), nullptr);
}

void SetupDlg::act(const InstallFinished& outcome) {
  if (outcome.error) {
    showError(outcome.error, outcome.detail);
  } else if (signInOffered()) {
    enter<SignInChoosePage>(false);
  } else {
    launchNow();
  }
}

bool SetupDlg::signInOffered() {
  if (forceSignInAvailable.getValue()) return true;
  if (packages_.empty()) return false;
  return !helperClient_->haveCloudCredsSvr();
}

void SetupDlg::act(const SignInChosen& outcome) {
  vlog().info("Sign in chosen, trial %d", outcome.trial ? 1 : 0);
  if (!urlScheme_) {
    try {
      urlScheme_ = std::make_unique<os::UrlSchemeRegistration>(kUrlScheme, 1);
    } catch (const plat::Exception& e) {
      vlog().error("Error registering URL scheme: %s", plat::FormattedText(e).text);
      showError(e.str(), nullptr);
      return;
    }
  }
  enter<SigningInPage>(outcome.trial);
}

// A late time-out of a page the user has left (or that a callback has
// moved on from) is not from the page shown: it changes nothing.
void SetupDlg::act(const SigningInEnded& outcome) {
  vlog().info("Signing in/up %s", outcome.timedOut ? "timed out" : "abandoned");
  enter<SignInChoosePage>(outcome.timedOut);
}

void SetupDlg::uriReceived(const char* uri) {
  SigningInPage* signingIn = signingInPage();
  if (!isShown(signingIn)) throw plat::Exception("URI received when not showing SigningInPage");
  // A refusal throws here and leaves every page as it was.
  io::UriParams ticket = parseSignInCallback(uri, SigningInPage::state());
  // Accepted: the time-out would send the user back to the sign-in
  // choice during the join.
  signingIn->stopTimeout();
  enter<ApplyTokenPage>(std::move(ticket));
}

void SetupDlg::act(const TokenApplied& outcome) {
  if (isFailure(*outcome.result)) {
    showError(outcome.result->str(), nullptr);
    return;
  }
  enter<SettingsPage>();
}

void SetupDlg::act(const Launch&) { launchNow(); }

void SetupDlg::launchNow() {
  try {
    vlog().info("Launching");
    for (const std::unique_ptr<Pkg>& pkg : packages_) pkg->launch();
    // The launch has gone out: the road ends here, as on a close, and a
    // second activation of the button that launched reaches nothing.
    deactivatePages();
    dialog_->setVisible(false);
    vlog().info("Exiting");
    quitTimer_.start(kLaunchQuitMs);
  } catch (const plat::Exception& e) {
    vlog().error("Error launching: %s", plat::FormattedText(e).text);
    showError(e.str(), nullptr);
  }
}

void SetupDlg::showError(const char* message, CommandOutput detail) {
  enter<ErrorPage>();
  if (message) errorPage()->setMessage(message, detail);
  for (size_t kind = 0; kind < kPageKinds; ++kind) {
    if (kind != static_cast<size_t>(PageKind::kInitial) && kind != static_cast<size_t>(PageKind::kError))
      drop(static_cast<PageKind>(kind));
  }
  dropPackages();
  helperClient_->cancel();
}

void SetupDlg::act(const BackToInitial&) {
  removeInstallerDir();
  showPage(initialPage());
}

hostedremoteaccess::CapsClient* SetupDlg::capsClient() {
  if (capsClient_) return capsClient_.get();
  plat::LinkedPtr<hosted::HostedEndpoint> endpoint = cloudEndpoint();
  // The entry fills it from the cloud configuration; a client over none
  // would fail on its first use, far from the cause.
  if (!endpoint) throw plat::Exception("No cloud endpoint");
  hostedClient_ = plat::LinkedPtr<hosted::HostedClient>(new hosted::HostedClient(endpoint, nullptr));
  capsClient_ = std::make_unique<hostedremoteaccess::CapsClient>(endpoint, hostedClient_.get());
  return capsClient_.get();
}

// ---- Closing and ending ----

void SetupDlg::notify(mui::MuElement* element, mui::MuEvent event) {
  if (event != mui::kEventDialogClosed || element != dialog_.get()) return;
  vlog().info("Dialog closed");
  // The road ends here: no page acts on what arrives before the program
  // has ended (a download completing would start the install as root).
  deactivatePages();
  quitTimer_.start(kCloseQuitMs);
}

void SetupDlg::deactivatePages() noexcept {
  for (const std::unique_ptr<Page>& page : pages_) {
    if (page) page->deactivate();
  }
}

bool SetupDlg::queryClose(mui::MuDialog*) { return endAllowed("Closing"); }

bool SetupDlg::endAllowed(const char* way) const {
  if (!(installPage() && installPage()->isInstalling())) return true;
  // Said in the log, so that a close or quit that seems to do nothing has
  // its reason somewhere.
  vlog().info("%s is refused while the installation runs", way);
  return false;
}

bool SetupDlg::quitRequested() {
  if (!endAllowed("Quitting")) return false;
  vlog().info("Quit");
  deactivatePages();
  return true;
}

void SetupDlg::endWithoutAsking(const char* way) noexcept {
  vlog().info("%s: the road ends", way);
  deactivatePages();
}

void SetupDlg::endNow(const char* way, int code) {
  endWithoutAsking(way);
  quitTimer_.cancel();
  os::AppLoop::quit(code);
}

void SetupDlg::displayLost() {
  displayGone_ = true;
  if (!(installPage() && installPage()->isInstalling())) {
    endNow("The display went away", 1);
    return;
  }
  // The installer runs as root and is not abandoned half-way: ending now
  // would stop it as the helper's pipe closes.
  vlog().info("The display went away during the installation: the wizard ends once the installer has");
  endAfterInstall_ = true;
}

void SetupDlg::menuAction(ui::Menu::Item*) { aboutDialog_->dialog()->setVisible(true); }

mui::MuDialog* SetupDlg::AboutBox::failedOpenOwner() { return dlg_->aboutDialog_->dialog(); }

bool SetupDlg::AboutBox::showsFailedOpens() { return dlg_->aboutDialog_ && dlg_->aboutDialog_->dialog()->isVisible(); }

const char* SetupDlg::AboutBox::openFailedMessage() const { return loc::translate("qoSetup_openurl_failed"); }

bool SetupDlg::timerExpired(plat::Timer* timer) {
  if (timer == &freeTimer_) {
    freeDropped();
  } else {
    os::AppLoop::quit(0);
  }
  return false;
}

}  // namespace qoSetup

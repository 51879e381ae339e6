// The wizard dialog in this process, on the macOS toolkit backend and the
// windowing façade: its construction, the initial and error pages, the
// transitions, and the pages and packages it drops while their own
// callbacks run (a click on their button, the helper's report, a modal box
// opened inside the page's click), which the sanitized build checks.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "libs/hosted/HostedEndpoint.h"
#include "libs/hostedremoteaccess/CredentialsFile.h"
#include "libs/qoSetup/ApplyTokenPage.h"
#include "libs/qoSetup/DownloadPage.h"
#include "libs/qoSetup/ErrorPage.h"
#include "libs/qoSetup/InitialPage.h"
#include "libs/qoSetup/InstallPage.h"
#include "libs/qoSetup/Pkg.h"
#include "libs/qoSetup/PkgSvr.h"
#include "libs/qoSetup/SettingsPage.h"
#include "libs/qoSetup/SetupComms.h"
#include "libs/qoSetup/SetupDlg.h"
#include "libs/qoSetup/SignInPages.h"
#include "libs/qoSetup/StartMuiMac.h"
#include "libs/qoSetup/WorkDir.h"
#include "libs/qoSetup/tests/SetupTestSupport.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Injector.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/TextView.h"
#include "platform/appkit/Window.h"
#include "platform/launchsvc/LaunchServices.h"
#include "qocore/base/loc/Localize.h"
#include "qocore/base/os/AppLoop.h"
#include "qocore/base/os/unix/UnixIo.h"
#include "qocore/base/plat/Configuration.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/File.h"
#include "qocore/base/plat/Resource.h"
#include "qocore/base/plat/ScopeExit.h"
#include "qocore/base/plat/Timer.h"
#include "qocore/base/plat/UniqueFd.h"
#include "qocore/uilibs/mui/MuControls.h"
#include "qocore/uilibs/mui/MuDialog.h"
#include "qocore/uilibs/mui/MuLayout.h"
#include "qocore/uilibs/mui/MuMessageBox.h"
#include "qocore/uilibs/mui/MuPager.h"
#include "qocore/uilibs/mui/MuText.h"
#include "qocore/uilibs/mui/Mui.h"
#include "qocore/uilibs/mui/MuiComms.h"
#include "qocore/uilibs/mui/mac/MuCommonMac.h"
#include "qocore/uilibs/mui/mac/MuDialogMac.h"
#include "qocore/uilibs/mui/mac/MuTextMac.h"
#include "qocore/uilibs/ui/Menu.h"
#include "qocore/uilibs/ui/mac/MenuMac.h"
#include "testing/BootstrapFixture.h"
#include "testing/DesktopFixtures.h"
#include "testing/FailureOf.h"
#include "testing/LogCapture.h"
#include "testing/MockCloud.h"

namespace {

using testing::Contains;
using testing::EndsWith;
using testing::HasSubstr;

constexpr const char kQuietInstaller[] = "#!/bin/sh\nexit 0\n";

// A resource of the test's own, kept for the process (the cache keeps
// pointers to it); null data makes it missing.
void setResource(const char* name, const std::string* text) {
  plat::registerResource(name, text ? static_cast<uint32_t>(text->size()) : 0, text ? text->data() : nullptr);
}

const std::string kLangs = "de es fr en pt\n";
const std::string kLangDescs =
    "Deutsch\nEspa\xc3\xb1ol\nFran\xc3\xa7"
    "ais\nEnglish\nPortugu\xc3\xaas\n";

// Runs a step from the loop, also from a modal loop nested in it.
class Later : public plat::Timer::Callback {
 public:
  explicit Later(std::function<void()> step) : step_(std::move(step)) {}
  void start(int ms) { timer_.start(ms); }
  bool timerExpired(plat::Timer*) override {
    step_();
    return false;
  }

 private:
  std::function<void()> step_;
  plat::Timer timer_{this};
};

// The helper's answer to a features request, used as a barrier.
struct FeaturesBarrier : qoSetup::AdminHelperClient::GetCapsFeaturesCallback {
  void capsFeaturesResult(const plat::Exception&, const plat::StringSet&) override { answered = true; }
  bool answered = false;

  // Last: revokes this object's weak pointers first.
  plat::WeakFactory<FeaturesBarrier> weak_{this};
};

// The program's loop, serving the test's until the wizard ends it, and
// answering the exit code of the quit as the real loop does.  `start` runs
// first, inside the loop, as the program's first events would.  A wizard
// that never ends it fails the test instead of hanging it.
using ServeUntil = std::function<bool(const std::function<bool()>&)>;
class ProgramLoop : public os::AppLoop::Impl {
 public:
  explicit ProgramLoop(ServeUntil serveUntil, std::function<void()> start = {})
      : serveUntil_(std::move(serveUntil)), start_(std::move(start)) {}
  int run() override {
    if (start_) start_();
    if (!serveUntil_([this] { return quit_; })) {
      ADD_FAILURE() << "the wizard did not end the program's loop";
      return -1;
    }
    return os::AppLoop::exitCode();
  }
  void quit() override { quit_ = true; }

 private:
  ServeUntil serveUntil_;
  std::function<void()> start_;
  bool quit_ = false;
};

// Whether a helper command has ended.
struct CommandEnd : qoSetup::AdminHelperClient::RunCmdCallback {
  void cmdResult(int, const plat::Exception&) override { ended = true; }
  void cmdOutput(int, const uint8_t*) override {}
  bool ended = false;

  // Last: revokes this object's weak pointers first.
  plat::WeakFactory<CommandEnd> weak_{this};
};

// The element of a registered dialog by its id and a path inside it.
mui::MuElement* registered(const char* id, const char* path) {
  for (const auto& [serial, element] : mui::Mui::instance()->registry()) {
    if (element->id() && std::string(element->id()) == id) return element->findElement(path);
  }
  return nullptr;
}

// Every rich text below the element, in order.
std::string textsOf(mui::MuElement* element) {
  std::string out;
  if (auto* text = dynamic_cast<mui::MuText*>(element)) out += text->text();
  if (auto* container = dynamic_cast<mui::MuContainer*>(element)) {
    for (int32_t i = 0; i < container->childCount(); ++i) out += textsOf(container->childAt(i));
  }
  return out;
}

class SetupDlgTest : public setup_test::HelperTest {
 protected:
  void SetUp() override {
    HelperTest::SetUp();
    appkit::Application::reset();
    appkit::inject::mainDisplay(1440, 900, 1);
    qoSetup::startMuiMac();
    // The translations follow `Locale`, as after product initialisation.
    loc::Localize::instance().init({});
    setResource("langs.txt", &kLangs);
    setResource("langDescs.txt", &kLangDescs);
    setup_test::writeFileAt(root_ + "/usr/sbin/installer", kQuietInstaller, 0755);
    // No case may reach the machine's own opener (the portal page, the
    // status display).
    launchsvc::setOpener(opener_.path());
    // The portal is a URL the opener takes: one it refused would be told
    // in a box, which waits for an answer.
    set("_PortalUri", "https://portal.corvane.example");
  }
  void TearDown() override {
    releaseInstaller();
    dlg_.reset();
    automation_.reset();
    cloud_.reset();
    launchsvc::setOpener(nullptr);
    // The helpers launched end once their pipe has closed.
    HelperTest::TearDown();
    for (const char* name : {"SvrUri", "Locale", "_ForceSignInAvailable", "_PortalUri"}) {
      plat::ConfigParameter* p = plat::Configuration::global().findParam(name);
      if (p) {
        p->unsetParam(plat::ConfigParameter::kPreference);
        p->unsetParam(plat::ConfigParameter::kPolicy);
      }
    }
    setResource("cacerts.pem", nullptr);
    loc::Localize::instance().updateLocales();
    appkit::Application::reset();
  }

  // The wizard, shown as the program shows it at once: a dialog that does
  // not show acts on no page's outcome.
  qoSetup::SetupDlg& dlg() {
    if (!dlg_) {
      dlg_ = std::make_unique<qoSetup::SetupDlg>();
      dlg_->show();
    }
    return *dlg_;
  }
  // The page whose root the pager shows.
  mui::MuElement* current() { return dlg().pager()->childAt(dlg().pager()->current()); }
  mui::MuElement* find(const char* path) { return dlg().dialog()->findElement(path); }
  std::string label(const char* path) {
    mui::MuElement* element = find(path);
    return element && element->label() ? element->label() : "(none)";
  }
  bool click(const char* path) {
    mui::MuElement* element = find(path);
    return element && element->performAction("click", nullptr);
  }
  static void set(const char* name, const std::string& value, int priority = plat::ConfigParameter::kPolicy) {
    ASSERT_TRUE(plat::Configuration::global().setParam(name, value.c_str(), priority)) << name;
  }
  // A package whose installer the mock cloud serves over HTTPS, trusted
  // through the test's certificates in place of the built-in ones.
  void serveInstaller(yarl_test::MockCloud& cloud) {
    static const std::string* pem = new std::string(yarl_test::testPkiFile("root.pem"));
    setResource("cacerts.pem", pem);
    setup_test::writeFileAt(cloud.folder() + "/www/dl/YarlServer.pkg", "package\n");
    set("SvrUri", cloud.base() + "/dl/YarlServer.pkg");
  }

  // Serves the test's loop until done() holds, for the program's loop.
  ServeUntil serveUntil() {
    return [this](const std::function<bool()>& done) { return runUntil(done); };
  }

  // What a click on a page that no longer shows must not change.
  struct Wizard {
    // The page shown: its root, which a page of the same kind replaces.
    const mui::MuElement* shown;
    std::string page;
    bool visible;
    std::vector<const qoSetup::Pkg*> packages;
    // The requests the helper has read, in order.
    std::vector<std::string> helperRead;
    bool operator==(const Wizard&) const = default;
    friend void PrintTo(const Wizard& w, std::ostream* out) {
      *out << "page " << w.page << (w.visible ? "" : " (hidden)") << ", " << w.packages.size()
           << " package(s), helper read";
      for (const std::string& name : w.helperRead) *out << " " << name;
    }
  };
  Wizard state(yarl_test::LogCapture& capture) {
    Wizard wizard{current(), current()->id(), dlg().dialog()->isVisible(), {}, {}};
    for (size_t i = 0; i < dlg().packageCount(); ++i) wizard.packages.push_back(dlg().package(i));
    const std::string prefix = "AdminHelper: read message ";
    auto read = [&] {
      std::vector<std::string> names;
      for (const yarl_test::LogRecord& r : capture.from("Admin")) {
        if (r.text.rfind(prefix, 0) == 0) names.push_back(r.text.substr(prefix.size()));
      }
      return names;
    };
    if (dlg().helperClient()->isLaunched()) {
      // The helper reads in order and logs in order: once its line for
      // this request is in, so is every line for a request sent before.
      const size_t before = read().size();
      FeaturesBarrier barrier;
      dlg().helperClient()->getCapsFeatures(&barrier);
      EXPECT_TRUE(runUntil([&] {
        const std::vector<std::string> names = read();
        return barrier.answered && names.size() > before && names.back() == "GetCapsFeatures";
      }));
    }
    for (const std::string& name : read()) {
      if (name != "GetCapsFeatures") wizard.helperRead.push_back(name);
    }
    return wizard;
  }

  // The automation server's reply to the line, as a test driver gets it.
  std::string automate(const std::string& line) {
    if (!automation_) {
      automation_ = std::make_unique<mui::MuiComms>(nullptr, -1, 0);
      automation_->setListening(true);
    }
    plat::UniqueFd client(os::connectUnix(automation_->socketName(), false, false));
    const std::string request = line + "\n";
    EXPECT_EQ(::write(client.get(), request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::string reply;
    EXPECT_TRUE(runUntil([&] {
      char bytes[256];
      const ssize_t n = ::recv(client.get(), bytes, sizeof(bytes), MSG_DONTWAIT);
      if (n > 0) reply.append(bytes, static_cast<size_t>(n));
      return reply.size() >= 2 && reply.compare(reply.size() - 2, 2, "\n\n") == 0;
    }));
    return reply;
  }

  // ---- The pages of the table ----

  // A download that never ends: a listener that takes the connection and
  // never answers the TLS handshake.
  void toDownloading() {
    silent_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent_.get(), 8), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(silent_.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    set("SvrUri", "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/yarl.pkg");
    EXPECT_TRUE(click("initial.install"));
    ASSERT_NE(dlg().downloadPage(), nullptr);
  }
  // The installer waits until the test releases it (releaseInstaller).
  void toInstalling() {
    const std::string hold = root_ + "/usr/sbin/hold";
    if (!plat::pathExists(hold.c_str())) {
      ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
    }
    setup_test::writeFileAt(root_ + "/usr/sbin/installer", "#!/bin/sh\nexec cat \"$(dirname \"$0\")/hold\"\n", 0755);
    holding_ = true;
    toInstalled([&] { return dlg().installPage() && dlg().installPage()->isInstalling(); });
  }
  void toSignInChoice() {
    setup_test::writeFileAt(root_ + "/usr/sbin/installer", kQuietInstaller, 0755);
    toInstalled([&] { return dlg().signInChoosePage() != nullptr; });
  }
  // One cloud for every row of a table, its certificates trusted by every
  // dialog built afterwards.
  void startCloud() {
    yarl_test::MockCloud::Options options;
    options.lifetimeSecs = 240;
    cloud_ = std::make_unique<yarl_test::MockCloud>(options);
    serveInstaller(*cloud_);
  }
  void toInstalled(const std::function<bool()>& reached) {
    serveInstaller(*cloud_);
    EXPECT_TRUE(click("initial.install"));
    ASSERT_TRUE(runUntil(reached));
  }
  void toSigningIn() {
    toSignInChoice();
    EXPECT_TRUE(click("signInChoose.signIn.btn"));
    ASSERT_NE(dlg().signingInPage(), nullptr);
  }
  // Without a package: the accepted callback redeems nothing.
  void toSettings() {
    set("_ForceSignInAvailable", "1");
    setup_test::installFinished(dlg(), nullptr, nullptr);
    plat::Configuration::global().findParam("_ForceSignInAvailable")->unsetParam(plat::ConfigParameter::kPolicy);
    EXPECT_TRUE(click("signInChoose.signIn.btn"));
    dlg().uriReceived(
        (std::string(qoSetup::kUrlScheme) + ":///install?state=" + qoSetup::SigningInPage::state() + "&server=t")
            .c_str());
    ASSERT_TRUE(runUntil([&] { return dlg().settingsPage() != nullptr; }));
  }
  void toError() { dlg().showError("Stopped", nullptr); }
  void toTriedAgain() {
    toError();
    EXPECT_TRUE(click("error.retry"));
  }
  // Ends the waiting installer's command, once it has started.
  // What the wizard's channel sends a new client before it closes the
  // connection (the whole exchange when it does not close it).
  std::string channelAnswer() {
    plat::UniqueFd peer(os::connectUnix(qoSetup::SetupComms::socketPath().c_str(), false, false));
    std::string got;
    bool closed = false;
    EXPECT_TRUE(runUntil([&] {
      pollfd p{peer.get(), POLLIN, 0};
      if (::poll(&p, 1, 0) != 1) return false;
      char bytes[16];
      const ssize_t n = ::read(peer.get(), bytes, sizeof bytes);
      if (n > 0) got.append(bytes, static_cast<size_t>(n));
      closed = n <= 0;
      return closed;
    }));
    return got;
  }

  void releaseInstaller() {
    if (!std::exchange(holding_, false)) return;
    plat::UniqueFd writer;
    EXPECT_TRUE(runUntil([&] {
      writer.reset(::open((root_ + "/usr/sbin/hold").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      return static_cast<bool>(writer);
    }));
  }

  yarl_test::RecordingOpener opener_;
  std::unique_ptr<yarl_test::MockCloud> cloud_;
  plat::UniqueFd silent_;
  bool holding_ = false;
  std::unique_ptr<mui::MuiComms> automation_;
  std::unique_ptr<qoSetup::SetupDlg> dlg_;
};

TEST_F(SetupDlgTest, TheDialogHasItsBannerAboveThePagerThatShowsTheInitialPage) {
  // Built, not shown yet.
  dlg_ = std::make_unique<qoSetup::SetupDlg>();
  mui::MuDialog* dialog = dlg().dialog();
  EXPECT_STREQ(dialog->id(), "SetupDlg");
  auto* mac = dynamic_cast<mui::MuDialogMac*>(dialog);
  ASSERT_NE(mac, nullptr);
  EXPECT_STREQ(mac->window()->title(), "Corvane Server Setup");
  EXPECT_EQ(dialog->dialogFlags(), 3u);
  // 1020 by 120 units, scaled by the text size factor (115) and ppmm (4).
  auto* banner = dynamic_cast<mui::MuImage*>(dialog->childAt(0));
  ASSERT_NE(banner, nullptr);
  EXPECT_STREQ(banner->image(), "yarlconnectbanner");
  EXPECT_EQ(banner->id(), nullptr);
  EXPECT_EQ(dialog->childAt(1), dlg().pager());
  const mui::MuFont& font = dialog->getFont();
  EXPECT_EQ(font.size, 120);
  EXPECT_EQ(font.weight, 400);
  EXPECT_STREQ(font.background.c_str(), "contentBg");
  EXPECT_STREQ(font.colour.c_str(), "contentText");

  EXPECT_EQ(current(), static_cast<mui::MuElement*>(dlg().initialPage()->root()));
  EXPECT_EQ(dlg().pendingFrees(), 0u);
  EXPECT_FALSE(dialog->isVisible());
  dlg().show();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(dlg().queryClose(dialog));
}

TEST_F(SetupDlgTest, TheInitialPageSelectsTheFirstLanguageOfTheLocaleSearchList) {
  const std::string oneCode = "en\n";
  const std::string oneDesc = "English\n";
  struct Case {
    const char* locale;
    const std::string* codes;
    const std::string* descs;
    int32_t selected;
    bool shown;
  };
  // clang-format off
  const Case cases[] = {
      {"fr_FR", &kLangs, &kLangDescs, 2, true},
      {"pt_BR", &kLangs, &kLangDescs, 4, true},
      // Not in the list: the search list goes on with "en_US" and "en".
      {"ja_JP", &kLangs, &kLangDescs, 3, true},
      // One code is chosen whatever the locale.
      {"de_DE", &oneCode, &oneDesc, 0, true},
      // No list: a hidden, empty choice.
      {"de_DE", nullptr, nullptr, -1, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    set("Locale", c.locale, plat::ConfigParameter::kPreference);
    setResource("langs.txt", c.codes);
    setResource("langDescs.txt", c.descs);
    dlg_.reset();
    auto* langs = dynamic_cast<mui::MuChoice*>(find("initial.langs"));
    ASSERT_NE(langs, nullptr);
    EXPECT_EQ(langs->getSelected(), c.selected);
    EXPECT_EQ(langs->isVisible(), c.shown);
    EXPECT_EQ(langs->itemCount(), c.codes ? static_cast<int32_t>(dlg().initialPage()->codes().size()) : 0);
  }
}

TEST_F(SetupDlgTest, ChoosingALanguageSetsLocaleAtPolicyPriorityAndEveryTextAtOnce) {
  EXPECT_EQ(label("initial.install"), "Accept and Install");
  EXPECT_THAT(label("initial.eula"), HasSubstr("End User License Agreement"));
  mui::MuElement* langs = find("initial.langs");
  ASSERT_TRUE(langs->performAction("select", "0"));
  plat::ConfigParameter* locale = plat::Configuration::global().findParam("Locale");
  ASSERT_TRUE(locale->hasValueAt(plat::ConfigParameter::kPolicy));
  EXPECT_STREQ(locale->getValueStrAt(plat::ConfigParameter::kPolicy).c_str(), "de");
  EXPECT_EQ(label("initial.install"), "Akzeptieren und installieren");
  EXPECT_THAT(label("initial.eula"), HasSubstr("Endbenutzer-Lizenzvereinbarung"));
  EXPECT_STREQ(dynamic_cast<mui::MuDialogMac*>(dlg().dialog())->window()->title(), "Corvane Server Setup");
  // The agreement's links follow the product's address.
  auto* eula = dynamic_cast<mui::MuText*>(find("initial.eula"));
  ASSERT_EQ(eula->links().size(), 2u);
  EXPECT_THAT(eula->links()[0].c_str(), testing::EndsWith("/legal/#eulas"));
  EXPECT_THAT(eula->links()[1].c_str(), testing::EndsWith("/legal/#privacy"));
  // Pages built later speak it too.
  dlg().showError("x", nullptr);
  EXPECT_THAT(label("error.text1"), HasSubstr("Installation fehlgeschlagen"));
}

TEST_F(SetupDlgTest, TheErrorPageShowsTheMessageAndOffersTheOutputOnlyWhenThereIsSome) {
  struct Case {
    const char* message;
    const char* detail;
    const char* shown;
    bool outputButton;
  };
  // clang-format off
  const Case cases[] = {
      {"Installer <failed> & stopped", "line 1\nline 2\n", "Installer &lt;failed&gt; &amp; stopped", true},
      {"Installer failed", "", "Installer failed", false},
      {"Installer failed", nullptr, "Installer failed", false},
      // No message: the detail stays empty.
      {nullptr, nullptr, nullptr, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message ? c.message : "(none)");
    if (c.message) {
      setup_test::installFinished(dlg(), c.message, c.detail);
    } else {
      dlg().showError(nullptr, nullptr);
    }
    // The page replaced goes at the next turn of the loop.
    EXPECT_TRUE(runUntil([&] { return dlg().pendingFrees() == 0; }));
    EXPECT_EQ(current(), static_cast<mui::MuElement*>(dlg().errorPage()->root()));
    if (c.shown) {
      EXPECT_THAT(label("error.detail"), HasSubstr(c.shown));
    } else {
      EXPECT_EQ(label("error.detail"), "");
    }
    EXPECT_EQ(find("error.cmdOutBtn")->isVisible(), c.outputButton);
    EXPECT_THAT(label("error.text1"), HasSubstr("Installation failed"));
    EXPECT_THAT(label("error.text2"), HasSubstr("An error occurred while attempting to install Corvane Server"));
    EXPECT_THAT(label("error.support"), HasSubstr(qoSetup::kInstallHelpUrl));
  }
}

// The output box runs its modal loop inside the page's click; a failure
// reported meanwhile replaces the page, which is freed only once the box
// has ended.
TEST_F(SetupDlgTest, AnErrorPageReplacedWhileItsOutputBoxRunsIsFreedAfterTheBox) {
  dlg().showError("Installer failed", "the output\n");
  qoSetup::ErrorPage* first = dlg().errorPage();
  std::string boxText;
  size_t pendingInside = 0;
  Later close([&] {
    pendingInside = dlg().pendingFrees();
    mui::MuElement* ok = registered("messagebox", "main.buttons.ok");
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->performAction("click", nullptr));
  });
  Later replace([&] {
    boxText = textsOf(registered("messagebox", nullptr));
    dlg().showError("Elevation failed", nullptr);
    // The free timer (armed first) finds the modal loop running and waits.
    close.start(0);
  });
  replace.start(0);
  EXPECT_TRUE(click("error.cmdOutBtn"));
  EXPECT_THAT(boxText, HasSubstr("the output"));
  EXPECT_NE(dlg().errorPage(), first);
  EXPECT_EQ(pendingInside, 1u);
  EXPECT_TRUE(runUntil([&] { return dlg().pendingFrees() == 0; }));
  EXPECT_THAT(label("error.detail"), HasSubstr("Elevation failed"));
}

// The bottom edge of an element in its dialog's coordinates.
int64_t bottomInDialog(mui::MuElement* element) {
  int64_t y = int64_t{element->getSize().height};
  for (mui::MuElement* e = element; e && e->parent(); e = e->parent())
    y += e->getPosition().y + e->parent()->childOrigin().y;
  return y;
}

// The output box takes the size its output needs, up to 1200 by 800
// units; its OK lies at its bottom edge, under the output, which scrolls
// when longer; Escape ends it as OK does.
TEST_F(SetupDlgTest, TheOutputBoxTakesTheSizeItsOutputNeedsWithOkAtItsBottomAndEscapeEndsIt) {
  std::string lines;
  for (int i = 0; i < 2000; ++i) lines += "installer: step " + std::to_string(i) + "\n";
  struct Case {
    const char* name;
    std::string output;
    bool widest;
    bool highest;
  };
  const Case cases[] = {
      {"one short line", "installer: the disk is full\n", false, false},
      {"2000 lines", lines, false, true},
      {"one line of 480,000 characters", std::string(480000, '7'), true, true},
  };
  const mui::Size most{qoSetup::units(1200), qoSetup::units(800)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dlg().showError("Installer failed", c.output.c_str());
    ASSERT_TRUE(runUntil([&] { return dlg().pendingFrees() == 0; }));
    mui::Size size{};
    int64_t okBottom = 0, outputBottom = -1;
    int32_t margin = 0, outputHeight = -1, textHeight = -1;
    bool shown = false, escaped = false;
    Later look([&] {
      auto* box = dynamic_cast<mui::MuDialog*>(registered("messagebox", nullptr));
      ASSERT_NE(box, nullptr);
      shown = box->isVisible();
      size = box->getSize();
      margin = box->margin();
      okBottom = bottomInDialog(registered("messagebox", "main.buttons.ok"));
      // The output's scrolling area and its text; a failure leaves them
      // -1, and the box is ended all the same.
      if (mui::MuElement* output = registered("messagebox", "main.frame.split.info.output")) {
        outputBottom = bottomInDialog(output);
        outputHeight = output->getSize().height;
        textHeight = registered("messagebox", "main.frame.split.info.output.msg")->getSize().height;
      }
      // Escape, handled at once; a box it leaves up is ended by its OK.
      appkit::inject::key(53, "\x1b");
      appkit::inject::handleQueued();
      escaped = !box->isVisible();
      if (!escaped) {
        EXPECT_TRUE(registered("messagebox", "main.buttons.ok")->performAction("click", nullptr));
      }
    });
    look.start(0);
    EXPECT_TRUE(click("error.cmdOutBtn"));
    EXPECT_TRUE(shown);
    EXPECT_TRUE(escaped);
    EXPECT_FALSE(registered("messagebox", nullptr)->isVisible());
    EXPECT_EQ(current(), static_cast<mui::MuElement*>(dlg().errorPage()->root()));
    EXPECT_EQ(okBottom, size.height - margin);
    EXPECT_LT(outputBottom, okBottom);
    EXPECT_GE(outputBottom, 0);
    EXPECT_EQ(size.width == most.width, c.widest);
    EXPECT_EQ(size.height == most.height, c.highest);
    EXPECT_LE(size.width, most.width);
    EXPECT_LE(size.height, most.height);
    // The whole text shows, or scrolls in what its area shows of it.
    if (c.highest) {
      EXPECT_GT(textHeight, outputHeight);
    } else {
      EXPECT_GE(outputHeight, textHeight);
    }
  }
}

// At most the output's last mebibyte shows, from its first whole line
// there (its first whole character when it holds no line feed), after a
// line saying how much was left out, the bytes the install page left out
// among them.  A NUL shows as U+FFFD, as do bytes that are no text, and
// the text goes on after it.
TEST_F(SetupDlgTest, TheOutputBoxShowsTheLastMebibyteOfTheOutputAfterALineSayingSo) {
  constexpr size_t kMost = qoSetup::ErrorPage::kShownOutputBytes;
  const std::string line(99, 'x');
  std::string lines;
  while (lines.size() < 3 * kMost) lines += line + "\n";
  // "\xC3\xA9" is two bytes: an odd cut lands inside one.
  std::string accents;
  for (size_t i = 0; i < kMost; ++i) accents += "\xC3\xA9";
  accents += "!";
  struct Case {
    const char* name;
    std::string output;
    std::string shown;
    uint64_t leftOut = 0;
  };
  const size_t linesCut = lines.size() - kMost + (line.size() + 1) - (lines.size() - kMost) % (line.size() + 1);
  const Case cases[] = {
      {"short", "a\nb\n", "a\nb\n"},
      {"exactly a mebibyte", std::string(kMost, 'm'), std::string(kMost, 'm')},
      {"3 MiB of lines", lines,
       "[" + std::to_string(linesCut) + " bytes of earlier output left out]\n" + lines.substr(linesCut)},
      {"one line of two-byte characters", accents,
       "[" + std::to_string(kMost + 2) + " bytes of earlier output left out]\n" + accents.substr(kMost + 2)},
      {"NULs", std::string("a\0b\n\0\0", 6) + "installer: Error\n",
       "a\xEF\xBF\xBD"
       "b\n\xEF\xBF\xBD\xEF\xBF\xBDinstaller: Error\n"},
      // Bytes that are no text (a stray byte, U+FFFE, a sequence the end
      // cuts) show as U+FFFD as a NUL does.
      {"bytes that are no text",
       "a\xFF"
       "b\xEF\xBF\xBE"
       "c\xE2\x82",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\xEF\xBF\xBD"},
      // The first line kept may have begun in what was left out.
      {"left out before", "cut\nwhole\n", "[7 bytes of earlier output left out]\nwhole\n", 3},
      {"3 MiB of lines after some left out", lines,
       "[" + std::to_string(linesCut + 5) + " bytes of earlier output left out]\n" + lines.substr(linesCut), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const plat::CharArray shown = qoSetup::ErrorPage::shownOutput(qoSetup::CommandOutput(c.output, c.leftOut));
    EXPECT_EQ(std::string(shown.c_str()), c.shown);
  }
}

// The installer's output reaches the box as bytes, from the helper's
// chunks on: a NUL ends nothing (the box shows U+FFFD, the log's copy the
// log's escape), and past what the install page keeps its end is what is
// kept.  Either way the box ends with the installer's last line.
TEST_F(SetupDlgTest, TheOutputBoxEndsWithTheInstallersLastLine) {
  const std::string last = "installer: Error - the disk is full\n";
  std::string lines;
  while (lines.size() < 17'000'000)
    lines += "installer: 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ\n";
  struct Case {
    const char* name;
    std::string output;
    const char* boxHolds;
    // Among the package's log lines (the first line, in the helper's
    // first chunk), or null.
    const char* logHolds;
  };
  const Case cases[] = {
      {"a NUL early", std::string("installer: Preparing\0disk\n", 27) + lines.substr(0, 200'000) + last,
       "installer: Preparing\xEF\xBF\xBD"
       "disk\n",
       "installer: Preparing~^@disk"},
      {"17 MB", lines + last, " bytes of earlier output left out]\ninstaller: 0123456789", nullptr},
  };
  startCloud();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dlg_.reset();
    setup_test::writeFileAt(root_ + "/usr/sbin/output", c.output);
    setup_test::writeFileAt(root_ + "/usr/sbin/installer", "#!/bin/sh\ncat \"$(dirname \"$0\")/output\"\nexit 1\n",
                            0755);
    std::optional<yarl_test::LogCapture> capture;
    if (c.logHolds) capture.emplace("Pkg:capture:100");
    toInstalled([&] { return dlg().errorPage() != nullptr; });
    EXPECT_THAT(label("error.detail"), HasSubstr("Error code: 1"));
    std::string boxText;
    Later read([&] {
      boxText = textsOf(registered("messagebox", "main.frame.split.info.output.msg"));
      EXPECT_TRUE(registered("messagebox", "main.buttons.ok")->performAction("click", nullptr));
    });
    read.start(0);
    EXPECT_TRUE(click("error.cmdOutBtn"));
    EXPECT_THAT(boxText, EndsWith(last));
    EXPECT_THAT(boxText, HasSubstr(c.boxHolds));
    if (c.logHolds) {
      std::vector<std::string> texts;
      for (const auto& record : capture->from("Pkg")) texts.push_back(record.text);
      EXPECT_THAT(texts, Contains(c.logHolds));
    }
  }
}

TEST_F(SetupDlgTest, ShowErrorDropsEveryPageButTheInitialOneAndEveryPackageAndFreesThemLater) {
  set("SvrUri", "https://127.0.0.1:1/none.pkg");
  dlg().startDownload(dlg().initialPage());
  ASSERT_EQ(dlg().packageCount(), 1u);
  qoSetup::DownloadPage* download = dlg().downloadPage();
  ASSERT_NE(download, nullptr);
  EXPECT_EQ(current(), static_cast<mui::MuElement*>(download->root()));
  dlg().showError("Stopped", nullptr);
  EXPECT_EQ(dlg().downloadPage(), nullptr);
  EXPECT_EQ(dlg().packageCount(), 0u);
  EXPECT_EQ(dlg().pendingFrees(), 2u);
  EXPECT_NE(dlg().initialPage(), nullptr);
  EXPECT_EQ(current(), static_cast<mui::MuElement*>(dlg().errorPage()->root()));
  // Nothing more reaches the dropped ones: the download's failure is not
  // reported again.
  EXPECT_TRUE(runUntil([&] { return dlg().pendingFrees() == 0; }));
  settle();
  EXPECT_THAT(label("error.detail"), HasSubstr("Stopped"));
  EXPECT_EQ(dlg().dialog()->findElement("download"), nullptr);

  // Try again: back to the kept initial page, the work folders gone.
  ASSERT_TRUE(plat::pathExists(qoSetup::setupWorkDir().c_str()));
  EXPECT_TRUE(click("error.retry"));
  EXPECT_EQ(current(), static_cast<mui::MuElement*>(dlg().initialPage()->root()));
  EXPECT_FALSE(plat::pathExists(qoSetup::installerDir().c_str()));
}

TEST_F(SetupDlgTest, CancelDropsTheDownloadPageInsideItsOwnClick) {
  set("SvrUri", "https://127.0.0.1:1/none.pkg");
  EXPECT_TRUE(click("initial.install"));
  ASSERT_NE(dlg().downloadPage(), nullptr);
  EXPECT_TRUE(click("download.cancel"));
  EXPECT_EQ(dlg().downloadPage(), nullptr);
  EXPECT_THAT(label("error.detail"), HasSubstr("Download cancelled"));
  EXPECT_TRUE(runUntil([&] { return dlg().pendingFrees() == 0; }));
}

// The pager keeps the initial page behind every other, and a page the
// wizard has moved on from until one of its kind replaces it; the
// automation server clicks hidden elements as well.  Each row reaches a
// page, clicks a button of a page that no longer shows through the
// automation server, and finds nothing changed: the page shown, the
// packages, the requests the helper has read.
// The product's address, which the pages' links start with, for one
// test.
struct ProductAddress {
  ProductAddress() { EXPECT_TRUE(param()->setParam("https://example.com/", plat::ConfigParameter::kPolicy)); }
  ~ProductAddress() { param()->unsetParam(plat::ConfigParameter::kPolicy); }
  static plat::ConfigParameter* param() { return plat::Configuration::global().findParam("_ProductUri"); }
};

// The licence link of the initial page, in the window's base coordinates,
// while that page shows.
appkit::Rect licenceLink(mui::MuElement* eula) {
  auto* text = dynamic_cast<mui::MuTextMac*>(eula);
  if (!text) return {};
  appkit::TextView* view = text->textView().view();
  appkit::Range run;
  for (size_t at = 0; at < view->textStorage()->length(); at = run.end()) {
    if (view->textStorage()->attributeAt(appkit::kLinkAttributeName, at, &run)) {
      const std::vector<appkit::Rect> rects = view->layoutManager()->rectsForRange(run, view->textContainer());
      return rects.empty() ? appkit::Rect{} : view->convertRectToView(rects.front(), nullptr);
    }
    if (run.length == 0) break;
  }
  return {};
}

appkit::Rect inWindow(mui::MuElement* element) {
  appkit::View* view = element ? mui::nativeViewOf(element) : nullptr;
  return view ? view->convertRectToView(view->bounds(), nullptr) : appkit::Rect{};
}

// The box of a failed open shows the address whole: it widens until its
// field holds the address at its natural width, up to the screen's width,
// where a longer one scrolls in the field.
TEST_F(SetupDlgTest, TheFailedOpenBoxWidensToShowTheAddressWholeUpToTheScreensWidth) {
  const std::string page = "https://support.corvane.example/hc/en-us/articles/server-setup-failed-to-open-the-browser";
  struct Case {
    const char* name;
    std::string url;
    bool whole;
    bool screenWide;
  };
  const Case cases[] = {
      {"short", "https://corvane.example/", true, false},
      {"long", page + "?from=setup&lang=en&section=troubleshooting", true, false},
      {"longer than the screen", page + "?pad=" + std::string(400, 'x'), false, true},
  };
  const int32_t screen = dlg().dialog()->screenSize().width;
  int32_t shortWidth = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The page's box, as it is built before it shows.
    mui::MuMessageBox box("The address could not be opened in a web browser. You can copy it from here:",
                          mui::MuMessageBox::kOk | mui::MuMessageBox::kIconWarning, dlg().dialog(), nullptr, true,
                          nullptr);
    mui::MuEdit* url = box.addCopyableText("url", c.url.c_str());
    box.dialog()->layoutNow();
    const int32_t width = box.dialog()->getSize().width, field = url->getSize().width;
    const int32_t natural = url->widthForHeight(0);
    EXPECT_GT(natural, 0);
    EXPECT_EQ(field >= natural, c.whole) << field << " of " << natural;
    EXPECT_EQ(width == screen, c.screenWide) << width << " of " << screen;
    EXPECT_LE(width, screen);
    if (shortWidth == 0) shortWidth = width;
    // A short address leaves the box at its width; a long one widens it.
    EXPECT_EQ(width > shortWidth, c.url.size() > cases[0].url.size()) << width;
  }
}

// A link opens on the release over it, once for a double click; and the
// second click of a double click on "Try again" lands on the initial page
// that replaced the error page, over its licence link, and opens nothing.
TEST_F(SetupDlgTest, LinksOpenOnTheirReleaseOnceAndNotFromTheClickOnAReplacedPage) {
  yarl_test::XdgHome xdg;
  ProductAddress address;
  dlg();
  settle();
  appkit::Window* window = static_cast<mui::MuDialogMac*>(dlg().dialog())->window();
  const appkit::Rect link = licenceLink(find("initial.eula"));
  ASSERT_GT(link.size.width, 0);
  const auto handled = [&] {
    appkit::inject::handleQueued();
    // An opener that started is watched until it ends.
    EXPECT_TRUE(runUntil([] { return launchsvc::openersRunning() == 0; }));
  };
  const appkit::Point onLink{link.midX(), link.midY()};
  appkit::inject::click(window, onLink);
  appkit::inject::click(window, onLink);
  handled();
  const std::string opened = opener_.calls();
  EXPECT_EQ(std::count(opened.begin(), opened.end(), '\n'), 1) << opened;
  EXPECT_THAT(opened, HasSubstr("/legal/#eulas"));

  toError();
  settle();
  const appkit::Rect both = appkit::intersectionRect(link, inWindow(find("error.retry")));
  ASSERT_GT(both.size.width * both.size.height, 0) << "the button does not lie over the link";
  const appkit::Point onBoth{both.midX(), both.midY()};
  appkit::inject::click(window, onBoth);
  appkit::inject::click(window, onBoth);
  handled();
  EXPECT_EQ(current(), find("initial"));
  EXPECT_EQ(opener_.calls(), opened);
}

// While the opener runs (one that waits for the test to let it end, a
// minute at most), the window takes input: a Tab typed after a click on a
// link moves the focus while the opener still runs, not once it has ended.
TEST_F(SetupDlgTest, TheWindowAnswersInputWhileALinksOpenerRuns) {
  yarl_test::XdgHome xdg;
  ProductAddress address;
  yarl_test::TempDir dir;
  const std::string release = dir / "release";
  const std::string held = dir.write(
      "opener",
      "#!/bin/sh\ni=0\nwhile [ ! -e '" + release + "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n", 0755);
  launchsvc::setOpener(held.c_str());
  // Also when an assertion ends the test early.
  const plat::ScopeExit letItEnd([&] { dir.write("release", "", 0644); });
  appkit::Application::shared().setFullKeyboardAccessEnabled(true);
  dlg();
  settle();
  appkit::Window* window = static_cast<mui::MuDialogMac*>(dlg().dialog())->window();
  // The click gives the focus to the licence link, and Tab moves it on
  // to the next link, the privacy policy's.
  ASSERT_TRUE(window->makeFirstResponder(nullptr));
  const appkit::Rect link = licenceLink(find("initial.eula"));
  ASSERT_GT(link.size.width, 0);
  appkit::inject::click(window, {link.midX(), link.midY()});
  appkit::inject::key(48, "\t");
  appkit::inject::handleQueued();
  auto* eula = dynamic_cast<mui::MuTextMac*>(find("initial.eula"));
  ASSERT_NE(eula, nullptr);
  EXPECT_EQ(window->firstResponder(), eula->textView().view());
  EXPECT_EQ(eula->textView().view()->focusedLink(), 1);
  EXPECT_EQ(launchsvc::openersRunning(), 1u);
  dir.write("release", "", 0644);
  EXPECT_TRUE(runUntil([] { return launchsvc::openersRunning() == 0; }));
}

// The download and install pages give their Cancel the keyboard focus as
// they appear (with full keyboard access on, as on a desktop), its ring
// drawn at once, and place it alike: it does not move from one page to
// the next.
TEST_F(SetupDlgTest, TheDownloadAndInstallPagesFocusTheirCancelInOnePlace) {
  yarl_test::XdgHome xdg;
  appkit::Application::shared().setFullKeyboardAccessEnabled(true);
  startCloud();
  std::vector<appkit::Rect> places;
  for (const char* page : {"download", "install"}) {
    SCOPED_TRACE(page);
    dlg_.reset();
    dlg();
    settle();
    if (std::string(page) == "download") {
      toDownloading();
    } else {
      toInstalling();
    }
    settle();
    appkit::Window* window = static_cast<mui::MuDialogMac*>(dlg().dialog())->window();
    // What the window draws next: the page as it appears.
    window->displayIfNeeded();
    appkit::View* cancel = mui::nativeViewOf(find((std::string(page) + ".cancel").c_str()));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(window->firstResponder(), cancel);
    EXPECT_TRUE(window->isKeyWindow() && appkit::Application::shared().isActive());
    places.push_back(inWindow(find((std::string(page) + ".cancel").c_str())));
    releaseInstaller();
  }
  EXPECT_EQ(places[0], places[1]);
}

TEST_F(SetupDlgTest, AClickOnAPageThatNoLongerShowsChangesNothing) {
  yarl_test::XdgHome xdg;
  struct Row {
    const char* reached;
    std::function<void()> reach;
    const char* hidden;
  };
  // clang-format off
  const Row rows[] = {
      {"download",        [&] { toDownloading(); },  "initial.install"},
      {"install, busy",   [&] { toInstalling(); },   "download.cancel"},
      {"install, busy",   [&] { toInstalling(); },   "initial.install"},
      {"sign-in choice",  [&] { toSignInChoice(); }, "download.cancel"},
      {"sign-in choice",  [&] { toSignInChoice(); }, "install.cancel"},
      {"sign-in choice",  [&] { toSignInChoice(); }, "initial.install"},
      {"signing-in",      [&] { toSigningIn(); },    "signInChoose.trial.btn"},
      {"signing-in",      [&] { toSigningIn(); },    "signInChoose.signIn.btn"},
      {"signing-in",      [&] { toSigningIn(); },    "signInChoose.noSignIn"},
      {"signing-in",      [&] { toSigningIn(); },    "download.cancel"},
      {"settings",        [&] { toSettings(); },     "signingIn.goback"},
      {"error",           [&] { toError(); },        "initial.install"},
      {"initial, again",  [&] { toTriedAgain(); },   "error.retry"},
  };
  // clang-format on
  startCloud();
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.reached) + ", " + row.hidden);
    dlg_.reset();
    yarl_test::LogCapture capture("Admin:capture:100");
    dlg().show();
    row.reach();
    const Wizard before = state(capture);
    EXPECT_EQ(automate(std::string("click SetupDlg.") + row.hidden), "1\n\n");
    EXPECT_EQ(state(capture), before);
    releaseInstaller();
  }
}

// The button that launched, activated again through the automation
// socket within the time before the wizard ends (a double press, a key
// held): the launch goes out once, and the wizard ends with 0.
TEST_F(SetupDlgTest, ASecondActivationOfTheLaunchingButtonLaunchesNothing) {
  yarl_test::XdgHome xdg;
  struct Row {
    const char* name;
    std::function<void()> reach;
    const char* button;
    // Between the two activations (a helper's answer the test gives).
    std::function<void()> between;
  };
  const Row rows[] = {
      {"no sign-in", [&] { toSignInChoice(); }, "signInChoose.noSignIn", [] {}},
      {"settings", [&] { toSettings(); }, "settings.launch",
       [&] { dlg().settingsPage()->svrSettingsResult(plat::Exception()); }},
  };
  startCloud();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dlg_.reset();
    yarl_test::LogCapture capture("Admin:capture:100,SettingsPage:capture:30");
    dlg().show();
    row.reach();
    const std::string click = std::string("click SetupDlg.") + row.button;
    os::AppLoop program(new ProgramLoop(serveUntil(), [&] {
      EXPECT_EQ(automate(click), "1\n\n");
      row.between();
      EXPECT_FALSE(dlg().dialog()->isVisible());
      EXPECT_EQ(automate(click), "1\n\n");
    }));
    EXPECT_EQ(program.run(), 0);
    const Wizard after = state(capture);
    EXPECT_EQ(std::count(after.helperRead.begin(), after.helperRead.end(), "RunCmd"),
              dlg().packageCount() == 0 ? 0 : 2);
    int sent = 0;
    for (const yarl_test::LogRecord& r : capture.from("SettingsPage")) sent += r.text.rfind("Sending", 0) == 0;
    EXPECT_EQ(sent, dlg().settingsPage() ? 1 : 0);
  }
}

TEST_F(SetupDlgTest, TheDialogFreesWhatItDroppedWhenItGoesFirst) {
  set("SvrUri", "https://127.0.0.1:1/none.pkg");
  EXPECT_TRUE(click("initial.install"));
  EXPECT_TRUE(click("download.cancel"));
  EXPECT_EQ(dlg().pendingFrees(), 2u);
  dlg_.reset();
}

// The install page is dropped from inside the helper client's report.
TEST_F(SetupDlgTest, AFailedHelperLaunchEndsOnTheErrorPage) {
  yarl_test::MockCloud cloud;
  serveInstaller(cloud);
  elevation_->exitWith(1);
  EXPECT_TRUE(click("initial.install"));
  ASSERT_TRUE(runUntil([&] { return dlg().errorPage() != nullptr; }));
  EXPECT_THAT(label("error.detail"), HasSubstr("Elevation failed"));
  EXPECT_EQ(dlg().installPage(), nullptr);
  EXPECT_EQ(elevation_->launches().size(), 1u);
  EXPECT_TRUE(runUntil([&] { return dlg().pendingFrees() == 0; }));
}

TEST_F(SetupDlgTest, ADownloadedPackageGoesToTheInstallPageAndTheHelperIsStarted) {
  yarl_test::MockCloud cloud;
  serveInstaller(cloud);
  EXPECT_TRUE(click("initial.install"));
  ASSERT_TRUE(runUntil([&] { return dlg().helperClient()->isLaunched(); }));
  ASSERT_NE(dlg().installPage(), nullptr);
  EXPECT_EQ(current(), static_cast<mui::MuElement*>(dlg().installPage()->root()));
  EXPECT_EQ(dlg().errorPage(), nullptr);
  // The download page stays until a failure or another download.
  EXPECT_NE(dlg().downloadPage(), nullptr);
  // The ready helper was given the package at once; closing waits for it.
  EXPECT_TRUE(dlg().installPage()->isInstalling());
  EXPECT_FALSE(dlg().queryClose(dlg().dialog()));
  ASSERT_TRUE(runUntil([&] { return !dlg().installPage() || !dlg().installPage()->isInstalling(); }));
  EXPECT_TRUE(dlg().queryClose(dlg().dialog()));
}

// A close accepted while the package downloads ends the road: the package
// that arrives before the program has ended starts no install.
TEST_F(SetupDlgTest, APackageThatArrivesAfterTheCloseStartsNoInstall) {
  yarl_test::MockCloud cloud;
  serveInstaller(cloud);
  EXPECT_TRUE(click("initial.install"));
  ASSERT_NE(dlg().downloadPage(), nullptr);
  ASSERT_EQ(dlg().packageCount(), 1u);
  const qoSetup::Pkg* pkg = dlg().package(0);
  os::AppLoop program(new ProgramLoop(serveUntil()));
  EXPECT_TRUE(dlg().dialog()->close());
  EXPECT_EQ(program.run(), 0);
  // Arrived while the program was ending, or after.
  ASSERT_TRUE(runUntil([&] { return *pkg->localFile() != '\0'; }));
  settle();
  // A launch is asynchronous: one started but not yet attached counts.
  EXPECT_FALSE(dlg().helperClient()->isLaunching() || dlg().helperClient()->isLaunched());
  EXPECT_EQ(dlg().installPage(), nullptr);
}

// The administrator's prompt holds the wizard until it is answered; a
// close clicked meanwhile comes in beside the helper's readiness.  Closed
// first, the wizard installs nothing when the helper then reports ready.
TEST_F(SetupDlgTest, AHelperReadyAfterTheCloseStartsNoInstall) {
  yarl_test::MockCloud cloud;
  serveInstaller(cloud);
  yarl_test::LogCapture capture("Admin:capture:100");
  EXPECT_TRUE(click("initial.install"));
  // Authenticated: the helper's readiness is reported at the loop's next
  // turn.
  ASSERT_TRUE(runUntil([&] { return dlg().helperClient()->isLaunching(); }));
  ASSERT_NE(dlg().installPage(), nullptr);
  os::AppLoop program(new ProgramLoop(serveUntil()));
  EXPECT_TRUE(dlg().dialog()->close());
  EXPECT_EQ(program.run(), 0);
  ASSERT_TRUE(runUntil([&] { return dlg().helperClient()->isLaunched(); }));
  settle();
  EXPECT_FALSE(dlg().installPage()->isInstalling());
  EXPECT_THAT(state(capture).helperRead, testing::Not(testing::Contains("RunCmd")));
}

// The display goes away.  Outside an installation the road ends at once,
// with 1.  During one the installer running as root is not abandoned:
// the wizard waits for its result, cancels nothing, and then ends with 1,
// going nowhere from it (no sign-in choice).
//
// Meanwhile no start is handed over to it: while it ends its channel
// closes each new connection before the version word (a start then waits
// for the wizard lock); while it waits for the installer it sends a word
// of its own in place of that, and the start tells the person.
TEST_F(SetupDlgTest, ALostDisplayEndsTheRoadAtOnceOrOnceTheInstallerHasEnded) {
  {
    qoSetup::SetupComms comms(&dlg());
    os::AppLoop program(new ProgramLoop(serveUntil(), [&] {
      dlg().displayLost();
      EXPECT_EQ(channelAnswer(), "");
    }));
    EXPECT_EQ(program.run(), 1);
  }
  dlg_.reset();
  dlg().show();
  startCloud();
  yarl_test::LogCapture capture("Admin:capture:100,SetupDlg:capture:30");
  toInstalling();
  qoSetup::SetupComms comms(&dlg());
  os::AppLoop program(new ProgramLoop(serveUntil(), [&] {
    dlg().displayLost();
    settle();
    EXPECT_TRUE(dlg().installPage()->isInstalling()) << "the installation was given up";
    EXPECT_EQ(channelAnswer(), std::string("\x5e\x7c\xbc\xf1", 4));
    releaseInstaller();
  }));
  EXPECT_EQ(program.run(), 1);
  settle();
  EXPECT_EQ(dlg().signInChoosePage(), nullptr);
  EXPECT_THAT(state(capture).helperRead, testing::Not(testing::Contains("RunCmdCancel")));
  bool logged = false;
  for (const yarl_test::LogRecord& r : capture.from("SetupDlg"))
    logged |= r.text == "The installation ended successfully";
  EXPECT_TRUE(logged);
}

TEST_F(SetupDlgTest, SignInIsOfferedUnlessThereIsNoPackageOrTheServerIsJoinedOrItIsForced) {
  enum class Helper { kNone, kServerNotJoined, kServerJoined };
  struct Case {
    const char* name;
    bool forced;
    bool package;
    Helper helper;
    bool offered;
  };
  // clang-format off
  const Case cases[] = {
      {"no package",                     false, false, Helper::kNone,            false},
      {"forced without a package",       true,  false, Helper::kNone,            true},
      {"a package",                      false, true,  Helper::kNone,            true},
      {"a package, server not joined",   false, true,  Helper::kServerNotJoined, true},
      // The helper reports the installed server's credentials.
      {"a package, server joined",       false, true,  Helper::kServerJoined,    false},
      {"forced, server joined",          true,  true,  Helper::kServerJoined,    true},
  };
  // clang-format on
  // A joined server keeps its credentials in its store.
  const std::string credentials = serverDir_ + "/yarlserver.d/" + hostedremoteaccess::kCredentialsFileName;
  set("SvrUri", "https://127.0.0.1:1/none.pkg");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dlg_.reset();
    ::unlink(credentials.c_str());
    if (c.helper == Helper::kServerJoined) setup_test::writeFileAt(credentials, "joined");
    if (c.forced) set("_ForceSignInAvailable", "1");
    if (c.helper != Helper::kNone) {
      // The helper's first message says whether the server is joined; a
      // command's answer comes after it.
      dlg().helperClient()->launch();
      ASSERT_TRUE(runUntil([&] { return dlg().helperClient()->isLaunched(); }));
      CommandEnd command;
      plat::CharArrayList args;
      args.emplace_back("/bin/true");
      dlg().helperClient()->runCmd(args, &command);
      ASSERT_TRUE(runUntil([&] { return command.ended; }));
    }
    // The download fails only once the loop turns.
    if (c.package) dlg().startDownload(dlg().initialPage());
    EXPECT_EQ(dlg().signInOffered(), c.offered);
    // An installation without error then offers it, or launches.
    setup_test::installFinished(dlg(), nullptr, nullptr);
    EXPECT_EQ(dlg().signInChoosePage() != nullptr, c.offered);
    if (c.offered) {
      EXPECT_FALSE(dlg().signInChoosePage()->timedOut());
      EXPECT_EQ(current(), static_cast<mui::MuElement*>(dlg().signInChoosePage()->root()));
    }
    plat::Configuration::global().findParam("_ForceSignInAvailable")->unsetParam(plat::ConfigParameter::kPolicy);
  }
}

// "No sign-in" launches the server; without one installed, the launch
// fails and the error page replaces the choice page that asked.
TEST_F(SetupDlgTest, ALaunchThatFailsEndsOnTheErrorPage) {
  ASSERT_EQ(::unlink((root_ + "/Library/yarl/yarlserver").c_str()), 0);
  set("SvrUri", "https://127.0.0.1:1/none.pkg");
  dlg().startDownload(dlg().initialPage());
  setup_test::installFinished(dlg(), nullptr, nullptr);
  ASSERT_NE(dlg().signInChoosePage(), nullptr);
  EXPECT_TRUE(click("signInChoose.noSignIn"));
  EXPECT_EQ(dlg().signInChoosePage(), nullptr);
  EXPECT_THAT(label("error.detail"), HasSubstr("No server executable found"));
  EXPECT_TRUE(runUntil([&] { return dlg().pendingFrees() == 0; }));
}

// Without a cloud configuration there is no endpoint: asking for the
// capability client is an ordinary failure, never a client over nothing.
TEST_F(SetupDlgTest, NoCapabilityClientWithoutACloudEndpoint) {
  const plat::LinkedPtr<hosted::HostedEndpoint> saved = qoSetup::cloudEndpoint();
  qoSetup::cloudEndpoint() = plat::LinkedPtr<hosted::HostedEndpoint>();
  EXPECT_EQ(yarl_test::failureOf<plat::Exception>([&] { dlg().capsClient(); }), "No cloud endpoint");
  qoSetup::cloudEndpoint() = saved;
}

TEST_F(SetupDlgTest, ACallbackUriIsTakenOnlyWhileTheSigningInPageShows) {
  yarl_test::XdgHome xdg;
  EXPECT_EQ(yarl_test::failureOf<plat::Exception>([&] { dlg().uriReceived("x:///install"); }),
            "URI received when not showing SigningInPage");
  // Without a package, so that the accepted callback redeems nothing.
  set("_ForceSignInAvailable", "1");
  setup_test::installFinished(dlg(), nullptr, nullptr);
  plat::Configuration::global().findParam("_ForceSignInAvailable")->unsetParam(plat::ConfigParameter::kPolicy);
  EXPECT_EQ(yarl_test::failureOf<plat::Exception>([&] { dlg().uriReceived("x:///install"); }),
            "URI received when not showing SigningInPage");
  // The scheme is registered once, on the first choice.
  dlg().signInChosen(dlg().signInChoosePage(), false);
  ASSERT_NE(dlg().signingInPage(), nullptr);
  const std::string mimeapps = yarl_test::readFile(xdg.mimeappsList());
  EXPECT_THAT(mimeapps, HasSubstr(std::string("x-scheme-handler/") + qoSetup::kUrlScheme + "="));
  dlg().signingInEnded(dlg().signingInPage(), true);
  ASSERT_NE(dlg().signInChoosePage(), nullptr);
  EXPECT_TRUE(dlg().signInChoosePage()->timedOut());
  dlg().signInChosen(dlg().signInChoosePage(), true);
  EXPECT_TRUE(dlg().signingInPage()->trial());
  EXPECT_EQ(yarl_test::readFile(xdg.mimeappsList()), mimeapps);

  dlg().uriReceived(
      (std::string(qoSetup::kUrlScheme) + ":///install?state=" + qoSetup::SigningInPage::state() + "&server=t")
          .c_str());
  ASSERT_NE(dlg().applyTokenPage(), nullptr);
  EXPECT_EQ(current(), static_cast<mui::MuElement*>(dlg().applyTokenPage()->root()));
  // Not showing any more: the next one is refused.
  EXPECT_EQ(yarl_test::failureOf<plat::Exception>([&] { dlg().uriReceived("x:///install"); }),
            "URI received when not showing SigningInPage");
}

TEST_F(SetupDlgTest, AboutInTheApplicationMenuShowsTheAboutBox) {
  dlg().show();
  ui::MenuBar* bar = ui::MenuBar::instance();
  ASSERT_NE(bar, nullptr);
  mui::MuDialog* about = dlg().aboutDialog()->dialog();
  ASSERT_FALSE(about->isVisible());
  EXPECT_TRUE(appkit::inject::pickItem(ui::MenuMac::nativeItem(bar->aboutItem(0))));
  EXPECT_TRUE(about->isVisible());
}

TEST_F(SetupDlgTest, ShowingTheDialogRemovesTheWorkFoldersOfEarlierRuns) {
  const std::string work = qoSetup::setupWorkDir().c_str();
  setup_test::writeFileAt(work + "/left.pkg", "x");
  ASSERT_TRUE(plat::pathExists(work.c_str()));
  dlg().show();
  EXPECT_FALSE(plat::pathExists(qoSetup::installerDir().c_str()));
}

// The single-instance listener on the dialog: "fg" raises the wizard's
// window and changes no page.
TEST_F(SetupDlgTest, FgFromASecondStartRaisesTheWizardsWindow) {
  dlg().show();
  qoSetup::SetupComms comms(&dlg());
  appkit::Window* wizard = dynamic_cast<mui::MuDialogMac*>(dlg().dialog())->window();
  appkit::Window* about = dynamic_cast<mui::MuDialogMac*>(dlg().aboutDialog()->dialog())->window();
  about->makeKeyAndOrderFront(nullptr);
  ASSERT_FALSE(wizard->isKeyWindow());

  plat::UniqueFd peer(os::connectUnix(qoSetup::SetupComms::socketPath().c_str(), false, false));
  std::string version;
  ASSERT_TRUE(runUntil([&] {
    pollfd p{peer.get(), POLLIN, 0};
    char bytes[4];
    if (::poll(&p, 1, 0) == 1) {
      const ssize_t n = ::read(peer.get(), bytes, sizeof(bytes) - version.size());
      if (n > 0) version.append(bytes, static_cast<size_t>(n));
    }
    return version.size() == 4;
  }));
  EXPECT_EQ(version, std::string("\x5e\x7c\xbc\x03", 4));
  // One last frame of 3 bytes: the name "fg" with its 8-bit length.
  const char fg[] = {'\x80', 3, 2, 'f', 'g'};
  ASSERT_EQ(::write(peer.get(), fg, sizeof(fg)), static_cast<ssize_t>(sizeof(fg)));
  EXPECT_TRUE(runUntil([&] { return wizard->isKeyWindow(); }));
  EXPECT_EQ(current(), static_cast<mui::MuElement*>(dlg().initialPage()->root()));
}

}  // namespace

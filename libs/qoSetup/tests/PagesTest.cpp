// The wizard's install, sign-in, apply-token and settings pages on the
// in-memory toolkit backend, inside a real wizard dialog: what they show,
// how their bars move, where their choices lead, which callbacks they
// refuse, and what the settings page sends.  The road with real packages,
// helper and browser runs in the whole-program tests.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/qoSetup/ApplyTokenPage.h"
#include "libs/qoSetup/DownloadPage.h"
#include "libs/qoSetup/ErrorPage.h"
#include "libs/qoSetup/InitialPage.h"
#include "libs/qoSetup/InstallPage.h"
#include "libs/qoSetup/PkgSvr.h"
#include "libs/qoSetup/SettingsPage.h"
#include "libs/qoSetup/SetupDlg.h"
#include "libs/qoSetup/SignInPages.h"
#include "libs/qoSetup/tests/SetupTestSupport.h"
#include "platform/launchsvc/LaunchServices.h"
#include "qocore/base/plat/Configuration.h"
#include "qocore/base/plat/ScopeExit.h"
#include "qocore/libs/muimisc/ClearTextPassword.h"
#include "qocore/libs/muimisc/ProgressBar.h"
#include "qocore/uilibs/mui/MuAnimation.h"
#include "qocore/uilibs/mui/MuControls.h"
#include "qocore/uilibs/mui/MuDialog.h"
#include "qocore/uilibs/mui/MuLayout.h"
#include "qocore/uilibs/mui/MuMessageBox.h"
#include "qocore/uilibs/mui/MuText.h"
#include "testing/DesktopFixtures.h"
#include "testing/FailureOf.h"
#include "testing/LogCapture.h"
#include "testing/ui/MuTestBackend.h"

namespace {

using qoSetup::CommandOutput;
using qoSetup::InstallPage;
using qoSetup::SettingsPage;
using qoSetup::SigningInPage;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;

constexpr const char kPortal[] = "https://portal.corvane.example";
constexpr const char kScheme[] = "example.corvane.vuzovuvivovevada";

// Unsets a parameter's test value when the test ends.
class ParamValue {
 public:
  ParamValue(const char* name, const char* value) : name_(name) {
    EXPECT_TRUE(plat::Configuration::global().setParam(name, value, plat::ConfigParameter::kPolicy)) << name;
  }
  ~ParamValue() { plat::Configuration::global().findParam(name_)->unsetParam(plat::ConfigParameter::kPolicy); }
  ParamValue(const ParamValue&) = delete;
  ParamValue& operator=(const ParamValue&) = delete;

 private:
  const char* name_;
};

// A wizard dialog on the in-memory backend, with private desktop folders
// and an opener that writes down the URL it was given.
class PagesTest : public setup_test::SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
    launchsvc::setOpener(opener_.path());
    qoSetup::capsFeatures().clear();
    dlg_ = std::make_unique<qoSetup::SetupDlg>();
    dlg_->show();
  }
  void TearDown() override {
    backend_.modalScript = nullptr;
    dlg_.reset();
    qoSetup::capsFeatures().clear();
    launchsvc::setOpener(nullptr);
    SetupTest::TearDown();
  }

  // The element at the path in the page that shows: a dropped page stays
  // in the pager until the loop turns.
  mui::MuElement* find(const char* path) {
    const std::string text = path;
    const size_t dot = text.find('.');
    const std::string page = text.substr(0, dot);
    mui::MuPager* pager = dlg_->pager();
    for (int32_t i = 0; i < pager->childCount(); ++i) {
      mui::MuElement* root = pager->childAt(i);
      if (root->isVisible() && page == root->id())
        return dot == std::string::npos ? root : root->findElement(text.substr(dot + 1).c_str());
    }
    return nullptr;
  }
  template <typename T>
  T* find(const char* path) {
    auto* element = dynamic_cast<T*>(find(path));
    EXPECT_NE(element, nullptr) << path;
    return element;
  }
  void click(const char* path, const char* argument = nullptr) {
    mui::MuElement* element = find(path);
    ASSERT_NE(element, nullptr) << path;
    EXPECT_TRUE(element->performAction("click", argument)) << path;
  }
  // The page whose root shows, by its id.
  std::string current() {
    mui::MuPager* pager = dlg_->pager();
    for (int32_t i = 0; i < pager->childCount(); ++i) {
      mui::MuElement* root = pager->childAt(i);
      if (root->isVisible()) return root->id();
    }
    return "(none)";
  }
  static bool enabled(mui::MuElement* element) { return yarl_test::MuTestBackend::peerOf(element)->enabled; }
  std::string markupOf(const char* path) {
    auto* text = find<mui::MuText>(path);
    return text ? text->text() : "";
  }
  // The sign-in choice as the wizard shows it after an install.
  void toSignInChoice() {
    ParamValue force("_ForceSignInAvailable", "1");
    setup_test::installFinished(*dlg_, nullptr, "");
    ASSERT_EQ(current(), "signInChoose");
  }
  // The signing-in page of a sign-in (not a trial), with the portal set.
  void toSigningIn() {
    toSignInChoice();
    click("signInChoose.signIn.btn");
    ASSERT_EQ(current(), "signingIn");
  }
  std::string callback(const std::string& query) { return std::string(kScheme) + ":///install?" + query; }
  std::string goodCallback() { return callback(std::string("state=") + SigningInPage::state() + "&server=t1"); }
  // The settings page, reached through an accepted callback.
  void toSettings() {
    toSigningIn();
    dlg_->uriReceived(goodCallback().c_str());
    ASSERT_TRUE(runUntil([&] { return current() == "settings"; }));
  }

  yarl_test::MuTestBackend& backend_ = yarl_test::MuTestBackend::install();
  yarl_test::XdgHome xdg_;
  yarl_test::RecordingOpener opener_;
  ParamValue portal_{"_PortalUri", kPortal};
  std::unique_ptr<qoSetup::SetupDlg> dlg_;
};

// ---- Download and install pages ----

TEST(ProgressBarsTest, DownloadsShowTheRoundedFraction) {
  struct Case {
    int64_t received, total;
    uint16_t value;
  };
  const Case cases[] = {{0, 100, 0},
                        {1, 2, 32768},
                        {100, 100, 65535},
                        {1, 1, 65535},
                        {5, 0, 0},
                        {5, -1, 0},
                        {200, 100, 65535},
                        {1, 3, 21845},
                        {1 << 30, 1 << 30, 65535},
                        {(1 << 30) - 1, 1 << 30, 65535}};
  for (const Case& c : cases)
    EXPECT_EQ(qoSetup::DownloadPage::barValue(c.received, c.total), c.value) << c.received << "/" << c.total;
}

TEST(ProgressBarsTest, InstallsRiseFastOverFortyNineBytesAndNeverReachFull) {
  struct Case {
    uint64_t count;
    uint16_t value;
  };
  const Case cases[] = {{0, 6553},     {1, 7142},        {49, 35453},      {50, 36044},        {100, 50789},
                        {1000, 64060}, {1474500, 65533}, {1474501, 65534}, {1ull << 40, 65534}};
  for (const Case& c : cases) EXPECT_EQ(InstallPage::barValue(c.count), c.value) << c.count;
  uint16_t last = 0;
  for (uint64_t count = 0; count < 100000; ++count) {
    ASSERT_GE(InstallPage::barValue(count), last) << count;
    last = InstallPage::barValue(count);
  }
}

TEST_F(PagesTest, TheInstallPageCountsOutputAcrossReportsAndKeepsItForTheErrorPage) {
  InstallPage page(dlg_.get());
  page.showElevating();
  EXPECT_EQ(find<mui::MuStatic>("install.text")->label(), std::string("Elevating..."));
  const std::string first(30, 'a');
  const std::string second(20, 'b');
  page.installOutput(nullptr, static_cast<int>(first.size()), reinterpret_cast<const uint8_t*>(first.data()));
  EXPECT_EQ(page.progress()->value(), InstallPage::barValue(30));
  page.installOutput(nullptr, static_cast<int>(second.size()), reinterpret_cast<const uint8_t*>(second.data()));
  EXPECT_EQ(page.progress()->value(), InstallPage::barValue(50));
  EXPECT_FALSE(page.isInstalling());

  // Cancel reports the cancellation with the output so far.
  click("install.cancel");
  EXPECT_EQ(current(), "error");
  EXPECT_THAT(markupOf("error.detail"), HasSubstr("Installation cancelled"));
  EXPECT_TRUE(find("error.cmdOutBtn")->isVisible());
  EXPECT_FALSE(page.progress()->isVisible());
}

// The error page keeps the output's last 16 MiB, where an installer says
// why it failed, and how many bytes came before them; a report longer
// than that keeps its own end.
TEST_F(PagesTest, TheInstallPageKeepsTheLastSixteenMebibytesOfOutput) {
  constexpr size_t kMiB = 1 << 20;
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, char>> reports;
    uint64_t leftOut;
  };
  const Case cases[] = {
      {"round the ring", {{15 * kMiB, 'a'}, {2 * kMiB, 'b'}, {1, 'c'}}, kMiB + 1},
      {"one long report", {{kMiB, 'a'}, {17 * kMiB, 'b'}, {1, 'c'}}, 2 * kMiB + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallPage page(dlg_.get());
    std::string all;
    for (const auto& [size, byte] : c.reports) {
      const std::string bytes(size, byte);
      all += bytes;
      page.installOutput(nullptr, static_cast<int>(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.data()));
    }
    click("install.cancel");
    ASSERT_EQ(current(), "error");
    const CommandOutput detail = dlg_->errorPage()->detail();
    EXPECT_EQ(detail.leftOut, c.leftOut);
    ASSERT_EQ(detail.bytes.size(), 16 * kMiB);
    EXPECT_TRUE(detail.bytes == std::string_view(all).substr(all.size() - 16 * kMiB));
  }
}

// ---- Sign-in pages ----

TEST_F(PagesTest, TheChoiceHeadingSaysWhetherTheLastAttemptTimedOut) {
  struct Case {
    bool timedOut;
    const char* text;
    const char* size;
  };
  const Case cases[] = {
      {false, "Installation Successful", "font-size:133%"},
      {true, "Timed out waiting for signing in or signing up to complete. Please select again.", "font-size:108%"}};
  for (const Case& c : cases) {
    qoSetup::SignInChoosePage page(dlg_.get(), c.timedOut);
    const std::string heading = markupOf("signInChoose.text");
    EXPECT_THAT(heading, HasSubstr(c.text));
    EXPECT_THAT(heading, HasSubstr(c.size));
    EXPECT_THAT(heading, HasSubstr("font-weight:700"));
  }
}

TEST_F(PagesTest, TheChoiceButtonsShareTheWiderOnesWidth) {
  // Buttons as wide as their labels are long: the two labels differ.
  mui::muButtonFactory = [](mui::MuContainer* parent, const char* id, const char* label, uint32_t type, uint32_t flags,
                            uint32_t option) {
    auto* button = yarl_test::MuTestBackend::withPeer(new mui::MuButton(parent, id, label, type, flags, option));
    yarl_test::MuTestBackend::peerOf(button)->natural = {static_cast<int32_t>(10 * std::strlen(label ? label : "")),
                                                         20};
    return button;
  };
  qoSetup::SignInChoosePage page(dlg_.get(), false);
  yarl_test::MuTestBackend::fillHooks();
  const int32_t wider =
      10 * static_cast<int32_t>(std::max(std::strlen("Start my free trial"), std::strlen("Sign in to continue")));
  for (const qoSetup::SignInChoosePage::ButtonRow* row : {&page.trialRow(), &page.signInRow()}) {
    uint32_t mode = 0;
    int32_t size = 0;
    ASSERT_TRUE(row->row->childLayout(row->btn.button(), mode, size));
    EXPECT_EQ(mode, mui::MuLayout::kFixed);
    EXPECT_EQ(size, wider);
  }
  EXPECT_EQ(page.trialRow().btn.style(), qoSetup::SetupButton::kBlue);
  EXPECT_EQ(page.signInRow().btn.style(), qoSetup::SetupButton::kWhite);
  EXPECT_EQ(find<mui::MuButton>("signInChoose.noSignIn")->type(), mui::MuButton::kHyperlink);
}

TEST_F(PagesTest, EachChoiceOpensThePortalWithTheOneStateOfTheRun) {
  toSignInChoice();
  click("signInChoose.trial.btn");
  ASSERT_EQ(current(), "signingIn");
  const std::string state = SigningInPage::state();
  EXPECT_THAT(state, MatchesRegex("[A-Za-z0-9_-]{11}"));
  EXPECT_EQ(opener_.wait(), "1\n" + std::string(kPortal) + "/auth/sign_up/software_trial?state=" + state +
                                "&version=serversetupapp2.4.0\n");

  // The scheme is registered as this program's: its desktop entry and its
  // default line.
  const std::string entry = launchsvc::desktopEntryName("vuzovuvivovevada", kScheme).c_str();
  EXPECT_THAT(yarl_test::readFile(xdg_.dataHome() + "/applications/" + entry), HasSubstr("-uri %u"));
  EXPECT_THAT(yarl_test::readFile(xdg_.mimeappsList()),
              HasSubstr("x-scheme-handler/" + std::string(kScheme) + "=" + entry));

  // Back, then a sign-in: the same state, no version.
  ASSERT_EQ(::unlink((std::string(opener_.path()) + ".args").c_str()), 0);
  click("signingIn.goback");
  ASSERT_EQ(current(), "signInChoose");
  EXPECT_THAT(markupOf("signInChoose.text"), HasSubstr("Installation Successful"));
  click("signInChoose.signIn.btn");
  EXPECT_EQ(opener_.wait(), "1\n" + std::string(kPortal) + "/auth/download_first?state=" + state + "\n");
  EXPECT_EQ(SigningInPage::state(), state);
}

TEST_F(PagesTest, NoSignInLaunchesTheServerAsItIs) {
  toSignInChoice();
  ASSERT_TRUE(dlg_->dialog()->isVisible());
  click("signInChoose.noSignIn");
  EXPECT_FALSE(dlg_->dialog()->isVisible());
  EXPECT_EQ(dlg_->signingInPage(), nullptr);
  EXPECT_EQ(dlg_->errorPage(), nullptr);
}

TEST(SigningInTimeOutTest, SecondsBecomeMillisecondsThatFitAnInt) {
  struct Case {
    int seconds;
    int ms;
  };
  const Case cases[] = {{0, 0}, {600, 600000}, {2147483, 2147483000}, {2147484, 0x7fffffff}, {2147483647, 0x7fffffff}};
  for (const Case& c : cases) EXPECT_EQ(SigningInPage::timeoutMs(c.seconds), c.ms) << c.seconds;
}

TEST_F(PagesTest, ATimeOutOfZeroBringsTheChoiceBackAtTheNextTurn) {
  ParamValue timeout("_SignInTimeoutSecs", "0");
  toSigningIn();
  ASSERT_TRUE(runUntil([&] { return current() == "signInChoose"; }));
  EXPECT_THAT(markupOf("signInChoose.text"), HasSubstr("Timed out waiting"));
}

TEST_F(PagesTest, AnAcceptedCallbackStopsTheTimeOut) {
  toSigningIn();
  SigningInPage* signingIn = dlg_->signingInPage();
  ASSERT_TRUE(signingIn->timer().isRunning());
  dlg_->uriReceived(goodCallback().c_str());
  EXPECT_EQ(current(), "applyToken");
  EXPECT_FALSE(signingIn->timer().isRunning());
  ASSERT_TRUE(runUntil([&] { return current() == "settings"; }));

  // An end of the attempt that no longer shows changes nothing.
  for (bool timedOut : {true, false}) {
    dlg_->signingInEnded(signingIn, timedOut);
    EXPECT_EQ(current(), "settings");
  }
}

TEST_F(PagesTest, RefusedCallbacksChangeNoPageAndTouchNoPackage) {
  toSigningIn();
  const std::string state = SigningInPage::state();
  std::string otherState = state;
  otherState[5] = otherState[5] == 'A' ? 'B' : 'A';
  struct Case {
    std::string uri;
    const char* failure;
  };
  const Case cases[] = {
      {std::string(kScheme) + ":///Install?state=" + state + "&server=t1", "Bad URI endpoint"},
      {std::string(kScheme) + ":///install/more?state=" + state + "&server=t1", "Bad URI endpoint"},
      {std::string(kScheme) + ":///install?state=" + otherState, "Bad signingInState"},
      {callback("server=t1"), "Bad signingInState"},
      {callback("state=" + state), "Missing server param"},
      {callback("state=" + state + "&server"), "Invalid endpoint"},
      {callback("state=" + state + "&=t1"), "Invalid endpoint"},
      {callback("state=" + state + "&server=t1&server=t2"), "Invalid endpoint"},
      {callback("state=" + state + "&&server=t1"), "Invalid endpoint"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_THAT(yarl_test::failureOf<plat::Exception>([&] { dlg_->uriReceived(c.uri.c_str()); }), HasSubstr(c.failure));
    EXPECT_EQ(current(), "signingIn");
    EXPECT_EQ(dlg_->applyTokenPage(), nullptr);
    EXPECT_TRUE(dlg_->signingInPage()->timer().isRunning());
  }
}

TEST_F(PagesTest, CallbacksSeparatedBySemicolonsOrWithAnEmptyTicketAreAccepted) {
  for (const char* form : {"state=%s;server=t1", "server=&state=%s"}) {
    SCOPED_TRACE(form);
    toSigningIn();
    std::string query = form;
    query.replace(query.find("%s"), 2, SigningInPage::state());
    const std::string uri = callback(query);
    EXPECT_EQ(yarl_test::failureOf<plat::Exception>([&] { dlg_->uriReceived(uri.c_str()); }),
              yarl_test::kNothingThrown);
    ASSERT_NE(dlg_->applyTokenPage(), nullptr);
    EXPECT_EQ(current(), "applyToken");
    EXPECT_EQ(dlg_->applyTokenPage()->query().count("server"), 1u);
    EXPECT_TRUE(dlg_->applyTokenPage()->spinner()->image()->isVisible());
    EXPECT_THAT(markupOf("applyToken.text"), HasSubstr("Please wait while the setup completes ..."));
    ASSERT_TRUE(runUntil([&] { return current() == "settings"; }));
  }
}

TEST_F(PagesTest, ACallbackOutsideTheSigningInPageIsRefused) {
  toSigningIn();
  const std::string uri = goodCallback();
  click("signingIn.goback");
  EXPECT_EQ(yarl_test::failureOf<plat::Exception>([&] { dlg_->uriReceived(uri.c_str()); }),
            "URI received when not showing SigningInPage");
  EXPECT_EQ(current(), "signInChoose");
}

// ---- Settings page ----

TEST_F(PagesTest, TheSettingsPageProposesFourWordsInClearAndChecksBothBoxes) {
  toSettings();
  SettingsPage* page = dlg_->settingsPage();
  auto* clear = find<mui::MuEdit>("settings.pwd.clear");
  EXPECT_TRUE(clear->isVisible());
  EXPECT_FALSE(find("settings.pwd.hidden")->isVisible());
  EXPECT_THAT(clear->getText(), MatchesRegex("[A-Z][a-z]*(-[A-Z][a-z]*){3}"));
  EXPECT_EQ(page->password()->currentEdit(), clear);
  EXPECT_TRUE(find<mui::MuCheck>("settings.yarlAuth")->getValue());
  EXPECT_FALSE(find<mui::MuCheck>("settings.sysAuth")->getValue());
  EXPECT_TRUE(find<mui::MuCheck>("settings.analytics")->getValue());
  EXPECT_TRUE(find<mui::MuCheck>("settings.updates")->getValue());
  EXPECT_FALSE(find("settings.info")->isVisible());
}

TEST_F(PagesTest, SystemAuthenticationIsOfferedOnlyWithTheServersFeature) {
  struct Case {
    std::vector<const char*> features;
    bool offered;
  };
  const Case cases[] = {{{}, false}, {{"CLOUD_SSO", "OTHER"}, false}, {{"CLOUD_SSO", "SYSTEM_AUTH"}, true}};
  for (const Case& c : cases) {
    qoSetup::capsFeatures().clear();
    for (const char* feature : c.features) qoSetup::capsFeatures().emplace(feature);
    SettingsPage page(dlg_.get());
    auto* sysAuth = dynamic_cast<mui::MuCheck*>(page.root()->findElement("sysAuth"));
    ASSERT_NE(sysAuth, nullptr);
    EXPECT_TRUE(sysAuth->isVisible());
    EXPECT_EQ(enabled(sysAuth), c.offered);
    EXPECT_THAT(page.sysAuthText()->text(), HasSubstr("disabledText"));
    EXPECT_THAT(page.sysAuthText()->text(), HasSubstr("Use the username and password of a Mac account"));
  }
}

TEST_F(PagesTest, ChoosingSystemAccountsDisablesThePasswordAndColoursTheDescription) {
  qoSetup::capsFeatures().emplace("SYSTEM_AUTH");
  toSettings();
  SettingsPage* page = dlg_->settingsPage();
  click("settings.sysAuth", "1");
  EXPECT_FALSE(find<mui::MuCheck>("settings.yarlAuth")->getValue());
  for (const char* edit : {"settings.pwd.hidden", "settings.pwd.clear", "settings.pwd.clearObsBtn"})
    EXPECT_FALSE(enabled(find(edit))) << edit;
  EXPECT_THAT(page->sysAuthText()->text(), Not(HasSubstr("disabledText")));
  click("settings.yarlAuth", "1");
  EXPECT_TRUE(enabled(find("settings.pwd.clear")));
  EXPECT_THAT(page->sysAuthText()->text(), HasSubstr("disabledText"));
}

TEST_F(PagesTest, TheSettingsAreCollectedInNameOrder) {
  qoSetup::capsFeatures().emplace("SYSTEM_AUTH");
  toSettings();
  SettingsPage* page = dlg_->settingsPage();
  auto entries = [&] {
    SettingsPage::Values values;
    EXPECT_TRUE(page->collect(values));
    std::vector<std::string> out;
    for (const auto& [name, value] : values)
      out.push_back(
          std::string(name.c_str()) + "=" +
          (std::strcmp(name.c_str(), "Password") == 0 ? std::to_string(value.length()) + " digits" : value.c_str()));
    return out;
  };
  EXPECT_TRUE(find<mui::MuEdit>("settings.pwd.clear")->performAction("settext", "secret"));
  EXPECT_THAT(entries(), ElementsAre("Authentication=YarlAuth", "EnableAnalytics=1", "EnableAutoUpdateChecks=1",
                                     "Password=174 digits"));
  click("settings.analytics", "0");
  click("settings.sysAuth", "1");
  EXPECT_THAT(entries(), ElementsAre("Authentication=SystemAuth", "EnableAnalytics=0", "EnableAutoUpdateChecks=1"));
}

TEST_F(PagesTest, PasswordsShorterThanSixBytesAreRefusedOnThePage) {
  toSettings();
  SettingsPage* page = dlg_->settingsPage();
  struct Case {
    const char* password;
    bool accepted;
  };
  // "é" is two bytes: five characters, six bytes.
  const Case cases[] = {{"", false}, {"abcde", false}, {"abcdé", true}, {"abcdef", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    EXPECT_TRUE(find<mui::MuEdit>("settings.pwd.clear")->performAction("settext", c.password));
    SettingsPage::Values values;
    EXPECT_EQ(page->collect(values), c.accepted);
    EXPECT_EQ(values.empty(), !c.accepted);
    if (!c.accepted) {
      EXPECT_TRUE(find("settings.info")->isVisible());
      EXPECT_THAT(markupOf("settings.info.split.textLayout.text"),
                  HasSubstr("The password must have a minimum of 6 characters."));
      // The typed text stays for the user to correct.
      EXPECT_EQ(std::string(find<mui::MuEdit>("settings.pwd.clear")->getText()), c.password);
    }
  }
  // A refused "Launch" sends nothing.
  EXPECT_TRUE(find<mui::MuEdit>("settings.pwd.clear")->performAction("settext", "abcde"));
  click("settings.launch");
  EXPECT_FALSE(page->sending());
}

TEST_F(PagesTest, AFailedSettingsWriteIsShownAndTheServerIsLaunchedAllTheSame) {
  toSettings();
  std::vector<std::string> boxes;
  backend_.modalScript = [&](yarl_test::MuTestDialog& box) {
    auto* text = static_cast<mui::MuText*>(box.findElement("main.frame.split.info.msg"));
    boxes.push_back(text ? text->text() : "(no text)");
    EXPECT_TRUE(box.findElement("main.buttons.ok")->performAction("click", nullptr));
  };
  ASSERT_TRUE(dlg_->dialog()->isVisible());
  dlg_->settingsPage()->svrSettingsResult(plat::Exception("Cannot write the settings"));
  EXPECT_THAT(boxes, ElementsAre(HasSubstr("Cannot write the settings")));
  // Launched: the dialog hides and ends the loop later.
  EXPECT_FALSE(dlg_->dialog()->isVisible());
}

// "Launch" again while the failure's box shows (the box's loop serves the
// click): the page has had its answer and sends nothing more.
TEST_F(PagesTest, ALaunchWhileTheFailureBoxShowsSendsNothingMore) {
  toSettings();
  yarl_test::LogCapture capture("SettingsPage:capture:30");
  click("settings.launch");
  ASSERT_TRUE(dlg_->settingsPage()->sending());
  int boxes = 0;
  backend_.modalScript = [&](yarl_test::MuTestDialog& box) {
    ++boxes;
    click("settings.launch");
    EXPECT_TRUE(box.findElement("main.buttons.ok")->performAction("click", nullptr));
  };
  dlg_->settingsPage()->svrSettingsResult(plat::Exception("Cannot write the settings"));
  EXPECT_EQ(boxes, 1);
  std::vector<std::string> sent;
  for (const yarl_test::LogRecord& r : capture.from("SettingsPage"))
    if (r.text.rfind("Sending", 0) == 0) sent.push_back(r.text);
  EXPECT_THAT(sent, ElementsAre("Sending 4 server settings"));
  // Launched once: the dialog hides and ends the loop later.
  EXPECT_FALSE(dlg_->dialog()->isVisible());
  EXPECT_NE(current(), "error");
}

TEST_F(PagesTest, APageDroppedWhileItsBoxShowsLaunchesNothing) {
  toSettings();
  backend_.modalScript = [&](yarl_test::MuTestDialog& box) {
    // The helper died meanwhile, say: the error page replaces the page.
    dlg_->showError("Helper gone", nullptr);
    EXPECT_TRUE(box.findElement("main.buttons.ok")->performAction("click", nullptr));
  };
  dlg_->settingsPage()->svrSettingsResult(plat::Exception("Cannot write the settings"));
  EXPECT_TRUE(dlg_->dialog()->isVisible());
  EXPECT_EQ(current(), "error");
  ASSERT_TRUE(runUntil([&] { return dlg_->pendingFrees() == 0; }));
}

// What a box that told of a failed open showed: its message, the field's
// text, and whether the field may be changed.
struct FailedOpenBox {
  std::string message;
  std::string url;
  bool readOnly;
};

// Records every box that tells of a failed open, each ended by OK (or,
// every other one, by Escape, the dialog's cancel button).
class FailedOpenBoxes {
 public:
  explicit FailedOpenBoxes(yarl_test::MuTestBackend& backend) : backend_(backend) {
    backend_.modalScript = [this](yarl_test::MuTestDialog& box) {
      auto* text = dynamic_cast<mui::MuText*>(box.findElement("main.frame.split.info.msg"));
      auto* field = dynamic_cast<mui::MuEdit*>(box.findElement("main.frame.split.info.url"));
      shown.push_back({text ? text->text() : "(no text)", field ? field->getText() : "(no field)",
                       field && (field->option() & mui::MuEdit::kReadOnly) != 0});
      mui::MuElement* end = shown.size() % 2 ? box.button(mui::kDefaultButton) : box.button(mui::kCancelButton);
      ASSERT_NE(end, nullptr);
      EXPECT_TRUE(end->performAction("click", nullptr));
    };
  }
  ~FailedOpenBoxes() { backend_.modalScript = nullptr; }

  // The URLs the boxes named once `click` opened a link through an opener
  // that runs `openerScript`, each box checked for the failed open's
  // message and a field the person cannot change.  The opener's outcome
  // is logged when it ends, and reaches the page on the next turn:
  // `settleAfter` turns the loop until the outcome is logged, then until
  // it has nothing more to do (a box would show before).
  std::vector<std::string> toldAfter(yarl_test::TempDir& dir, yarl_test::LogCapture& log, const char* openerScript,
                                     const std::function<void()>& click,
                                     const std::function<void(const std::function<bool()>&)>& settleAfter) {
    shown.clear();
    log.clear();
    const std::string opener = dir.write("opener", std::string("#!/bin/sh\n") + openerScript + "\n", 0755);
    launchsvc::setOpener(opener.c_str());
    click();
    settleAfter([&] { return !log.from("openUrl").empty(); });
    std::vector<std::string> told;
    for (const FailedOpenBox& box : shown) {
      EXPECT_EQ(box.message, "The address could not be opened in a web browser. You can copy it from here:");
      EXPECT_TRUE(box.readOnly);
      told.push_back(box.url);
    }
    return told;
  }

  std::vector<FailedOpenBox> shown;

 private:
  yarl_test::MuTestBackend& backend_;
};

// A link whose opener fails (3: no browser answers; 1: another failure)
// is told in a box on the wizard's window naming the URL in a field the
// person may select and copy but not change; one whose opener takes it
// shows nothing.  The box follows the opener's end on the loop.
TEST_F(PagesTest, ALinkThatCannotBeOpenedIsToldInABoxNamingItsUrl) {
  yarl_test::TempDir dir;
  FailedOpenBoxes boxes(backend_);
  yarl_test::LogCapture log("openUrl:capture:100");
  ParamValue product("_ProductUri", "https://www.corvane.example");
  dlg_->initialPage()->updateTexts();
  mui::MuText* eula = find<mui::MuText>("initial.eula");
  ASSERT_NE(eula, nullptr);
  ASSERT_EQ(eula->links().size(), 2u);
  const std::string licence = eula->links()[0].c_str(), privacy = eula->links()[1].c_str();
  const auto settleAfter = [&](const std::function<bool()>& outcome) {
    ASSERT_TRUE(runUntil(outcome));
    settle();
  };
  struct Case {
    const char* opener;
    const char* link;
    std::vector<std::string> told;
  };
  const Case cases[] = {
      {"exit 0", "0", {}},
      {"exit 3", "0", {licence}},
      {"exit 1", "1", {privacy}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opener);
    EXPECT_EQ(boxes.toldAfter(
                  dir, log, c.opener, [&] { click("initial.eula", c.link); }, settleAfter),
              c.told);
    EXPECT_EQ(dlg_->initialPage()->openFailedBox(), nullptr);
  }
  EXPECT_EQ(current(), "initial");
}

// The About box's link ("notices of ...") tells a failed open as the
// pages' links do: a box naming its URL, over the About box while that
// shows; an open the opener takes shows nothing.
TEST_F(PagesTest, TheAboutBoxsLinkThatCannotBeOpenedIsToldAsThePagesLinksAre) {
  yarl_test::TempDir dir;
  FailedOpenBoxes boxes(backend_);
  yarl_test::LogCapture log("openUrl:capture:100");
  mui::MuDialog* about = dlg_->aboutDialog()->dialog();
  about->setVisible(true);
  auto* text = dynamic_cast<mui::MuText*>(about->findElement("text"));
  ASSERT_NE(text, nullptr);
  // The product's texts, which this process never loads, end in the link.
  const std::string notices = "https://www.corvane.example/legal/notices/yarl/0/";
  (void)text->setText(("For further information see the <a href=\"" + notices + "\">notices</a>.").c_str());
  ASSERT_EQ(text->links().size(), 1u);
  const auto settleAfter = [&](const std::function<bool()>& outcome) {
    ASSERT_TRUE(runUntil(outcome));
    settle();
  };
  struct Case {
    const char* opener;
    std::vector<std::string> told;
  };
  const Case cases[] = {{"exit 0", {}}, {"exit 3", {notices}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opener);
    EXPECT_EQ(boxes.toldAfter(
                  dir, log, c.opener, [&] { EXPECT_TRUE(text->performAction("click", "0")); }, settleAfter),
              c.told);
    EXPECT_EQ(dlg_->aboutLinks().box(), nullptr);
  }
  EXPECT_TRUE(about->isVisible());
}

// On the signing-in page the box asks the person to open the portal's
// address in a browser; a page left ("Go back") before the outcome
// arrives tells nothing.
TEST_F(PagesTest, ThePortalThatCannotBeOpenedIsToldAsAnAddressToOpenInABrowser) {
  yarl_test::TempDir dir;
  FailedOpenBoxes boxes(backend_);
  const std::string failing = dir.write("opener", "#!/bin/sh\nexit 3\n", 0755);
  launchsvc::setOpener(failing.c_str());
  toSigningIn();
  ASSERT_TRUE(runUntil([&] { return !boxes.shown.empty(); }));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].message,
            "No web browser could be opened. To sign in or sign up, open this address in a browser:");
  EXPECT_EQ(boxes.shown[0].url, std::string(kPortal) + "/auth/download_first?state=" + SigningInPage::state());
  EXPECT_EQ(current(), "signingIn");

  // Back at once: the outcome finds the page dropped.
  click("signingIn.goback");
  ASSERT_EQ(current(), "signInChoose");
  yarl_test::LogCapture log("openUrl:capture:100");
  click("signInChoose.signIn.btn");
  click("signingIn.goback");
  ASSERT_TRUE(runUntil([&] { return !log.from("openUrl").empty(); }));
  settle();
  EXPECT_EQ(boxes.shown.size(), 1u);
}

// An opener that outlasts its wait is taken to have handed the portal on;
// one that fails after it (a slow desktop that found no browser) brings
// the box all the same, once, while the page shows.
TEST_F(PagesTest, APortalOpenerThatFailsAfterItsWaitIsToldInTheBox) {
  FailedOpenBoxes boxes(backend_);
  yarl_test::LogCapture log("openUrl:capture:100");
  const yarl_test::HeldOpener opener(3);
  launchsvc::setOpener(opener.path());
  launchsvc::setOpenerWait(0);
  plat::ScopeExit waitBack([] { launchsvc::setOpenerWait(launchsvc::kOpenerWaitMs); });
  toSigningIn();
  ASSERT_TRUE(runUntil([&] { return !log.from("openUrl").empty(); }));
  settle();
  EXPECT_EQ(boxes.shown.size(), 0u);
  opener.release();
  ASSERT_TRUE(runUntil([&] { return !boxes.shown.empty(); }));
  settle();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].url, std::string(kPortal) + "/auth/download_first?state=" + SigningInPage::state());
  EXPECT_EQ(current(), "signingIn");
}

// The signing-in page's box belongs to the page: a callback accepted
// while it shows moves the road on, and the box ends with the page
// instead of staying over the next one.
TEST_F(PagesTest, ACallbackAcceptedWhileTheSigningInPagesBoxShowsEndsTheBox) {
  yarl_test::TempDir dir;
  const std::string failing = dir.write("opener", "#!/bin/sh\nexit 3\n", 0755);
  launchsvc::setOpener(failing.c_str());
  int boxes = 0;
  bool endedWithThePage = false;
  backend_.modalScript = [&](yarl_test::MuTestDialog& box) {
    ++boxes;
    dlg_->uriReceived(goodCallback().c_str());
    endedWithThePage = !box.isVisible();
    // Left up, the box is ended as the person would end it.
    if (!endedWithThePage) {
      EXPECT_TRUE(box.button(mui::kDefaultButton)->performAction("click", nullptr));
    }
  };
  toSigningIn();
  ASSERT_TRUE(runUntil([&] { return current() == "settings"; }));
  settle();
  EXPECT_EQ(boxes, 1);
  EXPECT_TRUE(endedWithThePage);
  EXPECT_EQ(dlg_->signingInPage()->openFailedBox(), nullptr);
}

// The signing-in page's time-out falls due while its failed-open box
// shows and nothing else happens (no input, no socket, no other timer):
// the box's loop fires it as any loop does, the choice comes back with the
// time-out's heading, and the box ends with the page.  The box's loop is
// the wizard's loop turned from inside the box, as a modal loop turns it;
// the time-out is due once the clock has been moved past it there.
TEST_F(PagesTest, TheSigningInTimeOutFiresWhileTheFailedOpenBoxShows) {
  yarl_test::TempDir dir;
  const std::string failing = dir.write("opener", "#!/bin/sh\nexit 3\n", 0755);
  launchsvc::setOpener(failing.c_str());
  ParamValue timeout("_SignInTimeoutSecs", "60");
  int boxes = 0;
  bool endedByTheTimeOut = false;
  backend_.modalScript = [&](yarl_test::MuTestDialog& box) {
    ++boxes;
    setup_test::skewTicks += (60 * 1000 + 1) * plat::kTicksPerMs;
    endedByTheTimeOut = runUntil([&] { return !box.isVisible(); });
    // Left up, the box is ended as the person would end it.
    if (!endedByTheTimeOut) {
      EXPECT_TRUE(box.button(mui::kDefaultButton)->performAction("click", nullptr));
    }
  };
  toSigningIn();
  ASSERT_TRUE(runUntil([&] { return boxes > 0; }));
  EXPECT_EQ(boxes, 1);
  EXPECT_TRUE(endedByTheTimeOut) << "the time-out did not fire while the box showed";
  EXPECT_EQ(current(), "signInChoose");
  EXPECT_THAT(markupOf("signInChoose.text"), HasSubstr("Timed out waiting"));
}

// The page that asked is dropped while its box shows (the helper died,
// say, and the error page replaced it): the box's loop ends, and the page
// goes only then, telling nothing more (ASan sees any touch after).
TEST_F(PagesTest, APageDroppedWhileItsFailedOpenBoxShowsIsFreedOnceTheBoxHasEnded) {
  yarl_test::TempDir dir;
  const std::string failing = dir.write("opener", "#!/bin/sh\nexit 3\n", 0755);
  launchsvc::setOpener(failing.c_str());
  int boxes = 0;
  backend_.modalScript = [&](yarl_test::MuTestDialog& box) {
    ++boxes;
    dlg_->showError("Helper gone", nullptr);
    EXPECT_TRUE(box.button(mui::kDefaultButton)->performAction("click", nullptr));
  };
  toSigningIn();
  ASSERT_TRUE(runUntil([&] { return current() == "error"; }));
  ASSERT_TRUE(runUntil([&] { return dlg_->pendingFrees() == 0; }));
  settle();
  backend_.modalScript = nullptr;
  EXPECT_EQ(boxes, 1);
}

}  // namespace

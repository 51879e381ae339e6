#include "libs/qoSetup/SetupApp.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>

#include "libs/hostedremoteaccess/CloudConfig.h"
#include "libs/qoSetup/PkgSvr.h"
#include "libs/qoSetup/SetupComms.h"
#include "libs/qoSetup/SetupDlg.h"
#include "libs/qoSetup/StartMuiMac.h"
#include "libs/qoSetup/helper/AdminHelper.h"
#include "libs/qoSetup/helper/SetupTexts.h"
#include "platform/appkit/Application.h"
#include "platform/display/Display.h"
#include "qocore/base/http/PacHelper.h"
#include "qocore/base/os/AppInfo.h"
#include "qocore/base/os/AppLoop.h"
#include "qocore/base/os/PersistentStore.h"
#include "qocore/base/os/unix/ChannelLock.h"
#include "qocore/base/os/unix/SignalHandler.h"
#include "qocore/base/os/unix/SignalHandlerApp.h"
#include "qocore/base/plat/ConfigParameter.h"
#include "qocore/base/plat/Configuration.h"
#include "qocore/base/plat/DString.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/LogDestFile.h"
#include "qocore/base/plat/LogSrc.h"
#include "qocore/base/plat/ScopeExit.h"
#include "qocore/base/qoutil/TestFeatures.h"
#include "qocore/libs/product/Init.h"
#include "qocore/uilibs/mui/MuiComms.h"
#include "qocore/uilibs/ui/mac/AppLoop.h"
#include "qocore/uilibs/ui/mac/MsgBox.h"

namespace qoSetup {

namespace {

[[maybe_unused]] const bool textsRegistered = (registerSetupTexts(), true);

PLAT_LOG_SOURCE(vlog, "SetupApp");

constexpr const char kAppName[] = "vuzovuvivovevada";
constexpr const char kDisplayNameKey[] = "qoSetup_setupapp_name_r";
constexpr const char kProductVersion[] = "2.4.0 (r2)";
constexpr const char kBuildVersion[] = "2.4.0.2";
constexpr const char kLogDefault[] = "*:file:100";
// The wizard's log file stops at this size (with a line saying so): a
// whole road writes well under a mebibyte, and nothing a display or a peer
// does may fill the disk.
constexpr int64_t kLogFileLimit = 10 << 20;
constexpr const char kPackagePath[] = "%syarl.files/Yarl-Server-Latest-MacOSX-universal.pkg";
constexpr const char kDefaultUriBase[] = "https://download.corvane.example/download/file/";

// Text measured and drawn by the text renderer instead of the fixed
// metrics without a display (a display always has it).
plat::BoolParameter textRendering("_TextRendering", "Measure and draw text with the text renderer", false, true);

// Where the wizard shows its window.
constexpr const char* kDisplayModes[] = {"auto", "x11", "none", nullptr};
enum DisplayMode { kDisplayAuto, kDisplayX11, kDisplayNone };
plat::EnumParameter displayMode("Display",
                                "Where the wizard shows its window: auto (the X display DISPLAY names, when it "
                                "answers; else none), x11 (an X display is required) or none (no window)",
                                "auto", kDisplayModes);

// The scale of the pages on the display: 0 as the screen asks (its
// Xft.dpi), or 1 or 2.
plat::IntParameter displayScale("DisplayScale", "The scale of the wizard's window: 0 as the screen asks, 1 or 2", 0, 0,
                                2);

// How long the display may take to open, and to give each answer the
// wizard needs of it: long enough for another client's grab that a person
// holds.
plat::IntParameter displayWait("_DisplayWait", "Seconds the display may take to open, and to answer", 60, 1, 3600,
                               true);

// The display the Display setting chooses, with the text renderer
// installed for it (before the loop and the toolkit, which keep what they
// measure first) and `onLost` run if it goes away; null for none.  Throws
// when a display was required and none answers.
std::unique_ptr<display::Session> openDisplay(std::function<void()> onLost) {
  const int mode = displayMode.getValue();
  if (mode == kDisplayNone) return nullptr;
  std::unique_ptr<display::Session> connection;
  try {
    connection = display::open(nullptr, displayScale.getValue(), displayWait.getValue() * 1000);
  } catch (const plat::Exception& e) {
    if (mode == kDisplayX11) throw;
    vlog().info("No window is shown: %s", e.str());
    // A display was asked for: the person learns why no window comes.
    if (const char* named = std::getenv("DISPLAY"); named && *named)
      std::fprintf(stderr, "No window is shown: %s\n", e.str());
    return nullptr;
  }
  connection->setLostHandler([onLost = std::move(onLost)](const char* reason) {
    vlog().error("The display went away: %s", reason);
    onLost();
  });
  return connection;
}

// Carries a `_UriBase` given later (command line, configuration file) into
// `_SvrUri`, while test features are on.
class UriParamDefaultSetter : public plat::ParameterChangedCallback {
 public:
  void parameterChanged(plat::ConfigParameter*, int) override {
    if (qoutil::testFeaturesEnabled()) setSvrUriDefault();
  }
};

// The wizard's application delegate: URLs are handed on as in every copy,
// and a quit (the application menu's Quit, Control-Q) is decided by the
// wizard as a close is, so it is refused while an installation runs.
class WizardDelegate : public ui::AppDelegateUrlHandler {
 public:
  explicit WizardDelegate(SetupDlg* dlg) noexcept : dlg_(dlg) {}
  bool shouldTerminate() override { return dlg_->quitRequested(); }

 private:
  SetupDlg* dlg_;
};

// SIGINT and SIGTERM end the road before the process's own handler (which
// logs them and quits) hears them: callbacks run the last registered
// first.  They do not ask, also not during an installation.
class WizardSignals : public os::SignalHandler::Callback {
 public:
  explicit WizardSignals(SetupDlg* dlg) : dlg_(dlg) {
    for (int sig : kSignals) os::SignalHandler::instance().addCallback(sig, this, true);
  }
  ~WizardSignals() {
    for (int sig : kSignals) os::SignalHandler::instance().addCallback(sig, this, false);
  }
  WizardSignals(const WizardSignals&) = delete;
  WizardSignals& operator=(const WizardSignals&) = delete;
  void handleSignal(int) override { dlg_->endWithoutAsking("A signal came"); }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM};
  SetupDlg* dlg_;
};

// The wizard dialog and, referring to it, its listener, its signals and
// its delegate: built together, the dialog goes last.
struct Wizard {
  SetupDlg dlg;
  SetupComms comms{&dlg};
  WizardSignals signals{&dlg};
  // Last: no quit reaches the wizard while it is being destroyed.
  WizardDelegate delegate{&dlg};
};

// Decides whether this start becomes the wizard: true with `lock` held and
// no wizard answering.  Otherwise the running wizard has been told to come
// forward (false).  A start that finds the lock held, while no wizard
// answers within the bound, throws: it must not become a second wizard.
bool becomeWizard(os::ChannelLock& lock) {
  using Outcome = SetupCommsClient::Delivery::Outcome;
  const SetupCommsClient::Delivery sent = SetupCommsClient::handOver(nullptr, lock, wizardStartWaitMs());
  if (sent.outcome == Outcome::kNoWizard) return true;
  if (sent.outcome == Outcome::kDelivered) {
    // Said only once the running wizard has the message: whoever started
    // this copy (scripts/run.sh) tells a hand-over from a start that ended
    // before it, a refused argument's.
    vlog().info("Handed over to the running wizard");
    return false;
  }
  // Nothing a person could see would come of a hand-over.
  if (sent.outcome == Outcome::kWindowless) throw sent.failure;
  if (!lock.held()) throw sent.failure;
  // One runs, but other copies kept taking its listener: a second wizard
  // would only take its socket.
  vlog().error("Cannot bring the running wizard forward: %s", plat::FormattedText(sent.failure).text);
  return false;
}

// Lives only until the platform has finished launching, so that a
// URL-open event that started this copy is still handed on.
int runUntilFinishLaunching() {
  class UrlHandler : public ui::AppDelegateUrlHandler {
   public:
    void didFinishLaunching() override { std::exit(0); }
  };
  ui::AppLoop loop;
  UrlHandler handler;
  const int code = loop.run();
  ui::AppLoop::setAppDelegate(nullptr);
  return code;
}

int runWizard() {
  // Before the loop is built (it records the screen's scale for every
  // named image) and before any page.
  // A display that goes away ends the wizard as a signal does, but with 1.
  int displayLost = 0;
  // The wizard the display's loss ends (it comes only while the loop runs).
  SetupDlg* lostBy = nullptr;
  std::unique_ptr<display::Session> shown;
  try {
    shown = openDisplay([&displayLost, &lostBy] {
      displayLost = 1;
      if (lostBy) {
        lostBy->displayLost();
      } else {
        os::AppLoop::quit(1);
      }
    });
  } catch (const plat::Exception& e) {
    // Before any page: the person who asked for a window learns why none
    // comes.
    std::fprintf(stderr, "Error: %s\n", e.str());
    vlog().error("%s", e.str());
    return 1;
  }
  plat::setLogToFile(true);
  plat::LogDestFile::fileDest(kAppName, false)->setSizeLimit(kLogFileLimit, nullptr);
  if (!shown && textRendering.getValue()) shown = display::renderText();
  ui::AppLoop loop;
  // Registered for the rest of the process.
  static os::SignalHandlerApp* signals = new os::SignalHandlerApp(&vlog());
  (void)signals;
  startMuiMac();
  mui::MuiComms::start(nullptr, -1, -1);
  // The automation server lives as long as the process, its socket file
  // only as long as the wizard, on every way out.
  plat::ScopeExit stopAutomation([] {
    if (mui::MuiComms* automation = mui::MuiComms::instance()) automation->setListening(false);
  });
  vlog().debug("Server package from %s", svrUri.getValue());
  auto wizard = std::make_unique<Wizard>();
  lostBy = &wizard->dlg;
  plat::ScopeExit forget([&lostBy] { lostBy = nullptr; });
  wizard->dlg.show();
  const int code = loop.run();
  // Its delegate goes first, and with it the process's delegate.
  lostBy = nullptr;
  wizard.reset();
  return displayLost ? 1 : code;
}

}  // namespace

void showErrorBoxOnDisplay(const char* text) {
  std::unique_ptr<display::Session> shown;
  try {
    // Gone, it stops the box's loop: nobody can answer the box any more.
    shown = openDisplay([] { appkit::Application::shared().abortModal(); });
  } catch (const plat::Exception& e) {
    // A display was required: the box's texts still reach standard error.
    std::fprintf(stderr, "Error: %s\n", e.str());
  }
  // Records the display's scale for the box's images, and the system
  // colours it is drawn in.
  ui::AppLoop loop;
  ui::showErrorBox(text);
}

namespace {

// The failure that ends main, in its error box; should the box itself
// fail, its text reaches standard error instead, and the start still ends
// with its status.
void tellFailure(const char* text, bool onDisplay) noexcept {
  try {
    if (onDisplay) {
      showErrorBoxOnDisplay(text);
    } else {
      ui::showErrorBox(text);
    }
    return;
  } catch (const plat::Exception& e) {
    vlog().error("The error box cannot be shown: %s", e.str());
  } catch (const std::exception& e) {
    vlog().error("The error box cannot be shown: %s", e.what());
  }
  std::fprintf(stderr, "Error: %s\n", text);
}

}  // namespace

plat::StringParameter uriBase("_UriBase", "URI base", kDefaultUriBase, true);

namespace {

UriParamDefaultSetter uriParamDefaultSetter;
[[maybe_unused]] const bool setterAdded = (uriBase.addCallback(&uriParamDefaultSetter), true);

}  // namespace

void setSvrUriDefault() {
  const int priority = qoutil::testFeaturesEnabled() ? plat::ConfigParameter::kDefault : plat::ConfigParameter::kPolicy;
  plat::DString uri;
  uri.appendf(kPackagePath, uriBase.getValue());
  if (!svrUri.setParam(uri.c_str(), priority)) vlog().error("Cannot set _SvrUri to %s", uri.c_str());
  cloudEndpoint() = hostedremoteaccess::loadCloudConfig(&os::PersistentStoreFile::defaultStore());
}

void printUsage(int mode, plat::Configuration& conf) {
  if (mode == plat::Configuration::kUsageXml) {
    product::printConfigXml();
  } else {
    product::printProductInfo();
    conf.printUsage(mode == plat::Configuration::kUsageAll, true);
  }
  std::fflush(stdout);
  std::exit(1);
}

int SetupApp::main(char** argv) {
  http::PacHelper::main(argv);
  // A start of the wizard that gives up before it is the wizard (a
  // refused channel folder, a lock held past its bound) has opened
  // nothing: its box opens a display of its own, as the "-uri" role's
  // does, so that a start from a desktop launcher does not end unseen.
  bool boxOnDisplay = false;
  try {
    os::setProductVersion(kProductVersion);
    os::setBuildVersion(kBuildVersion);
    if (argv[0] && argv[1]) {
      if (std::strcmp(argv[1], "-helper") == 0) return AdminHelper::main(argv);
      if (std::strcmp(argv[1], "-uri") == 0) return UriHandler::main(argv);
    }
    boxOnDisplay = true;
    product::InitOptions options;
    options.logToFile = false;
    options.loadConfig = true;
    product::init(argv[0], kAppName, kDisplayNameKey, kLogDefault, options);
    setSvrUriDefault();
    plat::Configuration::global().parseCommandLine(argv, &printUsage);
    // Taken before anything else, for the life of the wizard this start
    // may become: the process's end lets go of it.
    os::ChannelLock lock(SetupComms::lockPath().c_str());
    if (!becomeWizard(lock)) return runUntilFinishLaunching();
    boxOnDisplay = false;
    return runWizard();
  } catch (const plat::Exception& e) {
    char text[plat::Exception::kMsgSize];
    e.format(text);
    vlog().error("%s", text);
    tellFailure(e.str(), boxOnDisplay);
    return 1;
  } catch (const std::exception& e) {
    // A library's failure, not one of the program's own: logged and told
    // all the same, so that no start ends by an abort.
    vlog().error("%s", e.what());
    tellFailure(e.what(), boxOnDisplay);
    return 1;
  }
}

}  // namespace qoSetup

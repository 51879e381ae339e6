/*
 * Tests the application loop against the injected platform. Posted application-defined events
 * drive each scenario through FnFilter callbacks, which post more events, run modal dialogs or
 * message boxes, or ask to quit. The tests then check the sequence those callbacks logged and the
 * code run returns. SetUp resets the shared application and builds a fresh AppLoop for each test;
 * TearDown removes the alert script and destroys the loop before resetting again.
 * RecordingDelegate, NoticeRecorder and Counter log delegate calls, notifications and action
 * callbacks. Cases that end the process or depend on once-per-process state run in child processes
 * through EXPECT_EXIT.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/Alert.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Injector.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Window.h"
#include "platform/objc/NotificationCenter.h"
#include "qocore/base/os/ExecutablePath.h"
#include "qocore/base/os/unix/SignalHandler.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/Resource.h"
#include "qocore/base/plat/ScopeExit.h"
#include "qocore/base/qoutil/NamedImage.h"
#include "qocore/uilibs/ui/mac/ActionTarget.h"
#include "qocore/uilibs/ui/mac/AppLoop.h"
#include "qocore/uilibs/ui/mac/MsgBox.h"
#include "testing/DesktopFixtures.h"
#include "testing/FileFixtures.h"
#include "testing/LogCapture.h"
#include "testing/StderrCapture.h"

namespace {

using appkit::Application;
using appkit::Event;

// Builds an application-defined event of the given subtype with every other field zero. Type and
// subtype are all the filters look at.
Event* appEvent(short subtype) {
  return Event::otherEvent(appkit::kEventApplicationDefined, {}, 0, 0, 0, subtype, 0, 0);
}

// Appends to the end of the queue, so events are delivered in the order they were posted.
void post(short subtype) { Application::shared().postEvent(appEvent(subtype), false); }

// A filter that hands the test's own application-defined events (subtypes
// below 100) to a function; the loop's own events pass.
class FnFilter : public ui::AppEventFilter {
 public:
  // By default the filter declines every event, leaving it to later filters and the platform.
  std::function<bool(Event*)> onEvent = [](Event*) { return false; };
  // Event types to monitor outside the application. The quiet filter's 0 gets no notices, while
  // watching's mouse-down mask does.
  uint64_t mask = 0;
  std::vector<std::string>* log = nullptr;
  std::string name;

  bool filterAppEvent(Event* e) override {
    // Logs every event it is asked about, including the loop's own, before deciding.
    if (log) log->push_back(name + " " + std::to_string(e->type()));
    // Returning false passes the event on to the later filters and the platform.
    if (e->type() != appkit::kEventApplicationDefined || e->subtype() >= 100) return false;
    return onEvent(e);
  }
  uint64_t appEventMask() override { return mask; }
  // Called for monitored events and logs their type, for example "watching notice 1" for a left
  // mouse-down.
  void filterNotice(Event* e) override {
    if (log) log->push_back(name + " notice " + std::to_string(e->type()));
  }
  void menuTrackingBegan() override {
    if (log) log->push_back(name + " menu");
  }
};

// Logs each delegate call. Every hook that answers returns answer, so one flag turns it into a
// refusing delegate.
class RecordingDelegate : public ui::AppDelegate {
 public:
  std::vector<std::string> log;
  bool answer = true;
  void didFinishLaunching() override { log.push_back("launched"); }
  void didBecomeActive() override { log.push_back("active"); }
  bool shouldTerminate() override {
    log.push_back("should terminate");
    return answer;
  }
  bool terminateAfterLastWindowClosed() override { return answer; }
  bool openFile(objc::String* name) override {
    log.push_back(std::string("open file ") + name->utf8());
    return answer;
  }
  bool reopen(bool visible, const char* sender) override {
    // A null sender is logged as "null".
    log.push_back(std::string("reopen ") + (visible ? "visible " : "hidden ") + (sender ? sender : "null"));
    return answer;
  }
  void openUrl(objc::String* url) override { log.push_back(std::string("url ") + url->utf8()); }
};

// Records the notifications it observes.
class NoticeRecorder : public objc::Object {
 public:
  explicit NoticeRecorder(std::vector<std::string>* log) : log_(log) {}
  void perform(const char*, objc::Object* argument) override {
    // The argument is taken to be the notification itself; only its name is logged.
    log_->push_back(static_cast<objc::Notification*>(argument)->name());
  }

 private:
  std::vector<std::string>* log_;
};

class AppLoopTest : public ::testing::Test {
 protected:
  // Resets before injecting the display, so the loop built next sees a 1440x900 screen at scale 1.
  void SetUp() override {
    Application::reset();
    appkit::inject::mainDisplay(1440, 900, 1);
    loop_ = std::make_unique<ui::AppLoop>();
  }
  void TearDown() override {
    // Clears the alert script so no later test answers its boxes with this test's lambda.
    appkit::inject::setAlertScript(nullptr);
    // The loop is destroyed before the application is reset.
    loop_.reset();
    Application::reset();
  }
  // Null when the shared application is not of the loop's own class.
  ui::AppLoopAppOC* oc() { return dynamic_cast<ui::AppLoopAppOC*>(&Application::shared()); }

  std::unique_ptr<ui::AppLoop> loop_;
};

TEST_F(AppLoopTest, TheLoopRunsTheProgramsOwnApplicationObject) {
  ASSERT_NE(oc(), nullptr);
  EXPECT_EQ(Application::shared().delegate(), oc());
  EXPECT_NE(loop_->impl(), nullptr);
  // The injected display's factor of 1 is the scale the loop took.
  EXPECT_EQ(qoutil::imageScale(), 1);
}

TEST_F(AppLoopTest, QuitWaitsBehindTheQueuedEventsAndRunAnswersItsCode) {
  std::vector<std::string> seen;
  auto* recorder = new NoticeRecorder(&seen);
  objc::NotificationCenter::defaultCenter().addObserver(
      recorder, "terminating:", "NSApplicationWillTerminateNotification", nullptr);
  // Removes the observer before releasing it, so the notification center never holds a released
  // object.
  plat::ScopeExit unobserve([recorder] {
    objc::NotificationCenter::defaultCenter().removeObserver(recorder);
    recorder->release();
  });
  FnFilter filter;
  // Event 1 posts 2 and 3, asks to quit, then posts 4. The events queued before the request are
  // still delivered; the one queued after is not.
  filter.onEvent = [&](Event* e) {
    seen.push_back(std::to_string(e->subtype()));
    if (e->subtype() == 1) {
      post(2);
      post(3);
      os::AppLoop::quit(7);
      post(4);
    }
    return true;
  };
  filter.setEnabled(true);
  post(1);
  // run returns the code that was given to quit.
  EXPECT_EQ(loop_->run(), 7);
  // The will-terminate notification arrives only after events 2 and 3 have been handled.
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3", "NSApplicationWillTerminateNotification"}));
  // Only the event posted after the request is left: the wake is gone.
  EXPECT_EQ(Application::shared().queuedEvents(), 1u);
  filter.setEnabled(false);
}

TEST_F(AppLoopTest, AModalLoopRunsOnlyWhileADialogOrAnAlertRunsModally) {
  Application& app = Application::shared();
  auto* dialog = new appkit::Window(appkit::makeRect(100, 100, 400, 300), appkit::kWindowStyleTitled);
  plat::ScopeExit releaseDialog([dialog] { dialog->release(); });
  std::vector<std::string> seen;
  appkit::inject::setAlertScript([&](appkit::Alert*) {
    seen.push_back(std::string("alert ") + (ui::AppLoop::modalLoopRuns() ? "modal" : "not modal"));
    return appkit::kAlertFirstButtonReturn;
  });
  FnFilter filter;
  // modalLoopRuns is read at each level: the main loop, the dialog's modal loop, the alert inside
  // it, and the main loop again afterwards.
  filter.onEvent = [&](Event* e) {
    if (e->subtype() == 1) {
      seen.push_back(std::string("loop ") + (ui::AppLoop::modalLoopRuns() ? "modal" : "not modal"));
      post(2);
      // Blocks in the dialog's modal loop, where event 2 is delivered.
      app.runModalForWindow(dialog);
      seen.push_back(std::string("after ") + (ui::AppLoop::modalLoopRuns() ? "modal" : "not modal"));
      os::AppLoop::quit(0);
    } else if (e->subtype() == 2) {
      seen.push_back(std::string("dialog ") + (ui::AppLoop::modalLoopRuns() ? "modal" : "not modal"));
      (void)ui::msgBox(nullptr, "Really?", ui::kMsgBoxYesNo, nullptr);
      // Ends the dialog's modal loop from inside it, once the box has closed.
      app.stopModalForWindowWithCode(dialog, appkit::kModalResponseStop);
    }
    return true;
  };
  filter.setEnabled(true);
  post(1);
  EXPECT_EQ(loop_->run(), 0);
  filter.setEnabled(false);
  EXPECT_EQ(seen, (std::vector<std::string>{"loop not modal", "dialog modal", "alert modal", "after not modal"}));
  EXPECT_FALSE(ui::AppLoop::modalLoopRuns());
}

TEST_F(AppLoopTest, SigtermInAMessageBoxInsideAModalDialogEndsEveryLoop) {
  struct Quitter : os::SignalHandler::Callback {
    // Runs when SIGTERM is handled and asks every loop to end with 143, the shell's usual code for
    // a SIGTERM exit (128 + 15).
    void handleSignal(int) override { os::AppLoop::quit(143); }
  } quitter;
  // true registers the callback; the scope exit passes false to remove it again.
  os::SignalHandler::instance().addCallback(SIGTERM, &quitter, true);
  plat::ScopeExit unregister([&quitter] { os::SignalHandler::instance().addCallback(SIGTERM, &quitter, false); });

  Application& app = Application::shared();
  auto* dialog = new appkit::Window(appkit::makeRect(100, 100, 400, 300), appkit::kWindowStyleTitled);
  plat::ScopeExit releaseDialog([dialog] { dialog->release(); });
  std::vector<std::string> steps;
  appkit::inject::setAlertScript([&](appkit::Alert* alert) {
    steps.push_back(std::string("alert ") + alert->informativeText());
    // The signal arrives while the box waits for an answer.
    ::raise(SIGTERM);
    // The script answers 0, and the box then reports no, as the expected steps show.
    return 0L;
  });
  FnFilter filter;
  filter.onEvent = [&](Event* e) {
    if (e->subtype() == 1) {
      post(2);
      // The dialog's result is logged only after the box inside it has ended.
      steps.push_back("dialog " + std::to_string(app.runModalForWindow(dialog)));
    } else if (e->subtype() == 2) {
      steps.push_back(std::string("box ") + (ui::msgBox(nullptr, "Really?", ui::kMsgBoxYesNo, nullptr) ? "yes" : "no"));
    }
    return true;
  };
  filter.setEnabled(true);
  post(1);
  EXPECT_EQ(loop_->run(), 143);
  EXPECT_EQ(steps, (std::vector<std::string>{"alert Really?", "box no",
                                             "dialog " + std::to_string(appkit::kModalResponseStop)}));
  // After the quit nothing runs: the application has stopped, no window is modal and no event is
  // left queued.
  EXPECT_FALSE(app.isRunning());
  EXPECT_EQ(app.modalWindow(), nullptr);
  EXPECT_EQ(app.queuedEvents(), 0u);
  filter.setEnabled(false);
}

TEST_F(AppLoopTest, TerminateQuitsWithZeroUnlessTheDelegateRefuses) {
  struct Case {
    bool withDelegate;
    bool answer;
    int code;
  };
  // With no delegate, or with one that agrees, terminate ends run with 0. A refusing delegate
  // keeps the loop going until event 2 quits with 5.
  const Case cases[] = {{false, true, 0}, {true, true, 0}, {true, false, 5}};
  for (const Case& c : cases) {
    std::unique_ptr<RecordingDelegate> delegate;
    if (c.withDelegate) {
      delegate = std::make_unique<RecordingDelegate>();
      delegate->answer = c.answer;
    }
    FnFilter filter;
    filter.onEvent = [](Event* e) {
      if (e->subtype() == 1) {
        // The Quit menu item: a nil-targeted terminate:.
        EXPECT_TRUE(Application::shared().sendAction(appkit::selector("terminate:"), nullptr, nullptr));
        // Event 2 reaches the filter only when terminate did not end the loop.
        post(2);
      } else {
        os::AppLoop::quit(5);
      }
      return true;
    };
    filter.setEnabled(true);
    post(1);
    // The case's two flags are printed on failure.
    EXPECT_EQ(loop_->run(), c.code) << c.withDelegate << c.answer;
    if (delegate) {
      // The delegate was asked whether to terminate, whatever it answered.
      EXPECT_EQ(delegate->log.back(), "should terminate");
    }
    filter.setEnabled(false);
    // Drops whatever the case left queued, such as event 2 after a terminate that succeeded, so
    // the next case starts with an empty queue.
    Application::shared().discardEvents(appkit::kEventMaskAny);
  }
}

TEST_F(AppLoopTest, FiltersSeeEventsFirstAndMayConsumeThem) {
  Application& app = Application::shared();
  std::vector<std::string> log;
  // The platform's own filter is asked after the FnFilters and logs "platform" for each event it
  // sees.
  app.setEventFilter([&log](Event*) {
    log.push_back("platform");
    return false;
  });
  // Baseline count: enabling filters adds one notification registration, however many filters are
  // enabled.
  int registrations = objc::NotificationCenter::defaultCenter().registrationCount();
  // Filters are asked in address order: the array's order.
  FnFilter filters[2];
  filters[0].name = "a";
  filters[1].name = "b";
  for (FnFilter& f : filters) {
    f.log = &log;
    f.setEnabled(true);
  }
  // Enabling an already enabled filter registers nothing more.
  filters[0].setEnabled(true);
  EXPECT_EQ(objc::NotificationCenter::defaultCenter().registrationCount(), registrations + 1);

  filters[0].onEvent = [](Event*) { return true; };
  // Filter a consumes the event, so neither b nor the platform is asked. 15 is the
  // application-defined type number.
  app.sendEvent(appEvent(1));
  EXPECT_EQ(log, (std::vector<std::string>{"a 15"}));

  // A filter that unregisters itself and the other: neither is asked
  // again, the platform still is, and the menu observer goes.
  log.clear();
  filters[0].onEvent = [&filters](Event*) {
    filters[1].setEnabled(false);
    filters[0].setEnabled(false);
    return false;
  };
  app.sendEvent(appEvent(1));
  // b, disabled during a's callback, is skipped. a declined the event, so the platform still gets
  // it.
  EXPECT_EQ(log, (std::vector<std::string>{"a 15", "platform"}));
  // With the last filter disabled, the shared registration is gone.
  EXPECT_EQ(objc::NotificationCenter::defaultCenter().registrationCount(), registrations);
  app.setEventFilter(nullptr);
}

TEST_F(AppLoopTest, AFilterThatRunsANestedLoopLeavesTheLaterFiltersTheirTurn) {
  Application& app = Application::shared();
  std::vector<std::string> log;
  // Logs only application-defined events, with their subtype.
  app.setEventFilter([&log](Event* e) {
    if (e->type() == appkit::kEventApplicationDefined) log.push_back("platform " + std::to_string(e->subtype()));
    return false;
  });
  // Asked in address order: the first asks a question from its callback;
  // inside the question's loop it unregisters the second; the third
  // consumes the event.
  FnFilter filters[3];
  // The script posts event 2 while the box waits, so the filters see that event from within the
  // box's nested loop.
  appkit::inject::setAlertScript([](appkit::Alert*) {
    post(2);
    return 0L;
  });
  filters[0].onEvent = [&](Event* e) {
    // Event 2, inside the box: disables b, answers the box with Return and consumes the event, so
    // the platform never logs it.
    if (e->subtype() == 2) {
      filters[1].setEnabled(false);
      // The press answers; the release, as any key, would go to the
      // window key once the box has gone.
      appkit::inject::keyDown(36, "\r");
      return true;
    }
    // Event 1: blocks in the box until it is answered, then declines, so the remaining filters are
    // asked.
    log.push_back(std::string("a ") + (ui::msgBox(nullptr, "Sure?", ui::kMsgBoxYesNo, nullptr) ? "yes" : "no"));
    return false;
  };
  filters[1].onEvent = [&log](Event*) {
    log.push_back("b");
    return false;
  };
  filters[2].onEvent = [&log](Event*) {
    log.push_back("c");
    return true;
  };
  for (FnFilter& f : filters) f.setEnabled(true);
  app.sendEvent(appEvent(1));
  // b was disabled while a's box ran, so it is skipped. c consumes event 1, so the platform logs
  // nothing.
  EXPECT_EQ(log, (std::vector<std::string>{"a yes", "c"}));
  EXPECT_EQ(app.queuedEvents(), 0u);
  for (FnFilter& f : filters) f.setEnabled(false);
  app.setEventFilter(nullptr);
}

TEST_F(AppLoopTest, MonitorsAndMenuTrackingReachTheFilters) {
  std::vector<std::string> log;
  auto* mainMenu = new appkit::Menu("Main");
  Application::shared().setMainMenu(mainMenu);
  mainMenu->release();
  FnFilter watching, quiet;
  watching.name = "watching";
  // Only watching asks for a monitor, for left mouse-downs.
  watching.mask = appkit::eventMaskFor(appkit::kEventLeftMouseDown);
  quiet.name = "quiet";
  for (FnFilter* f : {&watching, &quiet}) {
    f->log = &log;
    f->setEnabled(true);
  }
  // A second enable installs no second monitor.
  watching.setEnabled(true);
  // A mouse-down outside the application reaches monitors only, once handleQueued delivers it.
  appkit::inject::foreignMouseDown({10, 10});
  appkit::inject::handleQueued();
  // quiet has no mask, so only watching hears it; 1 is the left mouse-down type.
  EXPECT_EQ(log, (std::vector<std::string>{"watching notice 1"}));

  log.clear();
  // A pop-up menu begins tracking as the main menu does.
  auto* popUp = new appkit::Menu("Pop-up");
  popUp->popUpMenuPositioningItem(nullptr, {0, 0}, nullptr);
  // Both filters hear it. The log is sorted because this code does not fix the order in which they
  // are told.
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"quiet menu", "watching menu"}));
  // The same name from another object is not the main menu's.
  log.clear();
  objc::NotificationCenter::defaultCenter().post(appkit::kMenuDidBeginTrackingNotification, popUp);
  EXPECT_TRUE(log.empty());
  popUp->release();

  // A filter destroyed while registered leaves no monitor behind.
  log.clear();
  {
    FnFilter gone;
    gone.mask = watching.mask;
    gone.name = "gone";
    gone.log = &log;
    gone.setEnabled(true);
  }
  watching.setEnabled(false);
  quiet.setEnabled(false);
  appkit::inject::foreignMouseDown({10, 10});
  appkit::inject::handleQueued();
  // The two remaining filters are disabled, so any notice would have come from the destroyed
  // filter's monitor.
  EXPECT_TRUE(log.empty());
}

TEST_F(AppLoopTest, PlatformMessagesReachTheCurrentDelegate) {
  ui::AppLoopAppOC* app = oc();
  // Without a delegate, the answers are no quit after the last window, no file opened, and true
  // for reopen.
  EXPECT_FALSE(app->applicationShouldTerminateAfterLastWindowClosed());
  EXPECT_FALSE(app->applicationOpenFile(nullptr));
  EXPECT_TRUE(app->applicationShouldHandleReopen(false));
  {
    // Constructing the delegate makes it the one the application calls. Leaving the block removes
    // it, as the later "no AppDelegate" message shows.
    RecordingDelegate delegate;
    delegate.answer = false;
    EXPECT_FALSE(app->applicationShouldTerminateAfterLastWindowClosed());
    // Logged as "reopen visible null": no sender is passed.
    EXPECT_FALSE(app->applicationShouldHandleReopen(true));
    delegate.answer = true;
    objc::String* name = os::nsStringFromUtf8("/tmp/a file");
    EXPECT_TRUE(app->applicationOpenFile(name));
    EXPECT_TRUE(app->applicationShouldTerminateAfterLastWindowClosed());
    app->applicationOpenUrl("yarl://x?y=1");
    app->applicationDidBecomeActive();
    app->applicationDidFinishLaunching();
    // The terminate question logs nothing, so the log follows the remaining calls in the order
    // they were made.
    EXPECT_EQ(delegate.log, (std::vector<std::string>{"reopen visible null", "open file /tmp/a file",
                                                      "url yarl://x?y=1", "active", "launched"}));
  }
  // The last delegate is gone: an opened URL has no one to go to.  The
  // error box it shows loads its badge from resources of its own: a
  // name's first load is cached for the process, and the message box tests
  // that run later in it rely on resources that lack the error badge.
  static yarl_test::TempDir* noResources = nullptr;
  yarl_test::TempDir emptyFolder;
  noResources = &emptyFolder;
  const plat::resource_dir::DirFn previousDir =
      plat::resource_dir::set([] { return plat::CharArray(noResources->c_str()); });
  plat::ScopeExit restoreDir([previousDir] { plat::resource_dir::set(previousDir); });
  yarl_test::StderrCapture err;
  app->applicationOpenUrl("yarl://lost");
  // stop ends the capture and returns what reached standard error.
  EXPECT_NE(err.stop().find("Internal error: no AppDelegate for URL scheme handler\n"), std::string::npos);
}

class Counter : public ui::ActionCallback {
 public:
  // Logs before throwing, so a failing call is still recorded.
  void action(objc::Object* sender) override {
    log.push_back("action");
    if (throws) throw plat::Exception("callback failed");
    EXPECT_EQ(sender, expected);
  }
  void doubleClick(objc::Object*) override { log.push_back("double"); }
  std::vector<std::string> log;
  objc::Object* expected = nullptr;
  bool throws = false;
};

TEST_F(AppLoopTest, ActionTargetsForwardToTheirCallback) {
  Counter counter;
  auto* control = new appkit::Control;
  plat::ScopeExit releaseControl([control] { control->release(); });
  counter.expected = control;
  {
    // The target installs itself as the control's target and action for the length of the block.
    ui::ActionTarget target(&counter, control);
    EXPECT_TRUE(control->sendAction(control->action(), control->target()));
    // doubleClick: reaches the callback's doubleClick.
    EXPECT_TRUE(control->sendAction(appkit::selector("doubleClick:"), control->target()));
    EXPECT_EQ(counter.log, (std::vector<std::string>{"action", "double"}));

    yarl_test::LogCapture capture;
    counter.throws = true;
    control->sendAction(control->action(), control->target());
    // The exception does not leave sendAction; it is logged under "ActionCxx" at level 0.
    EXPECT_EQ(capture.from("ActionCxx"),
              (std::vector<yarl_test::LogRecord>{{"ActionCxx", 0, "Unhandled exception: callback failed"}}));
    // Without its callback the object does nothing.
    target.object()->cxx = nullptr;
    counter.log.clear();
    control->sendAction(control->action(), control->target());
    EXPECT_TRUE(counter.log.empty());
  }
}

// The launching sequence ends the process, so each case runs in a forked
// child.  The program's own path leads to a script that records the
// arguments of the copy.
class UrlLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // fast forks without starting the program again, so the child has the fixture's folder, link
    // and recorder.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The link stands in as the program's path; a copy launched through it runs the recorder.
    ASSERT_EQ(::symlink(recorder_.path(), link_.c_str()), 0);
  }
  // In the child: the loop, the handler, the URL before or after launching
  // has finished; exits with run's code.
  [[noreturn]] void child(const char* exe, bool beforeLaunching) {
    // The child's own path becomes the link, so a launched copy runs whatever the link leads to.
    os::setExecutablePathSource(exe);
    // The handler's messages go to standard error, where the parent reads
    // them; the process ends without destroying the capture.
    new yarl_test::LogCapture("AppDelegateUrlHandler:capture:100", [](const char* source, int, const char* text) {
      std::fprintf(stderr, "%s: %s\n", source, text);
    });
    // The child starts from a fresh application before building the loop and the handler.
    Application::reset();
    ui::AppLoop loop;
    ui::AppDelegateUrlHandler handler;
    FnFilter filter;
    // Event 1 opens the URL while the loop runs and posts 2, which quits with 9 after the URL has
    // been handled.
    filter.onEvent = [](Event* e) {
      if (e->subtype() == 1) {
        Application::shared().openUrl(kUrl);
        post(2);
      } else {
        os::AppLoop::quit(9);
      }
      return true;
    };
    filter.setEnabled(true);
    // Before run, launching has not finished, so opening the URL starts the copy and ends the
    // process.
    if (beforeLaunching)
      Application::shared().openUrl(kUrl);
    else
      post(1);
    // The exit code is run's: 9 when the loop reached event 2.
    std::exit(loop.run());
  }

  static constexpr const char* kUrl = "yarl://callback/install?state=abc&server=t1";
  yarl_test::TempDir dir_;
  yarl_test::RecordingOpener recorder_;
  std::string link_ = dir_ / "exe";
};

TEST_F(UrlLaunchTest, BeforeLaunchingHasFinishedTheCopyStartsAndTheProcessEnds) {
  EXPECT_EXIT(child(link_.c_str(), true), ::testing::ExitedWithCode(0), "");
  // The recorder writes its argument count and then each argument, one per line: the copy got -uri
  // and the URL.
  EXPECT_EQ(recorder_.wait(), std::string("2\n-uri\n") + kUrl + "\n");
}

TEST_F(UrlLaunchTest, AfterLaunchingTheCopyStartsAndTheProcessGoesOn) {
  EXPECT_EXIT(child(link_.c_str(), false), ::testing::ExitedWithCode(9), "");
  EXPECT_EQ(recorder_.wait(), std::string("2\n-uri\n") + kUrl + "\n");
}

TEST_F(UrlLaunchTest, ACopyThatCannotStartIsLoggedAndEndsAnUnlaunchedProcessWithOne) {
  // The program's path leads to a file that cannot be executed.
  std::string broken = dir_ / "broken";
  ASSERT_EQ(::symlink(dir_.write("data", "not a program\n").c_str(), broken.c_str()), 0);
  // Unlaunched, the failed start ends the process with 1, and the logged exception names execve.
  EXPECT_EXIT(child(broken.c_str(), true), ::testing::ExitedWithCode(1), "Unhandled exception: .*execve");
  // After launching the failure is only logged.
  EXPECT_EXIT(child(broken.c_str(), false), ::testing::ExitedWithCode(9), "Unhandled exception: .*execve");
  EXPECT_FALSE(recorder_.ran());
}

// The display scale is taken once per process, so the case runs in a
// fresh copy of the test program.
TEST(AppLoopScaleTest, TheImageScaleAndActivationPolicyAreSetWhenTheLoopIsBuilt) {
  // threadsafe runs the case in a newly started copy of the program, so the once-per-process scale
  // is read afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In the child, scale 2 and accessory mode are set before the loop is built. Turning accessory
  // off afterwards moves the running application back to the regular policy. Exit 3 reports any
  // mismatch.
  EXPECT_EXIT(
      {
        Application::reset();
        appkit::inject::mainDisplay(1280, 800, 2);
        ui::AppLoop::setAccessory(true);
        ui::AppLoop loop;
        bool ok =
            qoutil::imageScale() == 2 && Application::shared().activationPolicy() == appkit::kActivationPolicyAccessory;
        ui::AppLoop::setAccessory(false);
        ok = ok && Application::shared().activationPolicy() == appkit::kActivationPolicyRegular;
        std::exit(ok ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(AppLoopDeathTest, AnApplicationObjectOfAnotherClassIsAnAssertionFailure) {
  GTEST_FLAG_SET(death_test_style, "fast");
  // The application is created with the platform's own class before the loop exists, so the loop's
  // check that the application is its own class aborts.
  EXPECT_EXIT(
      {
        Application::reset();
        Application::shared();
        ui::AppLoop loop;
      },
      ::testing::KilledBySignal(SIGABRT),
      "Assertion '\\[NSApp isKindOfClass:\\[AppLoopAppOC class\\]\\] && NSApp == oc' failed");
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/appkit/Alert.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Injector.h"
#include "platform/appkit/Selector.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/objc/Ref.h"

namespace appkit {
namespace {

class AlertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application::reset();
    inject::mainDisplay(1440, 900, 1);
  }
  void TearDown() override {
    inject::setAlertScript(nullptr);
    Application::reset();
  }
};

TEST_F(AlertTest, AnAlertWhoseLoopEndsBeforeItsAnswerLeavesNothingBehind) {
  Application& app = Application::shared();
  int asked = 0;
  inject::setAlertScript([&asked](Alert*) { return ++asked, kAlertFirstButtonReturn; });
  // An event already waiting stops the alert's loop before the script's
  // turn comes.
  app.postEvent(Event::otherEvent(kEventApplicationDefined, {}, 0, 0, 0, 1, 0, 0), false);
  app.setEventFilter([&app](Event* e) {
    if (e->type() == kEventApplicationDefined) app.stop(nullptr);
    return false;
  });
  auto* alert = new Alert;
  alert->setMessageText("Setup");
  EXPECT_EQ(alert->runModal(), kModalResponseStop);
  EXPECT_EQ(alert->buttons().size(), 1u);
  EXPECT_STREQ(alert->buttons()[0]->title(), "OK");
  alert->release();
  // The script's event is still queued, now addressed to no one.
  EXPECT_EQ(app.queuedEvents(), 1u);
  inject::handleQueued();
  EXPECT_EQ(asked, 0);
  app.setEventFilter(nullptr);
}

// Hears the end of an alert run as a sheet.
class SheetEnds : public objc::Object, public AlertDidEndReceiver {
 public:
  void alertDidEnd(Alert*, long, void*) override { ++count; }
  int count = 0;

 protected:
  ~SheetEnds() override = default;
};

// A panel held beyond its alert (as the display's host holds a window
// through a close request) reaches nothing of the alert once it has gone:
// neither its close, nor a scripted answer, nor the script's turn queued
// for the alert ends the sheet the alert was or asks the script.  The
// sanitized build also catches any read of the freed alert.
TEST_F(AlertTest, APanelThatOutlivesItsAlertReachesNothing) {
  int asked = 0;
  inject::setAlertScript([&asked](Alert*) { return ++asked, kAlertFirstButtonReturn; });
  const objc::Ref<Window> parent = objc::adopt(new Window(makeRect(0, 0, 400, 300), kWindowStyleTitled));
  const objc::Ref<SheetEnds> ends = objc::adopt(new SheetEnds);
  auto* alert = new Alert;
  alert->setMessageText("Setup");
  // Queues the script's turn.
  alert->beginSheetModalForWindow(parent, ends.get(), selector("alertDidEnd:returnCode:contextInfo:"), nullptr);
  const objc::Ref<Window> panel(alert->window());
  ASSERT_EQ(parent->attachedSheet(), panel.get());
  alert->release();
  EXPECT_EQ(parent->attachedSheet(), nullptr);
  panel->performClose(nullptr);
  panel->sendEvent(Event::otherEvent(kEventAppKitDefined, {}, 0, 0, 0, 0x7a11, 0, 0));
  EXPECT_EQ(inject::handleQueued(), 1);
  EXPECT_EQ(ends->count, 0);
  EXPECT_EQ(asked, 0);
}

// Lets the alert go in its end callback, as an owner that held it only
// for its answer does.
class ReleasingEnds : public objc::Object, public AlertDidEndReceiver {
 public:
  void alertDidEnd(Alert* alert, long code, void*) override {
    codes.push_back(code);
    alert->release();
  }
  std::vector<long> codes;

 protected:
  ~ReleasingEnds() override = default;
};

// However a sheet ends, its delegate may release the alert in the end
// callback: nothing of the alert is touched once the callback has
// returned (the sanitized build catches a read of it), and the answer
// comes once.
TEST_F(AlertTest, TheEndCallbackMayReleaseTheAlert) {
  struct Case {
    const char* name;
    std::function<void(Alert*, Window*)> end;
    long code;
  };
  const Case cases[] = {
      {"the panel's close button", [](Alert*, Window* panel) { panel->performClose(nullptr); }, kModalResponseStop},
      {"its second button", [](Alert* alert, Window*) { objc::Ref<Button>(alert->buttons()[1])->performClick(); },
       kAlertSecondButtonReturn},
      {"the queued answer", [](Alert*, Window*) { inject::handleQueued(); }, kAlertFirstButtonReturn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const objc::Ref<Window> parent = objc::adopt(new Window(makeRect(0, 0, 400, 300), kWindowStyleTitled));
    const objc::Ref<ReleasingEnds> ends = objc::adopt(new ReleasingEnds);
    auto* alert = new Alert;
    alert->setMessageText("Setup");
    alert->addButtonWithTitle("OK");
    alert->addButtonWithTitle("Cancel");
    alert->beginSheetModalForWindow(parent, ends.get(), selector("alertDidEnd:returnCode:contextInfo:"), nullptr);
    // Held through the call, as the display's host holds a window.
    const objc::Ref<Window> panel(alert->window());
    c.end(alert, panel);
    EXPECT_EQ(ends->codes, std::vector<long>{c.code});
    EXPECT_EQ(parent->attachedSheet(), nullptr);
    // What is still queued for the alert reaches nothing.
    inject::handleQueued();
    EXPECT_EQ(ends->codes.size(), 1u);
  }
}

// The panel holds its texts above its buttons, wrapped at its width; a
// longer text makes it taller, never wider or overlapping.
TEST_F(AlertTest, ThePanelFitsItsTextsAboveItsButtons) {
  double previousHeight = 0;
  for (int repeat : {1, 8, 24}) {
    std::string informative;
    for (int i = 0; i < repeat; ++i) informative += "Details of what went wrong. ";
    objc::Ref<Alert> alert = objc::adopt(new Alert);
    alert->setMessageText("Setup");
    alert->setInformativeText(informative.c_str());
    alert->addButtonWithTitle("OK");
    alert->addButtonWithTitle("Cancel");
    inject::setAlertScript([](Alert*) { return kAlertFirstButtonReturn; });
    EXPECT_EQ(alert->runModal(), kAlertFirstButtonReturn);

    const Rect content = alert->window()->contentView()->bounds();
    EXPECT_EQ(content.size.width, 420) << repeat;
    EXPECT_GT(content.size.height, previousHeight) << repeat;
    previousHeight = content.size.height;
    double buttonsTop = 0;
    for (Button* b : alert->buttons()) buttonsTop = std::max(buttonsTop, b->frame().origin.y + b->frame().size.height);
    // The two texts, message first, inside the panel and above the buttons.
    std::vector<Rect> texts;
    for (View* v : alert->window()->contentView()->subviews())
      if (auto* label = dynamic_cast<TextField*>(v)) texts.push_back(label->frame());
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_GE(texts[0].origin.y, texts[1].origin.y + texts[1].size.height) << repeat;
    EXPECT_GT(texts[1].origin.y, buttonsTop) << repeat;
    EXPECT_LE(texts[0].origin.y + texts[0].size.height, content.size.height) << repeat;
    EXPECT_LE(texts[1].origin.x + texts[1].size.width, content.size.width) << repeat;
  }
}

}  // namespace
}  // namespace appkit

/*
 * Tests the appkit menu layer: item membership in menus, auto-enabling against targets and the
 * responder chain, key equivalents reaching the main menu, which items may act while a modal
 * session runs, recorded pop-ups, menu size, the standard window and application actions, status
 * items and the dock badge. The MenuTest fixture resets the shared Application, injects a 1440 by
 * 900 main display and registers a Listener for the menu-tracking notification. Answering views
 * and the Listener both append to the same log_, so tests check the order of notices and actions
 * together. Objects passed through own() are released in TearDown after the observer is removed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/appkit/Application.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Injector.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Metrics.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/StatusBar.h"
#include "platform/objc/NotificationCenter.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/ScopeExit.h"

namespace appkit {
namespace {

// Hears notifications and writes their names to a log.
class Listener : public objc::Object {
 public:
  // The log is borrowed from the fixture, which removes this observer in TearDown before the log
  // goes away.
  explicit Listener(std::vector<std::string>* log) : log_(log) {}
  // The selector name is unused; the line ends in " main" only when the notification's object is
  // the application's main menu at delivery time, otherwise " other".
  void perform(const char*, objc::Object* argument) override {
    auto* n = static_cast<objc::Notification*>(argument);
    log_->push_back(std::string("notice ") + n->name() +
                    (n->object() == Application::shared().mainMenu() ? " main" : " other"));
  }

 private:
  std::vector<std::string>* log_;
};

// A responder that answers the actions it is given and logs them.
class Answering : public View {
 public:
  // Each name gets a handler logging "action <name>"; the lambda keeps the pointer a, so the names
  // must outlive the view, as string literals do. An empty list gives a view that answers nothing,
  // used as a refusing target.
  Answering(std::vector<std::string>* log, std::initializer_list<const char*> actions) {
    for (const char* a : actions)
      setActionHandler(selector(a), [log, a](objc::Object*) { log->push_back(std::string("action ") + a); });
  }
  // Needed so makeFirstResponder can put this view at the head of the key window's responder
  // chain.
  bool acceptsFirstResponder() override { return true; }
};

class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset first so no main menu, windows or sessions carry over from an earlier test.
    Application::reset();
    inject::mainDisplay(1440, 900, 1);
    listener_ = new Listener(&log_);
    // A null object means notifications from any sender are heard; only the begin-tracking
    // notification is logged.
    objc::NotificationCenter::defaultCenter().addObserver(
        listener_, "menuDidBeginTracking:", kMenuDidBeginTrackingNotification, nullptr);
  }
  void TearDown() override {
    // Removing the observer must come before the release so the center keeps no pointer to a freed
    // listener.
    objc::NotificationCenter::defaultCenter().removeObserver(listener_);
    listener_->release();
    for (objc::Object* o : owned_) o->release();
    // A second reset after the owned objects are released leaves the shared application empty for
    // the next test.
    Application::reset();
  }
  template <class T>
  T* own(T* object) {
    // The fixture takes over the caller's reference and releases it in TearDown.
    owned_.push_back(object);
    return object;
  }
  // A key window whose first responder answers the actions.
  Answering* keyWindowAnswering(std::initializer_list<const char*> actions, uint64_t style = kWindowStyleTitled) {
    auto* w = own(new Window(makeRect(100, 100, 300, 200), style));
    // The fixture's release in TearDown is the one that frees the window, so closing must not free
    // it.
    w->setReleasedWhenClosed(false);
    auto* view = own(new Answering(&log_, actions));
    w->contentView()->addSubview(view);
    // The window is made key before the view becomes first responder, so actions routed through
    // the key window reach this view.
    w->makeKeyAndOrderFront(nullptr);
    w->makeFirstResponder(view);
    return view;
  }
  // An item added to the menu (the menu keeps its own reference).
  static MenuItem* add(Menu* menu, const char* title, const char* action, const char* key = "") {
    // The returned pointer stays valid only while the menu holds the item, since the creating
    // reference is dropped here.
    auto* item = new MenuItem(title, selector(action), key);
    menu->addItem(item);
    item->release();
    return item;
  }

  // Declared first, so the pool is destroyed last, after the other members.
  objc::AutoreleasePool pool_;
  std::vector<objc::Object*> owned_;
  std::vector<std::string> log_;
  Listener* listener_ = nullptr;
};

TEST_F(MenuTest, ItemsInsertRemoveAndKnowTheirMenus) {
  Menu* menu = own(new Menu("Edit"));
  MenuItem* cut = add(menu, "Cut", "cut:", "x");
  MenuItem* paste = add(menu, "Paste", "paste:", "v");
  auto* copy = new MenuItem("Copy", selector("copy:"), "c");
  menu->insertItem(copy, 1);
  copy->release();
  // Inserting at 0 shifts the others: cut goes from 0 to 1, copy from 1 to 2, paste from 2 to 3.
  menu->insertItem(MenuItem::separatorItem(), 0);
  ASSERT_EQ(menu->numberOfItems(), 4);
  EXPECT_TRUE(menu->itemAtIndex(0)->isSeparatorItem());
  EXPECT_EQ(menu->indexOfItem(cut), 1);
  EXPECT_EQ(menu->indexOfItem(copy), 2);
  EXPECT_EQ(menu->indexOfItem(paste), 3);
  EXPECT_EQ(cut->menu(), menu);
  // A key equivalent given without a mask gets Command by default.
  EXPECT_EQ(cut->keyEquivalentModifierMask(), uint64_t{kModifierCommand});
  // An index equal to the count gives null rather than throwing, unlike insertItem below.
  EXPECT_EQ(menu->itemAtIndex(4), nullptr);

  // An item belongs to one menu; indexes past the end are refused.
  Menu* other = own(new Menu);
  // cut still belongs to menu, so a second menu may not take it.
  EXPECT_THROW(other->insertItem(cut, 0), plat::Exception);
  auto* loose = own(new MenuItem("Loose", nullptr, ""));
  // other is empty, so index 1 is past its end; only 0 would be accepted.
  EXPECT_THROW(other->insertItem(loose, 1), plat::Exception);

  // A submenu learns its supermenu from the item's menu.
  Menu* sub = own(new Menu("Sub"));
  MenuItem* parent = add(menu, "More", nullptr);
  parent->setSubmenu(sub);
  EXPECT_EQ(sub->supermenu(), menu);

  // The retain keeps cut alive after removeItem drops the menu's reference, so it can still be
  // inspected.
  cut->retain();
  menu->removeItem(cut);
  EXPECT_EQ(cut->menu(), nullptr);
  EXPECT_EQ(menu->indexOfItem(cut), -1);
  cut->release();
  menu->removeItem(parent);
  // Removing the item that holds the submenu also clears the submenu's supermenu.
  EXPECT_EQ(sub->supermenu(), nullptr);
  menu->removeAllItems();
  EXPECT_EQ(menu->numberOfItems(), 0);
}

TEST_F(MenuTest, AutoEnablingFollowsTheTargetsAndTheResponderChain) {
  keyWindowAnswering({"copy:"});
  Menu* menu = own(new Menu);
  MenuItem* copy = add(menu, "Copy", "copy:");
  MenuItem* paste = add(menu, "Paste", "paste:");
  MenuItem* quit = add(menu, "Quit", "terminate:");
  MenuItem* none = add(menu, "Nothing", nullptr);
  MenuItem* targeted = add(menu, "Targeted", "copy:");
  auto* refusing = own(new Answering(&log_, {}));
  targeted->setTarget(refusing);
  MenuItem* more = add(menu, "More", nullptr);
  more->setSubmenu(own(new Menu));

  // update sets each item's enabled state: copy: is answered by the key window's first responder,
  // terminate: by the application, and an item with a submenu is enabled without any action.
  menu->update();
  EXPECT_TRUE(copy->isEnabled());
  EXPECT_FALSE(paste->isEnabled());
  EXPECT_TRUE(quit->isEnabled());  // the application answers
  EXPECT_FALSE(none->isEnabled());
  // An explicit target is asked alone; the responder chain that would answer copy: is not
  // consulted.
  EXPECT_FALSE(targeted->isEnabled());  // its own target does not answer
  EXPECT_TRUE(more->isEnabled());

  // Without auto-enabling the program's settings stay.
  menu->setAutoenablesItems(false);
  paste->setEnabled(true);
  copy->setEnabled(false);
  menu->update();
  EXPECT_TRUE(paste->isEnabled());
  EXPECT_FALSE(copy->isEnabled());
}

TEST_F(MenuTest, KeyEquivalentsReachTheMainMenuAfterTheWindowsViews) {
  keyWindowAnswering({"undo:", "redo:", "copy:"});
  Menu* main = own(new Menu);
  Application::shared().setMainMenu(main);
  Menu* edit = own(new Menu("Edit"));
  add(main, "Edit", nullptr)->setSubmenu(edit);
  add(edit, "Undo", "undo:", "z");
  // Redo uses lowercase z plus an explicit Shift mask, so Shift-Command-Z picks it while Command-z
  // picks Undo.
  add(edit, "Redo", "redo:", "z")->setKeyEquivalentModifierMask(kModifierCommand | kModifierShift);
  add(edit, "Copy", "copy:", "C");                                              // upper case: Shift too
  add(edit, "Paste", "paste:", "v");                                            // no one answers it
  add(edit, "Help", "copy:", "\xEF\x9C\x84")->setKeyEquivalentModifierMask(0);  // F1, no modifier
  MenuItem* manual = add(edit, "Manual", "copy:", "m");
  // With auto-enabling off, the hand-disabled Manual item stays disabled when keys are handled.
  edit->setAutoenablesItems(false);
  manual->setEnabled(false);

  struct Case {
    const char* chars;
    uint64_t flags;
    const char* heard;  // null: no menu action
  };
  // "c" with Command alone misses because the uppercase "C" item needs Shift; an extra Option or a
  // missing Command also misses; "v" finds no responder and "m" hits a disabled item.
  const Case cases[] = {
      {"z", kModifierCommand, "action undo:"},
      {"Z", kModifierCommand | kModifierShift, "action redo:"},
      {"c", kModifierCommand, nullptr},
      {"C", kModifierCommand | kModifierShift, "action copy:"},
      {"\xEF\x9C\x84", 0, "action copy:"},
      {"z", 0, nullptr},
      {"z", kModifierCommand | kModifierOption, nullptr},
      {"v", kModifierCommand, nullptr},
      {"m", kModifierCommand, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chars);
    log_.clear();
    inject::keyDown(0, c.chars, c.flags);
    // Queued events are only delivered here, so the log is read after this call.
    inject::handleQueued();
    if (c.heard) {
      ASSERT_EQ(log_.size(), 1u);
      EXPECT_EQ(log_[0], c.heard);
    } else {
      // The streamed message is built only on failure, which happens only when log_ is non-empty,
      // so log_[0] is read only when it exists.
      EXPECT_TRUE(log_.empty()) << log_[0];
    }
  }
  // A key equivalent taken by the menu sends no notice of tracking.
  log_.clear();
  edit->setAutoenablesItems(true);
  // Only the action is expected: matching a key equivalent in the menu posts no tracking notice.
  inject::keyDown(6, "z", kModifierCommand);
  inject::handleQueued();
  EXPECT_EQ(log_, std::vector<std::string>{"action undo:"});

  // A button of the key window with the same key equivalent comes first.
  Window* key = Application::shared().keyWindow();
  auto* button = own(new Button(makeRect(0, 0, 50, 20)));
  button->setKeyEquivalent("z");
  // A null target sends copy: along the responder chain to the Answering view, so the button's
  // action is logged instead of the menu's undo:.
  button->setTarget(nullptr);
  button->setAction(selector("copy:"));
  key->contentView()->addSubview(button);
  log_.clear();
  inject::keyDown(6, "z", kModifierCommand);
  inject::handleQueued();
  EXPECT_EQ(log_, std::vector<std::string>{"action copy:"});
}

TEST_F(MenuTest, WithoutAKeyWindowTheMainMenuStillAnswersItsKeys) {
  Menu* main = own(new Menu);
  Application::shared().setMainMenu(main);
  Menu* app = own(new Menu("App"));
  add(main, "App", nullptr)->setSubmenu(app);
  add(app, "Quit", "terminate:", "q");
  // No item has Command-x, so the application beeps once.
  inject::keyDown(12, "x", kModifierCommand);
  inject::handleQueued();
  EXPECT_EQ(Application::shared().beeps(), 1);
  inject::keyDown(12, "q", kModifierCommand);
  inject::handleQueued();
  // Command-q reaches terminate: with no key window, and the beep count stays at one.
  EXPECT_TRUE(Application::shared().terminated());
  EXPECT_EQ(Application::shared().beeps(), 1);
}

// While a modal box runs, an item acts only where its action goes to the
// box (a view of it, by the responder chain here): chosen or by its key,
// the others do nothing, so that no window comes over the box taking
// nothing.  Once the box has ended they act again.
TEST_F(MenuTest, DuringAModalBoxOnlyTheItemsActingOnTheBoxAct) {
  keyWindowAnswering({"selectAll:"});
  Window* main = Application::shared().keyWindow();
  auto* box = own(new Window(makeRect(150, 150, 200, 100), kWindowStyleTitled));
  box->setReleasedWhenClosed(false);
  // The box's own view answers copy:, while the main window's view answers only selectAll:.
  auto* boxView = own(new Answering(&log_, {"copy:"}));
  box->contentView()->addSubview(boxView);
  // A target in no window, as the toolkit's items have.
  auto* elsewhere = own(new Answering(&log_, {"orderFrontAbout:"}));

  Menu* mainMenu = own(new Menu);
  Application::shared().setMainMenu(mainMenu);
  Menu* app = own(new Menu("App"));
  add(mainMenu, "App", nullptr)->setSubmenu(app);
  MenuItem* about = add(app, "About", "orderFrontAbout:", "i");
  about->setTarget(elsewhere);
  MenuItem* quit = add(app, "Quit", "terminate:", "q");
  MenuItem* copy = add(app, "Copy", "copy:", "c");
  MenuItem* selectAll = add(app, "Select All", "selectAll:", "a");

  struct Case {
    MenuItem* item;
    const char* key;
    bool actsWithTheBox;
  };
  // About targets a view in no window, copy: reaches the box's view through the chain, and
  // selectAll: would reach only the main window's view, so only copy acts.
  const Case cases[] = {{about, "i", false}, {copy, "c", true}, {selectAll, "a", false}};
  // The actions one way of choosing the item sends.
  auto sent = [&](const Case& c, bool byKey) {
    log_.clear();
    if (byKey) {
      inject::keyDown(0, c.key, kModifierCommand);
      inject::handleQueued();
    } else {
      inject::pickItem(c.item);
    }
    std::vector<std::string> actions;
    for (const std::string& line : log_)
      if (line.rfind("action ", 0) == 0) actions.push_back(line);
    return actions;
  };
  auto expected = [](const Case& c) { return std::vector<std::string>{std::string("action ") + c.item->action()}; };

  ModalSession* session = Application::shared().beginModalSession(box);
  // Making the box's view first responder lets the chain route copy: to it while the box is key.
  box->makeFirstResponder(boxView);
  ASSERT_EQ(Application::shared().keyWindow(), box);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item->title());
    EXPECT_EQ(c.item->actsNow(), c.actsWithTheBox);
    for (bool byKey : {true, false})
      EXPECT_EQ(sent(c, byKey), c.actsWithTheBox ? expected(c) : std::vector<std::string>{}) << byKey;
  }
  inject::keyDown(12, "q", kModifierCommand);
  inject::handleQueued();
  // During the box, Quit neither acts by its key nor by being picked, and picking reports false.
  EXPECT_FALSE(inject::pickItem(quit));
  EXPECT_FALSE(Application::shared().terminated());

  // Once the box has ended, the items of the main window act again.
  box->orderOut(nullptr);
  Application::shared().endModalSession(session);
  main->makeKeyAndOrderFront(nullptr);
  // Copy is left out: with the box gone, nothing in the main window's chain answers copy:.
  for (const Case& c : {cases[0], cases[2]}) {
    SCOPED_TRACE(c.item->title());
    EXPECT_TRUE(c.item->actsNow());
    for (bool byKey : {true, false}) EXPECT_EQ(sent(c, byKey), expected(c)) << byKey;
  }
  inject::keyDown(12, "q", kModifierCommand);
  inject::handleQueued();
  EXPECT_TRUE(Application::shared().terminated());
}

// A window's delegate that answers an action, as the toolkit's dialogs'
// delegates do.
class AnsweringDelegate : public WindowDelegate, public ActionTarget {
 public:
  // Only orderFrontAbout: is answered; performAction does nothing, since the test checks only
  // actsNow.
  bool respondsToAction(Sel action) const override { return action == selector("orderFrontAbout:"); }
  void performAction(Sel, objc::Object*) override {}
};

// Where an item's target lies decides whether it acts while a modal box
// runs: on the box, its views, its child windows and its delegate; on no
// other window, view or delegate.  A pop-up list's session is no box:
// while only a list is open every item acts, and a list open over the box
// leaves the box the one that counts.
TEST_F(MenuTest, WhileAModalBoxRunsAnItemActsOnlyOnTheBoxAndWhatIsItsOwn) {
  Answering* mainView = keyWindowAnswering({"orderFrontAbout:"});
  Window* main = Application::shared().keyWindow();
  AnsweringDelegate mainDelegate, boxDelegate;
  main->setDelegate(&mainDelegate);
  auto* box = own(new Window(makeRect(150, 150, 200, 100), kWindowStyleTitled));
  box->setReleasedWhenClosed(false);
  box->setDelegate(&boxDelegate);
  auto* boxView = own(new Answering(&log_, {"orderFrontAbout:"}));
  box->contentView()->addSubview(boxView);
  auto* child = own(new Window(makeRect(160, 160, 50, 40), kWindowStyleTitled));
  child->setReleasedWhenClosed(false);
  box->addChildWindow(child);
  // A pop-up list: borderless, at the pop-up menus' level.
  auto* list = own(new Window(makeRect(300, 300, 80, 60), kWindowStyleBorderless));
  list->setReleasedWhenClosed(false);
  list->setLevel(kWindowLevelPopUpMenu);
  // A target in no window, as the toolkit's items have.
  auto* elsewhere = own(new Answering(&log_, {"orderFrontAbout:"}));
  // Declared after the two stack delegates, so it runs first and clears the windows' pointers
  // before the delegates are destroyed, while the windows live on until TearDown.
  const plat::ScopeExit noDelegates([&] {
    main->setDelegate(nullptr);
    box->setDelegate(nullptr);
  });

  enum class Running { kBox, kListOverTheMainWindow, kListOverTheBox };
  struct Case {
    const char* target;
    ActionTarget* to;
    Running running;
    bool acts;
  };
  const Case cases[] = {
      {"the box", box, Running::kBox, true},
      {"a view of the box", boxView, Running::kBox, true},
      {"a child window of the box", child, Running::kBox, true},
      {"the box's delegate", &boxDelegate, Running::kBox, true},
      {"the window behind the box", main, Running::kBox, false},
      {"a view of the window behind", mainView, Running::kBox, false},
      {"the delegate of the window behind", &mainDelegate, Running::kBox, false},
      {"a target in no window", elsewhere, Running::kBox, false},
      {"the main window under a list", main, Running::kListOverTheMainWindow, true},
      {"a view of the main window under a list", mainView, Running::kListOverTheMainWindow, true},
      {"the box under a list", box, Running::kListOverTheBox, true},
      {"the window behind the box under a list", main, Running::kListOverTheBox, false},
  };
  MenuItem* item = add(own(new Menu("App")), "About", "orderFrontAbout:", "i");
  Application& app = Application::shared();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::vector<ModalSession*> sessions;
    // The box session is begun before the list session, so the list stacks above the box in
    // kListOverTheBox.
    if (c.running != Running::kListOverTheMainWindow) sessions.push_back(app.beginModalSession(box));
    if (c.running != Running::kBox) sessions.push_back(app.beginModalSession(list));
    item->setTarget(c.to);
    EXPECT_EQ(item->actsNow(), c.acts);
    // Each case undoes its sessions in reverse order of beginning and makes main key again, so
    // cases do not affect one another.
    for (Window* w : {list, box}) w->orderOut(nullptr);
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) app.endModalSession(*it);
    main->makeKeyAndOrderFront(nullptr);
  }
  // With no box, every target acts.
  for (ActionTarget* to : std::initializer_list<ActionTarget*>{main, mainView, &mainDelegate, elsewhere}) {
    item->setTarget(to);
    EXPECT_TRUE(item->actsNow());
  }
}

TEST_F(MenuTest, PopUpsAreRecordedAndNeverBlock) {
  // The logged notices below end in " main" because their object is this main menu, not the
  // context menu that popped up.
  Application::shared().setMainMenu(own(new Menu));
  Answering* view = keyWindowAnswering({"copy:"});
  view->setFrame(makeRect(10, 20, 100, 50));
  Menu* context = own(new Menu);
  MenuItem* copy = add(context, "Copy", "copy:");
  MenuItem* paste = add(context, "Paste", "paste:");

  // Popping up returns false at once instead of waiting for a choice, and records the request.
  EXPECT_FALSE(context->popUpMenuPositioningItem(nullptr, Point{300, 400}, nullptr));
  EXPECT_EQ(context->popUpCount(), 1);
  EXPECT_EQ(context->lastPopUp().screenLocation, (Point{300, 400}));
  EXPECT_EQ(Menu::lastPoppedUpMenu(), context);
  EXPECT_EQ(log_, std::vector<std::string>{"notice NSMenuDidBeginTrackingNotification main"});

  // In a view: the point is the view's; the record has it on the screen
  // too (window at 100,100, view at 10,20, not flipped).
  context->popUpMenuPositioningItem(copy, Point{5, 6}, view);
  EXPECT_EQ(context->popUpCount(), 2);
  EXPECT_EQ(context->lastPopUp().positioningItem, copy);
  EXPECT_EQ(context->lastPopUp().view, view);
  // Window at 100,100 plus view at 10,20 plus the point 5,6 gives 115,126 on the screen.
  EXPECT_EQ(context->lastPopUp().screenLocation, (Point{115, 126}));
  // Popping up updates the items.
  EXPECT_TRUE(copy->isEnabled());
  EXPECT_FALSE(paste->isEnabled());

  // Picking: the notice comes first, then the action; a disabled item or a
  // separator sends nothing.
  log_.clear();
  // Each pick posts the tracking notice; only the enabled copy item then logs its action, so paste
  // and the separator add a notice but no action.
  EXPECT_TRUE(inject::pickItem(copy));
  EXPECT_FALSE(inject::pickItem(paste));
  auto* separator = MenuItem::separatorItem();
  context->addItem(separator);
  EXPECT_FALSE(inject::pickItem(separator));
  EXPECT_EQ(log_, (std::vector<std::string>{"notice NSMenuDidBeginTrackingNotification main",
                                            "action copy:", "notice NSMenuDidBeginTrackingNotification main",
                                            "notice NSMenuDidBeginTrackingNotification main"}));

  Menu* gone = new Menu;
  gone->popUpMenuPositioningItem(nullptr, Point{}, nullptr);
  gone->release();
  // Releasing the menu clears the last popped-up record rather than leaving it pointing at a freed
  // menu.
  EXPECT_EQ(Menu::lastPoppedUpMenu(), nullptr);
}

TEST_F(MenuTest, SizeFollowsTheDocumentedRule) {
  Menu* menu = own(new Menu);
  // An empty menu is only its two margins wide and two insets tall.
  EXPECT_EQ(menu->size(), (Size{kMenuLeftMargin + kMenuRightMargin, 2 * kMenuVerticalInset}));
  add(menu, "Open", "open:", "o");           // 4 chars, key with Command
  menu->addItem(MenuItem::separatorItem());  // separator
  add(menu, "Redo", "redo:", "Z");           // Shift implied: 2 modifiers
  add(menu,
      "\xC3\x9C"
      "ber",
      "about:", "");                                        // 4 UTF-16 units, no key
  add(menu, "Recent", nullptr)->setSubmenu(own(new Menu));  // 6 chars and the arrow
  // Open: 4 title characters, the key gap, then the key and the Command glyph, 2 characters.
  double open = 4 * kCharacterWidth + kMenuKeyGap + 2 * kCharacterWidth;
  // Redo: the uppercase key adds Shift, so the key column is 3 characters wide.
  double redo = 4 * kCharacterWidth + kMenuKeyGap + 3 * kCharacterWidth;
  // The submenu arrow is counted as the key gap alone; the item has no key characters.
  double recent = 6 * kCharacterWidth + kMenuKeyGap;
  // The 4-unit title with no key is narrower than every other item, so it does not affect the
  // width.
  double widest = std::max({open, redo, recent});
  EXPECT_EQ(menu->size(), (Size{kMenuLeftMargin + widest + kMenuRightMargin,
                                2 * kMenuVerticalInset + 4 * kMenuItemHeight + kMenuSeparatorHeight}));
}

TEST_F(MenuTest, WindowAndApplicationActionsOfTheStandardMenus) {
  Window* plain = own(new Window(makeRect(100, 100, 300, 200), kWindowStyleTitled));
  Window* full = own(new Window(makeRect(100, 100, 300, 200), kWindowStyleTitled | kWindowStyleClosable |
                                                                  kWindowStyleMiniaturizable | kWindowStyleResizable));
  for (Window* w : {plain, full}) w->setReleasedWhenClosed(false);
  for (const char* action : {"performClose:", "performMiniaturize:", "performZoom:"}) {
    // A window without the closable, miniaturizable and resizable styles does not answer these
    // actions.
    EXPECT_FALSE(plain->respondsToAction(selector(action))) << action;
    EXPECT_TRUE(full->respondsToAction(selector(action))) << action;
  }
  Rect before = full->frame();
  full->performAction(selector("performZoom:"), nullptr);
  EXPECT_TRUE(full->isZoomed());
  // Zooming fills the visible frame of the main screen; a second zoom restores the earlier frame.
  EXPECT_EQ(full->frame(), Screen::mainScreen()->visibleFrame());
  full->performAction(selector("performZoom:"), nullptr);
  EXPECT_EQ(full->frame(), before);
  full->makeKeyAndOrderFront(nullptr);
  full->performAction(selector("performMiniaturize:"), nullptr);
  EXPECT_TRUE(full->isMiniaturized());

  Application& app = Application::shared();
  // The application is made active first so that hide: can be seen to deactivate it.
  app.activateIgnoringOtherApps(true);
  for (const char* action : {"hide:", "unhideAllApplications:", "hideOtherApplications:", "arrangeInFront:"})
    EXPECT_TRUE(app.respondsToAction(selector(action))) << action;
  app.sendAction(selector("hide:"), nullptr, nullptr);
  EXPECT_TRUE(app.isHidden());
  EXPECT_FALSE(app.isActive());
  app.sendAction(selector("unhideAllApplications:"), nullptr, nullptr);
  EXPECT_FALSE(app.isHidden());
  app.sendAction(selector("hideOtherApplications:"), nullptr, nullptr);
  // One hideOtherApplications: call gives a count of 1.
  EXPECT_EQ(app.otherApplicationsHidden(), 1);

  plain->orderFront(nullptr);
  Window* back = own(new Window(makeRect(0, 0, 10, 10), kWindowStyleTitled));
  back->setReleasedWhenClosed(false);
  back->orderFront(nullptr);
  // plain, back, then plain again leaves plain in front; arrangeInFront: keeps the order
  // unchanged.
  plain->orderFront(nullptr);
  std::vector<Window*> order = app.orderedWindows();
  app.sendAction(selector("arrangeInFront:"), nullptr, nullptr);
  EXPECT_EQ(app.orderedWindows(), order);
}

TEST_F(MenuTest, StatusItemsAndTheDockBadgeAreRecorded) {
  StatusBar& bar = StatusBar::systemStatusBar();
  size_t before = bar.items().size();
  StatusItem* item = bar.statusItemWithLength(kSquareStatusItemLength);
  // The retain keeps the item alive after the bar drops it, so it can still be checked.
  item->retain();
  Menu* menu = own(new Menu);
  item->setMenu(menu);
  EXPECT_EQ(item->menu(), menu);
  // A square status item is as wide as the bar is thick.
  EXPECT_EQ(item->width(), bar.thickness());
  EXPECT_EQ(item->statusBar(), &bar);
  ASSERT_EQ(bar.items().size(), before + 1);
  EXPECT_EQ(bar.items().back(), item);
  bar.removeStatusItem(item);
  // The second removal changes nothing, so the count returns to its value before the item was
  // added.
  bar.removeStatusItem(item);  // once only
  EXPECT_EQ(bar.items().size(), before);
  EXPECT_EQ(item->statusBar(), nullptr);
  item->release();

  DockTile* tile = Application::shared().dockTile();
  EXPECT_STREQ(tile->badgeLabel(), "");
  tile->setBadgeLabel("3");
  EXPECT_STREQ(Application::shared().dockTile()->badgeLabel(), "3");
  // Setting a null label gives back an empty label, not null.
  tile->setBadgeLabel(nullptr);
  EXPECT_STREQ(tile->badgeLabel(), "");
}

}  // namespace
}  // namespace appkit

/*
 * Tests the macOS dialog peer on the appkit test backend with a 1440 x 900 main display. The tests
 * cover window style and level set by the creation flags, top-down geometry and centring, sheets
 * and child windows, and the close query. They also cover modal loops that keep serving the run
 * loop's other sources, Return and Escape handling, dragging by the background, dismissal of
 * transient dialogs, the shared application menu bar, observer notices and finding elements by
 * view. Before each test the fixture installs the macOS dialog, frame and layout creators, and
 * after it restores the backend's hooks.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/appkit/Application.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Cursor.h"
#include "platform/appkit/Injector.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Metrics.h"
#include "platform/appkit/Pasteboard.h"
#include "platform/appkit/Screen.h"
#include "platform/objc/NotificationCenter.h"
#include "platform/runloop/RunLoop.h"
#include "qocore/base/plat/Time.h"
#include "qocore/base/plat/UniqueFd.h"
#include "qocore/uilibs/mui/mac/MuCommonMac.h"
#include "qocore/uilibs/mui/mac/MuDialogMac.h"
#include "qocore/uilibs/mui/mac/MuFrameMac.h"
#include "qocore/uilibs/mui/tests/MacPeerTestSupport.h"
#include "qocore/uilibs/mui/tests/MuTestSupport.h"
#include "qocore/uilibs/ui/mac/AppLoop.h"
#include "qocore/uilibs/ui/mac/AppMenuBar.h"

namespace mui {
namespace {

using mui_test::kKeyEscape;
using mui_test::kKeyReturn;

using appkit::makeRect;
using mui_test::Recorder;

class MuDialogMacTest : public testing::Test {
 protected:
  void SetUp() override {
    yarl_test::MuTestBackend::install();
    appkit::Application::reset();
    appkit::inject::mainDisplay(1440, 900, 1);
    appkit::Cursor::reset();
    // The three macOS creators are installed so that the MuDialog, MuFrame and MuLayout create
    // calls in these tests make the macOS peers; TearDown puts the backend's hooks back with
    // fillHooks.
    muDialogFactory = MuDialogMac::create;
    muFrameFactory = MuFrameMac::create;
    muLayoutFactory = MuLayoutMac::create;
  }
  void TearDown() override {
    yarl_test::MuTestBackend::fillHooks();
    appkit::Application::reset();
  }
  std::unique_ptr<MuDialogMac> dialog(uint32_t flags, Size size = {300, 200}, MuDialog* owner = nullptr,
                                      const char* title = "Title") {
    // The static_cast relies on muDialogFactory being MuDialogMac::create, which SetUp ensures.
    return std::unique_ptr<MuDialogMac>(
        static_cast<MuDialogMac*>(MuDialog::create("dlg", title, size, flags, owner, nullptr)));
  }

  objc::AutoreleasePool pool_;
};

class Refuser : public MuDialog::CloseCallback {
 public:
  // The comma expression first counts the question and then answers with allow, so a test can
  // refuse once and permit later.
  bool queryClose(MuDialog*) override { return ++asked, allow; }
  bool allow = false;
  int asked = 0;
};

class AnyMove : public MuDialog::MoveCallback {
 public:
  // Records the element and point the dialog asks about and permits every move, so the drag test
  // can check what the dialog hit-tested.
  bool canMove(MuDialog*, MuElement* element, Point point) override {
    seen = element;
    at = point;
    return true;
  }
  MuElement* seen = nullptr;
  Point at;
};

struct StyleCase {
  uint32_t flags;
  uint64_t style;
};

TEST_F(MuDialogMacTest, WindowStyleFollowsTheFlags) {
  using namespace appkit;
  // Each case pairs a set of creation flags with the full style mask its window must get; flags 0
  // gives all four title-bar styles.
  const uint64_t all = kWindowStyleTitled | kWindowStyleClosable | kWindowStyleMiniaturizable | kWindowStyleResizable;
  // clang-format off
  const StyleCase cases[] = {
    {0,                all},
    {0x1,              all & ~kWindowStyleResizable},
    {0x1000,           all & ~kWindowStyleResizable},
    {0x2,              all & ~kWindowStyleMiniaturizable},
    {0x4,              all & ~kWindowStyleClosable},
    {0x20 | 0x1,       kWindowStyleBorderless},
    {0x100 | 0x2 | 0x4, kWindowStyleBorderless},
  };
  // clang-format on
  for (const StyleCase& c : cases) EXPECT_EQ(dialog(c.flags)->window()->styleMask(), c.style) << c.flags;

  // A zero size is raised to a 1 x 1 content area, and the content view is flipped so that element
  // coordinates grow downward from the top.
  auto tiny = dialog(0, {0, 0});
  EXPECT_EQ(tiny->window()->contentRect().size, (appkit::Size{1, 1}));
  EXPECT_EQ(tiny->contentView()->frame().size, (appkit::Size{1, 1}));
  EXPECT_TRUE(tiny->contentView()->isFlipped());

  // This flag combination puts the window on the floating level, sets its space behaviour and
  // keeps it from hiding with the application.
  auto floating = dialog(0x80 | 0x4000 | 0x8000 | 0x2);
  EXPECT_EQ(floating->window()->level(), kWindowLevelFloating);
  EXPECT_EQ(floating->window()->collectionBehavior(), kCollectionCanJoinAllSpaces | 512u);
  EXPECT_FALSE(floating->window()->canHide());
  // A dialog owned by the floating one gets only the full-screen auxiliary behaviour, not its
  // owner's.
  auto owned = dialog(0, {100, 100}, floating.get());
  EXPECT_EQ(owned->window()->collectionBehavior(), kCollectionFullScreenAuxiliary);
  // With 0x2000 alone, the window takes mouse-moved events and has no collection behaviour.
  auto transient = dialog(0x2000);
  EXPECT_TRUE(transient->window()->acceptsMouseMovedEvents());
  EXPECT_EQ(transient->window()->collectionBehavior(), 0u);
}

TEST_F(MuDialogMacTest, CopiedTextIsTheGeneralPasteboardsOnlyContent) {
  appkit::Pasteboard* board = appkit::Pasteboard::generalPasteboard();
  board->setString("old", "other.type");
  auto d = dialog(0);
  // The earlier string of another type is gone: copying clears the board and leaves one plain-text
  // string.
  d->copyToPasteboard("s3cret");
  EXPECT_EQ(board->types(), (std::vector<std::string>{appkit::kPasteboardTypeString}));
  EXPECT_EQ(board->stringForType(appkit::kPasteboardTypeString), "s3cret");
  // The general pasteboard outlives the test, so it is emptied for the tests that follow.
  board->clearContents();
}

TEST_F(MuDialogMacTest, GeometryIsTopDownOnTheMainDisplay) {
  auto d = dialog(0);
  // A new dialog reports no position set until setPosition is called.
  EXPECT_FALSE(d->positionSet());
  d->setPosition({100, 50});
  EXPECT_TRUE(d->positionSet());
  EXPECT_EQ(d->getPosition(), (Point{100, 50}));
  // Positions are counted top-down from the display's top, and the content starts under the title
  // bar, so its absolute y is 50 plus the title bar height.
  EXPECT_EQ(d->absolutePosition(), (Point{100, 50 + static_cast<int32_t>(appkit::kTitleBarHeight)}));
  // AppKit frames are bottom-up, so a top edge 50 below the top of a 900-high display is at y 850.
  EXPECT_EQ(d->window()->frame().maxY(), 900 - 50);

  // A new size keeps the top edge where it was.
  d->setSize({400, 250});
  EXPECT_EQ(d->getPosition(), (Point{100, 50}));
  // windowSize includes the title bar; getSize counts only the content.
  EXPECT_EQ(d->windowSize(), (Size{400, 250 + static_cast<int32_t>(appkit::kTitleBarHeight)}));
  EXPECT_EQ(d->getSize(), (Size{400, 250}));
  EXPECT_EQ(d->screenSize(), (Size{1440, 900}));
  EXPECT_EQ(d->nativeWindow(), toNativeWindow(d->window()));

  // A size larger than the screen: the screen's room below its menu bar,
  // title bar included, is the most the window takes.
  d->setSize({2000, 1200});
  const appkit::Rect room = appkit::Screen::mainScreen()->visibleFrame();
  // The width is capped at the screen's 1440 and the height at the visible frame, which leaves out
  // the menu bar; the content gets that height less one title bar.
  EXPECT_EQ(d->windowSize(), (Size{1440, static_cast<int32_t>(room.size.height)}));
  EXPECT_EQ(d->getSize(), (Size{1440, static_cast<int32_t>(room.size.height - appkit::kTitleBarHeight)}));
}

TEST_F(MuDialogMacTest, ShowingCentresOnlyANewUnplacedWindow) {
  auto d = dialog(0);
  d->setVisible(true);
  EXPECT_TRUE(d->isVisible());
  EXPECT_TRUE(d->window()->isKeyWindow());
  EXPECT_TRUE(appkit::Application::shared().isActive());
  const Point centred = d->getPosition();
  // Moved by the user, then shown again while visible: brought to front,
  // not centred again.
  d->window()->setFrameOrigin({10, 10});
  const Point moved = d->getPosition();
  d->setVisible(true);
  EXPECT_EQ(d->getPosition(), moved);
  EXPECT_NE(moved, centred);

  // A placed dialog is never centred.
  d->setVisible(false);
  EXPECT_FALSE(d->isVisible());
  d->setPosition({30, 40});
  d->setVisible(true);
  EXPECT_EQ(d->getPosition(), (Point{30, 40}));

  // An owned dialog is centred over its visible owner.
  auto child = dialog(0x400, {100, 60}, d.get());
  child->setVisible(true);
  const Size ow = d->windowSize(), cw = child->windowSize();
  EXPECT_EQ(child->getPosition(), (Point{30 + (ow.width - cw.width) / 2, 40 + (ow.height - cw.height) / 2}));
}

// On this desktop a sheet is a window of its own with a title bar: it shows
// its title there, and the owner keeps its own throughout.
TEST_F(MuDialogMacTest, ASheetShowsItsOwnTitleAndLeavesTheOwnersAlone) {
  auto owner = dialog(0, {400, 300}, nullptr, "Main");
  owner->setVisible(true);
  auto sheet = dialog(0x8, {200, 100}, owner.get(), "Sheet");
  appkit::Window* ow = owner->window();

  // The sheet is attached to the owner's window and raised to the modal panel level, and both
  // windows keep their own titles.
  sheet->setVisible(true);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_TRUE(sheet->shownAsSheet());
  EXPECT_EQ(ow->attachedSheet(), sheet->window());
  EXPECT_EQ(sheet->window()->level(), appkit::kWindowLevelModalPanel);
  EXPECT_STREQ(ow->title(), "Main");
  EXPECT_STREQ(sheet->window()->title(), "Sheet");
  // Shown again while up: nothing moves.
  const appkit::Rect frame = sheet->window()->frame();
  sheet->setVisible(true);
  EXPECT_EQ(sheet->window()->frame(), frame);
  // A title given while it is up is its own too.
  sheet->setTitle("Later");
  EXPECT_STREQ(sheet->window()->title(), "Later");
  EXPECT_STREQ(ow->title(), "Main");

  // Hiding detaches the sheet from its owner.
  sheet->setVisible(false);
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(ow->attachedSheet(), nullptr);
  EXPECT_STREQ(ow->title(), "Main");
}

TEST_F(MuDialogMacTest, AChildWindowRidesOnItsOwnerAndNeverTakesTheKeys) {
  auto owner = dialog(0);
  owner->setVisible(true);
  // Created with 0x20 and an owner, the popup hangs on the owner's window while shown and cannot
  // become key, yet its controls stay active.
  auto popup = dialog(0x20, {80, 40}, owner.get());
  popup->setVisible(true);
  EXPECT_TRUE(popup->isVisible());
  EXPECT_EQ(popup->window()->parentWindow(), owner->window());
  EXPECT_FALSE(popup->window()->canBecomeKeyWindow());
  EXPECT_TRUE(popup->window()->hasActiveControls());
  // Hiding detaches it from the owner as well as taking it off screen.
  popup->setVisible(false);
  EXPECT_EQ(popup->window()->parentWindow(), nullptr);
  EXPECT_FALSE(popup->window()->isVisible());
}

TEST_F(MuDialogMacTest, TheCloseButtonAsksTheCloseQuery) {
  auto d = dialog(0);
  Refuser query;
  d->setCloseCallback(&query);
  std::vector<std::string> log;
  Recorder recorder(log, "obs");
  d->addObserver(&recorder);
  d->setVisible(true);

  // inject::closeButton queues the press and handleQueued delivers it; the query refuses, so the
  // dialog stays up.
  appkit::inject::closeButton(d->window());
  appkit::inject::handleQueued();
  EXPECT_EQ(query.asked, 1);
  EXPECT_TRUE(d->isVisible());
  query.allow = true;
  appkit::inject::closeButton(d->window());
  appkit::inject::handleQueued();
  // With allow set, the same press closes the dialog, and the recorder logs the dialog's
  // "obs:dlg:3" entry.
  EXPECT_FALSE(d->isVisible());
  EXPECT_NE(std::find(log.begin(), log.end(), "obs:dlg:3"), log.end());
  // The recorder is taken off with false because it is declared after d and so is destroyed before
  // d.
  d->addObserver(&recorder, false);
}

// A one-connection line server on the loopback, served by the run loop:
// each line is answered and handed to the test.
class LineServer {
 public:
  // Binding to the loopback with port 0 (left so by the value-initialised sockaddr) lets the
  // system choose a free port, which getsockname then reads back into port_.
  explicit LineServer(std::function<std::string(const std::string&)> onLine) : onLine_(std::move(onLine)) {
    listener_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener_.get(), 1) != 0 || getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("no loopback listener");
    port_ = ntohs(addr.sin_port);
    auto& loop = runloop::RunLoop::current();
    // The current run loop serves the listener. On its first readable event the one connection is
    // accepted, the listening source is removed so no further connection is taken, and a read
    // source for the connection takes its place.
    accept_ = loop.addSource(
        listener_.get(),
        [this](unsigned, int) {
          conn_.reset(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
          runloop::RunLoop::current().removeSource(accept_);
          accept_ = nullptr;
          read_ = runloop::RunLoop::current().addSource(
              conn_.get(), [this](unsigned, int) { readSome(); }, runloop::kReadCallBack);
        },
        runloop::kReadCallBack);
  }
  // Any source still registered is removed, so the run loop never calls into a destroyed server.
  ~LineServer() {
    auto& loop = runloop::RunLoop::current();
    if (accept_) loop.removeSource(accept_);
    if (read_) loop.removeSource(read_);
  }
  int port() const noexcept { return port_; }

 private:
  void readSome() {
    char buf[256];
    const ssize_t n = read(conn_.get(), buf, sizeof buf);
    // End of stream or a read error stops serving the connection.
    if (n <= 0) {
      runloop::RunLoop::current().removeSource(read_);
      read_ = nullptr;
      return;
    }
    pending_.append(buf, static_cast<size_t>(n));
    // Bytes wait in pending_ until a newline arrives. Each full line is cut off, handed to
    // onLine_, and its answer written back with a newline; a partial line waits for the next read.
    for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      const std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      const std::string reply = onLine_(line) + "\n";
      ASSERT_EQ(write(conn_.get(), reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
    }
  }

  std::function<std::string(const std::string&)> onLine_;
  plat::UniqueFd listener_, conn_;
  runloop::Source* accept_ = nullptr;
  runloop::Source* read_ = nullptr;
  std::string pending_;
  int port_ = 0;
};

// Sends each line and collects the replies.
std::vector<std::string> converse(int port, const std::vector<std::string>& lines) {
  std::vector<std::string> replies;
  plat::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // Never waits for ever, whatever the loop does.
  const timeval limit{20, 0};
  // The twenty-second receive timeout bounds each blocking read below.
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return replies;
  for (const std::string& line : lines) {
    const std::string out = line + "\n";
    if (write(fd.get(), out.data(), out.size()) != static_cast<ssize_t>(out.size())) break;
    std::string reply;
    char c;
    while (read(fd.get(), &c, 1) == 1 && c != '\n') reply += c;
    // The reply is read one byte at a time up to the newline; if a read times out or the
    // connection closes, the text read so far becomes the reply.
    replies.push_back(reply);
  }
  return replies;
}

TEST_F(MuDialogMacTest, AModalDialogRunsTheLoopThatServesSocketsUntilItCloses) {
  // Showing an app-modal dialog blocks in a modal loop. The server's source and the client thread
  // show that this loop still serves the run loop's sockets, since each line is handled while
  // runningCodeModal is true.
  auto d = dialog(MuDialog::kAppModal);
  Refuser query;
  d->setCloseCallback(&query);
  std::vector<std::string> seen;
  LineServer server([&](const std::string& line) {
    seen.push_back(line + (d->runningCodeModal() ? " modal" : " idle"));
    if (line == "close") query.allow = true;
    // Both go through the close query; the first is refused.
    appkit::inject::closeButton(d->window());
    return "ok " + line;
  });
  std::vector<std::string> replies;
  // The client runs on its own thread because the main thread is held in setVisible until the
  // dialog closes.
  std::thread client([&] { replies = converse(server.port(), {"try", "close"}); });

  // A guard against a hang: a dialog still up after 10 s is taken down.
  auto& loop = runloop::RunLoop::current();
  bool guardFired = false;
  loop.setTimerCallout([&] {
    guardFired = true;
    d->setVisible(false);
  });
  // The guard timer is armed 10000 ms ahead, ten seconds counted in monotonic ticks.
  loop.setTimerFireTime(plat::getMonotonicTime() + 10000 * plat::kTicksPerMs);

  d->setVisible(true);  // returns once the dialog has closed
  // The timer and its callout are cleared before the locals they capture go out of scope.
  loop.clearTimer();
  loop.setTimerCallout(nullptr);
  client.join();
  EXPECT_FALSE(guardFired);
  EXPECT_FALSE(d->isVisible());
  EXPECT_FALSE(d->runningCodeModal());
  // Two asks: one refused, one accepted.
  EXPECT_EQ(query.asked, 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"try modal", "close modal"}));
  EXPECT_EQ(replies, (std::vector<std::string>{"ok try", "ok close"}));
  EXPECT_EQ(appkit::Application::shared().modalWindow(), nullptr);
}

TEST_F(MuDialogMacTest, AModalSheetRunsItsLoopOverTheOwner) {
  auto owner = dialog(0, {400, 300}, nullptr, "Main");
  owner->setVisible(true);
  // Modal to its owner and app-modal, the sheet runs its own loop while attached; the timer armed
  // for now fires inside that loop.
  auto sheet = dialog(MuDialog::kModalToOwner | MuDialog::kAppModal, {200, 100}, owner.get(), "Asking");
  std::vector<std::string> seen;
  auto& loop = runloop::RunLoop::current();
  loop.setTimerCallout([&] {
    // Records the owner's title as seen from inside the loop, then ends the loop by closing the
    // sheet.
    seen.push_back(std::string(owner->window()->title()) + (sheet->runningCodeModal() ? " modal" : ""));
    sheet->close();
  });
  loop.setTimerFireTime(plat::getMonotonicTime());
  sheet->setVisible(true);
  loop.setTimerCallout(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"Main modal"}));
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(owner->window()->attachedSheet(), nullptr);
  EXPECT_STREQ(owner->window()->title(), "Main");
  EXPECT_EQ(appkit::Application::shared().modalWindow(), nullptr);
}

// Deletes the dialog that tells it it closed.
struct DeleteOnClose : MuObserver {
  void onDialogClosed(MuDialog* dialog) override {
    delete dialog;
    ++deleted;
  }
  int deleted = 0;
};

TEST_F(MuDialogMacTest, AModalDialogDeletedByItsClosedObserverEndsItsLoopUntouched) {
  // Closed by a call from inside its loop, and by its close button.
  for (bool closeButton : {false, true}) {
    // Ownership is released to the observer, which deletes the dialog while it is closing. The
    // window pointer is taken before that happens, for the close-button case.
    MuDialogMac* d = dialog(MuDialog::kAppModal).release();
    DeleteOnClose deleter;
    d->addObserver(&deleter);
    appkit::Window* window = d->window();
    auto& loop = runloop::RunLoop::current();
    loop.setTimerCallout([&] {
      if (closeButton)
        appkit::inject::closeButton(window);
      else
        d->close();
    });
    // The timer fires at once, so the close comes from inside the modal loop that setVisible
    // starts.
    loop.setTimerFireTime(plat::getMonotonicTime());
    d->setVisible(true);  // returns once the dialog is gone
    loop.setTimerCallout(nullptr);
    // The dialog is gone once setVisible returns, so only the observer's count and the
    // application's modal window are checked.
    EXPECT_EQ(deleter.deleted, 1) << closeButton;
    EXPECT_EQ(appkit::Application::shared().modalWindow(), nullptr) << closeButton;
  }
}

TEST_F(MuDialogMacTest, ClosingTheOuterOfTwoModalDialogsLeavesTheInnerOneRunning) {
  auto outer = dialog(MuDialog::kAppModal);
  auto inner = dialog(MuDialog::kAppModal);
  std::vector<std::string> steps;
  auto& loop = runloop::RunLoop::current();
  int tick = 0;
  // tick drives the steps in order. Step 0 runs inside the outer loop and shows the inner dialog,
  // step 1 runs inside the inner loop and closes the outer one, and step 2 checks that the inner
  // loop is still going and closes it; any later tick is the guard.
  loop.setTimerCallout([&] {
    switch (tick++) {
      case 0:  // inside the outer loop
        // Rearmed before the inner dialog blocks, so step 1 fires inside the inner loop.
        loop.setTimerFireTime(plat::getMonotonicTime());
        inner->setVisible(true);
        // Reached only once the inner loop has ended, after step 2.
        steps.push_back(std::string("inner returned ") + (inner->isVisible() ? "shown" : "hidden"));
        break;
      case 1:  // inside the inner loop: the outer dialog is answered
        // The next step comes after the loop has seen what this one did.
        loop.setTimerFireTime(plat::getMonotonicTime() + plat::kTicksPerMs);
        outer->close();
        steps.push_back("outer closed");
        break;
      case 2:
        // Closing the outer dialog must not stop the inner loop running on top of it.
        steps.push_back(inner->runningCodeModal() ? "inner runs" : "inner stopped");
        // A guard against a hang: a loop still running after 10 s ends.
        loop.setTimerFireTime(plat::getMonotonicTime() + 10000 * plat::kTicksPerMs);
        if (inner->isVisible()) inner->close();
        break;
      default:
        steps.push_back("guard");
        // abortModal ends whichever modal loop is running, so the test cannot hang.
        appkit::Application::shared().abortModal();
        break;
    }
  });
  loop.setTimerFireTime(plat::getMonotonicTime());
  outer->setVisible(true);
  loop.clearTimer();
  loop.setTimerCallout(nullptr);
  steps.push_back(std::string("outer returned ") + (outer->isVisible() ? "shown" : "hidden"));
  // The inner dialog returns first; only then does the outer setVisible return, its dialog already
  // closed.
  EXPECT_EQ(steps,
            (std::vector<std::string>{"outer closed", "inner runs", "inner returned hidden", "outer returned hidden"}));
  EXPECT_EQ(appkit::Application::shared().modalWindow(), nullptr);
}

TEST_F(MuDialogMacTest, ShowingAModalDialogFromItsOwnLoopIsFatal) {
  // The threadsafe style runs the death statement in a freshly started child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto d = dialog(MuDialog::kAppModal);
        auto& loop = runloop::RunLoop::current();
        loop.setTimerCallout([&] { d->setVisible(true); });
        loop.setTimerFireTime(plat::getMonotonicTime());
        d->setVisible(true);
      },
      "Assertion '!runningCodeModal' failed");
}

// Test backend elements serve as the default and cancel buttons, and a key monitor records each
// dialog key with its modifier bits, in the order pressed: Return, Command-Escape, then
// Shift-Return.
TEST_F(MuDialogMacTest, ReturnAndEscapePressTheDialogButtons) {
  auto d = dialog(0);
  MuElement* ok = yarl_test::MuTestBackend::element(d.get(), "ok");
  MuElement* cancel = yarl_test::MuTestBackend::element(d.get(), "cancel");
  d->setButton(kDefaultButton, ok);
  d->setButton(kCancelButton, cancel);
  struct Monitor : MuDialog::KeyMonitorCallback {
    void keyPressed(uint32_t key) override { keys.push_back(key); }
    std::vector<uint32_t> keys;
  } monitor;
  d->setKeyMonitor(&monitor);
  std::vector<std::string> log;
  Recorder recorder(log, "obs");
  d->addObserver(&recorder);
  d->setVisible(true);

  // Return clicks the default button, and Escape clicks the cancel button even with Command held.
  appkit::inject::key(kKeyReturn, "\r");
  appkit::inject::key(kKeyEscape, "\x1b", appkit::kModifierCommand);
  appkit::inject::handleQueued();
  // A focused element that takes Return itself keeps it from the button.
  struct Taker : MuElement {
    using MuElement::MuElement;
    // Answers true only for the default key, so Shift-Return is taken here and the ok button gets
    // no second click.
    bool handleDialogKey(DialogButton key, bool shift) override {
      taken.push_back((key == kDefaultButton ? "return" : "escape") + std::string(shift ? "+shift" : ""));
      return key == kDefaultButton;
    }
    std::vector<std::string> taken;
  };
  auto* taker = new Taker(d.get(), "edit", nullptr);
  taker->setPeer(std::make_unique<yarl_test::MuTestPeer>());
  d->addChild(taker);
  taker->setFocus();
  appkit::inject::key(kKeyReturn, "\r", appkit::kModifierShift);
  appkit::inject::handleQueued();
  EXPECT_EQ(taker->taken, (std::vector<std::string>{"return+shift"}));
  std::vector<std::string> clicks;
  // Only entries ending in ":1" are kept, and the two buttons give one each.
  for (const std::string& entry : log)
    if (entry.size() > 2 && entry.compare(entry.size() - 2, 2, ":1") == 0) clicks.push_back(entry);
  EXPECT_EQ(clicks, (std::vector<std::string>{"obs:ok:1", "obs:cancel:1"}));
  EXPECT_EQ(monitor.keys, (std::vector<uint32_t>{0xFF0D, 0xFF1B | 0x4000000, 0xFF0D | 0x2000000}));
  d->addObserver(&recorder, false);
}

TEST_F(MuDialogMacTest, TheBackgroundDragsTheWindowButTheCornerResizes) {
  auto d = dialog(0, {300, 200});
  MuFrame* panel = MuFrame::create(d.get(), "panel", nullptr, MuFrame::kPlain);
  // Laying out at once gives the panel its place, so it is the element found under the pressed
  // point.
  d->layoutNow();
  AnyMove policy;
  d->setMoveCallback(&policy);
  d->setPosition({100, 100});
  d->setVisible(true);
  const appkit::Point before = d->window()->frame().origin;

  // Base coordinates are bottom-up: (50, 150) is 50 below the content top.
  appkit::inject::mouseDown(d->window(), {50, 150});
  appkit::inject::handleQueued();
  // A press on the background starts a drag. The content is 200 high, so base y 150 is 50 below
  // the top, and the move callback receives 50, 50.
  EXPECT_TRUE(d->dragging());
  EXPECT_EQ(policy.seen, panel);
  EXPECT_EQ(policy.at, (Point{50, 50}));
  // The cursor shows the closed hand while the press lasts and goes back to the arrow after the
  // drag.
  EXPECT_EQ(appkit::Cursor::current(), appkit::kCursorClosedHand);
  appkit::inject::mouseUp(d->window(), {50, 150});
  appkit::inject::handleQueued();
  EXPECT_FALSE(d->dragging());

  appkit::inject::drag(d->window(), {50, 150}, {80, 120}, 3);
  appkit::inject::handleQueued();
  // The drag goes from 50, 150 to 80, 120, which is 30 right and 30 down in bottom-up coordinates,
  // so the frame origin moves by +30 in x and -30 in y.
  EXPECT_EQ(d->window()->frame().origin, (appkit::Point{before.x + 30, before.y - 30}));
  EXPECT_EQ(appkit::Cursor::current(), appkit::kCursorArrow);

  // The bottom-right corner of a resizable window is the platform's.
  appkit::inject::mouseDown(d->window(), {295, 5});
  appkit::inject::handleQueued();
  // A press at 295, 5, in the bottom-right corner, is left to the platform's resizing and starts
  // no drag.
  EXPECT_FALSE(d->dragging());
}

TEST_F(MuDialogMacTest, ATransientDialogHidesWhenTheUserTurnsElsewhere) {
  // The application loop's application object asks its event filters.
  appkit::Application::reset();
  // After the reset, the application loop's application class becomes the shared application, so
  // its event filters take part; a main menu is given to it.
  appkit::Application& app = *ui::AppLoopAppOC::sharedApplication();
  ASSERT_NE(dynamic_cast<ui::AppLoopAppOC*>(&app), nullptr);
  auto* mainMenu = new appkit::Menu("Main");
  app.setMainMenu(mainMenu);
  mainMenu->release();

  auto other = dialog(0, {200, 200});
  struct Presses : MuDialog::MouseDownCallback {
    bool mouseDown(MuDialog*) override { return ++count, false; }
    int count = 0;
  } presses;
  other->setMouseDownCallback(&presses);
  other->setPosition({500, 100});
  other->setVisible(true);
  auto popup = dialog(0x2000 | 0x400, {100, 80});
  popup->setPosition({10, 10});
  popup->setVisible(true);
  popup->window()->makeKeyWindow();

  appkit::inject::click(popup->window(), {20, 20});
  appkit::inject::handleQueued();
  // A click inside the popup leaves it shown.
  EXPECT_TRUE(popup->isVisible());

  appkit::inject::mouseDown(other->window(), {20, 20});
  appkit::inject::handleQueued();
  // A press in another window hides the popup and is swallowed, so the other dialog's mouse-down
  // callback is not called for it.
  EXPECT_FALSE(popup->isVisible());
  // The dismissing press stopped at the filter; the next one arrives.
  EXPECT_EQ(presses.count, 0);
  appkit::inject::mouseDown(other->window(), {20, 20});
  appkit::inject::handleQueued();
  EXPECT_EQ(presses.count, 1);

  // Shown again, a menu that begins tracking or the window losing the
  // keys hides it too.
  popup->setVisible(true);
  auto* menu = new appkit::Menu("Pop-up");
  menu->popUpMenuPositioningItem(nullptr, {0, 0}, nullptr);
  menu->release();
  // popUpMenuPositioningItem begins menu tracking, which alone hides the popup.
  EXPECT_FALSE(popup->isVisible());
  // Hidden, it is no filter any more: presses elsewhere arrive.
  appkit::inject::mouseDown(other->window(), {20, 20});
  appkit::inject::handleQueued();
  EXPECT_EQ(presses.count, 2);
  popup->setVisible(true);
  popup->window()->makeKeyWindow();
  other->window()->makeKeyWindow();
  // Making another window key takes the keys from the popup, which hides it.
  EXPECT_FALSE(popup->isVisible());
}

TEST_F(MuDialogMacTest, TheApplicationMenuBarIsMadeOnceAndGoesWithTheDialog) {
  struct Chosen : ui::Menu::ActionCallback {
    void menuAction(ui::Menu::Item* item) override { items.push_back(item); }
    std::vector<ui::Menu::Item*> items;
  };
  Chosen first, later;
  auto d = dialog(0);
  EXPECT_EQ(ui::MenuBar::instance(), nullptr);
  // The first request makes the bar, registers it as the single MenuBar instance and installs its
  // menu as the application's main menu. Later requests, with or without a callback, return the
  // same bar.
  ui::MenuBar* bar = d->appMenuBar(&first);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(d->appMenuBar(&later), bar);
  EXPECT_EQ(d->appMenuBar(), bar);
  EXPECT_EQ(ui::MenuBar::instance(), bar);
  auto* mac = static_cast<ui::AppMenuBar*>(bar);
  EXPECT_EQ(appkit::Application::shared().mainMenu(), mac->mainMenu()->nsMenu());
  // Callers add the About item through it.
  ui::Menu::Item* about = bar->aboutItem(0);
  ASSERT_NE(about, nullptr);
  // aboutItem gives the same item whatever index it is asked with.
  EXPECT_EQ(bar->aboutItem(3), about);
  // Choosing it reaches the callback of the request that made the bar.
  EXPECT_TRUE(appkit::inject::pickItem(ui::MenuMac::nativeItem(about)));
  EXPECT_EQ(first.items, std::vector<ui::Menu::Item*>{about});
  // The callback given with a later request is not attached; only the first one is called.
  EXPECT_EQ(later.items, std::vector<ui::Menu::Item*>{});
  // Destroying the dialog that made the bar also clears the MenuBar instance.
  d.reset();
  EXPECT_EQ(ui::MenuBar::instance(), nullptr);
}

TEST_F(MuDialogMacTest, KeyChangesAndAppearanceChangesReachTheObservers) {
  auto a = dialog(0), b = dialog(0);
  std::vector<std::string> log;
  Recorder recorder(log, "a");
  a->addObserver(&recorder);
  a->setVisible(true);
  b->setVisible(true);
  // The theme change is posted on the distributed notification centre.
  objc::NotificationCenter::distributedCenter().post(appkit::kInterfaceThemeChangedNotification, nullptr);
  // The expected notices of dialog a, in order, after a is shown, b is shown over it and the theme
  // change is posted; entries with code 6 are not compared.
  std::vector<std::string> expected{"a:dlg:4", "a:dlg:5", "a:dlg:7"};
  std::vector<std::string> got;
  for (const std::string& entry : log)
    if (entry != "a:dlg:6") got.push_back(entry);
  EXPECT_EQ(got, expected);
  // Taken off because the recorder goes out of scope before a does.
  a->addObserver(&recorder, false);
}

TEST_F(MuDialogMacTest, PanelsPutTheirViewsInTheContentViewAndElementsAreFoundByView) {
  auto d = dialog(0, {300, 200});
  MuLayout* layout = MuLayout::create(d.get(), "rows", MuLayout::kVertical);
  MuFrame* frame = MuFrame::create(layout, "box", "Group", MuFrame::kTitled);
  MuElement* foreign = yarl_test::MuTestBackend::element(d.get(), "foreign");
  d->layoutNow();

  auto* layoutView = static_cast<MuLayoutMac*>(layout)->container();
  // Only the layout's container view sits in the content view; the frame's view lives inside it.
  ASSERT_EQ(d->contentView()->subviews().size(), 1u);
  EXPECT_EQ(d->contentView()->subviews()[0], layoutView);
  // A backend element has no native view.
  EXPECT_EQ(nativeViewOf(foreign), nullptr);

  auto* background = static_cast<MuFrameMac*>(frame)->background();
  auto* leaf = new appkit::View(makeRect(0, 0, 5, 5));
  background->addSubview(leaf);
  leaf->release();
  // A plain subview added to the frame's background maps to the frame, as the background itself
  // does; the layout's container maps to the layout and the content view to the dialog.
  EXPECT_EQ(elementForView(d.get(), leaf), frame);
  EXPECT_EQ(elementForView(d.get(), background), frame);
  EXPECT_EQ(elementForView(d.get(), layoutView), layout);
  EXPECT_EQ(elementForView(d.get(), d->contentView()), d.get());
  auto* stranger = new appkit::View;
  // A view outside the dialog maps to no element.
  EXPECT_EQ(elementForView(d.get(), stranger), nullptr);
  stranger->release();

  d->remove(layout);
  // Removing the layout takes its view out of the content view as well.
  EXPECT_TRUE(d->contentView()->subviews().empty());
}

}  // namespace
}  // namespace mui

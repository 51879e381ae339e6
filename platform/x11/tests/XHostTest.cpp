// The display host against a real X server: an Xvfb of the suite's own,
// real input injected through XTEST by a second client, and what the
// stand-in's windows make of it.  Every wait is decided by what the
// program does (an action, a pass, a handler called); the bound of each
// only ends a hang.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
// xcb's header of the keyboard extension names a field "explicit", which
// C++ keeps for itself.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/appkit/Alert.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/AttributedString.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Cursor.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Font.h"
#include "platform/appkit/Graphics.h"
#include "platform/appkit/Image.h"
#include "platform/appkit/Injector.h"
#include "platform/appkit/Metrics.h"
#include "platform/appkit/PopUpButton.h"
#include "platform/appkit/Selector.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/TextMetrics.h"
#include "platform/appkit/TextSystem.h"
#include "platform/appkit/TextView.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/objc/Number.h"
#include "platform/objc/Ref.h"
#include "platform/objc/String.h"
#include "platform/runloop/RunLoop.h"
#include "platform/x11/Keyboard.h"
#include "platform/x11/XHost.h"
#include "platform/x11/tests/XHostTestSupport.h"
#include "qocore/base/os/AppInfo.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/ScopeExit.h"
#include "qocore/base/plat/UniqueFd.h"
#include "qocore/base/rfb/PixelBuffer.h"
#include "testing/FailureOf.h"
#include "testing/LogCapture.h"
#include "testing/Spawner.h"
#include "testing/XClient.h"
#include "testing/XRelay.h"
#include "testing/Xvfb.h"

namespace {

using appkit::makeRect;
using appkit::Point;
using appkit::Rect;
using namespace std::chrono_literals;

using x11_test::InstalledHost;
using x11_test::kHang;
using x11_test::pump;
using x11_test::turn;

// Counts the actions of the controls it is the target of.
class Actions : public appkit::Responder {
 public:
  Actions() {
    setActionHandler(appkit::selector("act:"), [this](objc::Object* sender) { senders.push_back(sender); });
  }
  std::vector<objc::Object*> senders;
  int count(objc::Object* sender) const {
    int n = 0;
    for (objc::Object* s : senders) n += s == sender;
    return n;
  }
};

// Records the wheel, and the presses, drags and releases it gets.
class PointerView : public appkit::View {
 public:
  using appkit::View::View;
  void scrollWheel(appkit::Event* e) override { deltas.push_back(e->deltaY()); }
  void mouseDown(appkit::Event*) override { events.push_back("mouseDown"); }
  void mouseDragged(appkit::Event* e) override {
    events.push_back("mouseDragged");
    lastDrag = e->locationInWindow();
  }
  void mouseUp(appkit::Event*) override { events.push_back("mouseUp"); }
  void rightMouseDown(appkit::Event*) override { events.push_back("rightMouseDown"); }
  void rightMouseUp(appkit::Event*) override { events.push_back("rightMouseUp"); }
  std::vector<double> deltas;
  std::vector<std::string> events;
  Point lastDrag;
};

// The first word of a property of format 32 (a window, an atom, a
// number); 0 when it has none.
uint32_t firstWord(const std::optional<std::string>& value) {
  if (!value || value->size() < 4) return 0;
  uint32_t w = 0;
  std::memcpy(&w, value->data(), 4);
  return w;
}

// Whether this process runs in the machine's own PID namespace, whose
// identity the kernel gives every machine alike.
bool inMachinesPidNamespace() {
  char link[64] = {};
  return ::readlink("/proc/self/ns/pid", link, sizeof link - 1) > 0 && std::strcmp(link, "pid:[4026531836]") == 0;
}

// Answers the close button as told, and counts the questions.
class CloseDelegate : public appkit::WindowDelegate {
 public:
  bool windowShouldClose(appkit::Window*) override {
    ++asked;
    return answer;
  }
  bool answer = false;
  int asked = 0;
};

// A window shown by this executable started again as "-show-window"
// (TestMain.cpp) as the first process of a PID namespace of its own: a
// forked child makes the namespace, whose first process is that child's
// next one, and waits for it.  Each of the two dies with its parent
// process (PR_SET_PDEATHSIG): the child is forked from the test process's
// spawner (testing/Spawner.h), not from the thread at hand, and the first
// process from the child's only thread.  The shown window's process ends
// once its standard input does, and finish() ends the child by its
// process id when they do not end by themselves.
class NamespacedWindow {
 public:
  NamespacedWindow(const std::string& display, const std::string& title) : display_(display), title_(title) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    input_.reset(in[1]);
    plat::UniqueFd childIn(in[0]);
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    output_.reset(out[0]);
    plat::UniqueFd childOut(out[1]);
    // All the child needs is made before the fork: it allocates nothing.
    char* const argv[] = {const_cast<char*>("platform_x11_tests"), const_cast<char*>("-show-window"), display_.data(),
                          title_.data(), nullptr};
    pid_ = yarl_test::forkFromSpawner([&] { runChild(childIn.get(), childOut.get(), argv); });
    if (pid_ < 0) throw std::runtime_error("fork");
  }
  NamespacedWindow(const NamespacedWindow&) = delete;
  NamespacedWindow& operator=(const NamespacedWindow&) = delete;
  ~NamespacedWindow() { (void)finish(); }

  // The shown window's X id, as the process wrote it; 0 when it wrote none
  // (it said why on standard error).
  xcb_window_t window() {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + kHang;
    while (line.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return 0;
      pollfd p{output_.get(), POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return 0;
      char chunk[32];
      const ssize_t n = ::read(output_.get(), chunk, sizeof chunk);
      if (n == 0 || (n < 0 && errno != EINTR)) return 0;
      if (n > 0) line.append(chunk, static_cast<size_t>(n));
    }
    return static_cast<xcb_window_t>(std::stoul(line));
  }

  // Closes the process's standard input and waits for the child; its exit
  // code (-1 when it had to be killed, or was collected already).
  int finish() {
    if (pid_ <= 0) return -1;
    input_.reset();
    bool ended = true;
    plat::UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    if (exited) {
      pollfd p{exited.get(), POLLIN, 0};
      int ready;
      while ((ready = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kHang).count()))) < 0 &&
             errno == EINTR) {
      }
      ended = ready > 0;
    }
    // The first process of the namespace dies with the child.
    if (!ended) ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  [[noreturn]] static void runChild(int in, int out, char* const argv[]) {
    // Only calls that are safe after a fork of a process with threads.
    const auto say = [](const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); };
    if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(125);
    (void)::close_range(3, ~0u, 0);
    if (::unshare(CLONE_NEWPID) != 0) {
      say("cannot make a PID namespace (it takes root, as CI runs)\n");
      ::_exit(126);
    }
    // Ends, for the first process, when this one has: it cannot ask its
    // parent's number, which lies outside its namespace.
    int alive[2];
    if (::pipe2(alive, O_CLOEXEC) != 0) ::_exit(125);
    const pid_t first = ::fork();
    if (first < 0) ::_exit(125);
    if (first == 0) {
      ::close(alive[1]);
      (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
      pollfd p{alive[0], POLLIN, 0};
      if (::poll(&p, 1, 0) != 0) ::_exit(125);
      ::execv("/proc/self/exe", argv);
      say("cannot start this executable again\n");
      ::_exit(127);
    }
    ::close(alive[0]);
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 124);
  }

  std::string display_;
  std::string title_;
  plat::UniqueFd input_;
  plat::UniqueFd output_;
  pid_t pid_ = -1;
};

class XHostTest : public x11_test::HostTest {
 public:
  static void SetUpTestSuite() {
    HostTest::SetUpTestSuite();
    // The name WM_CLASS carries.
    os::setAppName("yarlxtest");
    // A dead acute on a key of its own, as a layout with accents has it,
    // before any host reads the keyboard.
    yarl_test::XClient(server_->display()).addKey(XKB_KEY_dead_acute);
  }

 protected:
  void TearDown() override {
    for (appkit::View* v : views_) v->release();
    if (window_) {
      window_->orderOut(nullptr);
      window_->release();
    }
    closeHost();
  }

  // A typing tool at its own pace while the host is busy: it binds each
  // sign to the spare key, then types it, going on from each binding once
  // the server has answered what the host asked about it, without waiting
  // for the host to hand anything on: a reading held up on the reader's
  // connection after a whole key another client changed, or the loop not
  // turning at all, as while it draws.  Each key must type the sign bound
  // when it was pressed.  (A host that asks nothing meanwhile is not
  // waited for again.)
  void typeBoundSignsWhileBusy(bool readingHeld);

  // A shown window of 300 by 200 with the test's controls, mapped and
  // drawn on the server.
  void show() {
    window_ =
        new appkit::Window(makeRect(100, 300, 300, 200), appkit::kWindowStyleTitled | appkit::kWindowStyleClosable);
    window_->setReleasedWhenClosed(false);
    window_->setTitle("X host test");
    button_ = add(new appkit::Button(makeRect(20, 140, 100, 30)));
    sentinel_ = add(new appkit::Button(makeRect(180, 140, 100, 30)));
    hidden_ = add(new appkit::Button(makeRect(20, 90, 100, 30)));
    disabled_ = add(new appkit::Button(makeRect(180, 90, 100, 30)));
    field_ = add(new appkit::TextField(makeRect(20, 50, 120, 22)));
    field2_ = add(new appkit::TextField(makeRect(160, 50, 120, 22)));
    pointer_ = add(new PointerView(makeRect(20, 5, 260, 30)));
    for (appkit::Button* b : {button_, sentinel_, hidden_, disabled_}) {
      b->setTitle("B");
      b->setTarget(&actions_);
      b->setAction(appkit::selector("act:"));
    }
    hidden_->setHidden(true);
    disabled_->setEnabled(false);
    window_->makeKeyAndOrderFront(nullptr);
    ASSERT_NO_FATAL_FAILURE(mapped(window_, xid_));
    // Drawn, and all of it handed to the server.
    ASSERT_TRUE(pump([&] { return host_->passes() > 0 && !host_->sending(); }));
  }
  // A pop-up button of three languages beside the pointer view, acting
  // on the test's actions.
  appkit::PopUpButton* addLanguages() {
    auto* pop = add(new appkit::PopUpButton(makeRect(160, 5, 120, 26)));
    for (const char* title : {"English", "Deutsch",
                              "Fran\xC3\xA7"
                              "ais"})
      pop->addItemWithTitle(title);
    pop->setTarget(&actions_);
    pop->setAction(appkit::selector("act:"));
    return pop;
  }
  // A plain window of the content given, shown by a host opened afresh at
  // `scale` and mapped on the server when this returns; hideBare ends it.
  void showBare(int scale, Rect content, uint64_t style, appkit::Window*& window, xcb_window_t& id) {
    host_.reset();
    host_ = x11::Host::open(server_->display().c_str(), scale);
    window = new appkit::Window(content, style);
    window->setReleasedWhenClosed(false);
    window->makeKeyAndOrderFront(nullptr);
    ASSERT_NO_FATAL_FAILURE(mapped(window, id));
  }
  // The pixels of a screenshot of the window that differ from its back
  // buffer's.  A size that differs reads as -1, so that a wait for a
  // size that changes goes on without a failure a poll.
  long differingFromBackBuffer(const yarl_test::GoldenImage& shot) const {
    rfb::ManagedPixelBuffer* b = window_->backBuffer();
    if (shot.width != b->width() || shot.height != b->height()) return -1L;
    int stride = 0;
    const auto* px = reinterpret_cast<const uint32_t*>(b->getPixelsR(b->getRect(), &stride));
    long count = 0;
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x)
        count += (shot.pixels[static_cast<size_t>(y) * shot.width + x] & 0xffffff) !=
                 (px[static_cast<size_t>(y) * stride + x] & 0xffffff);
    return count;
  }
  // The X window of `window`, just ordered front, once the server has
  // mapped it.
  void mapped(appkit::Window* window, xcb_window_t& id) {
    turn();
    id = host_->xWindowFor(window);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(x11_test::pumpUntilMapState(*client_, id, XCB_MAP_STATE_VIEWABLE));
  }
  void hideBare(appkit::Window* window) {
    window->orderOut(nullptr);
    window->release();
    turn();
  }
  template <class V>
  V* add(V* view) {
    window_->contentView()->addSubview(view);
    views_.push_back(view);
    return view;
  }
  // A view's centre in root coordinates.
  Point onScreen(appkit::View* view) { return x11_test::onScreen(*client_, xid_, window_, view); }
  void click(appkit::View* view) {
    const Point p = onScreen(view);
    client_->click(static_cast<int>(p.x), static_cast<int>(p.y));
  }
  // Until what the server sent the host holds `kinds` in that order.
  void waitUnread(std::vector<uint8_t> kinds) const { x11_test::waitUnread(host_->descriptor(), kinds); }
  // Turns the loop until the host has nothing left to send and the server
  // has read all it sent: a grab that begins now holds none of it back.
  void drained() const {
    const auto readAll = [this] { return !host_->sending() && x11_test::serverReadAll(host_->descriptor()); };
    ASSERT_TRUE(pump(readAll));
  }
  // Turns the loop until a turn finds no source ready (what the server
  // sent every connection of the program read), then runs `send` once in
  // the next turn's pass before the loop waits, after the host's own pass
  // (which takes what already lies on its socket, the outbox asking for
  // its answers): what `send` makes the server send the host is taken by
  // the loop's read of the socket after the wait, the one source ready.
  // Then turns the loop until `done`.
  static bool sendWhileTheLoopWaits(const std::function<void()>& send, const std::function<bool()>& done) {
    runloop::RunLoop& loop = runloop::RunLoop::current();
    const auto end = std::chrono::steady_clock::now() + kHang;
    while (loop.runOnce(0) == runloop::RunLoop::Result::kHandledSource && std::chrono::steady_clock::now() < end) {
    }
    bool sent = false;
    const x11_test::AfterTheHostsPass once([&] {
      if (!std::exchange(sent, true)) send();
    });
    return pump(done);
  }
  // The sentinel's click comes after everything sent before it: once it
  // acted, what came before has been handled.
  void settle() {
    const int before = actions_.count(sentinel_);
    click(sentinel_);
    ASSERT_TRUE(pump([&] { return actions_.count(sentinel_) > before; }));
  }
  // Opens the host afresh through a relay that holds up its keymap
  // reader's connection (its fifth), shows the window with the field
  // focused, and gives the key `keycode` Cyrillic ya: the change's reading
  // is under way when this returns, held up for longer than a wait for
  // the host's questions, and the events after the change wait for it.
  // Opens the host afresh through a relay that stops as `stop` says, and
  // shows the window with the field focused.
  // With `replyLimit`, the host waits no longer for an answer.
  void openThroughRelay(yarl_test::XRelay::Stop stop, std::optional<std::chrono::milliseconds> replyLimit = {}) {
    relay_ = std::make_unique<yarl_test::XRelay>(*server_, std::move(stop));
    host_.reset();
    host_ = replyLimit ? x11::Host::open(relay_->display().c_str(), 0, *replyLimit)
                       : x11::Host::open(relay_->display().c_str(), 0);
    ASSERT_NO_FATAL_FAILURE(show());
    field_->setStringValue("");
    click(field_);
    ASSERT_NO_FATAL_FAILURE(drained());
  }
  void holdAKeymapReading(xcb_keycode_t keycode, bool asker = true) {
    // Keys from XTEST's keyboard from here on, as the test types them: no
    // change of device is heard among the changes of keymap (its question
    // might be answered after the next change).
    client_->key(XKB_KEY_x);
    // The host's fourth connection is its keymap asker's, the next its
    // reader's, whose first reading stops there.  Without an asker (a
    // server with no room for it closes its connection) the host asks on
    // its own connection.
    ASSERT_NO_FATAL_FAILURE(openThroughRelay({.connection = 4,
                                              .request = "QueryExtension XKEYBOARD",
                                              .hold = 2 * kHang,
                                              .refused = asker ? std::vector<int>{} : std::vector<int>{3}}));
    const xcb_keysym_t ya[] = {XKB_KEY_Cyrillic_ya, XKB_KEY_Cyrillic_YA};
    xcb_change_keyboard_mapping(client_->connection(), 1, keycode, 2, ya);
    client_->sync();
    ASSERT_TRUE(pump([&] { return relay_->stopped(); }));
  }
  // The requests named `name` the host's own connection (the relay's
  // first), or its `connection`th, sent so far, or had answered.
  long hostsRequests(const char* name, bool answered, size_t connection = 0) const {
    const std::vector<std::vector<std::string>> all = answered ? relay_->answered() : relay_->requests();
    if (connection >= all.size()) return 0;
    return std::count(all[connection].begin(), all[connection].end(), name);
  }

  appkit::Window* window_ = nullptr;
  xcb_window_t xid_ = 0;
  Actions actions_;
  std::vector<appkit::View*> views_;
  appkit::Button* button_ = nullptr;
  appkit::Button* sentinel_ = nullptr;
  appkit::Button* hidden_ = nullptr;
  appkit::Button* disabled_ = nullptr;
  appkit::TextField* field_ = nullptr;
  appkit::TextField* field2_ = nullptr;
  PointerView* pointer_ = nullptr;
  // A relay the host of a test is opened through, kept until the host
  // has closed.
  std::unique_ptr<yarl_test::XRelay> relay_;
};

TEST_F(XHostTest, TheWindowCarriesItsTitleClassAndFixedSize) {
  show();
  EXPECT_EQ(client_->property(xid_, "_NET_WM_NAME"), std::optional<std::string>("X host test"));
  EXPECT_EQ(client_->property(xid_, "WM_NAME"), std::optional<std::string>("X host test"));
  // Instance and class, each ended by a NUL: the application's name.
  EXPECT_EQ(client_->property(xid_, "WM_CLASS"), std::optional<std::string>(std::string("yarlxtest\0yarlxtest\0", 20)));
  EXPECT_EQ(firstWord(client_->property(xid_, "_NET_WM_WINDOW_TYPE")), client_->atom("_NET_WM_WINDOW_TYPE_DIALOG"));
  const yarl_test::XGeometry g = client_->geometry(xid_);
  EXPECT_EQ(g.width, 300);
  EXPECT_EQ(g.height, 200);
  // A new title reaches the server.
  window_->setTitle("Renamed");
  EXPECT_TRUE(pump([&] { return client_->property(xid_, "_NET_WM_NAME") == "Renamed"; }));
  // Beyond ASCII: UTF-8 where the property's type says so, Latin-1 in the
  // STRING of WM_NAME, with '?' for what Latin-1 lacks.
  window_->setTitle("Einrichtung für Ωmega");
  EXPECT_TRUE(pump([&] { return client_->property(xid_, "_NET_WM_NAME") == "Einrichtung f\xc3\xbcr \xce\xa9mega"; }));
  EXPECT_EQ(client_->property(xid_, "WM_NAME"), std::optional<std::string>("Einrichtung f\xfcr ?mega"));
}

// Once the window is mapped, _NET_WM_STATE is the window manager's: what
// it put there (the window kept above the others) outlives a change of
// the title.  (Each title reaches the server after all the host sent
// before it: once the second shows, the first change is complete.)
TEST_F(XHostTest, ATitleChangeLeavesTheWindowManagersStateAlone) {
  show();
  const xcb_atom_t above = client_->atom("_NET_WM_STATE_ABOVE");
  xcb_change_property(client_->connection(), XCB_PROP_MODE_REPLACE, xid_, client_->atom("_NET_WM_STATE"), XCB_ATOM_ATOM,
                      32, 1, &above);
  client_->sync();
  for (const std::string title : {"Renamed", "Renamed again"}) {
    window_->setTitle(title.c_str());
    EXPECT_TRUE(pump([&] { return client_->property(xid_, "_NET_WM_NAME") == title; }));
  }
  EXPECT_EQ(client_->propertyWords(xid_, "_NET_WM_STATE"), std::vector<uint32_t>{above});
}

// A window the user may not resize has its size as its least and greatest
// (in pixels at the scale); a resizable one has neither.
TEST_F(XHostTest, AWindowOfFixedSizeTellsTheWindowManagerItsSize) {
  struct Case {
    const char* name;
    int scale;
    bool resizable;
  };
  constexpr uint32_t kMinSize = 16, kMaxSize = 32;
  for (const Case& c : {Case{"fixed, at scale 1", 1, false}, Case{"fixed, at scale 2", 2, false},
                        Case{"resizable", 1, true}, Case{"resizable, at scale 2", 2, true}}) {
    SCOPED_TRACE(c.name);
    appkit::Window* window = nullptr;
    xcb_window_t id = 0;
    ASSERT_NO_FATAL_FAILURE(
        showBare(c.scale, makeRect(10, 10, 210, 110),
                 c.resizable ? appkit::kWindowStyleTitled | appkit::kWindowStyleResizable : appkit::kWindowStyleTitled,
                 window, id));
    const std::optional<std::string> hints = client_->property(id, "WM_NORMAL_HINTS");
    ASSERT_TRUE(hints && hints->size() == 18 * 4);
    uint32_t words[18];
    std::memcpy(words, hints->data(), sizeof words);
    if (c.resizable) {
      EXPECT_EQ(words[0] & (kMinSize | kMaxSize), 0u);
    } else {
      EXPECT_EQ(words[0] & (kMinSize | kMaxSize), kMinSize | kMaxSize);
      const uint32_t width = 210u * static_cast<uint32_t>(c.scale), height = 110u * static_cast<uint32_t>(c.scale);
      EXPECT_EQ(words[5], width);
      EXPECT_EQ(words[6], height);
      EXPECT_EQ(words[7], width);
      EXPECT_EQ(words[8], height);
    }
    hideBare(window);
  }
}

// _NET_WM_PID names the process only where its number means the same to
// everyone, in the machine's own PID namespace: a window shown from a
// process in a namespace of its own carries none.
TEST_F(XHostTest, TheWindowNamesItsProcessOnlyWhereItsNumberMeansSomething) {
  show();
  const std::optional<std::string> own = client_->property(xid_, "_NET_WM_PID");
  if (inMachinesPidNamespace()) {
    ASSERT_TRUE(own && own->size() == 4);
    EXPECT_EQ(firstWord(own), static_cast<uint32_t>(::getpid()));
  } else {
    EXPECT_EQ(own, std::nullopt);
  }

  NamespacedWindow other(server_->display(), "In a namespace of its own");
  const xcb_window_t id = other.window();
  ASSERT_NE(id, 0u);
  client_->waitForMapState(id, XCB_MAP_STATE_VIEWABLE, kHang);
  // Its properties were set before the map: this one is missing on purpose.
  EXPECT_EQ(client_->property(id, "WM_NAME"), std::optional<std::string>("In a namespace of its own"));
  EXPECT_EQ(client_->property(id, "_NET_WM_PID"), std::nullopt);
  EXPECT_EQ(other.finish(), 0) << "the process in the namespace did not end cleanly";
}

// Coming forward asks the window manager to activate the window, by a
// message to the root as the window manager's conventions say.  This one
// does nothing about it, which is its right and no error: the program
// goes on.
TEST_F(XHostTest, ComingForwardAsksTheWindowManagerToActivateTheWindow) {
  show();
  yarl_test::XClient manager(server_->display());
  manager.redirectRoot();
  window_->makeKeyAndOrderFront(nullptr);
  // The loop turns while the window manager waits: the host sends as it
  // turns.
  auto heard =
      std::async(std::launch::async, [&manager] { return manager.waitForClientMessage("_NET_ACTIVE_WINDOW", kHang); });
  ASSERT_TRUE(pump([&] { return heard.wait_for(0s) == std::future_status::ready; }));
  const xcb_client_message_event_t message = heard.get();
  EXPECT_EQ(message.window, xid_);
  EXPECT_EQ(message.format, 32);
  EXPECT_EQ(message.data.data32[0], 1u) << "the source: an application";
  settle();
}

// A window manager of the test's own, on a thread of its own: it maps
// every window that asks to be mapped until a window titled `last` asks,
// and then gives back the client messages sent to the root meanwhile, in
// the order they came.  Ending its connection ends its redirection.
std::future<std::vector<xcb_client_message_event_t>> manageUntilMapOf(std::shared_ptr<yarl_test::XClient> manager,
                                                                      std::string last) {
  return std::async(std::launch::async, [manager, last] {
    std::vector<xcb_client_message_event_t> messages;
    for (;;) {
      const yarl_test::XEvent event = manager->nextEvent(kHang);
      const uint8_t type = x11::eventType(event.get());
      if (type == XCB_CLIENT_MESSAGE) messages.push_back(*reinterpret_cast<xcb_client_message_event_t*>(event.get()));
      if (type != XCB_MAP_REQUEST) continue;
      const xcb_window_t window = reinterpret_cast<xcb_map_request_event_t*>(event.get())->window;
      xcb_map_window(manager->connection(), window);
      manager->sync();
      if (manager->property(window, "_NET_WM_NAME") == last) return messages;
    }
  });
}

// A window shown after the ones a test watches, whose map request tells
// the window manager that it has heard all that came before.
appkit::Window* showLastWindow() {
  auto* last = new appkit::Window(makeRect(600, 300, 120, 60), appkit::kWindowStyleTitled);
  last->setReleasedWhenClosed(false);
  last->setTitle("Heard last");
  last->makeKeyAndOrderFront(nullptr);
  turn();
  return last;
}

void hideAndRelease(appkit::Window* window) {
  window->orderOut(nullptr);
  window->release();
  turn();
}

// A window that becomes modal once it shows (a modal session begun for
// it) asks the window manager, whose _NET_WM_STATE is the window's from
// its map on, by the client message its conventions name: add
// _NET_WM_STATE_MODAL.
TEST_F(XHostTest, AWindowThatBecomesModalAfterItsMapAsksTheWindowManager) {
  show();
  auto manager = std::make_shared<yarl_test::XClient>(server_->display());
  manager->redirectRoot();
  auto heard = manageUntilMapOf(manager, "Heard last");
  appkit::Application& app = appkit::Application::shared();
  appkit::ModalSession* session = app.beginModalSession(window_);
  turn();
  appkit::Window* last = showLastWindow();
  ASSERT_TRUE(pump([&] { return heard.wait_for(0s) == std::future_status::ready; }));
  const std::vector<xcb_client_message_event_t> messages = heard.get();
  manager.reset();
  const xcb_atom_t state = client_->atom("_NET_WM_STATE"), modal = client_->atom("_NET_WM_STATE_MODAL");
  constexpr uint32_t kAdd = 1;
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [&](const xcb_client_message_event_t& m) {
                            return m.type == state && m.window == xid_ && m.format == 32 && m.data.data32[0] == kAdd &&
                                   (m.data.data32[1] == modal || m.data.data32[2] == modal);
                          }))
      << messages.size() << " client messages, none asks for the window to be modal";
  app.endModalSession(session);
  hideAndRelease(last);
}

// Windows ordered front in one turn of the loop, the shown one, then a
// new one, then the shown one again: the window manager is asked to
// activate the one ordered front last, last.
TEST_F(XHostTest, TheWindowOrderedFrontLastInATurnIsTheLastActivated) {
  show();
  auto manager = std::make_shared<yarl_test::XClient>(server_->display());
  manager->redirectRoot();
  auto heard = manageUntilMapOf(manager, "Heard last");
  auto* other = new appkit::Window(makeRect(420, 300, 200, 100), appkit::kWindowStyleTitled);
  other->setReleasedWhenClosed(false);
  other->setTitle("Other");
  window_->makeKeyAndOrderFront(nullptr);
  other->makeKeyAndOrderFront(nullptr);
  window_->makeKeyAndOrderFront(nullptr);
  turn();
  const xcb_window_t otherId = host_->xWindowFor(other);
  appkit::Window* last = showLastWindow();
  ASSERT_TRUE(pump([&] { return heard.wait_for(0s) == std::future_status::ready; }));
  const std::vector<xcb_client_message_event_t> messages = heard.get();
  manager.reset();
  const xcb_atom_t active = client_->atom("_NET_ACTIVE_WINDOW");
  std::string order;
  for (const xcb_client_message_event_t& m : messages)
    if (m.type == active) order += m.window == xid_ ? 'A' : m.window == otherId ? 'B' : '?';
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.back(), 'A') << "activated in the order " << order;
  hideAndRelease(other);
  hideAndRelease(last);
}

// Another client (a window manager, a person's tool) moves the window:
// the program's window follows, in points at the scale, where the server
// put it.
TEST_F(XHostTest, AWindowMovedOnTheServerMovesInTheProgram) {
  struct Case {
    int scale;
    int16_t x, y;
    // The content's new origin in points, from the bottom of the screen
    // (1280 by 800 pixels) to the bottom of the content (200 by 100).
    Point content;
  };
  const Case cases[] = {{1, 400, 250, {400, 800 - 250 - 100}}, {2, 400, 250, {200, 400 - 125 - 100}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("scale " + std::to_string(c.scale));
    appkit::Window* window = nullptr;
    xcb_window_t id = 0;
    ASSERT_NO_FATAL_FAILURE(showBare(c.scale, makeRect(10, 10, 200, 100), appkit::kWindowStyleTitled, window, id));
    const uint32_t place[] = {static_cast<uint32_t>(c.x), static_cast<uint32_t>(c.y)};
    xcb_configure_window(client_->connection(), id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
    client_->sync();
    EXPECT_TRUE(pump([&] { return window->contentRect().origin == c.content; }))
        << window->contentRect().origin.x << ", " << window->contentRect().origin.y;
    hideBare(window);
  }
}

// A frame of the test's own, as a window manager puts around a window it
// manages: override-redirect, at (x, y) on the root, mapped; the window
// is taken into it at (10, 20).
xcb_window_t frameAround(yarl_test::XClient& client, xcb_window_t window, int x, int y) {
  xcb_connection_t* c = client.connection();
  const xcb_window_t frame = xcb_generate_id(c);
  const uint32_t values[] = {1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, frame, client.root(), static_cast<int16_t>(x), static_cast<int16_t>(y),
                    400, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, frame);
  xcb_reparent_window(c, window, frame, 10, 20);
  client.sync();
  return frame;
}

// Gives the window back to the root, and ends the frame.
void leaveFrame(yarl_test::XClient& client, xcb_window_t window, xcb_window_t frame) {
  xcb_reparent_window(client.connection(), window, client.root(), 0, 0);
  xcb_destroy_window(client.connection(), frame);
  client.sync();
}

// Where the content's bottom left lies in points, for its top left at
// (x, y) in pixels on a screen 800 pixels high.
Point contentAt(const appkit::Window* window, int x, int y) {
  return {static_cast<double>(x), 800.0 - y - window->contentRect().size.height};
}

// A window manager's ConfigureNotify says where its frame put the window
// on the root (it sends it, so that it reaches the program as a sent
// event): the place is taken from it without asking the server, and a
// storm of them moves the window once per reading of the events.
TEST_F(XHostTest, SentConfigureNotifyStormsCostNoRoundTrips) {
  show();
  const xcb_window_t frame = frameAround(*client_, xid_, 300, 200);
  ASSERT_TRUE(pump([&] { return window_->contentRect().origin == contentAt(window_, 310, 220); }));
  settle();
  const long queries = host_->placeQueries();
  xcb_configure_notify_event_t e{};
  e.response_type = XCB_CONFIGURE_NOTIFY;
  e.event = xid_;
  e.window = xid_;
  e.width = 300;
  e.height = 200;
  for (int i = 0; i < 100000; ++i) {
    e.x = static_cast<int16_t>(i % 500);
    e.y = static_cast<int16_t>(i % 300);
    xcb_send_event(client_->connection(), 0, xid_, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&e));
  }
  // Where the last one puts it, on a screen 800 pixels high.
  e.x = 432;
  e.y = 123;
  xcb_send_event(client_->connection(), 0, xid_, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&e));
  client_->sync();
  settle();
  EXPECT_EQ(window_->contentRect().origin, (Point{432, 800 - 123 - 200}));
  EXPECT_EQ(host_->placeQueries(), queries);
  leaveFrame(*client_, xid_, frame);
}

// Signs a typing tool binds to a spare key for a moment, none on a key
// of the suite's keymap, and the text each types.
struct ToolSign {
  uint32_t keysym;
  const char* text;
};
constexpr ToolSign kToolSigns[] = {{XKB_KEY_adiaeresis, "\xC3\xA4"},   {XKB_KEY_odiaeresis, "\xC3\xB6"},
                                   {XKB_KEY_EuroSign, "\xE2\x82\xAC"}, {XKB_KEY_ssharp, "\xC3\x9F"},
                                   {XKB_KEY_udiaeresis, "\xC3\xBC"},   {XKB_KEY_eacute, "\xC3\xA9"}};

// The signs of a key of the suite's server, read when made and given
// back when it goes.
class KeptSigns {
 public:
  KeptSigns(yarl_test::XClient& client, xcb_keycode_t keycode) : client_(client), keycode_(keycode) {
    xcb_connection_t* c = client_.connection();
    const x11::Reply<xcb_get_keyboard_mapping_reply_t> now(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, keycode, 1), nullptr));
    if (!now) return;
    perKeycode_ = now->keysyms_per_keycode;
    const xcb_keysym_t* signs = xcb_get_keyboard_mapping_keysyms(now.get());
    signs_.assign(signs, signs + xcb_get_keyboard_mapping_keysyms_length(now.get()));
  }
  KeptSigns(const KeptSigns&) = delete;
  KeptSigns& operator=(const KeptSigns&) = delete;
  ~KeptSigns() {
    if (!read()) return;
    xcb_change_keyboard_mapping(client_.connection(), 1, keycode_, perKeycode_, signs_.data());
    client_.sync();
  }
  bool read() const noexcept { return perKeycode_ != 0; }

 private:
  yarl_test::XClient& client_;
  xcb_keycode_t keycode_;
  uint8_t perKeycode_ = 0;
  std::vector<xcb_keysym_t> signs_;
};

// The keys the tests of a held-up keymap reading change: the spare key a
// typing tool binds and Q, each given its signs back at the end.
struct ToolKeys {
  explicit ToolKeys(yarl_test::XClient& client)
      : spare(client.bindForTheMoment(XKB_KEY_NoSymbol)),
        keptSpare(client, spare),
        q(client.keyFor(XKB_KEY_q)),
        keptQ(client, q ? q->keycode : 0) {}
  bool read() const noexcept { return q && keptSpare.read() && keptQ.read(); }

  xcb_keycode_t spare;
  KeptSigns keptSpare;
  std::optional<yarl_test::XClient::KeyStroke> q;
  KeptSigns keptQ;
};

// Notes every event of the mouse and the keyboard it receives, a press
// with where its window's content lay then.
class InputNotingView : public appkit::View {
 public:
  using appkit::View::View;
  void mouseDown(appkit::Event*) override {
    const Point at = window()->contentRect().origin;
    log.push_back("down at " + std::to_string(at.x) + "," + std::to_string(at.y));
  }
  void mouseDragged(appkit::Event*) override { log.push_back("dragged"); }
  void mouseUp(appkit::Event*) override { log.push_back("up"); }
  void keyDown(appkit::Event* e) override { log.push_back(std::string("key ") + e->characters()->utf8()); }
  std::vector<std::string> log;
};

// The server's answer to where a window manager's frame put the window
// and a click, read together, act in the order the server sent them: a
// click before the answer acts where the program last knew the window,
// one after it where the answer put it, and each press ends with its
// release.  Both ways the host reads them: by the outbox asking for its
// answers in the pass before the loop waits (the answer comes first, the
// click waits in xcb's queue), and by the loop's read of the socket after
// its wait (the click first); and with the pointer already on the view,
// so that the press and the release come alone.
TEST_F(XHostTest, AnAnswerAndInputReadTogetherActInTheOrderSent) {
  struct Case {
    const char* name;
    bool clickFirst;
    bool readAfterTheWait;
    bool pointerThere;
  };
  constexpr uint8_t kAnswer = 1;
  show();
  auto* noting = add(new InputNotingView(makeRect(200, 5, 80, 30)));
  const xcb_window_t frame = frameAround(*client_, xid_, 300, 200);
  ASSERT_TRUE(pump([&] { return window_->contentRect().origin == contentAt(window_, 310, 220); }));
  int within = 10;
  for (const Case& t :
       {Case{"the click first, read before the wait", true, false, false},
        Case{"the click first, read after the wait", true, true, false},
        Case{"the answer first, read before the wait", false, false, false},
        Case{"the answer first, read after the wait", false, true, false},
        Case{"the answer, then a press and its release on the view, read before the wait", false, false, true},
        Case{"the answer, then a press and its release on the view, read after the wait", false, true, true}}) {
    SCOPED_TRACE(t.name);
    settle();
    if (t.pointerThere) {
      const Point p = onScreen(noting);
      client_->motion(static_cast<int>(p.x), static_cast<int>(p.y));
    }
    ASSERT_NO_FATAL_FAILURE(drained());
    noting->log.clear();
    // The test's grab holds the host's question about a move within the
    // frame while the click is sent before or after its answer.
    xcb_connection_t* c = client_->connection();
    xcb_grab_server(c);
    const long queries = host_->placeQueries();
    within += 10;
    const uint32_t place[] = {static_cast<uint32_t>(within), static_cast<uint32_t>(within + 10)};
    xcb_configure_window(c, xid_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
    client_->sync();
    ASSERT_TRUE(pump([&] { return host_->placeQueries() > queries && !host_->sending(); }));
    const Point before = window_->contentRect().origin;
    const Point after = contentAt(window_, 300 + within, 200 + within + 10);
    const auto clickNoting = [&] {
      if (!t.pointerThere) return click(noting);
      client_->buttonPress(1);
      client_->buttonRelease(1);
    };
    // The host's loop does not turn until the answer and the click lie on
    // its socket in the order of the case: one read takes both.
    const auto send = [&] {
      if (t.clickFirst) {
        clickNoting();
        client_->sync();
        xcb_ungrab_server(c);
        client_->sync();
        ASSERT_NO_FATAL_FAILURE(waitUnread({XCB_BUTTON_RELEASE, kAnswer}));
      } else {
        xcb_ungrab_server(c);
        client_->sync();
        ASSERT_NO_FATAL_FAILURE(waitUnread({kAnswer}));
        clickNoting();
        client_->sync();
        ASSERT_NO_FATAL_FAILURE(waitUnread({kAnswer, XCB_BUTTON_RELEASE}));
      }
    };
    const auto acted = [&] { return window_->contentRect().origin == after && !noting->log.empty(); };
    if (t.readAfterTheWait) {
      ASSERT_TRUE(sendWhileTheLoopWaits(send, acted));
    } else {
      send();
      ASSERT_TRUE(pump(acted));
    }
    settle();
    const Point at = t.clickFirst ? before : after;
    EXPECT_EQ(noting->log,
              (std::vector<std::string>{"down at " + std::to_string(at.x) + "," + std::to_string(at.y), "up"}));
  }
  leaveFrame(*client_, xid_, frame);
}

// A window manager moves a window with a sheet: the program's windows
// take the new place, and the sheet's X window follows its parent on the
// server too.
TEST_F(XHostTest, ASheetFollowsItsParentMovedOnTheServer) {
  show();
  auto* sheet = new appkit::Window(makeRect(0, 0, 200, 100), appkit::kWindowStyleTitled);
  sheet->setReleasedWhenClosed(false);
  appkit::Application::shared().beginSheet(sheet, window_);
  xcb_window_t sheetId = 0;
  ASSERT_NO_FATAL_FAILURE(mapped(sheet, sheetId));
  const Point sheetBefore = sheet->frame().origin;
  const Point parentBefore = window_->frame().origin;
  const yarl_test::XGeometry g = client_->geometry(xid_);
  const uint32_t place[] = {static_cast<uint32_t>(g.x + 120), static_cast<uint32_t>(g.y + 40)};
  xcb_configure_window(client_->connection(), xid_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
  client_->sync();
  ASSERT_TRUE(pump([&] { return window_->frame().origin == Point{parentBefore.x + 120, parentBefore.y - 40}; }));
  EXPECT_EQ(sheet->frame().origin, (Point{sheetBefore.x + 120, sheetBefore.y - 40}));
  // Where the program now has the sheet, on a screen 800 pixels high.
  const Rect content = sheet->contentRect();
  const yarl_test::XGeometry expected{static_cast<int>(content.origin.x), static_cast<int>(800 - content.maxY()),
                                      static_cast<int>(content.size.width), static_cast<int>(content.size.height)};
  EXPECT_TRUE(pump([&] { return client_->geometry(sheetId) == expected; }))
      << client_->geometry(sheetId).x << ", " << client_->geometry(sheetId).y;
  appkit::Application::shared().endSheet(sheet);
  sheet->orderOut(nullptr);
  sheet->release();
  turn();
}

// A sheet is kept in front of its parent and is modal; a dialog over its
// owner is kept with it without being modal.
TEST_F(XHostTest, SheetsAndDialogsAreTransientForTheirOwnersAndSheetsAreModal) {
  show();
  const xcb_atom_t modal = client_->atom("_NET_WM_STATE_MODAL");
  struct Case {
    const char* name;
    bool sheet;
  };
  for (const Case& c : {Case{"a sheet", true}, Case{"a dialog over its owner", false}}) {
    SCOPED_TRACE(c.name);
    auto* box = new appkit::Window(makeRect(0, 0, 200, 100), appkit::kWindowStyleTitled);
    box->setReleasedWhenClosed(false);
    if (c.sheet) {
      appkit::Application::shared().beginSheet(box, window_);
    } else {
      box->setOwnerWindowNumber(window_->windowNumber());
      box->makeKeyAndOrderFront(nullptr);
    }
    xcb_window_t id = 0;
    ASSERT_NO_FATAL_FAILURE(mapped(box, id));
    EXPECT_EQ(client_->propertyWords(id, "WM_TRANSIENT_FOR"), std::vector<uint32_t>{xid_});
    EXPECT_EQ(client_->propertyWords(id, "_NET_WM_STATE") == std::vector<uint32_t>{modal}, c.sheet);
    if (c.sheet) appkit::Application::shared().endSheet(box);
    box->orderOut(nullptr);
    box->release();
    turn();
  }
}

TEST_F(XHostTest, RealInputReachesTheControlsAsAPersonExpects) {
  show();
  const Point b = onScreen(button_);
  struct Case {
    const char* name;
    std::function<void()> input;
    std::function<bool()> done;  // null: nothing may happen
  };
  const Case cases[] = {
      {"a click acts on the release",
       [&] {
         client_->motion(static_cast<int>(b.x), static_cast<int>(b.y));
         client_->buttonPress(1);
         turn();
         turn();
         EXPECT_EQ(actions_.count(button_), 0) << "acted on the press";
         EXPECT_TRUE(pump([&] { return button_->isHighlighted(); }));
         client_->buttonRelease(1);
       },
       [&] { return actions_.count(button_) == 1; }},
      {"pressed inside, released outside",
       [&] {
         client_->motion(static_cast<int>(b.x), static_cast<int>(b.y));
         client_->buttonPress(1);
         client_->motion(static_cast<int>(b.x) + 200, static_cast<int>(b.y) + 100);
         client_->buttonRelease(1);
       },
       nullptr},
      {"a hidden button", [&] { click(hidden_); }, nullptr},
      {"a disabled button", [&] { click(disabled_); }, nullptr},
      {"typing into a field",
       [&] {
         click(field_);
         client_->typeText("Abc 1");
       },
       [&] { return std::string(field_->stringValue()) == "Abc 1"; }},
      {"Tab to the next field",
       [&] {
         click(field_);
         client_->typeText("\t");
         client_->typeText("x");
       },
       [&] { return std::string(field2_->stringValue()) == "x"; }},
      {"the wheel",
       [&] {
         const Point w = onScreen(pointer_);
         client_->motion(static_cast<int>(w.x), static_cast<int>(w.y));
         client_->buttonPress(4);
         client_->buttonRelease(4);
         client_->buttonPress(5);
         client_->buttonRelease(5);
       },
       [&] {
         return pointer_->deltas == std::vector<double>{1, -1};
       }},
      {"a dead acute, then e",
       [&] {
         field_->setStringValue("");
         click(field_);
         client_->key(XKB_KEY_dead_acute);
         client_->typeText("e");
       },
       [&] { return std::string(field_->stringValue()) == "\xc3\xa9"; }},
      {"a key the keyboard gained while the window shows",
       [&] {
         field_->setStringValue("");
         click(field_);
         const long reads = host_->keymapReads();
         client_->addKey(XKB_KEY_oslash);
         // Keys type with the keymap the host has: the key once it has
         // read the new one.
         EXPECT_TRUE(pump([&] { return host_->keymapReads() > reads; }));
         client_->key(XKB_KEY_oslash);
       },
       [&] { return std::string(field_->stringValue()) == "\xc3\xb8"; }},
      {"the right button",
       [&] {
         pointer_->events.clear();
         const Point p = onScreen(pointer_);
         client_->motion(static_cast<int>(p.x), static_cast<int>(p.y));
         client_->buttonPress(3);
         client_->buttonRelease(3);
       },
       [&] {
         return pointer_->events == std::vector<std::string>{"rightMouseDown", "rightMouseUp"};
       }},
      {"a drag, on beyond the view that took the press",
       [&] {
         pointer_->events.clear();
         const Point p = onScreen(pointer_);
         client_->motion(static_cast<int>(p.x), static_cast<int>(p.y));
         client_->buttonPress(1);
         client_->motion(static_cast<int>(p.x) + 80, static_cast<int>(p.y));
         client_->motion(static_cast<int>(b.x), static_cast<int>(b.y));
         client_->buttonRelease(1);
       },
       [&] {
         // The last drag over the button, in the window's coordinates.
         // (Two motions read in one turn are one drag, as toolkits merge
         // them.)
         const Rect over = button_->convertRectToView(button_->bounds(), nullptr);
         const std::vector<std::string>& e = pointer_->events;
         return e.size() >= 3 && e.front() == "mouseDown" && e.back() == "mouseUp" &&
                std::all_of(e.begin() + 1, e.end() - 1, [](const std::string& x) { return x == "mouseDragged"; }) &&
                pointer_->lastDrag == Point{over.origin.x + over.size.width / 2, over.origin.y + over.size.height / 2};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = actions_.count(button_) + actions_.count(hidden_) + actions_.count(disabled_);
    c.input();
    if (c.done) {
      EXPECT_TRUE(pump(c.done));
    } else {
      settle();
      EXPECT_EQ(actions_.count(button_) + actions_.count(hidden_) + actions_.count(disabled_), before);
      EXPECT_FALSE(button_->isHighlighted());
    }
  }
}

// Another client may send any event to the window (SendEvent): none of
// it is a person's input.  A forged click over a button and forged keys
// into the focused field do nothing, while the same click
// through XTEST presses the button; a flood of forged keyboard
// notifications reads the keymap no more than once, while a real change of
// the keyboard is still read.
TEST_F(XHostTest, OnlyInputTheServerMadeActs) {
  show();
  xcb_connection_t* c = client_->connection();
  const yarl_test::XGeometry g = client_->geometry(xid_);
  const Point b = onScreen(button_);
  const auto send = [&](const auto& event) {
    // No event mask: to the client that made the window, the host.
    xcb_send_event(c, 0, xid_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  };
  const auto pointerEvent = [&](uint8_t type, uint16_t state) {
    xcb_button_press_event_t e{};
    e.response_type = type;
    e.detail = 1;
    e.root = client_->root();
    e.event = xid_;
    e.root_x = static_cast<int16_t>(b.x);
    e.root_y = static_cast<int16_t>(b.y);
    e.event_x = static_cast<int16_t>(b.x - g.x);
    e.event_y = static_cast<int16_t>(b.y - g.y);
    e.state = state;
    e.same_screen = 1;
    return e;
  };
  window_->makeFirstResponder(field_);
  const std::optional<yarl_test::XClient::KeyStroke> a = client_->keyFor(XKB_KEY_a);
  ASSERT_TRUE(a);
  xcb_key_press_event_t key{};
  key.root = client_->root();
  key.event = xid_;
  key.detail = a->keycode;
  key.same_screen = 1;

  for (const uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
    key.response_type = type;
    send(key);
  }
  send(pointerEvent(XCB_MOTION_NOTIFY, 0));
  send(pointerEvent(XCB_BUTTON_PRESS, 0));
  send(pointerEvent(XCB_BUTTON_RELEASE, XCB_BUTTON_MASK_1));
  const long reads = host_->keymapReads();
  const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(c, &xcb_xkb_id);
  ASSERT_TRUE(xkb && xkb->present);
  // XkbMapNotify: the extension's event, its kind in the second byte.
  uint8_t notification[32] = {xkb->first_event, XCB_XKB_MAP_NOTIFY};
  for (int i = 0; i < 2000; ++i)
    xcb_send_event(c, 0, xid_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(notification));
  client_->sync();
  settle();
  EXPECT_EQ(actions_.count(button_), 0);
  EXPECT_EQ(std::string(field_->stringValue()), "");
  EXPECT_LE(host_->keymapReads(), reads + 1);

  click(button_);
  EXPECT_TRUE(pump([&] { return actions_.count(button_) == 1; }));
  const long beforeChange = host_->keymapReads();
  client_->addKey(XKB_KEY_thorn);
  EXPECT_TRUE(pump([&] { return host_->keymapReads() > beforeChange; }));
}

// The pointer takes the shape the view under it asks for: a text cursor
// over a field, a hand over a link, the arrow elsewhere.
TEST_F(XHostTest, ThePointerShowsTheShapeOfWhatIsUnderIt) {
  show();
  // A label whose second word is a link.
  auto* label = add(new appkit::TextView(makeRect(160, 5, 120, 30)));
  label->setEditable(false);
  appkit::Attributes plain;
  appkit::Attributes link = plain;
  link.set(appkit::kLinkAttributeName, objc::String::withUtf8("https://example.com/"));
  link.set(appkit::kCursorAttributeName, objc::Number::withLong(appkit::kCursorPointingHand));
  label->textStorage()->append(objc::adopt(new appkit::AttributedString(objc::String::withUtf8("Read "), plain)).get());
  label->textStorage()->append(objc::adopt(new appkit::AttributedString(objc::String::withUtf8("this"), link)).get());
  label->setNeedsDisplay(true);
  turn();
  // The link's first letter, a little inside it.
  const std::vector<Rect> linkRects = label->layoutManager()->rectsForRange({5, 4}, label->textContainer());
  ASSERT_FALSE(linkRects.empty());
  const Rect r = label->convertRectToView(linkRects[0], nullptr);
  const yarl_test::XGeometry g = client_->geometry(xid_);
  const Point overLink{g.x + r.origin.x + 2, g.y + window_->contentRect().size.height - r.maxY() + 2};
  const struct {
    const char* name;
    Point at;
    int cursor;
  } cases[] = {{"a field", onScreen(field_), appkit::kCursorIBeam},
               {"a link", overLink, appkit::kCursorPointingHand},
               {"a button", onScreen(button_), appkit::kCursorArrow},
               {"the field again", onScreen(field2_), appkit::kCursorIBeam}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client_->motion(static_cast<int>(c.at.x), static_cast<int>(c.at.y));
    EXPECT_TRUE(pump([&] { return host_->cursorShown(window_) == c.cursor; })) << host_->cursorShown(window_);
  }
}

// Linux desktops move the focus over every control with Tab: showing a
// window turns that on, and Tab goes round from the last field to the
// first button, which Space then presses.
TEST_F(XHostTest, ShowingAWindowLetsTabReachTheButtons) {
  ASSERT_FALSE(appkit::Application::shared().isFullKeyboardAccessEnabled());
  show();
  EXPECT_TRUE(appkit::Application::shared().isFullKeyboardAccessEnabled());
  click(field2_);
  client_->typeText("\t");
  EXPECT_TRUE(pump([&] { return window_->firstResponder() == button_; }));
  client_->typeText(" ");
  EXPECT_TRUE(pump([&] { return actions_.count(button_) == 1; }));
}

TEST_F(XHostTest, SpacePressesTheFocusedButton) {
  appkit::Application::shared().setFullKeyboardAccessEnabled(true);
  show();
  ASSERT_TRUE(window_->makeFirstResponder(button_));
  // Without a window manager the keyboard follows the pointer.
  const Point inside = onScreen(field_);
  client_->motion(static_cast<int>(inside.x), static_cast<int>(inside.y));
  client_->typeText(" ");
  EXPECT_TRUE(pump([&] { return actions_.count(button_) == 1; }));
}

// Space held on the focused button shows its pressed look and does
// nothing more until it is let go; the release clicks.
TEST_F(XHostTest, SpaceHeldOnAButtonPressesItOnlyWhenReleased) {
  appkit::Application::shared().setFullKeyboardAccessEnabled(true);
  show();
  ASSERT_TRUE(window_->makeFirstResponder(button_));
  const Point inside = onScreen(field_);
  client_->motion(static_cast<int>(inside.x), static_cast<int>(inside.y));
  client_->keyPress(' ');
  ASSERT_TRUE(pump([&] { return button_->isHighlighted(); }));
  turn();
  EXPECT_EQ(actions_.count(button_), 0) << "acted on the press";
  client_->keyRelease(' ');
  EXPECT_TRUE(pump([&] { return actions_.count(button_) == 1; }));
  EXPECT_FALSE(button_->isHighlighted());
}

// An image button without a pressed image of its own still shows that it
// is held: its image darker while the pointer holds it, as it was after.
TEST_F(XHostTest, AHeldImageButtonShowsItsPressedLookAndActsOnlyOnRelease) {
  show();
  auto* face = new appkit::Image({60, 24});
  objc::Ref<appkit::BitmapImageRep> pixels = objc::adopt(
      appkit::BitmapImageRep::create(nullptr, 60, 24, 8, 4, true, false, appkit::kDeviceRGBColorSpace, 0, 32));
  ASSERT_TRUE(pixels);
  for (long i = 0; i < 60 * 24; ++i) {
    uint8_t* p = pixels->bitmapData() + i * 4;
    p[0] = 0x28, p[1] = 0x8c, p[2] = 0xf4, p[3] = 0xff;
  }
  face->addRepresentation(pixels);
  auto* imageButton = add(new appkit::Button(makeRect(180, 5, 60, 24)));
  imageButton->setBordered(false);
  imageButton->setButtonType(appkit::kButtonMomentaryChange);
  imageButton->setImagePosition(appkit::kImageOnly);
  imageButton->setImage(face);
  face->release();
  imageButton->setTarget(&actions_);
  imageButton->setAction(appkit::selector("act:"));
  // The middle of the button as the server shows it.
  const Point p = onScreen(imageButton);
  const yarl_test::XGeometry g = client_->geometry(xid_);
  const auto centre = [&] {
    const yarl_test::GoldenImage shot = client_->image(xid_);
    const int x = static_cast<int>(p.x) - g.x, y = static_cast<int>(p.y) - g.y;
    return shot.pixels[static_cast<size_t>(y) * shot.width + x] & 0xffffff;
  };
  ASSERT_TRUE(pump([&] { return centre() == 0x288cf4u; }));
  client_->motion(static_cast<int>(p.x), static_cast<int>(p.y));
  client_->buttonPress(1);
  EXPECT_TRUE(pump([&] { return centre() != 0x288cf4u; })) << "no pressed look";
  EXPECT_EQ(actions_.count(imageButton), 0) << "acted on the press";
  client_->buttonRelease(1);
  EXPECT_TRUE(pump([&] { return actions_.count(imageButton) == 1 && centre() == 0x288cf4u; }));
}

// The focused pop-up button opens its list from the keyboard; the arrows
// move inside the list, Return or Space choose, Escape closes it as it
// was: the value changes once, on the choice.
TEST_F(XHostTest, AFocusedPopUpButtonOpensItsListFromTheKeyboard) {
  appkit::Application::shared().setFullKeyboardAccessEnabled(true);
  show();
  appkit::PopUpButton* pop = addLanguages();
  const uint32_t kDown = XKB_KEY_Down, kReturn = XKB_KEY_Return, kEscape = XKB_KEY_Escape, kSpace = ' ';
  struct Case {
    const char* name;
    std::vector<uint32_t> keys;  // the first opens the list
    long chosen;
    int actions;
  };
  const Case cases[] = {
      {"Space, then down twice and Return", {kSpace, kDown, kDown, kReturn}, 2, 1},
      {"Return, then up and Space", {kReturn, XKB_KEY_Up, kSpace}, 1, 1},
      {"Down opens without choosing; Escape", {kDown, kDown, kEscape}, 1, 0},
  };
  // Without a window manager the keys go to the window under the pointer.
  const Point inside = onScreen(field_);
  client_->motion(static_cast<int>(inside.x), static_cast<int>(inside.y));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(window_->makeFirstResponder(pop));
    const int before = actions_.count(pop);
    // The first key opens the list, whose loop runs inside the turn that
    // handles it; a person's next keys come once the list shows.  (Each
    // case's list carries another title, so that the one found is not an
    // earlier case's on its way out.)
    const std::string display = server_->display(), title = pop->title();
    const std::vector<uint32_t> rest(c.keys.begin() + 1, c.keys.end());
    auto person = std::async(std::launch::async, [display, title, rest] {
      yarl_test::XClient other(display);
      const xcb_window_t list = other.waitForWindow(title, kHang);
      other.waitForMapState(list, XCB_MAP_STATE_VIEWABLE, kHang);
      for (const uint32_t k : rest) other.key(k);
      return list;
    });
    client_->key(c.keys.front());
    ASSERT_TRUE(pump([&] { return person.wait_for(0s) == std::future_status::ready; }));
    // Gone from the screen, the list has let go of the pointer too (the
    // host sends the release of its grab first).
    const xcb_window_t list = person.get();
    ASSERT_TRUE(pump([&] {
      try {
        return client_->mapState(list) == XCB_MAP_STATE_UNMAPPED;
      } catch (const std::runtime_error&) {
        return true;  // destroyed already: gone as well
      }
    }));
    settle();
    EXPECT_EQ(pop->openList(), nullptr);
    EXPECT_EQ(pop->indexOfSelectedItem(), c.chosen);
    EXPECT_EQ(actions_.count(pop) - before, c.actions);
  }
}

// A press on a pop-up button opens its list; held, the pointer dragged
// over the rows highlights them, and the release over a row chooses it
// and closes the list.  A release over no row after such a drag closes it
// unchanged.  F4 opens the focused button's list as the arrows do.
TEST_F(XHostTest, APopUpButtonsListFollowsTheHeldPointerAndF4OpensIt) {
  appkit::Application::shared().setFullKeyboardAccessEnabled(true);
  show();
  appkit::PopUpButton* pop = addLanguages();
  // Waits (on a thread of its own, as the list's loop runs inside the
  // turn that handles the input opening it) for the list, which carries
  // the button's title, to show; then does what the person does there.
  // (Each step leaves another title, so that the list found is never an
  // earlier one on its way out.)
  // Then it waits for the list to go; a list still open after that long
  // is closed with Escape (so that the test ends) and reported.
  // `then` answers whether what the person saw there was right.
  using Hand = std::function<bool(yarl_test::XClient&, xcb_window_t, const yarl_test::XGeometry&)>;
  const auto whenShown = [&](Hand then) {
    return std::async(std::launch::async, [display = server_->display(), title = std::string(pop->title()), then] {
      yarl_test::XClient other(display);
      const xcb_window_t list = other.waitForWindow(title, kHang);
      other.waitForMapState(list, XCB_MAP_STATE_VIEWABLE, kHang);
      const bool right = then(other, list, other.geometry(list));
      try {
        other.waitForMapState(list, XCB_MAP_STATE_UNMAPPED, kHang);
      } catch (const std::runtime_error&) {
        bool open = true;
        try {
          open = other.mapState(list) == XCB_MAP_STATE_VIEWABLE;
        } catch (const std::runtime_error&) {
          // The window is destroyed already: gone as well.
          open = false;
        }
        if (open) {
          other.key(XKB_KEY_Escape);
          ADD_FAILURE() << "the list stayed open";
          return false;
        }
      }
      return right;
    });
  };
  const auto closed = [&](std::future<bool>& person) {
    ASSERT_TRUE(pump([&] { return person.wait_for(0s) == std::future_status::ready; }));
    EXPECT_TRUE(person.get());
    settle();
    EXPECT_EQ(pop->openList(), nullptr);
  };

  // F4 on the focused button opens the list; Down and Return choose.
  ASSERT_TRUE(window_->makeFirstResponder(pop));
  const Point inside = onScreen(field_);
  client_->motion(static_cast<int>(inside.x), static_cast<int>(inside.y));
  auto keys = whenShown([](yarl_test::XClient& other, xcb_window_t, const yarl_test::XGeometry&) {
    other.key(XKB_KEY_Down);
    other.key(XKB_KEY_Return);
    return true;
  });
  client_->key(XKB_KEY_F4);
  ASSERT_NO_FATAL_FAILURE(closed(keys));
  EXPECT_EQ(pop->indexOfSelectedItem(), 1);
  EXPECT_EQ(actions_.count(pop), 1);

  // The row's middle from the list's top edge on the server (a point a
  // pixel: the host's scale is 1).
  const auto rowY = [](long row) {
    return static_cast<int>(appkit::kMenuVerticalInset + (static_cast<double>(row) + 0.5) * appkit::kMenuItemHeight);
  };
  struct Case {
    const char* name;
    long to;  // the row released over; -1: below the list
    long chosen;
    int actions;
  };
  const Case cases[] = {
      {"dragged to the third row", 2, 2, 1},
      {"dragged to the first row", 0, 0, 1},
      {"dragged over the rows and off", -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = actions_.count(pop);
    const Point p = onScreen(pop);
    client_->motion(static_cast<int>(p.x), static_cast<int>(p.y));
    auto hand =
        whenShown([rowY, to = c.to](yarl_test::XClient& other, xcb_window_t list, const yarl_test::XGeometry& g) {
          // Over the second row, which the highlight follows to (its right
          // end, where no text is, takes the highlight's colour, while the
          // third row's stays the list's), then to the row released over.
          other.motion(g.x + g.width / 2, g.y + rowY(1));
          const auto at = [&](const yarl_test::GoldenImage& shot, long row) {
            return shot.pixels[static_cast<size_t>(rowY(row)) * shot.width + shot.width - 8] & 0xffffff;
          };
          bool followed = false;
          for (const auto end = std::chrono::steady_clock::now() + kHang; !followed;) {
            const yarl_test::GoldenImage shot = other.image(list);
            followed =
                shot.width == g.width && shot.height == g.height && rowY(2) < shot.height && at(shot, 1) != at(shot, 2);
            if (std::chrono::steady_clock::now() > end) break;
          }
          EXPECT_TRUE(followed) << "no highlight follows the held pointer";
          other.motion(g.x + g.width / 2, g.y + (to < 0 ? g.height + 40 : rowY(to)));
          other.buttonRelease(1);
          return followed;
        });
    client_->buttonPress(1);
    ASSERT_NO_FATAL_FAILURE(closed(hand));
    EXPECT_EQ(pop->indexOfSelectedItem(), c.chosen);
    EXPECT_EQ(actions_.count(pop) - before, c.actions);
  }
}

// The field editor as a person knows it: the text scrolls so that the
// caret stays in sight, Control-A, Home and End, a drag, a double click
// and a Shift-click select, and typing replaces the selection.
TEST_F(XHostTest, TheFieldEditorScrollsMovesAndSelectsAsAPersonExpects) {
  show();
  auto* secure = add(new appkit::SecureTextField(makeRect(160, 5, 120, 22)));
  appkit::FieldEditor* editor = window_->fieldEditor(true);
  const std::string sixty = "abcdefghij0123456789ABCDEFGHIJklmnopqrstKLMNOPQRST9876543210";
  // Whether the end of the text and the caret after it are in sight.
  const auto endInSight = [&](appkit::TextField* field) {
    const Rect b = editor->bounds();
    appkit::Font* font = appkit::Font::systemFontOfSize(0);
    std::string bullets;
    for (size_t i = 0; i < sixty.size(); ++i) bullets += "\u2022";
    const double end =
        field == secure ? appkit::textMetrics().titleWidth(bullets.c_str(), *font)
                        : editor->layoutManager()->caretRectForCharacter(sixty.size(), editor->textContainer()).minX();
    return editor->delegate() == field && editor->selectedRange() == appkit::Range{sixty.size(), 0} &&
           end + 1 <= b.maxX() && end >= b.minX();
  };
  for (appkit::TextField* field : {static_cast<appkit::TextField*>(secure), field_}) {
    SCOPED_TRACE(field == secure ? "secure" : "plain");
    field->setStringValue("");
    click(field);
    client_->typeText(sixty);
    ASSERT_TRUE(pump([&] { return std::string(field->stringValue()) == sixty; }));
    EXPECT_TRUE(pump([&] { return endInSight(field); })) << editor->bounds().origin.x;
    EXPECT_GT(editor->bounds().origin.x, 0);
  }
  // Where the caret before a character of the edited field stands, on the
  // screen.
  const auto at = [&](size_t index) {
    const Rect caret = editor->layoutManager()->caretRectForCharacter(index, editor->textContainer());
    const Rect r = editor->convertRectToView(caret, nullptr);
    const yarl_test::XGeometry g = client_->geometry(xid_);
    return Point{g.x + r.origin.x, g.y + window_->contentRect().size.height - r.midY()};
  };
  const auto pressAt = [&](Point p) {
    client_->motion(static_cast<int>(std::lround(p.x)), static_cast<int>(p.y));
    client_->buttonPress(1);
  };
  struct Case {
    const char* name;
    std::string text;
    std::function<void()> input;
    std::string result;
  };
  const Case cases[] = {
      {"Control-A, then typing", "old words",
       [&] {
         client_->key('a', yarl_test::XModifiers::Control);
         client_->typeText("new");
       },
       "new"},
      {"Home and End", "mid",
       [&] {
         client_->key(XKB_KEY_Home);
         client_->typeText("<");
         client_->key(XKB_KEY_End);
         client_->typeText(">");
       },
       "<mid>"},
      {"Control-Left and Right", "mid",
       [&] {
         client_->key(XKB_KEY_Left, yarl_test::XModifiers::Control);
         client_->typeText("<");
         client_->key(XKB_KEY_Right, yarl_test::XModifiers::Control);
         client_->typeText(">");
       },
       "<mid>"},
      {"Shift-Home selects back to the start", "tail",
       [&] {
         client_->key(XKB_KEY_End);
         client_->key(XKB_KEY_Home, yarl_test::XModifiers::Shift);
         client_->typeText("T");
       },
       "T"},
      {"a drag", "hello world",
       [&] {
         pressAt(at(2));
         client_->motion(static_cast<int>(std::lround(at(9).x)), static_cast<int>(at(9).y));
         client_->buttonRelease(1);
         client_->key(XKB_KEY_BackSpace);
       },
       "held"},
      {"a double click on a word", "hello world",
       [&] {
         const Point w = at(8);
         client_->click(static_cast<int>(std::lround(w.x)) + 1, static_cast<int>(w.y));
         client_->click(static_cast<int>(std::lround(w.x)) + 1, static_cast<int>(w.y));
         client_->typeText("there");
       },
       "hello there"},
      {"Shift-click extends", "hello world",
       [&] {
         const Point from = at(5), to = at(11);
         client_->click(static_cast<int>(std::lround(from.x)), static_cast<int>(from.y));
         client_->keyPress(XKB_KEY_Shift_L);
         client_->click(static_cast<int>(std::lround(to.x)), static_cast<int>(to.y));
         client_->keyRelease(XKB_KEY_Shift_L);
         client_->typeText("!");
       },
       "hello!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    field_->setStringValue(c.text.c_str());
    click(field_);
    ASSERT_TRUE(pump([&] { return editor->delegate() == field_; }));
    c.input();
    EXPECT_TRUE(pump([&] { return std::string(field_->stringValue()) == c.result; })) << field_->stringValue();
  }
  // A double click in a secure field takes it all: no part shows a word.
  secure->setStringValue("two words");
  click(secure);
  ASSERT_TRUE(pump([&] { return editor->delegate() == secure; }));
  const Point middle = onScreen(secure);
  client_->click(static_cast<int>(middle.x), static_cast<int>(middle.y));
  client_->click(static_cast<int>(middle.x), static_cast<int>(middle.y));
  client_->typeText("x");
  EXPECT_TRUE(pump([&] { return std::string(secure->stringValue()) == "x"; })) << secure->stringValue();
}

TEST_F(XHostTest, FocusOutAndInDeactivateAndActivateTheApplication) {
  show();
  appkit::Application& app = appkit::Application::shared();
  xcb_connection_t* c = client_->connection();
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, client_->root(), XCB_CURRENT_TIME);
  client_->sync();
  EXPECT_TRUE(pump([&] { return !app.isActive(); }));
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, xid_, XCB_CURRENT_TIME);
  client_->sync();
  EXPECT_TRUE(pump([&] { return app.isActive() && window_->isKeyWindow(); }));
}

TEST_F(XHostTest, TheCloseButtonAsksTheDelegate) {
  show();
  CloseDelegate delegate;
  window_->setDelegate(&delegate);
  client_->closeWindow(xid_);
  ASSERT_TRUE(pump([&] { return delegate.asked == 1; }));
  EXPECT_TRUE(window_->isVisible());
  delegate.answer = true;
  client_->closeWindow(xid_);
  ASSERT_TRUE(pump([&] { return delegate.asked == 2; }));
  EXPECT_FALSE(window_->isVisible());
  // The unmap goes out on a turn after the close, however many the socket
  // takes.
  EXPECT_TRUE(pump([&] { return client_->mapState(xid_) == XCB_MAP_STATE_UNMAPPED; }));
  window_->setDelegate(nullptr);
}

// A window manager's close request for a window behind a modal box is
// refused as the toolkit's own close is (the toolkit's one rule): the
// window stays, its delegate is not asked, the program beeps and says so
// in its log.  Once the box has ended, the request closes it as ever.
TEST_F(XHostTest, ACloseRequestForAWindowBehindAModalBoxIsRefusedUntilTheBoxEnds) {
  show();
  CloseDelegate delegate;
  delegate.answer = true;
  window_->setDelegate(&delegate);
  const plat::ScopeExit noDelegate([this] { window_->setDelegate(nullptr); });
  auto* box = new appkit::Window(makeRect(150, 320, 200, 100), appkit::kWindowStyleTitled);
  box->setReleasedWhenClosed(false);
  box->setTitle("Box");
  appkit::Application& app = appkit::Application::shared();
  appkit::ModalSession* session = app.beginModalSession(box);
  xcb_window_t boxId = 0;
  ASSERT_NO_FATAL_FAILURE(mapped(box, boxId));
  const int beeps = app.beeps();
  {
    yarl_test::LogCapture log;
    client_->closeWindow(xid_);
    ASSERT_TRUE(pump([&] { return app.beeps() > beeps; }));
    EXPECT_EQ(log.from("Application"),
              (std::vector<yarl_test::LogRecord>{
                  {"Application", 30, "A close request for a window behind a modal box is refused"}}));
  }
  EXPECT_EQ(delegate.asked, 0);
  EXPECT_TRUE(window_->isVisible());
  app.endModalSession(session);
  hideAndRelease(box);
  client_->closeWindow(xid_);
  ASSERT_TRUE(pump([&] { return delegate.asked == 1; }));
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(app.beeps(), beeps + 1);
}

// A box's default button: counts its presses and closes the window.
class Closer : public appkit::Responder {
 public:
  explicit Closer(appkit::Window* window) {
    setActionHandler(appkit::selector("close:"), [this, window](objc::Object*) {
      ++closes;
      window->orderOut(nullptr);
    });
  }
  int closes = 0;
};

// Input and a close read from the server in one go reach the window in
// the order the server sent them: a click before the close acts while the
// window shows, and nothing read before the close (nor a click behind the
// Return that closed the window as a box) shows the window again.
TEST_F(XHostTest, InputAndACloseReadTogetherActInTheOrderSent) {
  enum class Sent { Click, CloseRequest, Return };
  struct Case {
    const char* what;
    Sent first, second;
    // The clicks on the button, Return's closes, the close requests heard.
    int clicks, returns, asked;
  };
  const Case cases[] = {
      {"a click, then the close request", Sent::Click, Sent::CloseRequest, 1, 0, 1},
      {"the close request, then a click", Sent::CloseRequest, Sent::Click, 0, 0, 1},
      {"Return closing the window, then a click", Sent::Return, Sent::Click, 0, 1, 0},
  };
  show();
  CloseDelegate delegate;
  delegate.answer = true;
  window_->setDelegate(&delegate);
  const plat::ScopeExit noDelegate([this] { window_->setDelegate(nullptr); });
  Closer closer(window_);
  auto* ok = add(new appkit::Button(makeRect(20, 100, 100, 30)));
  ok->setTarget(&closer);
  ok->setAction(appkit::selector("close:"));
  window_->setDefaultButton(ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!window_->isVisible()) {
      window_->makeKeyAndOrderFront(nullptr);
      ASSERT_NO_FATAL_FAILURE(mapped(window_, xid_));
      ASSERT_TRUE(pump([&] { return !host_->sending(); }));
    }
    ASSERT_TRUE(window_->makeFirstResponder(nullptr));
    const int clicks = actions_.count(button_), returns = closer.closes, asked = delegate.asked;
    // The keyboard follows the pointer: it lies on the button.
    const Point on = onScreen(button_);
    client_->motion(static_cast<int>(on.x), static_cast<int>(on.y));
    // All of it reaches the host's socket before the loop turns again.
    for (const Sent sent : {c.first, c.second}) {
      if (sent == Sent::Click)
        click(button_);
      else if (sent == Sent::CloseRequest)
        client_->closeWindow(xid_);
      else
        client_->key(XKB_KEY_Return);
    }
    client_->sync();
    ASSERT_TRUE(pump([&] { return delegate.asked + closer.closes > asked + returns; }));
    EXPECT_EQ(actions_.count(button_) - clicks, c.clicks);
    EXPECT_EQ(closer.closes - returns, c.returns);
    EXPECT_EQ(delegate.asked - asked, c.asked);
    EXPECT_FALSE(window_->isVisible()) << "shown again by input read before its close";
    // Each case starts from the window shown afresh.
    window_->orderOut(nullptr);
    EXPECT_TRUE(pump([&] { return client_->mapState(xid_) == XCB_MAP_STATE_UNMAPPED; }));
  }
}

// What reaches two windows, A and the other, in the order it does: the
// key window changing (a window made key again as the application is
// activated is no change), a window's default button acting (clicked, or
// pressed by Return).
class KeyAndActionLog : public appkit::WindowDelegate, public appkit::Responder {
 public:
  explicit KeyAndActionLog(appkit::Window* a) : a_(a) {
    setActionHandler(appkit::selector("act:"), [this](objc::Object* sender) {
      const auto* button = dynamic_cast<appkit::View*>(sender);
      entries.push_back(button && button->window() == a_ ? "A acts" : "B acts");
    });
  }
  void windowDidBecomeKey(appkit::Window* w) override {
    if (w != lastKey_) entries.push_back(w == a_ ? "A key" : "B key");
    lastKey_ = w;
  }
  // Logs afresh from `key` being key.
  void restart(appkit::Window* key) {
    entries.clear();
    lastKey_ = key;
  }
  std::vector<std::string> entries;

 private:
  appkit::Window* const a_;
  appkit::Window* lastKey_ = nullptr;
};

// A second window, B, beside A, each with an OK button as its default
// button (Return presses it): the log hears both windows' key changes and
// buttons.  B and the delegates go at the end of the scope.
class WindowB {
 public:
  WindowB(appkit::Window* a, appkit::Button* okA)
      : log(a), b(new appkit::Window(makeRect(420, 300, 200, 100), appkit::kWindowStyleTitled)), a_(a) {
    b->setReleasedWhenClosed(false);
    b->setTitle("B");
    a->setDelegate(&log);
    b->setDelegate(&log);
    auto* okB = new appkit::Button(makeRect(20, 20, 100, 30));
    b->contentView()->addSubview(okB);
    okB->release();
    for (appkit::Button* ok : {okA, okB}) {
      ok->setTitle("OK");
      ok->setTarget(&log);
      ok->setAction(appkit::selector("act:"));
    }
    a->setDefaultButton(okA);
    b->setDefaultButton(okB);
  }
  ~WindowB() {
    a_->setDelegate(nullptr);
    b->setDelegate(nullptr);
    hideAndRelease(b);
  }
  WindowB(const WindowB&) = delete;
  WindowB& operator=(const WindowB&) = delete;

  KeyAndActionLog log;
  appkit::Window* const b;

 private:
  appkit::Window* const a_;
};

// Whether the server stacks `upper` above `lower` among the root's
// children, by its answer to QueryTree.
bool stackedAbove(yarl_test::XClient& x, xcb_window_t upper, xcb_window_t lower) {
  xcb_connection_t* c = x.connection();
  const x11::Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, x.root()), nullptr));
  if (!tree) return false;
  const xcb_window_t* first = xcb_query_tree_children(tree.get());
  const xcb_window_t* end = first + xcb_query_tree_children_length(tree.get());
  const xcb_window_t *u = std::find(first, end, upper), *l = std::find(first, end, lower);
  return u != end && l != end && u > l;
}

// The window the server gives the keyboard's focus, by its answer.
xcb_window_t focusedWindow(yarl_test::XClient& x) {
  xcb_connection_t* c = x.connection();
  const x11::Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return focus ? focus->focus : XCB_NONE;
}

// Restacks the window as another client may at any time (a raise above
// all its siblings, or a lowering below them).
void restack(xcb_connection_t* c, xcb_window_t window, uint32_t mode = XCB_STACK_MODE_ABOVE) {
  xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
}

// A modal box (B) over the window behind it (A), each with its default
// button, shown with the server's focus in the box.
class ModalBoxOverA {
 public:
  ModalBoxOverA(appkit::Window* a, appkit::Button* okA, const x11::Host& host, yarl_test::XClient& client)
      : with(a, okA) {
    session_ = appkit::Application::shared().beginModalSession(with.b);
    turn();
    boxId = host.xWindowFor(with.b);
    // The test's checks fail at once on a box that did not show.
    (void)x11_test::pumpUntilMapState(client, boxId, XCB_MAP_STATE_VIEWABLE);
    client.setInputFocus(boxId);
  }
  ~ModalBoxOverA() {
    with.b->orderOut(nullptr);
    appkit::Application::shared().endModalSession(session_);
  }
  ModalBoxOverA(const ModalBoxOverA&) = delete;
  ModalBoxOverA& operator=(const ModalBoxOverA&) = delete;

  WindowB with;
  xcb_window_t boxId;

 private:
  appkit::ModalSession* session_;
};

// A window manager of the test's own that frames nothing, on a thread of
// its own: it carries out each configure asked of it (another client's,
// the program's: a move, a resize, a restack) as the server would have
// without it, until stop() sends it a message of the type only it hears.
class RestackingManager {
 public:
  explicit RestackingManager(const std::string& display) : x_(display), stop_(x_.atom("YARL_TEST_MANAGER_STOP")) {
    x_.redirectRoot();
    // The connection is the thread's from here on.
    done_ = std::async(std::launch::async, [this] { manage(); });
  }
  ~RestackingManager() = default;
  RestackingManager(const RestackingManager&) = delete;
  RestackingManager& operator=(const RestackingManager&) = delete;

  // Ends the manager, and with its connection its redirection; what it
  // threw (no event within the bound) is rethrown.
  void stop(yarl_test::XClient& from) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = from.root();
    message.type = stop_;
    xcb_send_event(from.connection(), 0, from.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    from.sync();
    ASSERT_TRUE(pump([&] { return done_.wait_for(0s) == std::future_status::ready; }));
    done_.get();
  }

 private:
  void manage() {
    for (;;) {
      const yarl_test::XEvent event = x_.nextEvent(kHang);
      const uint8_t type = x11::eventType(event.get());
      if (type == XCB_CLIENT_MESSAGE && reinterpret_cast<xcb_client_message_event_t*>(event.get())->type == stop_)
        return;
      if (type != XCB_CONFIGURE_REQUEST) continue;
      const auto& r = *reinterpret_cast<xcb_configure_request_event_t*>(event.get());
      // The values in the order of the mask's bits.
      const uint16_t mask =
          r.value_mask & (XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                          XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE);
      std::vector<uint32_t> values;
      if (mask & XCB_CONFIG_WINDOW_X) values.push_back(static_cast<uint32_t>(r.x));
      if (mask & XCB_CONFIG_WINDOW_Y) values.push_back(static_cast<uint32_t>(r.y));
      if (mask & XCB_CONFIG_WINDOW_WIDTH) values.push_back(r.width);
      if (mask & XCB_CONFIG_WINDOW_HEIGHT) values.push_back(r.height);
      if (mask & XCB_CONFIG_WINDOW_SIBLING) values.push_back(r.sibling);
      if (mask & XCB_CONFIG_WINDOW_STACK_MODE) values.push_back(r.stack_mode);
      xcb_configure_window(x_.connection(), r.window, mask, values.data());
      x_.sync();
    }
  }

  yarl_test::XClient x_;
  const xcb_atom_t stop_;
  std::future<void> done_;
};

// While a modal box runs (B), another client gives the focus to the
// window behind it (A) or raises A over it, as a tool or a window
// manager's rule may: the box stays key, comes in front of A again and
// takes the server's focus back, so that the keys typed next reach it
// (Return presses its default button), as the platform's modal session
// keeps them.  Without a window manager, and with one that carries out
// the restacks asked of it (the other client's raise and the program's
// own come to it).  Judged by the server's answers: the stacking order
// (QueryTree) and the focus (GetInputFocus).
TEST_F(XHostTest, AModalBoxKeepsTheFrontAndTheKeysFromAnotherClient) {
  struct Case {
    const char* what;
    void (*take)(xcb_connection_t* c, xcb_window_t a);
  };
  const Case cases[] = {
      {"another client's focus",
       [](xcb_connection_t* c, xcb_window_t a) {
         xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, a, XCB_CURRENT_TIME);
       }},
      {"another client's raise", [](xcb_connection_t* c, xcb_window_t a) { restack(c, a); }},
      {"a raise and the focus at once",
       [](xcb_connection_t* c, xcb_window_t a) {
         restack(c, a);
         xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, a, XCB_CURRENT_TIME);
       }},
  };
  show();
  ModalBoxOverA over(window_, add(new appkit::Button(makeRect(20, 100, 100, 30))), *host_.get(), *client_);
  appkit::Window* box = over.with.b;
  KeyAndActionLog& log = over.with.log;
  appkit::Application& app = appkit::Application::shared();
  const auto boxHolds = [&] {
    return app.keyWindow() == box && focusedWindow(*client_) == over.boxId && stackedAbove(*client_, over.boxId, xid_);
  };
  ASSERT_TRUE(pump(boxHolds));
  yarl_test::XClient other(server_->display());
  for (const bool managed : {false, true}) {
    std::optional<RestackingManager> manager;
    if (managed) manager.emplace(server_->display());
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (managed ? ", with a window manager" : ", without one"));
      log.restart(box);
      c.take(other.connection(), xid_);
      other.sync();
      EXPECT_TRUE(pump(boxHolds)) << "key " << (app.keyWindow() == box ? "B" : "not B") << ", focus "
                                  << focusedWindow(*client_) << " (B " << over.boxId << "), B above A "
                                  << stackedAbove(*client_, over.boxId, xid_);
      client_->key(XKB_KEY_Return);
      ASSERT_TRUE(pump([&] { return !log.entries.empty(); }));
      EXPECT_EQ(log.entries, std::vector<std::string>{"B acts"});
    }
    if (manager) {
      ASSERT_NO_FATAL_FAILURE(manager->stop(*client_));
    }
  }
}

// A client that restacks the window behind the box again and again costs
// the program one restack a turn at most, however many it sends: the
// box is brought in front (one request to activate it, which a window
// manager would hear) no more often than the loop turns while the
// restacks are read, and it ends in front.
TEST_F(XHostTest, AClientRestackingTheWindowBehindAModalBoxCostsOneRestackATurn) {
  constexpr int kRestacks = 201;
  show();
  ModalBoxOverA over(window_, add(new appkit::Button(makeRect(20, 100, 100, 30))), *host_.get(), *client_);
  ASSERT_TRUE(pump([&] { return stackedAbove(*client_, over.boxId, xid_); }));
  // Turns until what the host asked so far has been handled, its round
  // trip answered, counting the turns.
  int turns = 0;
  const auto handledAll = [&] {
    bool answered = false;
    host_->outbox().enqueue(x11::request::Sync{
        [&answered](const xcb_get_input_focus_reply_t*, const xcb_generic_error_t*, unsigned) { answered = true; }});
    ASSERT_TRUE(pump([&] { return answered || (++turns, false); }));
  };
  ASSERT_NO_FATAL_FAILURE(handledAll());
  // Hears what is sent to the root for a window manager.
  yarl_test::XClient watcher(server_->display());
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(watcher.connection(), watcher.root(), XCB_CW_EVENT_MASK, &mask);
  watcher.sync();
  while (watcher.queuedEvent()) {
  }
  // Raised and lowered in turn, so that each changes the order, ending
  // raised over the box; all of it reaches the host's socket before its
  // round trip's answer.
  yarl_test::XClient other(server_->display());
  for (int i = 0; i < kRestacks; ++i)
    restack(other.connection(), xid_, i % 2 == 0 ? XCB_STACK_MODE_ABOVE : XCB_STACK_MODE_BELOW);
  other.sync();
  turns = 0;
  // Every restack handed on (and the stack asked), the stack answered
  // (and the box's restack asked), then the box's restack handled.
  ASSERT_NO_FATAL_FAILURE(handledAll());
  ASSERT_NO_FATAL_FAILURE(handledAll());
  ASSERT_NO_FATAL_FAILURE(handledAll());
  EXPECT_TRUE(stackedAbove(*client_, over.boxId, xid_));
  watcher.sync();
  const xcb_atom_t active = watcher.atom("_NET_ACTIVE_WINDOW");
  int activations = 0;
  while (const yarl_test::XEvent event = watcher.queuedEvent()) {
    const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
    activations += x11::eventType(event.get()) == XCB_CLIENT_MESSAGE && m->type == active && m->window == over.boxId;
  }
  EXPECT_GE(activations, 1);
  EXPECT_LE(activations, turns) << kRestacks << " restacks read in " << turns << " turns";
}

// Another application's window: an input-output window of a client of
// the test's own at (x, y), that notes the keys it receives.
class OtherApplication {
 public:
  OtherApplication(const std::string& display, int x, int y, int width, int height) : x_(display) {
    xcb_connection_t* c = x_.connection();
    id = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, x_.root(), static_cast<int16_t>(x), static_cast<int16_t>(y),
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_map_window(c, id);
    x_.sync();
  }
  // The keys it received until now: what the server sent it before this
  // round trip.
  int keys() {
    x_.sync();
    while (const yarl_test::XEvent e = x_.queuedEvent()) keys_ += x11::eventType(e.get()) == XCB_KEY_PRESS;
    return keys_;
  }

  xcb_window_t id;

 private:
  yarl_test::XClient x_;
  int keys_ = 0;
};

// What the host asks of the modal box that a window manager sees: its
// restacks (the box's ConfigureNotify on the root: the box is not moved
// here) and the requests to activate it, counted since the last reset.
class BoxWatch {
 public:
  BoxWatch(const std::string& display, xcb_window_t box)
      : x_(display), box_(box), activeWindow_(x_.atom("_NET_ACTIVE_WINDOW")) {
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x_.connection(), x_.root(), XCB_CW_EVENT_MASK, &mask);
    reset();
  }
  // Counts afresh from what the server sends after this round trip.
  void reset() {
    count();
    restacks = activations = 0;
  }
  // Counts what the server sent before this round trip.
  void count() {
    x_.sync();
    while (const yarl_test::XEvent e = x_.queuedEvent()) note(e.get());
  }
  // Counts until the server says it configured `window` (a window
  // manager carries out a request in its own time).
  void waitForConfigureOf(xcb_window_t window) {
    for (;;) {
      const yarl_test::XEvent e = x_.nextEvent(kHang);
      note(e.get());
      const auto* c = reinterpret_cast<const xcb_configure_notify_event_t*>(e.get());
      if (x11::eventType(e.get()) == XCB_CONFIGURE_NOTIFY && c->window == window) return;
    }
  }

  int restacks = 0;
  int activations = 0;

 private:
  void note(const xcb_generic_event_t* e) {
    const uint8_t type = x11::eventType(e);
    if (type == XCB_CONFIGURE_NOTIFY)
      restacks += reinterpret_cast<const xcb_configure_notify_event_t*>(e)->window == box_;
    const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
    activations += type == XCB_CLIENT_MESSAGE && m->type == activeWindow_ && m->window == box_;
  }

  yarl_test::XClient x_;
  xcb_window_t box_;
  xcb_atom_t activeWindow_;
};

// Turns the loop until the server has answered three round trips the
// host asks one after the other: what the server sent before the first
// has been handed on, what that made the host ask has been answered, and
// what the answers made it ask has been carried out.
void roundTrips(x11::Host& host) {
  for (int i = 0; i < 3; ++i) {
    auto answered = std::make_shared<bool>(false);
    host.outbox().enqueue(x11::request::Sync{
        [answered](const xcb_get_input_focus_reply_t*, const xcb_generic_error_t*, unsigned) { *answered = true; }});
    ASSERT_TRUE(pump([&] { return *answered; }));
  }
}

// Configures a window as another client may at any time.
void configure(yarl_test::XClient& x, xcb_window_t window, uint16_t mask, const std::vector<uint32_t>& values) {
  xcb_configure_window(x.connection(), window, mask, values.data());
  x.sync();
}

// What the host asked until now carried out, counted: a window manager
// carries out what it is asked in turn, so a move of another window asked
// afterwards comes after the host's.  (A configure that changes nothing
// tells nothing: the window goes back and forth by a pixel.)
class CaughtUp {
 public:
  CaughtUp(yarl_test::XClient& third, xcb_window_t window, BoxWatch& watch)
      : third_(third), window_(window), watch_(watch) {}
  void operator()() const {
    x_ ^= 1;
    configure(third_, window_, XCB_CONFIG_WINDOW_X, {x_});
    watch_.waitForConfigureOf(window_);
  }

 private:
  yarl_test::XClient& third_;
  xcb_window_t window_;
  BoxWatch& watch_;
  mutable uint32_t x_ = 0;
};

// While a modal box runs, a person works in another application whose
// window lies over the program's and holds the keys; a third client moves
// or resizes the window behind the box, as a window manager does on a
// change of screen (a tiling one whenever a window opens).  The box stays
// where it was in the stack, under the other application's window, takes
// no focus and asks the window manager to activate nothing.  Without a
// window manager, and with one that carries out what it is asked.
TEST_F(XHostTest, AMoveOrAResizeOfTheWindowBehindABoxLeavesAnotherApplicationInFront) {
  struct Case {
    const char* what;
    bool resize;
  };
  show();
  ModalBoxOverA over(window_, add(new appkit::Button(makeRect(20, 100, 100, 30))), *host_.get(), *client_);
  appkit::Application& app = appkit::Application::shared();
  ASSERT_TRUE(pump([&] { return focusedWindow(*client_) == over.boxId && stackedAbove(*client_, over.boxId, xid_); }));
  OtherApplication other(server_->display(), 0, 0, 1000, 700);
  client_->setInputFocus(other.id);
  ASSERT_TRUE(pump([&] { return !app.isActive(); }));
  BoxWatch watch(server_->display(), over.boxId);
  yarl_test::XClient third(server_->display());
  const CaughtUp caughtUp(third, other.id, watch);
  for (const bool managed : {false, true}) {
    std::optional<RestackingManager> manager;
    if (managed) manager.emplace(server_->display());
    for (const Case& c : {Case{"a move by 8 pixels", false}, Case{"a resize by 2 pixels", true}}) {
      SCOPED_TRACE(std::string(c.what) + (managed ? ", with a window manager" : ", without one"));
      const yarl_test::XGeometry a = client_->geometry(xid_);
      watch.reset();
      if (c.resize)
        configure(third, xid_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                  {static_cast<uint32_t>(a.width + 2), static_cast<uint32_t>(a.height + 2)});
      else
        configure(third, xid_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                  {static_cast<uint32_t>(a.x + 8), static_cast<uint32_t>(a.y + 8)});
      // Carried out (a window manager does so in its own time).
      ASSERT_TRUE(pump([&] { return !(client_->geometry(xid_) == a); })) << "the window was not configured";
      ASSERT_NO_FATAL_FAILURE(roundTrips(*host_.get()));
      ASSERT_NO_FATAL_FAILURE(caughtUp());
      EXPECT_TRUE(stackedAbove(*client_, other.id, over.boxId)) << "the box came over the other application";
      EXPECT_TRUE(stackedAbove(*client_, over.boxId, xid_));
      EXPECT_EQ(focusedWindow(*client_), other.id);
      EXPECT_EQ(watch.restacks, 0);
      EXPECT_EQ(watch.activations, 0);
      EXPECT_FALSE(app.isActive());
    }
    if (manager) {
      ASSERT_NO_FATAL_FAILURE(manager->stop(*client_));
    }
  }
}

// Another client restacks the window behind the box just over the box,
// under another application's window: the box comes just above it, once,
// and stays under the other application's window; the window manager is
// asked to activate the box only while the program holds the focus.
// Without a window manager, and with one that carries out the restacks.
TEST_F(XHostTest, AWindowRestackedOverTheBoxBringsTheBoxJustAboveItOnce) {
  show();
  ModalBoxOverA over(window_, add(new appkit::Button(makeRect(20, 100, 100, 30))), *host_.get(), *client_);
  appkit::Application& app = appkit::Application::shared();
  ASSERT_TRUE(pump([&] { return focusedWindow(*client_) == over.boxId && stackedAbove(*client_, over.boxId, xid_); }));
  OtherApplication other(server_->display(), 0, 0, 1000, 700);
  BoxWatch watch(server_->display(), over.boxId);
  yarl_test::XClient third(server_->display());
  const CaughtUp caughtUp(third, other.id, watch);
  for (const bool managed : {false, true}) {
    std::optional<RestackingManager> manager;
    if (managed) manager.emplace(server_->display());
    for (const bool programActive : {true, false}) {
      SCOPED_TRACE(std::string(programActive ? "the program holds the focus" : "the other application holds it") +
                   (managed ? ", with a window manager" : ", without one"));
      client_->setInputFocus(programActive ? over.boxId : other.id);
      ASSERT_TRUE(pump([&] { return app.isActive() == programActive; }));
      ASSERT_NO_FATAL_FAILURE(roundTrips(*host_.get()));
      watch.reset();
      configure(third, xid_, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE,
                {over.boxId, XCB_STACK_MODE_ABOVE});
      ASSERT_NO_FATAL_FAILURE(watch.waitForConfigureOf(xid_));
      ASSERT_NO_FATAL_FAILURE(roundTrips(*host_.get()));
      ASSERT_NO_FATAL_FAILURE(caughtUp());
      EXPECT_TRUE(stackedAbove(*client_, over.boxId, xid_)) << "the box stayed under the window";
      EXPECT_TRUE(stackedAbove(*client_, other.id, over.boxId)) << "the box came over the other application";
      EXPECT_EQ(watch.restacks, 1);
      EXPECT_EQ(watch.activations, programActive ? 1 : 0);
    }
    if (manager) {
      ASSERT_NO_FATAL_FAILURE(manager->stop(*client_));
    }
  }
}

// A FocusIn on the window behind the box, by how the server gave it (its
// detail), without a window manager.  One another client gave the window
// itself makes the box take the focus back, so that Return answers the
// box.  One that follows the pointer into the window (the focus is
// PointerRoot: the keys go wherever the pointer is) gives the box no
// focus: Return typed with the pointer over another application's window
// reaches that application, and not the box.  (The server tells only root
// windows of a focus going to PointerRoot or None, and a pointer that
// moves while the focus follows it changes no focus.)
TEST_F(XHostTest, OnlyAFocusGivenToTheWindowBehindTheBoxMakesTheBoxTakeIt) {
  struct Case {
    const char* what;
    bool given;
  };
  const Case cases[] = {
      {"another client gives the window the focus (Nonlinear)", true},
      {"the focus follows the pointer resting on the window (Pointer)", false},
  };
  show();
  ModalBoxOverA over(window_, add(new appkit::Button(makeRect(20, 100, 100, 30))), *host_.get(), *client_);
  KeyAndActionLog& log = over.with.log;
  // Beside both of the program's windows.
  OtherApplication other(server_->display(), 0, 0, 80, 80);
  const yarl_test::XGeometry a = client_->geometry(xid_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client_->motion(40, 40);
    client_->setInputFocus(over.boxId);
    ASSERT_TRUE(pump([&] { return focusedWindow(*client_) == over.boxId; }));
    ASSERT_NO_FATAL_FAILURE(roundTrips(*host_.get()));
    log.restart(over.with.b);
    const int keysBefore = other.keys();
    if (c.given) {
      client_->setInputFocus(xid_);
    } else {
      client_->motion(a.x + a.width / 2, a.y + a.height / 2);
      client_->setInputFocus(XCB_INPUT_FOCUS_POINTER_ROOT);
    }
    client_->sync();
    ASSERT_NO_FATAL_FAILURE(roundTrips(*host_.get()));
    EXPECT_EQ(focusedWindow(*client_), c.given ? over.boxId : xcb_window_t{XCB_INPUT_FOCUS_POINTER_ROOT});
    client_->motion(40, 40);
    client_->key(XKB_KEY_Return);
    if (c.given) {
      ASSERT_TRUE(pump([&] { return !log.entries.empty(); }));
      EXPECT_EQ(log.entries, std::vector<std::string>{"B acts"});
      EXPECT_EQ(other.keys(), keysBefore);
    } else {
      EXPECT_EQ(other.keys(), keysBefore + 1) << "the key did not reach the other application";
      ASSERT_NO_FATAL_FAILURE(roundTrips(*host_.get()));
      EXPECT_EQ(log.entries, std::vector<std::string>{});
    }
  }
}

// Another client grabs the server, binds a sign to a spare key and floods
// the program's window with more events than the inbox keeps, while the
// keymap asker's answer waits for the grab's end: the inbox reads on, and
// once it keeps its bound it hands the events on without the answer, the
// grab still holding, so that no flood piles up in the server behind the
// change.  The key typed after the grab then types.
TEST_F(XHostTest, AFloodUnderAGrabBehindAChangeOfKeymapGoesOnBeforeTheGrabEnds) {
  constexpr size_t kFlood = 3 * x11::Inbox::kMaxKept;
  // Half the loop's bound, as above.
  constexpr auto kGrabBound = kHang / 2;
  show();
  field_->setStringValue("");
  click(field_);
  const ToolKeys keys(*client_);
  ASSERT_TRUE(keys.read());
  ASSERT_NO_FATAL_FAILURE(drained());
  const size_t handled = host_->eventsHandled();
  std::promise<void> handedOn;
  auto grab = std::async(std::launch::async, [display = server_->display(), spare = keys.spare, window = xid_,
                                              kGrabBound, seen = handedOn.get_future()] {
    yarl_test::XClient grabber(display);
    xcb_connection_t* c = grabber.connection();
    xcb_grab_server(c);
    const xcb_keysym_t signs[] = {XKB_KEY_adiaeresis, XKB_KEY_Adiaeresis};
    xcb_change_keyboard_mapping(c, 1, spare, 2, signs);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = grabber.atom("YARL_TEST_FLOOD");
    for (size_t i = 0; i < kFlood; ++i)
      xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    grabber.sync();
    const bool inTime = seen.wait_for(kGrabBound) == std::future_status::ready;
    xcb_ungrab_server(c);
    grabber.sync();
    return inTime;
  });
  bool told = false;
  EXPECT_TRUE(pump([&] {
    if (!told && host_->eventsHandled() >= handled + kFlood) {
      handedOn.set_value();
      told = true;
    }
    return grab.wait_for(0s) == std::future_status::ready;
  }));
  EXPECT_TRUE(grab.get()) << host_->eventsHandled() - handled << " of " << kFlood
                          << " events handed on under the grab: the rest waited for its end";
  client_->key(XKB_KEY_a);
  EXPECT_TRUE(pump([&] { return std::string(field_->stringValue()) == "a"; })) << field_->stringValue();
}

// Input and a change of focus read from the server in one go reach the
// windows in the order the server sent them: a click before the focus
// moved acts while its window is key and leaves the focus where the
// server put it, and a key after the change goes to the window given the
// focus.
TEST_F(XHostTest, InputAndAChangeOfFocusReadTogetherActInTheOrderSent) {
  enum class Sent { ClickA, Return, FocusToB, FocusToA };
  struct Case {
    const char* what;
    Sent first, second;
    std::vector<std::string> seen;
    const char* keyAtTheEnd;
  };
  const Case cases[] = {
      {"a click in A, then the focus to B", Sent::ClickA, Sent::FocusToB, {"A acts", "B key"}, "B"},
      {"the focus to B, then a click in A", Sent::FocusToB, Sent::ClickA, {"B key", "A key", "A acts"}, "A"},
      {"Return in A, then the focus to B", Sent::Return, Sent::FocusToB, {"A acts", "B key"}, "B"},
      {"the focus to B, then Return", Sent::FocusToB, Sent::Return, {"B key", "B acts"}, "B"},
      // A's loss, B's gain and loss, A's gain: B was key for a moment, and
      // A, which lost the focus first and gained it last, ends key.
      {"the focus to B and back to A", Sent::FocusToB, Sent::FocusToA, {"B key", "A key"}, "A"},
  };
  show();
  auto* okA = add(new appkit::Button(makeRect(20, 100, 100, 30)));
  WindowB with(window_, okA);
  appkit::Window* b = with.b;
  KeyAndActionLog& log = with.log;
  b->makeKeyAndOrderFront(nullptr);
  xcb_window_t bId = 0;
  ASSERT_NO_FATAL_FAILURE(mapped(b, bId));
  appkit::Application& app = appkit::Application::shared();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with A key and the server's focus in A, the
    // change of focus handled.
    client_->setInputFocus(xid_);
    window_->makeKeyAndOrderFront(nullptr);
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(app.isActive() && window_->isKeyWindow());
    ASSERT_TRUE(window_->makeFirstResponder(nullptr));
    log.restart(window_);
    // All of it reaches the host's socket before the loop turns again.
    for (const Sent sent : {c.first, c.second}) {
      if (sent == Sent::ClickA)
        click(okA);
      else if (sent == Sent::Return)
        client_->key(XKB_KEY_Return);
      else if (sent == Sent::FocusToB)
        client_->setInputFocus(bId);
      else
        client_->setInputFocus(xid_);
    }
    client_->sync();
    ASSERT_TRUE(pump([&] { return log.entries.size() >= c.seen.size(); }));
    EXPECT_EQ(log.entries, c.seen);
    EXPECT_EQ(app.keyWindow(), std::string_view(c.keyAtTheEnd) == "A" ? window_ : b);
  }
}

// The server gives the keyboard focus to another of the program's windows
// while a pop-up list holds the keys (another client's or a window
// manager's focus change arriving meanwhile): the list keeps the keys
// until it closes, and then they go to the window the server gave the
// focus, not back to the list's own window.
TEST_F(XHostTest, TheFocusGivenWhileAListIsOpenTakesTheKeysOnceTheListCloses) {
  appkit::Application::shared().setFullKeyboardAccessEnabled(true);
  show();
  appkit::PopUpButton* pop = addLanguages();
  // Each window's Return acts on its own default button, so that the log
  // names the window the key reached (and Return opens no list in A).
  WindowB with(window_, add(new appkit::Button(makeRect(20, 100, 100, 30))));
  appkit::Window* b = with.b;
  KeyAndActionLog& log = with.log;
  b->orderFront(nullptr);
  xcb_window_t bId = 0;
  ASSERT_NO_FATAL_FAILURE(mapped(b, bId));
  // A key, with the server's focus in A.
  client_->setInputFocus(xid_);
  window_->makeKeyAndOrderFront(nullptr);
  ASSERT_NO_FATAL_FAILURE(settle());
  appkit::Application& app = appkit::Application::shared();
  ASSERT_TRUE(app.isActive() && window_->isKeyWindow());
  ASSERT_TRUE(window_->makeFirstResponder(pop));
  log.restart(window_);
  // Once the list shows, another client gives the focus to B and presses
  // Escape, which the list takes; once the list has gone, Return.
  auto other = std::async(std::launch::async, [display = server_->display(), title = std::string(pop->title()), bId] {
    yarl_test::XClient x(display);
    const xcb_window_t list = x.waitForWindow(title, kHang);
    x.waitForMapState(list, XCB_MAP_STATE_VIEWABLE, kHang);
    x.setInputFocus(bId);
    x.key(XKB_KEY_Escape);
    try {
      x.waitForMapState(list, XCB_MAP_STATE_UNMAPPED, kHang);
    } catch (const std::runtime_error&) {
      // Destroyed already: gone as well.
    }
    x.key(XKB_KEY_Return);
  });
  client_->key(XKB_KEY_Down);
  ASSERT_TRUE(pump([&] { return other.wait_for(0s) == std::future_status::ready; }));
  other.get();
  ASSERT_TRUE(pump([&] { return !log.entries.empty() && log.entries.back().ends_with("acts"); }));
  EXPECT_EQ(pop->openList(), nullptr);
  EXPECT_EQ(log.entries, (std::vector<std::string>{"B key", "B acts"}));
  EXPECT_EQ(app.keyWindow(), b);
}

// Other clients move the focus to the window and away, or cover and
// uncover it, as fast as they can, until the host has handed on several
// turns' worth: what the host queues for the windows stays one action a
// turn of its inbox however long the flood (a record a window, not an
// action an event), a turn of the loop draws one pass at most, and the
// loop serves its other sources (here a pipe, as the automation socket)
// between turns of a bounded size.  Each is counted in turns, as the
// program promises it, never in how much of the flood a turn takes.
TEST_F(XHostTest, FloodsOfFocusChangesAndExposesCostOneActionATurn) {
  struct Case {
    const char* name;
    void (*flood)(xcb_connection_t* c, xcb_window_t over, xcb_window_t ours);
  };
  // The flooders go on, a burst the server has taken whole at a time, until
  // the host has handed on kEnough of their events: how many a burst makes
  // depends on how the server and the machine interleave them.
  constexpr int kBurst = 500, kFlooders = 3;
  constexpr size_t kEnough = 4 * x11::Inbox::kEventsPerTurn;
  show();
  runloop::RunLoop& loop = runloop::RunLoop::current();
  // Every turn of the loop, counted where the host draws its pass.
  long loopTurns = 0;
  const x11_test::AfterTheHostsPass counting([&] { ++loopTurns; });
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  const plat::UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
  // The loop's turns when the pipe became readable.
  std::optional<long> asked;
  long mostTurnsToAnswer = 0;
  runloop::Source* question = loop.addSource(
      readEnd.get(),
      [&](unsigned, int) {
        char byte;
        while (::read(readEnd.get(), &byte, 1) == 1) {
        }
        if (asked) mostTurnsToAnswer = std::max(mostTurnsToAnswer, loopTurns - *asked);
        asked.reset();
      },
      runloop::kReadCallBack);
  const plat::ScopeExit removed([&] { loop.removeSource(question); });
  // The loop serves each source a wait reports before it waits again, and
  // what an earlier wait reported first: every other source ready is
  // served at most twice before the pipe, once from the wait before the
  // pipe became readable and once from the wait that saw it.
  const long turnsToAnswer = 2 * static_cast<long>(loop.sourceCount() - 1) + 1;
  const Case cases[] = {
      {"focus",
       [](xcb_connection_t* c, xcb_window_t, xcb_window_t ours) {
         xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, ours, XCB_CURRENT_TIME);
         xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_NONE, XCB_CURRENT_TIME);
       }},
      {"exposes",
       [](xcb_connection_t* c, xcb_window_t over, xcb_window_t) {
         xcb_map_window(c, over);
         xcb_unmap_window(c, over);
       }},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    settle();
    const size_t handledBefore = host_->eventsHandled();
    const long passesBefore = host_->passes(), loopTurnsBefore = loopTurns;
    const yarl_test::XGeometry place = client_->geometry(xid_);
    std::atomic<bool> enough{false};
    std::vector<std::future<void>> flooders;
    // Before the flooders are waited for, however the test ends.
    const plat::ScopeExit stop([&] { enough = true; });
    for (int i = 0; i < kFlooders; ++i)
      flooders.push_back(std::async(std::launch::async, [display = server_->display(), id = xid_, place, t, &enough] {
        yarl_test::XClient flooder(display);
        xcb_connection_t* c = flooder.connection();
        // A window over the program's, which the server places as it is
        // told.
        const xcb_window_t over = xcb_generate_id(c);
        const uint32_t values[] = {1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, over, flooder.root(), static_cast<int16_t>(place.x),
                          static_cast<int16_t>(place.y), 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
        do {
          for (int r = 0; r < kBurst; ++r) t.flood(c, over, id);
          flooder.sync();
        } while (!enough);
      }));
    const auto flooding = [&] {
      return std::any_of(flooders.begin(), flooders.end(),
                         [](const std::future<void>& f) { return f.wait_for(0s) != std::future_status::ready; });
    };
    // Calls of runOnce in which the host's inbox turned more than twice a
    // turn of the loop (the host's pass before the wait, and the one source
    // a turn serves), or the host queued more than one action, or handed
    // on more events than its bound, a turn of its inbox.
    int inboxTurnsBeyond = 0, queuedBeyond = 0, handedBeyond = 0;
    const auto end = std::chrono::steady_clock::now() + kHang;
    while (flooding() && std::chrono::steady_clock::now() < end) {
      if (host_->eventsHandled() - handledBefore >= kEnough) enough = true;
      if (!asked) {
        asked = loopTurns;
        ASSERT_EQ(::write(writeEnd.get(), "?", 1), 1);
      }
      const size_t queued = appkit::Application::shared().queuedEvents(), inboxTurns = host_->inboxTurns(),
                   handled = host_->eventsHandled();
      const long turnsBefore = loopTurns;
      (void)loop.runOnce(20);
      const size_t turned = host_->inboxTurns() - inboxTurns;
      if (turned > 2 * static_cast<size_t>(loopTurns - turnsBefore)) ++inboxTurnsBeyond;
      if (appkit::Application::shared().queuedEvents() > queued + turned) ++queuedBeyond;
      if (host_->eventsHandled() - handled > turned * x11::Inbox::kEventsPerTurn) ++handedBeyond;
      appkit::inject::handleQueued();
    }
    ASSERT_FALSE(flooding()) << "the flood did not end: the host handed on " << host_->eventsHandled() - handledBefore
                             << " of its events";
    for (std::future<void>& f : flooders) f.get();
    settle();
    EXPECT_EQ(inboxTurnsBeyond, 0) << "the host's inbox took more turns than the loop gave it";
    EXPECT_EQ(queuedBeyond, 0) << "a turn of the inbox queued more than one action";
    EXPECT_EQ(handedBeyond, 0) << "a turn of the inbox handed on more than its bound";
    EXPECT_LE(mostTurnsToAnswer, turnsToAnswer);
    EXPECT_LE(host_->passes() - passesBefore, loopTurns - loopTurnsBefore);
  }
  // The last change of focus stands: the focus went elsewhere.
  EXPECT_FALSE(appkit::Application::shared().isActive());
  // The server's default again, for the suite's next tests' keys.
  client_->setInputFocus(XCB_INPUT_FOCUS_POINTER_ROOT);
}

TEST_F(XHostTest, OneExposeOrTenChangesCostOnePass) {
  show();
  // What the start marked (the map's exposure among it) drawn, and all of
  // it read by the server: a pass waits while something does.
  ASSERT_TRUE(pump([&] { return host_->exposes() > 0; }));
  ASSERT_NO_FATAL_FAILURE(drained());
  turn();
  ASSERT_NO_FATAL_FAILURE(drained());
  // Ten changes between two waits: one pass, however loaded the machine.
  long passes = host_->passes();
  for (int i = 0; i < 10; ++i) button_->setTitle(std::to_string(i).c_str());
  ASSERT_TRUE(pump([&] { return host_->passes() > passes && !host_->sending(); }));
  EXPECT_EQ(host_->passes(), passes + 1);
  turn();
  EXPECT_EQ(host_->passes(), passes + 1) << "a pass with nothing marked";

  // A window mapped over ours and taken away again: the server asks for
  // the uncovered part, once.
  xcb_connection_t* c = client_->connection();
  const yarl_test::XGeometry g = client_->geometry(xid_);
  const xcb_window_t cover = xcb_generate_id(c);
  const uint32_t values[] = {1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, cover, client_->root(), static_cast<int16_t>(g.x + 10),
                    static_cast<int16_t>(g.y + 10), 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                    XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, cover);
  client_->sync();
  client_->waitForMapState(cover, XCB_MAP_STATE_VIEWABLE, kHang);
  const long exposes = host_->exposes();
  passes = host_->passes();
  xcb_destroy_window(c, cover);
  client_->sync();
  ASSERT_TRUE(pump([&] { return host_->exposes() > exposes; }));
  ASSERT_TRUE(pump([&] { return host_->passes() > passes && !host_->sending(); }));
  turn();
  EXPECT_EQ(host_->exposes(), exposes + 1);
  EXPECT_EQ(host_->passes(), passes + 1);
}

// Two controls far apart change: the pass puts each one's area, and not
// what lies between them, and the server shows the back buffer.
TEST_F(XHostTest, TwoChangesFarApartPutOnlyTheirOwnAreas) {
  show();
  // The server asks for the whole window once it is mapped: that pass
  // first.
  ASSERT_TRUE(pump([&] { return host_->exposes() > 0; }));
  turn();
  ASSERT_TRUE(pump([&] { return !host_->sending(); }));
  const long exposes = host_->exposes(), rects = host_->rectsPut(), pixels = host_->pixelsPut();
  // 100 by 30 at the top left; 260 by 30 along the bottom.
  button_->setNeedsDisplay(true);
  pointer_->setNeedsDisplay(true);
  turn();
  ASSERT_EQ(host_->exposes(), exposes) << "the server asked for more, which the pass drew too";
  EXPECT_EQ(host_->rectsPut() - rects, 2);
  EXPECT_EQ(host_->pixelsPut() - pixels, 100 * 30 + 260 * 30);
  EXPECT_TRUE(pump([&] { return differingFromBackBuffer(client_->image(xid_)) == 0; }));
}

// After the first pass, which sends whole rows, and after a change of one
// control, whose pass sends the parts of rows it drew.
TEST_F(XHostTest, WhatTheServerShowsIsTheBackBuffer) {
  show();
  const auto differing = [this](const yarl_test::GoldenImage& shot) { return differingFromBackBuffer(shot); };
  const yarl_test::GoldenImage first = client_->image(xid_);
  ASSERT_EQ(first.width, window_->backBuffer()->width());
  ASSERT_EQ(first.height, window_->backBuffer()->height());
  EXPECT_EQ(differing(first), 0);
  const long passes = host_->passes();
  sentinel_->setTitle("Changed");
  ASSERT_TRUE(pump([&] { return host_->passes() > passes; }));
  // The server takes the host's requests in its own time.
  EXPECT_TRUE(pump([&] { return differing(client_->image(xid_)) == 0; }));
}

// Another client holds the server far longer than the reply bound, as a
// window manager's move held by the mouse does, while the window changes
// whole again and again: the server reads nothing of the host's
// meanwhile.  Slow is not lost: the host holds back what does not fit
// instead of waiting on the server, its loop goes on serving, and once
// the grab ends the server shows the last pass.
TEST_F(XHostTest, AGrabLongerThanTheReplyBoundIsSlownessNotALoss) {
  show();
  ASSERT_TRUE(pump([&] { return !host_->sending() && differingFromBackBuffer(client_->image(xid_)) == 0; }));
  constexpr std::chrono::milliseconds kBound(300);
  host_->setReplyLimit(kBound);
  int lost = 0;
  host_->setLostHandler([&lost](const char*) { ++lost; });
  int turns = 0;
  {
    yarl_test::XClient grabber(server_->display());
    xcb_grab_server(grabber.connection());
    grabber.sync();
    // Every pass is the whole window, 240 kB: a few fill the socket.
    const auto end = std::chrono::steady_clock::now() + 5 * kBound;
    for (int change = 0; std::chrono::steady_clock::now() < end; ++change) {
      sentinel_->setTitle(std::to_string(change).c_str());
      window_->contentView()->setNeedsDisplay(true);
      (void)runloop::RunLoop::current().runOnce(20);
      ++turns;
    }
    EXPECT_EQ(lost, 0);
    EXPECT_TRUE(host_->connected());
    EXPECT_TRUE(host_->sending()) << "the server read everything under the grab";
    xcb_ungrab_server(grabber.connection());
    grabber.sync();
  }
  EXPECT_GT(turns, 5) << "the loop waited on the server";
  EXPECT_TRUE(pump([&] { return !host_->sending() && differingFromBackBuffer(client_->image(xid_)) == 0; }));
  EXPECT_EQ(lost, 0);
}

// The server reads nothing for a while, stopped or held by another client,
// while the window changes 200 times (a title of a kilobyte, a move and a
// pass each time): no turn of the loop waits for it, since the host hands
// xcb nothing the socket cannot take; the requests waiting stay a handful,
// each later one in the place of the one it replaces; once the server
// reads again, the window shows its last title, place and pixels.
TEST_F(XHostTest, AServerThatReadsNothingHoldsUpNoTurnOfTheLoop) {
  show();
  ASSERT_TRUE(pump([&] { return !host_->sending() && differingFromBackBuffer(client_->image(xid_)) == 0; }));
  int lost = 0;
  host_->setLostHandler([&lost](const char*) { ++lost; });
  struct Way {
    const char* name;
    std::function<void(yarl_test::XClient&)> stop, resume;
  };
  const pid_t server = server_->pid();
  const Way ways[] = {
      {"another client's grab",
       [](yarl_test::XClient& other) {
         xcb_grab_server(other.connection());
         other.sync();
       },
       [](yarl_test::XClient& other) { xcb_ungrab_server(other.connection()); }},
      {"the server stopped", [server](yarl_test::XClient&) { ::kill(server, SIGSTOP); },
       [server](yarl_test::XClient&) { ::kill(server, SIGCONT); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    std::promise<void> stopped, done;
    std::future<void> stoppedNow = stopped.get_future();
    // The server reads again once the changes are made, or at the bound:
    // a loop that waited for it would make them only afterwards (the 200
    // changes take 0.2 s, under the sanitizers on a loaded machine 1 s).
    auto holder = std::async(std::launch::async,
                             [&way, &stopped, doneNow = done.get_future(), display = server_->display()]() mutable {
                               yarl_test::XClient other(display);
                               way.stop(other);
                               stopped.set_value();
                               const bool inTime = doneNow.wait_for(kHang) == std::future_status::ready;
                               way.resume(other);
                               other.sync();
                               return inTime;
                             });
    stoppedNow.wait();
    size_t most = 0;
    std::string title;
    for (int change = 0; change < 200; ++change) {
      title = std::string(1000, static_cast<char>('a' + change % 26)) + std::to_string(change);
      window_->setTitle(title.c_str());
      window_->setFrameOrigin(Point{100.0 + change % 50, 300.0 - change % 40});
      sentinel_->setTitle(std::to_string(change).c_str());
      turn();
      most = std::max(most, host_->waiting());
    }
    const Rect asked = window_->contentRect();
    done.set_value();
    EXPECT_TRUE(holder.get()) << "a turn of the loop waited for the server";
    EXPECT_LE(most, 16u) << "requests that replace one another piled up";
    EXPECT_EQ(lost, 0);
    ASSERT_TRUE(host_->connected());
    EXPECT_TRUE(pump([&] { return !host_->sending() && differingFromBackBuffer(client_->image(xid_)) == 0; }));
    EXPECT_EQ(client_->property(xid_, "_NET_WM_NAME"), std::optional<std::string>(title));
    // The server's notifications of the moves it took before it stopped
    // reading come after, the last one last: the place asked last holds.
    const yarl_test::XGeometry place{static_cast<int>(asked.origin.x), static_cast<int>(800 - asked.maxY()), 300, 200};
    EXPECT_EQ(client_->geometry(xid_), place);
    settle();
    EXPECT_EQ(window_->contentRect(), asked)
        << window_->contentRect().origin.x << ", " << window_->contentRect().origin.y;
  }
}

// In a window manager's frame, the server's ConfigureNotify says where
// the window lies in the frame: where that is on the root is asked of the
// server and taken once it answers, while the loop goes on.  Moved in its
// frame under another client's grab, the window holds up no turn of the
// loop, and takes its new place once the grab ends.
TEST_F(XHostTest, AWindowMovedInItsFrameUnderAGrabTakesItsPlaceOnceTheServerAnswers) {
  show();
  const xcb_window_t frame = frameAround(*client_, xid_, 300, 200);
  ASSERT_TRUE(pump([&] { return window_->contentRect().origin == contentAt(window_, 310, 220) && !host_->placing(); }))
      << window_->contentRect().origin.x << ", " << window_->contentRect().origin.y;
  std::promise<void> moved, done;
  std::future<void> movedNow = moved.get_future();
  // The grab ends once the loop has turned, or at the bound (20 turns
  // take 0.4 s).
  auto holder = std::async(
      std::launch::async, [&moved, doneNow = done.get_future(), display = server_->display(), id = xid_]() mutable {
        yarl_test::XClient other(display);
        xcb_grab_server(other.connection());
        const uint32_t place[] = {30, 40};
        xcb_configure_window(other.connection(), id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
        other.sync();
        moved.set_value();
        const bool inTime = doneNow.wait_for(kHang) == std::future_status::ready;
        xcb_ungrab_server(other.connection());
        other.sync();
        return inTime;
      });
  movedNow.wait();
  // The move's notification arrives, and the question goes out unanswered.
  EXPECT_TRUE(pump([&] { return host_->placing(); }));
  for (int i = 0; i < 20; ++i) (void)runloop::RunLoop::current().runOnce(20);
  done.set_value();
  EXPECT_TRUE(holder.get()) << "the loop waited for the server's answer";
  EXPECT_TRUE(pump([&] { return window_->contentRect().origin == contentAt(window_, 330, 240); }))
      << window_->contentRect().origin.x << ", " << window_->contentRect().origin.y;
  EXPECT_TRUE(host_->connected());
  leaveFrame(*client_, xid_, frame);
}

// Another client grabs the server and, while it holds it, gives the key
// of Q another sign and presses it.  The host hears of the change and
// reads the new keymap on a connection of its own, which the grab holds
// up; its loop goes on turning meanwhile (the grab ends once it has turned
// thrice with the reading under way; a loop that waits for the server
// lets the bound end it), and the key, sent after the change, waits for
// the reading and types the new sign.  With a reading bound shorter than
// the grab, the key types the sign the host knew once the reading gives
// up, the display stays, and the keymap is read once the grab ends: the
// key then types what it read, though the late answer to the question
// given up waits for the asker's thread, which the system gives no time.
TEST_F(XHostTest, AKeymapReadUnderAnotherClientsGrabHoldsUpNoTurnAndTheKeysAfterItWait) {
  struct Case {
    const char* name;
    std::chrono::milliseconds bound;
    const char* typed;
  };
  // Half the loop's bound: a loop held up by the grab is let go, and the
  // grab says so, before the pump gives up.
  constexpr auto kGrabBound = kHang / 2;
  show();
  const std::optional<yarl_test::XClient::KeyStroke> q = client_->keyFor(XKB_KEY_q);
  ASSERT_TRUE(q);
  for (const Case& t : {Case{"read under the grab", x11::Host::kReplyLimit, "\xD1\x8F"},
                        Case{"the reading's bound ends first", 2000ms, "q"}}) {
    SCOPED_TRACE(t.name);
    host_->setReplyLimit(t.bound);
    // The server is the suite's: the key gets its signs back.
    const KeptSigns kept(*client_, q->keycode);
    ASSERT_TRUE(kept.read());
    // What the last case left read (its signs given back) before the key.
    settle();
    field_->setStringValue("");
    click(field_);
    const long reads = host_->keymapReads();
    std::promise<void> seen;
    auto grab = std::async(std::launch::async, [display = server_->display(), keycode = q->keycode, kGrabBound,
                                                seenNow = seen.get_future()] {
      yarl_test::XClient grabber(display);
      // Its keys as they are before the change.
      (void)grabber.keyFor(XKB_KEY_q);
      xcb_connection_t* g = grabber.connection();
      xcb_grab_server(g);
      const xcb_keysym_t ya[] = {XKB_KEY_Cyrillic_ya, XKB_KEY_Cyrillic_YA};
      xcb_change_keyboard_mapping(g, 1, keycode, 2, ya);
      grabber.key(XKB_KEY_q);
      grabber.sync();
      const bool inTime = seenNow.wait_for(kGrabBound) == std::future_status::ready;
      xcb_ungrab_server(g);
      grabber.sync();
      return inTime;
    });
    int turns = 0;
    bool told = false;
    EXPECT_TRUE(pump([&] {
      // Under the grab: the loop turns while the reading waits, or the key
      // typed once the reading gave up.
      if (!told && ((host_->keymapAsked() && ++turns == 3 && t.bound == x11::Host::kReplyLimit) ||
                    !std::string(field_->stringValue()).empty())) {
        // The answer given up comes once the grab ends, on the asker's
        // connection: its thread may take it after the reading that
        // follows, which then says what the key types.
        if (t.bound != x11::Host::kReplyLimit) host_->holdKeymapAsker(true);
        seen.set_value();
        told = true;
      }
      return grab.wait_for(0s) == std::future_status::ready;
    }));
    EXPECT_TRUE(grab.get()) << "a turn of the loop waited for the server under the grab";
    EXPECT_TRUE(pump([&] { return !std::string(field_->stringValue()).empty(); }));
    EXPECT_EQ(std::string(field_->stringValue()), t.typed);
    EXPECT_TRUE(host_->connected());
    // Read, once the grab has ended, either way: the next key types what
    // the keyboard says now.
    EXPECT_TRUE(pump([&] { return host_->keymapReads() > reads && !host_->keymapAsked(); }));
    field_->setStringValue("");
    client_->key(XKB_KEY_q);
    EXPECT_TRUE(pump([&] { return std::string(field_->stringValue()) == "\xD1\x8F"; })) << field_->stringValue();
    host_->holdKeymapAsker(false);
  }
  host_->setReplyLimit(x11::Host::kReplyLimit);
}

// A change of keymap and a key right after it, read together: the key
// waits for the new keymap and types what it says, as a person who
// switched layouts and typed at once expects.
TEST_F(XHostTest, AKeyPressedJustAfterAChangeOfKeymapTypesTheNewKeymap) {
  show();
  click(field_);
  client_->key(XKB_KEY_x);
  ASSERT_TRUE(pump([&] { return std::string(field_->stringValue()) == "x" && !host_->keymapAsked(); }));
  field_->setStringValue("");
  const std::optional<yarl_test::XClient::KeyStroke> q = client_->keyFor(XKB_KEY_q);
  ASSERT_TRUE(q);
  const KeptSigns kept(*client_, q->keycode);
  ASSERT_TRUE(kept.read());
  // Both sent while the host's loop does not turn: one read takes them.
  const xcb_keysym_t ya[] = {XKB_KEY_Cyrillic_ya, XKB_KEY_Cyrillic_YA};
  xcb_change_keyboard_mapping(client_->connection(), 1, q->keycode, 2, ya);
  client_->key(XKB_KEY_q);
  client_->sync();
  EXPECT_TRUE(pump([&] { return !std::string(field_->stringValue()).empty(); }));
  EXPECT_EQ(std::string(field_->stringValue()), "\xD1\x8F");
}

// Another client grabs the server and types, from XTEST's keyboard and
// the server's own in turn: each change of device is a keyboard
// notification, and the keys after it wait for the keymap's reading,
// which the grab holds up, while the loop turns; once the grab ends they
// type, in the order typed.
TEST_F(XHostTest, KeysFromAnotherKeyboardUnderAGrabTypeInOrderOnceTheKeymapIsRead) {
  // Half the loop's bound, as above.
  constexpr auto kGrabBound = kHang / 2;
  show();
  field_->setStringValue("");
  click(field_);
  const long reads = host_->keymapReads();
  std::promise<void> turned;
  auto grab = std::async(std::launch::async, [display = server_->display(), kGrabBound, seen = turned.get_future()] {
    yarl_test::XClient grabber(display);
    xcb_grab_server(grabber.connection());
    grabber.sync();
    grabber.key(XKB_KEY_a);
    grabber.keyFromOtherKeyboard(XKB_KEY_b);
    // XTEST's keyboard last, as the suite's other tests type.
    grabber.key(XKB_KEY_c);
    const bool inTime = seen.wait_for(kGrabBound) == std::future_status::ready;
    xcb_ungrab_server(grabber.connection());
    grabber.sync();
    return inTime;
  });
  int turns = 0;
  bool told = false;
  EXPECT_TRUE(pump([&] {
    if (!told && host_->keymapAsked() && ++turns == 3) {
      turned.set_value();
      told = true;
    }
    return grab.wait_for(0s) == std::future_status::ready;
  }));
  EXPECT_TRUE(grab.get()) << "no keyboard notification came, or a turn waited for the server under the grab";
  EXPECT_TRUE(pump([&] { return std::string(field_->stringValue()) == "abc"; })) << field_->stringValue();
  EXPECT_TRUE(pump([&] { return host_->keymapReads() > reads; }));
}

// A change of keymap and a key right after it: the key waits for the
// whole keymap's reading (a layout's every level), which begins once the
// server has answered what the change made of the keys.
TEST_F(XHostTest, AKeyJustAfterAChangeOfKeymapWaitsForItsReading) {
  show();
  field_->setStringValue("");
  click(field_);
  const std::optional<yarl_test::XClient::KeyStroke> q = client_->keyFor(XKB_KEY_q);
  ASSERT_TRUE(q);
  const KeptSigns kept(*client_, q->keycode);
  ASSERT_TRUE(kept.read());
  ASSERT_NO_FATAL_FAILURE(drained());
  const long reads = host_->keymapReads();
  const xcb_keysym_t ya[] = {XKB_KEY_Cyrillic_ya, XKB_KEY_Cyrillic_YA};
  xcb_change_keyboard_mapping(client_->connection(), 1, q->keycode, 2, ya);
  client_->key(XKB_KEY_q);
  client_->sync();
  // The readings the host had when the key first showed, looked at after
  // every turn of the loop.
  long readsAtTheKey = -1;
  ASSERT_TRUE(pump([&] {
    if (std::string(field_->stringValue()).empty()) return false;
    readsAtTheKey = host_->keymapReads();
    return true;
  }));
  EXPECT_EQ(std::string(field_->stringValue()), "\xD1\x8F");
  EXPECT_GT(readsAtTheKey, reads) << "the key was handed on before the new keymap was read";
}

// A typing tool types signs the layout lacks by binding each, for a
// moment, to one spare key and pressing it, then binding the next: each
// key types the sign bound when it was pressed, whatever the keymap's
// reading finds on the key by then.  (The tool goes on once the program
// has asked about the change and the server has answered, as a tool's
// pace gives a program time to ask.)
TEST_F(XHostTest, SignsATypingToolBindsToASpareKeyForAMomentTypeEach) {
  show();
  click(field_);
  // Keys from XTEST's keyboard from here on, as the tool types them: no
  // change of device is heard among its changes of keymap.
  client_->key(XKB_KEY_x);
  ASSERT_TRUE(pump([&] { return std::string(field_->stringValue()) == "x"; }));
  field_->setStringValue("");
  const uint64_t beforeSpare = host_->keymapChangesAsked();
  const xcb_keycode_t spare = client_->bindForTheMoment(XKB_KEY_NoSymbol);
  const KeptSigns kept(*client_, spare);
  ASSERT_TRUE(kept.read());
  // The spare key's change heard and answered, before the count starts.
  ASSERT_TRUE(pump([&] { return host_->keymapChangesAsked() > beforeSpare && host_->keymapAskerAnswered(); }));
  ASSERT_NO_FATAL_FAILURE(drained());
  const uint64_t first = host_->keymapChangesAsked();
  std::string typed;
  for (const ToolSign& sign : kToolSigns) {
    const uint64_t asked = host_->keymapChangesAsked();
    (void)client_->bindForTheMoment(sign.keysym);
    client_->key(sign.keysym);
    client_->sync();
    typed += sign.text;
    // Asked about this binding, and every question answered.
    ASSERT_TRUE(pump([&] { return host_->keymapChangesAsked() > asked && host_->keymapAskerAnswered(); }));
  }
  EXPECT_TRUE(pump([&] { return std::string(field_->stringValue()).size() >= typed.size(); }));
  EXPECT_EQ(std::string(field_->stringValue()), typed);
  // The server also tells of each keyboard behind the core one, whose
  // notifications may be read after the core one's answer, and with the
  // next binding's: a binding is one change of the keys' keymap.
  EXPECT_EQ(host_->keymapChangesAsked() - first, std::size(kToolSigns));
}

void XHostTest::typeBoundSignsWhileBusy(bool readingHeld) {
  const ToolKeys keys(*client_);
  ASSERT_TRUE(keys.read());
  if (readingHeld) {
    ASSERT_NO_FATAL_FAILURE(holdAKeymapReading(keys.q->keycode));
  } else {
    ASSERT_NO_FATAL_FAILURE(openThroughRelay({}));
  }
  // The tool's pace leaves the host time to ask, and the server to answer:
  // the host has asked about the binding (a question asked once it heard
  // of it goes after it), and the server has answered every question the
  // host asked, while the loop turns, or not at all.
  const auto paced = [&](uint64_t before) {
    const auto asked = [&] { return host_->keymapChangesAsked() > before && host_->keymapAskerAnswered(); };
    if (readingHeld) return pump(asked);
    const auto end = std::chrono::steady_clock::now() + kHang;
    while (!asked()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  };
  bool inPace = true;
  std::string typed;
  for (const ToolSign& sign : kToolSigns) {
    const uint64_t before = host_->keymapChangesAsked();
    (void)client_->bindForTheMoment(sign.keysym);
    inPace = inPace && paced(before);
    client_->key(sign.keysym);
    typed += sign.text;
  }
  client_->sync();
  if (readingHeld) {
    EXPECT_TRUE(relay_->resume());
  }
  EXPECT_TRUE(pump([&] { return std::string(field_->stringValue()).size() >= typed.size(); }));
  EXPECT_EQ(std::string(field_->stringValue()), typed) << (inPace ? "" : "(the host asked nothing while it was busy)");
}

// The answer to the host's question about a change of keymap, asked on
// its own connection (the display has no room for the asker's), stops
// after its first 40 bytes, as from a server stopped in the middle of it:
// the loop turns on meanwhile, the rest still held; once the rest comes,
// the key typed after the change types the sign the change gave it.
TEST_F(XHostTest, AnAnswerStoppedMidWayOnTheDisplaysConnectionHoldsNoTurn) {
  const ToolKeys keys(*client_);
  ASSERT_TRUE(keys.read());
  client_->key(XKB_KEY_x);
  ASSERT_NO_FATAL_FAILURE(openThroughRelay(
      {.connection = 0, .request = "GetKeyboardMapping", .hold = 2 * kHang, .replyBytes = 40, .refused = {3}}));
  const xcb_keysym_t ya[] = {XKB_KEY_Cyrillic_ya, XKB_KEY_Cyrillic_YA};
  xcb_change_keyboard_mapping(client_->connection(), 1, keys.q->keycode, 2, ya);
  client_->sync();
  ASSERT_TRUE(pump([&] { return relay_->cut(); }));
  client_->key(XKB_KEY_q);
  int turns = 0;
  EXPECT_TRUE(pump([&] { return ++turns >= 20; }));
  EXPECT_TRUE(relay_->resume()) << "a turn waited for the rest of the answer";
  EXPECT_TRUE(pump([&] { return !std::string(field_->stringValue()).empty(); }));
  EXPECT_EQ(std::string(field_->stringValue()), "\xD1\x8F");
}

// The keymap asker's answer stops after its first 40 bytes, the rest
// held past the question's bound: the asker's stream is out of step, so
// it is broken, and the display's own connection asks about the next
// change in its place.  The key typed after each change types the sign
// the change gave it.
TEST_F(XHostTest, AnAskersAnswerStoppedMidWayBreaksItsStreamAndTheDisplayAsksInstead) {
  const ToolKeys keys(*client_);
  ASSERT_TRUE(keys.read());
  client_->key(XKB_KEY_x);
  // The host's fourth connection is its keymap asker's.
  ASSERT_NO_FATAL_FAILURE(
      openThroughRelay({.connection = 3, .request = "GetKeyboardMapping", .hold = 2 * kHang, .replyBytes = 40}, 3s));
  const auto bind = [&](xcb_keysym_t keysym) {
    const xcb_keysym_t signs[] = {keysym, keysym};
    xcb_change_keyboard_mapping(client_->connection(), 1, keys.q->keycode, 2, signs);
    client_->sync();
  };
  bind(XKB_KEY_Cyrillic_ya);
  ASSERT_TRUE(pump([&] { return relay_->cut(); }));
  client_->key(XKB_KEY_q);
  EXPECT_TRUE(pump([&] { return std::string(field_->stringValue()) == "\xD1\x8F"; })) << field_->stringValue();
  bind(XKB_KEY_Cyrillic_zhe);
  client_->key(XKB_KEY_q);
  EXPECT_TRUE(pump([&] { return std::string(field_->stringValue()) == "\xD1\x8F\xD0\xB6"; })) << field_->stringValue();
  EXPECT_GE(hostsRequests("GetKeyboardMapping", true), 1) << "the display's connection asked nothing";
  EXPECT_TRUE(relay_->resume()) << "the asker's answer came whole before the keys typed";
}

// A tool binds sign after sign to the spare key, three times as many as
// the host asks about ahead of the keys, while a keymap reading is held
// up and the keys wait behind it, on a display with no room for the
// keymap asker's connection: the host asks about each change as it
// hears it, but never has more than x11::kMostAsked questions under
// way (none is passed while the keys wait); a change heard past them
// asks nothing, not even once it is handed on.  The tool goes on from
// each change once the host has read on, and, up to the bound, once the
// server has answered the host's question, so that each change asks
// anew.  The keys the tool types with those signs type each, and the
// keys typed after the flood type what the keys are bound to last (the
// reading after the flood says it), in the order typed.
TEST_F(XHostTest, AFloodOfKeymapChangesBehindAReadingAsksAtMostTheBoundAheadOfTheKeys) {
  constexpr long kMost = x11::kMostAsked;
  constexpr long kChanges = 3 * kMost;
  const ToolKeys keys(*client_);
  ASSERT_TRUE(keys.read());
  // Without an asker: the host's own connection asks.
  ASSERT_NO_FATAL_FAILURE(holdAKeymapReading(keys.q->keycode, false));
  const auto asked = [&] { return hostsRequests("GetKeyboardMapping", false); };
  const auto answered = [&] { return hostsRequests("GetKeyboardMapping", true); };
  // The change to Q asked one, which is under way.
  ASSERT_EQ(asked(), 1);
  std::string typed;
  for (long i = 0; i < kChanges; ++i) {
    const ToolSign& sign = kToolSigns[static_cast<size_t>(i) % std::size(kToolSigns)];
    // Q's question and one a change so far.
    const long questions = i + 2;
    const size_t kept = host_->eventsKept();
    (void)client_->bindForTheMoment(sign.keysym);
    ASSERT_TRUE(pump([&] { return host_->eventsKept() > kept && answered() >= std::min(questions, kMost); })) << i;
    if (questions > kMost) continue;
    // Typed while its sign is asked about: it types that sign.
    client_->key(sign.keysym);
    typed += sign.text;
  }
  // A question reaches the relay before the notifications the host reads
  // after asking it: those the host asked on hearing every change but the
  // last few are counted.
  EXPECT_EQ(asked(), kMost) << "questions under way ahead of the keys";
  const ToolSign& last = kToolSigns[static_cast<size_t>(kChanges - 1) % std::size(kToolSigns)];
  client_->key(last.keysym);
  client_->key(XKB_KEY_x);
  client_->key(XKB_KEY_q);
  typed += std::string(last.text) + "x\xD1\x8F";
  EXPECT_TRUE(relay_->resume());
  EXPECT_TRUE(pump([&] { return std::string(field_->stringValue()).size() >= typed.size(); }));
  EXPECT_EQ(std::string(field_->stringValue()), typed);
  EXPECT_EQ(asked(), kMost) << "questions asked as the changes past the bound were handed on";
}

// Each key a typing tool binds for a moment types the sign bound when it
// was pressed, whatever the host's loop does meanwhile: the host asks the
// moment the server tells of the change.
TEST_F(XHostTest, SignsATypingToolBindsWhileAKeymapReadingIsUnderWayTypeEach) { typeBoundSignsWhileBusy(true); }

TEST_F(XHostTest, SignsATypingToolBindsWhileTheLoopDoesNotTurnTypeEach) { typeBoundSignsWhileBusy(false); }

// The keymap asker's thread gets no time while a typing tool binds sign
// after sign to the spare key: the loop, which reads each change on its
// own connection, asks about it on the asker's, before the next binding,
// and each key types its sign once the asker takes the answers.
TEST_F(XHostTest, SignsATypingToolBindsWhileTheAskersThreadGetsNoTimeTypeEach) {
  // The host's fourth connection is its keymap asker's.
  constexpr size_t kAsker = 3;
  const ToolKeys keys(*client_);
  ASSERT_TRUE(keys.read());
  // Keys from XTEST's keyboard from here on: no change of device.
  client_->key(XKB_KEY_x);
  ASSERT_NO_FATAL_FAILURE(openThroughRelay({}));
  host_->holdKeymapAsker(true);
  std::string typed;
  for (const ToolSign& sign : kToolSigns) {
    const long before = hostsRequests("GetKeyboardMapping", true, kAsker);
    (void)client_->bindForTheMoment(sign.keysym);
    client_->key(sign.keysym);
    client_->sync();
    typed += sign.text;
    ASSERT_TRUE(pump([&] { return hostsRequests("GetKeyboardMapping", true, kAsker) > before; }))
        << "nothing asked about " << sign.text;
  }
  host_->holdKeymapAsker(false);
  EXPECT_TRUE(pump([&] { return std::string(field_->stringValue()).size() >= typed.size(); }));
  EXPECT_EQ(std::string(field_->stringValue()), typed);
}

// Another client changes a key's signs as fast as it can: the keys
// typed after the burst wait for one reading of the keymap at most, and
// one more for the changes made while it ran, however many changes came;
// and a burst whose notifications outnumber what the inbox keeps while
// the keys wait for the server's answer drops no key typed after it.
TEST_F(XHostTest, ABurstOfKeymapChangesHoldsTheKeysAfterItBehindTwoReadingsAtMost) {
  show();
  const xcb_keycode_t spare = client_->bindForTheMoment(XKB_KEY_NoSymbol);
  const KeptSigns kept(*client_, spare);
  ASSERT_TRUE(kept.read());
  for (const int changes : {1000, 4000}) {
    SCOPED_TRACE(changes);
    field_->setStringValue("");
    click(field_);
    ASSERT_NO_FATAL_FAILURE(drained());
    auto burst = std::async(std::launch::async, [display = server_->display(), spare, changes] {
      yarl_test::XClient burster(display);
      for (int i = 0; i < changes; ++i) {
        const xcb_keysym_t signs[] = {i % 2 ? uint32_t{XKB_KEY_agrave} : uint32_t{XKB_KEY_egrave}};
        xcb_change_keyboard_mapping(burster.connection(), 1, spare, 1, signs);
      }
      burster.sync();
    });
    EXPECT_TRUE(pump([&] { return burst.wait_for(0s) == std::future_status::ready; }));
    burst.get();
    const long reads = host_->keymapReads();
    client_->key(XKB_KEY_x);
    EXPECT_TRUE(pump([&] { return std::string(field_->stringValue()) == "x"; })) << field_->stringValue();
    EXPECT_LE(host_->keymapReads() - reads, 2) << "a reading a change";
  }
}

// A ConfigureNotify another client sends says where a window lies on the
// root: believed only from a window manager, for a window it has taken
// into its frame.  One for a window still the root's child, or for a
// pop-up the program alone places, is forged, and moves nothing.
TEST_F(XHostTest, ASentConfigureNotifyIsBelievedOnlyForAWindowInAFrame) {
  struct Case {
    const char* name;
    bool popUp;
    bool inFrame;
    bool believed;
  };
  const Case cases[] = {
      {"a window still the root's child", false, false, false},
      {"a window in a window manager's frame", false, true, true},
      {"a pop-up in a frame", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    appkit::Window* window = nullptr;
    xcb_window_t id = 0;
    const uint64_t style = c.popUp ? appkit::kWindowStyleBorderless : appkit::kWindowStyleTitled;
    host_.reset();
    host_ = x11::Host::open(server_->display().c_str(), 1);
    window = new appkit::Window(makeRect(10, 10, 200, 100), style);
    window->setReleasedWhenClosed(false);
    if (c.popUp) window->setLevel(appkit::kWindowLevelPopUpMenu);
    window->orderFront(nullptr);
    ASSERT_NO_FATAL_FAILURE(mapped(window, id));
    xcb_window_t frame = 0;
    Point before = window->contentRect().origin;
    if (c.inFrame) {
      frame = frameAround(*client_, id, 300, 200);
      before = contentAt(window, 310, 220);
      ASSERT_TRUE(pump([&] { return window->contentRect().origin == before; }));
    }
    xcb_configure_notify_event_t e{};
    e.response_type = XCB_CONFIGURE_NOTIFY;
    e.event = id;
    e.window = id;
    e.x = 432;
    e.y = 123;
    e.width = 200;
    e.height = 100;
    xcb_send_event(client_->connection(), 0, id, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&e));
    // An expose asked for after it reaches the host after it.
    const long exposes = host_->exposes();
    xcb_clear_area(client_->connection(), 1, id, 0, 0, 1, 1);
    client_->sync();
    ASSERT_TRUE(pump([&] { return host_->exposes() > exposes; }));
    EXPECT_EQ(window->contentRect().origin, c.believed ? contentAt(window, 432, 123) : before);
    if (frame) leaveFrame(*client_, id, frame);
    hideBare(window);
  }
}

// Whether another client holds the pointer (or the keyboard): a grab of
// the prober's own is refused as already grabbed.  One it gets is let go
// at once.
bool heldByAnother(yarl_test::XClient& prober, bool pointer) {
  xcb_connection_t* c = prober.connection();
  uint8_t status;
  if (pointer) {
    x11::Reply<xcb_grab_pointer_reply_t> r(
        xcb_grab_pointer_reply(c,
                               xcb_grab_pointer(c, 0, prober.root(), XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC,
                                                XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                               nullptr));
    status = r ? r->status : static_cast<uint8_t>(XCB_GRAB_STATUS_FROZEN);
    if (status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
  } else {
    x11::Reply<xcb_grab_keyboard_reply_t> r(xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, prober.root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr));
    status = r ? r->status : static_cast<uint8_t>(XCB_GRAB_STATUS_FROZEN);
    if (status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
  }
  prober.sync();
  return status == XCB_GRAB_STATUS_ALREADY_GRABBED;
}

// Waits (bounded) until `done` answers true, asking every 20 ms.
bool pollUntil(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  for (const auto end = std::chrono::steady_clock::now() + limit; !done();) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The language list opened from the keyboard while another client holds
// the pointer: its pointer grab is refused.  Once the other client lets
// go, a press on the page closes the list as a press outside it does,
// and so does a press on the desktop once the list has taken the pointer
// (it asks again); the page takes clicks afterwards.
TEST_F(XHostTest, AListOpenedWhileAnotherClientHoldsThePointerClosesOnAPressOutside) {
  appkit::Application::shared().setFullKeyboardAccessEnabled(true);
  show();
  appkit::PopUpButton* pop = addLanguages();
  struct Case {
    const char* name;
    bool onThePage;
  };
  const Case cases[] = {{"a press on the page", true}, {"a press on the desktop", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(window_->makeFirstResponder(pop));
    const Point inside = onScreen(field_);
    client_->motion(static_cast<int>(inside.x), static_cast<int>(inside.y));
    auto holder = std::make_shared<yarl_test::XClient>(server_->display());
    ASSERT_FALSE(heldByAnother(*holder, true));
    xcb_grab_pointer(holder->connection(), 0, holder->root(), XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC,
                     XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
    holder->sync();
    // On the page, or on the desktop's bottom right corner, far from it.
    const Point press = c.onThePage ? inside : Point{1270, 790};
    auto person = std::async(std::launch::async, [display = server_->display(), title = std::string(pop->title()),
                                                  holder, press, onThePage = c.onThePage] {
      yarl_test::XClient other(display);
      const xcb_window_t list = other.waitForWindow(title, kHang);
      other.waitForMapState(list, XCB_MAP_STATE_VIEWABLE, kHang);
      // The list asks for the keyboard after the pointer: once it holds
      // the keyboard, its pointer grab was refused.
      if (!pollUntil(kHang, [&] { return heldByAnother(other, false); })) return std::string("no keyboard grab");
      xcb_ungrab_pointer(holder->connection(), XCB_CURRENT_TIME);
      holder->sync();
      if (!onThePage && !pollUntil(kHang, [&] { return heldByAnother(other, true); }))
        return std::string("the list never took the pointer");
      other.click(static_cast<int>(press.x), static_cast<int>(press.y));
      try {
        other.waitForMapState(list, XCB_MAP_STATE_UNMAPPED, kHang);
      } catch (const std::runtime_error&) {
        try {
          if (other.mapState(list) == XCB_MAP_STATE_VIEWABLE) {
            other.key(XKB_KEY_Escape);
            return std::string("the list stayed open");
          }
        } catch (const std::runtime_error&) {
          // Destroyed already: closed.
        }
      }
      return std::string();
    });
    client_->key(XKB_KEY_F4);
    ASSERT_TRUE(pump([&] { return person.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(person.get(), "");
    // The page takes clicks.
    settle();
    EXPECT_EQ(pop->openList(), nullptr);
  }
}

// A desktop that asks for 192 dpi gets pages at twice the pixels: the
// host takes the scale from its Xft.dpi resource unless one is given,
// and the window's pixels are its back buffer's at that scale.
TEST(XHostScaleTest, TheDesktopsDpiSetsTheScale) {
  struct Case {
    const char* resources;
    int given;  // 0: as the screen asks
    double scale;
  };
  const Case cases[] = {{"Xft.dpi:\t192\nXft.antialias:\t1\n", 0, 2},
                        {"Xft.dpi:\t96\n", 0, 1},
                        {"", 0, 1},
                        {"Xft.dpi:\t96\n", 2, 2},
                        {"Xft.dpi:\t192\n", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.resources) + " given " + std::to_string(c.given));
    appkit::Application::reset();
    yarl_test::Xvfb server;
    {
      yarl_test::XClient desktop(server.display());
      xcb_change_property(desktop.connection(), XCB_PROP_MODE_REPLACE, desktop.root(), XCB_ATOM_RESOURCE_MANAGER,
                          XCB_ATOM_STRING, 8, static_cast<uint32_t>(std::strlen(c.resources)), c.resources);
      desktop.sync();
    }
    InstalledHost host(x11::Host::open(server.display().c_str(), c.given));
    EXPECT_EQ(host->scale(), c.scale);
    auto* window = new appkit::Window(makeRect(0, 0, 100, 50), appkit::kWindowStyleTitled);
    window->setReleasedWhenClosed(false);
    window->makeKeyAndOrderFront(nullptr);
    (void)runloop::RunLoop::current().runOnce(0);
    yarl_test::XClient client(server.display());
    const xcb_window_t id = host->xWindowFor(window);
    client.waitForMapState(id, XCB_MAP_STATE_VIEWABLE, kHang);
    const yarl_test::XGeometry g = client.geometry(id);
    EXPECT_EQ(g.width, 100 * c.scale);
    EXPECT_EQ(g.height, 50 * c.scale);
    window->orderOut(nullptr);
    window->release();
    host.reset();
    appkit::Application::reset();
  }
}

// Fills its bounds with one colour.
class Fill : public appkit::View {
 public:
  Fill(Rect frame, uint32_t rgb) : appkit::View(frame), rgb_(rgb) {}
  void drawRect(Rect) override {
    appkit::Color::device(((rgb_ >> 16) & 0xFF) / 255.0, ((rgb_ >> 8) & 0xFF) / 255.0, (rgb_ & 0xFF) / 255.0, 1)
        ->setFill();
    appkit::rectFill(bounds());
  }

 private:
  uint32_t rgb_;
};

// Screens of other depths show the window in its own colours: a 16-bit
// and a 30-bit screen, whose server offers 32-bit ARGB visuals too (the
// window takes one, with a colormap of its own) or, without Composite,
// none (the back buffer is translated into the screen's visual); the
// pixels are read back through the visual's masks, each channel within
// what the visual's bits can tell apart.
TEST(XHostDepthTest, ScreensOfOtherDepthsShowTheBackBuffersColours) {
  struct Case {
    int depth;
    bool composite;
    int tolerance;  // per 8-bit channel
  };
  for (const Case& c :
       {Case{16, true, 4}, Case{30, true, 0}, Case{16, false, 4}, Case{30, false, 0}, Case{24, true, 0}}) {
    SCOPED_TRACE("depth " + std::to_string(c.depth) + (c.composite ? "" : " without Composite"));
    appkit::Application::reset();
    yarl_test::XvfbScreen screen;
    screen.depth = c.depth;
    screen.composite = c.composite;
    yarl_test::Xvfb server(screen);
    InstalledHost host(x11::Host::open(server.display().c_str(), 1));
    auto* window = new appkit::Window(makeRect(0, 0, 61, 40), appkit::kWindowStyleTitled);
    window->setReleasedWhenClosed(false);
    constexpr uint32_t kBlue = 0x104f9b;  // (16, 79, 155)
    auto* fill = new Fill(makeRect(0, 0, 61, 40), kBlue);
    window->contentView()->addSubview(fill);
    window->makeKeyAndOrderFront(nullptr);
    (void)runloop::RunLoop::current().runOnce(0);
    yarl_test::XClient client(server.display());
    const xcb_window_t id = host->xWindowFor(window);
    client.waitForMapState(id, XCB_MAP_STATE_VIEWABLE, kHang);
    const auto off = [&](const yarl_test::GoldenImage& shot) {
      int worst = 0;
      for (const uint32_t pixel : shot.pixels)
        for (const int shift : {16, 8, 0})
          worst = std::max(
              worst, std::abs(static_cast<int>((pixel >> shift) & 0xFF) - static_cast<int>((kBlue >> shift) & 0xFF)));
      return worst;
    };
    EXPECT_TRUE(pump([&] { return host->passes() > 0 && off(client.image(id)) <= c.tolerance; }))
        << "off by " << off(client.image(id));
    fill->release();
    window->orderOut(nullptr);
    window->release();
    host.reset();
    appkit::Application::reset();
  }
}

// A host on a server of the test's own, its losses counted, with one
// window shown on it.
// ---- A start-up the server stops answering ----

// Hosts opened through a relay to the suite's server, which stops relaying
// one connection's requests at a chosen one: the host's own connection
// (0), the clipboard's (1), the primary selection's (2) or the keymap
// reader's (3, which asks nothing at the start).  The relay
// holds them for 20 s, far beyond the opens' bounds: an open that ends
// while it still holds waited for nothing it was not bounded for.
class XHostStartUpTest : public x11_test::ServerTest {
 protected:
  // What opening a host through `relay` within `limit` came to: "opened",
  // "opened without a clipboard" (neither selection's connection),
  // "opened without the primary selection", or why it failed.
  static std::string open(const yarl_test::XRelay& relay, std::chrono::milliseconds limit) {
    std::unique_ptr<x11::Host> host;
    const std::string failure =
        yarl_test::failureOf<plat::Exception>([&] { host = x11::Host::open(relay.display().c_str(), 0, limit); });
    if (!host) return failure;
    if (!host->pasteboardServer()) return "opened without a clipboard";
    if (!host->selectionPasteboardServer()) return "opened without the primary selection";
    return "opened";
  }
};

// The longest request the server takes is asked within the start-up's
// bound on each of the three connections: a server that stops answering
// at BIG-REQUESTS' question ends the host's open with "does not answer",
// and leaves a selection's connection out, within the bound.
TEST_F(XHostStartUpTest, AServerThatStopsAtTheLongestRequestsQuestionEndsTheOpenWithinItsBound) {
  struct Case {
    int connection;
    const char* outcome;  // null: "does not answer"
  };
  const Case cases[] = {
      {0, nullptr},
      {1, "opened without a clipboard"},
      {2, "opened without the primary selection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connection);
    yarl_test::XRelay relay(*server_, {.connection = c.connection, .request = "QueryExtension BIG-REQUESTS"});
    const std::string outcome = open(relay, 5s);
    EXPECT_TRUE(relay.stopped());
    EXPECT_TRUE(relay.resume()) << "the open waited for the stopped connection";
    EXPECT_EQ(outcome, c.outcome ? c.outcome : "The X display " + relay.display() + " does not answer");
  }
}

// Every request of the start-up, on each of its connections, as the point
// where the server stops answering: the open ends before the relay lets
// the request through, opened or saying why.  Each point's request and
// outcome are recorded as the test's properties (--gtest_output=xml).
TEST_F(XHostStartUpTest, AServerThatStopsAtAnyRequestOfTheStartUpHoldsItNoLongerThanItsBound) {
  std::vector<size_t> counts;
  {
    yarl_test::XRelay relay(*server_);
    ASSERT_EQ(open(relay, kHang), "opened");
    for (const std::vector<std::string>& names : relay.requests()) counts.push_back(names.size());
  }
  // The host's, the two selections', the keymap asker's and reader's.
  ASSERT_EQ(counts.size(), 5u);
  for (int connection = 0; connection < 5; ++connection) {
    for (size_t index = 0; index < counts[static_cast<size_t>(connection)]; ++index) {
      yarl_test::XRelay relay(*server_, {.connection = connection, .index = index});
      const std::string outcome = open(relay, 500ms);
      const bool held = relay.resume();
      const std::vector<std::vector<std::string>> names = relay.requests();
      const auto which = static_cast<size_t>(connection);
      const std::string at = names.size() > which && names[which].size() > index ? names[which][index] : "(not sent)";
      const std::string point = std::to_string(connection) + "." + std::to_string(index) + " " + at;
      EXPECT_TRUE(held || !relay.stopped()) << point << ": the open waited for the stopped connection";
      RecordProperty(point, outcome);
    }
  }
}

class XHostLostTest : public testing::Test {
 protected:
  void SetUp() override {
    appkit::Application::reset();
    host = x11::Host::open(server.display().c_str());
    host->setLostHandler([this](const char* why) {
      ++lost;
      reason = why;
    });
  }
  void TearDown() override {
    if (window) window->release();
    host.reset();
    appkit::Application::reset();
  }
  // Shows the window and lets the host put it on the server.
  void show(double width = 100, double height = 100) {
    window = new appkit::Window(makeRect(0, 0, width, height), appkit::kWindowStyleTitled);
    window->setReleasedWhenClosed(false);
    window->makeKeyAndOrderFront(nullptr);
    (void)runloop::RunLoop::current().runOnce(0);
  }

  yarl_test::Xvfb server;
  InstalledHost host;
  int lost = 0;
  std::string reason;
  appkit::Window* window = nullptr;
};

// A server that goes away: the handler hears once why, the host sends
// nothing more, and the loop sleeps instead of spinning on the dead
// descriptor.
TEST_F(XHostLostTest, TheServerEndingIsReportedOnceAndTheLoopSleeps) {
  show();
  runloop::RunLoop& loop = runloop::RunLoop::current();
  ASSERT_GE(server.kill(), 0);
  const auto end = std::chrono::steady_clock::now() + kHang;
  while (!lost && std::chrono::steady_clock::now() < end) (void)loop.runOnce(50);
  ASSERT_EQ(lost, 1);
  EXPECT_FALSE(host->connected());
  // Said as what it was: the server's end, not a fault of the program.
  EXPECT_EQ(reason, "the X server closed the connection");
  // Showing, hiding and drawing go on in memory only.
  window->setTitle("after");
  window->orderOut(nullptr);
  window->makeKeyAndOrderFront(nullptr);
  const uint64_t turns = loop.turns();
  (void)loop.runOnce(200);
  EXPECT_LE(loop.turns() - turns, 2u) << "the loop spins";
  EXPECT_EQ(lost, 1);
}

// Another client destroys a window of the program (a window manager's
// kill, a person's tool): nothing can show the program any more, so the
// display counts as lost, once; a forged notification of it is no loss.
TEST_F(XHostLostTest, AWindowDestroyedByAnotherClientIsALostDisplay) {
  show();
  const xcb_window_t id = host->xWindowFor(window);
  yarl_test::XClient client(server.display());
  client.waitForMapState(id, XCB_MAP_STATE_VIEWABLE, kHang);
  xcb_destroy_notify_event_t forged{};
  forged.response_type = XCB_DESTROY_NOTIFY;
  forged.event = id;
  forged.window = id;
  xcb_send_event(client.connection(), 0, id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&forged));
  client.sync();
  (void)runloop::RunLoop::current().runOnce(200);
  EXPECT_EQ(lost, 0);
  client.destroyWindow(id);
  EXPECT_TRUE(pump([&] { return lost > 0; }));
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(reason, "another client destroyed the program's window");
  EXPECT_FALSE(host->connected());
}

// A server that stops answering once the window shows (SIGSTOP) is slow,
// not lost: what the host sends needs no answer, and the one question it
// has, whether the server answers again after a new keymap was notified,
// is answered when it wakes; meanwhile the loop turns and the display
// stays.  Then the keymap is read.
TEST_F(XHostLostTest, AStoppedServerIsNoLossAndTheNewKeymapIsReadWhenItWakes) {
  host->setReplyLimit(std::chrono::milliseconds(500));
  show();
  const xcb_window_t id = host->xWindowFor(window);
  const long reads = host->keymapReads();
  {
    yarl_test::XClient client(server.display());
    client.waitForMapState(id, XCB_MAP_STATE_VIEWABLE, kHang);
    // A new keymap, whose notification is on its way to the host when the
    // server stops.
    client.addKey(XKB_KEY_dead_grave);
    client.sync();
  }
  ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
  plat::ScopeExit wake([this] { ::kill(server.pid(), SIGCONT); });
  window->setTitle("Renamed while the server sleeps");
  // Turns of the loop well past the reply bound: nothing waits for it.
  runloop::RunLoop& loop = runloop::RunLoop::current();
  const uint64_t turns = loop.turns();
  const auto sleeping = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < sleeping) {
    (void)loop.runOnce(20);
    appkit::inject::handleQueued();
  }
  EXPECT_GT(loop.turns() - turns, 10u);
  // The server's output says whether it ended meanwhile (a crash).
  EXPECT_TRUE(reason.empty()) << reason << "; the server's output:\n" << server.serverLog();
  EXPECT_TRUE(host->connected());
  EXPECT_EQ(host->keymapReads(), reads);
  ASSERT_EQ(::kill(server.pid(), SIGCONT), 0);
  EXPECT_TRUE(pump([&] { return host->keymapReads() > reads; }));
  EXPECT_TRUE(reason.empty()) << reason;
}

// Hears the end of an alert run as a sheet.
class SheetEnd : public objc::Object, public appkit::AlertDidEndReceiver {
 public:
  void alertDidEnd(appkit::Alert*, long returnCode, void*) override { code = returnCode; }
  long code = 0;

 protected:
  ~SheetEnd() override = default;
};

// After the loss nobody can see an alert: run modal or as a sheet, it
// answers at once with its first button instead of waiting for a person.
// (A modal wait would never end: the suite's time-out says so.)
TEST_F(XHostLostTest, AlertsAfterTheLossAnswerWithTheirFirstButton) {
  show(300, 200);
  ASSERT_GE(server.kill(), 0);
  ASSERT_TRUE(pump([&] { return lost > 0; }));

  auto alert = [] {
    objc::Ref<appkit::Alert> a = objc::adopt(new appkit::Alert);
    a->setMessageText("The display went away");
    a->addButtonWithTitle("Quit");
    a->addButtonWithTitle("Wait");
    return a;
  };
  EXPECT_EQ(alert()->runModal(), appkit::kAlertFirstButtonReturn);

  const objc::Ref<SheetEnd> end = objc::adopt(new SheetEnd);
  const objc::Ref<appkit::Alert> sheet = alert();
  sheet->beginSheetModalForWindow(window, end.get(), appkit::selector("alertDidEnd:returnCode:contextInfo:"), nullptr);
  EXPECT_TRUE(pump([&] { return end->code != 0; }));
  EXPECT_EQ(end->code, appkit::kAlertFirstButtonReturn);
}

}  // namespace

// The test client against a real X server: windows it finds and waits
// for, their place and pixels, and input injected through XTEST arriving
// at a window of the test's own exactly as sent.  The window belongs to a
// second client, as the program's window would.

#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "qocore/base/plat/ScopeExit.h"
#include "testing/RunUntil.h"
#include "testing/XClient.h"
#include "testing/Xvfb.h"

namespace yarl_test {

// GoogleTest's text for a geometry that differs.
void PrintTo(const XGeometry& g, std::ostream* os) {
  *os << "(" << g.x << ", " << g.y << ") " << g.width << " x " << g.height;
}

namespace {

using std::chrono::milliseconds;

// The tests' one bound, which only a hang reaches on a loaded machine.
constexpr milliseconds kWait = kRunUntilBound;

// One server for the suite: starting one costs more than most cases.
class XClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<Xvfb>(); }
  static void TearDownTestSuite() { server_.reset(); }
  static const std::string& display() { return server_->display(); }

 private:
  static inline std::unique_ptr<Xvfb> server_;
};

// A plain window of the owner's: created with a background colour and the
// events it selects, destroyed at the end.
class TestWindow {
 public:
  TestWindow(XClient& owner, xcb_window_t parent, int x, int y, int width, int height, uint32_t background,
             uint32_t events)
      : owner_(owner), id_(::xcb_generate_id(owner.connection())) {
    const uint32_t values[] = {background, events};
    ::xcb_create_window(owner.connection(), XCB_COPY_FROM_PARENT, id_, parent, static_cast<int16_t>(x),
                        static_cast<int16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, owner.screen().root_visual,
                        XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  }
  ~TestWindow() {
    ::xcb_destroy_window(owner_.connection(), id_);
    try {
      owner_.sync();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "destroying window " << id_ << ": " << e.what();
    }
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  xcb_window_t id() const { return id_; }
  void setText(xcb_atom_t property, xcb_atom_t type, std::string_view text) {
    ::xcb_change_property(owner_.connection(), XCB_PROP_MODE_REPLACE, id_, property, type, 8,
                          static_cast<uint32_t>(text.size()), text.data());
  }
  void takePartInDelete() {
    const xcb_atom_t deleteWindow = owner_.atom("WM_DELETE_WINDOW");
    ::xcb_change_property(owner_.connection(), XCB_PROP_MODE_REPLACE, id_, owner_.atom("WM_PROTOCOLS"), XCB_ATOM_ATOM,
                          32, 1, &deleteWindow);
  }
  void map() { ::xcb_map_window(owner_.connection(), id_); }

 private:
  XClient& owner_;
  xcb_window_t id_;
};

// Runs `action` on a thread of its own once `observer` has selected
// `mask` on `window`, that is once a wait of the observer's is under way
// (the server reports every client's selections together).
class WhenSelected {
 public:
  WhenSelected(xcb_window_t window, uint32_t mask, const std::string& display, std::function<void(XClient&)> action)
      : thread_([=, this] {
          try {
            XClient actor(display);
            const auto deadline = std::chrono::steady_clock::now() + kWait;
            while (std::chrono::steady_clock::now() < deadline) {
              xcb_generic_error_t* error = nullptr;
              x11::Reply<xcb_get_window_attributes_reply_t> attributes(::xcb_get_window_attributes_reply(
                  actor.connection(), ::xcb_get_window_attributes(actor.connection(), window), &error));
              std::free(error);
              if (attributes && (attributes->all_event_masks & mask) == mask) {
                action(actor);
                actor.sync();
                return;
              }
              std::this_thread::sleep_for(milliseconds(5));
            }
            failure_ = "the wait never selected its events";
          } catch (const std::exception& e) {
            failure_ = e.what();
          }
        }) {}
  ~WhenSelected() { join(); }
  // The thread's failure, empty when it acted.
  std::string join() {
    if (thread_.joinable()) thread_.join();
    return failure_;
  }

 private:
  std::string failure_;
  std::thread thread_;
};

// ---- Connecting ----

TEST_F(XClientTest, ConnectsToALocalDisplayOnlyAndSaysWhyNot) {
  struct Case {
    std::string display;
    const char* message;
  };
  const Case cases[] = {
      {"", "not a local display name"},
      {"localhost:0", "not a local display name"},
      {":", "not a local display name"},
      {":-1", "not a local display name"},
      {":0.x", "not a local display name"},
      {":1 ", "not a local display name"},
      {":70000", "not a local display name"},
      // Xvfb never takes a number this high (-displayfd starts low).
      {":59000", "Cannot open the X display :59000 ("},
      {display() + ".1", "has no screen 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    try {
      XClient client(c.display, kWait);
      ADD_FAILURE() << "connected";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  XClient screenZero(display() + ".0");
  screenZero.sync();
}

// A server that stops answering ends every call at its limit, the
// connection's setup included, instead of hanging the test.
TEST(XClientBounds, AServerThatStopsAnsweringFailsTheCallAtItsLimit) {
  Xvfb server;
  XClient client(server.display(), milliseconds(500));
  ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
  plat::ScopeExit resume([&] { ::kill(server.pid(), SIGCONT); });
  const auto start = std::chrono::steady_clock::now();
  try {
    client.sync();
    ADD_FAILURE() << "a stopped server answered";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("sync (GetInputFocus): no answer in time (a call may take 500 ms"),
              std::string::npos)
        << e.what();
  }
  try {
    XClient late(server.display(), milliseconds(500));
    ADD_FAILURE() << "a stopped server accepted a client";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("The X display " + server.display() + " does not answer"), std::string::npos)
        << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, kWait);
}

// ---- Windows ----

TEST_F(XClientTest, FindsTopLevelWindowsByTitleOrClass) {
  XClient owner(display());
  XClient finder(display());
  TestWindow named(owner, owner.root(), 10, 10, 50, 50, 0, 0);
  named.setText(owner.atom("_NET_WM_NAME"), owner.atom("UTF8_STRING"), "Zürich Setup");
  named.setText(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "Setup");
  named.setText(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, std::string_view("setup\0Yarl\0", 11));
  TestWindow child(owner, named.id(), 1, 1, 5, 5, 0, 0);
  child.setText(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "Inner");
  owner.sync();
  struct Case {
    const char* name;
    XWindowMatch match;
    bool found;
  };
  // clang-format off
  const Case cases[] = {
      {"Zürich Setup", XWindowMatch::Title,        true},
      {"Setup",        XWindowMatch::Title,        true},
      {"setup",        XWindowMatch::Class,        true},
      {"Yarl",         XWindowMatch::Class,        true},
      {"Yarl",         XWindowMatch::TitleOrClass, true},
      {"Setup",        XWindowMatch::TitleOrClass, true},
      {"Yarl",         XWindowMatch::Title,        false},
      {"Setup",        XWindowMatch::Class,        false},
      {"Zürich",       XWindowMatch::Title,        false},
      {"setupYarl",    XWindowMatch::Class,        false},
      {"Inner",        XWindowMatch::Title,        false},  // not top-level
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<xcb_window_t> found = finder.findWindows(c.name, c.match);
    EXPECT_EQ(found, c.found ? std::vector<xcb_window_t>{named.id()} : std::vector<xcb_window_t>{});
  }
}

// The wait looks again when the server reports a change, so a window
// named after the wait began is found; one that never comes ends the
// wait at its limit and leaves the client usable.
TEST_F(XClientTest, WaitsForAWindowNamedLater) {
  XClient owner(display());
  XClient finder(display());
  TestWindow window(owner, owner.root(), 10, 10, 50, 50, 0, 0);
  owner.sync();
  WhenSelected nameIt(window.id(), XCB_EVENT_MASK_PROPERTY_CHANGE, display(), [&](XClient& actor) {
    ::xcb_change_property(actor.connection(), XCB_PROP_MODE_REPLACE, window.id(), XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                          5, "Later");
  });
  EXPECT_EQ(finder.waitForWindow("Later", kWait), window.id());
  EXPECT_EQ(nameIt.join(), "");

  try {
    finder.waitForWindow("Never", milliseconds(300));
    ADD_FAILURE() << "found a window that does not exist";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no top-level window with title \"Never\" within 300 ms"), std::string::npos)
        << e.what();
  }
  finder.sync();
}

TEST_F(XClientTest, WaitsForAMapStateAndAProperty) {
  XClient owner(display());
  XClient watcher(display());
  TestWindow window(owner, owner.root(), 10, 10, 50, 50, 0, 0);
  owner.sync();
  EXPECT_EQ(watcher.mapState(window.id()), XCB_MAP_STATE_UNMAPPED);
  WhenSelected mapIt(window.id(), XCB_EVENT_MASK_STRUCTURE_NOTIFY, display(),
                     [&](XClient& actor) { ::xcb_map_window(actor.connection(), window.id()); });
  watcher.waitForMapState(window.id(), XCB_MAP_STATE_VIEWABLE, kWait);
  EXPECT_EQ(mapIt.join(), "");
  EXPECT_EQ(watcher.mapState(window.id()), XCB_MAP_STATE_VIEWABLE);

  const xcb_atom_t state = watcher.atom("YARL_TEST_STATE");
  window.setText(state, XCB_ATOM_STRING, "busy");
  owner.sync();
  EXPECT_EQ(watcher.property(window.id(), "YARL_TEST_STATE"), std::optional<std::string>("busy"));
  EXPECT_EQ(watcher.property(window.id(), "YARL_TEST_ABSENT"), std::nullopt);
  WhenSelected finish(window.id(), XCB_EVENT_MASK_PROPERTY_CHANGE, display(), [&](XClient& actor) {
    ::xcb_change_property(actor.connection(), XCB_PROP_MODE_REPLACE, window.id(), state, XCB_ATOM_STRING, 8, 4, "done");
  });
  const auto done = [](const std::optional<std::string>& v) { return v == "done"; };
  EXPECT_EQ(watcher.waitForProperty(window.id(), "YARL_TEST_STATE", done, kWait), std::optional<std::string>("done"));
  EXPECT_EQ(finish.join(), "");

  try {
    watcher.waitForMapState(window.id(), XCB_MAP_STATE_UNMAPPED, milliseconds(300));
    ADD_FAILURE() << "a shown window read as hidden";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("did not reach map state 0 within 300 ms"), std::string::npos) << e.what();
  }
}

// A property of 32-bit items reads as its words in order; one the window
// lacks reads as none, and one that is no whole number of items throws.
TEST_F(XClientTest, ReadsAPropertyOfWordsWholeOrNotAtAll) {
  XClient owner(display());
  XClient reader(display());
  TestWindow window(owner, owner.root(), 10, 10, 50, 50, 0, 0);
  const xcb_atom_t name = owner.atom("YARL_TEST_WORDS");
  struct Case {
    const char* what;
    uint8_t format;
    std::string bytes;                           // none: the property is deleted
    std::optional<std::vector<uint32_t>> words;  // nullopt: throws
  };
  const uint32_t two[] = {0x12345678u, 7u};
  const Case cases[] = {
      {"two words", 32, std::string(reinterpret_cast<const char*>(two), sizeof two),
       std::vector<uint32_t>{0x12345678u, 7u}},
      {"absent", 32, "", std::vector<uint32_t>{}},
      {"five bytes", 8, "abcde", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.bytes.empty()) {
      ::xcb_delete_property(owner.connection(), window.id(), name);
    } else {
      ::xcb_change_property(owner.connection(), XCB_PROP_MODE_REPLACE, window.id(), name, XCB_ATOM_INTEGER, c.format,
                            static_cast<uint32_t>(c.bytes.size() / (c.format / 8)), c.bytes.data());
    }
    owner.sync();
    try {
      const std::vector<uint32_t> words = reader.propertyWords(window.id(), "YARL_TEST_WORDS");
      EXPECT_EQ(std::optional<std::vector<uint32_t>>(words), c.words);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(c.words, std::nullopt) << e.what();
      EXPECT_NE(std::string(e.what()).find("has 5 bytes, not whole 32-bit items"), std::string::npos) << e.what();
    }
  }
}

TEST_F(XClientTest, GeometryIsInRootCoordinates) {
  XClient owner(display());
  XClient reader(display());
  TestWindow top(owner, owner.root(), 100, 80, 200, 150, 0, 0);
  TestWindow inner(owner, top.id(), 10, 20, 30, 40, 0, 0);
  TestWindow innermost(owner, inner.id(), 3, 4, 5, 6, 0, 0);
  owner.sync();
  EXPECT_EQ(reader.geometry(top.id()), (XGeometry{100, 80, 200, 150}));
  EXPECT_EQ(reader.geometry(inner.id()), (XGeometry{110, 100, 30, 40}));
  EXPECT_EQ(reader.geometry(innermost.id()), (XGeometry{113, 104, 5, 6}));
}

// Every pixel is read from its place: a window of one colour with a
// smaller one of another colour off its centre, so that swapped channels,
// rows or columns would show.
TEST_F(XClientTest, ImageReadsEveryPixelInItsColour) {
  XClient owner(display());
  XClient reader(display());
  constexpr uint32_t kOuter = 0x336699, kInner = 0xCC2211;
  TestWindow outer(owner, owner.root(), 30, 40, 64, 48, kOuter, 0);
  TestWindow inner(owner, outer.id(), 40, 8, 16, 24, kInner, 0);
  inner.map();
  outer.map();
  owner.sync();
  reader.waitForMapState(inner.id(), XCB_MAP_STATE_VIEWABLE, kWait);
  const GoldenImage image = reader.image(outer.id());
  ASSERT_EQ(image.width, 64);
  ASSERT_EQ(image.height, 48);
  ASSERT_EQ(image.pixels.size(), 64u * 48u);
  long wrong = 0;
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      const bool inside = x >= 40 && x < 56 && y >= 8 && y < 32;
      const uint32_t expected = 0xFF000000u | (inside ? kInner : kOuter);
      if (image.pixels[static_cast<size_t>(y) * 64 + static_cast<size_t>(x)] != expected && wrong++ < 3)
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex
                      << image.pixels[static_cast<size_t>(y) * 64 + static_cast<size_t>(x)];
    }
  }
  EXPECT_EQ(wrong, 0);
}

// WM_DELETE_WINDOW reaches the window's owner as a window manager sends
// it; a window that does not take part in it is not asked.
TEST_F(XClientTest, CloseWindowSendsWmDeleteWindowToTheOwner) {
  XClient owner(display());
  XClient closer(display());
  TestWindow window(owner, owner.root(), 10, 10, 50, 50, 0, 0);
  window.takePartInDelete();
  TestWindow deaf(owner, owner.root(), 70, 10, 50, 50, 0, 0);
  owner.sync();

  closer.closeWindow(window.id());
  const XEvent event = owner.nextEvent(kWait);
  ASSERT_EQ(event->response_type & 0x7F, XCB_CLIENT_MESSAGE);
  const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
  EXPECT_EQ(message->window, window.id());
  EXPECT_EQ(message->type, owner.atom("WM_PROTOCOLS"));
  EXPECT_EQ(message->format, 32);
  EXPECT_EQ(message->data.data32[0], owner.atom("WM_DELETE_WINDOW"));

  try {
    closer.closeWindow(deaf.id());
    ADD_FAILURE() << "asked a window that does not take part";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("does not list WM_DELETE_WINDOW"), std::string::npos) << e.what();
  }
  owner.sync();
  EXPECT_EQ(owner.queuedEvent(), nullptr);
}

// A request the server refuses names its X error, and the client goes on.
TEST_F(XClientTest, ARefusedRequestNamesItsErrorAndTheClientGoesOn) {
  XClient owner(display());
  XClient reader(display());
  xcb_window_t gone;
  {
    TestWindow window(owner, owner.root(), 10, 10, 50, 50, 0, 0);
    gone = window.id();
  }
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* error;
  };
  const Case cases[] = {
      {"geometry", [&] { reader.geometry(gone); }, "GetGeometry: X error 9 (BadDrawable)"},
      {"image", [&] { reader.image(gone); }, "GetGeometry: X error 9 (BadDrawable)"},
      {"property", [&] { reader.property(gone, "WM_NAME"); }, "GetProperty: X error 3 (BadWindow)"},
      {"map state", [&] { reader.mapState(gone); }, "GetWindowAttributes: X error 3 (BadWindow)"},
      {"close", [&] { reader.closeWindow(gone); }, "GetProperty: X error 3 (BadWindow)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "answered for a window that is gone";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    reader.sync();
  }
}

// ---- Input ----

std::string keysymName(uint32_t keysym) {
  char name[64];
  if (::xkb_keysym_get_name(keysym, name, sizeof name) <= 0) return "?";
  return name;
}

// The events a window received, one line each: pointer events with their
// window coordinates, key events with the keysym their key has unshifted.
std::vector<std::string> describe(XClient& owner) {
  std::vector<std::string> lines;
  while (XEvent event = owner.queuedEvent()) {
    const int type = event->response_type & 0x7F;
    // Every client hears when the device behind the core keyboard changes
    // (XTEST's own keyboard takes over at its first key): no input.
    if (type == XCB_MAPPING_NOTIFY) continue;
    if (type == XCB_MOTION_NOTIFY || type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
      const auto* e = reinterpret_cast<const xcb_button_press_event_t*>(event.get());
      const char* kind = type == XCB_MOTION_NOTIFY ? "motion" : type == XCB_BUTTON_PRESS ? "press" : "release";
      lines.push_back(std::string(kind) + " " + std::to_string(e->detail) + " at " + std::to_string(e->event_x) + "," +
                      std::to_string(e->event_y) + " state " + std::to_string(e->state));
    } else if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
      const auto* e = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
      lines.push_back(std::string(type == XCB_KEY_PRESS ? "key-press " : "key-release ") +
                      keysymName(owner.keysymOf(e->detail, false)) + " state " + std::to_string(e->state));
    } else {
      lines.push_back("event " + std::to_string(event->response_type));
    }
  }
  return lines;
}

// Each input reaches the window as exactly these events, in order.  The
// pointer starts outside the window; coordinates on the screen are the
// window's plus (100, 80).
TEST_F(XClientTest, InjectedInputArrivesExactlyAsSent) {
  XClient owner(display());
  XClient driver(display());
  TestWindow window(owner, owner.root(), 100, 80, 200, 150, 0x808080,
                    XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE);
  window.map();
  owner.sync();
  driver.waitForMapState(window.id(), XCB_MAP_STATE_VIEWABLE, kWait);
  driver.motion(5, 5);
  ::xcb_set_input_focus(driver.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, window.id(), XCB_CURRENT_TIME);
  driver.sync();
  owner.sync();
  ASSERT_EQ(describe(owner), std::vector<std::string>{});

  constexpr int kShift = XCB_MOD_MASK_SHIFT, kControl = XCB_MOD_MASK_CONTROL, kButton1 = XCB_BUTTON_MASK_1;
  const std::string shift = std::to_string(kShift), control = std::to_string(kControl);
  struct Case {
    const char* what;
    std::function<void()> input;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"click",
       [&] { driver.click(150, 120); },
       {"motion 0 at 50,40 state 0", "press 1 at 50,40 state 0",
        "release 1 at 50,40 state " + std::to_string(kButton1)}},
      {"right click",
       [&] { driver.click(299, 229, 3); },
       {"motion 0 at 199,149 state 0", "press 3 at 199,149 state 0",
        "release 3 at 199,149 state " + std::to_string(XCB_BUTTON_MASK_3)}},
      {"move", [&] { driver.motion(100, 80); }, {"motion 0 at 0,0 state 0"}},
      {"move out", [&] { driver.motion(400, 400); }, {}},
      {"press held through a move",
       [&] {
         driver.motion(110, 90);
         driver.buttonPress(1);
         driver.motion(120, 95);
         driver.buttonRelease(1);
       },
       {"motion 0 at 10,10 state 0", "press 1 at 10,10 state 0", "motion 0 at 20,15 state " + std::to_string(kButton1),
        "release 1 at 20,15 state " + std::to_string(kButton1)}},
      {"key", [&] { driver.key('a'); }, {"key-press a state 0", "key-release a state 0"}},
      {"key with control",
       [&] { driver.key('a', XModifiers::Control); },
       {"key-press Control_L state 0", "key-press a state " + control, "key-release a state " + control,
        "key-release Control_L state " + control}},
      {"shifted keysym",
       [&] { driver.key('A'); },
       {"key-press Shift_L state 0", "key-press a state " + shift, "key-release a state " + shift,
        "key-release Shift_L state " + shift}},
      {"named key",
       [&] { driver.key(XKB_KEY_Tab, XModifiers::Shift); },
       {"key-press Shift_L state 0", "key-press Tab state " + shift, "key-release Tab state " + shift,
        "key-release Shift_L state " + shift}},
      {"text",
       [&] { driver.typeText("Hi 1!\n"); },
       {"key-press Shift_L state 0", "key-press h state " + shift, "key-release h state " + shift,
        "key-release Shift_L state " + shift, "key-press i state 0", "key-release i state 0", "key-press space state 0",
        "key-release space state 0", "key-press 1 state 0", "key-release 1 state 0", "key-press Shift_L state 0",
        "key-press 1 state " + shift, "key-release 1 state " + shift, "key-release Shift_L state " + shift,
        "key-press Return state 0", "key-release Return state 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.input();
    // The driver's input has been acted on; the owner's round trip
    // brings every event the server sent it before.
    owner.sync();
    EXPECT_EQ(describe(owner), c.events);
  }
}

TEST_F(XClientTest, InputThatCannotBeSentIsRefusedWhole) {
  XClient owner(display());
  XClient driver(display());
  TestWindow window(owner, owner.root(), 100, 80, 200, 150, 0, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE);
  window.map();
  owner.sync();
  driver.waitForMapState(window.id(), XCB_MAP_STATE_VIEWABLE, kWait);
  ::xcb_set_input_focus(driver.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, window.id(), XCB_CURRENT_TIME);
  driver.sync();
  struct Case {
    const char* what;
    std::function<void()> input;
    const char* message;
  };
  const Case cases[] = {
      {"keysym on no key", [&] { driver.key(0x1004e2d); }, "no key of the server's keyboard produces keysym 0x1004e2d"},
      {"character on no key", [&] { driver.typeText("ab\xE4\xB8\xAD"); },
       "no key of the server's keyboard types U+4e2d"},
      {"not UTF-8", [&] { driver.typeText("ab\xC3("); }, "the text to type is not UTF-8 (at byte 2)"},
      {"overlong UTF-8", [&] { driver.typeText("\xC0\xAF"); }, "not UTF-8"},
      {"button 0", [&] { driver.buttonPress(0); }, "no button 0"},
      {"coordinate", [&] { driver.motion(40000, 0); }, "is outside X coordinates"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.input();
      ADD_FAILURE() << "sent";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    owner.sync();
    EXPECT_EQ(describe(owner), std::vector<std::string>{});
  }
}

// A keysym no key had goes on a free key: this client types it at once,
// and every client that reads the keyboard afterwards finds it there.
TEST_F(XClientTest, AKeysymPutOnAFreeKeyIsTypedByIt) {
  XClient driver(display());
  ASSERT_FALSE(driver.keyFor(XKB_KEY_dead_acute)) << "the server's keyboard has it already";
  const xcb_keycode_t code = driver.addKey(XKB_KEY_dead_acute);
  // The driver answers from the mapping it keeps; a client connected
  // afterwards reads the server's.
  XClient reader(display());
  for (XClient* client : {&driver, &reader}) {
    SCOPED_TRACE(client == &driver ? "the client that added it" : "a client connected afterwards");
    const std::optional<XClient::KeyStroke> stroke = client->keyFor(XKB_KEY_dead_acute);
    ASSERT_TRUE(stroke);
    EXPECT_EQ(stroke->keycode, code);
    EXPECT_FALSE(stroke->shift);
  }
  XClient owner(display());
  TestWindow window(owner, owner.root(), 100, 80, 200, 150, 0, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE);
  window.map();
  owner.sync();
  driver.waitForMapState(window.id(), XCB_MAP_STATE_VIEWABLE, kWait);
  driver.setInputFocus(window.id());
  driver.key(XKB_KEY_dead_acute);
  owner.sync();
  EXPECT_EQ(describe(owner),
            (std::vector<std::string>{"key-press dead_acute state 0", "key-release dead_acute state 0"}));
}

// ---- As a window manager ----

// One client at a time redirects the root; the messages other clients
// send the root for a window manager reach it, and a wait for one kind
// passes over the others.
TEST_F(XClientTest, RedirectsTheRootAsAWindowManagerAndHearsItsMessages) {
  XClient manager(display());
  XClient program(display());
  manager.redirectRoot();
  try {
    program.redirectRoot();
    ADD_FAILURE() << "a second client redirected the root";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("BadAccess"), std::string::npos) << e.what();
  }
  const auto send = [&](const char* type, uint32_t first) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = program.root();
    message.type = program.atom(type);
    message.data.data32[0] = first;
    ::xcb_send_event(program.connection(), 0, program.root(),
                     XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                     reinterpret_cast<const char*>(&message));
  };
  send("_NET_WM_STATE", 7);
  send("_NET_ACTIVE_WINDOW", 1);
  program.sync();
  const xcb_client_message_event_t heard = manager.waitForClientMessage("_NET_ACTIVE_WINDOW", kWait);
  EXPECT_EQ(heard.data.data32[0], 1u);
}

}  // namespace
}  // namespace yarl_test

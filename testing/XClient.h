#pragma once
// yarl_test::XClient: an X client for tests, over xcb, that finds the
// windows of the program under test, reads them, and drives them with real
// input injected through the server's XTEST extension, as a person's mouse
// and keyboard would.
//
// Every call is bounded as a whole by the client's limit (the waits by the
// one they are given) and throws std::runtime_error saying what failed.  A
// wait that sees nothing happen in time throws and leaves the client
// usable; a server that stops answering in the middle of a call has the
// connection shut down at the call's deadline (xcb itself waits without a
// limit), and every later call throws too.  Each injecting call makes a
// round trip before it returns, so the server has acted on the input when
// it returns, and an error the server reports is thrown there; the
// destructor makes one more before it disconnects, since a request sent
// just before disconnecting can be lost.
//
// The waits consume this connection's events: a test that owns a window
// of its own reads that window's events through a second client
// (nextEvent).  The waits add to the events a client selected on a
// window, never take any away.  From the first client on, the process
// ignores SIGPIPE when it had the default action: a server that ends on
// purpose must make a request fail, not end the test.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/x11/Xcb.h"
#include "testing/GoldenImage.h"
#include "testing/RunUntil.h"

namespace yarl_test {

// A window's place on the screen: its origin in root coordinates and its
// size, without the border.
struct XGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const XGeometry&) const = default;
};

// Modifier keys held around a key press: a bit set.
enum class XModifiers : unsigned { None = 0, Shift = 1, Control = 2 };
constexpr XModifiers operator|(XModifiers a, XModifiers b) {
  return static_cast<XModifiers>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool has(XModifiers set, XModifiers m) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(m)) != 0;
}

// Which of a window's properties a search compares.
enum class XWindowMatch {
  Title,         // _NET_WM_NAME (UTF-8), or WM_NAME
  Class,         // either part of WM_CLASS: the instance or the class name
  TitleOrClass,  // either of the above
};

// An event of the client's, freed with it.
using XEvent = x11::Event;

// A call's bound unless one is given: the tests' one bound, which only a
// server that stopped answering reaches.
constexpr std::chrono::milliseconds kXDefaultLimit = kRunUntilBound;

// What a selection's owner puts on the requestor's property.
struct XSelectionAnswer {
  std::string type;  // an atom's name
  uint8_t format = 8;
  std::string bytes;  // whole units of the format
  // Above 0: sent in chunks of this many bytes (INCR), each once the
  // requestor deleted the one before.
  size_t chunk = 0;
  // The size such a transfer announces, which is only a lower bound; the
  // whole size when 0.
  uint32_t announced = 0;
  // False names the property in the answer without setting it.
  bool setProperty = true;
  // How long each chunk is put after the requestor asked for it: an owner
  // that is slow.
  std::chrono::milliseconds pause{0};
  // What such a transfer's announcement holds instead of the size: an
  // owner that announces it another way, or not at all.
  struct Announcement {
    uint8_t format;
    std::string bytes;  // whole units of the format
  };
  std::optional<Announcement> announcement{};
  // Called before each chunk is put, once the requestor asked for it,
  // with its number from 0 (the empty last one too), on the owner's
  // thread: a test holds the owner there, as an owner that stalls.
  std::function<void(size_t chunk)> beforeChunk{};
};

// A selection's value as a requestor read it.
struct XSelectionValue {
  std::string type;  // the atom's name
  uint8_t format = 0;
  std::string bytes;
  bool incremental = false;  // it came in chunks
};

class XClient {
 public:
  // Connects to `display` (":N" or ":N.S": local only) through the xcb
  // layer's x11::Connection, which presents the display's cookie from the
  // Xauthority file ($XAUTHORITY, else ~/.Xauthority) when that holds one.
  // Throws std::runtime_error with the layer's words naming the display
  // and the cause when nothing listens there, the server refuses or does
  // not answer within `limit`; `limit` then bounds each later call too.
  explicit XClient(const std::string& display, std::chrono::milliseconds limit = kXDefaultLimit);
  // A round trip, then the disconnection.
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  xcb_connection_t* connection() const { return c_; }
  const xcb_screen_t& screen() const { return *screen_; }
  xcb_window_t root() const { return screen_->root; }

  // A round trip (GetInputFocus): every request sent before it has been
  // acted on, and every event the server sent before its answer has been
  // read.
  void sync();
  xcb_atom_t atom(std::string_view name);

  // ---- Windows ----

  // The top-level windows (the root's children) whose title or class is
  // `name`, bottom first.
  std::vector<xcb_window_t> findWindows(std::string_view name, XWindowMatch match = XWindowMatch::Title);
  // Waits until a top-level window matching `name` exists and returns it
  // (the topmost when there are several).  The wait follows the server's
  // events (a window made, a property changed), not a clock; it throws
  // when none appeared within `limit`.
  xcb_window_t waitForWindow(std::string_view name, std::chrono::milliseconds limit,
                             XWindowMatch match = XWindowMatch::Title);
  // The window's attribute map_state (XCB_MAP_STATE_UNMAPPED, _UNVIEWABLE
  // or _VIEWABLE); waitForMapState waits until it is `state`, following
  // the window's own map and unmap events (an ancestor's send none: it is
  // meant for top-level windows).
  uint8_t mapState(xcb_window_t window);
  void waitForMapState(xcb_window_t window, uint8_t state, std::chrono::milliseconds limit);
  // A property's value bytes (at most 256 KiB; a longer one throws),
  // whatever its type; nullopt when the window does not have it.
  std::optional<std::string> property(xcb_window_t window, std::string_view name);
  // A property of 32-bit items (windows, atoms, numbers) as its words;
  // none when the window does not have it.  Throws when its length is not
  // a whole number of 4-byte units.
  std::vector<uint32_t> propertyWords(xcb_window_t window, std::string_view name);
  // Waits until `done` accepts the property's value (nullopt: absent)
  // and returns that value.
  std::optional<std::string> waitForProperty(xcb_window_t window, std::string_view name,
                                             const std::function<bool(const std::optional<std::string>&)>& done,
                                             std::chrono::milliseconds limit);
  XGeometry geometry(xcb_window_t window);
  // The window's pixels (GetImage, ZPixmap, a TrueColor visual at 16 or 32
  // bits a pixel) as ARGB32 words, each channel read through the visual's
  // mask and scaled to 8 bits; only depth 32 carries alpha, any other
  // reads as opaque.  The window must be shown and lie inside the screen,
  // as GetImage requires.
  GoldenImage image(xcb_window_t window);

  // ---- Input, through XTEST ----

  void motion(int x, int y);  // root coordinates
  void buttonPress(int button);
  void buttonRelease(int button);
  // Moves to (x, y), then presses and releases the button there.
  void click(int x, int y, int button = 1);
  // Presses and releases the key that produces `keysym` in the server's
  // keyboard mapping, inside presses of the modifiers' keys (and of Shift
  // when the keysym is on a key's shifted level).  Throws when no key
  // produces it.
  void key(uint32_t keysym, XModifiers modifiers = XModifiers::None);
  // Presses or releases the key that produces `keysym` (without Shift)
  // alone, as a person holds a key down and lets it go later; throws when
  // no key produces it.
  void keyPress(uint32_t keysym);
  void keyRelease(uint32_t keysym);
  // Presses and releases the key that produces `keysym` (without Shift),
  // as key() does, but from the server's own keyboard rather than XTEST's
  // (an XInput device event through XTEST).  The server tells its
  // keyboard's clients of a new keyboard whenever keys come from another
  // device than the last, its keymap unchanged.  Throws when the server
  // has no keyboard of its own.
  void keyFromOtherKeyboard(uint32_t keysym);
  // Types UTF-8 text key by key: every character must be on a key of the
  // mapping (ASCII is; line feed and tab type Return and Tab).
  void typeText(std::string_view utf8);
  // The key code that produces `keysym` and whether it takes Shift;
  // nullopt when no key does.  The keyboard mapping is read once, on first
  // use.
  struct KeyStroke {
    xcb_keycode_t keycode;
    bool shift;
  };
  std::optional<KeyStroke> keyFor(uint32_t keysym);
  // The keysym a key produces with or without Shift (0: none).
  uint32_t keysymOf(xcb_keycode_t keycode, bool shift);
  // Puts `keysym` for the moment on one key that produced nothing, the
  // same key every time (the first free one, taken at the first call), as
  // a typing tool binds a sign the layout lacks; answers its code.  Throws
  // when every key produces something.
  xcb_keycode_t bindForTheMoment(uint32_t keysym);
  // Puts `keysym` on a key that produced nothing (ChangeKeyboardMapping),
  // as a layout that has it would, and answers that key's code; throws
  // when every key produces something.  The server's keyboard stays so
  // until the server ends: a client that read the mapping before
  // (xkbcommon's keymap included) reads it anew to see the key.
  xcb_keycode_t addKey(uint32_t keysym);

  // Asks the window to close as a window manager's close button does: a
  // WM_PROTOCOLS client message carrying WM_DELETE_WINDOW, sent to the
  // window's owner.  Throws when the window's WM_PROTOCOLS does not name
  // WM_DELETE_WINDOW (a window manager would not ask it either).
  void closeWindow(xcb_window_t window);

  // Destroys a window, another client's too (DestroyWindow), as a window
  // manager's kill of it does; throws when the window does not exist.
  void destroyWindow(xcb_window_t window);

  // ---- As a window manager ----

  // Selects SubstructureRedirect and SubstructureNotify on the root, as a
  // window manager does: other clients' requests to map, move or restack
  // their top-level windows then come to this client instead of being
  // carried out, and so do the client messages sent to the root for a
  // window manager (_NET_ACTIVE_WINDOW).  Throws when another client
  // already redirects (BadAccess).  Ends when this client disconnects.
  void redirectRoot();
  // The next ClientMessage of the type (an atom's name) this client
  // receives; other events are passed over.  Throws when none arrives
  // within `limit`.
  xcb_client_message_event_t waitForClientMessage(std::string_view type, std::chrono::milliseconds limit);

  // ---- The keyboard focus ----

  // Gives the focus to `window`, to the root, to nobody (XCB_NONE) or to
  // whatever window the pointer is in (XCB_INPUT_FOCUS_POINTER_ROOT), as
  // a window manager or another client may at any time; when that window
  // goes away, the focus reverts to the pointer's.
  void setInputFocus(xcb_window_t window);
  // Shows a window of this client's own (input only, off the screen) and
  // gives it the focus: every other client's window loses it until this
  // client disconnects or gives it elsewhere.
  void focusOwnWindow();

  // ---- Selections, as another client ----

  // Takes the selection for a window of this client's own (made on first
  // use), at a server time; throws when the server gives it to nobody.
  void ownSelection(std::string_view selection);
  // The next SelectionRequest to this client; other events are passed
  // over.  Throws when none arrives within `limit`.
  xcb_selection_request_event_t waitForSelectionRequest(std::chrono::milliseconds limit);
  // Answers a request: sets the requestor's property as `answer` says and
  // names it in the SelectionNotify; nullopt refuses (names none).  A
  // transfer in chunks waits for each deletion within `limit` as a whole.
  void answerSelectionRequest(const xcb_selection_request_event_t& request,
                              const std::optional<XSelectionAnswer>& answer,
                              std::chrono::milliseconds limit = kXDefaultLimit);
  // Asks the selection's owner for `target` on a property of this
  // client's window and reads the answer, in chunks (INCR) too; nullopt
  // when the owner refuses.  Throws when the answer or a chunk does not
  // come within `limit` as a whole, or the value exceeds 64 MiB.  The
  // request carries `time` (a server time; CurrentTime unless given).
  std::optional<XSelectionValue> readSelection(std::string_view selection, std::string_view target,
                                               std::chrono::milliseconds limit,
                                               xcb_timestamp_t time = XCB_CURRENT_TIME);

  // ---- Events of this connection ----

  // The next event (or error) this connection receives; throws when none
  // arrives within `limit`.
  XEvent nextEvent(std::chrono::milliseconds limit);
  // The next event already read, without waiting; null when none.
  XEvent queuedEvent();

 private:
  using Clock = std::chrono::steady_clock;
  [[noreturn]] void fail(const std::string& what) const;
  // Throws when the connection has broken (or the watchdog broke it).
  void checkConnection(const char* what) const;
  // Owns a reply; throws the error its request got (read through the
  // pointer: the reply call that sets it may be evaluated after the
  // other arguments).
  template <typename Reply>
  x11::Reply<Reply> take(Reply* reply, xcb_generic_error_t** error, const char* what);
  void check(xcb_void_cookie_t checked, const char* what);
  // The next event of the connection; null at `deadline`.
  XEvent eventBefore(Clock::time_point deadline, const char* what);
  // Adds `mask` to the events this client selected on the window (a
  // test may have selected some of its own); nothing for a window gone.
  void selectEvents(xcb_window_t window, uint32_t mask);
  std::optional<std::string> propertyOf(xcb_window_t window, xcb_atom_t atom);
  std::vector<xcb_window_t> findBy(std::string_view name, XWindowMatch match, uint32_t selectOnEach);
  // `device` 0: the core devices' XTEST ones.
  void fakeInput(uint8_t type, uint8_t detail, int x, int y, const char* what, uint8_t device = 0);
  // The server's first keyboard that is neither a master nor XTEST's.
  uint8_t otherKeyboard();
  void loadKeyboard();
  void keyStroke(KeyStroke stroke, XModifiers modifiers);
  xcb_window_t ownWindow();
  std::string atomName(xcb_atom_t atom);

  std::string display_;
  std::chrono::milliseconds limit_;
  // Opened, bounded and its atoms cached by the xcb layer: its watchdog
  // bounds the calls into xcb, which waits without a limit for what it has
  // begun to read or write.
  x11::Connection connection_;
  xcb_connection_t* c_ = nullptr;
  const xcb_screen_t* screen_ = nullptr;
  bool xtestReady_ = false;
  // The core keyboard mapping, read on first use.
  xcb_keycode_t minKeycode_ = 0;
  uint8_t keysymsPerKeycode_ = 0;
  std::vector<uint32_t> keysyms_;
  // The key bindForTheMoment binds; 0 before its first call.
  xcb_keycode_t momentKey_ = 0;
  xcb_window_t window_ = 0;
};

}  // namespace yarl_test

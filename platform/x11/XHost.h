#pragma once
// The screen and the input behind the windowing stand-in on a Linux
// desktop: one X11 connection (xcb) that shows each of the application's
// windows as an X window of its content size and turns the person's mouse
// and keyboard (keysyms, text and compose through xkbcommon) into the same
// events the stand-in's injectors post.  The stand-in's view tree stays
// the one source of truth: X only shows a window's back buffer and brings
// input in.
//
// The connection's descriptor is a source of the main thread's run loop,
// so X events arrive as ordinary callouts, also inside modal loops.  What
// the server sends reaches the host through the connection's inbox
// (Inbox.h, which states the order everything is handed on in), a
// bounded number of events a turn; input is posted as it comes, and what
// the windows are told besides is queued behind it, once a turn
// (XInput.cpp).  Before each wait the host hands on what waits in the
// inbox and runs the display pass of every shown window with something
// marked, handing what it drew to the server: many changes between two
// waits cost one pass.
//
// A server that is slow to read is not a lost one (another client may
// hold a grab for as long as a person holds the mouse, or the server may
// be stopped): every request the host makes (a window made, its
// properties, place, pointer shape, a grab, and what was drawn) goes
// through its connection's outbox (Outbox.h), as far as the socket takes
// it now, and no new pass is drawn while something waits, so that the
// marks of every change in between make one pass afterwards.  Answers the
// host wants while the loop runs on (the status of a grab, where a window
// manager's frame put a window) come through the inbox in their turn,
// never waited for.  After a change of keymap the events wait, the loop
// running on: first for the keys' core mapping, whose answer goes before
// them, then for the keymap, read on a connection and a thread of its own
// (Keyboard.h, KeymapReader.h), each at most the reply bound.  Only at
// start-up, for a new resource id once the client's range is used up (a
// window made: xcb asks XC-MISC), and to load a pointer shape does the
// host wait for the server, each wait at most the reply bound (60 s).
//
// When the connection breaks (the server ends), the host removes its
// source at once, sends nothing more, stops being the window server and
// calls the lost handler once with the reason; windows then live on in
// memory only, as without a display (an alert answers at once).

#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Backend.h"
#include "platform/appkit/Geometry.h"
#include "platform/appkit/WindowServer.h"
#include "platform/x11/Coordinates.h"
#include "platform/x11/Inbox.h"
#include "platform/x11/Outbox.h"
#include "platform/x11/Visual.h"
#include "platform/x11/WindowProperties.h"
#include "platform/x11/Xcb.h"
#include "qocore/base/plat/UniqueFd.h"

namespace appkit {
class Window;
}  // namespace appkit

namespace runloop {
class RunLoop;
class Source;
}  // namespace runloop

namespace x11 {

class Clipboard;
class Keyboard;

class Host final : public appkit::WindowServer, public appkit::Backend, private ImageSource {
 public:
  // Connects to the display (null: $DISPLAY), configures the stand-in's
  // main screen from the X screen (its size in points at the scale: the
  // one given, 1 or 2, or with 0 the one the desktop's Xft.dpi asks for,
  // 2 from 144 dpi up, else 1), and installs the host in the calling
  // thread's run loop.  Its windows show once it is the back end in force
  // (appkit::BackendScope).  Throws plat::Exception naming the display and
  // the reason when it cannot connect.
  // Opening waits for the server at most `limit` as a whole, and the
  // reply bound is `limit` too.
  static std::unique_ptr<Host> open(const char* displayName, int scale = 0,
                                    std::chrono::milliseconds limit = kReplyLimit);
  ~Host() override;
  Host(const Host&) = delete;

  // As a back end: the window server while connected, the clipboards
  // (CLIPBOARD and PRIMARY) it could make.
  appkit::WindowServer* windowServer() noexcept override { return connected() ? this : nullptr; }
  appkit::PasteboardServer* pasteboardServer() noexcept override;
  appkit::PasteboardServer* selectionPasteboardServer() noexcept override;
  Host& operator=(const Host&) = delete;

  // Called once, from the loop, when the connection breaks.  It runs
  // inside the host's own callout, which goes on reading the host: it may
  // quit the loop, and the host is destroyed after the loop has returned.
  void setLostHandler(std::function<void(const char* reason)> handler) { lost_ = std::move(handler); }
  bool connected() const noexcept { return static_cast<bool>(connection_); }
  double scale() const noexcept { return scale_; }
  // The X window showing the stand-in's window; 0 when none.
  uint32_t xWindowFor(const appkit::Window* window) const noexcept;
  // The pointer shape (a CursorKind) last set on the window's X window;
  // -1 when none was.
  int cursorShown(const appkit::Window* window) const noexcept;
  // Display passes drawn, and exposes received (tests).  A pass reaches
  // the server once nothing of it waits for room any more.
  long passes() const noexcept { return passes_; }
  long exposes() const noexcept { return exposes_; }
  // Events the server sent that were handed on, and the turns of the
  // connection's inbox that handed them (tests).
  size_t eventsHandled() const noexcept { return inbox_.handed(); }
  size_t inboxTurns() const noexcept { return inbox_.turns(); }
  // Events read and not handed on yet (tests): while a change of keymap
  // is read, each event the host has heard.
  size_t eventsKept() const noexcept { return inbox_.kept(); }
  // The rectangles and the pixels the passes put (tests); whether some
  // request (of them or any other) waits for the server to read.
  bool sending() const noexcept { return !outbox_.empty(); }
  // Requests waiting for the socket to take them (tests).
  size_t waiting() const noexcept { return outbox_.size(); }
  // The outbox of the host's connection (tests).
  Outbox& outbox() noexcept { return outbox_; }
  // The connection's descriptor, where the server's bytes wait until the
  // loop reads them (tests).
  int descriptor() const noexcept { return connection_.fd(); }
  long rectsPut() const noexcept { return rectsPut_; }
  long pixelsPut() const noexcept { return pixelsPut_; }
  // How long a request that needs an answer may wait for it; 60 s unless
  // set (tests).  A server that takes longer is a lost display.  Writing
  // never waits on it.
  static constexpr std::chrono::seconds kReplyLimit{60};
  void setReplyLimit(std::chrono::milliseconds limit) noexcept;
  // Times the keymap was read, the first at start-up included (tests).
  long keymapReads() const noexcept;
  // Whether a change of keymap is being asked about or read, the changes
  // the keymap asker asked about and whether it has every answer; its
  // thread held (tests).
  bool keymapAsked() const noexcept;
  uint64_t keymapChangesAsked() const noexcept;
  bool keymapAskerAnswered() const noexcept;
  void holdKeymapAsker(bool held) noexcept;
  // Questions asked to learn where a window manager's frame put a window
  // (tests).
  long placeQueries() const noexcept { return placeQueries_; }
  // Whether a window's place is asked and not answered yet (tests).
  bool placing() const noexcept;
  // Whether the open pop-up list of `window` holds the pointer and the
  // keyboard: the server said so (tests).
  bool grabsHeld(const appkit::Window* window) const noexcept;

  // The window server.
  void windowOrderedFront(appkit::Window* window) override;
  void windowOrderedOut(appkit::Window* window) override;
  void windowChanged(appkit::Window* window) override;
  void windowGone(appkit::Window* window) override;

 private:
  struct Shown {
    appkit::Window* window;
    xcb_window_t id;
    bool mapped;
    // The pointer shape set on it (a CursorKind), -1 before any.
    int cursor = -1;
    // Placed by the program alone (a pop-up list), outside any window
    // manager's care.
    bool overrideRedirect = false;
    // Its parent on the server: the root, or a window manager's frame.
    xcb_window_t parent = 0;
    // Its place asked of the server and not answered yet; asked again
    // once answered, as it moved meanwhile.
    bool placeAsked = false;
    bool placeAgain = false;
    // A pop-up's grabs: asked and not answered yet, and held.
    bool grabAsked = false;
    bool pointerGrabbed = false;
    bool keyboardGrabbed = false;
    // What the window manager was told last; none before the first.
    std::optional<WindowProperties> told = std::nullopt;
  };
  Host();

  // Connecting (XHost.cpp), in its steps.
  void connect(const char* displayName, int scale, std::chrono::milliseconds limit);
  void takeVisual();
  void internAtoms(Clock::time_point deadline);
  // The colormap when the visual is not the root's, and the context the
  // puts draw with.
  void makeDrawingObjects(Clock::time_point deadline);
  void makeKeyboard(Clock::time_point deadline);
  void loadCursorTheme(Clock::time_point deadline);
  // The request that makes the X window of a window at `area`.
  request::CreateWindow windowRequest(xcb_window_t id, const PixelRect& area, bool overrideRedirect) const;
  // The connection as a source of the thread's loop, and the host's pass
  // before each wait.
  void joinLoop();
  // CLIPBOARD and PRIMARY, each on a connection of its own; none when
  // they cannot be made.
  void makeClipboards(Clock::time_point deadline);
  // The connection a change of keymap is read on, off the loop.
  void makeKeymapReader(Clock::time_point deadline);

  // Input (XInput.cpp).
  // A turn of the inbox: hands on what the server sent (reading the
  // socket with `read`), then queues what the windows were told; false
  // when the connection is lost.
  bool takeEvents(bool read);
  void handle(xcb_generic_event_t* event);
  void handleButton(const xcb_button_press_event_t& event, bool press);
  void handleMotion(const xcb_motion_notify_event_t& event);
  void handleMap(const xcb_map_notify_event_t& event);
  void handleDestroy(const xcb_destroy_notify_event_t& event);
  // Runs `action` once the windows have seen the input read before it
  // (appkit::postAction), unless the connection is lost by then.
  void later(std::function<void()> action);
  // What the windows are told besides input, kept per window until the
  // next input or the turn's end: the last of each kind.
  struct Told {
    xcb_window_t id;
    std::optional<xcb_reparent_notify_event_t> reparent = std::nullopt;
    std::optional<xcb_configure_notify_event_t> configure = std::nullopt;
    // The union of the areas exposed.
    std::optional<PixelRect> exposed = std::nullopt;
    bool close = false;
    // The server configured it as a child of the root: its place in the
    // root's stack may have changed.
    bool restacked = false;
  };
  // A change of focus of one of the program's windows, kept in order.
  // `given`: the server gave the window the focus, as a window manager or
  // another client set it; not one that follows the pointer into it (the
  // keys follow it out again).
  struct FocusChange {
    xcb_window_t id;
    bool in;
    bool given;
  };
  // The record of one of the program's windows; null for any other.
  Told* toldFor(xcb_window_t id);
  void noteFocus(xcb_window_t id, bool in, bool given);
  // Queues what was noted as one action behind the input before it.
  void postTold();
  void tellWindows(const std::vector<Told>& told, const std::vector<FocusChange>& focus);
  void noteExpose(const xcb_expose_event_t& event);
  void handleExpose(xcb_window_t id, const PixelRect& area);
  // Keeps the window's last ConfigureNotify among what it is told.
  void noteConfigure(const xcb_configure_notify_event_t& event);
  void handleConfigure(const xcb_configure_notify_event_t& event);
  void noteReparent(const xcb_reparent_notify_event_t& event);
  void reparented(const xcb_reparent_notify_event_t& event);
  // Where a pointer event at (x, y) in `shown` (at the root's (rootX,
  // rootY)) lies in the window that takes it: `shown`, or the open
  // pop-up list in its place.
  appkit::Point pointerIn(Shown*& shown, int16_t x, int16_t y, int16_t rootX, int16_t rootY);
  void noteClientMessage(const xcb_client_message_event_t& event);
  void handleFocus(const FocusChange& change);
  // Whether a pop-up list is the key window; makes the window the server
  // focused behind it key, once it has closed.
  bool listOpen() const;
  void focusAfterList();
  // The server gave the window the focus: it becomes key, or, behind the
  // modal box, the box takes the focus back (`given`) or keeps the keys.
  void focusGiven(Shown& shown, bool given);
  // Whether the window lies behind the modal box.
  static bool behindBox(const Shown& shown);
  // The root's stack, asked after a window behind the modal box was
  // restacked (asked again once answered, when restacked meanwhile); the
  // box goes just above the topmost of them over it.
  void askStack();
  void answerStack(const xcb_query_tree_reply_t* reply);

  // A reading of the keymap ended: the events it held are handed on.
  void keymapRead();

  // Asks for a pop-up's grabs; their answers come while the loop goes on.
  void askGrabs(xcb_window_t id);
  void answerGrab(xcb_window_t id, bool pointer, const xcb_generic_error_t* error, uint8_t status);
  void answerPlace(xcb_window_t id, const xcb_translate_coordinates_reply_t* reply);
  // Where a window lies on the root now: asked of the server, unless a
  // question is under way (then asked again once it is answered).
  void askPlace(Shown& shown);
  // Takes the window's place on the root, in pixels.
  void placeAt(Shown& shown, int x, int y);
  // The open pop-up list, which takes every pointer event as its grab
  // would; null when none is open.
  Shown* openPopUp() noexcept;
  // Asks again for a pop-up's grabs another client held, a while after
  // (armRetry).
  void retryGrabs();
  void armRetry();

  // Presenting (XPresent.cpp).
  // Handles the queued events, presents, and waits for the socket to
  // drain when something could not go.
  void beforeWait();
  // Sends what waits, draws a pass and sends it, then the pointer's
  // shape; false when the connection broke.  `sent`: nothing waits for
  // room.
  bool present(bool& sent);
  // A display pass of every shown window, its areas queued to be put;
  // answers the windows that drew.
  std::vector<appkit::Window*> repaint();
  // After the puts have gone out: the drawn windows' cursor rectangles
  // afresh, and the pointer's shape over the one it is in.
  void afterRepaint(const std::vector<appkit::Window*>& drawn);
  // Sets the pointer's shape over the window from its cursor rectangles.
  void updateCursor(Shown& shown, appkit::Point base);
  // As the outbox's image source: the rows of a window's back buffer.
  // What is left of an area within the window's buffer now (it may have
  // shrunk since its pass): its width and its bottom row; none when the
  // window went.
  bool areaLeft(const request::PutImage& image, int& width, int& bottom) noexcept;
  size_t imageRowBytes(const request::PutImage& image) override;
  bool putImageRows(xcb_connection_t* c, request::PutImage& image, int rows) override;
  // Puts `height` rows of the back buffer's area from row `y` on, in
  // requests the server accepts.
  void put(const Shown& shown, int x, int width, int y, int height);
  // The bytes of one row `width` pixels wide in the visual's pixmap format.
  size_t rowBytesOf(int width) const noexcept;

  // Windows (XHost.cpp).
  void updateProperties(Shown& shown);
  void updateGeometry(const Shown& shown);
  void activate(xcb_window_t id);
  void lose(const char* reason);
  // Why the connection broke.
  std::string lostReason() const;
  Shown* find(const appkit::Window* window) noexcept;
  Shown* find(xcb_window_t id) noexcept;
  xcb_atom_t atom(const char* name);
  // The screen in points, for windows' places on it.
  Flip screenFlip() const noexcept;
  // A window's content, for what lies in it.
  Flip contentFlip(const appkit::Window* window) const noexcept;
  // How long a request that needs an answer may wait for it.
  Clock::time_point replyDeadline() const noexcept { return Clock::now() + replyLimit_; }

  Connection connection_;
  // Its descriptor, which outlives a break (xcb no longer tells it then).
  int socket_ = -1;
  // Everything the host asks of the server, in the order asked.
  Outbox outbox_{connection_};
  // Everything the server sends the host, handed on in the order sent.
  Inbox inbox_{connection_, outbox_};
  const xcb_screen_t* screen_ = nullptr;
  xcb_gcontext_t gc_ = 0;
  // What the windows are shown in, and its colormap when it is not the
  // root's visual.
  Visual visual_;
  xcb_colormap_t colormap_ = 0;
  runloop::RunLoop* loop_ = nullptr;
  runloop::Source* keymapSource_ = nullptr;
  runloop::Source* answersSource_ = nullptr;
  std::function<void()> previousHook_;
  std::function<void(const char*)> lost_;
  std::vector<Shown> shown_;
  double scale_ = 1;
  std::chrono::milliseconds replyLimit_{kReplyLimit};
  // Wakes the loop to ask again for a grab another client held.
  plat::UniqueFd retryTimer_;
  runloop::Source* retrySource_ = nullptr;
  uint32_t maxRequestBytes_ = 0;
  xcb_atom_t wmProtocols_ = 0, wmDeleteWindow_ = 0;
  // The theme's pointer shapes by CursorKind, loaded on first use.
  std::unique_ptr<CursorCache> cursors_;
  // Where the pointer was last seen over a window of ours.
  xcb_window_t pointerWindow_ = 0;
  appkit::Point pointerBase_;
  std::unique_ptr<Keyboard> keyboard_;
  // Mouse buttons held now (X button numbers 1 to 3 as bits).
  unsigned held_ = 0;
  // Whether the log said that a window shows.
  bool announcedShown_ = false;
  long passes_ = 0;
  long rectsPut_ = 0;
  long pixelsPut_ = 0;
  long exposes_ = 0;
  long placeQueries_ = 0;
  std::vector<Told> told_;
  std::vector<FocusChange> focusChanges_;
  // The window the server gave the focus while a pop-up list held the
  // keys: key once the list has closed, before the next key goes.
  xcb_window_t focusBehindList_ = 0;
  bool focusBehindListGiven_ = false;
  // The root's stack asked and not answered yet; asked again once
  // answered, as it changed meanwhile.
  bool stackAsked_ = false;
  bool stackAgain_ = false;
  // The general pasteboard (CLIPBOARD) and the selection one (PRIMARY) on
  // this display; null when they could not connect, or once it is lost.
  std::unique_ptr<Clipboard> clipboard_;
  std::unique_ptr<Clipboard> primary_;
};

}  // namespace x11

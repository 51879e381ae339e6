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
// so X events arrive as ordinary callouts, also inside modal loops.  Before
// each wait the host flushes what it sent, drains the events xcb has
// already read into its own queue (which epoll cannot see) and runs the
// display pass of every shown window with something marked, handing what
// it drew to the server: many changes between two waits cost one pass.
//
// A server that is slow to read is not a lost one (another client may
// hold a grab for as long as a person holds the mouse): what was drawn is
// handed over only as far as the socket takes it now (SendRoom.h), the
// rest goes once it drains, and no new pass is drawn meanwhile, so that
// the marks of every change in between make one pass afterwards.  Only a
// request whose answer the host needs waits for the server, each at most
// the reply bound (60 s).
//
// When the connection breaks (the server ends), the host removes its
// source at once, sends nothing more, stops being the window server and
// calls the lost handler once with the reason; windows then live on in
// memory only, as without a display (an alert answers at once).

#include <xcb/xcb.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/appkit/Backend.h"
#include "platform/appkit/Geometry.h"
#include "platform/appkit/WindowServer.h"
#include "platform/x11/Coordinates.h"
#include "platform/x11/Visual.h"
#include "platform/x11/Xcb.h"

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

class Host final : public appkit::WindowServer, public appkit::Backend {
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
  // The rectangles and the pixels the passes put (tests); whether some
  // of them wait for the server to read.
  bool sending() const noexcept { return !pending_.empty(); }
  long rectsPut() const noexcept { return rectsPut_; }
  long pixelsPut() const noexcept { return pixelsPut_; }
  // How long a request that needs an answer may wait for it; 60 s unless
  // set (tests).  A server that takes longer is a lost display.  Writing
  // never waits on it.
  static constexpr std::chrono::seconds kReplyLimit{60};
  void setReplyLimit(std::chrono::milliseconds limit) noexcept { replyLimit_ = limit; }
  // Times the keymap was read, the first at start-up included (tests).
  long keymapReads() const noexcept;
  // Round trips made to learn where a window manager put a window (tests).
  long placeQueries() const noexcept { return placeQueries_; }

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
  };
  Host();

  // Connecting (XHost.cpp), in its steps.
  void connect(const char* displayName, int scale, std::chrono::milliseconds limit);
  void takeVisual();
  void internAtoms(Clock::time_point deadline);
  // The colormap when the visual is not the root's, and the context the
  // puts draw with.
  void makeDrawingObjects();
  void makeKeyboard(Clock::time_point deadline);
  void loadCursorTheme(Clock::time_point deadline);
  // The connection as a source of the thread's loop, and the host's pass
  // before each wait.
  void joinLoop();
  // CLIPBOARD and PRIMARY, each on a connection of its own; none when
  // they cannot be made.
  void makeClipboards(Clock::time_point deadline);

  // Input (XInput.cpp).
  void readEvents();
  // Handles what xcb read ahead into its queue, then the kept configures,
  // then a change of keymap; false when the connection went meanwhile.
  bool handleQueued();
  void handle(xcb_generic_event_t* event);
  void handleButton(const xcb_button_press_event_t& event, bool press);
  void handleMotion(const xcb_motion_notify_event_t& event);
  void handleExpose(const xcb_expose_event_t& event);
  void handleMap(const xcb_map_notify_event_t& event);
  void handleDestroy(const xcb_destroy_notify_event_t& event);
  // Keeps the window's last ConfigureNotify until the events at hand are
  // handled: a storm of them costs one move per window.
  void noteConfigure(const xcb_configure_notify_event_t& event);
  // The kept ones, each window's last.
  void handleConfigures();
  void handleConfigure(const xcb_configure_notify_event_t& event);
  void handleClientMessage(const xcb_client_message_event_t& event);
  void handleFocus(xcb_window_t id, bool in);

  // Presenting (XPresent.cpp).
  // Handles the queued events, presents, and waits for the socket to
  // drain when something could not go.
  void beforeWait();
  // Puts what waits, draws a pass and puts it, then the pointer's shape;
  // false when the connection broke.  `sent`: nothing waits for room.
  bool present(bool& sent);
  // A display pass of every shown window, its areas queued to be put;
  // answers the windows that drew.
  std::vector<appkit::Window*> repaint();
  // Puts what is queued as far as the socket takes it now; true when
  // nothing is left.  Otherwise the host waits for the socket to drain.
  bool sendPending();
  // Flushes xcb's buffer when the socket is writable, else marks it to be
  // flushed once it is; false when the connection broke.
  bool flush();
  // After the puts have gone out: the drawn windows' cursor rectangles
  // afresh, and the pointer's shape over the one it is in.
  void afterRepaint(const std::vector<appkit::Window*>& drawn);
  // Sets the pointer's shape over the window from its cursor rectangles.
  void updateCursor(Shown& shown, appkit::Point base);
  // Puts `height` rows of the back buffer's area from row `y` on, in
  // requests the server accepts.
  void put(const Shown& shown, int x, int width, int y, int height);
  // The bytes of one row `width` pixels wide in the visual's pixmap format.
  size_t rowBytes(int width) const noexcept;

  // Windows (XHost.cpp).
  void updateProperties(const Shown& shown);
  void updateGeometry(const Shown& shown);
  void activate(xcb_window_t id);
  void lose(const char* reason);
  // Why the connection broke.
  const char* lostReason() const noexcept;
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
  const xcb_screen_t* screen_ = nullptr;
  xcb_gcontext_t gc_ = 0;
  // What the windows are shown in, and its colormap when it is not the
  // root's visual.
  Visual visual_;
  xcb_colormap_t colormap_ = 0;
  runloop::RunLoop* loop_ = nullptr;
  runloop::Source* source_ = nullptr;
  std::function<void()> previousHook_;
  std::function<void(const char*)> lost_;
  std::vector<Shown> shown_;
  double scale_ = 1;
  std::chrono::milliseconds replyLimit_{kReplyLimit};
  // An area of a window's back buffer drawn and not yet put, from its row
  // `next` on (in device pixels of the top-down buffer).
  struct PendingPut {
    appkit::Window* window;
    PixelRect area;
    int next;
  };
  std::deque<PendingPut> pending_;
  // xcb's buffer may hold requests that wait for the socket to drain.
  bool unflushed_ = false;
  uint32_t maxRequestBytes_ = 0;
  xcb_atom_t wmProtocols_ = 0, wmDeleteWindow_ = 0;
  CursorContext cursors_;
  // The theme's cursors by CursorKind, loaded on first use.
  std::vector<xcb_cursor_t> cursorIds_;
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
  std::vector<xcb_configure_notify_event_t> configures_;
  // The general pasteboard (CLIPBOARD) and the selection one (PRIMARY) on
  // this display; null when they could not connect, or once it is lost.
  std::unique_ptr<Clipboard> clipboard_;
  std::unique_ptr<Clipboard> primary_;
};

}  // namespace x11

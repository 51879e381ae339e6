#pragma once
// The small layer every xcb user of ours stands on (the display host, the
// clipboard, the test peer and the benchmark's screen watcher), so that
// each idiom is written once:
//
//  - Reply<T>, Event and Error free what xcb allocated;
//  - XkbContext, XkbKeymap, ... and CursorContext release the keyboard
//    library's and the cursor loader's objects;
//  - Watchdog bounds every call that waits on a server: at the deadline it
//    shuts the connection's socket down (xcb itself waits without limit),
//    which ends the wait at once and breaks the connection for good;
//  - Atoms holds interned atoms: a batch is sent as one (every request,
//    then every reply), at start-up, and a name no batch held is a fault
//    of the program, never a round trip later;
//  - Connection opens a display within a bound (a host's name looked up,
//    the socket, the cookie the Xauthority file holds for it, the server's
//    setup through xcb: XConnect.cpp), closes itself, and carries its
//    watchdog and its atoms.
//
// A Connection belongs to one thread; its watchdog is a thread of its own,
// since the call it bounds is blocked, and so is its relay, which hands
// xcb the server's packets only once they are whole (PacketRelay.h).

#include <xcb/xcb.h>
#include <xcb/xcb_cursor.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "platform/x11/PacketRelay.h"
#include "qocore/base/plat/Mutex.h"
#include "qocore/base/plat/UniqueFd.h"

struct xkb_context;
struct xkb_keymap;
struct xkb_state;
struct xkb_compose_table;
struct xkb_compose_state;

namespace x11 {

using Clock = std::chrono::steady_clock;

// The longest a single poll waits: a longer wait polls again.
inline constexpr int kLongestPollMs = 60000;

// What is left until `deadline` in whole milliseconds, rounded up, for a
// poll: 0 once it has passed, at most kLongestPollMs (a longer wait polls
// again: a poll's 0 is no sign that the deadline has passed).
int msLeft(Clock::time_point deadline) noexcept;

// Polls `fd` for `events` until it is ready or `deadline` has passed, in
// polls of at most `longestPollMs` each (shorter only in tests), an
// interrupted poll polled again.  poll's result: 0 only once the deadline
// has passed, -1 with errno on failure.
int pollUntil(int fd, short events, Clock::time_point deadline, int longestPollMs = kLongestPollMs) noexcept;

// ---- Owned objects ----

struct Freer {
  void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Freer>;
using Event = std::unique_ptr<xcb_generic_event_t, Freer>;
using Error = std::unique_ptr<xcb_generic_error_t, Freer>;

// Releases through the library's own function.
template <auto release>
struct Releaser {
  template <class T>
  void operator()(T* p) const noexcept {
    release(p);
  }
};
void releaseXkbContext(xkb_context* p) noexcept;
void releaseXkbKeymap(xkb_keymap* p) noexcept;
void releaseXkbState(xkb_state* p) noexcept;
void releaseComposeTable(xkb_compose_table* p) noexcept;
void releaseComposeState(xkb_compose_state* p) noexcept;
using XkbContext = std::unique_ptr<xkb_context, Releaser<releaseXkbContext>>;
using XkbKeymap = std::unique_ptr<xkb_keymap, Releaser<releaseXkbKeymap>>;
using XkbState = std::unique_ptr<xkb_state, Releaser<releaseXkbState>>;
using ComposeTable = std::unique_ptr<xkb_compose_table, Releaser<releaseComposeTable>>;
using ComposeState = std::unique_ptr<xkb_compose_state, Releaser<releaseComposeState>>;
using CursorContext = std::unique_ptr<xcb_cursor_context_t, Releaser<xcb_cursor_context_free>>;

// The event's code without the bit the server sets on one that a client
// sent (SendEvent).
inline uint8_t eventType(const xcb_generic_event_t* e) noexcept { return e->response_type & 0x7f; }
// Whether a client sent it rather than the server making it.
inline bool sentByClient(const xcb_generic_event_t* e) noexcept { return (e->response_type & 0x80) != 0; }
// The code of an error the server sent among the events (a request that
// failed, whose answer nobody waited for).
inline constexpr uint8_t kErrorEvent = 0;

// Whether the server sent an event of `sequence` before it answered
// request `answer`: an event carries the sequence of the last request the
// server had taken when it sent it (differences, as the numbers wrap).
inline bool sentBefore(unsigned sequence, unsigned answer) noexcept {
  return static_cast<int32_t>(sequence - answer) < 0;
}

// The event as the type its code says (the caller switched on it).
template <class T>
const T& eventAs(const xcb_generic_event_t& e) noexcept {
  return reinterpret_cast<const T&>(e);
}

// A property's value bytes, checked against the reply's own length; empty
// when the server's counts disagree.
std::string_view propertyBytes(const xcb_get_property_reply_t& reply) noexcept;

// ---- Bounded waits ----

class Watchdog {
 public:
  // Watches `socket`, a duplicate of the connection's descriptor.
  explicit Watchdog(plat::UniqueFd socket);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Whether it shut the socket down.
  bool fired() const noexcept { return fired_.load(); }

  // Armed from construction to destruction, with an outer bound's earlier
  // deadline kept.
  class Bound {
   public:
    Bound(Watchdog& watchdog, Clock::time_point deadline) noexcept;
    ~Bound();
    Bound(const Bound&) = delete;
    Bound& operator=(const Bound&) = delete;

   private:
    Watchdog& watchdog_;
    Clock::rep previous_;
  };

 private:
  void arm(Clock::rep until) noexcept;
  void run();

  plat::UniqueFd socket_;
  plat::UniqueFd wake_;
  // The deadline armed as steady-clock ticks; 0 none.
  std::atomic<Clock::rep> until_{0};
  // The deadline the thread sleeps until; 0 none (arming must wake it).
  std::atomic<Clock::rep> sleepingUntil_{0};
  std::atomic<bool> fired_{false};
  std::atomic<bool> stop_{false};
  // Held while the thread fires and while a bound is released, so that a
  // released bound never fires.
  plat::Mutex firing_;
  std::thread thread_;
};

// ---- Atoms ----

// Every atom the program uses is on a list that its connection interns
// in one batch at start-up: asking for one at run time would be a round
// trip, which a server that reads nothing for a while would hold.
class Atoms {
 public:
  // Interns every name not known yet in one batch; a name the server gave
  // no answer for (the connection broke) is known as XCB_ATOM_NONE.
  void intern(xcb_connection_t* c, std::span<const char* const> names);
  // The atom of `name`, interned in a batch before; XCB_ATOM_NONE when the
  // server did not answer.  A name on none of the lists fails an
  // assertion: a fault of the program, which its tests find.
  xcb_atom_t get(std::string_view name) const;
  // The cached name of an atom; empty when it is not cached.
  std::string_view nameOf(xcb_atom_t atom) const noexcept;

 private:
  std::map<std::string, xcb_atom_t, std::less<>> atoms_;
};

// ---- Connections ----

// What Connection::open knows of a display name.
struct DisplayName {
  std::string host;  // empty or "unix": this machine's socket
  int display = 0;
  int screen = 0;
};
// Parses ":N", ":N.S", "unix:N" and "host:N[.S]" as the X libraries do;
// false for anything else.
[[nodiscard]] bool parseDisplayName(std::string_view name, DisplayName& parsed);

// A stream to this machine's X server `display` (its abstract socket
// first, then the file in /tmp/.X11-unix), connected by `deadline`;
// empty, with the last errno in `error`, when it cannot be reached.
plat::UniqueFd connectLocalDisplay(int display, Clock::time_point deadline, int& error);

// What an xcb connection error code means, for messages.
const char* connectionErrorText(int code);

// What is wrong with a server's set-up answer of success, `answer` the
// block xcb read (8 bytes and its `length` units of 4), or empty when
// nothing is: every count in it (the vendor's name, the pixmap formats,
// each screen, each screen's depths, each depth's visuals) is checked
// against the block's length, so that nothing read through them lies
// beyond it.  Says the first part that runs past its end ("screen 1 runs
// past its 124 bytes").
std::string setupFault(std::span<const uint8_t> answer);

// Opens the display as Connection::open does (the same bound, cookie and
// refusals), its accepted set-up answer checked whole, but leaves the
// stream to the caller rather than to xcb: for a connection on which the
// caller reads and writes the protocol itself (no xcb call there can
// wait for a reply it has begun to read).  `setup` receives the server's
// answer, 8 bytes and its length's units of 4, in this machine's byte
// order, which the stream speaks.  The screen is not checked.
plat::UniqueFd openStream(const char* displayName, Clock::time_point deadline, std::string& setup);

class Connection {
 public:
  Connection() = default;
  // Opens the display (null: $DISPLAY) and its screen within `limit` as a
  // whole, however long (a limit beyond a poll's 60 s is waited for whole).
  // The Xauthority file ($XAUTHORITY, else ~/.Xauthority) is read first,
  // without blocking: one that is not a regular file, is larger than 1 MiB
  // or is cut short is refused; one that does not exist or cannot be read
  // holds no cookie (a server without access control asks for none; one
  // with it refuses, and the message says why there was none).  Our socket
  // (this machine's abstract one first, then its file; or TCP, the host's
  // name looked up within the limit, with TCP_NODELAY and SO_KEEPALIVE)
  // goes to a relay of its own (PacketRelay.h), whose other end is handed
  // to xcb with the cookie (MIT-MAGIC-COOKIE-1): xcb sets the connection up
  // while the watchdog bounds its wait, and is handed only whole packets
  // from then on.  When xcb fails
  // after reaching the server, a second connection there asks again to
  // learn why (xcb itself writes a refusal's reason on standard error as
  // it reads it).  An accepted answer is checked whole (setupFault) before
  // anything reads it.
  // Throws plat::Exception naming the display and the reason:
  //  - none named: "No X display is named (DISPLAY is not set)";
  //  - "Cannot open the X display :N (not a display name)";
  //  - the Xauthority file refused: "Cannot open the X display :N (the
  //    Xauthority file FILE is not a regular file)", "... is larger than
  //    1048576 bytes)", "... is not an Xauthority file (an entry is cut
  //    short)";
  //  - no server there: "Cannot open the X display :N (ERRNO TEXT)";
  //  - refused by the server for its cookie (a reason that speaks of
  //    authorization, authentication, the protocol or the cookie, or none):
  //    "Cannot open the X display :N (the display refused the connection:
  //    the Xauthority cookie for it in FILE was not accepted)", or, without
  //    a cookie, "...: the Xauthority file FILE cannot be read: ERRNO TEXT)",
  //    "...: the Xauthority file FILE holds no cookie for it)", "...: there
  //    is no Xauthority file FILE)";
  //  - refused for another reason, quoted as one line of printable ASCII
  //    (others '?'), at most 150 characters ("..." ending a longer one):
  //    "Cannot open the X display :N (the display refused the connection:
  //    Maximum number of clients reached)";
  //  - asked for further authentication: "Cannot open the X display :N (the
  //    display asks for further authentication (Authenticate): REASON)";
  //  - hung up on: "Cannot open the X display :N (the server closed the
  //    connection during its set-up)";
  //  - accepted, but with counts beyond the answer's end, or too short for
  //    its fixed part (xcb takes no answer of 0 units): "Cannot open the
  //    X display :N (the server's set-up answer is malformed: WHAT)";
  //  - accepted without that screen: "The X display :N has no screen S";
  //  - xcb failed, the second time accepted: "Cannot open the X display :N
  //    (the connection broke)";
  //  - no answer within the limit: "The X display :N does not answer".
  static Connection open(const char* displayName, std::chrono::milliseconds limit);
  ~Connection() { reset(); }
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;

  xcb_connection_t* get() const noexcept { return c_; }
  // Open and unbroken.
  bool good() const noexcept { return c_ && !xcb_connection_has_error(c_); }
  // Open (perhaps broken): requests may be made, their answers may not come.
  explicit operator bool() const noexcept { return c_ != nullptr; }
  const xcb_screen_t& screen() const noexcept { return *screen_; }
  const std::string& name() const noexcept { return name_; }
  // xcb's descriptor: its end of the relay (PacketRelay.h), which shows
  // the server's packets once they are whole.
  int fd() const noexcept { return xcb_get_file_descriptor(c_); }
  // The stream to the server itself (tests ask its options).
  int serverSocket() const noexcept { return relay_ ? relay_->serverSocket() : -1; }
  // Disconnects now (a bound still armed stays harmless).
  void reset() noexcept;

  // Whether the connection broke because the server did not answer within
  // a bound.
  bool timedOut() const noexcept { return watchdog_ && watchdog_->fired(); }
  // Bounds what is done until it is destroyed.
  Watchdog::Bound bound(Clock::time_point deadline) noexcept { return Watchdog::Bound(*watchdog_, deadline); }

  // The reply to `cookie`, waited for until `deadline`; null when the
  // request failed (its error in `error` when given) or the server did not
  // answer in time, which breaks the connection.
  template <class T, class Cookie>
  Reply<T> reply(T* (*take)(xcb_connection_t*, Cookie, xcb_generic_error_t**), Cookie cookie,
                 Clock::time_point deadline, Error* error = nullptr) {
    Watchdog::Bound armed = bound(deadline);
    xcb_generic_error_t* e = nullptr;
    Reply<T> r(take(c_, cookie, &e));
    Error owned(e);
    if (error) *error = std::move(owned);
    return r;
  }

  // Asks, without waiting, what BIG-REQUESTS makes the longest request
  // (the extension's query): sent with a batch, its answer comes with the
  // batch's.
  void askMaximumRequestLength() noexcept;
  // The longest request the server takes, in bytes, waited for until
  // `deadline` (the extension's answer, then its Enable's); 0 when the
  // server did not answer in time, which breaks the connection.  Asked
  // once: xcb keeps it, and would otherwise ask it, unbounded, for the
  // first long request.
  size_t maximumRequestBytes(Clock::time_point deadline);
  // A new resource id, within `deadline`: once the client's range is used
  // up, xcb asks the server for another (XC-MISC) and waits for the
  // answer.  -1 when none is left or the server did not answer in time.
  uint32_t newId(Clock::time_point deadline);

  Atoms& atoms() noexcept { return atoms_; }
  // The atom of `name`, interned in a batch before (Atoms::get).
  xcb_atom_t atom(std::string_view name) const { return atoms_.get(name); }
  // Interns the names in one batch within `deadline`.
  void intern(std::span<const char* const> names, Clock::time_point deadline);

 private:
  xcb_connection_t* c_ = nullptr;
  const xcb_screen_t* screen_ = nullptr;
  std::string name_;
  std::unique_ptr<Watchdog> watchdog_;
  std::unique_ptr<PacketRelay> relay_;
  Atoms atoms_;
};

}  // namespace x11

#pragma once
// The one way a connection of ours talks to the X server: its requests
// and their answers.
//
// xcb writes without limit: handed a request the socket cannot take, it
// waits until the server reads, on the calling thread.  A server that
// reads nothing for a while is not gone (another client holds a grab, a
// window manager's move held by the mouse, a screen locker, a stopped
// server), so nothing of ours hands xcb a request directly.  Every request
// joins one queue in the order made, each kind a struct of its own, and
// goes as far as the socket takes it now (SendRoom.h); the rest goes once
// it drains, when the owner's loop source says the socket is writable.
// Each kind has its rule.  Of a state whose last value is all that
// counts (a window's title, its place, its pointer shape) a later request
// replaces one of the same window still waiting, so that the queue stays
// small however long the server reads nothing; of one whose last place
// in the order is what counts (a raise, an activation, the focus) the
// earlier is dropped and the later joins the end; of the rest every
// request is seen, each in turn.  No replacement crosses a map or unmap of the same
// window (what the server sees around a map stays as made), and a
// window's place never goes ahead of its properties made before it: the
// window manager places it by its size hints.
//
// A request that asks for an answer names a callback.  The outbox keeps
// each answer as it arrives, in the order asked; only the connection's
// inbox (Inbox.h) takes them, handing each to its callback, with the
// sequence its request went as, in turn with the events the server sent
// around it, and its waits (a paste's, bounded by its own limit) take
// their own answer out of turn.  waitForSocket() sends what fits and polls
// the socket until a deadline, never writing more than it takes.  A flush
// may read what the server sent into xcb's queue, where the descriptor no
// longer shows it: the hook set with setAfterFlush (the inbox's) then
// looks there.
//
// The outbox's one wait inside send(): a pointer shape's first use loads
// it (CursorCache below), reading the theme's files and putting the
// shape's image, bounded by the cache's own limit.  Every later use of
// the shape is a plain request.
//
// A connection that broke, or that its owner closed, is never used again:
// every call first asks whether it is open and unbroken, and one that is
// not takes nothing and answers nothing.

#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/x11/Coordinates.h"
#include "platform/x11/Xcb.h"

namespace x11 {

class ImageSource;
class CursorCache;
class Inbox;

// The most bytes one request of ours carries (a chunk of a selection, a
// cursor's image; an image's rows go in bands of the room asked), so
// that one request and xcb's own buffer (16 KiB) fit a socket that polls
// writable whole (three quarters of its send buffer are free then, 156
// KiB of a local one's 208 KiB by default): handing it to xcb never makes
// xcb wait.
inline constexpr size_t kLargestRequest = 64 * 1024;

// ---- Requests, one struct per kind ----

namespace request {

// A property's value as a request carries it: `count` items of `data`.
template <class T>
std::string dataOf(const T* data, size_t count) {
  return std::string(reinterpret_cast<const char*>(data), count * sizeof(T));
}

// Callbacks get the answer (null when the request failed or the
// connection broke), the error when the server sent one, and the
// sequence the request went as: the events the server sent after the
// answer carry it or a later one.
template <class Reply>
using Answer = std::function<void(const Reply* reply, const xcb_generic_error_t* error, unsigned sequence)>;

struct CreateWindow {
  xcb_window_t id, parent;
  uint8_t depth;  // 0: the parent's
  xcb_visualid_t visual;
  PixelRect area;
  uint16_t windowClass;
  // The attributes in the order of the mask's bits.
  uint32_t mask;
  std::vector<uint32_t> values;
};
// A property whose last value is all that counts (a window's title,
// class, size hints...): a later one of the same window and property
// replaces it; `remove` deletes the property instead.
struct PropertyValue {
  xcb_window_t window;
  xcb_atom_t property, type;
  uint8_t format;
  std::string data;
  bool remove = false;
};
// A property write every one of which is seen (a selection's answer,
// which the peer reads in turn; an append that only tells the server's
// time): never replaced.
struct PropertyWrite {
  xcb_window_t window;
  xcb_atom_t property, type;
  uint8_t format;
  std::string data;
  uint8_t mode = XCB_PROP_MODE_REPLACE;
};
struct DeleteProperty {
  xcb_window_t window;
  xcb_atom_t property;
};
struct GetProperty {
  xcb_window_t window;
  xcb_atom_t property;
  bool remove;
  uint32_t longLength;
  Answer<xcb_get_property_reply_t> answer;
};
// The window's place and size on its parent.
struct Geometry {
  xcb_window_t window;
  PixelRect area;
};
// Puts the window at the top of its siblings' stack, or, with a
// sibling, just above that one.
struct Raise {
  xcb_window_t window;
  xcb_window_t sibling = XCB_NONE;
};
struct Map {
  xcb_window_t window;
};
struct Unmap {
  xcb_window_t window;
};
struct Destroy {
  xcb_window_t window;
};
// Asks the window manager to make the window the active one.
struct Activate {
  xcb_window_t window, root;
  xcb_atom_t activeWindow;
};
// Gives the window the keyboard's focus (it reverts to the window's
// parent when the window goes).
struct Focus {
  xcb_window_t window;
};
// Any other event sent to a client (a selection's notify, a message to
// the window manager).
struct SendEvent {
  xcb_window_t destination;
  uint32_t eventMask;
  std::array<char, 32> event;
};
struct ChangeAttributes {
  xcb_window_t window;
  uint32_t mask;
  uint32_t value;
};
// The pointer's shape over a window: the theme's cursor of `kind`.
struct SetCursor {
  CursorCache* cursors;
  xcb_window_t window;
  int kind;
};
struct GrabPointer {
  xcb_window_t window;
  Answer<xcb_grab_pointer_reply_t> answer;
};
struct GrabKeyboard {
  xcb_window_t window;
  Answer<xcb_grab_keyboard_reply_t> answer;
};
struct Ungrab {};
// Where the window's origin lies on `root`.
struct Translate {
  xcb_window_t window, root;
  Answer<xcb_translate_coordinates_reply_t> answer;
};
// The window's children, bottom to top of their stack.
struct QueryTree {
  xcb_window_t window;
  Answer<xcb_query_tree_reply_t> answer;
};
struct ConvertSelection {
  xcb_window_t requestor;
  xcb_atom_t selection, target, property;
};
struct SetSelectionOwner {
  xcb_window_t owner;
  xcb_atom_t selection;
  xcb_timestamp_t time;
};
struct GetSelectionOwner {
  xcb_atom_t selection;
  Answer<xcb_get_selection_owner_reply_t> answer;
};
// The cheapest round trip: its answer says the server has handled
// everything asked before it.
struct Sync {
  Answer<xcb_get_input_focus_reply_t> answer;
};
// The core keyboard mapping of `count` keys from `first` on.
struct KeyboardMapping {
  xcb_keycode_t first;
  uint8_t count;
  Answer<xcb_get_keyboard_mapping_reply_t> answer;
};
// Rows of a window's back buffer, put as far as the room takes them.
struct PutImage {
  ImageSource* source;
  xcb_window_t window;
  PixelRect area;
  // The next row to put.
  int next;
};

}  // namespace request

using Request =
    std::variant<request::CreateWindow, request::PropertyValue, request::PropertyWrite, request::DeleteProperty,
                 request::GetProperty, request::Geometry, request::Raise, request::Map, request::Unmap,
                 request::Destroy, request::Activate, request::Focus, request::SendEvent, request::ChangeAttributes,
                 request::SetCursor, request::GrabPointer, request::GrabKeyboard, request::Ungrab, request::Translate,
                 request::QueryTree, request::ConvertSelection, request::SetSelectionOwner, request::GetSelectionOwner,
                 request::Sync, request::KeyboardMapping, request::PutImage>;

// What puts a window's pixels: the display host, which knows the back
// buffers and the visual.
class ImageSource {
 public:
  // The bytes of one row of what is left of `image`; 0 when nothing is
  // (its window went, or shrank past it).
  virtual size_t imageRowBytes(const request::PutImage& image) = 0;
  // Hands xcb `rows` rows of `image` from its next row on (as many as
  // are left at most) and moves its next row past them; false when the
  // image is done.
  virtual bool putImageRows(xcb_connection_t* c, request::PutImage& image, int rows) = 0;

 protected:
  ~ImageSource() = default;
};

// The pointer shapes of the desktop's cursor theme, each loaded when it
// is first set (reading the theme's files, and putting the shape's image,
// which the outbox counts as that request's bytes): the one wait inside
// Outbox::send(), bounded by the cache's limit.
class CursorCache {
 public:
  // The names of the shapes by kind (the stand-in's CursorKind).
  static constexpr std::array<const char*, 8> kNames = {
      "left_ptr", "xterm", "hand2", "sb_h_double_arrow", "sb_v_double_arrow", "crosshair", "crossed_circle", "fleur"};

  // Loads the theme within `deadline` (on the server: the render
  // extension's formats); without one, the server's cursor font serves.
  // Loading a shape later takes at most `limit`.
  CursorCache(Connection& connection, Clock::time_point deadline, std::chrono::milliseconds limit);
  ~CursorCache();
  CursorCache(const CursorCache&) = delete;
  CursorCache& operator=(const CursorCache&) = delete;

  bool loaded(int kind) const noexcept { return ids_[static_cast<size_t>(kind)] != XCB_CURSOR_NONE; }
  void setLimit(std::chrono::milliseconds limit) noexcept { limit_ = limit; }
  // The shape of `kind`, loaded now when it is not yet.
  xcb_cursor_t get(int kind);
  // Forgets the shapes without freeing them (the connection is gone).
  void drop() noexcept;

 private:
  Connection& connection_;
  std::chrono::milliseconds limit_;
  CursorContext context_;
  std::array<xcb_cursor_t, kNames.size()> ids_{};
};

// ---- The queue ----

class Outbox {
 public:
  // A request's place in the queue, for pending(), forget() and the
  // inbox's waits.
  using Ticket = uint64_t;

  explicit Outbox(Connection& connection) noexcept : connection_(connection) {}
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Queues a request (replacing an earlier one still waiting where its
  // kind says so); it goes at the next send().
  Ticket enqueue(Request request);
  // Sends what is queued as far as the socket takes it now, in one flush;
  // true when nothing is left (or the connection broke: nothing will go).
  bool send();
  // Flushes what xcb holds when the socket is writable; otherwise it is
  // flushed at the next send().  False when the connection broke.
  bool flush();
  // Called after every flush that handed the socket something: the
  // flush may have read what the server sent.
  void setAfterFlush(std::function<void()> hook) { afterFlush_ = std::move(hook); }
  // Drops every request and answer not yet handed on (the connection is
  // gone, or its owner's state with it).
  void clear() noexcept;
  // Drops every request for `window` still waiting (it went); true when
  // it was not made on the server yet either.
  bool dropWindow(xcb_window_t window);

  // Sends what fits, then waits until the socket has something to read,
  // takes more, or `deadline` passes; false at the deadline or when the
  // connection broke.
  bool waitForSocket(Clock::time_point deadline);
  // Whether the answer to `ticket` is still to come.
  bool pending(Ticket ticket) const noexcept;
  // The sequence a request went as while its answer is awaited; none
  // while it waits to go, and once its answer was handed on.
  std::optional<unsigned> sentAs(Ticket ticket) const noexcept;
  // Drops a request's answer: it is not handed on when it comes.
  void forget(Ticket ticket) noexcept;

  // Each request waiting, in the order it goes (tests).
  template <class F>
  void forEachQueued(F f) const {
    for (const Queued& q : queue_) f(q.request);
  }
  bool empty() const noexcept { return queue_.empty(); }
  size_t size() const noexcept { return queue_.size(); }
  // The bytes waiting to go (about).
  size_t bytesWaiting() const noexcept { return bytesWaiting_; }
  // Whether xcb holds requests not yet flushed.
  bool unflushed() const noexcept { return unflushed_; }

 private:
  // The inbox alone takes the answers, in turn or for its waits.
  friend class Inbox;

  struct Queued {
    Ticket ticket;
    Request request;
  };
  // An answer asked for, by the sequence its request went as, and once
  // it came, what came (`reply` null for an error or a broken
  // connection); `hand` null: dropped when handed on.
  struct Awaited {
    Ticket ticket;
    unsigned sequence;
    std::function<void(void* reply, xcb_generic_error_t* error, unsigned sequence)> hand;
    bool arrived = false;
    Reply<void> reply;
    Error error;
  };

  // Puts `request` in the place of one it replaces; false when it
  // replaces none.
  bool replace(Request& request);
  // Hands the queue's first request to xcb, as much of it as `room`
  // takes (an image's rows); false when it is not done.
  bool sendFront(size_t& room);

  // Keeps the answers that arrived, asking xcb in the order asked; the
  // sequence of the first one kept and not yet handed on, none when the
  // first one asked has not come.  Asking xcb for an answer that has not
  // come reads the socket: only with `mayRead`, or for an answer the
  // server sent before an event already read (`newest`, the sequence of
  // the last event taken from xcb), which xcb holds.
  std::optional<unsigned> nextAnswer(bool mayRead, std::optional<unsigned> newest);
  // Hands that first answer to its callback.  Touches nothing of the
  // outbox after the call: the callback may end it.
  void handNext();
  // Hands the answer to `ticket` now, out of turn, when it has come (a
  // wait's own; reading the socket for it); true when it is no longer
  // pending.
  bool handNow(Ticket ticket);
  // Whether the answer to `ticket` has come (reading the socket for it)
  // or is no longer pending.
  bool arrived(Ticket ticket);
  // Keeps what has arrived of the answers asked, in order, up to `last`
  // (all with none), asking xcb only as nextAnswer says.
  void keepArrived(const Awaited* last, bool mayRead = true, std::optional<unsigned> newest = std::nullopt);
  // Hands the answer at `at`, which arrived, to its callback.
  void hand(std::deque<Awaited>::iterator at);

  Connection& connection_;
  std::deque<Queued> queue_;
  std::deque<Awaited> awaited_;
  std::function<void()> afterFlush_;
  Ticket next_ = 1;
  size_t bytesWaiting_ = 0;
  bool unflushed_ = false;
};

}  // namespace x11

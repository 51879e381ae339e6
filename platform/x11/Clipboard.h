#pragma once
// A pasteboard on an X display, one per selection: the general pasteboard
// is the CLIPBOARD selection, the selection pasteboard (what is selected,
// pasted with the middle button) is PRIMARY.  What the program copies it
// offers to other clients while it owns the selection: its text as UTF-8
// (UTF8_STRING, and TEXT), as Latin-1 (STRING) when every character has
// one there, TARGETS and TIMESTAMP, and a text larger than one request
// may carry in chunks (INCR).  What another client offers is read when
// the pasteboard is read (a paste): one bounded wait for the peer as a
// whole, checked on every event, which blocks the main thread for at most
// that bound and then gives up with nothing (the server's own answers
// have a bound of their own, past which the clipboard's connection counts
// as lost); every type, format and length the peer answers is checked
// before its text is used.  A request that names the clipboard's own
// window as requestor is refused.
//
// Only the server's own selection events act (SelectionClear,
// SelectionRequest, PropertyNotify): one another client sent is ignored,
// as the window host ignores sent input; only SelectionNotify comes so.
// The window hears its own destruction: another client that destroys it
// gets a new one in its place, which takes the clipboard again when the
// old one owned it.  Before a paste trusts the program's own copy, the
// server confirms the clipboard is still the program's.
//
// The clipboard has an X connection of its own, with an unmapped
// input-only window that owns the selection and receives transfers, and a
// run-loop source of its own: a paste's wait reads only the clipboard's
// events, so the windows' input is never read ahead of its turn, and the
// window host only makes it.  A transfer to a peer that stops taking its
// chunks ends at its own bound, checked as events arrive; nothing waits
// for it.
//
// Each turn of the loop handles a bounded number of events, so that a
// flood cannot hold the loop; the rest come at the next turn.
//
// Main thread only.  When its connection breaks, the pasteboard keeps what
// the program itself wrote.

#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Pasteboard.h"
#include "platform/x11/Xcb.h"
#include "qocore/base/plat/UniqueFd.h"

namespace runloop {
class RunLoop;
class Source;
}  // namespace runloop

namespace x11 {

// Which selection a clipboard serves: CLIPBOARD behind the general
// pasteboard, or PRIMARY (what was selected last) behind the selection
// pasteboard.
enum class Selection { kClipboard, kPrimary };

class Clipboard final : public appkit::PasteboardServer {
 public:
  // The most events one turn of the loop handles.
  static constexpr size_t kEventsPerTurn = 512;

  // The atoms the clipboards need, which a connection interns in its
  // first batch.
  static constexpr std::array<const char*, 8> kAtoms = {"CLIPBOARD", "TARGETS", "TIMESTAMP",       "UTF8_STRING",
                                                        "TEXT",      "INCR",    "_YARL_CLIPBOARD", "_YARL_PRIMARY"};

  // Connects to the display (null: $DISPLAY) within `openLimit`, makes
  // its window and installs itself behind the pasteboard of `which`;
  // `known` holds atoms interned already on the same display.  Throws
  // plat::Exception when it cannot connect.
  Clipboard(const char* displayName, runloop::RunLoop& loop, Selection which = Selection::kClipboard,
            const Atoms* known = nullptr, std::chrono::milliseconds openLimit = std::chrono::seconds(10));
  ~Clipboard() override;
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  // How long a paste may wait for another client as a whole; 2 s unless
  // set.
  void setReadLimit(std::chrono::milliseconds limit) noexcept { readLimit_ = limit; }
  // The largest text a paste takes (4 MiB unless set); a longer one
  // pastes nothing.
  void setReadMaximum(size_t bytes) noexcept { readMaximum_ = bytes; }
  // The window that owns the selection, and whether it does now.
  xcb_window_t window() const noexcept { return window_; }
  bool ownsSelection() const noexcept { return owner_; }
  // Transfers in chunks under way (tests).
  size_t transfersUnderWay() const noexcept { return transfers_.size(); }
  // Events handled so far, set aside ones included (tests).
  size_t eventsHandled() const noexcept { return eventsHandled_; }

  // The pasteboard's server.
  void contentsChanged(appkit::Pasteboard* board) override;
  bool contentsAreLocal() override;
  std::optional<std::string> readForeignText() override;

 private:
  // A text going to a peer in chunks.
  struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    std::string bytes;
    size_t sent;
    std::chrono::steady_clock::time_point deadline;
  };
  enum class Outcome { kText, kRefused, kFailed };

  void readEvents();
  // Handles what earlier waits set aside and what xcb has read ahead.
  void drain();
  // Both: what was set aside first, then what xcb holds, and with `read`
  // what the socket holds; at most kEventsPerTurn, the rest at the next
  // turn.
  void handleEvents(bool read);
  // The unmapped window that owns the selection and receives transfers.
  void makeWindow();
  // A new window for one another client destroyed, owning what it owned.
  void replaceWindow();
  // Makes the window the selection's owner at a server time; whether the
  // server says it is.
  bool takeSelection();
  void handle(xcb_generic_event_t* event);
  void serve(const xcb_selection_request_event_t& request);
  // The bytes of a text target, or nullopt when it cannot be given.
  std::optional<std::string> textFor(xcb_atom_t target);
  void notify(const xcb_selection_request_event_t& request, xcb_atom_t property);
  void continueTransfer(Transfer& transfer);
  void expireTransfers();
  // The next event `wanted` accepts; others are set aside for later.
  // Null when the deadline passes or the connection breaks.
  template <class Wanted>
  Event waitFor(std::chrono::steady_clock::time_point deadline, Wanted wanted);
  // A server time from a property change of the window's own.
  xcb_timestamp_t serverTime(std::chrono::steady_clock::time_point deadline);
  Outcome convert(xcb_atom_t target, std::chrono::steady_clock::time_point deadline, std::string& text);
  // The rest of a transfer in chunks (INCR) whose announcement is `first`:
  // kText with the text, or kFailed.
  Outcome readInChunks(const xcb_get_property_reply_t& first, xcb_atom_t target,
                       std::chrono::steady_clock::time_point deadline, std::string& text);
  // Reads and deletes the receiving property, checking it holds text of
  // `type` within what may still be taken; nullopt when it does not.
  std::optional<std::string> takeProperty(xcb_atom_t type, size_t room);
  bool checkConnection();

  Selection which_;
  appkit::Pasteboard* board_ = nullptr;
  Connection connection_;
  // The connection, while it is open.
  xcb_connection_t* c_ = nullptr;
  runloop::RunLoop* loop_ = nullptr;
  runloop::Source* source_ = nullptr;
  // Readable while events wait for the next turn.
  plat::UniqueFd more_;
  runloop::Source* moreSource_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_atom_t clipboard_ = 0, targets_ = 0, timestamp_ = 0, utf8_ = 0, text_ = 0, incr_ = 0, receive_ = 0;
  size_t chunk_ = 0;
  bool owner_ = false;
  // The window was destroyed: a new one takes its place after the events
  // at hand.
  bool windowLost_ = false;
  size_t eventsHandled_ = 0;
  xcb_timestamp_t ownedSince_ = 0;
  std::chrono::milliseconds readLimit_{2000};
  size_t readMaximum_ = 4u << 20;
  std::vector<Transfer> transfers_;
  std::deque<Event> setAside_;
  // Inside a wait: what arrives is set aside, not handled.
  int waiting_ = 0;
};

}  // namespace x11

#pragma once
// A pasteboard on an X display, one per selection: the general pasteboard
// is the CLIPBOARD selection, the selection pasteboard (what is selected,
// pasted with the middle button) is PRIMARY.  What the program copies it
// offers to other clients while it owns the selection: its text as UTF-8
// (UTF8_STRING, and TEXT), as Latin-1 (STRING) when every character has
// one there, TARGETS and TIMESTAMP, and a text larger than one request
// may carry in chunks (INCR).  What another client offers is read when
// the pasteboard is read (a paste): one bounded wait for the server and
// the peer as a whole, checked on every event, which blocks the main
// thread for at most that bound and then gives up with nothing; every
// type, format and length the peer answers is checked before its text is
// used (a transfer in chunks by what comes: its announced size is a
// lower bound at most).  A peer that fails a paste (silent, stalled in
// the middle of a transfer, refused) fails that paste only: whatever it
// does later reaches a window the clipboard has left.  A request that
// names the clipboard's own window as requestor is refused.
//
// A server that does not answer in time (another client holds a grab)
// fails that paste only: the connection stays, answers that come later
// are dropped, and until the server has caught up a paste takes nothing
// at once rather than waiting again.  A copy waits as long for the server
// to make the program the owner; past that the loop finishes the taking
// when the server answers, and meanwhile a paste in the program takes the
// program's copy.
//
// Everything the clipboard asks of the server goes through its
// connection's outbox (Outbox.h), as far as the socket takes it: the
// answers to other clients' requests (a property and a notify each, a
// transfer's chunks) included, so that a server that reads nothing holds
// no turn of the loop however many requests another client makes.  While
// the answers waiting pass a bound, a further request is refused with the
// notify that says so (ICCCM allows an owner to refuse); past a second
// bound it is dropped, and its requestor's own bound ends its wait.  A
// request refused whatever the outbox holds (the clipboard is not the
// program's, or not at that time) counts the same: its refusal waits as
// any answer does.
//
// Only the server's own selection events act (SelectionClear,
// SelectionRequest, PropertyNotify): one another client sent is ignored,
// as the window host ignores sent input; only SelectionNotify comes so.
// The window hears its own destruction: another client that destroys it
// gets a new one in its place, which takes the clipboard again when the
// old one owned it, without holding the loop.  Before a paste trusts the
// program's own copy, the server confirms the clipboard is still the
// program's; one that does not answer in time names no other owner.
//
// The clipboard has an X connection of its own, with an unmapped
// input-only window that owns the selection and receives transfers, and a
// run-loop source of its own: a paste's wait reads only the clipboard's
// events, so the windows' input is never read ahead of its turn, and the
// window host only makes it.  A transfer to a peer that stops taking its
// chunks ends at its own bound, checked as events arrive; nothing waits
// for it.
//
// What the server sends the clipboard reaches it through the connection's
// inbox (Inbox.h): in the order sent, a bounded number of events a turn,
// and during a wait of the clipboard's own only what the wait takes, the
// rest kept in order, within the inbox's bound, for the turn after it.
//
// Main thread only.  When its connection breaks (the server ended), the
// connection is never used again, and the pasteboard keeps what the
// program itself wrote: copy and paste stay within the program.

#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Pasteboard.h"
#include "platform/x11/Inbox.h"
#include "platform/x11/Outbox.h"
#include "platform/x11/Xcb.h"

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
  // The atoms the clipboards need, which a connection interns in its
  // first batch.
  static constexpr std::array<const char*, 8> kAtoms = {"CLIPBOARD", "TARGETS", "TIMESTAMP",       "UTF8_STRING",
                                                        "TEXT",      "INCR",    "_YARL_CLIPBOARD", "_YARL_PRIMARY"};

  // While the answers waiting for the socket pass the first, a further
  // request of another client is refused; past the second, dropped.
  static constexpr size_t kRefuseAbove = 64 * 1024;
  static constexpr size_t kDropAbove = 512 * 1024;

  // Connects to the display (null: $DISPLAY) within `openLimit`, makes
  // its window and installs itself behind the pasteboard of `which`;
  // `known` holds atoms interned already on the same display.  Throws
  // plat::Exception when it cannot connect, or when the display does not
  // answer its questions (the atoms, the longest request) within
  // `openLimit`.
  Clipboard(const char* displayName, runloop::RunLoop& loop, Selection which = Selection::kClipboard,
            const Atoms* known = nullptr, std::chrono::milliseconds openLimit = std::chrono::seconds(10));
  ~Clipboard() override;
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  // How long a paste may wait for the server and another client as a
  // whole (a transfer in chunks earns more as its bytes come), and a copy
  // for the server before the loop finishes it; 2 s unless set.
  void setReadLimit(std::chrono::milliseconds limit) noexcept { readLimit_ = limit; }
  // The largest text a paste takes (4 MiB unless set); a longer one
  // pastes nothing.
  void setReadMaximum(size_t bytes) noexcept { readMaximum_ = bytes; }
  // The window that owns the selection, and whether it does now.
  xcb_window_t window() const noexcept { return window_; }
  bool ownsSelection() const noexcept { return owner_; }
  // Its connection's descriptor (tests).
  int descriptor() const noexcept { return connection_.fd(); }
  // Whether its connection is open and unbroken (tests).
  bool connected() const noexcept { return !lost_ && connection_.good(); }
  // Requests of other clients refused, and dropped, while the server read
  // too little (tests).
  size_t requestsRefused() const noexcept { return refused_; }
  size_t requestsDropped() const noexcept { return dropped_; }
  // Transfers in chunks under way (tests).
  size_t transfersUnderWay() const noexcept { return transfers_.size(); }
  // Events handled so far (tests).
  size_t eventsHandled() const noexcept { return eventsHandled_; }
  // Events kept for a later turn, and the bytes of answers waiting for
  // the socket (tests).
  size_t eventsKept() const noexcept { return inbox_.kept(); }
  size_t answersWaiting() const noexcept { return outbox_.bytesWaiting(); }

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
    Clock::time_point deadline;
  };
  enum class Outcome { kText, kRefused, kFailed };
  // Where taking the clipboard stands: waiting for a server time to take
  // it at, or for the server to say whether it was taken.
  enum class Taking { kNo, kTime, kOwner };

  // Counts a wait of the clipboard's own while it lasts: what arrives
  // meanwhile stays in the inbox, not handled.
  class Waiting {
   public:
    explicit Waiting(Clipboard& clipboard) noexcept : clipboard_(clipboard) { ++clipboard_.waiting_; }
    ~Waiting() { --clipboard_.waiting_; }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    Clipboard& clipboard_;
  };

  // A turn: hands on what came (reading the socket with `read`), then
  // what the loop goes on with.
  void handleEvents(bool read);
  // Sends what the socket takes and asks for a turn when it takes more;
  // the answers come meanwhile.
  void sendQueued();
  // Notes that a wait gave up on the server: its answer to a question
  // asked now tells when it has caught up with everything before.
  void markBehind();
  // Whether the server has not yet answered what was sent when a wait
  // gave up on it.
  bool serverBehind();
  // The unmapped window that owns the selection and receives transfers;
  // its id within `deadline`.
  void makeWindow(Clock::time_point deadline);
  // A new window for one another client destroyed, owning what it owned.
  void replaceWindow();
  // Taking the clipboard: asks for a server time; at that time makes the
  // window the owner and asks the server whether it is; hears its answer.
  // finishTaking waits for the steps until `deadline`.
  void startTaking();
  void tookTime(xcb_timestamp_t time);
  void tookOwner(const xcb_get_selection_owner_reply_t* reply, unsigned sequence);
  void finishTaking(Clock::time_point deadline);
  // The server's notification of the time asked for.
  bool isTimeNotice(const xcb_generic_event_t* e) const noexcept;
  void handle(xcb_generic_event_t* event);
  // The state an event changes, for the inbox's bound: the window's
  // destruction, the selection's loss, the time a taking waits for, a
  // transfer's next chunk asked for; none for the rest.
  std::optional<uint64_t> stateKey(const xcb_generic_event_t* event) const;
  void serve(const xcb_selection_request_event_t& request);
  // Serves a request for the program's text (or refuses it).
  void serveText(const xcb_selection_request_event_t& request, xcb_atom_t property);
  // The bytes of a text target, or nullopt when it cannot be given.
  std::optional<std::string> textFor(xcb_atom_t target);
  void notify(const xcb_selection_request_event_t& request, xcb_atom_t property);
  void continueTransfer(Transfer& transfer);
  void expireTransfers();
  // Whose the selection is, asked within `deadline`: nullopt when the
  // server did not answer in time (the wait then marks it behind).
  std::optional<xcb_window_t> askOwner(Clock::time_point deadline);
  // A property of the clipboard's window, read (and deleted with
  // `remove`) within `deadline`; null when it could not be.
  // `answered`, when given, takes the sequence of the answer: the events
  // the server sent after it carry it or a later one.
  Reply<xcb_get_property_reply_t> readProperty(bool remove, uint32_t words, Clock::time_point deadline,
                                               unsigned* answered = nullptr);
  // The paste's deadline moves on as a transfer in chunks earns time.
  Outcome convert(xcb_atom_t target, Clock::time_point& deadline, std::string& text);
  // The rest of a transfer in chunks (INCR) whose announcement is `first`
  // (a lower bound on its size, or none): kText with the text, or
  // kFailed.  A transfer that keeps coming is slow, not gone: each
  // chunk's bytes move the deadline on, the read limit for every
  // kBytesEarningTheLimit of them, so that the largest paste completes on
  // a busy machine while a trickle of small chunks ends about when a
  // silent owner's does.
  Outcome readInChunks(const xcb_get_property_reply_t& first, xcb_atom_t target, Clock::time_point& deadline,
                       std::string& text);
  static constexpr int64_t kBytesEarningTheLimit = 256 * 1024;
  // Leaves a failed conversion's owner behind: a new window takes the
  // place of the one that owner may still act on, which goes.
  void abandonConversion();
  // Reads and deletes the receiving property, checking it holds text of
  // `type` within what may still be taken; nullopt when it does not.
  std::optional<std::string> takeProperty(xcb_atom_t type, size_t room, Clock::time_point deadline);
  // Whether the connection is still good; once it broke, forgets what
  // was under way and stays so.
  bool checkConnection();

  Selection which_;
  appkit::Pasteboard* board_ = nullptr;
  Connection connection_;
  Outbox outbox_{connection_};
  Inbox inbox_{connection_, outbox_};
  // The connection broke: nothing is asked of it any more.
  bool lost_ = false;
  runloop::RunLoop* loop_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_atom_t clipboard_ = 0, targets_ = 0, timestamp_ = 0, utf8_ = 0, text_ = 0, incr_ = 0, receive_ = 0;
  size_t chunk_ = 0;
  bool owner_ = false;
  // The window was destroyed: a new one takes its place after the events
  // at hand.
  bool windowLost_ = false;
  size_t eventsHandled_ = 0;
  xcb_timestamp_t ownedSince_ = 0;
  // The sequence of the server's word that the clipboard is the
  // program's: a clear sent before it is past.
  unsigned ownerSaid_ = 0;
  std::chrono::milliseconds readLimit_{2000};
  Taking taking_ = Taking::kNo;
  xcb_timestamp_t takingAt_ = 0;
  // The question whose answer says whether the window took the clipboard.
  Outbox::Ticket ownerCheck_ = 0;
  // A copy's wait ended before the server answered: said when it does.
  bool answeredLate_ = false;
  // A question asked when a wait gave up, until the server answers it.
  Outbox::Ticket behind_ = 0;
  // Serving another client's request: the program owns the selection,
  // and its pasteboard answers from its own items without asking.
  bool serving_ = false;
  size_t refused_ = 0;
  size_t dropped_ = 0;
  size_t readMaximum_ = 4u << 20;
  std::vector<Transfer> transfers_;
  // Waits under way (Waiting): what arrives stays in the inbox.
  int waiting_ = 0;
};

}  // namespace x11

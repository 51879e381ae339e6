#include "platform/x11/Clipboard.h"

#include <poll.h>
#include <sys/eventfd.h>
// xcb_poll_for_reply: a reply waited for without giving up the connection.
#include <xcb/xcbext.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/runloop/RunLoop.h"
#include "platform/x11/XString.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/LogSrc.h"

namespace x11 {

namespace {

PLAT_LOG_SOURCE(vlog, "X11Clipboard");

// The most one chunk of a transfer carries: well below what a request may
// carry, so that neither side holds much at once.
constexpr size_t kChunkBytes = 256 * 1024;
// How long a peer may take to take a whole transfer in chunks.
constexpr std::chrono::seconds kTransferLimit{30};
// Transfers under way at once; a new one beyond ends the oldest.
constexpr size_t kMaxTransfers = 8;
// Events kept aside during one wait.
constexpr size_t kMaxSetAside = 4096;

}  // namespace

Clipboard::Clipboard(const char* displayName, runloop::RunLoop& loop, Selection which, const Atoms* known,
                     std::chrono::milliseconds openLimit, std::chrono::milliseconds serverLimit)
    : which_(which),
      board_(which == Selection::kPrimary ? appkit::Pasteboard::selectionPasteboard()
                                          : appkit::Pasteboard::generalPasteboard()),
      loop_(&loop),
      serverLimit_(serverLimit) {
  const Clock::time_point deadline = Clock::now() + openLimit;
  connection_ = Connection::open(displayName, openLimit);
  if (known) connection_.atoms() = *known;
  connection_.intern(kAtoms, deadline);
  if (connection_.timedOut()) throw plat::ExceptionFmt("The X display %s does not answer", connection_.name().c_str());
  c_ = connection_.get();
  // Room for the request's own header besides the chunk.
  const size_t maxRequest = static_cast<size_t>(xcb_get_maximum_request_length(c_)) * 4;
  chunk_ = std::min(kChunkBytes, maxRequest > 1024 ? maxRequest - 1024 : size_t{256});
  Atoms& atoms = connection_.atoms();
  const bool primary = which_ == Selection::kPrimary;
  clipboard_ = primary ? static_cast<xcb_atom_t>(XCB_ATOM_PRIMARY) : atoms.get(c_, "CLIPBOARD");
  targets_ = atoms.get(c_, "TARGETS");
  timestamp_ = atoms.get(c_, "TIMESTAMP");
  utf8_ = atoms.get(c_, "UTF8_STRING");
  text_ = atoms.get(c_, "TEXT");
  incr_ = atoms.get(c_, "INCR");
  receive_ = atoms.get(c_, primary ? "_YARL_PRIMARY" : "_YARL_CLIPBOARD");
  makeWindow();
  xcb_flush(c_);
  more_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!more_) throw plat::SystemException("eventfd", errno);
  source_ = loop_->addSource(
      connection_.fd(), [this](unsigned, int) { readEvents(); }, runloop::kReadCallBack);
  moreSource_ = loop_->addSource(
      more_.get(),
      [this](unsigned, int) {
        eventfd_t ignored;
        (void)::eventfd_read(more_.get(), &ignored);
        readEvents();
      },
      runloop::kReadCallBack);
}

Clipboard::~Clipboard() {
  if (moreSource_) loop_->removeSource(moreSource_);
  if (source_) loop_->removeSource(source_);
}

void Clipboard::makeWindow() {
  window_ = xcb_generate_id(c_);
  // Its own destruction too, which another client may cause.
  const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_create_window(c_, 0, window_, connection_.screen().root, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
}

bool Clipboard::checkConnection() {
  if (!c_) return false;
  if (!xcb_connection_has_error(c_)) return true;
  // The display is gone: the program's own contents stand from here on.
  vlog().error("The clipboard's connection to the X display was lost");
  if (source_) loop_->removeSource(source_);
  source_ = nullptr;
  connection_.reset();
  c_ = nullptr;
  owner_ = false;
  taking_ = Taking::kNo;
  behind_.reset();
  transfers_.clear();
  setAside_.clear();
  return false;
}

bool Clipboard::flush() {
  if (!c_) return false;
  {
    // Writing blocks only while the server takes nothing: at most the
    // host's bound, past which the display counts as lost.
    Watchdog::Bound armed = connection_.bound(serverDeadline());
    if (xcb_flush(c_) > 0) return true;
  }
  return checkConnection();
}

void Clipboard::wakeForQueued() {
  if (!c_) return;
  // What xcb read during a wait of the clipboard's own lies in its queue,
  // where the descriptor no longer shows it: the next turn takes it.
  while (xcb_generic_event_t* raw = xcb_poll_for_queued_event(c_)) setAside_.emplace_back(raw);
  if (!setAside_.empty()) (void)::eventfd_write(more_.get(), 1);
}

void* Clipboard::awaitReply(unsigned sequence, Clock::time_point deadline, bool& late) {
  late = false;
  for (;;) {
    if (!flush()) return nullptr;
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(c_, sequence, &reply, &error)) {
      std::free(error);
      if (!reply) checkConnection();
      return reply;
    }
    const int left = msLeft(deadline);
    if (left <= 0) {
      late = true;
      return nullptr;
    }
    pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
    if (::poll(&p, 1, left) < 0 && errno != EINTR) {
      late = true;
      return nullptr;
    }
  }
}

void Clipboard::giveUp(unsigned sequence) {
  if (!c_) return;
  xcb_discard_reply(c_, sequence);
  markBehind();
}

void Clipboard::markBehind() {
  // The server's answer to a request sent now tells when it has caught up
  // with everything before it.  (Only the server's own answers mark it: a
  // peer late with its part says nothing of the server.)
  if (!c_ || behind_) return;
  behind_ = xcb_get_input_focus(c_).sequence;
  (void)flush();
}

bool Clipboard::serverBehind() {
  if (!behind_ || !c_) return false;
  if (!flush()) return false;
  void* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
  if (!xcb_poll_for_reply(c_, *behind_, &reply, &error)) return true;
  std::free(reply);
  std::free(error);
  behind_.reset();
  return false;
}

// ---- Events ----

void Clipboard::readEvents() { handleEvents(true); }

void Clipboard::handleEvents(bool read) {
  if (waiting_ || !c_) return;
  {
    // A transfer's chunk written to a server that takes nothing holds the
    // loop at most the host's bound.
    Watchdog::Bound armed = connection_.bound(serverDeadline());
    size_t handled = 0;
    for (; handled < kEventsPerTurn && c_; ++handled) {
      Event event;
      if (!setAside_.empty()) {
        event = std::move(setAside_.front());
        setAside_.pop_front();
      } else {
        event.reset(read ? xcb_poll_for_event(c_) : xcb_poll_for_queued_event(c_));
      }
      if (!event) break;
      ++eventsHandled_;
      handle(event.get());
    }
    // The rest at the next turn: xcb may hold them already, where the
    // connection's descriptor no longer shows them.
    if (handled == kEventsPerTurn) (void)::eventfd_write(more_.get(), 1);
  }
  expireTransfers();
  if (windowLost_ && c_ && !xcb_connection_has_error(c_)) replaceWindow();
  if (!checkConnection()) return;
  if (taking_ == Taking::kOwner) {
    // The server's answer to a taking the loop goes on with.
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(c_, ownerCheck_, &reply, &error)) {
      std::free(error);
      tookOwner(Reply<xcb_get_selection_owner_reply_t>(static_cast<xcb_get_selection_owner_reply_t*>(reply)).get());
    }
  }
  (void)serverBehind();
  if (flush()) wakeForQueued();
}

void Clipboard::handle(xcb_generic_event_t* event) {
  // Only the server's own events act: another client could say the
  // clipboard is lost, ask for the program's text on its behalf, or pass
  // a transfer's chunks by.  (SelectionNotify comes by another client as a
  // rule, and only a wait takes it.)
  if (sentByClient(event)) return;
  switch (eventType(event)) {
    case XCB_SELECTION_REQUEST:
      serve(*reinterpret_cast<xcb_selection_request_event_t*>(event));
      break;
    case XCB_SELECTION_CLEAR: {
      auto* e = reinterpret_cast<xcb_selection_clear_event_t*>(event);
      // Another client took the clipboard: its text is what a paste reads.
      if (e->owner == window_ && e->selection == clipboard_) owner_ = false;
      break;
    }
    case XCB_PROPERTY_NOTIFY: {
      auto* e = reinterpret_cast<xcb_property_notify_event_t*>(event);
      // The time a taking of the clipboard waited for, come after its wait.
      if (taking_ == Taking::kTime && isTimeNotice(event)) {
        tookTime(e->time);
        break;
      }
      if (e->state != XCB_PROPERTY_DELETE) break;
      // The peer took a chunk: the next one goes.
      for (size_t i = 0; i < transfers_.size(); ++i) {
        if (transfers_[i].requestor != e->window || transfers_[i].property != e->atom) continue;
        continueTransfer(transfers_[i]);
        break;
      }
      break;
    }
    case XCB_DESTROY_NOTIFY:
      if (reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == window_) windowLost_ = true;
      break;
    case 0: {
      auto* e = reinterpret_cast<xcb_generic_error_t*>(event);
      // A requestor gone in the middle of a transfer: nothing more to send.
      std::erase_if(transfers_, [e](const Transfer& t) { return t.requestor == e->resource_id; });
      vlog().debug("X error %d for request %d", e->error_code, e->major_code);
      break;
    }
    default:
      // A late answer to a paste that gave up, or an event of no concern.
      break;
  }
}

// ---- Offering the program's text ----

void Clipboard::contentsChanged(appkit::Pasteboard*) {
  if (!checkConnection()) return;
  // A SelectionClear already on its way says the clipboard is another's
  // and must be taken again.
  if (owner_ && !waiting_) readEvents();
  if (owner_ || taking_ != Taking::kNo || !c_) return;
  startTaking();
  if (waiting_) return;
  // Offered when this returns, as a rule; a server that does not answer in
  // time (another client's grab) gives the loop the rest.
  finishTaking(Clock::now() + readLimit_);
  if (taking_ != Taking::kNo) {
    answeredLate_ = true;
    vlog().info("The X display did not answer the copy within %lld ms: other clients read it once the display answers",
                static_cast<long long>(readLimit_.count()));
  }
  wakeForQueued();
}

bool Clipboard::isTimeNotice(xcb_generic_event_t* e) const noexcept {
  // The server's own notification, not one another client made up with a
  // time of its choosing.
  auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
  return eventType(e) == XCB_PROPERTY_NOTIFY && !sentByClient(e) && p->window == window_ && p->atom == receive_ &&
         p->state == XCB_PROPERTY_NEW_VALUE;
}

void Clipboard::startTaking() {
  if (taking_ == Taking::kOwner) xcb_discard_reply(c_, ownerCheck_);
  // Appending nothing changes nothing but still tells the time, at which
  // the window then takes the clipboard.
  xcb_change_property(c_, XCB_PROP_MODE_APPEND, window_, receive_, XCB_ATOM_STRING, 8, 0, nullptr);
  taking_ = Taking::kTime;
}

void Clipboard::tookTime(xcb_timestamp_t time) {
  xcb_set_selection_owner(c_, window_, clipboard_, time);
  ownerCheck_ = xcb_get_selection_owner(c_, clipboard_).sequence;
  takingAt_ = time;
  taking_ = Taking::kOwner;
}

void Clipboard::tookOwner(const xcb_get_selection_owner_reply_t* reply) {
  taking_ = Taking::kNo;
  owner_ = reply && reply->owner == window_;
  if (owner_) ownedSince_ = takingAt_;
  if (reply && !owner_)
    vlog().info("Another client took the clipboard at a later time: the copy stays within the program");
  else if (owner_ && answeredLate_)
    vlog().info("The X display answered: other clients read the copy");
  answeredLate_ = false;
}

void Clipboard::finishTaking(Clock::time_point deadline) {
  // A server known to be behind would only make the wait run out.
  if (serverBehind()) return;
  ++waiting_;
  if (taking_ == Taking::kTime) {
    Event event = waitFor(deadline, [this](xcb_generic_event_t* e) { return isTimeNotice(e); });
    if (event)
      tookTime(reinterpret_cast<xcb_property_notify_event_t*>(event.get())->time);
    else
      markBehind();  // the server's own notice, not a peer's: the server is late
  }
  if (taking_ == Taking::kOwner && c_) {
    bool late = false;
    Reply<xcb_get_selection_owner_reply_t> reply(
        static_cast<xcb_get_selection_owner_reply_t*>(awaitReply(ownerCheck_, deadline, late)));
    // Too late: the loop takes the answer when it comes.
    if (late)
      markBehind();
    else
      tookOwner(reply.get());
  }
  --waiting_;
}

void Clipboard::replaceWindow() {
  windowLost_ = false;
  makeWindow();
  const bool wanted = owner_ || taking_ != Taking::kNo;
  owner_ = false;
  if (!wanted) {
    taking_ = Taking::kNo;
    vlog().info("Another client destroyed the clipboard's window; a new one takes its place");
    return;
  }
  // Taken again as the server answers, without holding the loop: another
  // destroy may come meanwhile.
  vlog().info("Another client destroyed the clipboard's window; a new one takes its place and the clipboard");
  startTaking();
}

bool Clipboard::contentsAreLocal() {
  if (!checkConnection()) return true;
  // The program's copy on its way to the server is the latest.
  if (taking_ != Taking::kNo) {
    finishTaking(Clock::now() + readLimit_);
    wakeForQueued();
    if (taking_ != Taking::kNo || !c_) return true;
  }
  if (!owner_) return false;
  // A SelectionClear may be on its way, or lost with a window another
  // client destroyed: the server says whose the clipboard is.  One that
  // does not answer in time names no other owner, and the program's copy
  // stands.
  if (serverBehind()) return true;
  ++waiting_;
  const unsigned asked = xcb_get_selection_owner(c_, clipboard_).sequence;
  bool late = false;
  Reply<xcb_get_selection_owner_reply_t> reply(
      static_cast<xcb_get_selection_owner_reply_t*>(awaitReply(asked, Clock::now() + readLimit_, late)));
  if (late) giveUp(asked);
  --waiting_;
  wakeForQueued();
  if (reply && reply->owner != window_) owner_ = false;
  return owner_ || !c_;
}

std::optional<std::string> Clipboard::textFor(xcb_atom_t target) {
  appkit::Pasteboard* board = board_;
  // Owned, so the pasteboard answers from its own items.
  if (!board->dataForType(appkit::kPasteboardTypeString)) return std::nullopt;
  std::string text = board->stringForType(appkit::kPasteboardTypeString);
  if (target == XCB_ATOM_STRING) return latin1Of(text);
  return text;
}

void Clipboard::serve(const xcb_selection_request_event_t& request) {
  // An old client names no property: the target stands for it.
  const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
  // A request from before the program took the clipboard is not its own.
  const bool current = request.time == XCB_CURRENT_TIME || request.time >= ownedSince_;
  // The clipboard's own window is no requestor: what a transfer does to
  // the requestor's properties and events would be done to its own.
  if (!owner_ || request.selection != clipboard_ || request.owner != window_ || !current ||
      request.requestor == window_)
    return notify(request, XCB_NONE);
  if (request.target == targets_) {
    std::vector<xcb_atom_t> offered{targets_, timestamp_};
    if (std::optional<std::string> text = textFor(utf8_)) {
      offered.push_back(utf8_);
      offered.push_back(text_);
      if (latin1Of(*text)) offered.push_back(XCB_ATOM_STRING);
    }
    // Reading the pasteboard asks the server, whose connection may break.
    if (!c_) return;
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(offered.size()), offered.data());
    return notify(request, property);
  }
  if (request.target == timestamp_) {
    const uint32_t time = ownedSince_;
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_INTEGER, 32, 1, &time);
    return notify(request, property);
  }
  if (request.target != utf8_ && request.target != text_ && request.target != XCB_ATOM_STRING)
    return notify(request, XCB_NONE);
  std::optional<std::string> bytes = textFor(request.target);
  if (!c_) return;
  if (!bytes) return notify(request, XCB_NONE);
  // TEXT leaves the encoding to the owner: UTF-8 says the most.
  const xcb_atom_t type = request.target == XCB_ATOM_STRING ? xcb_atom_t{XCB_ATOM_STRING} : utf8_;
  if (bytes->size() <= chunk_) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, type, 8,
                        static_cast<uint32_t>(bytes->size()), bytes->data());
    return notify(request, property);
  }
  // Too large for one request: the peer takes it in chunks, each one
  // asked for by deleting the property.
  expireTransfers();
  std::erase_if(transfers_,
                [&](const Transfer& t) { return t.requestor == request.requestor && t.property == property; });
  if (transfers_.size() >= kMaxTransfers) transfers_.erase(transfers_.begin());
  const uint32_t lowerBound = static_cast<uint32_t>(std::min<size_t>(bytes->size(), UINT32_MAX));
  const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c_, request.requestor, XCB_CW_EVENT_MASK, &events);
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, incr_, 32, 1, &lowerBound);
  transfers_.push_back(
      Transfer{request.requestor, property, type, std::move(*bytes), 0, Clock::now() + kTransferLimit});
  notify(request, property);
}

void Clipboard::notify(const xcb_selection_request_event_t& request, xcb_atom_t property) {
  xcb_selection_notify_event_t answer{};
  answer.response_type = XCB_SELECTION_NOTIFY;
  answer.time = request.time;
  answer.requestor = request.requestor;
  answer.selection = request.selection;
  answer.target = request.target;
  answer.property = property;
  xcb_send_event(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&answer));
}

void Clipboard::continueTransfer(Transfer& transfer) {
  const size_t length = std::min(chunk_, transfer.bytes.size() - transfer.sent);
  // The last chunk is empty: it says the text is complete.
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property, transfer.type, 8,
                      static_cast<uint32_t>(length), transfer.bytes.data() + transfer.sent);
  if (length > 0) {
    transfer.sent += length;
    return;
  }
  const xcb_window_t requestor = transfer.requestor;
  const xcb_atom_t property = transfer.property;
  std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
  // The window's events are another transfer's as long as one to it
  // remains.
  if (std::none_of(transfers_.begin(), transfers_.end(), [&](const Transfer& t) { return t.requestor == requestor; })) {
    const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(c_, requestor, XCB_CW_EVENT_MASK, &none);
  }
}

void Clipboard::expireTransfers() {
  const Clock::time_point now = Clock::now();
  std::erase_if(transfers_, [&](const Transfer& t) {
    if (now < t.deadline) return false;
    vlog().info("A transfer of %zu bytes to window 0x%x ended unfinished", t.bytes.size(), t.requestor);
    return true;
  });
}

// ---- Reading another client's text ----

template <class Wanted>
Event Clipboard::waitFor(Clock::time_point deadline, Wanted wanted) {
  for (;;) {
    if (!c_) return nullptr;
    while (xcb_generic_event_t* raw = xcb_poll_for_event(c_)) {
      Event event(raw);
      if (wanted(raw)) return event;
      // A peer that floods the window during a wait costs a bounded
      // amount: what is beyond is dropped (its sender's own bound ends
      // its wait).
      if (setAside_.size() < kMaxSetAside) setAside_.push_back(std::move(event));
      // A flood must not keep the wait from its end.
      if (Clock::now() >= deadline) return nullptr;
    }
    if (!flush()) return nullptr;
    const int left = msLeft(deadline);
    if (left <= 0) return nullptr;
    pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
    if (::poll(&p, 1, left) < 0 && errno != EINTR) return nullptr;
  }
}

std::optional<std::string> Clipboard::readForeignText() {
  if (!checkConnection() || owner_ || taking_ != Taking::kNo) return std::nullopt;
  // The server has not caught up with a paste that gave up on it: this one
  // would only wait as long.
  if (serverBehind()) {
    vlog().info("The X display has not answered an earlier request yet: the paste takes nothing");
    wakeForQueued();
    return std::nullopt;
  }
  const Clock::time_point deadline = Clock::now() + readLimit_;
  std::optional<std::string> result;
  ++waiting_;
  {
    const unsigned asked = xcb_get_selection_owner(c_, clipboard_).sequence;
    bool late = false;
    Reply<xcb_get_selection_owner_reply_t> owner(
        static_cast<xcb_get_selection_owner_reply_t*>(awaitReply(asked, deadline, late)));
    if (late) {
      giveUp(asked);
      vlog().info("The X display did not answer the paste within %lld ms: it takes nothing",
                  static_cast<long long>(readLimit_.count()));
    }
    // Nobody offers anything: nothing to wait for.
    if (owner && owner->owner != XCB_NONE) {
      for (const xcb_atom_t target : {utf8_, xcb_atom_t{XCB_ATOM_STRING}}) {
        std::string text;
        const Outcome outcome = convert(target, deadline, text);
        if (outcome == Outcome::kRefused) continue;
        if (outcome == Outcome::kText) result = target == utf8_ ? std::move(text) : utf8OfLatin1(text);
        break;
      }
    }
  }
  --waiting_;
  wakeForQueued();
  return result;
}

Clipboard::Outcome Clipboard::convert(xcb_atom_t target, Clock::time_point deadline, std::string& text) {
  if (!c_) return Outcome::kFailed;
  xcb_delete_property(c_, window_, receive_);
  xcb_convert_selection(c_, window_, clipboard_, target, receive_, XCB_CURRENT_TIME);
  Event answer = waitFor(deadline, [&](xcb_generic_event_t* e) {
    auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e);
    return eventType(e) == XCB_SELECTION_NOTIFY && n->requestor == window_ && n->selection == clipboard_ &&
           n->target == target;
  });
  if (!answer) {
    vlog().info("The clipboard's owner did not answer in time");
    return Outcome::kFailed;
  }
  const xcb_atom_t property = reinterpret_cast<xcb_selection_notify_event_t*>(answer.get())->property;
  if (property == XCB_NONE) return Outcome::kRefused;
  // The answer must be where it was asked for.
  if (property != receive_) return Outcome::kFailed;
  const unsigned asked = xcb_get_property(c_, 0, window_, receive_, XCB_GET_PROPERTY_TYPE_ANY, 0, 1).sequence;
  bool late = false;
  Reply<xcb_get_property_reply_t> first(static_cast<xcb_get_property_reply_t*>(awaitReply(asked, deadline, late)));
  if (late) {
    giveUp(asked);
    vlog().info("The X display did not answer the paste in time");
  }
  if (!first) return Outcome::kFailed;
  if (first->type != incr_) {
    std::optional<std::string> whole = takeProperty(target, readMaximum_, deadline);
    if (!whole) return Outcome::kFailed;
    text = std::move(*whole);
  } else if (readInChunks(*first, target, deadline, text) != Outcome::kText) {
    return Outcome::kFailed;
  }
  std::optional<std::string> clean =
      target == utf8_ ? withoutNoncharacters(text) : std::optional<std::string>(std::move(text));
  if (!clean || clean->find('\0') != std::string::npos) {
    vlog().info("The clipboard's owner offered text that is not text");
    return Outcome::kFailed;
  }
  text = std::move(*clean);
  return Outcome::kText;
}

Clipboard::Outcome Clipboard::readInChunks(const xcb_get_property_reply_t& first, xcb_atom_t target,
                                           Clock::time_point deadline, std::string& text) {
  // In chunks: the size it announces is only a lower bound, so each
  // chunk is checked against what may still be taken.
  const std::string_view size = propertyBytes(first);
  if (first.format != 32 || size.size() != 4) {
    vlog().info("The clipboard's owner announced a transfer in chunks without a size");
    return Outcome::kFailed;
  }
  uint32_t announced;
  std::memcpy(&announced, size.data(), 4);
  if (announced > readMaximum_) {
    vlog().info("The clipboard's owner offers %u bytes, more than a paste takes", announced);
    return Outcome::kFailed;
  }
  // Deleting the announcement asks for the first chunk.
  xcb_delete_property(c_, window_, receive_);
  for (;;) {
    Event chunk = waitFor(deadline, [this](xcb_generic_event_t* e) {
      auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
      return eventType(e) == XCB_PROPERTY_NOTIFY && !sentByClient(e) && p->window == window_ && p->atom == receive_ &&
             p->state == XCB_PROPERTY_NEW_VALUE;
    });
    if (!chunk) {
      vlog().info("The clipboard's owner did not finish its transfer in time");
      return Outcome::kFailed;
    }
    std::optional<std::string> part = takeProperty(target, readMaximum_ - text.size(), deadline);
    if (!part) return Outcome::kFailed;
    if (part->empty()) break;
    text += *part;
  }
  return Outcome::kText;
}

std::optional<std::string> Clipboard::takeProperty(xcb_atom_t type, size_t room, Clock::time_point deadline) {
  // One byte beyond the room tells a value too long from one that fits.
  const size_t words = std::min<size_t>(room / 4 + 1, UINT32_MAX);
  const unsigned asked =
      xcb_get_property(c_, 1, window_, receive_, XCB_GET_PROPERTY_TYPE_ANY, 0, static_cast<uint32_t>(words)).sequence;
  bool late = false;
  Reply<xcb_get_property_reply_t> reply(static_cast<xcb_get_property_reply_t*>(awaitReply(asked, deadline, late)));
  if (late) {
    giveUp(asked);
    vlog().info("The X display did not answer the paste in time");
  }
  if (!reply) return std::nullopt;
  if (reply->type != type || reply->format != 8) {
    vlog().info("The clipboard's owner answered with another type or format");
    return std::nullopt;
  }
  const std::string_view bytes = propertyBytes(*reply);
  if (bytes.size() != static_cast<size_t>(std::max(0, xcb_get_property_value_length(reply.get()))) ||
      reply->bytes_after != 0 || bytes.size() > room) {
    vlog().info("The clipboard's owner offered more than a paste takes");
    return std::nullopt;
  }
  return std::string(bytes);
}

}  // namespace x11

#include "platform/x11/Clipboard.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/appkit/InputText.h"
#include "platform/runloop/RunLoop.h"
#include "platform/x11/XString.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/LogSrc.h"
#include "qocore/base/plat/ScopeExit.h"

namespace x11 {

namespace {

PLAT_LOG_SOURCE(vlog, "X11Clipboard");

// The most one chunk of a transfer carries, with room for its request's
// own header: within what the outbox hands xcb at once.
constexpr size_t kChunkBytes = kLargestRequest - 1024;
// How long a peer may take to take a whole transfer in chunks.
constexpr std::chrono::seconds kTransferLimit{30};
// Transfers under way at once; a new one beyond ends the oldest.
constexpr size_t kMaxTransfers = 8;

}  // namespace

Clipboard::Clipboard(const char* displayName, runloop::RunLoop& loop, Selection which, const Atoms* known,
                     std::chrono::milliseconds openLimit)
    : which_(which),
      board_(which == Selection::kPrimary ? appkit::Pasteboard::selectionPasteboard()
                                          : appkit::Pasteboard::generalPasteboard()),
      loop_(&loop) {
  const Clock::time_point deadline = Clock::now() + openLimit;
  connection_ = Connection::open(displayName, openLimit);
  if (known) connection_.atoms() = *known;
  // The longest request's question goes out with the batch.
  connection_.askMaximumRequestLength();
  connection_.intern(kAtoms, deadline);
  const size_t maxRequest = connection_.maximumRequestBytes(deadline);
  if (connection_.timedOut()) throw plat::ExceptionFmt("The X display %s does not answer", connection_.name().c_str());
  // Room for the request's own header besides the chunk.
  chunk_ = std::min(kChunkBytes, maxRequest > 1024 ? maxRequest - 1024 : size_t{256});
  // All interned in the batch above: no round trip here.
  Atoms& atoms = connection_.atoms();
  const bool primary = which_ == Selection::kPrimary;
  clipboard_ = primary ? static_cast<xcb_atom_t>(XCB_ATOM_PRIMARY) : atoms.get("CLIPBOARD");
  targets_ = atoms.get("TARGETS");
  timestamp_ = atoms.get("TIMESTAMP");
  utf8_ = atoms.get("UTF8_STRING");
  text_ = atoms.get("TEXT");
  incr_ = atoms.get("INCR");
  receive_ = atoms.get(primary ? "_YARL_PRIMARY" : "_YARL_CLIPBOARD");
  inbox_.setHandler([this](xcb_generic_event_t* event) {
    ++eventsHandled_;
    handle(event);
  });
  inbox_.setStateKey([this](const xcb_generic_event_t* event) { return stateKey(event); });
  inbox_.joinLoop(
      *loop_, [this](bool read) { handleEvents(read); }, [this] { sendQueued(); });
  makeWindow(deadline);
  sendQueued();
}

Clipboard::~Clipboard() = default;

void Clipboard::makeWindow(Clock::time_point deadline) {
  window_ = connection_.newId(deadline);
  // Its own destruction too, which another client may cause.
  const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  outbox_.enqueue(request::CreateWindow{window_, connection_.screen().root, 0, XCB_COPY_FROM_PARENT,
                                        PixelRect{-10, -10, 1, 1}, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_CW_EVENT_MASK,
                                        std::vector<uint32_t>{events}});
}

bool Clipboard::checkConnection() {
  if (lost_) return false;
  if (connection_.good()) return true;
  // The display is gone: the program's own contents stand from here on.
  // The connection stays allocated, broken, until the clipboard goes: no
  // path can reach xcb through a freed one.
  vlog().error("The clipboard's connection to the X display was lost: copy and paste stay within the program");
  lost_ = true;
  inbox_.leaveLoop();
  outbox_.clear();
  inbox_.clear();
  owner_ = false;
  taking_ = Taking::kNo;
  behind_ = 0;
  transfers_.clear();
  return false;
}

void Clipboard::sendQueued() {
  if (!checkConnection()) return;
  // The rest when the socket drains: the write callback is one-shot.
  if (!outbox_.send() || outbox_.unflushed()) inbox_.watchWritable();
  (void)checkConnection();
}

void Clipboard::markBehind() {
  // The server's answer to a question asked now tells when it has caught
  // up with everything before it.  (Only the server's own answers mark
  // it: a peer late with its part says nothing of the server.)
  if (behind_ && outbox_.pending(behind_)) return;
  behind_ = outbox_.enqueue(request::Sync{});
  sendQueued();
}

bool Clipboard::serverBehind() {
  if (!behind_ || !checkConnection()) return false;
  if (!inbox_.answered(behind_)) return true;
  behind_ = 0;
  return false;
}

// ---- Events ----

void Clipboard::handleEvents(bool read) {
  // A wait of the clipboard's own under way: what arrives stays in the
  // inbox, in order, for the turn after it.
  if (waiting_ || !checkConnection()) return;
  if (!inbox_.dispatch(read)) {
    (void)checkConnection();
    return;
  }
  expireTransfers();
  if (windowLost_ && connection_.good()) replaceWindow();
  if (!checkConnection()) return;
  (void)serverBehind();
  sendQueued();
}

void Clipboard::handle(xcb_generic_event_t* event) {
  // Only the server's own events act: another client could say the
  // clipboard is lost, ask for the program's text on its behalf, or pass
  // a transfer's chunks by.  (SelectionNotify comes by another client as a
  // rule, and only a wait takes it.)
  if (sentByClient(event)) return;
  switch (eventType(event)) {
    case XCB_SELECTION_REQUEST:
      serve(eventAs<xcb_selection_request_event_t>(*event));
      break;
    case XCB_SELECTION_CLEAR: {
      const auto& e = eventAs<xcb_selection_clear_event_t>(*event);
      // Another client took the clipboard: its text is what a paste reads.
      // One the server sent before it said the clipboard is the program's
      // (read before that word, which a copy's wait took out of turn) is
      // past: the word settles it.
      if (e.owner == window_ && e.selection == clipboard_ && !(owner_ && sentBefore(event->full_sequence, ownerSaid_)))
        owner_ = false;
      break;
    }
    case XCB_PROPERTY_NOTIFY: {
      const auto& e = eventAs<xcb_property_notify_event_t>(*event);
      // The time a taking of the clipboard waited for, come after its wait.
      if (taking_ == Taking::kTime && isTimeNotice(event)) {
        tookTime(e.time);
        break;
      }
      if (e.state != XCB_PROPERTY_DELETE) break;
      // The peer took a chunk: the next one goes.
      for (size_t i = 0; i < transfers_.size(); ++i) {
        if (transfers_[i].requestor != e.window || transfers_[i].property != e.atom) continue;
        continueTransfer(transfers_[i]);
        break;
      }
      break;
    }
    case XCB_DESTROY_NOTIFY:
      if (eventAs<xcb_destroy_notify_event_t>(*event).window == window_) windowLost_ = true;
      break;
    case kErrorEvent: {
      const auto& e = eventAs<xcb_generic_error_t>(*event);
      // A requestor gone in the middle of a transfer: nothing more to send.
      std::erase_if(transfers_, [&e](const Transfer& t) { return t.requestor == e.resource_id; });
      vlog().debug("X error %d for request %d", e.error_code, e.major_code);
      break;
    }
    default:
      // A late answer to a paste that gave up, or an event of no concern.
      break;
  }
}

std::optional<uint64_t> Clipboard::stateKey(const xcb_generic_event_t* event) const {
  if (sentByClient(event)) return std::nullopt;
  enum : uint64_t { kDestroyed = 1, kCleared, kOwnValue, kTaken = uint64_t{1} << 60 };
  switch (eventType(event)) {
    case XCB_DESTROY_NOTIFY:
      if (eventAs<xcb_destroy_notify_event_t>(*event).window == window_) return kDestroyed;
      return std::nullopt;
    case XCB_SELECTION_CLEAR:
      if (eventAs<xcb_selection_clear_event_t>(*event).selection == clipboard_) return kCleared;
      return std::nullopt;
    case XCB_PROPERTY_NOTIFY: {
      const auto& e = eventAs<xcb_property_notify_event_t>(*event);
      if (e.window == window_ && e.atom == receive_ && e.state == XCB_PROPERTY_NEW_VALUE) return kOwnValue;
      // A peer took a chunk of a transfer under way (ids and atoms have 29
      // bits).
      if (e.state == XCB_PROPERTY_DELETE && std::any_of(transfers_.begin(), transfers_.end(), [&e](const Transfer& t) {
            return t.requestor == e.window && t.property == e.atom;
          }))
        return kTaken | (uint64_t{e.window} << 29) | e.atom;
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

// ---- Offering the program's text ----

void Clipboard::contentsChanged(appkit::Pasteboard*) {
  if (!checkConnection()) return;
  // A SelectionClear already on its way says the clipboard is another's
  // and must be taken again.
  if (owner_ && !waiting_) handleEvents(true);
  if (owner_ || taking_ != Taking::kNo || lost_) return;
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
}

bool Clipboard::isTimeNotice(const xcb_generic_event_t* e) const noexcept {
  // The server's own notification, not one another client made up with a
  // time of its choosing.
  if (eventType(e) != XCB_PROPERTY_NOTIFY || sentByClient(e)) return false;
  const auto& p = eventAs<xcb_property_notify_event_t>(*e);
  return p.window == window_ && p.atom == receive_ && p.state == XCB_PROPERTY_NEW_VALUE;
}

void Clipboard::startTaking() {
  if (taking_ == Taking::kOwner) outbox_.forget(ownerCheck_);
  // Appending nothing changes nothing but still tells the time, at which
  // the window then takes the clipboard.  Deleted first: an append to a
  // value of another type (what an owner left there) is refused, and no
  // time would come.
  outbox_.enqueue(request::DeleteProperty{window_, receive_});
  outbox_.enqueue(request::PropertyWrite{window_, receive_, XCB_ATOM_STRING, 8, {}, XCB_PROP_MODE_APPEND});
  taking_ = Taking::kTime;
  sendQueued();
}

void Clipboard::tookTime(xcb_timestamp_t time) {
  outbox_.enqueue(request::SetSelectionOwner{window_, clipboard_, time});
  ownerCheck_ = outbox_.enqueue(request::GetSelectionOwner{
      clipboard_, [this](const xcb_get_selection_owner_reply_t* reply, const xcb_generic_error_t*, unsigned sequence) {
        ownerCheck_ = 0;
        tookOwner(reply, sequence);
      }});
  takingAt_ = time;
  taking_ = Taking::kOwner;
  sendQueued();
}

void Clipboard::tookOwner(const xcb_get_selection_owner_reply_t* reply, unsigned sequence) {
  taking_ = Taking::kNo;
  owner_ = reply && reply->owner == window_;
  if (owner_) {
    ownedSince_ = takingAt_;
    ownerSaid_ = sequence;
  }
  if (reply && !owner_)
    vlog().info("Another client took the clipboard at a later time: the copy stays within the program");
  else if (owner_ && answeredLate_)
    vlog().info("The X display answered: other clients read the copy");
  answeredLate_ = false;
}

void Clipboard::finishTaking(Clock::time_point deadline) {
  // A server known to be behind would only make the wait run out.
  if (serverBehind()) return;
  const Waiting waiting(*this);
  if (taking_ == Taking::kTime) {
    Event event = inbox_.waitFor(deadline, [this](const xcb_generic_event_t* e) { return isTimeNotice(e); });
    if (event)
      tookTime(eventAs<xcb_property_notify_event_t>(*event).time);
    else
      markBehind();  // the server's own notice, not a peer's: the server is late
  }
  // Too late: the loop hands the answer to its callback when it comes.
  if (taking_ == Taking::kOwner && !lost_ && !inbox_.wait(ownerCheck_, deadline) && checkConnection()) markBehind();
}

void Clipboard::replaceWindow() {
  windowLost_ = false;
  makeWindow(Clock::now() + readLimit_);
  const bool wanted = owner_ || taking_ != Taking::kNo;
  owner_ = false;
  if (!wanted) {
    taking_ = Taking::kNo;
    vlog().info("Another client destroyed the clipboard's window; a new one takes its place");
    sendQueued();
    return;
  }
  // Taken again as the server answers, without holding the loop: another
  // destroy may come meanwhile.
  vlog().info("Another client destroyed the clipboard's window; a new one takes its place and the clipboard");
  startTaking();
}

bool Clipboard::contentsAreLocal() {
  // Serving another client: the selection is the program's own, and the
  // turn that serves wakes for what it read.
  if (serving_) return true;
  if (!checkConnection()) return true;
  // The program's copy on its way to the server is the latest.
  if (taking_ != Taking::kNo) {
    finishTaking(Clock::now() + readLimit_);
    if (taking_ != Taking::kNo || lost_) return true;
  }
  if (!owner_) return false;
  // A SelectionClear may be on its way, or lost with a window another
  // client destroyed: the server says whose the clipboard is.  One that
  // does not answer in time names no other owner, and the program's copy
  // stands.
  if (serverBehind()) return true;
  std::optional<xcb_window_t> owner;
  {
    const Waiting waiting(*this);
    owner = askOwner(Clock::now() + readLimit_);
  }
  if (owner && *owner != window_) owner_ = false;
  return owner_ || lost_;
}

std::optional<xcb_window_t> Clipboard::askOwner(Clock::time_point deadline) {
  // Shared with the callback, which a late answer still reaches.
  const auto owner = std::make_shared<std::optional<xcb_window_t>>();
  const Outbox::Ticket asked = outbox_.enqueue(request::GetSelectionOwner{
      clipboard_, [owner](const xcb_get_selection_owner_reply_t* reply, const xcb_generic_error_t*, unsigned) {
        if (reply) *owner = reply->owner;
      }});
  if (!inbox_.wait(asked, deadline) && checkConnection()) markBehind();
  return *owner;
}

std::optional<std::string> Clipboard::textFor(xcb_atom_t target) {
  // Owned: the pasteboard answers from its own items, without asking.
  serving_ = true;
  const plat::ScopeExit served([this] { serving_ = false; });
  const std::vector<uint8_t>* data = board_->dataForType(appkit::kPasteboardTypeString);
  if (!data) return std::nullopt;
  std::string text(data->begin(), data->end());
  if (target == XCB_ATOM_STRING) return latin1Of(text);
  return text;
}

void Clipboard::serve(const xcb_selection_request_event_t& request) {
  // An old client names no property: the target stands for it.
  const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
  // A server that reads too little for a while (another client's grab,
  // while that client asks again and again): each answer would wait in
  // the outbox, a refusal's as much as a text's.  Refused while it holds
  // much, dropped past that.
  if (outbox_.bytesWaiting() > kDropAbove) {
    if (dropped_++ == 0) vlog().info("The X display reads too little: requests for the clipboard are dropped");
    return;
  }
  if (outbox_.bytesWaiting() > kRefuseAbove) {
    ++refused_;
    return notify(request, XCB_NONE);
  }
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
    outbox_.enqueue(request::PropertyWrite{request.requestor, property, XCB_ATOM_ATOM, 32,
                                           request::dataOf(offered.data(), offered.size())});
    return notify(request, property);
  }
  if (request.target == timestamp_) {
    const uint32_t time = ownedSince_;
    outbox_.enqueue(
        request::PropertyWrite{request.requestor, property, XCB_ATOM_INTEGER, 32, request::dataOf(&time, 1)});
    return notify(request, property);
  }
  if (request.target != utf8_ && request.target != text_ && request.target != XCB_ATOM_STRING)
    return notify(request, XCB_NONE);
  serveText(request, property);
}

void Clipboard::serveText(const xcb_selection_request_event_t& request, xcb_atom_t property) {
  std::optional<std::string> bytes = textFor(request.target);
  if (!bytes) return notify(request, XCB_NONE);
  // TEXT leaves the encoding to the owner: UTF-8 says the most.
  const xcb_atom_t type = request.target == XCB_ATOM_STRING ? xcb_atom_t{XCB_ATOM_STRING} : utf8_;
  if (bytes->size() <= chunk_) {
    outbox_.enqueue(request::PropertyWrite{request.requestor, property, type, 8, std::move(*bytes)});
    return notify(request, property);
  }
  // Too large for one request: the peer takes it in chunks, each one
  // asked for by deleting the property.
  expireTransfers();
  std::erase_if(transfers_,
                [&](const Transfer& t) { return t.requestor == request.requestor && t.property == property; });
  if (transfers_.size() >= kMaxTransfers) transfers_.erase(transfers_.begin());
  const uint32_t lowerBound = static_cast<uint32_t>(std::min<size_t>(bytes->size(), UINT32_MAX));
  outbox_.enqueue(request::ChangeAttributes{request.requestor, XCB_CW_EVENT_MASK, XCB_EVENT_MASK_PROPERTY_CHANGE});
  outbox_.enqueue(request::PropertyWrite{request.requestor, property, incr_, 32, request::dataOf(&lowerBound, 1)});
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
  request::SendEvent send{request.requestor, XCB_EVENT_MASK_NO_EVENT, {}};
  std::memcpy(send.event.data(), &answer, sizeof answer);
  outbox_.enqueue(std::move(send));
}

void Clipboard::continueTransfer(Transfer& transfer) {
  const size_t length = std::min(chunk_, transfer.bytes.size() - transfer.sent);
  // The last chunk is empty: it says the text is complete.
  outbox_.enqueue(request::PropertyWrite{transfer.requestor, transfer.property, transfer.type, 8,
                                         transfer.bytes.substr(transfer.sent, length)});
  if (length > 0) {
    transfer.sent += length;
    return;
  }
  const xcb_window_t requestor = transfer.requestor;
  const xcb_atom_t property = transfer.property;
  std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
  // The window's events are another transfer's as long as one to it
  // remains.
  if (std::none_of(transfers_.begin(), transfers_.end(), [&](const Transfer& t) { return t.requestor == requestor; }))
    outbox_.enqueue(request::ChangeAttributes{requestor, XCB_CW_EVENT_MASK, XCB_EVENT_MASK_NO_EVENT});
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

std::optional<std::string> Clipboard::readForeignText() {
  if (!checkConnection() || owner_ || taking_ != Taking::kNo) return std::nullopt;
  // The server has not caught up with a paste that gave up on it: this one
  // would only wait as long.
  if (serverBehind()) {
    vlog().info("The X display has not answered an earlier request yet: the paste takes nothing");
    return std::nullopt;
  }
  Clock::time_point deadline = Clock::now() + readLimit_;
  std::optional<std::string> result;
  {
    const Waiting waiting(*this);
    const std::optional<xcb_window_t> owner = askOwner(deadline);
    if (!owner && !lost_)
      vlog().info("The X display did not answer the paste within %lld ms: it takes nothing",
                  static_cast<long long>(readLimit_.count()));
    // Nobody offers anything: nothing to wait for.
    if (owner && *owner != XCB_NONE) {
      for (const xcb_atom_t target : {utf8_, xcb_atom_t{XCB_ATOM_STRING}}) {
        std::string text;
        const Outcome outcome = convert(target, deadline, text);
        if (outcome == Outcome::kRefused) continue;
        if (outcome == Outcome::kFailed) abandonConversion();
        if (outcome == Outcome::kText) {
          result = target == utf8_ ? std::move(text) : utf8OfLatin1(text);
          // Cleaned as every paste and every typed key is (a NUL, a
          // noncharacter or a malformed sequence becomes U+FFFD): the
          // views get the same text from here as from the pasteboard.
          appkit::replaceUnusableText(*result);
        }
        break;
      }
    }
  }
  return result;
}

void Clipboard::abandonConversion() {
  // The owner of a failed conversion may still act on the window: answer
  // late, put a chunk late, or take the next paste's deletion of the
  // receiving property for its ask for the next chunk (xclip waits in its
  // transfer for that, answering nobody else meanwhile).  What it left
  // or puts there would pass for the next owner's answer, and a value of
  // another type makes the server refuse the empty append a copy asks
  // the server's time with, so that the copy never completes.  A new
  // window receives what follows; the old one goes, with its properties
  // and the owner's hold on their changes.  (A paste runs only while the
  // program does not own the clipboard: the old window owns nothing.)
  if (!checkConnection()) return;
  const xcb_window_t old = window_;
  makeWindow(Clock::now() + readLimit_);
  outbox_.enqueue(request::Destroy{old});
  sendQueued();
}

Reply<xcb_get_property_reply_t> Clipboard::readProperty(bool remove, uint32_t words, Clock::time_point deadline,
                                                        unsigned* answered) {
  // Shared with the callback, which a late answer still reaches.
  const auto taken = std::make_shared<Reply<xcb_get_property_reply_t>>();
  const auto sequence = std::make_shared<unsigned>(0);
  const Outbox::Ticket asked = outbox_.enqueue(request::GetProperty{
      window_, receive_, remove, words,
      [taken, sequence](const xcb_get_property_reply_t* reply, const xcb_generic_error_t*, unsigned answer) {
        *sequence = answer;
        if (!reply) return;
        // The reply with its value, as long as it says it is.
        const size_t bytes = sizeof *reply + size_t{reply->length} * 4;
        taken->reset(static_cast<xcb_get_property_reply_t*>(std::malloc(bytes)));
        if (*taken) std::memcpy(taken->get(), reply, bytes);
      }});
  if (!inbox_.wait(asked, deadline) && checkConnection()) {
    markBehind();
    vlog().info("The X display did not answer the paste in time");
  }
  if (answered) *answered = *sequence;
  return std::move(*taken);
}

Clipboard::Outcome Clipboard::convert(xcb_atom_t target, Clock::time_point& deadline, std::string& text) {
  if (!checkConnection()) return Outcome::kFailed;
  outbox_.enqueue(request::DeleteProperty{window_, receive_});
  outbox_.enqueue(request::ConvertSelection{window_, clipboard_, target, receive_});
  Event answer = inbox_.waitFor(deadline, [&](const xcb_generic_event_t* e) {
    if (eventType(e) != XCB_SELECTION_NOTIFY) return false;
    const auto& n = eventAs<xcb_selection_notify_event_t>(*e);
    return n.requestor == window_ && n.selection == clipboard_ && n.target == target;
  });
  if (!answer) {
    vlog().info("The clipboard's owner did not answer in time");
    return Outcome::kFailed;
  }
  const xcb_atom_t property = eventAs<xcb_selection_notify_event_t>(*answer).property;
  if (property == XCB_NONE) return Outcome::kRefused;
  // The answer must be where it was asked for.
  if (property != receive_) return Outcome::kFailed;
  Reply<xcb_get_property_reply_t> first = readProperty(false, 1, deadline);
  if (!first) return Outcome::kFailed;
  if (first->type != incr_) {
    std::optional<std::string> whole = takeProperty(target, readMaximum_, deadline);
    if (!whole) return Outcome::kFailed;
    text = std::move(*whole);
  } else if (readInChunks(*first, target, deadline, text) != Outcome::kText) {
    return Outcome::kFailed;
  }
  return Outcome::kText;
}

Clipboard::Outcome Clipboard::readInChunks(const xcb_get_property_reply_t& first, xcb_atom_t target,
                                           Clock::time_point& deadline, std::string& text) {
  // In chunks: the announcement gives a lower bound on the size at most
  // (its first 32-bit number), and owners announce none as well (xclip
  // an empty value) or something else, so the chunks decide, each
  // checked against what may still be taken.  Only a bound beyond that
  // fails at once.
  const std::string_view size = propertyBytes(first);
  uint32_t announced = 0;
  if (first.format == 32 && size.size() >= 4) std::memcpy(&announced, size.data(), 4);
  if (announced > readMaximum_) {
    vlog().info("The clipboard's owner offers %u bytes, more than a paste takes", announced);
    return Outcome::kFailed;
  }
  // The announcement is read whole to be deleted, within what a paste
  // takes.
  const size_t announcement = size.size() + first.bytes_after;
  if (announcement > readMaximum_) {
    vlog().info("The clipboard's owner offered more than a paste takes");
    return Outcome::kFailed;
  }
  // Deleting the announcement (read again, whole) asks for the first
  // chunk, and reading a chunk deletes it: only a new value the server
  // set after the deletion is the next chunk, not the announcement's or a
  // chunk's own notification read before.
  unsigned deleted = 0;
  if (!readProperty(true, static_cast<uint32_t>(announcement / 4 + 1), deadline, &deleted)) return Outcome::kFailed;
  for (;;) {
    Event chunk = inbox_.waitFor(
        deadline,
        [this](const xcb_generic_event_t* e) {
          if (eventType(e) != XCB_PROPERTY_NOTIFY || sentByClient(e)) return false;
          const auto& p = eventAs<xcb_property_notify_event_t>(*e);
          return p.window == window_ && p.atom == receive_ && p.state == XCB_PROPERTY_NEW_VALUE;
        },
        deleted);
    if (!chunk) {
      vlog().info("The clipboard's owner did not finish its transfer in time");
      return Outcome::kFailed;
    }
    std::optional<std::string> part = takeProperty(target, readMaximum_ - text.size(), deadline);
    if (!part) return Outcome::kFailed;
    if (part->empty()) break;
    text += *part;
    // At most the read maximum's worth in all: the deadline cannot run off.
    deadline += std::chrono::duration_cast<Clock::duration>(readLimit_) * static_cast<int64_t>(part->size()) /
                kBytesEarningTheLimit;
  }
  return Outcome::kText;
}

std::optional<std::string> Clipboard::takeProperty(xcb_atom_t type, size_t room, Clock::time_point deadline) {
  // One byte beyond the room tells a value too long from one that fits.
  const size_t words = std::min<size_t>(room / 4 + 1, UINT32_MAX);
  Reply<xcb_get_property_reply_t> reply = readProperty(true, static_cast<uint32_t>(words), deadline);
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

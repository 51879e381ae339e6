#include "platform/x11/Outbox.h"

#include <poll.h>
// xcb_poll_for_reply: an answer taken when it has come, without waiting.
#include <xcb/xcbext.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <type_traits>

#include "platform/x11/SendRoom.h"

namespace x11 {

namespace {

using namespace request;

// ---- What each kind costs on the wire, about ----

constexpr size_t padded(size_t n) { return (n + 3) / 4 * 4; }

size_t wireBytes(const CreateWindow& r) { return 32 + 4 * r.values.size(); }
size_t wireBytes(const PropertyValue& r) { return r.remove ? 12 : 24 + padded(r.data.size()); }
size_t wireBytes(const PropertyWrite& r) { return 24 + padded(r.data.size()); }
size_t wireBytes(const DeleteProperty&) { return 12; }
size_t wireBytes(const GetProperty&) { return 24; }
size_t wireBytes(const Geometry&) { return 28; }
size_t wireBytes(const Raise& r) { return r.sibling ? 20 : 16; }
size_t wireBytes(const Map&) { return 8; }
size_t wireBytes(const Unmap&) { return 8; }
size_t wireBytes(const Destroy&) { return 8; }
size_t wireBytes(const Activate&) { return 44; }
size_t wireBytes(const Focus&) { return 12; }
size_t wireBytes(const SendEvent&) { return 44; }
size_t wireBytes(const ChangeAttributes&) { return 16; }
// Loading a shape puts its image (at most 64 by 64 pixels in common
// themes).
size_t wireBytes(const SetCursor& r) { return r.cursors->loaded(r.kind) ? 16 : 32768; }
size_t wireBytes(const GrabPointer&) { return 24; }
size_t wireBytes(const GrabKeyboard&) { return 16; }
size_t wireBytes(const Ungrab&) { return 16; }
size_t wireBytes(const Translate&) { return 16; }
size_t wireBytes(const QueryTree&) { return 8; }
size_t wireBytes(const ConvertSelection&) { return 24; }
size_t wireBytes(const SetSelectionOwner&) { return 16; }
size_t wireBytes(const GetSelectionOwner&) { return 8; }
size_t wireBytes(const Sync&) { return 4; }
size_t wireBytes(const KeyboardMapping&) { return 8; }
// One row: an image goes a row at a time at least.
size_t wireBytes(const PutImage& r) { return r.source->imageRowBytes(r); }

// ---- How a later request of a kind stands to an earlier one ----

enum class Rule {
  // Every request is seen, each in turn: both go.
  kEveryOneSeen,
  // Only the last value counts (a window's state): the later takes the
  // earlier's place.
  kLastValueCounts,
  // Only the last place in the order counts (its order among the other
  // windows' requests is what it says): the earlier goes and the later
  // joins the end.
  kLastPlaceCounts,
};
template <class T>
constexpr Rule kRule = Rule::kEveryOneSeen;
template <>
constexpr Rule kRule<PropertyValue> = Rule::kLastValueCounts;
template <>
constexpr Rule kRule<Geometry> = Rule::kLastValueCounts;
template <>
constexpr Rule kRule<SetCursor> = Rule::kLastValueCounts;
template <>
constexpr Rule kRule<Raise> = Rule::kLastPlaceCounts;
template <>
constexpr Rule kRule<Activate> = Rule::kLastPlaceCounts;
template <>
constexpr Rule kRule<Focus> = Rule::kLastPlaceCounts;

// Whether the later request replaces the earlier of the same kind.
template <class T>
bool sameTarget(const T& earlier, const T& later) {
  if constexpr (std::is_same_v<T, PropertyValue>)
    return earlier.window == later.window && earlier.property == later.property;
  else if constexpr (requires { later.window; })
    return earlier.window == later.window;
  else
    return false;
}

// Whether `later` must stay behind `r`, made before it: a window's place
// behind its properties, as the window manager places it by its size
// hints.  A replacement that would cross it joins the end instead.
template <class T>
bool staysBehind(const Request& r, const T& later) {
  if constexpr (std::is_same_v<T, Geometry>) {
    const PropertyValue* p = std::get_if<PropertyValue>(&r);
    return p && p->window == later.window;
  } else {
    return false;
  }
}

// Whether a request maps or unmaps `window`: a replacement never crosses it.
bool mapsOrUnmaps(const Request& r, xcb_window_t window) {
  if (const Map* m = std::get_if<Map>(&r)) return m->window == window;
  if (const Unmap* u = std::get_if<Unmap>(&r)) return u->window == window;
  return false;
}

// ---- Sending, one overload per kind; the sequence of one that is
// answered ----

using Sequence = unsigned;

Sequence handOver(xcb_connection_t* c, const CreateWindow& r) {
  xcb_create_window(c, r.depth, r.id, r.parent, static_cast<int16_t>(r.area.x), static_cast<int16_t>(r.area.y),
                    static_cast<uint16_t>(r.area.width), static_cast<uint16_t>(r.area.height), 0, r.windowClass,
                    r.visual, r.mask, r.values.data());
  return 0;
}
Sequence handOver(xcb_connection_t* c, const PropertyValue& r) {
  if (r.remove)
    xcb_delete_property(c, r.window, r.property);
  else
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.window, r.property, r.type, r.format,
                        static_cast<uint32_t>(r.data.size() / (r.format / 8)), r.data.data());
  return 0;
}
Sequence handOver(xcb_connection_t* c, const PropertyWrite& r) {
  xcb_change_property(c, r.mode, r.window, r.property, r.type, r.format,
                      static_cast<uint32_t>(r.data.size() / (r.format / 8)), r.data.data());
  return 0;
}
Sequence handOver(xcb_connection_t* c, const DeleteProperty& r) {
  xcb_delete_property(c, r.window, r.property);
  return 0;
}
Sequence handOver(xcb_connection_t* c, const GetProperty& r) {
  return xcb_get_property(c, r.remove ? 1 : 0, r.window, r.property, XCB_GET_PROPERTY_TYPE_ANY, 0, r.longLength)
      .sequence;
}
Sequence handOver(xcb_connection_t* c, const Geometry& r) {
  const uint32_t values[] = {static_cast<uint32_t>(r.area.x), static_cast<uint32_t>(r.area.y),
                             static_cast<uint32_t>(r.area.width), static_cast<uint32_t>(r.area.height)};
  xcb_configure_window(c, r.window,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       values);
  return 0;
}
Sequence handOver(xcb_connection_t* c, const Raise& r) {
  // In the order of the mask's bits.
  const uint32_t values[] = {r.sibling, XCB_STACK_MODE_ABOVE};
  if (r.sibling)
    xcb_configure_window(c, r.window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
  else
    xcb_configure_window(c, r.window, XCB_CONFIG_WINDOW_STACK_MODE, &values[1]);
  return 0;
}
Sequence handOver(xcb_connection_t* c, const Map& r) {
  xcb_map_window(c, r.window);
  return 0;
}
Sequence handOver(xcb_connection_t* c, const Unmap& r) {
  xcb_unmap_window(c, r.window);
  return 0;
}
Sequence handOver(xcb_connection_t* c, const Destroy& r) {
  xcb_destroy_window(c, r.window);
  return 0;
}
Sequence handOver(xcb_connection_t* c, const Activate& r) {
  // A window manager may refuse; that is its right, not an error.
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = r.window;
  message.type = r.activeWindow;
  message.data.data32[0] = 1;  // from an application
  message.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, r.root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&message));
  return 0;
}
Sequence handOver(xcb_connection_t* c, const Focus& r) {
  // As the conventions ask of a client that sets the focus itself.
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, r.window, XCB_CURRENT_TIME);
  return 0;
}
Sequence handOver(xcb_connection_t* c, const SendEvent& r) {
  xcb_send_event(c, 0, r.destination, r.eventMask, r.event.data());
  return 0;
}
Sequence handOver(xcb_connection_t* c, const ChangeAttributes& r) {
  xcb_change_window_attributes(c, r.window, r.mask, &r.value);
  return 0;
}
Sequence handOver(xcb_connection_t* c, const SetCursor& r) {
  const uint32_t id = r.cursors->get(r.kind);
  xcb_change_window_attributes(c, r.window, XCB_CW_CURSOR, &id);
  return 0;
}
Sequence handOver(xcb_connection_t* c, const GrabPointer& r) {
  return xcb_grab_pointer(c, 0, r.window,
                          XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION,
                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME)
      .sequence;
}
Sequence handOver(xcb_connection_t* c, const GrabKeyboard& r) {
  return xcb_grab_keyboard(c, 0, r.window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC).sequence;
}
Sequence handOver(xcb_connection_t* c, const Ungrab&) {
  xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
  xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
  return 0;
}
Sequence handOver(xcb_connection_t* c, const Translate& r) {
  return xcb_translate_coordinates(c, r.window, r.root, 0, 0).sequence;
}
Sequence handOver(xcb_connection_t* c, const QueryTree& r) { return xcb_query_tree(c, r.window).sequence; }
Sequence handOver(xcb_connection_t* c, const ConvertSelection& r) {
  xcb_convert_selection(c, r.requestor, r.selection, r.target, r.property, XCB_CURRENT_TIME);
  return 0;
}
Sequence handOver(xcb_connection_t* c, const SetSelectionOwner& r) {
  xcb_set_selection_owner(c, r.owner, r.selection, r.time);
  return 0;
}
Sequence handOver(xcb_connection_t* c, const GetSelectionOwner& r) {
  return xcb_get_selection_owner(c, r.selection).sequence;
}
Sequence handOver(xcb_connection_t* c, const Sync&) { return xcb_get_input_focus(c).sequence; }
Sequence handOver(xcb_connection_t* c, const KeyboardMapping& r) {
  return xcb_get_keyboard_mapping(c, r.first, r.count).sequence;
}
// Images go by rows, as far as the room takes them (Outbox::sendFront).
Sequence handOver(xcb_connection_t*, const PutImage&) { return 0; }

// The reply type of an answer callback.
template <class F>
struct ReplyOf;
template <class R>
struct ReplyOf<Answer<R>> {
  using type = R;
};

}  // namespace

// ---- Cursors ----

CursorCache::CursorCache(Connection& connection, Clock::time_point deadline, std::chrono::milliseconds limit)
    : connection_(connection), limit_(limit) {
  ids_.fill(XCB_CURSOR_NONE);
  xcb_cursor_context_t* context = nullptr;
  Watchdog::Bound armed = connection_.bound(deadline);
  if (xcb_cursor_context_new(connection_.get(), xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data,
                             &context) >= 0)
    context_.reset(context);
}

CursorCache::~CursorCache() {
  if (connection_.good())
    for (xcb_cursor_t id : ids_)
      if (id != XCB_CURSOR_NONE) xcb_free_cursor(connection_.get(), id);
}

xcb_cursor_t CursorCache::get(int kind) {
  xcb_cursor_t& id = ids_[static_cast<size_t>(kind)];
  if (id == XCB_CURSOR_NONE && context_) {
    // Reads the theme's files and puts the shape's image, whose bytes the
    // outbox counted; the loader is bounded all the same, as it may ask.
    Watchdog::Bound armed = connection_.bound(Clock::now() + limit_);
    id = xcb_cursor_load_cursor(context_.get(), kNames[static_cast<size_t>(kind)]);
  }
  return id;
}

void CursorCache::drop() noexcept {
  ids_.fill(XCB_CURSOR_NONE);
  context_.reset();
}

// ---- The queue ----

Outbox::~Outbox() = default;

Outbox::Ticket Outbox::enqueue(Request request) {
  if (!connection_.good()) return 0;
  const Ticket ticket = next_++;
  bytesWaiting_ += std::visit([](const auto& r) { return wireBytes(r); }, request);
  if (replace(request)) return ticket;
  queue_.push_back({ticket, std::move(request)});
  return ticket;
}

bool Outbox::replace(Request& request) {
  return std::visit(
      [this](auto& later) {
        using T = std::decay_t<decltype(later)>;
        constexpr Rule rule = kRule<T>;
        if constexpr (rule == Rule::kEveryOneSeen) {
          return false;
        } else {
          bool crossed = false;
          for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
            if (mapsOrUnmaps(it->request, later.window)) return false;
            crossed = crossed || staysBehind(it->request, later);
            T* earlier = std::get_if<T>(&it->request);
            if (!earlier || !sameTarget(*earlier, later)) continue;
            bytesWaiting_ -= std::min(bytesWaiting_, wireBytes(*earlier));
            if (rule == Rule::kLastValueCounts && !crossed) {
              *earlier = std::move(later);
              return true;
            }
            queue_.erase(std::next(it).base());
            return false;
          }
          return false;
        }
      },
      request);
}

bool Outbox::sendFront(size_t& room) {
  xcb_connection_t* c = connection_.get();
  Queued& front = queue_.front();
  if (auto* image = std::get_if<PutImage>(&front.request)) {
    const size_t row = image->source->imageRowBytes(*image);
    if (row == 0) return true;
    // As many rows as the room takes, one at least.
    const int rows = static_cast<int>(std::min<size_t>(std::max<size_t>(room / row, 1), INT32_MAX));
    const int before = image->next;
    const bool more = image->source->putImageRows(c, *image, rows);
    const size_t sent = row * static_cast<size_t>(std::max(0, image->next - before));
    room -= std::min(room, sent);
    bytesWaiting_ -= std::min(bytesWaiting_, sent);
    return !more;
  }
  const size_t bytes = std::visit([](const auto& r) { return wireBytes(r); }, front.request);
  const Ticket ticket = front.ticket;
  const Sequence sequence = std::visit(
      [this, c, ticket](auto& r) -> Sequence {
        const Sequence s = handOver(c, r);
        if constexpr (requires { r.answer; }) {
          using Reply = typename ReplyOf<decltype(r.answer)>::type;
          std::function<void(void*, xcb_generic_error_t*, unsigned)> hand;
          if (r.answer)
            hand = [answer = std::move(r.answer)](void* reply, xcb_generic_error_t* error, unsigned sequence) {
              answer(static_cast<const Reply*>(reply), error, sequence);
            };
          awaited_.push_back(Awaited{ticket, s, std::move(hand), false, nullptr, nullptr});
        }
        return s;
      },
      front.request);
  (void)sequence;
  room -= std::min(room, bytes);
  bytesWaiting_ -= std::min(bytesWaiting_, bytes);
  return true;
}

bool Outbox::send() {
  if (!connection_.good()) {
    clear();
    return true;
  }
  xcb_connection_t* c = connection_.get();
  // The room the socket had when last asked, less what was handed to xcb
  // since; `handed`: xcb holds requests not flushed yet.  What fits goes
  // in one flush, so that the server takes a pass in one reading: a
  // server on the same core then runs once, not once a rectangle.
  size_t room = 0;
  bool handed = false;
  // Whether xcb wrote to the socket, which reads it as well when it is
  // readable: events may then wait in xcb's queue, not on the socket, and
  // only the inbox's wake tells the loop of them.
  bool wrote = false;
  // Hands xcb's requests to the socket and asks its room anew; false when
  // it is not writable.
  const auto refill = [&] {
    if (handed) {
      wrote = true;
      if (xcb_flush(c) <= 0) return false;
    }
    handed = false;
    const Room now = sendRoom(connection_.fd());
    room = now.bytes;
    return now.writable;
  };
  while (!queue_.empty() && connection_.good()) {
    const size_t unit = std::visit([](const auto& r) { return wireBytes(r); }, queue_.front().request);
    // Once writable something goes, even when the room asked for is less:
    // no request of ours is larger than kLargestRequest, which a writable
    // socket takes whole, and one that took nothing would wake the loop
    // again at once.
    if (unit > room && !refill()) break;
    if (!connection_.good()) break;
    handed = wrote = true;
    if (sendFront(room)) queue_.pop_front();
  }
  if (handed && connection_.good()) (void)xcb_flush(c);
  if (!connection_.good()) clear();
  const bool done = queue_.empty();
  if (wrote && afterFlush_) afterFlush_();
  return done;
}

bool Outbox::flush() {
  if (!connection_.good()) return false;
  if (!sendRoom(connection_.fd()).writable) {
    unflushed_ = true;
    return true;
  }
  unflushed_ = false;
  const bool flushed = xcb_flush(connection_.get()) > 0;
  if (afterFlush_) afterFlush_();
  return flushed;
}

void Outbox::keepArrived(const Awaited* last, bool mayRead, std::optional<unsigned> newest) {
  // Answers come in the order asked: the first not here yet is the end.
  for (Awaited& a : awaited_) {
    if (!connection_.good()) return;
    if (!a.arrived) {
      // xcb reads what the server sent in order: an answer sent before
      // an event it has read lies in its queue, and asking for it reads
      // nothing.  An event of the answer's own sequence came before it
      // only when the request itself made it, and the answer follows at
      // once: asking may read, but no flood.
      const bool held = newest && !sentBefore(*newest, a.sequence);
      if (!mayRead && !held) return;
      void* reply = nullptr;
      xcb_generic_error_t* error = nullptr;
      if (!xcb_poll_for_reply(connection_.get(), a.sequence, &reply, &error)) return;
      a.arrived = true;
      a.reply.reset(reply);
      a.error.reset(error);
    }
    if (&a == last) return;
  }
}

std::optional<unsigned> Outbox::nextAnswer(bool mayRead, std::optional<unsigned> newest) {
  if (awaited_.empty() || !connection_.good()) return std::nullopt;
  keepArrived(&awaited_.front(), mayRead, newest);
  if (awaited_.empty() || !awaited_.front().arrived) return std::nullopt;
  return awaited_.front().sequence;
}

void Outbox::handNext() {
  if (!awaited_.empty() && awaited_.front().arrived) hand(awaited_.begin());
}

bool Outbox::handNow(Ticket ticket) {
  const auto at =
      std::find_if(awaited_.begin(), awaited_.end(), [ticket](const Awaited& a) { return a.ticket == ticket; });
  if (at == awaited_.end()) return !pending(ticket);
  keepArrived(&*at);
  if (!at->arrived) return false;
  hand(at);
  return true;
}

bool Outbox::arrived(Ticket ticket) {
  const auto at =
      std::find_if(awaited_.begin(), awaited_.end(), [ticket](const Awaited& a) { return a.ticket == ticket; });
  if (at == awaited_.end()) return !pending(ticket);
  keepArrived(&*at);
  return at->arrived;
}

void Outbox::hand(std::deque<Awaited>::iterator at) {
  // Out of the queue before the call, which may end the outbox: the
  // answer's memory goes with the locals.
  const Reply<void> reply = std::move(at->reply);
  const Error error = std::move(at->error);
  const std::function<void(void*, xcb_generic_error_t*, unsigned)> callback = std::move(at->hand);
  const unsigned sequence = at->sequence;
  awaited_.erase(at);
  if (callback) callback(reply.get(), error.get(), sequence);
}

void Outbox::clear() noexcept {
  queue_.clear();
  awaited_.clear();
  bytesWaiting_ = 0;
  unflushed_ = false;
}

bool Outbox::dropWindow(xcb_window_t window) {
  bool unmade = false;
  std::erase_if(queue_, [this, window, &unmade](const Queued& q) {
    const bool drop = std::visit(
        [window, &unmade](const auto& r) {
          using T = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<T, CreateWindow>) {
            if (r.id == window) unmade = true;
            return r.id == window;
          } else if constexpr (requires { r.window; }) {
            return r.window == window;
          } else {
            return false;
          }
        },
        q.request);
    if (drop)
      bytesWaiting_ -= std::min(bytesWaiting_, std::visit([](const auto& r) { return wireBytes(r); }, q.request));
    return drop;
  });
  return unmade;
}

bool Outbox::pending(Ticket ticket) const noexcept {
  return std::any_of(queue_.begin(), queue_.end(), [ticket](const Queued& q) { return q.ticket == ticket; }) ||
         std::any_of(awaited_.begin(), awaited_.end(), [ticket](const Awaited& a) { return a.ticket == ticket; });
}

std::optional<unsigned> Outbox::sentAs(Ticket ticket) const noexcept {
  for (const Awaited& a : awaited_)
    if (a.ticket == ticket) return a.sequence;
  return std::nullopt;
}

void Outbox::forget(Ticket ticket) noexcept {
  for (Awaited& a : awaited_)
    if (a.ticket == ticket) a.hand = nullptr;
  for (Queued& q : queue_)
    if (q.ticket == ticket)
      std::visit(
          [](auto& r) {
            if constexpr (requires { r.answer; }) r.answer = nullptr;
          },
          q.request);
}

bool Outbox::waitForSocket(Clock::time_point deadline) {
  const bool left = !send() || unflushed_;
  if (!connection_.good()) return false;
  const int ms = msLeft(deadline);
  if (ms <= 0 && Clock::now() >= deadline) return false;
  pollfd p{connection_.fd(), static_cast<short>(POLLIN | (left ? POLLOUT : 0)), 0};
  if (::poll(&p, 1, ms) < 0 && errno != EINTR) return false;
  if ((p.revents & POLLOUT) != 0) (void)flush();
  return connection_.good();
}

}  // namespace x11

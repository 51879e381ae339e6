/*
 * Drives an X server over xcb the way tests need: connects to a local display, finds top-level
 * windows by title or class, waits for windows, map states, properties and events, reads a
 * window's geometry and pixels, fakes pointer and key input through XTEST, and can act as window
 * manager, selection owner or selection requestor. Every public call first opens a watchdog bound
 * on connection_: its own limit_, or the wait's deadline plus kWatchdogGrace, after which the
 * connection is shut down instead of hanging. The keyboard map is read once into keysyms_ and
 * updated by this client's own remappings. A hidden window of this client's own, made on first
 * need, carries the selection and focus work. Every failure throws std::runtime_error through
 * fail().
 */
#include "testing/XClient.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
// xcb's header of the keyboard extension names a field "explicit", which
// C++ keeps for itself.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/UniqueFd.h"
#include "testing/RunUntil.h"

namespace yarl_test {

namespace {

// What a wait for events may overrun its own limit by before the watchdog
// breaks the connection: only a server that stops in the middle of a
// reply needs it, so it is the tests' one bound, which the last round trip
// of a wait on a loaded machine does not reach.
constexpr std::chrono::milliseconds kWatchdogGrace = kRunUntilBound;
// Longer property values are no name, class or protocol list.
constexpr uint32_t kPropertyMaxBytes = 256 * 1024;

// The core keysyms of the left Shift and Control keys, Return and Tab, which keyStroke and
// keysymsForCharacter look up in the server's keyboard map.
constexpr uint32_t kKeysymShiftL = 0xffe1;
constexpr uint32_t kKeysymControlL = 0xffe3;
constexpr uint32_t kKeysymReturn = 0xff0d;
constexpr uint32_t kKeysymTab = 0xff09;

// Formats window ids, keysyms and code points for error texts, lower-case with a "0x" prefix;
// typeText strips that prefix to write "U+...".
std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", v);
  return text;
}

// "X error 3 (BadWindow)": the core protocol's errors by name.
std::string xErrorText(int code) {
  // clang-format off
  static constexpr const char* kNames[] = {
      nullptr,       "BadRequest", "BadValue",  "BadWindow",   "BadPixmap", "BadAtom",
      "BadCursor",   "BadFont",    "BadMatch",  "BadDrawable", "BadAccess", "BadAlloc",
      "BadColormap", "BadGC",      "BadIDChoice", "BadName",   "BadLength", "BadImplementation"};
  // clang-format on
  std::string text = "X error " + std::to_string(code);
  // Code 0 and codes past the table, such as an extension's errors, keep only the number: "X error
  // 150".
  if (code > 0 && code < static_cast<int>(std::size(kNames))) text += std::string(" (") + kNames[code] + ")";
  return text;
}

// One UTF-8 character from `text` at `i` (moved past it); -1 when the
// bytes are not UTF-8.
long decodeUtf8(std::string_view text, size_t& i) {
  // Reading a byte as unsigned keeps a lead such as 0xC3 from turning negative and failing every
  // range test below.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  int more;
  long cp;
  // An ASCII byte is its own code point and advances `i` by one.
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    cp = lead & 0x07;
  } else {
    return -1;
  }
  // The lead at `i` needs `more` bytes after it. With a 7-byte text, a lead at index 5 and more =
  // 2, only 7 - 5 = 2 bytes remain counting the lead, so the text ends early and the answer is -1.
  if (text.size() - i <= static_cast<size_t>(more)) return -1;
  // Each continuation byte must be 10xxxxxx and adds six bits. "é" is C3 A9: cp starts at 0x03 and
  // becomes (0x03 << 6) | 0x29 = 0xE9.
  for (int k = 1; k <= more; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and code points beyond Unicode.
  static constexpr long kSmallest[] = {0, 0x80, 0x800, 0x10000};
  // The smallest code point each length may carry: E0 80 80 decodes to 0, below 0x800, so it is
  // refused; F4 90 80 80 decodes to 0x110000, past the last code point.
  if (cp < kSmallest[more] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return -1;
  // `i` moves only on success, so on -1 it still points at the lead that failed, and typeText
  // reports that byte.
  i += static_cast<size_t>(more) + 1;
  return cp;
}

// The keysyms that may type a character, the first one a key has: the
// one xkbcommon names for it (the legacy keysym where there is one), then
// the Unicode keysym.
std::vector<uint32_t> keysymsForCharacter(long cp) {
  // Newline and tab are typed with the Return and Tab keys rather than looked up as characters.
  if (cp == '\n') return {kKeysymReturn};
  if (cp == '\t') return {kKeysymTab};
  std::vector<uint32_t> keysyms;
  // xkbcommon gives a legacy keysym where one exists, or else the Unicode keysym itself, or
  // NoSymbol.
  if (const xkb_keysym_t named = ::xkb_utf32_to_keysym(static_cast<uint32_t>(cp)); named != XKB_KEY_NoSymbol)
    keysyms.push_back(named);
  // A Unicode keysym is the code point with bit 24 set: U+263A gives 0x0100263A. It is added only
  // when xkbcommon did not already answer it, so the list never holds it twice.
  const uint32_t unicode = 0x01000000u | static_cast<uint32_t>(cp);
  if (keysyms.empty() || keysyms[0] != unicode) keysyms.push_back(unicode);
  return keysyms;
}

}  // namespace

// Only a local display name is accepted; a host part would mean TCP. The connection opens within
// limit_, and a plat::Exception is turned into std::runtime_error so that callers catch one type.
XClient::XClient(const std::string& display, std::chrono::milliseconds limit) : display_(display), limit_(limit) {
  // Local only: the test servers listen on no TCP port.
  x11::DisplayName parsed;
  if (!x11::parseDisplayName(display, parsed) || !parsed.host.empty())
    throw std::runtime_error("X display \"" + display + "\": not a local display name (\":N\" or \":N.S\")");
  try {
    connection_ = x11::Connection::open(display.c_str(), limit_);
  } catch (const plat::Exception& e) {
    throw std::runtime_error(e.str());
  }
  // c_ and screen_ are cached views into connection_ and stay valid as long as it does.
  c_ = connection_.get();
  screen_ = &connection_.screen();
}

// The destructor makes one round trip, so the unchecked requests still queued (event selections,
// property appends) reach the server and are handled before the connection closes.
XClient::~XClient() {
  try {
    sync();
  } catch (const std::exception&) {
    // The server is gone or stopped answering (a test may end it on
    // purpose): nothing is left to lose, and a destructor cannot report.
  }
}

// Never returns: every failure becomes a runtime_error that names the display.
void XClient::fail(const std::string& what) const { throw std::runtime_error("X display " + display_ + ": " + what); }

// Answers at once while the connection is sound. A connection the watchdog shut down is reported
// as a time-out with the limit in force, not as the bare xcb error.
void XClient::checkConnection(const char* what) const {
  const int error = ::xcb_connection_has_error(c_);
  if (error == 0) return;
  // After a time-out the watchdog leaves xcb with an ordinary error code, so only timedOut() tells
  // the two apart.
  if (connection_.timedOut())
    fail(std::string(what) + ": no answer in time (a call may take " + std::to_string(limit_.count()) +
         " ms, a wait the time it is given); the connection was shut down");
  fail(std::string(what) + ": " + x11::connectionErrorText(error));
}

// The reply is owned before anything can throw, so it is freed on every path. The error is moved
// out and *error left null, which lets a caller pass the same error variable to a second take
// (geometry does).
template <typename Reply>
x11::Reply<Reply> XClient::take(Reply* reply, xcb_generic_error_t** error, const char* what) {
  x11::Reply<Reply> owned(reply);
  if (*error) {
    const x11::Error owned(std::exchange(*error, nullptr));
    fail(std::string(what) + ": " + xErrorText(owned->error_code));
  }
  // A null reply with no error comes from a broken connection, which checkConnection reports with
  // its cause; only otherwise is "no reply" thrown.
  if (!owned) {
    checkConnection(what);
    fail(std::string(what) + ": no reply");
  }
  return owned;
}

// Turns a checked request into a round trip, so its error is thrown here, named by `what`.
void XClient::check(xcb_void_cookie_t checked, const char* what) {
  // xcb_request_check makes the round trip when the request may still
  // fail.
  if (const x11::Error error{::xcb_request_check(c_, checked)})
    fail(std::string(what) + ": " + xErrorText(error->error_code));
  // xcb_request_check also answers null when the connection broke, so the connection is checked
  // after it.
  checkConnection(what);
}

// GetInputFocus is only a cheap round trip. The server handles requests in order, so its reply
// means every earlier request was handled.
void XClient::sync() {
  x11::Watchdog::Bound bound = connection_.bound(Clock::now() + limit_);
  // A dead connection fails here with its cause before anything more is sent.
  checkConnection("sync");
  xcb_generic_error_t* error = nullptr;
  auto* reply = ::xcb_get_input_focus_reply(c_, ::xcb_get_input_focus(c_), &error);
  take(reply, &error, "sync (GetInputFocus)");
}

// InternAtom carries the name's length in 16 bits, so longer names are refused before any request
// is made.
xcb_atom_t XClient::atom(std::string_view name) {
  if (name.size() > 0xFFFF) fail("an atom name of " + std::to_string(name.size()) + " bytes");
  x11::Watchdog::Bound bound = connection_.bound(Clock::now() + limit_);
  // A test asks for any name: each one a batch of its own.
  const std::string owned(name);
  const char* const names[] = {owned.c_str()};
  // Interns through the connection's atom cache. get() answers XCB_ATOM_NONE when interning
  // failed, and that is the only failure signal here.
  connection_.atoms().intern(c_, names);
  const xcb_atom_t a = connection_.atoms().get(name);
  if (a == XCB_ATOM_NONE) {
    checkConnection("InternAtom");
    fail("InternAtom: no reply");
  }
  return a;
}

// ---- Windows ----

void XClient::selectEvents(xcb_window_t window, uint32_t mask) {
  // Event masks are per client, and ChangeWindowAttributes replaces this client's mask, so the
  // current mask is read and OR-ed with the new bits. With PropertyChange already selected, asking
  // for StructureNotify keeps both.
  xcb_generic_error_t* error = nullptr;
  x11::Reply<xcb_get_window_attributes_reply_t> attributes(
      ::xcb_get_window_attributes_reply(c_, ::xcb_get_window_attributes(c_, window), &error));
  // The window is gone: there is nothing to hear from it.
  if (const x11::Error gone{error}) return;
  checkConnection("GetWindowAttributes");
  // No request is sent when every bit asked for is already selected; a missing reply without an
  // error was ruled out by checkConnection.
  if (!attributes || (attributes->your_event_mask & mask) == mask) return;
  const uint32_t selected = attributes->your_event_mask | mask;
  // Unchecked: a window destroyed meanwhile answers with an error event,
  // which the waits pass over.
  ::xcb_change_window_attributes(c_, window, XCB_CW_EVENT_MASK, &selected);
}

// GetProperty counts in 32-bit units, so kPropertyMaxBytes / 4 asks for the whole allowed size
// from offset 0 without deleting it.
std::optional<std::string> XClient::propertyOf(xcb_window_t window, xcb_atom_t atom) {
  xcb_generic_error_t* error = nullptr;
  auto reply = take(
      ::xcb_get_property_reply(
          c_, ::xcb_get_property(c_, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, kPropertyMaxBytes / 4), &error),
      &error, "GetProperty");
  // Type None means the property does not exist: nullopt, as opposed to an existing empty value.
  if (reply->type == XCB_NONE) return std::nullopt;
  // A longer value would be cut off, so it fails rather than return part of it.
  if (reply->bytes_after > 0)
    fail("property " + std::to_string(atom) + " is longer than " + std::to_string(kPropertyMaxBytes) + " bytes");
  const int length = ::xcb_get_property_value_length(reply.get());
  // The byte length must equal item count times item size: 3 items of format 32 make 12 bytes.
  if ((reply->format != 8 && reply->format != 16 && reply->format != 32) || length < 0 ||
      static_cast<uint64_t>(length) != static_cast<uint64_t>(reply->value_len) * (reply->format / 8))
    fail("property " + std::to_string(atom) + " has a value whose length does not match its format");
  const auto* data = static_cast<const char*>(::xcb_get_property_value(reply.get()));
  return std::string(data, static_cast<size_t>(length));
}

// atom() opens its own bound, so the one for the read starts only after interning.
std::optional<std::string> XClient::property(xcb_window_t window, std::string_view name) {
  const xcb_atom_t a = atom(name);
  x11::Watchdog::Bound bound = connection_.bound(Clock::now() + limit_);
  return propertyOf(window, a);
}

// An absent property gives an empty list. 12 bytes give 3 words, copied as the reply laid them
// out.
std::vector<uint32_t> XClient::propertyWords(xcb_window_t window, std::string_view name) {
  const std::optional<std::string> value = property(window, name);
  if (!value) return {};
  if (value->size() % 4 != 0)
    fail("property " + std::string(name) + " of window " + hex(window) + " has " + std::to_string(value->size()) +
         " bytes, not whole 32-bit items");
  std::vector<uint32_t> words(value->size() / 4);
  std::memcpy(words.data(), value->data(), value->size());
  return words;
}

// Looks only at the root's direct children, the top-level windows, and compares raw bytes with no
// conversion of text encodings.
std::vector<xcb_window_t> XClient::findBy(std::string_view name, XWindowMatch match, uint32_t selectOnEach) {
  xcb_generic_error_t* error = nullptr;
  auto tree = take(::xcb_query_tree_reply(c_, ::xcb_query_tree(c_, root()), &error), &error, "QueryTree");
  const xcb_window_t* children = ::xcb_query_tree_children(tree.get());
  const int count = ::xcb_query_tree_children_length(tree.get());
  // The child count comes from the reply, so it is checked against the reply's length (in 4-byte
  // units) before the children are read.
  if (count < 0 || static_cast<size_t>(count) * sizeof(xcb_window_t) > static_cast<size_t>(tree->length) * 4)
    fail("QueryTree: a child count beyond the reply");
  std::vector<xcb_atom_t> atoms;
  // Title reads _NET_WM_NAME and WM_NAME, Class reads WM_CLASS, and the mixed match reads all
  // three.
  if (match != XWindowMatch::Class) {
    atoms.push_back(atom("_NET_WM_NAME"));
    atoms.push_back(XCB_ATOM_WM_NAME);
  }
  if (match != XWindowMatch::Title) atoms.push_back(XCB_ATOM_WM_CLASS);
  std::vector<xcb_window_t> found;
  for (int i = 0; i < count; ++i) {
    // The selection goes first: a property set after it is read makes an
    // event.
    if (selectOnEach) selectEvents(children[i], selectOnEach);
    // One child matches when any of its properties does.
    bool matches = false;
    for (const xcb_atom_t a : atoms) {
      std::optional<std::string> value;
      // A window destroyed meanwhile answers BadWindow: it matches nothing.
      try {
        // A broken connection is rethrown by checkConnection; any other failure ends this window's
        // checks without a match.
        value = propertyOf(children[i], a);
      } catch (const std::runtime_error&) {
        checkConnection("GetProperty");
        break;
      }
      if (!value) continue;
      if (a != XCB_ATOM_WM_CLASS) {
        // Names compare exactly, byte for byte.
        matches = matches || *value == name;
      } else {
        // "instance\0class\0"
        std::string_view rest(*value);
        // WM_CLASS holds NUL-ended pieces: "xterm\0XTerm\0" matches "xterm" or "XTerm". The text
        // after the last NUL is empty and ends the loop.
        while (!rest.empty() && !matches) {
          const size_t end = rest.find('\0');
          matches = rest.substr(0, end) == name;
          rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        }
      }
    }
    // Windows stay in QueryTree's order, which is stacking order from the bottom.
    if (matches) found.push_back(children[i]);
  }
  return found;
}

// A plain search selects no events on the windows it reads.
std::vector<xcb_window_t> XClient::findWindows(std::string_view name, XWindowMatch match) {
  x11::Watchdog::Bound bound = connection_.bound(Clock::now() + limit_);
  return findBy(name, match, 0);
}

// Events already read are answered without any I/O.
XEvent XClient::eventBefore(Clock::time_point deadline, const char* what) {
  if (XEvent queued{::xcb_poll_for_queued_event(c_)}) return queued;
  for (;;) {
    // Queued requests must go out before the wait, or the server would never answer what the
    // caller is waiting for.
    if (::xcb_flush(c_) <= 0) checkConnection(what);
    pollfd p{::xcb_get_file_descriptor(c_), POLLIN, 0};
    // poll waits at most what is left before the deadline; EINTR falls through to another round.
    const int ready = ::poll(&p, 1, x11::msLeft(deadline));
    if (ready < 0 && errno != EINTR) fail(std::string(what) + ": poll: " + std::strerror(errno));
    // It reads what has arrived; part of an event leaves it waiting for
    // the rest.
    if (XEvent event{::xcb_poll_for_event(c_)}) return event;
    // A broken connection also wakes poll; it is reported here instead of looping.
    checkConnection(what);
    // Null only once poll timed out and the deadline has truly passed; a time left rounded down to
    // 0 ms just runs one more round.
    if (ready == 0 && Clock::now() >= deadline) return nullptr;
  }
}

// Answers the last matching window in stacking order, which is the topmost; waits that see no
// match fail with the limit given.
xcb_window_t XClient::waitForWindow(std::string_view name, std::chrono::milliseconds limit, XWindowMatch match) {
  const auto deadline = Clock::now() + limit;
  x11::Watchdog::Bound bound = connection_.bound(deadline + kWatchdogGrace);
  // A window made, or one whose name or class is set later, sends an
  // event: each one is a reason to look again.
  selectEvents(root(), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
  for (;;) {
    const std::vector<xcb_window_t> found = findBy(name, match, XCB_EVENT_MASK_PROPERTY_CHANGE);
    if (!found.empty()) return found.back();
    // The event itself is not looked at and is dropped: it only says that the tree or a property
    // may have changed.
    if (!eventBefore(deadline, "waiting for a window"))
      fail(std::string("no top-level window with ") +
           (match == XWindowMatch::Title   ? "title"
            : match == XWindowMatch::Class ? "class"
                                           : "title or class") +
           " \"" + std::string(name) + "\" within " + std::to_string(limit.count()) + " ms");
  }
}

// Answers XCB_MAP_STATE_UNMAPPED, _UNVIEWABLE or _VIEWABLE.
uint8_t XClient::mapState(xcb_window_t window) {
  x11::Watchdog::Bound bound = connection_.bound(Clock::now() + limit_);
  xcb_generic_error_t* error = nullptr;
  return take(::xcb_get_window_attributes_reply(c_, ::xcb_get_window_attributes(c_, window), &error), &error,
              "GetWindowAttributes")
      ->map_state;
}

// StructureNotify brings map and unmap events. The state is read before each wait, so a state
// already reached answers without waiting.
void XClient::waitForMapState(xcb_window_t window, uint8_t state, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  x11::Watchdog::Bound bound = connection_.bound(deadline + kWatchdogGrace);
  selectEvents(window, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
  for (;;) {
    if (mapState(window) == state) return;
    if (!eventBefore(deadline, "waiting for a map state"))
      fail("window " + hex(window) + " did not reach map state " + std::to_string(state) + " within " +
           std::to_string(limit.count()) + " ms");
  }
}

// `done` also sees nullopt, so a test can wait for a property to be deleted as well as set.
std::optional<std::string> XClient::waitForProperty(xcb_window_t window, std::string_view name,
                                                    const std::function<bool(const std::optional<std::string>&)>& done,
                                                    std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  x11::Watchdog::Bound bound = connection_.bound(deadline + kWatchdogGrace);
  const xcb_atom_t a = atom(name);
  selectEvents(window, XCB_EVENT_MASK_PROPERTY_CHANGE);
  for (;;) {
    std::optional<std::string> value = propertyOf(window, a);
    if (done(value)) return value;
    if (!eventBefore(deadline, "waiting for a property"))
      fail("property " + std::string(name) + " of window " + hex(window) + " did not become as expected within " +
           std::to_string(limit.count()) + " ms");
  }
}

// Both requests go out before either reply is read, costing one round trip. Translating (0, 0) to
// the root gives the position relative to the root, not to the parent.
XGeometry XClient::geometry(xcb_window_t window) {
  x11::Watchdog::Bound bound = connection_.bound(Clock::now() + limit_);
  const auto geometryCookie = ::xcb_get_geometry(c_, window);
  const auto originCookie = ::xcb_translate_coordinates(c_, window, root(), 0, 0);
  xcb_generic_error_t* error = nullptr;
  auto size = take(::xcb_get_geometry_reply(c_, geometryCookie, &error), &error, "GetGeometry");
  // The first take cleared `error`, so it can serve the second reply.
  auto origin = take(::xcb_translate_coordinates_reply(c_, originCookie, &error), &error, "TranslateCoordinates");
  return {origin->dst_x, origin->dst_y, size->width, size->height};
}

// Reads the window in ZPixmap format and converts each pixel to 32-bit ARGB through its visual's
// masks.
GoldenImage XClient::image(xcb_window_t window) {
  x11::Watchdog::Bound bound = connection_.bound(Clock::now() + limit_);
  xcb_generic_error_t* error = nullptr;
  auto size = take(::xcb_get_geometry_reply(c_, ::xcb_get_geometry(c_, window), &error), &error, "GetGeometry");
  const xcb_setup_t* setup = ::xcb_get_setup(c_);
  int bitsPerPixel = 0, pad = 32;
  // The pixmap format of the window's depth gives bits per pixel and the scanline padding; the
  // last format of that depth wins.
  for (auto f = ::xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; ::xcb_format_next(&f))
    if (f.data->depth == size->depth) bitsPerPixel = f.data->bits_per_pixel, pad = f.data->scanline_pad;
  // A depth with no pixmap format leaves bitsPerPixel at 0 and fails here too.
  if (bitsPerPixel != 16 && bitsPerPixel != 32)
    fail("window " + hex(window) + " has depth " + std::to_string(size->depth) + " at " + std::to_string(bitsPerPixel) +
         " bits a pixel; only 16 or 32 bits a pixel are read");
  // All planes (~0u) of the whole window, from its own origin.
  auto reply = take(
      ::xcb_get_image_reply(
          c_, ::xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, size->width, size->height, ~0u), &error),
      &error, "GetImage");
  const xcb_visualtype_t* visual = nullptr;
  // The visual the image reply names is looked up among the screen's allowed depths.
  for (auto d = ::xcb_screen_allowed_depths_iterator(screen_); d.rem > 0 && !visual; ::xcb_depth_next(&d))
    for (auto v = ::xcb_depth_visuals_iterator(d.data); v.rem > 0; ::xcb_visualtype_next(&v))
      if (v.data->visual_id == reply->visual) visual = v.data;
  if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR || !visual->red_mask || !visual->green_mask ||
      !visual->blue_mask)
    fail("window " + hex(window) + " has no TrueColor visual");
  // What is left of a 32-bit depth beside the colours is alpha.
  const uint32_t alphaMask =
      reply->depth == 32 ? ~(visual->red_mask | visual->green_mask | visual->blue_mask) : uint32_t{0};
  // A channel through its mask, scaled to 8 bits.
  const auto channel = [](uint32_t word, uint32_t mask) {
    // The masks were checked nonzero, so ctz is defined. A 5-bit red mask 0xF800 has shift 11 and
    // max 31; a value of 16 becomes (16 * 255 + 15) / 31 = 132, and 31 becomes 255.
    const int shift = __builtin_ctz(mask);
    const uint32_t max = mask >> shift;
    return (((word & mask) >> shift) * 255 + max / 2) / max;
  };

  GoldenImage image;
  image.width = size->width;
  image.height = size->height;
  const size_t bytes = static_cast<size_t>(bitsPerPixel / 8);
  // Rows are padded to the scanline pad: 3 pixels of 2 bytes with a 32-bit pad take 6 bytes,
  // rounded up to 8.
  const size_t rowBytes = (static_cast<size_t>(image.width) * bytes + pad / 8 - 1) / (pad / 8) * (pad / 8);
  const int length = ::xcb_get_image_data_length(reply.get());
  // The data must be exactly rows times row bytes before any pixel is read from it.
  if (length < 0 || static_cast<size_t>(length) != rowBytes * static_cast<size_t>(image.height))
    fail("GetImage answered " + std::to_string(length) + " bytes for " + std::to_string(image.height) + " rows of " +
         std::to_string(rowBytes));
  const uint8_t* data = ::xcb_get_image_data(reply.get());
  const bool lsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  image.pixels.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = data + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) * bytes;
      uint32_t word = 0;
      // Bytes are assembled in the server's image byte order; LSB first makes p[0] the low byte.
      for (size_t k = 0; k < bytes; ++k) word |= uint32_t{p[lsbFirst ? k : bytes - 1 - k]} << (8 * k);
      const uint32_t a = alphaMask ? channel(word, alphaMask) : 0xFF;
      // Pixels are stored row by row, top row first.
      image.pixels[static_cast<size_t>(y) * image.width + x] = a << 24 | channel(word, visual->red_mask) << 16 |
                                                               channel(word, visual->green_mask) << 8 |
                                                               channel(word, visual->blue_mask);
    }
  }
  return image;
}

// ---- Input ----

void XClient::fakeInput(uint8_t type, uint8_t detail, int x, int y, const char* what, uint8_t device) {
  // XTEST's presence is checked on first use and remembered in xtestReady_.
  if (!xtestReady_) {
    const xcb_query_extension_reply_t* extension = ::xcb_get_extension_data(c_, &xcb_test_id);
    checkConnection("QueryExtension(XTEST)");
    if (!extension || !extension->present) fail("the server has no XTEST extension");
    xtestReady_ = true;
  }
  // Motion uses root coordinates; the other events ignore the window. Each fake event is checked,
  // so each one costs a round trip.
  check(::xcb_test_fake_input_checked(c_, type, detail, XCB_CURRENT_TIME,
                                      type == XCB_MOTION_NOTIFY ? root() : xcb_window_t{XCB_WINDOW_NONE},
                                      static_cast<int16_t>(x), static_cast<int16_t>(y), device),
        what);
}

// XTEST carries coordinates in 16 bits.
void XClient::motion(int x, int y) {
  if (x < INT16_MIN || x > INT16_MAX || y < INT16_MIN || y > INT16_MAX)
    fail("(" + std::to_string(x) + ", " + std::to_string(y) + ") is outside X coordinates");
  x11::Watchdog::Bound bound = connection_.bound(Clock::now() + limit_);
  fakeInput(XCB_MOTION_NOTIFY, 0, x, y, "XTEST motion");
}

// The button is the event's one-byte detail, and 0 names no button.
void XClient::buttonPress(int button) {
  if (button < 1 || button > 255) fail("no button " + std::to_string(button));
  x11::Watchdog::Bound bound = connection_.bound(Clock::now() + limit_);
  fakeInput(XCB_BUTTON_PRESS, static_cast<uint8_t>(button), 0, 0, "XTEST button press");
}

void XClient::buttonRelease(int button) {
  if (button < 1 || button > 255) fail("no button " + std::to_string(button));
  x11::Watchdog::Bound bound = connection_.bound(Clock::now() + limit_);
  fakeInput(XCB_BUTTON_RELEASE, static_cast<uint8_t>(button), 0, 0, "XTEST button release");
}

// The button is checked before the pointer moves, so a bad button moves nothing. The inner calls
// open bounds of their own.
void XClient::click(int x, int y, int button) {
  if (button < 1 || button > 255) fail("no button " + std::to_string(button));
  x11::Watchdog::Bound bound = connection_.bound(Clock::now() + limit_);
  motion(x, y);
  buttonPress(button);
  buttonRelease(button);
}

// The map is loaded once. Later changes come only from this client's addKey and bindForTheMoment,
// which also update keysyms_; other clients' changes are not seen.
void XClient::loadKeyboard() {
  if (!keysyms_.empty()) return;
  const xcb_setup_t* setup = ::xcb_get_setup(c_);
  if (setup->min_keycode < 8 || setup->max_keycode < setup->min_keycode) fail("the server's key code range is broken");
  // The server's keycodes from min to max inclusive: 8 to 255 make 248 keys.
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_generic_error_t* error = nullptr;
  auto reply = take(::xcb_get_keyboard_mapping_reply(
                        c_, ::xcb_get_keyboard_mapping(c_, setup->min_keycode, static_cast<uint8_t>(count)), &error),
                    &error, "GetKeyboardMapping");
  const int length = ::xcb_get_keyboard_mapping_keysyms_length(reply.get());
  // keysyms_ is one row per keycode with keysymsPerKeycode_ columns; column 0 is the unshifted
  // level, column 1 the shifted one.
  if (reply->keysyms_per_keycode == 0 || length != count * reply->keysyms_per_keycode)
    fail("GetKeyboardMapping answered " + std::to_string(length) + " keysyms for " + std::to_string(count) +
         " keys of " + std::to_string(reply->keysyms_per_keycode));
  const xcb_keysym_t* keysyms = ::xcb_get_keyboard_mapping_keysyms(reply.get());
  minKeycode_ = setup->min_keycode;
  keysymsPerKeycode_ = reply->keysyms_per_keycode;
  keysyms_.assign(keysyms, keysyms + length);
}

// The bound covers only the loading; the search is local.
std::optional<XClient::KeyStroke> XClient::keyFor(uint32_t keysym) {
  {
    x11::Watchdog::Bound bound = connection_.bound(Clock::now() + limit_);
    loadKeyboard();
  }
  // loadKeyboard refused a zero width, so this division is defined.
  const size_t keys = keysyms_.size() / keysymsPerKeycode_;
  // The unshifted level first: "a" is not typed as Shift and a key whose
  // shifted level also says "a".
  for (const bool shift : {false, true}) {
    if (shift && keysymsPerKeycode_ < 2) break;
    // A key whose rows are 'a' and 'A' gives keyFor('A') = that key with shift set.
    for (size_t k = 0; k < keys; ++k)
      if (keysyms_[k * keysymsPerKeycode_ + (shift ? 1 : 0)] == keysym)
        return KeyStroke{static_cast<xcb_keycode_t>(minKeycode_ + k), shift};
  }
  return std::nullopt;
}

// The shifted level falls back to the unshifted one when its column holds 0 (NoSymbol). Keycodes
// outside the map give 0.
uint32_t XClient::keysymOf(xcb_keycode_t keycode, bool shift) {
  {
    x11::Watchdog::Bound bound = connection_.bound(Clock::now() + limit_);
    loadKeyboard();
  }
  const size_t keys = keysyms_.size() / keysymsPerKeycode_;
  if (keycode < minKeycode_ || static_cast<size_t>(keycode - minKeycode_) >= keys) return 0;
  const size_t row = static_cast<size_t>(keycode - minKeycode_) * keysymsPerKeycode_;
  if (shift && keysymsPerKeycode_ >= 2 && keysyms_[row + 1] != 0) return keysyms_[row + 1];
  return keysyms_[row];
}

// Takes the first key whose whole row is NoSymbol and maps the keysym onto it, changing the
// server's map and keysyms_ together.
xcb_keycode_t XClient::addKey(uint32_t keysym) {
  x11::Watchdog::Bound bound = connection_.bound(Clock::now() + limit_);
  loadKeyboard();
  const size_t keys = keysyms_.size() / keysymsPerKeycode_;
  for (size_t k = 0; k < keys; ++k) {
    const auto row = keysyms_.begin() + static_cast<std::ptrdiff_t>(k * keysymsPerKeycode_);
    // A key with any keysym, on any level, already types something and is left alone.
    if (std::any_of(row, row + keysymsPerKeycode_, [](uint32_t s) { return s != 0; })) continue;
    // On both levels, so that Shift does not take it away.
    std::vector<uint32_t> mapped(keysymsPerKeycode_, 0);
    mapped[0] = keysym;
    if (mapped.size() >= 2) mapped[1] = keysym;
    const auto code = static_cast<xcb_keycode_t>(minKeycode_ + k);
    check(::xcb_change_keyboard_mapping_checked(c_, 1, code, keysymsPerKeycode_, mapped.data()),
          "ChangeKeyboardMapping");
    // keysyms_ is updated only after the server accepted the change.
    std::copy(mapped.begin(), mapped.end(), row);
    return code;
  }
  fail("every key produces something: no key is free for keysym " + hex(keysym));
}

// The first call takes a free key and keeps it in momentKey_. Later calls remap that same key, so
// repeated bindings use up one key only.
xcb_keycode_t XClient::bindForTheMoment(uint32_t keysym) {
  if (momentKey_ == 0) {
    momentKey_ = addKey(keysym);
    return momentKey_;
  }
  x11::Watchdog::Bound bound = connection_.bound(Clock::now() + limit_);
  loadKeyboard();
  std::vector<uint32_t> mapped(keysymsPerKeycode_, 0);
  mapped[0] = keysym;
  if (mapped.size() >= 2) mapped[1] = keysym;
  check(::xcb_change_keyboard_mapping_checked(c_, 1, momentKey_, keysymsPerKeycode_, mapped.data()),
        "ChangeKeyboardMapping");
  std::copy(mapped.begin(), mapped.end(),
            keysyms_.begin() + static_cast<std::ptrdiff_t>((momentKey_ - minKeycode_) * keysymsPerKeycode_));
  return momentKey_;
}

// Modifier keys must be reachable without Shift. All of them are looked up before any key goes
// down, so a missing one fails with nothing pressed. 'A' with Control presses Shift_L, Control_L
// and the key, then releases the key, Control_L and Shift_L.
void XClient::keyStroke(KeyStroke stroke, XModifiers modifiers) {
  std::vector<xcb_keycode_t> held;
  const auto modifierKey = [&](uint32_t keysym, const char* name) {
    const std::optional<KeyStroke> key = keyFor(keysym);
    if (!key || key->shift) fail(std::string("no key is ") + name);
    held.push_back(key->keycode);
  };
  if (stroke.shift || has(modifiers, XModifiers::Shift)) modifierKey(kKeysymShiftL, "Shift_L");
  if (has(modifiers, XModifiers::Control)) modifierKey(kKeysymControlL, "Control_L");
  for (const xcb_keycode_t k : held) fakeInput(XCB_KEY_PRESS, k, 0, 0, "XTEST key press");
  fakeInput(XCB_KEY_PRESS, stroke.keycode, 0, 0, "XTEST key press");
  fakeInput(XCB_KEY_RELEASE, stroke.keycode, 0, 0, "XTEST key release");
  for (auto k = held.rbegin(); k != held.rend(); ++k) fakeInput(XCB_KEY_RELEASE, *k, 0, 0, "XTEST key release");
}

// keyFor opens its own bound, so this one covers only the typing.
void XClient::key(uint32_t keysym, XModifiers modifiers) {
  const std::optional<KeyStroke> stroke = keyFor(keysym);
  if (!stroke) fail("no key of the server's keyboard produces keysym " + hex(keysym));
  x11::Watchdog::Bound bound = connection_.bound(Clock::now() + limit_);
  keyStroke(*stroke, modifiers);
}

// Only a key that needs no Shift qualifies, since no modifier is pressed with it.
void XClient::keyPress(uint32_t keysym) {
  const std::optional<KeyStroke> stroke = keyFor(keysym);
  if (!stroke || stroke->shift) fail("no key of the server's keyboard produces keysym " + hex(keysym) + " alone");
  x11::Watchdog::Bound bound = connection_.bound(Clock::now() + limit_);
  fakeInput(XCB_KEY_PRESS, stroke->keycode, 0, 0, "XTEST key press");
}

void XClient::keyRelease(uint32_t keysym) {
  const std::optional<KeyStroke> stroke = keyFor(keysym);
  if (!stroke || stroke->shift) fail("no key of the server's keyboard produces keysym " + hex(keysym) + " alone");
  x11::Watchdog::Bound bound = connection_.bound(Clock::now() + limit_);
  fakeInput(XCB_KEY_RELEASE, stroke->keycode, 0, 0, "XTEST key release");
}

// Sends XInput device key events through XTEST with a device id, so the key comes from a keyboard
// other than XTEST's own.
void XClient::keyFromOtherKeyboard(uint32_t keysym) {
  const std::optional<KeyStroke> stroke = keyFor(keysym);
  if (!stroke || stroke->shift) fail("no key of the server's keyboard produces keysym " + hex(keysym) + " alone");
  x11::Watchdog::Bound bound = connection_.bound(Clock::now() + limit_);
  xcb_generic_error_t* error = nullptr;
  constexpr std::string_view kInput = "XInputExtension";
  const auto input =
      take(::xcb_query_extension_reply(
               c_, ::xcb_query_extension(c_, static_cast<uint16_t>(kInput.size()), kInput.data()), &error),
           &error, "QueryExtension(XInputExtension)");
  if (!input->present) fail("the server has no XInput extension");
  // XInput's device events: a key's press and release follow its first
  // event code.
  const auto press = static_cast<uint8_t>(input->first_event + 1), release = static_cast<uint8_t>(press + 1);
  const uint8_t device = otherKeyboard();
  fakeInput(press, stroke->keycode, 0, 0, "XTEST device key press", device);
  fakeInput(release, stroke->keycode, 0, 0, "XTEST device key release", device);
}

// XKB requests need the extension enabled first. Device ids 2 to 127 are probed in turn; with a
// null error pointer, xcb hands an absent id's error to the event queue, which the waits pass
// over.
uint8_t XClient::otherKeyboard() {
  xcb_generic_error_t* error = nullptr;
  (void)take(::xcb_xkb_use_extension_reply(c_, ::xcb_xkb_use_extension(c_, 1, 0), &error), &error, "XkbUseExtension");
  // Masters and XTEST's own devices are named "Virtual core ...".
  for (unsigned id = 2; id < 128; ++id) {
    const x11::Reply<xcb_xkb_get_device_info_reply_t> info(::xcb_xkb_get_device_info_reply(
        c_, ::xcb_xkb_get_device_info(c_, static_cast<xcb_xkb_device_spec_t>(id), 0, 0, 0, 0, 0, 0), nullptr));
    checkConnection("XkbGetDeviceInfo");
    if (!info) continue;
    // The name follows its length at once, at byte 34 (xcb's accessor
    // reads two bytes further, past a padding the reply does not have).
    constexpr size_t kNameAt = offsetof(xcb_xkb_get_device_info_reply_t, nameLen) + 2;
    // The reply holds 32 + length * 4 bytes, so the name is cut to what lies beyond its offset.
    const size_t room = 32 + size_t{info->length} * 4 - kNameAt;
    const std::string_view name(reinterpret_cast<const char*>(info.get()) + kNameAt,
                                std::min<size_t>(info->nameLen, room));
    // The first device whose name contains "eyboard" and does not start with "Virtual core" is
    // taken; its id fits XTEST's one-byte device field.
    if (name.starts_with("Virtual core") || name.find("eyboard") == std::string_view::npos) continue;
    return static_cast<uint8_t>(id);
  }
  fail("the server has no keyboard besides its virtual ones");
}

// Decodes the text, maps each character to a key, and types each in turn, with Shift where the key
// needs it.
void XClient::typeText(std::string_view utf8) {
  // Every character is looked up before the first key goes down, so that
  // a text that cannot be typed types nothing.
  std::vector<KeyStroke> strokes;
  for (size_t i = 0; i < utf8.size();) {
    const long cp = decodeUtf8(utf8, i);
    // decodeUtf8 left `i` at the offending byte.
    if (cp < 0) fail("the text to type is not UTF-8 (at byte " + std::to_string(i) + ")");
    std::optional<KeyStroke> stroke;
    // The first of the candidate keysyms that some key produces wins.
    for (const uint32_t keysym : keysymsForCharacter(cp))
      if (!stroke) stroke = keyFor(keysym);
    // U+263A is written "U+263a": the hex text without its "0x".
    if (!stroke) fail("no key of the server's keyboard types U+" + hex(static_cast<uint32_t>(cp)).substr(2));
    strokes.push_back(*stroke);
  }
  // The bound starts after the lookups, which have bounds of their own.
  x11::Watchdog::Bound bound = connection_.bound(Clock::now() + limit_);
  for (const KeyStroke& stroke : strokes) keyStroke(stroke, XModifiers::None);
}

// Asks a window to close the way a window manager would, with the WM_DELETE_WINDOW client message;
// a window that does not list it fails before anything is sent.
void XClient::closeWindow(xcb_window_t window) {
  const xcb_atom_t protocols = atom("WM_PROTOCOLS"), deleteWindow = atom("WM_DELETE_WINDOW");
  x11::Watchdog::Bound bound = connection_.bound(Clock::now() + limit_);
  // WM_PROTOCOLS is a list of atoms, read as 32-bit words.
  const std::vector<uint32_t> listed = propertyWords(window, "WM_PROTOCOLS");
  if (std::find(listed.begin(), listed.end(), deleteWindow) == listed.end())
    fail("window " + hex(window) + " does not list WM_DELETE_WINDOW in its WM_PROTOCOLS");
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = protocols;
  message.data.data32[0] = deleteWindow;
  message.data.data32[1] = XCB_CURRENT_TIME;
  static_assert(sizeof message == 32, "SendEvent sends 32 bytes");
  // No event mask: the event goes to the client that made the window.
  check(::xcb_send_event_checked(c_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message)),
        "SendEvent(WM_DELETE_WINDOW)");
}

void XClient::destroyWindow(xcb_window_t window) {
  x11::Watchdog::Bound bound = connection_.bound(Clock::now() + limit_);
  check(::xcb_destroy_window_checked(c_, window), "DestroyWindow");
}

// ---- As a window manager ----

void XClient::redirectRoot() {
  // Becomes the window manager: while the redirect holds, other clients' maps and configures of
  // top-level windows arrive here as requests, not done until this client acts.
  x11::Watchdog::Bound bound = connection_.bound(Clock::now() + limit_);
  // Checked: only one client may redirect, and a refusal must be heard.
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  check(::xcb_change_window_attributes_checked(c_, root(), XCB_CW_EVENT_MASK, &mask),
        "ChangeWindowAttributes(SubstructureRedirect on the root)");
}

// Answers the first ClientMessage of the given type. Events of other kinds or types met on the way
// are dropped.
xcb_client_message_event_t XClient::waitForClientMessage(std::string_view type, std::chrono::milliseconds limit) {
  const xcb_atom_t wanted = atom(type);
  const auto deadline = Clock::now() + limit;
  x11::Watchdog::Bound bound = connection_.bound(deadline + kWatchdogGrace);
  for (;;) {
    XEvent event = eventBefore(deadline, "waiting for a client message");
    if (!event) fail("no ClientMessage " + std::string(type) + " within " + std::to_string(limit.count()) + " ms");
    auto* m = reinterpret_cast<xcb_client_message_event_t*>(event.get());
    // The mask 0x7f clears the flag of events sent by SendEvent, so sent messages match too.
    if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && m->type == wanted) return *m;
  }
}

// ---- The keyboard focus ----

void XClient::setInputFocus(xcb_window_t window) {
  // If the window goes away, the focus reverts to the pointer root.
  x11::Watchdog::Bound bound = connection_.bound(Clock::now() + limit_);
  check(::xcb_set_input_focus_checked(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME), "SetInputFocus");
}

// Maps the client's hidden window and gives it the focus.
void XClient::focusOwnWindow() {
  x11::Watchdog::Bound bound = connection_.bound(Clock::now() + limit_);
  const xcb_window_t w = ownWindow();
  // Nothing redirects a map without a window manager; with one, the focus
  // request fails (BadMatch) while the window is not yet viewable.
  check(::xcb_map_window_checked(c_, w), "MapWindow");
  setInputFocus(w);
}

// ---- Selections ----

xcb_window_t XClient::ownWindow() {
  // Made once and reused; nothing here destroys it.
  if (window_) return window_;
  const xcb_window_t id = ::xcb_generate_id(c_);
  const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // An input-only 1x1 window at (-10, -10), off the screen. PropertyChange brings the
  // PropertyNotify events ownSelection and readSelection wait for.
  check(::xcb_create_window_checked(c_, 0, id, root(), -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events),
        "CreateWindow");
  window_ = id;
  return window_;
}

// Atom 0 is answered "None" without a request; cached names skip the round trip.
std::string XClient::atomName(xcb_atom_t a) {
  if (a == XCB_NONE) return "None";
  if (const std::string_view cached = connection_.atoms().nameOf(a); !cached.empty()) return std::string(cached);
  xcb_generic_error_t* error = nullptr;
  auto reply = take(::xcb_get_atom_name_reply(c_, ::xcb_get_atom_name(c_, a), &error), &error, "GetAtomName");
  const int length = ::xcb_get_atom_name_name_length(reply.get());
  if (length < 0 || static_cast<size_t>(length) > static_cast<size_t>(reply->length) * 4)
    fail("GetAtomName: a name beyond the reply");
  return std::string(::xcb_get_atom_name_name(reply.get()), static_cast<size_t>(length));
}

// Takes ownership of a selection with a real server timestamp and confirms it with
// GetSelectionOwner.
void XClient::ownSelection(std::string_view selection) {
  const xcb_atom_t name = atom(selection);
  const auto deadline = Clock::now() + limit_;
  x11::Watchdog::Bound bound = connection_.bound(deadline + kWatchdogGrace);
  // Appending zero bytes leaves the value as it is but still makes a PropertyNotify carrying the
  // server's time.
  const xcb_window_t w = ownWindow();
  // A server time, from a change of a property of the window's own.
  const xcb_atom_t stamp = atom("_YARL_TEST_TIME");
  ::xcb_change_property(c_, XCB_PROP_MODE_APPEND, w, stamp, XCB_ATOM_STRING, 8, 0, nullptr);
  xcb_timestamp_t time = 0;
  while (!time) {
    XEvent event = eventBefore(deadline, "waiting for a server time");
    if (!event) fail("no PropertyNotify for a server time");
    auto* p = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
    // Other events waiting meanwhile are dropped.
    if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && p->window == w && p->atom == stamp) time = p->time;
  }
  // A SetSelectionOwner time older than the selection's last change is ignored without an error,
  // so the owner is read back.
  check(::xcb_set_selection_owner_checked(c_, w, name, time), "SetSelectionOwner");
  xcb_generic_error_t* error = nullptr;
  auto owner = take(::xcb_get_selection_owner_reply(c_, ::xcb_get_selection_owner(c_, name), &error), &error,
                    "GetSelectionOwner");
  if (owner->owner != w) fail("the server did not give selection " + std::string(selection) + " to this client");
}

// Answers the first SelectionRequest; every other event before it is dropped.
xcb_selection_request_event_t XClient::waitForSelectionRequest(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  x11::Watchdog::Bound bound = connection_.bound(deadline + kWatchdogGrace);
  for (;;) {
    XEvent event = eventBefore(deadline, "waiting for a selection request");
    if (!event) fail("no SelectionRequest within " + std::to_string(limit.count()) + " ms");
    if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST)
      return *reinterpret_cast<xcb_selection_request_event_t*>(event.get());
  }
}

// Answers a request whose answer is nullopt with a refusal: a SelectionNotify with property None.
void XClient::answerSelectionRequest(const xcb_selection_request_event_t& request,
                                     const std::optional<XSelectionAnswer>& answer, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  x11::Watchdog::Bound bound = connection_.bound(deadline + kWatchdogGrace);
  // A requestor that names no property gets the answer on the target's atom.
  const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
  const auto whole = [](uint8_t format, const std::string& bytes) {
    // With format 32, 6 bytes are no whole number of units and the answer is refused before
    // anything is written.
    return format != 0 && format % 8 == 0 && bytes.size() % (format / 8) == 0;
  };
  if (answer && (!whole(answer->format, answer->bytes) ||
                 (answer->announcement && !whole(answer->announcement->format, answer->announcement->bytes))))
    fail("an answer's bytes are no whole number of units of its format");
  // The property length counts units: 10 bytes of format 16 are 5.
  const auto put = [&](xcb_atom_t type, uint8_t format, const char* data, size_t length) {
    check(::xcb_change_property_checked(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, type, format,
                                        static_cast<uint32_t>(length / (format / 8)), data),
          "ChangeProperty (selection answer)");
  };
  // A nonzero chunk size answers with INCR: the property first holds a size announcement and the
  // data follows chunk by chunk.
  const bool chunked = answer && answer->chunk > 0;
  if (chunked) {
    // Deletions of the property ask for each chunk.
    selectEvents(request.requestor, XCB_EVENT_MASK_PROPERTY_CHANGE);
    if (answer->announcement) {
      // An announcement of the answer's own replaces the usual one.
      put(atom("INCR"), answer->announcement->format, answer->announcement->bytes.data(),
          answer->announcement->bytes.size());
    } else {
      // The announced size is `announced` when it is nonzero, or else the real byte count.
      const auto size = answer->announced ? answer->announced : static_cast<uint32_t>(answer->bytes.size());
      put(atom("INCR"), 32, reinterpret_cast<const char*>(&size), 4);
    }
  } else if (answer && answer->setProperty) {
    // Without setProperty, the notify names the property but it is left unset.
    put(atom(answer->type), answer->format, answer->bytes.data(), answer->bytes.size());
  }
  // The notify goes to the requestor whether the property was set or not.
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = answer ? property : xcb_atom_t{XCB_NONE};
  check(::xcb_send_event_checked(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                                 reinterpret_cast<const char*>(&notify)),
        "SendEvent(SelectionNotify)");
  // A plain answer ends with the notify; an INCR answer goes on below.
  if (!chunked) return;
  const xcb_atom_t type = atom(answer->type);
  // Each deletion of the property by the requestor asks for the next chunk. 10 bytes in chunks of
  // 4 go out as 4, 4 and 2, then an empty chunk that ends the transfer: four deletions, and
  // beforeChunk sees 0 to 3.
  for (size_t sent = 0, chunk = 0;;) {
    XEvent event = eventBefore(deadline, "waiting for a chunk's deletion");
    if (!event) fail("the requestor did not take a chunk within " + std::to_string(limit.count()) + " ms");
    auto* p = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY || p->window != request.requestor || p->atom != property ||
        p->state != XCB_PROPERTY_DELETE)
      continue;
    // The last chunk takes what is left; once all is sent, the length is 0.
    const size_t length = std::min(answer->chunk, answer->bytes.size() - sent);
    if (answer->beforeChunk) answer->beforeChunk(chunk++);
    if (answer->pause.count() > 0) std::this_thread::sleep_for(answer->pause);
    // Each chunk is written with the answer's own type and format, replacing the property the
    // requestor deleted.
    put(type, answer->format, answer->bytes.data() + sent, length);
    if (length == 0) return;
    sent += length;
  }
}

// Asks the selection's owner for the target on this client's window and reads the answer,
// following INCR transfers, up to 64 MiB.
std::optional<XSelectionValue> XClient::readSelection(std::string_view selection, std::string_view target,
                                                      std::chrono::milliseconds limit, xcb_timestamp_t time) {
  constexpr size_t kMaxValue = 64u << 20;
  const xcb_atom_t name = atom(selection), wanted = atom(target), incr = atom("INCR"),
                   property = atom("_YARL_TEST_SELECTION");
  const auto deadline = Clock::now() + limit;
  x11::Watchdog::Bound bound = connection_.bound(deadline + kWatchdogGrace);
  // Any earlier value of the property is deleted before the request.
  const xcb_window_t w = ownWindow();
  ::xcb_delete_property(c_, w, property);
  ::xcb_convert_selection(c_, w, name, wanted, property, time);
  xcb_atom_t answered = XCB_NONE;
  for (bool done = false; !done;) {
    XEvent event = eventBefore(deadline, "waiting for a SelectionNotify");
    if (!event) fail("no SelectionNotify within " + std::to_string(limit.count()) + " ms");
    auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(event.get());
    // Only a SelectionNotify for this window and selection ends the wait; other events are
    // dropped.
    if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY && n->requestor == w && n->selection == name) {
      answered = n->property;
      done = true;
    }
  }
  // Property None is the owner's refusal, or there was no owner.
  if (answered == XCB_NONE) return std::nullopt;
  // An answer on any other property fails.
  if (answered != property) fail("the owner answered on another property");
  // Reads and deletes the property; a deletion asks for the next chunk.
  const auto takeValue = [&](XSelectionValue& into) {
    // Delete = 1 reads and removes the property in one request, and an INCR owner sends the next
    // chunk on that deletion.
    xcb_generic_error_t* error = nullptr;
    auto reply = take(::xcb_get_property_reply(c_,
                                               ::xcb_get_property(c_, 1, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                                                  static_cast<uint32_t>(kMaxValue / 4)),
                                               &error),
                      &error, "GetProperty (selection)");
    // A value with bytes left over would be incomplete, so it fails.
    if (reply->bytes_after > 0) fail("a selection value beyond " + std::to_string(kMaxValue) + " bytes");
    const int length = ::xcb_get_property_value_length(reply.get());
    if (length < 0 || static_cast<size_t>(length) > static_cast<size_t>(reply->length) * 4)
      fail("GetProperty: a value beyond the reply");
    // Type None here means the notify named a property the owner never wrote.
    if (reply->type == XCB_NONE) fail("the owner named a property it did not set");
    into.type = atomName(reply->type);
    into.format = reply->format;
    const std::string bytes(static_cast<const char*>(::xcb_get_property_value(reply.get())),
                            static_cast<size_t>(length));
    return std::make_pair(reply->type, bytes);
  };
  XSelectionValue value;
  // An INCR first value is only the size announcement: its bytes are dropped, and the type and
  // format come from the chunks.
  auto [type, bytes] = takeValue(value);
  if (type != incr) {
    value.bytes = std::move(bytes);
    return value;
  }
  value.incremental = true;
  for (;;) {
    XEvent event = eventBefore(deadline, "waiting for a chunk");
    if (!event) fail("a chunk did not come within " + std::to_string(limit.count()) + " ms");
    auto* p = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
    // Only new values of the own property count. The deletions takeValue makes also send
    // PropertyNotify events, which are passed over here.
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY || p->window != w || p->atom != property ||
        p->state != XCB_PROPERTY_NEW_VALUE)
      continue;
    XSelectionValue chunk;
    auto [chunkType, part] = takeValue(chunk);
    (void)chunkType;
    value.type = chunk.type;
    value.format = chunk.format;
    // An empty chunk ends the transfer.
    if (part.empty()) return value;
    // The size is checked before each append, so the total never passes kMaxValue.
    if (value.bytes.size() + part.size() > kMaxValue) fail("a selection value beyond the maximum");
    value.bytes += part;
  }
}

// ---- Events ----

XEvent XClient::nextEvent(std::chrono::milliseconds limit) {
  // Any event counts; a wait that sees none throws instead of answering null.
  const auto deadline = Clock::now() + limit;
  x11::Watchdog::Bound bound = connection_.bound(deadline + kWatchdogGrace);
  XEvent event = eventBefore(deadline, "waiting for an event");
  if (!event) fail("no event within " + std::to_string(limit.count()) + " ms");
  return event;
}

// Makes no request and no read; null when nothing is already queued.
XEvent XClient::queuedEvent() { return XEvent(::xcb_poll_for_queued_event(c_)); }

}  // namespace yarl_test

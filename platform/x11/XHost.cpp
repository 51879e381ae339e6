#include "platform/x11/XHost.h"

#include <unistd.h>
// xcb's header of the keyboard extension names a field "explicit", which
// C++ keeps for itself.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/appkit/Application.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Cursor.h"
#include "platform/appkit/Injector.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/Window.h"
#include "platform/objc/Ref.h"
#include "platform/runloop/RunLoop.h"
#include "platform/x11/Clipboard.h"
#include "platform/x11/XString.h"
#include "qocore/base/os/AppInfo.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/LogSrc.h"
#include "qocore/base/qoutil/mac/MacKeyboard.h"
#include "qocore/base/rfb/PixelBuffer.h"

namespace x11 {

namespace {

PLAT_LOG_SOURCE(vlog, "X11");

Host* theHost = nullptr;

// X button numbers.
constexpr uint8_t kLeft = 1, kMiddle = 2, kRight = 3, kWheelUp = 4, kWheelDown = 5, kWheelLeft = 6, kWheelRight = 7;
// The identity of the machine's own PID namespace: the kernel gives the
// first one this inode, so a process that finds another one runs in a
// namespace of its own, where its process id names someone else outside.
constexpr const char kInitialPidNamespace[] = "pid:[4026531836]";

template <class T>
struct FreeDeleter {
  void operator()(T* p) const noexcept { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// The scale a desktop asks for through its Xft.dpi resource.
double scaleFromResources(xcb_connection_t* c, xcb_window_t root) {
  xcb_get_property_cookie_t cookie = xcb_get_property(c, 0, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 16384);
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
  if (!reply || reply->format != 8) return 1;
  const int length = xcb_get_property_value_length(reply.get());
  const std::string text(static_cast<const char*>(xcb_get_property_value(reply.get())),
                         static_cast<size_t>(std::max(length, 0)));
  const size_t at = text.find("Xft.dpi:");
  if (at == std::string::npos) return 1;
  const double dpi = std::strtod(text.c_str() + at + std::strlen("Xft.dpi:"), nullptr);
  return dpi >= 144 ? 2 : 1;
}

// The Mac key code of a key by its place on the keyboard (Mac key codes
// name places, as the kernel's input codes do), for the keys that type
// characters, which the keysym table leaves out.  Indexed by the kernel's
// code, which an X server's key code is with 8 added; 0xffff: none.
constexpr unsigned short kNoKey = 0xffff;
constexpr unsigned short kMacHelpKey = 114;
constexpr unsigned short kMacCodeOfInputCode[] = {
    kNoKey, 53, 18, 19,     20, 21, 23,     22,     26,     28,
    25,     29, 27, 24,     51, 48,  // 0-15: Esc, 1-0, -, =, BackSpace, Tab
    12,     13, 14, 15,     17, 16, 32,     34,     31,     35,
    33,     30, 36, kNoKey, 0,  1,  // 16-31: Q-P, [, ], Return, Ctrl, A, S
    2,      3,  5,  4,      38, 40, 37,     41,     39,     50,
    kNoKey, 42, 6,  7,      8,  9,                               // 32-47: D-L, ;, ', `, Shift, \, Z-V
    11,     45, 46, 43,     47, 44, kNoKey, kNoKey, kNoKey, 49,  // 48-57: B, N, M, ",", ".", /, Space
};

unsigned short macKeyCode(xkb_keysym_t sym, xkb_keycode_t code) {
  // Insert stands where a Mac keyboard has Help, whose code the text
  // views take for Shift-Insert.
  if (sym == XKB_KEY_Insert) return kMacHelpKey;
  const int fromSym = qoutil::keysymToMacKeyCode(sym);
  if (fromSym >= 0) return static_cast<unsigned short>(fromSym);
  const size_t input = code >= 8 ? code - 8 : sizeof kMacCodeOfInputCode / sizeof kMacCodeOfInputCode[0];
  return input < sizeof kMacCodeOfInputCode / sizeof kMacCodeOfInputCode[0] ? kMacCodeOfInputCode[input] : kNoKey;
}

// The cursor theme's names of the stand-in's cursor kinds, by kind.
constexpr const char* kCursorNames[] = {"left_ptr",          "xterm",     "hand2",          "sb_h_double_arrow",
                                        "sb_v_double_arrow", "crosshair", "crossed_circle", "fleur"};

bool isPopUp(const appkit::Window* window) {
  return window->level() >= appkit::kWindowLevelPopUpMenu && window->styleMask() == appkit::kWindowStyleBorderless;
}

bool inInitialPidNamespace() {
  char link[64] = {};
  const ssize_t n = readlink("/proc/self/ns/pid", link, sizeof link - 1);
  return n > 0 && std::strcmp(link, kInitialPidNamespace) == 0;
}

// The stand-in's modifier flags for an X state word: Control stands for
// Command, as the menu key equivalents expect; Alt for Option.
uint64_t modifierFlags(uint16_t state) {
  uint64_t flags = 0;
  if (state & XCB_MOD_MASK_SHIFT) flags |= appkit::kModifierShift;
  if (state & XCB_MOD_MASK_LOCK) flags |= appkit::kModifierCapsLock;
  if (state & XCB_MOD_MASK_CONTROL) flags |= appkit::kModifierCommand;
  if (state & XCB_MOD_MASK_1) flags |= appkit::kModifierOption;
  return flags;
}

}  // namespace

std::unique_ptr<Host> Host::open(const char* displayName, int scale) {
  std::unique_ptr<Host> host(new Host);
  host->connect(displayName, scale);
  theHost = host.get();
  appkit::setWindowServer(host.get());
  return host;
}

Host* Host::instance() noexcept { return theHost; }

void Host::connect(const char* displayName, int scale) {
  const char* name = displayName ? displayName : std::getenv("DISPLAY");
  if (!name || !*name) throw plat::Exception("No X display is named (DISPLAY is not set)");
  int screenNumber = 0;
  connection_ = xcb_connect(name, &screenNumber);
  if (const int error = xcb_connection_has_error(connection_)) {
    xcb_disconnect(connection_);
    connection_ = nullptr;
    throw plat::ExceptionFmt("Cannot open the X display %s (xcb error %d)", name, error);
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem || it.data->root_depth < 24) {
    xcb_disconnect(connection_);
    connection_ = nullptr;
    throw plat::ExceptionFmt("The X display %s has no true-colour screen", name);
  }
  screen_ = it.data;
  maxRequestBytes_ = xcb_get_maximum_request_length(connection_) * 4;
  scale_ = scale == 1 || scale == 2 ? scale : scaleFromResources(connection_, screen_->root);
  wmProtocols_ = atom("WM_PROTOCOLS");
  wmDeleteWindow_ = atom("WM_DELETE_WINDOW");
  gc_ = xcb_generate_id(connection_);
  xcb_create_gc(connection_, gc_, screen_->root, 0, nullptr);
  setUpKeyboard();
  // Without a theme, the loader falls back to the server's cursor font.
  if (xcb_cursor_context_new(connection_, screen_, &cursors_) < 0) cursors_ = nullptr;
  appkit::Screen::configure({appkit::DisplaySpec{
      appkit::makeRect(0, 0, screen_->width_in_pixels / scale_, screen_->height_in_pixels / scale_), scale_}});
  loop_ = &runloop::RunLoop::current();
  source_ = loop_->addSource(
      xcb_get_file_descriptor(connection_), [this](unsigned, int) { readEvents(); }, runloop::kReadCallBack);
  previousHook_ = loop_->setBeforeWait([this] { beforeWait(); });
  try {
    clipboard_ = std::make_unique<Clipboard>(name, *loop_);
    primary_ = std::make_unique<Clipboard>(name, *loop_, Selection::kPrimary);
  } catch (const plat::Exception& e) {
    // Copy and paste then stay within the program.
    vlog().error("No clipboard: %s", e.str());
  }
  vlog().info("Showing windows on X display %s at scale %g", name, scale_);
}

void Host::setUpKeyboard() {
  xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!xkb_) throw plat::Exception("Cannot make a keyboard context");
  if (!xkb_x11_setup_xkb_extension(connection_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
    throw plat::Exception("The X display has no keyboard extension");
  if (!readKeymap()) throw plat::Exception("Cannot read the X display's keymap");
  // A program that speaks the keyboard extension hears of a changed
  // keymap through it (the server sends it no core MappingNotify).
  const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(connection_, &xcb_xkb_id);
  xkbEvent_ = xkb && xkb->present ? xkb->first_event : 0;
  constexpr uint16_t kEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
  constexpr uint16_t kParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
                              XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
                              XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
  xcb_xkb_select_events_details_t details{};
  details.affectNewKeyboard = details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
  xcb_xkb_select_events_aux(connection_, XCB_XKB_ID_USE_CORE_KBD, kEvents, 0, 0, kParts, kParts, &details);
  // A key held down repeats its presses without releases in between, so
  // that a button that acts on Space's release acts once, when it is let
  // go.
  constexpr uint32_t kDetectable = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
  std::free(xcb_xkb_per_client_flags_reply(
      connection_, xcb_xkb_per_client_flags(connection_, XCB_XKB_ID_USE_CORE_KBD, kDetectable, kDetectable, 0, 0, 0),
      nullptr));
  // Dead keys compose as the person's locale says; without a table they
  // type nothing of their own.
  const char* locale = std::setlocale(LC_CTYPE, nullptr);
  const char* const names[] = {std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"), locale, "C"};
  for (const char* name : names) {
    if (!name || !*name) continue;
    composeTable_ = xkb_compose_table_new_from_locale(xkb_, name, XKB_COMPOSE_COMPILE_NO_FLAGS);
    if (composeTable_) break;
  }
  if (composeTable_) compose_ = xkb_compose_state_new(composeTable_, XKB_COMPOSE_STATE_NO_FLAGS);
}

bool Host::readKeymap() {
  const int32_t device = xkb_x11_get_core_keyboard_device_id(connection_);
  if (device < 0) return false;
  xkb_keymap* keymap = xkb_x11_keymap_new_from_device(xkb_, connection_, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return false;
  xkb_state* state = xkb_x11_state_new_from_device(keymap, connection_, device);
  if (!state) {
    xkb_keymap_unref(keymap);
    return false;
  }
  if (keyState_) xkb_state_unref(keyState_);
  if (keymap_) xkb_keymap_unref(keymap_);
  keymap_ = keymap;
  keyState_ = state;
  return true;
}

Host::~Host() {
  if (theHost == this) theHost = nullptr;
  if (appkit::windowServer() == this) appkit::setWindowServer(nullptr);
  if (source_) loop_->removeSource(source_);
  if (loop_) loop_->setBeforeWait(std::move(previousHook_));
  if (cursors_) {
    if (connection_)
      for (xcb_cursor_t id : cursorIds_)
        if (id != XCB_CURSOR_NONE) xcb_free_cursor(connection_, id);
    xcb_cursor_context_free(cursors_);
  }
  if (compose_) xkb_compose_state_unref(compose_);
  if (composeTable_) xkb_compose_table_unref(composeTable_);
  if (keyState_) xkb_state_unref(keyState_);
  if (keymap_) xkb_keymap_unref(keymap_);
  if (xkb_) xkb_context_unref(xkb_);
  if (connection_) xcb_disconnect(connection_);
}

xcb_atom_t Host::atom(const char* name) {
  xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name);
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookie, nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

double Host::screenHeight() const noexcept { return screen_ ? screen_->height_in_pixels / scale_ : 0; }

Host::Shown* Host::find(const appkit::Window* window) noexcept {
  for (Shown& s : shown_)
    if (s.window == window) return &s;
  return nullptr;
}

Host::Shown* Host::find(xcb_window_t id) noexcept {
  for (Shown& s : shown_)
    if (s.id == id) return &s;
  return nullptr;
}

int Host::cursorShown(const appkit::Window* window) const noexcept {
  for (const Shown& s : shown_)
    if (s.window == window) return s.cursor;
  return -1;
}

uint32_t Host::xWindowFor(const appkit::Window* window) const noexcept {
  for (const Shown& s : shown_)
    if (s.window == window) return s.id;
  return 0;
}

// ---- Windows ----

void Host::windowOrderedFront(appkit::Window* window) {
  if (!connection_) return;
  // Linux desktops move the focus over every control with Tab.  (Set
  // here: the application object is the loop's, made after the display.)
  appkit::Application::shared().setFullKeyboardAccessEnabled(true);
  Shown* shown = find(window);
  if (!shown) {
    const appkit::Rect content = window->contentRect();
    const xcb_window_t id = xcb_generate_id(connection_);
    // A pop-up (an open list) is placed by the program alone, outside the
    // window manager's care, as menus are.
    const uint32_t popUp = isPopUp(window) ? 1 : 0;
    const uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BIT_GRAVITY | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK;
    const uint32_t values[] = {screen_->white_pixel, XCB_GRAVITY_NORTH_WEST, popUp,
                               XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE |
                                   XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                   XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_LEAVE_WINDOW |
                                   XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE};
    const int x = static_cast<int>(std::lround(content.origin.x * scale_));
    const int y = static_cast<int>(std::lround((screenHeight() - content.maxY()) * scale_));
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id, screen_->root, static_cast<int16_t>(x),
                      static_cast<int16_t>(y),
                      static_cast<uint16_t>(std::max(1L, std::lround(content.size.width * scale_))),
                      static_cast<uint16_t>(std::max(1L, std::lround(content.size.height * scale_))), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, mask, values);
    shown_.push_back({window, id, false});
    shown = &shown_.back();
    // The first pass draws everything once the window is mapped.
    window->invalidateContent();
  }
  if (!shown->mapped) {
    // Before the map: a window manager reads the state it starts in then.
    updateProperties(*shown);
    xcb_map_window(connection_, shown->id);
    shown->mapped = true;
    if (isPopUp(window)) {
      // Every press and key goes to the open list, wherever it falls, so
      // that a press outside closes it.  The server handles the grab after
      // the map, when the window is viewable.
      xcb_grab_pointer(connection_, 0, shown->id,
                       XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION,
                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
      xcb_grab_keyboard(connection_, 0, shown->id, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    }
  } else {
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection_, shown->id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  }
  activate(shown->id);
}

void Host::windowOrderedOut(appkit::Window* window) {
  Shown* shown = find(window);
  if (!connection_ || !shown || !shown->mapped) return;
  if (isPopUp(window)) {
    xcb_ungrab_pointer(connection_, XCB_CURRENT_TIME);
    xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
  }
  xcb_unmap_window(connection_, shown->id);
  shown->mapped = false;
}

void Host::windowChanged(appkit::Window* window) {
  Shown* shown = find(window);
  if (!connection_ || !shown) return;
  updateProperties(*shown);
  updateGeometry(*shown);
}

void Host::windowGone(appkit::Window* window) {
  auto it = std::find_if(shown_.begin(), shown_.end(), [window](const Shown& s) { return s.window == window; });
  if (it == shown_.end()) return;
  if (connection_) xcb_destroy_window(connection_, it->id);
  shown_.erase(it);
}

void Host::updateProperties(const Shown& shown) {
  appkit::Window* w = shown.window;
  const char* title = w->title();
  const auto titleLength = static_cast<uint32_t>(std::strlen(title));
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, shown.id, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                      titleLength, title);
  // A window manager that reads WM_NAME alone takes its bytes as Latin-1.
  const std::string latin1 = *latin1Of(title, '?');
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, shown.id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(latin1.size()), latin1.data());
  // Instance and class, each ended by a NUL.
  // The application's name; a program that never set one goes by its
  // executable's.
  const char* app = os::getAppName(true);
  if (!*app) app = program_invocation_short_name;
  std::string wmClass = std::string(app) + '\0' + app + '\0';
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, shown.id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(wmClass.size()), wmClass.data());
  if (inInitialPidNamespace()) {
    const uint32_t pid = static_cast<uint32_t>(getpid());
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, shown.id, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
  }
  const xcb_atom_t type = atom("_NET_WM_WINDOW_TYPE_DIALOG");
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, shown.id, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                      &type);
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, shown.id, wmProtocols_, XCB_ATOM_ATOM, 32, 1,
                      &wmDeleteWindow_);
  // A sheet or a child window belongs to its parent, a dialog to its
  // owner: the window manager keeps it in front of that window; a sheet
  // or the window of a modal loop is modal.
  appkit::Application& application = appkit::Application::shared();
  appkit::Window* owner = w->parentWindow();
  if (!owner && w->ownerWindowNumber()) owner = application.windowWithNumber(w->ownerWindowNumber());
  const Shown* ownerShown = owner ? find(owner) : nullptr;
  if (ownerShown) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, shown.id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                        &ownerShown->id);
  } else {
    xcb_delete_property(connection_, shown.id, XCB_ATOM_WM_TRANSIENT_FOR);
  }
  if ((owner && owner->attachedSheet() == w) || application.modalWindow() == w) {
    const xcb_atom_t modal = atom("_NET_WM_STATE_MODAL");
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, shown.id, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1,
                        &modal);
  } else {
    xcb_delete_property(connection_, shown.id, atom("_NET_WM_STATE"));
  }
  // WM_NORMAL_HINTS: a window the user may not resize has its minimum and
  // maximum at its size; the position is the program's.
  const appkit::Rect content = w->contentRect();
  const auto width = static_cast<uint32_t>(std::lround(content.size.width * scale_));
  const auto height = static_cast<uint32_t>(std::lround(content.size.height * scale_));
  uint32_t hints[18] = {};
  constexpr uint32_t kProgramPosition = 4, kMinSize = 16, kMaxSize = 32;
  hints[0] = kProgramPosition;
  if (!(w->styleMask() & appkit::kWindowStyleResizable)) {
    hints[0] |= kMinSize | kMaxSize;
    hints[5] = hints[7] = width;
    hints[6] = hints[8] = height;
  }
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, shown.id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                      32, 18, hints);
}

void Host::updateGeometry(const Shown& shown) {
  const appkit::Rect content = shown.window->contentRect();
  const uint32_t values[] = {static_cast<uint32_t>(std::lround(content.origin.x * scale_)),
                             static_cast<uint32_t>(std::lround((screenHeight() - content.maxY()) * scale_)),
                             static_cast<uint32_t>(std::max(1L, std::lround(content.size.width * scale_))),
                             static_cast<uint32_t>(std::max(1L, std::lround(content.size.height * scale_)))};
  xcb_configure_window(connection_, shown.id,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       values);
}

void Host::activate(xcb_window_t id) {
  // A window manager may refuse; that is its right, not an error.
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = id;
  message.type = atom("_NET_ACTIVE_WINDOW");
  message.data.data32[0] = 1;  // from an application
  message.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(connection_, 0, screen_->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&message));
}

// ---- Drawing ----

void Host::beforeWait() {
  if (previousHook_) previousHook_();
  if (!connection_) return;
  // A reply waited for while drawing (a cursor loaded on first use) reads
  // the events behind it into xcb's queue, where the descriptor no longer
  // shows them: they are handled, and drawn, before the loop waits.
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection_)) {
      std::unique_ptr<xcb_generic_event_t, FreeDeleter<xcb_generic_event_t>> held(event);
      handle(event);
      if (!connection_) return;
    }
    repaint();
    if (connection_ && xcb_flush(connection_) <= 0) lose("the connection to the X display was lost");
    if (!connection_) return;
    xcb_generic_event_t* next = xcb_poll_for_queued_event(connection_);
    if (!next) return;
    std::unique_ptr<xcb_generic_event_t, FreeDeleter<xcb_generic_event_t>> held(next);
    handle(next);
    if (!connection_) return;
  }
}

void Host::repaint() {
  // Copies: a pass may not change the list, but a window may go between.
  for (size_t i = 0; i < shown_.size(); ++i) {
    Shown shown = shown_[i];
    if (!shown.mapped || !shown.window->isVisible()) continue;
    if (!shown.window->displayIfNeeded()) continue;
    rfb::ManagedPixelBuffer* buffer = shown.window->backBuffer();
    if (!buffer) continue;
    // What the pass drew, on whole device pixels of the top-down buffer.
    const appkit::Rect drawn = shown.window->lastDisplayedRect();
    const double height = shown.window->contentRect().size.height;
    const int x0 = std::max(0, static_cast<int>(std::floor(drawn.origin.x * scale_)));
    const int y0 = std::max(0, static_cast<int>(std::floor((height - drawn.maxY()) * scale_)));
    const int x1 = std::min(buffer->width(), static_cast<int>(std::ceil(drawn.maxX() * scale_)));
    const int y1 = std::min(buffer->height(), static_cast<int>(std::ceil((height - drawn.origin.y) * scale_)));
    if (x1 > x0 && y1 > y0) put(shown, x0, y0, x1 - x0, y1 - y0);
    ++passes_;
    // What was drawn may have moved, shown or hidden what the pointer is
    // over.
    shown.window->resetCursorRects();
    if (shown.id == pointerWindow_ && i < shown_.size()) updateCursor(shown_[i], pointerBase_);
  }
}

void Host::updateCursor(Shown& shown, appkit::Point base) {
  if (!cursors_) return;
  int kind = shown.window->cursorAt(base);
  constexpr int kKinds = static_cast<int>(sizeof kCursorNames / sizeof kCursorNames[0]);
  if (kind < 0 || kind >= kKinds) kind = appkit::kCursorArrow;
  if (kind == shown.cursor) return;
  if (cursorIds_.empty()) cursorIds_.assign(kKinds, XCB_CURSOR_NONE);
  if (cursorIds_[kind] == XCB_CURSOR_NONE) cursorIds_[kind] = xcb_cursor_load_cursor(cursors_, kCursorNames[kind]);
  const uint32_t id = cursorIds_[kind];
  xcb_change_window_attributes(connection_, shown.id, XCB_CW_CURSOR, &id);
  shown.cursor = kind;
}

void Host::put(const Shown& shown, int x, int y, int width, int height) {
  rfb::ManagedPixelBuffer* buffer = shown.window->backBuffer();
  int stride = 0;
  const auto* pixels = reinterpret_cast<const uint8_t*>(buffer->getPixelsR(buffer->getRect(), &stride));
  // Rows in requests the server accepts, each request well below its
  // maximum length.
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  const size_t budget = maxRequestBytes_ > 4096 ? maxRequestBytes_ - 1024 : 4096;
  const int rowsPerRequest = std::max(1, static_cast<int>(budget / rowBytes));
  // Whole rows of the buffer lie one after the other and go as they are;
  // parts of rows are gathered first (into memory not cleared beforehand,
  // as every byte of it is written).
  const bool wholeRows = x == 0 && width == stride;
  std::unique_ptr<uint8_t[]> gathered;
  if (!wholeRows)
    gathered =
        std::make_unique_for_overwrite<uint8_t[]>(rowBytes * static_cast<size_t>(std::min(rowsPerRequest, height)));
  for (int top = y; top < y + height; top += rowsPerRequest) {
    const int count = std::min(rowsPerRequest, y + height - top);
    const uint8_t* rows = pixels + static_cast<size_t>(top) * stride * 4;
    if (!wholeRows) {
      for (int r = 0; r < count; ++r)
        std::memcpy(gathered.get() + rowBytes * r, pixels + (static_cast<size_t>(top + r) * stride + x) * 4, rowBytes);
      rows = gathered.get();
    }
    xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, shown.id, gc_, static_cast<uint16_t>(width),
                  static_cast<uint16_t>(count), static_cast<int16_t>(x), static_cast<int16_t>(top), 0,
                  screen_->root_depth, static_cast<uint32_t>(rowBytes * static_cast<size_t>(count)), rows);
  }
}

// ---- Input ----

void Host::readEvents() {
  if (!connection_) return;
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    std::unique_ptr<xcb_generic_event_t, FreeDeleter<xcb_generic_event_t>> held(event);
    handle(event);
    if (!connection_) return;
  }
  if (xcb_connection_has_error(connection_)) lose("the connection to the X display was lost");
}

void Host::lose(const char* reason) {
  if (!connection_) return;
  loop_->removeSource(source_);
  source_ = nullptr;
  xcb_disconnect(connection_);
  connection_ = nullptr;
  screen_ = nullptr;
  // Nothing is shown any more: the windows live on in memory as they do
  // without a display, so nothing waits for a person who cannot see it
  // (an alert answers at once with its first button).
  shown_.clear();
  pointerWindow_ = 0;
  if (appkit::windowServer() == this) appkit::setWindowServer(nullptr);
  vlog().error("X display: %s", reason);
  if (lost_) {
    // Once only.
    std::function<void(const char*)> handler = std::move(lost_);
    handler(reason);
  }
}

void Host::handle(xcb_generic_event_t* event) {
  if (xkbEvent_ && (event->response_type & 0x7f) == xkbEvent_) {
    // The person switched layouts, or a key was given new signs: the keys
    // type what the keyboard now says.  Unreadable, the old keymap stays.
    const uint8_t kind = reinterpret_cast<const xcb_xkb_map_notify_event_t*>(event)->xkbType;
    if ((kind == XCB_XKB_NEW_KEYBOARD_NOTIFY || kind == XCB_XKB_MAP_NOTIFY) && !readKeymap())
      vlog().error("Cannot read the X display's new keymap; the keys type as before");
    return;
  }
  switch (event->response_type & 0x7f) {
    case XCB_BUTTON_PRESS:
      handleButton(reinterpret_cast<xcb_button_press_event_t*>(event), true);
      break;
    case XCB_BUTTON_RELEASE:
      handleButton(reinterpret_cast<xcb_button_press_event_t*>(event), false);
      break;
    case XCB_MOTION_NOTIFY:
      handleMotion(reinterpret_cast<xcb_motion_notify_event_t*>(event));
      break;
    case XCB_KEY_PRESS:
      handleKey(reinterpret_cast<xcb_key_press_event_t*>(event), true);
      break;
    case XCB_KEY_RELEASE:
      handleKey(reinterpret_cast<xcb_key_press_event_t*>(event), false);
      break;
    case XCB_LEAVE_NOTIFY:
      if (reinterpret_cast<xcb_leave_notify_event_t*>(event)->event == pointerWindow_) pointerWindow_ = 0;
      break;
    // A grab (a pop-up list's own, while it is open) moves the keyboard
    // for a while without the window losing the focus.
    case XCB_FOCUS_IN:
      if (reinterpret_cast<xcb_focus_in_event_t*>(event)->mode == XCB_NOTIFY_MODE_NORMAL ||
          reinterpret_cast<xcb_focus_in_event_t*>(event)->mode == XCB_NOTIFY_MODE_WHILE_GRABBED)
        handleFocus(reinterpret_cast<xcb_focus_in_event_t*>(event)->event, true);
      break;
    case XCB_FOCUS_OUT:
      if (reinterpret_cast<xcb_focus_out_event_t*>(event)->mode == XCB_NOTIFY_MODE_NORMAL ||
          reinterpret_cast<xcb_focus_out_event_t*>(event)->mode == XCB_NOTIFY_MODE_WHILE_GRABBED)
        handleFocus(reinterpret_cast<xcb_focus_out_event_t*>(event)->event, false);
      break;
    case XCB_EXPOSE: {
      auto* e = reinterpret_cast<xcb_expose_event_t*>(event);
      if (Shown* shown = find(e->window)) {
        ++exposes_;
        const double height = shown->window->contentRect().size.height;
        shown->window->invalidateBaseRect(appkit::makeRect(e->x / scale_, height - (e->y + e->height) / scale_,
                                                           e->width / scale_, e->height / scale_));
      }
      break;
    }
    case XCB_CONFIGURE_NOTIFY: {
      auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
      Shown* shown = find(e->window);
      // Where a window manager put the window; its size is the program's.
      if (shown && e->event == e->window) {
        // A window manager's frame reports the window's place within it:
        // its place on the root is asked for.
        xcb_translate_coordinates_cookie_t cookie =
            xcb_translate_coordinates(connection_, e->window, screen_->root, 0, 0);
        Reply<xcb_translate_coordinates_reply_t> reply(xcb_translate_coordinates_reply(connection_, cookie, nullptr));
        if (!reply) break;
        const int16_t x = reply->dst_x, y = reply->dst_y;
        appkit::Window* w = shown->window;
        const appkit::Rect content = w->contentRect();
        const double left = x / scale_, bottom = screenHeight() - y / scale_ - content.size.height;
        if (std::abs(left - content.origin.x) >= 0.5 || std::abs(bottom - content.origin.y) >= 0.5) {
          const appkit::Rect frame = appkit::Window::frameRectForContentRect(
              appkit::makeRect(left, bottom, content.size.width, content.size.height), w->styleMask());
          // Told to the window alone: the server already has it there.
          appkit::WindowServer* self = appkit::windowServer();
          appkit::setWindowServer(nullptr);
          w->setFrameOrigin(frame.origin);
          appkit::setWindowServer(self);
        }
      }
      break;
    }
    case XCB_CLIENT_MESSAGE:
      handleClientMessage(reinterpret_cast<xcb_client_message_event_t*>(event));
      break;
    case 0: {
      auto* e = reinterpret_cast<xcb_generic_error_t*>(event);
      // A window already gone, a refused property: logged, never fatal.
      vlog().debug("X error %d for request %d", e->error_code, e->major_code);
      break;
    }
    default:
      break;
  }
}

void Host::handleButton(xcb_button_press_event_t* e, bool press) {
  Shown* shown = find(e->event);
  if (!shown) return;
  appkit::Window* w = shown->window;
  const appkit::Point base{e->event_x / scale_, w->contentRect().size.height - e->event_y / scale_};
  const uint64_t flags = modifierFlags(e->state);
  appkit::inject::movePointer(w->convertBaseToScreen(base));
  switch (e->detail) {
    case kLeft:
      if (press) {
        held_ |= 1u << kLeft;
        appkit::inject::mouseDown(w, base, flags);
      } else if (held_ & (1u << kLeft)) {
        held_ &= ~(1u << kLeft);
        appkit::inject::mouseUp(w, base, flags);
      }
      break;
    case kRight:
      if (press) {
        held_ |= 1u << kRight;
        appkit::inject::rightMouseDown(w, base, flags);
      } else if (held_ & (1u << kRight)) {
        held_ &= ~(1u << kRight);
        appkit::inject::rightMouseUp(w, base, flags);
      }
      break;
    case kWheelUp:
    case kWheelDown:
    case kWheelLeft:
    case kWheelRight:
      if (press) {
        const double dy = e->detail == kWheelUp ? 1 : e->detail == kWheelDown ? -1 : 0;
        const double dx = e->detail == kWheelLeft ? 1 : e->detail == kWheelRight ? -1 : 0;
        appkit::inject::scrollWheel(w, base, dx, dy, flags);
      }
      break;
    case kMiddle:
      if (press) {
        held_ |= 1u << kMiddle;
        appkit::inject::otherMouseDown(w, base, flags);
      } else if (held_ & (1u << kMiddle)) {
        held_ &= ~(1u << kMiddle);
        appkit::inject::otherMouseUp(w, base, flags);
      }
      break;
    default:
      break;
  }
}

void Host::handleMotion(xcb_motion_notify_event_t* e) {
  Shown* shown = find(e->event);
  if (!shown) return;
  appkit::Window* w = shown->window;
  const appkit::Point base{e->event_x / scale_, w->contentRect().size.height - e->event_y / scale_};
  const appkit::Point previous = w->convertScreenToBase(appkit::Event::mouseLocation());
  pointerWindow_ = shown->id;
  pointerBase_ = base;
  updateCursor(*shown, base);
  appkit::inject::movePointer(w->convertBaseToScreen(base));
  if (held_ & (1u << kLeft))
    appkit::inject::mouseDragged(w, base, {base.x - previous.x, previous.y - base.y}, modifierFlags(e->state));
  else
    appkit::inject::mouseMoved(w, base, modifierFlags(e->state));
}

void Host::handleKey(xcb_key_press_event_t* e, bool press) {
  if (!keyState_) return;
  // The state the server saw with this key: its modifiers and group.
  xkb_state_update_mask(keyState_, e->state & 0xff, 0, 0, 0, 0, (e->state >> 13) & 3);
  const xkb_keycode_t code = e->detail;
  xkb_keysym_t sym = xkb_state_key_get_one_sym(keyState_, code);
  char text[64] = {};
  bool composed = false;
  if (press && compose_) {
    xkb_compose_state_feed(compose_, sym);
    switch (xkb_compose_state_get_status(compose_)) {
      case XKB_COMPOSE_COMPOSING:
        return;
      case XKB_COMPOSE_COMPOSED:
        xkb_compose_state_get_utf8(compose_, text, sizeof text);
        sym = xkb_compose_state_get_one_sym(compose_);
        xkb_compose_state_reset(compose_);
        composed = true;
        break;
      case XKB_COMPOSE_CANCELLED:
        xkb_compose_state_reset(compose_);
        return;
      case XKB_COMPOSE_NOTHING:
        break;
    }
  }
  if (!composed) xkb_state_key_get_utf8(keyState_, code, text, sizeof text);
  // The key's own character, as key equivalents compare it: Control-V is
  // "v", not the control character it types.
  char plain[16] = {};
  if (xkb_keysym_to_utf8(xkb_keysym_to_lower(sym), plain, sizeof plain) <= 0) plain[0] = '\0';
  const uint64_t flags = modifierFlags(e->state);
  const char* typed = (flags & appkit::kModifierCommand) ? plain : text;
  const unsigned short macCode = macKeyCode(sym, code);
  if (press)
    appkit::inject::keyDown(macCode, typed, plain, flags, false);
  else
    appkit::inject::keyUp(macCode, typed, plain, flags);
}

void Host::handleClientMessage(xcb_client_message_event_t* e) {
  if (e->type != wmProtocols_ || e->format != 32 || e->data.data32[0] != wmDeleteWindow_) return;
  Shown* shown = find(e->window);
  // As the title bar's close button: the window's delegate decides.
  if (shown) objc::Ref<appkit::Window>(shown->window)->performClose(nullptr);
}

void Host::handleFocus(xcb_window_t id, bool in) {
  Shown* shown = find(id);
  if (!shown) return;
  appkit::Application& app = appkit::Application::shared();
  if (in) {
    app.activateIgnoringOtherApps(true);
    // An open pop-up list keeps the keys until it closes, whatever window
    // the server says has the focus meanwhile.
    const appkit::Window* key = app.keyWindow();
    const bool listOpen = key && key != shown->window && key->isVisible() && isPopUp(key);
    if (shown->window->isVisible() && !listOpen) shown->window->makeKeyWindow();
  } else {
    app.deactivate();
  }
}

}  // namespace x11

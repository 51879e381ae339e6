// x_window_fixture: a plain X window that reports the input it receives,
// for the test of testing/yarltest/xdisplay.py and the xinput tool.
//
//   x_window_fixture --display :N <title> <x> <y> <width> <height> <rrggbb> <lifetime seconds>
//
// Shows a top-level window at (x, y) titled <title> (_NET_WM_NAME and
// WM_NAME; class "x_window_fixture", "XWindowFixture"), filled with the
// colour, that takes part in WM_DELETE_WINDOW and holds the keyboard
// focus.  Once it is shown it writes "READY <id>" on standard output and
// then one line per event, coordinates relative to the window:
//   motion <x> <y>
//   press <button> <x> <y>        release <button> <x> <y>
//   key-press <keysym name> <state>   key-release <keysym name> <state>
//   focus-in <detail>             focus-out <detail>
//                                 (detail: Ancestor, Virtual, Inferior,
//                                 Nonlinear, NonlinearVirtual, Pointer,
//                                 PointerRoot, None)
//   delete                        (asked to close: exits 0)
// Exits 3 when the lifetime ends first, 1 when the display goes away.

#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <string>

#include "qocore/base/plat/NumberParse.h"
#include "testing/RunUntil.h"
#include "testing/XClient.h"

namespace {

int wholeNumber(const char* text, const char* what, int32_t min, int32_t max) {
  const char* cursor = text;
  int32_t value;
  if (!plat::parseInt(value, cursor) || *cursor != '\0' || value < min || value > max)
    throw std::invalid_argument(std::string(what) + " \"" + text + "\" is out of range");
  return value;
}

const char* focusDetail(uint8_t detail) {
  static const char* const kNames[] = {"Ancestor",         "Virtual", "Inferior",    "Nonlinear",
                                       "NonlinearVirtual", "Pointer", "PointerRoot", "None"};
  return detail < std::size(kNames) ? kNames[detail] : "?";
}

std::string keysymName(yarl_test::XClient& client, xcb_keycode_t keycode, uint16_t state) {
  const uint32_t keysym = client.keysymOf(keycode, (state & XCB_MOD_MASK_SHIFT) != 0);
  char name[64];
  if (::xkb_keysym_get_name(keysym, name, sizeof name) <= 0) std::snprintf(name, sizeof name, "0x%x", keysym);
  return name;
}

int run(int argc, char** argv) {
  if (argc != 10 || std::strcmp(argv[1], "--display") != 0)
    throw std::invalid_argument(
        "usage: x_window_fixture --display :N <title> <x> <y> <width> <height> <rrggbb> <lifetime seconds>");
  const std::string title = argv[3];
  const int x = wholeNumber(argv[4], "x", INT16_MIN, INT16_MAX), y = wholeNumber(argv[5], "y", INT16_MIN, INT16_MAX);
  const int width = wholeNumber(argv[6], "the width", 1, INT16_MAX),
            height = wholeNumber(argv[7], "the height", 1, INT16_MAX);
  const char* cursor = argv[8];
  uint32_t colour;
  if (std::strlen(argv[8]) != 6 || !plat::parseUInt(colour, cursor, 16) || *cursor != '\0')
    throw std::invalid_argument(std::string("the colour \"") + argv[8] + "\" is not rrggbb");
  const auto lifetime = std::chrono::seconds(wholeNumber(argv[9], "the lifetime", 1, 3600));
  const auto end = std::chrono::steady_clock::now() + lifetime;

  yarl_test::XClient client(argv[2]);
  xcb_connection_t* c = client.connection();
  const xcb_window_t window = ::xcb_generate_id(c);
  const uint32_t values[] = {colour, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                         XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                         XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_FOCUS_CHANGE};
  ::xcb_create_window(c, XCB_COPY_FROM_PARENT, window, client.root(), static_cast<int16_t>(x), static_cast<int16_t>(y),
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      client.screen().root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  const auto setText = [&](xcb_atom_t property, xcb_atom_t type, std::string_view text) {
    ::xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, type, 8, static_cast<uint32_t>(text.size()),
                          text.data());
  };
  setText(client.atom("_NET_WM_NAME"), client.atom("UTF8_STRING"), title);
  setText(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
  setText(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, std::string_view("x_window_fixture\0XWindowFixture\0", 32));
  const xcb_atom_t protocols = client.atom("WM_PROTOCOLS"), deleteWindow = client.atom("WM_DELETE_WINDOW");
  ::xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1, &deleteWindow);
  ::xcb_map_window(c, window);
  client.waitForMapState(window, XCB_MAP_STATE_VIEWABLE, yarl_test::kRunUntilBound);
  client.setInputFocus(window);
  client.sync();
  // The map wait may have read input events already; none came before
  // the focus was set, and every one after it is reported below.  The
  // window's own focus change is not: its events are all read by now.
  while (client.queuedEvent()) {
  }
  std::printf("READY 0x%x\n", window);
  std::fflush(stdout);

  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 3;
    yarl_test::XEvent event;
    try {
      event = client.nextEvent(left);
    } catch (const std::runtime_error&) {
      if (::xcb_connection_has_error(c)) throw;
      return 3;
    }
    switch (event->response_type & 0x7F) {
      case XCB_MOTION_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_motion_notify_event_t*>(event.get());
        std::printf("motion %d %d\n", e->event_x, e->event_y);
        break;
      }
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE: {
        const auto* e = reinterpret_cast<const xcb_button_press_event_t*>(event.get());
        std::printf("%s %d %d %d\n", (event->response_type & 0x7F) == XCB_BUTTON_PRESS ? "press" : "release", e->detail,
                    e->event_x, e->event_y);
        break;
      }
      case XCB_KEY_PRESS:
      case XCB_KEY_RELEASE: {
        const auto* e = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
        std::printf("%s %s %d\n", (event->response_type & 0x7F) == XCB_KEY_PRESS ? "key-press" : "key-release",
                    keysymName(client, e->detail, e->state).c_str(), e->state);
        break;
      }
      case XCB_FOCUS_IN:
      case XCB_FOCUS_OUT: {
        const auto* e = reinterpret_cast<const xcb_focus_in_event_t*>(event.get());
        std::printf("%s %s\n", (event->response_type & 0x7F) == XCB_FOCUS_IN ? "focus-in" : "focus-out",
                    focusDetail(e->detail));
        break;
      }
      case XCB_CLIENT_MESSAGE: {
        const auto* e = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
        if (e->type == protocols && e->format == 32 && e->data.data32[0] == deleteWindow) {
          std::printf("delete\n");
          return 0;
        }
        break;
      }
      default:
        break;
    }
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "x_window_fixture: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "x_window_fixture: %s\n", e.what());
    return 1;
  }
}

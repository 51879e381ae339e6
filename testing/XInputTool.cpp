// xinput: finds, reads and drives the windows of an X display from the
// command line, for the whole-program tests in Python (testing/yarltest/xdisplay.py):
// real input through XTEST, as testing/XClient.h injects it.
//
//   xinput --display :N <command> [<command>...]
//   xinput --display :N -
//
// The commands run in order over one connection; with "-", the lines of
// standard input do, one after the other, each answered on standard
// output (see serve() below), which spares a test a process per input.
// The commands:
//   wait-window <name> <ms>     waits until a top-level window whose title
//                               or class is <name> is shown; prints
//                               "<id> <x> <y> <width> <height>"
//   geometry <window-id>        prints "<x> <y> <width> <height>"
//   windows <name>              every top-level window whose title or
//                               class is <name>, bottom first, one line
//                               each: "<id> <x> <y> <width> <height>
//                               <viewable 0|1>" (one gone meanwhile is
//                               left out)
//   click <x> <y> [button]      button 1 unless given
//   move <x> <y>
//   press <button>              holds a button down (a drag: press, moves,
//   release <button>            release)
//   key <keysym-name> [mods]    mods: shift, control (or ctrl), joined by
//                               "+", as in "control+shift"
//   type <text>                 UTF-8; every character on a key
//   bind <keysym-name>          puts the sign on a spare key of the
//                               keyboard, as a typing tool does for a
//                               moment: a change of keymap every client
//                               is told of
//   close <window-id>           WM_DELETE_WINDOW, as a window manager asks
//   destroy <window-id>         destroys another client's window, as a
//                               window manager's kill of it does
//   focus <target>              gives the keyboard focus to a window id,
//                               "root", "none", "pointer" (the window the
//                               pointer is in), or "own": a window of the
//                               tool's own, until the tool ends (then it
//                               reverts to the pointer's)
//   screenshot <window-id> <file.png>
//   differences <window-id> <file.png>
//                               compares what the window shows with the
//                               image, within the golden images' tolerance
//                               (testing/GoldenImage.h); prints "<count>
//                               <left> <top> <right> <bottom>": how many
//                               pixels differ, and the rectangle around
//                               them (inclusive, in the window), or "0"
//   grab <ms> [<window-id> <x> <y>]
//                               holds the server for the tool alone, as
//                               a window manager's move held by the
//                               mouse does: prints "grabbed" once the
//                               server does (and has moved the window
//                               given to <x> <y>, as a window manager
//                               would), slides a window of the tool's
//                               own across the screen for <ms>
//                               milliseconds, then lets go
//   hold-pointer                holds the pointer for the tool alone, as
//                               another program's menu does: prints
//                               "held" once the server says so, and
//                               lets go at the end of standard input
//                               (so not in a session of "-" lines)
//   paste <file> <ms>           owns the CLIPBOARD with the file's bytes
//                               (UTF-8 text), presses Control-V and
//                               answers the requests that follow (its
//                               targets; the text in chunks of 256 KiB,
//                               INCR) until the text is taken, within
//                               <ms> milliseconds
//   dialog-state <window-id>    what a window manager reads of a dialog,
//                               two lines: "transient-for <id>" (the
//                               window it is kept with, 0x0 for none) and
//                               "modal <0|1>" (whether its _NET_WM_STATE
//                               holds _NET_WM_STATE_MODAL)
//
//   xinput --display :N relay <connection> <request> <reply-bytes> <hold-ms>
//                               relays every client of a display of its
//                               own to :N (testing/XRelay.h), printing
//                               that display (":M") first; the reply to
//                               the <connection>th connection's first
//                               request named <request> that is longer
//                               than <reply-bytes> is relayed only that
//                               far, the rest held for at most <hold-ms>.
//                               Then it answers each line of standard
//                               input: "cut" with "yes" once that reply
//                               was cut, else "no"; "resume" with "held"
//                               when the rest was still held (it is sent
//                               now), else "not held".  It ends at the end
//                               of standard input.  "refuse <n>" after
//                               the arguments closes the <n>th connection
//                               as it comes (a server without room for
//                               it), as many times as given.
// Coordinates are the screen's; window ids are printed in hexadecimal and
// read in any C base.  The whole command line is checked before anything
// is sent.  Exits 0 when every command succeeded, 1 with a message on
// standard error otherwise.  With "-", a failed line is answered "error"
// and the next one is read: the tool exits 0 at the end of standard input
// whatever its lines answered, and 1 only when the arguments are wrong or
// it cannot connect.

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/x11/Xcb.h"
#include "qocore/base/plat/NumberParse.h"
#include "testing/GoldenImage.h"
#include "testing/XClient.h"
#include "testing/XRelay.h"

namespace {

using yarl_test::XClient;

[[noreturn]] void usage(const std::string& what) { throw std::invalid_argument(what); }

int32_t wholeNumber(const std::string& text, const char* what, int32_t min, int32_t max) {
  const char* cursor = text.c_str();
  int32_t value;
  if (!plat::parseInt(value, cursor) || *cursor != '\0' || value < min || value > max)
    usage(std::string(what) + " \"" + text + "\" is not a whole number from " + std::to_string(min) + " to " +
          std::to_string(max));
  return value;
}

xcb_window_t windowId(const std::string& text) {
  const char* cursor = text.c_str();
  uint32_t value;
  if (!plat::parseUInt(value, cursor, 0) || *cursor != '\0' || value == 0) usage("\"" + text + "\" is not a window id");
  return value;
}

yarl_test::XModifiers modifiers(const std::string& text) {
  yarl_test::XModifiers set = yarl_test::XModifiers::None;
  std::string_view rest(text);
  while (true) {
    const size_t plus = rest.find('+');
    const std::string_view word = rest.substr(0, plus);
    if (word == "shift") {
      set = set | yarl_test::XModifiers::Shift;
    } else if (word == "control" || word == "ctrl") {
      set = set | yarl_test::XModifiers::Control;
    } else {
      usage("\"" + std::string(word) + "\" is no modifier (shift, control)");
    }
    if (plus == std::string_view::npos) return set;
    rest.remove_prefix(plus + 1);
  }
}

void printWindow(xcb_window_t window, const yarl_test::XGeometry& g) {
  std::printf("0x%x %d %d %d %d\n", window, g.x, g.y, g.width, g.height);
}

// One command, checked, ready to run.
using Step = std::function<void(XClient&)>;

// The parsers of the commands, one each: the operands checked, the step
// ready to run.  Each gets the operands its table entry counts.
constexpr int32_t kCoordinateMin = INT16_MIN, kCoordinateMax = INT16_MAX;

Step parseWaitWindow(const std::vector<std::string>& a) {
  const std::string title = a[0];
  const std::chrono::milliseconds limit(wholeNumber(a[1], "the wait", 0, 3600 * 1000));
  return [title, limit](XClient& x) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const xcb_window_t window = x.waitForWindow(title, limit, yarl_test::XWindowMatch::TitleOrClass);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    x.waitForMapState(window, XCB_MAP_STATE_VIEWABLE, std::max(left, std::chrono::milliseconds(0)));
    printWindow(window, x.geometry(window));
  };
}

Step parseGeometry(const std::vector<std::string>& a) {
  const xcb_window_t window = windowId(a[0]);
  return [window](XClient& x) {
    const yarl_test::XGeometry g = x.geometry(window);
    std::printf("%d %d %d %d\n", g.x, g.y, g.width, g.height);
  };
}

Step parseWindows(const std::vector<std::string>& a) {
  const std::string title = a[0];
  return [title](XClient& x) {
    for (const xcb_window_t window : x.findWindows(title, yarl_test::XWindowMatch::TitleOrClass)) {
      yarl_test::XGeometry g;
      uint8_t state;
      try {
        g = x.geometry(window);
        state = x.mapState(window);
      } catch (const std::runtime_error&) {
        // Destroyed since the search: the client goes on.  A broken
        // connection is no such window: it fails the command.
        if (::xcb_connection_has_error(x.connection())) throw;
        continue;
      }
      std::printf("0x%x %d %d %d %d %d\n", window, g.x, g.y, g.width, g.height,
                  state == XCB_MAP_STATE_VIEWABLE ? 1 : 0);
    }
  };
}

Step parseClick(const std::vector<std::string>& a) {
  const int x0 = wholeNumber(a[0], "x", kCoordinateMin, kCoordinateMax);
  const int y0 = wholeNumber(a[1], "y", kCoordinateMin, kCoordinateMax);
  const int button = a.size() > 2 ? wholeNumber(a[2], "the button", 1, 255) : 1;
  return [x0, y0, button](XClient& x) { x.click(x0, y0, button); };
}

Step parseMove(const std::vector<std::string>& a) {
  const int x0 = wholeNumber(a[0], "x", kCoordinateMin, kCoordinateMax);
  const int y0 = wholeNumber(a[1], "y", kCoordinateMin, kCoordinateMax);
  return [x0, y0](XClient& x) { x.motion(x0, y0); };
}

Step parsePress(const std::vector<std::string>& a) {
  const int button = wholeNumber(a[0], "the button", 1, 255);
  return [button](XClient& x) { x.buttonPress(button); };
}

Step parseRelease(const std::vector<std::string>& a) {
  const int button = wholeNumber(a[0], "the button", 1, 255);
  return [button](XClient& x) { x.buttonRelease(button); };
}

Step parseKey(const std::vector<std::string>& a) {
  const xkb_keysym_t keysym = ::xkb_keysym_from_name(a[0].c_str(), XKB_KEYSYM_NO_FLAGS);
  if (keysym == XKB_KEY_NoSymbol) usage("\"" + a[0] + "\" is no keysym name");
  const yarl_test::XModifiers mods = a.size() > 1 ? modifiers(a[1]) : yarl_test::XModifiers::None;
  return [keysym, mods](XClient& x) { x.key(keysym, mods); };
}

Step parseBind(const std::vector<std::string>& a) {
  const xkb_keysym_t keysym = ::xkb_keysym_from_name(a[0].c_str(), XKB_KEYSYM_NO_FLAGS);
  if (keysym == XKB_KEY_NoSymbol) usage("\"" + a[0] + "\" is no keysym name");
  return [keysym](XClient& x) { (void)x.bindForTheMoment(keysym); };
}

Step parseType(const std::vector<std::string>& a) {
  const std::string text = a[0];
  return [text](XClient& x) { x.typeText(text); };
}

Step parseClose(const std::vector<std::string>& a) {
  const xcb_window_t window = windowId(a[0]);
  return [window](XClient& x) { x.closeWindow(window); };
}

Step parseDestroy(const std::vector<std::string>& a) {
  const xcb_window_t window = windowId(a[0]);
  return [window](XClient& x) { x.destroyWindow(window); };
}

Step parsePaste(const std::vector<std::string>& a) {
  const std::string path = a[0];
  const std::chrono::milliseconds limit{wholeNumber(a[1], "the time limit", 1, 600000)};
  return [path, limit](XClient& x) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    if (!file) throw std::runtime_error("cannot read " + path);
    const std::string text = std::move(bytes).str();
    x.ownSelection("CLIPBOARD");
    x.key(XKB_KEY_v, yarl_test::XModifiers::Control);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const xcb_selection_request_event_t request =
          x.waitForSelectionRequest(std::max(left, std::chrono::milliseconds{1}));
      yarl_test::XSelectionAnswer answer;
      if (request.target == x.atom("TARGETS")) {
        const xcb_atom_t targets[] = {x.atom("TARGETS"), x.atom("UTF8_STRING")};
        answer.type = "ATOM";
        answer.format = 32;
        answer.bytes.assign(reinterpret_cast<const char*>(targets), sizeof targets);
        x.answerSelectionRequest(request, answer, left);
      } else if (request.target == x.atom("UTF8_STRING")) {
        answer.type = "UTF8_STRING";
        answer.bytes = text;
        answer.chunk = 256 * 1024;
        x.answerSelectionRequest(request, answer, left);
        return;
      } else {
        x.answerSelectionRequest(request, std::nullopt, left);
      }
    }
  };
}

Step parseDialogState(const std::vector<std::string>& a) {
  // What a window manager reads of a dialog: the window it is transient
  // for (0: none) and whether its state says modal.
  const xcb_window_t window = windowId(a[0]);
  return [window](XClient& x) {
    const std::vector<uint32_t> owner = x.propertyWords(window, "WM_TRANSIENT_FOR");
    const uint32_t ownerId = owner.size() == 1 ? owner[0] : 0;
    const std::vector<uint32_t> state = x.propertyWords(window, "_NET_WM_STATE");
    const bool isModal = std::find(state.begin(), state.end(), x.atom("_NET_WM_STATE_MODAL")) != state.end();
    std::printf("transient-for 0x%x\nmodal %d\n", ownerId, isModal ? 1 : 0);
  };
}

Step parseFocus(const std::vector<std::string>& a) {
  const std::string target = a[0];
  if (target == "own") return [](XClient& x) { x.focusOwnWindow(); };
  if (target == "root") return [](XClient& x) { x.setInputFocus(x.root()); };
  if (target == "none") return [](XClient& x) { x.setInputFocus(XCB_NONE); };
  if (target == "pointer") return [](XClient& x) { x.setInputFocus(XCB_INPUT_FOCUS_POINTER_ROOT); };
  const xcb_window_t window = windowId(target);
  return [window](XClient& x) { x.setInputFocus(window); };
}

Step parseDifferences(const std::vector<std::string>& a) {
  const xcb_window_t window = windowId(a[0]);
  const std::string path = a[1];
  return [window, path](XClient& x) {
    const yarl_test::GoldenImage image = yarl_test::readPng(path);
    if (image.width == 0) throw std::runtime_error("cannot read " + path);
    const yarl_test::GoldenImage shown = x.image(window);
    if (shown.width != image.width || shown.height != image.height)
      throw std::runtime_error("the window is " + std::to_string(shown.width) + "x" + std::to_string(shown.height) +
                               ", the image " + std::to_string(image.width) + "x" + std::to_string(image.height));
    const std::optional<yarl_test::ImageDifference> d = yarl_test::differenceOf(shown, image);
    if (!d) throw std::runtime_error("the window's image does not hold its size in pixels");
    if (d->count == 0)
      std::printf("0\n");
    else
      std::printf("%ld %d %d %d %d\n", d->count, d->left, d->top, d->right, d->bottom);
  };
}

Step parseScreenshot(const std::vector<std::string>& a) {
  const xcb_window_t window = windowId(a[0]);
  const std::string path = a[1];
  return [window, path](XClient& x) {
    if (!yarl_test::writePng(x.image(window), path)) throw std::runtime_error("cannot write " + path);
  };
}

Step parseGrab(const std::vector<std::string>& a) {
  const std::chrono::milliseconds hold(wholeNumber(a[0], "the grab", 0, 3600 * 1000));
  if (a.size() != 1 && a.size() != 4) usage("grab takes a window to move with its place, or none");
  const xcb_window_t moved = a.size() == 4 ? windowId(a[1]) : XCB_NONE;
  const int32_t movedX = a.size() == 4 ? wholeNumber(a[2], "x", -32768, 32767) : 0;
  const int32_t movedY = a.size() == 4 ? wholeNumber(a[3], "y", -32768, 32767) : 0;
  return [hold, moved, movedX, movedY](XClient& x) {
    xcb_connection_t* c = x.connection();
    const yarl_test::XGeometry screen = x.geometry(x.root());
    constexpr int kSide = 200;
    const xcb_window_t slider = xcb_generate_id(c);
    // In the order of the mask's bits: a grey background, and no window
    // manager's care.
    const uint32_t values[] = {0x808080, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, slider, x.root(), 0, 0, kSide, kSide, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_grab_server(c);
    xcb_map_window(c, slider);
    if (moved != XCB_NONE) {
      const uint32_t place[] = {static_cast<uint32_t>(movedX), static_cast<uint32_t>(movedY)};
      xcb_configure_window(c, moved, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
    }
    x.sync();
    std::printf("grabbed\n");
    std::fflush(stdout);
    // Across the screen and back, uncovering what it passed over: the
    // other clients' windows are told to draw, and cannot be heard.
    const int spanX = std::max(1, screen.width - kSide), spanY = std::max(1, screen.height - kSide);
    const auto end = std::chrono::steady_clock::now() + hold;
    for (int step = 0; std::chrono::steady_clock::now() < end; ++step) {
      const uint32_t place[] = {static_cast<uint32_t>(step * 37 % spanX), static_cast<uint32_t>(step * 23 % spanY)};
      xcb_configure_window(c, slider, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
      x.sync();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    xcb_destroy_window(c, slider);
    xcb_ungrab_server(c);
    x.sync();
  };
}

Step parseHoldPointer(const std::vector<std::string>&) {
  return [](XClient& x) {
    xcb_connection_t* c = x.connection();
    x11::Reply<xcb_grab_pointer_reply_t> reply(xcb_grab_pointer_reply(
        c,
        xcb_grab_pointer(c, 0, x.root(), XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE,
                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
        nullptr));
    if (!reply || reply->status != XCB_GRAB_STATUS_SUCCESS)
      throw std::runtime_error("the pointer could not be held: another client holds it");
    std::printf("held\n");
    std::fflush(stdout);
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    x.sync();
  };
}

// The command table: a command's name, how many operands it requires and
// how many more it may take, and its parser.
struct Command {
  const char* name;
  int required;
  int optional;
  Step (*parse)(const std::vector<std::string>& operands);
};

// clang-format off
constexpr Command kCommands[] = {
    {"wait-window",  2, 0, parseWaitWindow},
    {"geometry",     1, 0, parseGeometry},
    {"windows",      1, 0, parseWindows},
    {"click",        2, 1, parseClick},
    {"move",         2, 0, parseMove},
    {"press",        1, 0, parsePress},
    {"release",      1, 0, parseRelease},
    {"key",          1, 1, parseKey},
    {"type",         1, 0, parseType},
    {"bind",         1, 0, parseBind},
    {"close",        1, 0, parseClose},
    {"destroy",      1, 0, parseDestroy},
    {"focus",        1, 0, parseFocus},
    {"screenshot",   2, 0, parseScreenshot},
    {"differences",  2, 0, parseDifferences},
    {"paste",        2, 0, parsePaste},
    {"dialog-state", 1, 0, parseDialogState},
    {"grab",         1, 3, parseGrab},
    {"hold-pointer", 0, 0, parseHoldPointer},
};
// clang-format on

const Command* findCommand(std::string_view name) {
  for (const Command& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

// The commands among `args`, checked whole.
std::vector<Step> parseSteps(const std::vector<std::string>& args) {
  std::vector<Step> steps;
  for (size_t i = 0; i < args.size();) {
    const Command* command = findCommand(args[i]);
    if (!command) usage("\"" + args[i] + "\" is no command");
    std::vector<std::string> operands;
    size_t next = i + 1;
    for (int k = 0; k < command->required; ++k, ++next) {
      if (next >= args.size())
        usage(std::string(command->name) + " needs " + std::to_string(command->required) + " argument" +
              (command->required > 1 ? "s" : ""));
      operands.push_back(args[next]);
    }
    // An optional argument is the next word unless that starts the next
    // command.
    for (int k = 0; k < command->optional && next < args.size() && !findCommand(args[next]); ++k, ++next)
      operands.push_back(args[next]);
    steps.push_back(command->parse(operands));
    i = next;
  }
  return steps;
}

// Commands from standard input until its end, one line each, its words
// separated by tabs (titles and text hold blanks); each line is answered
// by what its commands print and then "ok", or "error <message>".  A
// refused line sends nothing, and the next one runs on the same
// connection.
int serve(XClient& client) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<std::string> words;
    for (size_t start = 0;;) {
      const size_t tab = line.find('\t', start);
      words.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    try {
      for (const Step& step : parseSteps(words)) step(client);
      std::printf("ok\n");
    } catch (const std::exception& e) {
      std::string message = e.what();
      std::replace(message.begin(), message.end(), '\n', ' ');
      std::printf("error %s\n", message.c_str());
    }
    std::fflush(stdout);
  }
  return 0;
}

// The "relay" form (above).
int relay(const std::string& display, const std::vector<std::string>& a) {
  if (a.size() < 4 || (a.size() - 4) % 2 != 0)
    usage("usage: xinput --display :N relay <connection> <request> <reply-bytes> <hold-ms> [refuse <n>]...");
  x11::DisplayName name;
  if (!x11::parseDisplayName(display, name) || !(name.host.empty() || name.host == "unix"))
    usage("\"" + display + "\" is not this machine's display");
  yarl_test::XRelay::Stop stop{.connection = wholeNumber(a[0], "connection", 0, 1000),
                               .request = a[1],
                               .hold = std::chrono::milliseconds(wholeNumber(a[3], "hold", 1, 3600000)),
                               .replyBytes = static_cast<size_t>(wholeNumber(a[2], "reply bytes", 1, 1 << 30))};
  for (size_t i = 4; i < a.size(); i += 2) {
    if (a[i] != "refuse") usage("\"" + a[i] + "\" is not \"refuse\"");
    stop.refused.push_back(wholeNumber(a[i + 1], "connection", 0, 1000));
  }
  yarl_test::XRelay relayed(name.display, stop);
  std::printf("%s\n", relayed.display().c_str());
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "cut") {
      std::printf("%s\n", relayed.cut() ? "yes" : "no");
    } else if (line == "resume") {
      std::printf("%s\n", relayed.resume() ? "held" : "not held");
    } else {
      std::printf("error no such line: %s\n", line.c_str());
    }
    std::fflush(stdout);
  }
  return 0;
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "--display" && args[2] == "relay")
    return relay(args[1], std::vector<std::string>(args.begin() + 3, args.end()));
  if (args.size() < 3 || args[0] != "--display")
    usage(
        "usage: xinput --display :N <command> [<command>...] | - (commands: wait-window, geometry, windows, click, "
        "move, key, type, bind, close, destroy, focus, screenshot, differences, paste, dialog-state, grab, "
        "hold-pointer)");
  const std::string display = args[1];
  if (args.size() == 3 && args[2] == "-") {
    XClient client(display);
    return serve(client);
  }
  const std::vector<Step> steps = parseSteps(std::vector<std::string>(args.begin() + 2, args.end()));
  XClient client(display);
  for (const Step& step : steps) {
    step(client);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "xinput: %s\n", e.what());
    return 1;
  }
}

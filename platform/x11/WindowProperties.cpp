#include "platform/x11/WindowProperties.h"

#include <unistd.h>

#include <cstring>

#include "platform/x11/XString.h"

namespace x11 {

namespace {

// The identity of the machine's own PID namespace: the kernel gives the
// first one this inode, so a process that finds another one runs in a
// namespace of its own, where its process id names someone else outside.
constexpr const char kInitialPidNamespace[] = "pid:[4026531836]";

bool inInitialPidNamespace() {
  char link[64] = {};
  const ssize_t n = readlink("/proc/self/ns/pid", link, sizeof link - 1);
  return n > 0 && std::strcmp(link, kInitialPidNamespace) == 0;
}

void put(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint8_t format, size_t count,
         const void* data) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, type, format, static_cast<uint32_t>(count), data);
}

}  // namespace

const char* const kWindowPropertyAtoms[7] = {
    "_NET_WM_NAME",  "UTF8_STRING",        "_NET_WM_PID", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_STATE", "_NET_WM_STATE_MODAL"};

void writeWindowProperties(Connection& connection, xcb_window_t window, const WindowProperties& p,
                           Clock::time_point deadline) {
  xcb_connection_t* c = connection.get();
  const auto atom = [&](const char* name) { return connection.atom(name, deadline); };
  put(c, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, p.title.size(), p.title.data());
  // A window manager that reads WM_NAME alone takes its bytes as Latin-1.
  const std::string latin1 = *latin1Of(p.title, '?');
  put(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, latin1.size(), latin1.data());
  // Instance and class, each ended by a NUL.
  const std::string wmClass = p.appName + '\0' + p.appName + '\0';
  put(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wmClass.size(), wmClass.data());
  if (inInitialPidNamespace()) {
    const uint32_t pid = static_cast<uint32_t>(getpid());
    put(c, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  }
  const xcb_atom_t type = atom("_NET_WM_WINDOW_TYPE_DIALOG");
  put(c, window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &type);
  const xcb_atom_t deleteWindow = atom("WM_DELETE_WINDOW");
  put(c, window, atom("WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 1, &deleteWindow);
  // The window manager keeps it in front of the window it belongs to.
  if (p.transientFor)
    put(c, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &p.transientFor);
  else
    xcb_delete_property(c, window, XCB_ATOM_WM_TRANSIENT_FOR);
  if (p.modal) {
    const xcb_atom_t modal = atom("_NET_WM_STATE_MODAL");
    put(c, window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1, &modal);
  } else {
    xcb_delete_property(c, window, atom("_NET_WM_STATE"));
  }
  // A window the person may not resize has its minimum and maximum at its
  // size; the position is the program's.
  SizeHints hints;
  hints.flags = SizeHints::kProgramPosition;
  if (!p.resizable) {
    hints.flags |= SizeHints::kMinSize | SizeHints::kMaxSize;
    hints.minWidth = hints.maxWidth = p.width;
    hints.minHeight = hints.maxHeight = p.height;
  }
  put(c, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, sizeof hints / 4, &hints);
}

}  // namespace x11

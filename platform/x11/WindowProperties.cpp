#include "platform/x11/WindowProperties.h"

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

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

}  // namespace

const char* const kHostAtoms[10] = {
    "_NET_WM_NAME",  "UTF8_STRING",         "_NET_WM_PID",  "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_STATE", "_NET_WM_STATE_MODAL", "WM_PROTOCOLS", "WM_DELETE_WINDOW",    "_NET_ACTIVE_WINDOW"};

namespace {

// The EWMH actions on a mapped window's state.
constexpr uint32_t kStateRemove = 0, kStateAdd = 1;
// A message's source: an application (not a pager).
constexpr uint32_t kFromApplication = 1;

// A property's new value: `count` items of `data`.
template <class T>
request::PropertyValue property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, uint8_t format, const T* data,
                                size_t count) {
  return {window, name, type, format, request::dataOf(data, count)};
}

// The properties written once, when the window is first told anything.
void tellIdentity(Outbox& outbox, xcb_window_t window, const std::function<xcb_atom_t(const char*)>& atom) {
  if (inInitialPidNamespace()) {
    const uint32_t pid = static_cast<uint32_t>(getpid());
    outbox.enqueue(property(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, &pid, 1));
  }
  const xcb_atom_t type = atom("_NET_WM_WINDOW_TYPE_DIALOG");
  outbox.enqueue(property(window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, &type, 1));
  const xcb_atom_t deleteWindow = atom("WM_DELETE_WINDOW");
  outbox.enqueue(property(window, atom("WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, &deleteWindow, 1));
}

void tellState(Outbox& outbox, const PropertyTarget& target, bool modal, bool wasModal,
               const std::function<xcb_atom_t(const char*)>& atom) {
  const xcb_atom_t modalAtom = atom("_NET_WM_STATE_MODAL");
  if (!target.mapped) {
    // Read by the window manager when it maps the window.
    if (modal)
      outbox.enqueue(property(target.window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, &modalAtom, 1));
    else if (wasModal)
      outbox.enqueue(request::PropertyValue{target.window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, {}, true});
    return;
  }
  if (modal == wasModal) return;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = target.window;
  message.type = atom("_NET_WM_STATE");
  message.data.data32[0] = modal ? kStateAdd : kStateRemove;
  message.data.data32[1] = modalAtom;
  message.data.data32[3] = kFromApplication;
  request::SendEvent send{target.root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT, {}};
  std::memcpy(send.event.data(), &message, sizeof message);
  outbox.enqueue(std::move(send));
}

}  // namespace

void tellWindowManager(Outbox& outbox, const Connection& connection, const PropertyTarget& target,
                       const WindowProperties& p, const WindowProperties* before) {
  const std::function<xcb_atom_t(const char*)> atom = [&](const char* name) { return connection.atom(name); };
  const xcb_window_t window = target.window;
  if (!before) tellIdentity(outbox, window, atom);
  if (!before || before->title != p.title) {
    outbox.enqueue(property(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, p.title.data(), p.title.size()));
    // A window manager that reads WM_NAME alone takes its bytes as Latin-1.
    const std::string latin1 = *latin1Of(p.title, '?');
    outbox.enqueue(property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, latin1.data(), latin1.size()));
  }
  if (!before || before->appName != p.appName) {
    // Instance and class, each ended by a NUL.
    const std::string wmClass = p.appName + '\0' + p.appName + '\0';
    outbox.enqueue(property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wmClass.data(), wmClass.size()));
  }
  // The window manager keeps it in front of the window it belongs to.
  if (p.transientFor && (!before || before->transientFor != p.transientFor))
    outbox.enqueue(property(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, &p.transientFor, 1));
  else if (!p.transientFor && before && before->transientFor)
    outbox.enqueue(request::PropertyValue{window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, {}, true});
  tellState(outbox, target, p.modal, before && before->modal, atom);
  if (before && before->resizable == p.resizable && before->width == p.width && before->height == p.height) return;
  // A window the person may not resize has its minimum and maximum at its
  // size; the position is the program's.
  SizeHints hints;
  hints.flags = SizeHints::kProgramPosition;
  if (!p.resizable) {
    hints.flags |= SizeHints::kMinSize | SizeHints::kMaxSize;
    hints.minWidth = hints.maxWidth = p.width;
    hints.minHeight = hints.maxHeight = p.height;
  }
  outbox.enqueue(
      property(window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, &hints.flags, sizeof hints / 4));
}

}  // namespace x11

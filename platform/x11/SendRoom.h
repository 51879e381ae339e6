#pragma once
// How much the program may hand to xcb now without a write blocking.
//
// xcb writes without limit: it waits until the socket is writable, then
// writes, and waits again for what did not fit.  A server that reads
// nothing for a while is not gone: another client may hold a grab (a
// window manager's move held by the mouse, a screenshot or screen-lock
// tool).  So the host hands xcb only what the socket takes now, and flushes
// only when it is writable: a window's pixels wait in its back buffer
// until there is room, instead of a wait breaking the connection.

#include <cstddef>

namespace x11 {

// What xcb may hold unwritten besides what it is handed: its output
// buffer.
inline constexpr size_t kXcbBufferBytes = 16384;

struct Room {
  // The socket is writable now (poll says so, as it does for xcb, which
  // waits for that before every write).
  bool writable;
  // Bytes that may be written now, with what xcb holds unwritten on top,
  // in one go: half the room left in the send buffer, less xcb's buffer
  // (0 when that is all, or when not writable).  Something must go once
  // writable even when it does not fit, or a wait for writability would
  // never end.
  size_t bytes;
};

// The room of the connected stream socket `fd`.  A descriptor whose queue
// cannot be asked counts as roomy when writable (a write may then wait, as
// xcb's own writes do).
Room sendRoom(int fd) noexcept;

}  // namespace x11

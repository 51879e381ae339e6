#pragma once
// How much the program may hand to xcb now without a write blocking.
//
// xcb writes without limit: before each write it waits until the socket
// polls writable, then writes, and waits again for what did not fit.  A
// server that reads nothing for a while is not gone: another client may
// hold a grab (a window manager's move held by the mouse, a screenshot or
// screen-lock tool).  So the program hands xcb only what the socket takes
// now, and flushes only when it is writable: a window's pixels wait in
// its back buffer until there is room, instead of a wait holding the
// loop.
//
// A local socket polls writable only while what it holds (counted with
// the kernel's overhead for each buffer) is at most a quarter of its send
// buffer; xcb writes its own buffer (16 KiB) whenever it fills, each time
// after such a poll.  So what is handed between two asks stays within
// that quarter, with half of it kept for the kernel's overhead: every
// write xcb makes then starts on a writable socket and fits it.  xcb's
// socket is its end of the connection's relay (PacketRelay.h), which
// takes requests from it only PacketRelay::kToServer ahead of what the
// server reads, so that its room still follows the server's pace.

#include <cstddef>

namespace x11 {

struct Room {
  // The socket is writable now (poll says so, as it does for xcb, which
  // waits for that before every write).
  bool writable;
  // Bytes that may be handed to xcb now, what xcb holds unwritten
  // included (0 when not writable, or when the socket holds close to a
  // quarter of its buffer).  Once writable, one request may go even when
  // it is larger: a writable socket takes a request of kLargestRequest
  // (Outbox.h) and xcb's buffer whole.
  size_t bytes;
};

// The room of the connected stream socket `fd`.  A descriptor whose queue
// cannot be asked counts as roomy when writable (a write may then wait, as
// xcb's own writes do).
Room sendRoom(int fd) noexcept;

}  // namespace x11

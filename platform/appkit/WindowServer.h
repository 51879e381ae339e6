#pragma once
// The screen behind the façade's windows.  Headless (tests, no display)
// there is none and windows live in memory only; with a display its host
// is the back end's (Backend.h), and the windows tell it when they come forward, go out,
// change their title or frame, and go away, so that it can show them.
// Their pixels it takes from each window's back buffer after a display
// pass; input it turns into the same events the injectors post.

namespace appkit {

class Window;

class WindowServer {
 public:
  virtual ~WindowServer() = default;
  // Shown (or shown again) in front of the application's other windows.
  virtual void windowOrderedFront(Window* window) = 0;
  virtual void windowOrderedOut(Window* window) = 0;
  // Its title, frame or style changed.
  virtual void windowChanged(Window* window) = 0;
  // Being destroyed: nothing of it may be touched afterwards.
  virtual void windowGone(Window* window) = 0;
};

// The back end's server, or null.
WindowServer* windowServer() noexcept;

}  // namespace appkit

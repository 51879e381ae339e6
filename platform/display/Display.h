#pragma once
// The display back end, loaded when it is first wanted.  The X host, the
// text renderer and the libraries behind them (xcb, xkbcommon, pango,
// cairo, fontconfig and theirs) live in a module of their own,
// "display.so" in the folder "Resources" beside the executable, so that a
// start that shows no window (the admin helper, the URL forwarder, the
// proxy resolver, a wizard without a display) maps and relocates none of
// them: they are most of what the loader would otherwise do at every
// start.  The module calls back into the executable, which exports its
// functions for it.

#include <functional>
#include <memory>

namespace display {

// The display's back end in place (appkit/Backend.h): the text renderer
// and its painters, and on a display the X host over them, installed as
// the windowing stand-in's window server and as a source of the calling
// thread's run loop.  Made before the application loop and the toolkit,
// which keep what they measure first, and destroyed after them; destroying
// it takes the back end away, closes the connection and releases what
// pango, cairo and fontconfig hold.  One renderer per process.
class Session {
 public:
  virtual ~Session() = default;
  // Called once, from the loop, when the connection breaks (see
  // x11::Host::setLostHandler); never without a display.
  virtual void setLostHandler(std::function<void(const char* reason)> handler) = 0;
};

// Opens the display named (null: $DISPLAY) at the scale (0: as the screen
// asks, or 1 or 2) with the text renderer for it; `waitMs` bounds the
// opening and each answer asked of the display later (0: the host's own
// bound, x11::Host::kReplyLimit).  Throws plat::Exception when no display
// is named (without loading the module), when the module cannot be loaded
// or when the display does not answer.
std::unique_ptr<Session> open(const char* name, int scale, int waitMs = 0);

// The text renderer alone, without a display.  Throws plat::Exception
// when the module or the fonts cannot be loaded.
std::unique_ptr<Session> renderText();

// The module's interface, which its entry point answers.  Its version
// changes with the layout, so an executable never calls a module built
// for another.
struct ModuleEntry {
  static constexpr int kVersion = 3;
  int version;
  Session* (*open)(const char* name, int scale, int waitMs);
  Session* (*renderText)();
};
// The entry point's name and type.
inline constexpr const char kEntryName[] = "yarlDisplayEntry";
using EntryFn = const ModuleEntry* (*)();

}  // namespace display

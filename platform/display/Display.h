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

// An open display: the X host, a source of the calling thread's run loop,
// in place with the text renderer as the windowing stand-in's back end
// (appkit::BackendScope) for the connection's life.  Destroying it closes
// the connection; the renderer stays in place until its release.
class Connection {
 public:
  virtual ~Connection() = default;
  // Called once, from the loop, when the connection breaks (see
  // x11::Host::setLostHandler).
  virtual void setLostHandler(std::function<void(const char* reason)> handler) = 0;
};

// Opens the display named (null: $DISPLAY) at the scale (0: as the screen
// asks, or 1 or 2) and installs the text renderer for it.  Throws
// plat::Exception when no display is named (without loading the module),
// when the module cannot be loaded or when the display does not answer.
std::unique_ptr<Connection> open(const char* name, int scale);

// Installs the text renderer without a display (once; later calls do
// nothing).  Throws plat::Exception when the module or the fonts cannot
// be loaded.
void installTextRenderer();
// Releases the renderer and the libraries' caches, when it was installed
// (at exit; idempotent).
void releaseTextRenderer() noexcept;

// The module's interface, which its entry point answers.  Its version
// changes with the layout, so an executable never calls a module built
// for another.
struct ModuleEntry {
  static constexpr int kVersion = 1;
  int version;
  Connection* (*open)(const char* name, int scale);
  void (*installTextRenderer)();
  void (*releaseTextRenderer)() noexcept;
};
// The entry point's name and type.
inline constexpr const char kEntryName[] = "yarlDisplayEntry";
using EntryFn = const ModuleEntry* (*)();

}  // namespace display

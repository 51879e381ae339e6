#pragma once
// What the display host tells window managers about a window through its
// properties: its title (UTF-8 and Latin-1), its class, its process (when
// that number means something to the window manager), its type, the
// protocols it speaks, the window it belongs to, whether it is modal, and
// its size hints.
//
// Only what changed is written again: a window manager that keeps its own
// word in a property must not see it rewritten at each change of title.
// The window's state (_NET_WM_STATE) is the window manager's once the
// window is mapped (it adds what the person asked for, "always on top"
// say): written only before a map, and afterwards changed by asking the
// window manager with the message EWMH gives for it.

#include <xcb/xcb.h>

#include <cstdint>
#include <string>

#include "platform/x11/Outbox.h"
#include "platform/x11/Xcb.h"

namespace x11 {

// WM_NORMAL_HINTS as the protocol lays it out: eighteen 32-bit words.
struct SizeHints {
  // Which fields mean something.
  enum Flag : uint32_t {
    kUserPosition = 1,
    kUserSize = 2,
    kProgramPosition = 4,
    kProgramSize = 8,
    kMinSize = 16,
    kMaxSize = 32
  };
  uint32_t flags = 0;
  // Obsolete place and size, kept for the layout.
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t minWidth = 0, minHeight = 0;
  int32_t maxWidth = 0, maxHeight = 0;
  int32_t widthIncrement = 0, heightIncrement = 0;
  int32_t minAspectNumerator = 0, minAspectDenominator = 0;
  int32_t maxAspectNumerator = 0, maxAspectDenominator = 0;
  int32_t baseWidth = 0, baseHeight = 0;
  uint32_t gravity = 0;
};
static_assert(sizeof(SizeHints) == 18 * 4);

struct WindowProperties {
  std::string title;  // UTF-8
  std::string appName;
  // The window it belongs to (a sheet's parent, a dialog's owner); 0 none.
  xcb_window_t transientFor = 0;
  bool modal = false;
  // Whether the person may resize it; its size in pixels.
  bool resizable = false;
  int width = 0;
  int height = 0;

  bool operator==(const WindowProperties&) const = default;
};

// Every name the display host's connection uses (the properties', the
// window manager's messages'), interned in its first batch.  The
// clipboards' connections have their own list (Clipboard::kAtoms).
extern const char* const kHostAtoms[10];

// Where a window stands for its properties.
struct PropertyTarget {
  xcb_window_t window;
  xcb_window_t root;
  // Mapped now: its state is the window manager's.
  bool mapped;
};

// Queues what tells the window manager `now` about the window, against
// `before` (what it was told last; null: nothing yet).  Its atoms are
// the connection's, interned from kHostAtoms at start-up.
void tellWindowManager(Outbox& outbox, const Connection& connection, const PropertyTarget& target,
                       const WindowProperties& now, const WindowProperties* before);

}  // namespace x11

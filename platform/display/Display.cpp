#include "platform/display/Display.h"

#include <cstdlib>
#include <string>

#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/Resource.h"
#include "qocore/base/plat/SharedLibrary.h"

namespace display {

namespace {

// The module's entry, loaded on first use and kept for the process: pango
// and fontconfig keep threads and caches that must never be unmapped.
// Throws when it cannot be loaded.
const ModuleEntry& module() {
  static const ModuleEntry* entry = nullptr;
  if (entry) return *entry;
  // The module lies beside the program; a program that cannot find its
  // own executable (no /proc) has no folder to look in.
  const plat::CharArray dir = plat::resource_dir::besideExecutable();
  if (!dir) throw plat::Exception("The display module cannot be found: the program cannot find its own executable");
  const std::string path = std::string(dir.get()) + "/display.so";
  static plat::SharedLibrary* library = nullptr;
  if (!library) library = new plat::SharedLibrary(path.c_str());
  EntryFn entryFn = nullptr;
  library->bind(entryFn, kEntryName);
  if (const char* error = library->error()) throw plat::Exception("The display module cannot be used: %s", error);
  const ModuleEntry* found = entryFn();
  if (!found || found->version != ModuleEntry::kVersion)
    throw plat::Exception("The display module %s was built for another version of the program", path.c_str());
  entry = found;
  return *entry;
}

}  // namespace

std::unique_ptr<Session> open(const char* name, int scale, int waitMs) {
  // Without a display to ask, nothing of the back end is loaded.
  if (!name) name = std::getenv("DISPLAY");
  if (!name || !*name) throw plat::Exception("No X display is named (DISPLAY is not set)");
  return std::unique_ptr<Session>(module().open(name, scale, waitMs));
}

std::unique_ptr<Session> renderText() { return std::unique_ptr<Session>(module().renderText()); }

}  // namespace display

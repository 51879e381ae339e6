/*
 * Keeps a name-to-Resource map under one lock: callers register in-memory data, and a lookup that
 * misses falls back to reading a file of that name from the resource folder. A file read that way
 * is stored in the map, so later lookups get the same pointer without touching the disk. Its bytes
 * stay in the cache for the life of the process. The resource folder comes from a replaceable
 * provider, which by default is the "Resources" folder beside the executable.
 */
#include "qocore/base/plat/Resource.h"

#include <climits>
#include <map>
#include <utility>
#include <vector>

#include "qocore/base/os/ExecutablePath.h"
#include "qocore/base/plat/DString.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/FilePtr.h"
#include "qocore/base/plat/MBuf.h"
#include "qocore/base/plat/Mutex.h"
#include "qocore/base/plat/Path.h"
#include "qocore/base/plat/Strings.h"

namespace plat {

namespace {

constinit Mutex cacheMutex;

struct Cache {
  // Keyed by the resource name and compared as C strings, so callers can look up with a plain
  // const char*.
  std::map<CharArray, Resource, StrLess> entries PLAT_GUARDED_BY(cacheMutex);
  // The files read, kept for the life of the process (also when their
  // entry is replaced).
  std::vector<MBuf<unsigned char>> loaded PLAT_GUARDED_BY(cacheMutex);
};

// Constructed on first use and never destroyed: resources are handed out
// as plain pointers that may be used until the very end.
Cache& cache() {
  static Cache* instance = new Cache;
  return *instance;
}

constinit resource_dir::DirFn dirFn = &resource_dir::besideExecutable;

// Keeps at most one entry per name: a second registration overwrites the first rather than adding
// a duplicate.
void registerLocked(Cache& c, const char* name, Resource entry) PLAT_REQUIRES(cacheMutex) {
  auto it = c.entries.find(name);
  if (it != c.entries.end())
    it->second = entry;
  else
    c.entries.emplace(CharArray(name), entry);
}

}  // namespace

void registerResource(const char* name, uint32_t size, const void* data) {
  Cache& c = cache();
  MutexLock hold(cacheMutex);
  registerLocked(c, name, Resource{size, static_cast<const unsigned char*>(data)});
}

Resource getResource(const char* name) {
  Cache& c = cache();
  // The lock stays held through the file read below, so a thread asking for any resource waits
  // while another thread loads one.
  MutexLock hold(cacheMutex);
  auto it = c.entries.find(name);
  if (it != c.entries.end()) return it->second;
  CharArray dir = resource_dir::get();
  if (!dir) return {};
  try {
    CharArray path = DString::format("%s/%s", dir.get(), name);
    FilePtr file;
    file.open(path.get(), FilePtr::kRead);
    // Capping the read at INT_MAX keeps the byte count within what the uint32_t size field can
    // hold.
    MBuf<unsigned char> bytes = file.readAll(INT_MAX);
    Resource entry{static_cast<uint32_t>(bytes.count()), bytes.data()};
    // The buffer is kept in loaded, which is never cleared; the handed-out data pointer relies on
    // that.
    c.loaded.push_back(std::move(bytes));
    registerLocked(c, name, entry);
    return entry;
  } catch (const Exception&) {
    return {};
  }
}

namespace resource_dir {

DirFn set(DirFn fn) noexcept {
  DirFn old = dirFn;
  // A null provider restores besideExecutable, so get() always has a function to call.
  dirFn = fn ? fn : &besideExecutable;
  return old;
}

CharArray get() { return dirFn(); }

CharArray besideExecutable() {
  CharArray dir = os::getExecutableDir();
  if (!dir) return dir;
  return DString::format("%s/Resources", dir.get());
}

}  // namespace resource_dir

}  // namespace plat

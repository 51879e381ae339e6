/*
 * Gives the installer a working folder for the current process, "<user temp>/installer/<16 hex
 * digits>", and writes files into it. The folder's name is drawn from random bytes on the first
 * call and kept under a mutex for every later call. `uniqueWorkFile` asks the platform for an
 * unused name inside that folder. `writeNewFile` creates a file that must not already exist and
 * deletes it again when any step of the write or close fails.
 */
#include "libs/qoSetup/WorkDir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "libs/qoSetup/helper/SetupTexts.h"
#include "qocore/base/crypto/RandomStream.h"
#include "qocore/base/os/unix/NamedPipeListener.h"
#include "qocore/base/plat/Encodings.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/File.h"
#include "qocore/base/plat/Mutex.h"
#include "qocore/base/plat/Path.h"
#include "qocore/base/plat/ScopeExit.h"
#include "qocore/base/plat/UniqueFd.h"

namespace qoSetup {

namespace {

[[maybe_unused]] const bool textsRegistered = (registerSetupTexts(), true);

// Eight random bytes become 16 hex digits, so `runName` needs 17 chars with its NUL.
constexpr int kNameBytes = 8;
constexpr int kNameDigits = 2 * kNameBytes;

// The run's folder name; empty until the first call.  Plain storage, so
// nothing is torn down while exit-time code may still ask.
constinit plat::Mutex nameMutex;
// A NUL first char means no name has been chosen yet.
constinit char runName[kNameDigits + 1] PLAT_GUARDED_BY(nameMutex) = {};

}  // namespace

plat::CharArray installerDir() {
  plat::CharArray base = os::getUserTempPath(nullptr);
  plat::CharArray dir;
  plat::joinPath(dir, base.c_str(), "installer");
  return dir;
}

plat::CharArray setupWorkDir() {
  plat::CharArray name;
  {
    plat::MutexLock lock(nameMutex);
    // The test and the fill happen under one lock, so concurrent first callers all get the same
    // name.
    if (runName[0] == '\0') {
      unsigned char bytes[kNameBytes];
      {
        crypto::RandomStream random;
        random.readBytes(bytes, kNameBytes);
      }
      plat::CharArray hex = plat::binToHex(kNameBytes, bytes);
      for (int i = 0; i < kNameDigits; ++i) runName[i] = hex.c_str()[i];
      runName[kNameDigits] = '\0';
    }
    name = plat::CharArray(runName);
  }
  plat::CharArray dir;
  plat::joinPath(dir, installerDir().c_str(), name.c_str());
  // The folder is made on every call, not only when the name is first chosen.
  plat::mkDirs(dir.c_str(), true);
  return dir;
}

plat::CharArray uniqueWorkFile(const char* name) {
  return plat::makeUniqueName(setupWorkDir().c_str(), name, "(", ")", 99);
}

void writeNewFile(const char* path, const void* data, size_t length, mode_t mode) {
  // `O_EXCL` and `O_NOFOLLOW` make the open fail when the path already exists or is a symbolic
  // link, so no existing file is written through.
  plat::UniqueFd fd(plat::fileOpenFd(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
  // Armed before any byte is written and dismissed only after a successful close, so a throw from
  // `write` or `close` leaves no partial file.
  plat::ScopeExit removeFile([&] { (void)plat::removeFile(path); });
  const auto* cursor = static_cast<const unsigned char*>(data);
  size_t left = length;
  while (left > 0) {
    const ssize_t n = ::write(fd.get(), cursor, left);
    // A write cut short by a signal is retried without moving the cursor.
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 makes no progress and would loop forever, so it is reported as `EIO`.
    if (n <= 0) throw plat::SystemExceptionFmt("write(%s)", n < 0 ? errno : EIO, path);
    cursor += n;
    left -= static_cast<size_t>(n);
  }
  // The fd is taken out of `UniqueFd` first, so it is closed exactly once, and a failing close is
  // reported because it can mean lost data.
  if (::close(fd.release()) != 0) throw plat::SystemExceptionFmt("close(%s)", errno, path);
  removeFile.dismiss();
}

}  // namespace qoSetup

#include "qocore/base/os/unix/ChannelLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "qocore/base/os/unix/NamedPipeListener.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/Path.h"

namespace os {

ChannelLock::ChannelLock(const char* path) : path_(path) {
  preparePrivateDir(plat::dirName(path).get());
  // The folder is private, so the file is ours; O_NOFOLLOW all the same,
  // and only a regular file is taken (a FIFO would block the open).
  fd_ = plat::UniqueFd(::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd_) throw plat::SystemExceptionFmt("open(%s)", errno, path);
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0) throw plat::SystemExceptionFmt("fstat(%s)", errno, path);
  if (!S_ISREG(info.st_mode)) throw plat::SystemExceptionFmt("Unsafe lock file %s", EPERM, path);
}

bool ChannelLock::tryTake() {
  if (held_) return true;
  int rv;
  do {
    rv = ::flock(fd_.get(), LOCK_EX | LOCK_NB);
  } while (rv != 0 && errno == EINTR);
  if (rv == 0) return held_ = true;
  if (errno == EWOULDBLOCK) return false;
  throw plat::SystemExceptionFmt("flock(%s)", errno, path_.get());
}

void ChannelLock::release() noexcept {
  if (!held_) return;
  (void)::flock(fd_.get(), LOCK_UN);
  held_ = false;
}

}  // namespace os

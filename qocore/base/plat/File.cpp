/*
 * POSIX file helpers: making folders (singly, recursively or matching the parent), removing them
 * recursively, querying, timing, renaming, opening close-on-exec, changing ownership and
 * permissions, and locking, reading and seeking FILE streams. Failures mostly throw
 * SystemException naming the call and path. The nothrow overloads, and some bool-returning
 * helpers, report through their result instead. Recursive removal walks by descriptors, relative
 * to folders already open, rather than by path names.
 */
#include "qocore/base/plat/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "qocore/base/plat/CharArray.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/Path.h"
#include "qocore/base/plat/UniqueFd.h"
#include "qocore/base/rdr/Exceptions.h"

namespace plat {

namespace {

// All permission bits, including setuid, setgid and sticky.
constexpr mode_t kPermBits = 07777;

// ENOTDIR counts as absent because a path component that is a plain file means the path cannot
// exist.
bool isNotFound(int error) noexcept { return error == ENOENT || error == ENOTDIR; }

// Removes the folder `name` of the folder open as parentFd, with all it
// holds; `shown` is its path for the errors.  Each step goes from a folder
// already open and never follows a link, so a subfolder swapped for a link
// during the walk cannot lead the removal elsewhere: it is "not a
// directory".
void removeTree(int parentFd, const char* name, const char* shown) {
  // With O_NOFOLLOW a link fails with ELOOP, which is reported as ENOTDIR.
  UniqueFd fd(openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) throw SystemExceptionFmt("rmDir(%s)", errno == ELOOP ? ENOTDIR : errno, shown);
  // fdopendir takes the descriptor only on success; on failure UniqueFd still closes it.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(fd.get()), closedir);
  if (!dir) throw SystemExceptionFmt("rmDir(%s)", errno, shown);
  // The listing owns the descriptor now.
  const int dirFd = fd.release();
  for (;;) {
    // errno is cleared so that a null readdir can tell the end of the listing (errno still 0) from
    // a failure.
    errno = 0;
    struct dirent* entry = readdir(dir.get());
    if (!entry) {
      if (errno) throw SystemExceptionFmt("rmDir(%s)", errno, shown);
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    CharArray child;
    joinPath(child, shown, entry->d_name);
    struct stat st;
    // Does not follow links, so a link is unlinked itself and its target is never entered.
    if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      throw SystemExceptionFmt("rmDir(%s)", errno, child.get());
    if (S_ISDIR(st.st_mode))
      removeTree(dirFd, entry->d_name, child.get());
    else if (unlinkat(dirFd, entry->d_name, 0) != 0)
      throw SystemExceptionFmt("rmDir(%s)", errno, child.get());
  }
  // The listing is closed before the now-empty folder is removed from its parent.
  dir.reset();
  if (unlinkat(parentFd, name, AT_REMOVEDIR) != 0) throw SystemExceptionFmt("rmDir(%s)", errno, shown);
}

}  // namespace

// ---- Directories ----

bool mkDir(const char* path, bool makePrivate, bool fixExisting) {
  // Returns true when the folder was made and false when a folder was already there. EEXIST for a
  // non-folder throws. isDirectory follows links, so a link to a folder counts as existing.
  // fixExisting makes an existing folder private only when makePrivate is set.
  if (mkdir(path, makePrivate ? 0700 : 0777) == 0) return true;
  int error = errno;
  if (error == EEXIST && isDirectory(path)) {
    if (makePrivate && fixExisting) fileMakePrivate(-1, path);
    return false;
  }
  throw SystemExceptionFmt("mkDir(%s)", error, path);
}

// On ENOENT the parents are made first and the folder is then tried again. For "a/b/c" with only
// "a" present: c fails, "a/b" is made, then c is made. Ancestors get fixExisting false, so
// existing ones are left unchanged. isNotRootPath stops the recursion at the root.
bool mkDirs(const char* path, bool makePrivate, bool fixExisting) {
  try {
    return mkDir(path, makePrivate, fixExisting);
  } catch (const SystemException& e) {
    if (e.error() != ENOENT || !isNotRootPath(path)) throw;
  }
  mkDirs(dirName(path).get(), makePrivate, false);
  return mkDir(path, makePrivate, fixExisting);
}

// Made as 0700 first, then given the parent's owner and group, then the parent's mode masked. A
// parent with 0775 gives 0700 when private and 0755 otherwise. chmod comes after chown, which may
// clear set-id bits. An existing folder returns false untouched.
bool mkDirMatchParent(const char* path, bool makePrivate) {
  if (!mkDir(path, true)) return false;
  struct stat parent;
  if (stat(dirName(path).get(), &parent) != 0) throw SystemException("mkDirMatchParent/stat", errno);
  if (chown(path, parent.st_uid, parent.st_gid) != 0) throw SystemException("mkDirMatchParent/chown", errno);
  if (chmod(path, parent.st_mode & (makePrivate ? 07700 : 07755)) != 0)
    throw SystemException("mkDirMatchParent/chmod", errno);
  return true;
}

bool isDirectory(const char* path) noexcept {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Trailing slashes are stripped before the path is split: "/a/b/" gives parent "/a" and name "b",
// "/x" gives "/" and "x", and "b" gives "." and "b". "/" leaves an empty name, so it throws
// EINVAL, as do "." and "..". O_PATH opens the parent only for lookups.
void rmDir(const char* path, bool recursive) {
  if (!recursive) {
    if (rmdir(path) != 0) throw SystemExceptionFmt("rmDir(%s)", errno, path);
    return;
  }
  // The folder is looked up by its name in its parent, once.
  std::string text = path;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const size_t slash = text.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
  const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  if (name.empty() || name == "." || name == "..")
    throw SystemExceptionFmt("rmDir(%s)", text.empty() ? ENOENT : EINVAL, path);
  const UniqueFd parentFd(open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parentFd) throw SystemExceptionFmt("rmDir(%s)", errno, path);
  removeTree(parentFd.get(), name.c_str(), path);
}

// remove deletes a file or an empty folder.
bool removeFile(const char* path) noexcept { return remove(path) == 0; }

bool chDir(const char* path, std::nothrow_t) noexcept { return chdir(path) == 0; }

void chDir(const char* path) {
  if (chdir(path) != 0) throw SystemExceptionFmt("chDir(%s)", errno, path);
}

// ---- Entries ----

bool fileExists(const char* path) {
  struct stat st;
  // stat follows links, so a dangling link is absent. Errors other than not-found, such as EACCES,
  // throw.
  if (stat(path, &st) == 0) return true;
  if (isNotFound(errno)) return false;
  throw SystemExceptionFmt("fileExists(%s)", errno, path);
}

bool pathExists(const char* path) noexcept {
  struct stat st;
  return stat(path, &st) == 0;
}

int64_t fileGetSize(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) throw SystemExceptionFmt("fileGetSize(%s)", errno, path);
  return st.st_size;
}

TimeValue fileGetTime(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) throw SystemExceptionFmt("fileGetTime(%s)", errno, path);
  return timespecToTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

void fileSetTime(const char* path, TimeValue modified, TimeValue accessed) {
  // An accessed time of 0 takes the modified time. utimes expects the access time first.
  if (accessed == 0) accessed = modified;
  const struct timeval times[2] = {timeToTimeval(accessed), timeToTimeval(modified)};
  if (utimes(path, times) != 0) throw SystemExceptionFmt("fileSetTime(%s)", errno, path);
}

void fileRemove(const char* path) {
  if (remove(path) != 0) throw SystemExceptionFmt("fileRemove(%s)", errno, path);
}

void fileRename(const char* from, const char* to) {
  if (rename(from, to) != 0) throw SystemExceptionFmt("fileRename(%s,%s)", errno, from, to);
}

bool fileRename(const char* from, const char* to, std::nothrow_t) noexcept { return rename(from, to) == 0; }

// ---- Opening ----

int openCloexec(const char* path, int flags, mode_t mode) noexcept { return open(path, flags | O_CLOEXEC, mode); }

FILE* fopenCloexec(const char* path, int flags, const char* modeText, mode_t permissions) noexcept {
  int fd = openCloexec(path, flags, permissions);
  if (fd < 0) return nullptr;
  FILE* fp = fdopen(fd, modeText);
  // The descriptor is closed when fdopen fails, and fdopen's errno is restored for the caller.
  if (!fp) {
    int error = errno;
    close(fd);
    errno = error;
  }
  return fp;
}

int fileOpenFd(const char* path, int flags, mode_t mode) {
  int fd = openCloexec(path, flags, mode);
  if (fd < 0) throw SystemExceptionFmt("fileOpenFd(%s)", errno, path);
  return fd;
}

// ---- Ownership and permissions ----

void fileMakePrivate(int fd, const char* path) {
  // fd -1 selects the path. The owner becomes the effective user and the group is kept (-1). Group
  // and other bits are cleared only when any is set: 0755 becomes 0700 and 04755 becomes 04700.
  struct stat st;
  uid_t me = geteuid();
  if (fd != -1) {
    if (fstat(fd, &st) != 0) throw SystemException("fileMakePrivate/fstat", errno);
    if (st.st_uid != me && fchown(fd, me, static_cast<gid_t>(-1)) != 0)
      throw SystemException("fileMakePrivate/fchown", errno);
    if ((st.st_mode & 077) && fchmod(fd, st.st_mode & 07700) != 0)
      throw SystemException("fileMakePrivate/fchmod", errno);
    return;
  }
  if (stat(path, &st) != 0) throw SystemExceptionFmt("fileMakePrivate/stat(%s)", errno, path);
  if (st.st_uid != me && chown(path, me, static_cast<gid_t>(-1)) != 0)
    throw SystemExceptionFmt("fileMakePrivate/chown(%s)", errno, path);
  if ((st.st_mode & 077) && chmod(path, st.st_mode & 07700) != 0)
    throw SystemExceptionFmt("fileMakePrivate/chmod(%s)", errno, path);
}

void fileMakeSticky(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) throw SystemExceptionFmt("fileMakeSticky/stat(%s)", errno, path);
  // Sets the sticky bit and keeps the other permission bits; there is no call when it is already
  // set.
  if ((st.st_mode & S_ISVTX) == 0 && chmod(path, (st.st_mode & kPermBits) | S_ISVTX) != 0)
    throw SystemExceptionFmt("fileMakeSticky/chmod(%s)", errno, path);
}

// Copies the path's permission bits onto fd, and returns false when the path is absent.
bool fileCopyPerms(const char* path, int fd) {
  struct stat st;
  if (stat(path, &st) != 0) {
    if (isNotFound(errno)) return false;
    throw SystemExceptionFmt("fileCopyPerms/stat(%s)", errno, path);
  }
  if (fchmod(fd, st.st_mode & kPermBits) != 0) throw SystemException("fileCopyPerms/fchmod", errno);
  return true;
}

// Identity is device plus inode. stat follows links, so a link to the fd's file counts as the same
// file. An absent path gives false.
bool fileIsSameAsFd(int fd, const char* path) {
  struct stat fdStat;
  if (fstat(fd, &fdStat) != 0) throw SystemException("fileIsSameAsFd/fstat", errno);
  struct stat pathStat;
  if (stat(path, &pathStat) != 0) {
    if (isNotFound(errno)) return false;
    throw SystemExceptionFmt("fileIsSameAsFd/stat(%s)", errno, path);
  }
  return fdStat.st_dev == pathStat.st_dev && fdStat.st_ino == pathStat.st_ino;
}

// ---- Streams ----

bool fileLock(FILE* fp, bool wait) {
  // The zeroed start and length cover the whole file, including any later growth. With wait the
  // call blocks and retries after EINTR. Without it, a lock held by another process returns false.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  for (;;) {
    if (fcntl(fileno(fp), wait ? F_SETLKW : F_SETLK, &lock) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return false;
    throw SystemException("fileLock", errno);
  }
}

void fileUnlock(FILE* fp) {
  struct flock lock = {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fileno(fp), F_SETLK, &lock) != 0) throw SystemException("fileUnlock", errno);
}

// n <= 0 reads nothing. A short read is returned as it is. Zero bytes is a stream error when
// ferror says so, and end of file otherwise.
int fileRead(FILE* fp, void* buffer, int n) {
  if (n <= 0) return 0;
  size_t count = fread(buffer, 1, static_cast<size_t>(n), fp);
  if (count > 0) return static_cast<int>(count);
  if (ferror(fp)) throw StdlibException("reading from file failed");
  throw rdr::EndOfStream("End of file");
}

void fileTruncate(FILE* fp, int64_t length) {
  // Repeats only after EINTR.
  while (ftruncate(fileno(fp), length) != 0) {
    if (errno != EINTR) throw SystemException("fileTruncate()", errno);
  }
}

int64_t fileTell(FILE* fp) {
  int64_t position;
  if (!fileTell(fp, &position)) throw SystemException("fileTell", errno);
  return position;
}

// On failure *position is left untouched and errno comes from ftello.
bool fileTell(FILE* fp, int64_t* position) noexcept {
  off_t at = ftello(fp);
  if (at < 0) return false;
  *position = at;
  return true;
}

void fileSeek(FILE* fp, int64_t offset, int whence) {
  if (!fileSeek(fp, offset, whence, std::nothrow)) throw SystemException("fileSeek", errno);
}

bool fileSeek(FILE* fp, int64_t offset, int whence, std::nothrow_t) noexcept { return fseeko(fp, offset, whence) == 0; }

// Measures the size by seeking to the end, then returns to the saved position.
int64_t fileGetSizeFp(FILE* fp) {
  int64_t position = fileTell(fp);
  fileSeek(fp, 0, SEEK_END);
  int64_t size = fileTell(fp);
  fileSeek(fp, position, SEEK_SET);
  return size;
}

}  // namespace plat

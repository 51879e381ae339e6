#pragma once
// os::ChannelLock: an exclusive lock named like a local channel, a file in
// the same private per-user folder (NamedPipeListener.h).  It is held by
// its open descriptor (flock), so it goes with the holder however that
// ends: a killed holder leaves no stale lock behind, and no name is ever
// judged by whether a file exists.
//
// One program start uses it to decide, before anything else, whether it
// is the one instance of its user; the channel itself may come up much
// later.

#include "qocore/base/plat/CharArray.h"
#include "qocore/base/plat/UniqueFd.h"

namespace os {

class ChannelLock {
 public:
  // Makes (or checks) the private folder of `path` as a channel's, and
  // opens or creates the lock file there (0600, never through a link).
  // Throws plat::SystemException naming what failed.
  explicit ChannelLock(const char* path);
  ~ChannelLock() = default;
  ChannelLock(const ChannelLock&) = delete;
  ChannelLock& operator=(const ChannelLock&) = delete;

  // Takes the lock when nobody holds it: true when this object holds it
  // now (also when it already did), false when another holder has it.
  [[nodiscard]] bool tryTake();
  bool held() const noexcept { return held_; }
  // Lets go of it (nothing when not held).
  void release() noexcept;
  const char* path() const noexcept { return path_.get(); }

 private:
  plat::CharArray path_;
  plat::UniqueFd fd_;
  bool held_ = false;
};

}  // namespace os

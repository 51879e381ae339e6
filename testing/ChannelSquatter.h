#pragma once
// Test helper: another local user squatting on a local channel's socket.
// In a forked child that has dropped to that user it makes the socket's
// folder (when missing) and binds the socket, then holds a client as long
// as it can: with kFullBacklog its listener's queue is full, so a blocking
// connect would wait for room; with kEndlessCreds it accepts one client and
// answers with a "channelCreds" message whose frames never end, one small
// frame every 50 ms.  It holds until the test lets it go or, at the
// latest, for holdMs (by default the tests' one bound); a test that got
// its answer while the squatter still held knows the client gave up by
// itself.  The child also ends when the test process goes, so a killed
// test leaves nothing running.

#include <string>

#include "testing/FileFixtures.h"
#include "testing/ForkedPeer.h"
#include "testing/RunUntil.h"

namespace yarl_test {

class ChannelSquatter {
 public:
  enum Kind { kFullBacklog, kEndlessCreds };

  ChannelSquatter(const std::string& path, Kind kind, const User& user, int holdMs = kRunUntilBoundMs);

  // "ready" once it squats, else what went wrong.
  const std::string& startup() const { return peer_.startup(); }

  // Lets it go and answers how its hold ended: "released" (by the test) or
  // "gave up" (holdMs passed first), then for kEndlessCreds " read " and
  // the bytes its client sent, in hex.
  std::string release() { return peer_.finish(); }

 private:
  ForkedPeer peer_;
};

}  // namespace yarl_test

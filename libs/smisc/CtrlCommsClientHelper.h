#pragma once
// smisc::CtrlCommsClientHelper: the client side of the installed server's
// local control channel "CtrlComms".
//
// Constructing one connects to the channel's Unix-domain socket and makes
// sure the process at the other end runs as the expected user: it sends
// "verifyChannel" and waits for "channelCreds", on which the peer's
// effective uid is checked.  Commands are then written one message each and
// flushed, without waiting; waitForReply reads until a reply of that name
// has arrived.  Replies to getConfig and getConnections replace what the
// client held before.
//
// In service mode the server's socket lies in a folder of the shared
// temporary folder, which any local user could have made first: only a
// folder that root owns, that nobody else may write and that is not a link
// is trusted, and the client connects to nothing in any other.
//
// Everything runs on the caller's thread and blocks while the channel
// reads.  Connecting and verifying share one bound of 5000 ms, so that a
// peer whose listener stays busy, or whose "channelCreds" never ends,
// cannot hold the caller; afterwards each wait has 5000 ms.  There is no
// reconnecting: a broken channel means constructing a new client.

#include <cstdint>
#include <memory>
#include <vector>

#include "libs/score/ConnectionInfo.h"
#include "qocore/base/io/Ipc.h"
#include "qocore/base/plat/CharArray.h"
#include "qocore/base/plat/Strings.h"
#include "qocore/base/plat/Time.h"

namespace smisc {

class CtrlCommsClientHelper : public io::MsgIpc::Reader {
 public:
  // Opens the channel at path and verifies that its peer runs as
  // expectedUid.  Every failure propagates: in service mode an untrusted
  // folder is SystemException "Unsafe channel folder <dir>" (EPERM, or
  // ENOTDIR when it is no folder) or "lstat(<dir>)"; a listener that stays
  // busy is "connect" (ETIMEDOUT).
  CtrlCommsClientHelper(const char* path, uint32_t expectedUid);
  // The same at socketPath(nullptr) with expectedPeerUid().  A failure to
  // build the path or to connect is thrown as plat::Exception "Contacting
  // Corvane Server failed: <cause>"; a failed verification is not wrapped.
  CtrlCommsClientHelper();
  ~CtrlCommsClientHelper() override;
  CtrlCommsClientHelper(const CtrlCommsClientHelper&) = delete;
  CtrlCommsClientHelper& operator=(const CtrlCommsClientHelper&) = delete;

  // The channel's socket under the process's server mode:
  // "<tmp>/.<pc>-yarlservice/<prefix>.CtrlComms" in service mode (a folder
  // that is not touched here), else the same in the effective user's own
  // folder (made private when needed).  A null prefix is the application
  // name.
  static plat::CharArray socketPath(const char* prefix);
  // The user the server must run as: root in service mode, else the
  // effective user.
  static uint32_t expectedPeerUid();

  // The commands.
  void showStatus();
  void showStatusDialog();
  void reload();
  void stop();
  // Each text goes with an 8-bit length, cut to 255 bytes when longer.
  void disconnClient(const char* first, const char* second);
  void getConfig(const char* text);
  // "name=value" lines in map order, values escaped.
  void setConfig(const plat::CaseMap& values);
  void getConnections();

  // Reads messages until the one of that name has been read and handled;
  // another name first is the channel's failure "MsgIpc: expected message
  // <name>, got <other>".  A time-out is thrown as plat::TimedOut "Timed
  // out waiting for response from Corvane Server".
  void waitForReply(const char* name);

  // The configuration and the connections the server last reported.
  const plat::CaseMap& config() const noexcept { return config_; }
  const std::vector<score::ConnectionInfo>& connections() const noexcept { return connections_; }

  // The replies: "channelCreds", "getConfigReply" and
  // "getConnectionsReply".  Always consumes the message.
  [[nodiscard]] bool readMsg(const char* name, rdr::InStream& in, io::MsgIpc& ipc) override;

 private:
  // Throws unless path's folder is root's, writable by nobody else, and
  // not a link.
  static void checkServiceFolder(const char* path);
  // Creates the channel and attaches the connection to path, connected
  // before the deadline.
  void open(const char* path, plat::TimeValue deadline);
  // Registers the replies, sends "verifyChannel" and waits for the peer's
  // credentials, all before the deadline.
  void verify(plat::TimeValue deadline);
  // A message with an empty body.
  void sendEmpty(const char* name);

  plat::CaseMap config_;
  std::vector<score::ConnectionInfo> connections_;
  // Declared after the replies so that it goes first: a channel that goes
  // away makes its readers forget it.
  std::unique_ptr<io::MsgIpc> ipc_;
  uint32_t expectedUid_;
  bool gotValidCreds_ = false;
};

}  // namespace smisc

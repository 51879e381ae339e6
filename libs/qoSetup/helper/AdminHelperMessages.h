#pragma once
// The messages of AdminHelperProtocol.h as types: one per message, each
// with its write() and read().  The wizard's client
// (libs/qoSetup/AdminHelperClient.cpp) and the helper (AdminHelper.h) put
// messages on the channel and take them off only through these, with
// send(); the wire examples the tests share
// (tests/data/admin-helper-wire.txt) hold these types and the tests' own
// stand-in of the helper (testing/yarltest/fake_admin_helper.py) to the
// same bytes.  A new message is a name in AdminHelperProtocol.h, a type
// here, its examples there, and a reader at the end that receives it.
//
// write() puts the fields after the name, which send() has written; read()
// takes them and throws the stream's exceptions: rdr::EndOfStream for a
// message cut short, rdr::StringTooLongException for a text longer than
// the reading side allows (the limits of AdminHelperProtocol.h).  A
// string8 is cut to 255 bytes as it is written.

#include <cstdint>
#include <vector>

#include "libs/qoSetup/helper/AdminHelperProtocol.h"
#include "qocore/base/io/Ipc.h"
#include "qocore/base/plat/CharArray.h"
#include "qocore/base/plat/SecretText.h"

namespace plat {
class Exception;
}

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace qoSetup::admin_protocol {

// The message, framed and sent on the channel.
template <class Message>
void send(io::MsgIpc& ipc, const Message& message) {
  message.write(ipc.writeMsg(Message::kName));
  ipc.out().endMsg(true);
}

// A failure as a reply carries it: its message and its type's name,
// string8 each, both empty for success.
struct ErrorPair {
  plat::CharArray message;
  plat::CharArray type;

  static ErrorPair of(const plat::Exception& error);
  void write(rdr::OutStream& out) const;
  static ErrorPair read(rdr::InStream& in);
};

// ---- Requests, wizard to helper ----

// u8 n; n x string32 (each at most kMaxArgument bytes when read).  The
// first argument is the program's absolute path.  At most 255 arguments:
// the sender checks.
struct RunCmd {
  static constexpr const char* kName = kRunCmd;
  plat::CharArrayList args;

  void write(rdr::OutStream& out) const;
  static RunCmd read(rdr::InStream& in);
};

// No fields.
struct RunCmdCancel {
  static constexpr const char* kName = kRunCmdCancel;
  void write(rdr::OutStream&) const {}
  static RunCmdCancel read(rdr::InStream&) { return {}; }
};

// No fields.
struct GetCapsFeatures {
  static constexpr const char* kName = kGetCapsFeatures;
  void write(rdr::OutStream&) const {}
  static GetCapsFeatures read(rdr::InStream&) { return {}; }
};

// u16 n; n x (string32 name, string32 value), each at most kMaxSetting
// bytes when read, in the sender's order.  The values may carry a
// password's hash.  At most 65535 settings: the sender checks.
struct SvrSettings {
  static constexpr const char* kName = kSvrSettings;
  struct Setting {
    plat::CharArray name;
    plat::SecretText value;
  };
  std::vector<Setting> settings;
  // Set by read(): a NUL among a name's (a value's) bytes, where the text
  // would end without a word.
  bool nulInName = false;
  bool nulInValue = false;

  void write(rdr::OutStream& out) const;
  static SvrSettings read(rdr::InStream& in);
};

// string32 source folder; string32 bundle name (each at most kMaxArgument
// bytes when read).  The wizard never sends it (AdminHelperProtocol.h).
struct CopyApp {
  static constexpr const char* kName = kCopyApp;
  plat::CharArray sourceDir;
  plat::CharArray name;

  void write(rdr::OutStream& out) const;
  static CopyApp read(rdr::InStream& in);
};

// ---- Replies and reports, helper to wizard ----

// u8: 1 when the installed server holds cloud credentials.
struct HaveCloudCredsSvr {
  static constexpr const char* kName = kHaveCloudCredsSvr;
  bool have = false;

  void write(rdr::OutStream& out) const;
  static HaveCloudCredsSvr read(rdr::InStream& in);
};

// u16 length; the bytes (at most kMaxOutputChunk: the sender cuts).
struct RunCmdOutput {
  static constexpr const char* kName = kRunCmdOutput;
  std::vector<uint8_t> bytes;

  void write(rdr::OutStream& out) const;
  static RunCmdOutput read(rdr::InStream& in);
};

// u8 1, u32 exit status, when the command ended (succeeded: it ran);
// u8 0 and the error pair when it could not be run.
struct RunCmdResult {
  static constexpr const char* kName = kRunCmdResult;
  bool succeeded = true;
  // The exit code, minus the signal's number, or -1; sent as u32.
  int32_t exitStatus = 0;
  ErrorPair error;

  static RunCmdResult ended(int32_t exitStatus) { return {true, exitStatus, {}}; }
  static RunCmdResult failed(const plat::Exception& error) { return {false, 0, ErrorPair::of(error)}; }
  void write(rdr::OutStream& out) const;
  static RunCmdResult read(rdr::InStream& in);
};

// The error pair; u16 n; n x string8 feature.  At most kMaxFeatures
// features: the sender cuts.
struct GetCapsFeaturesResult {
  static constexpr const char* kName = kGetCapsFeaturesResult;
  ErrorPair error;
  plat::CharArrayList features;

  void write(rdr::OutStream& out) const;
  static GetCapsFeaturesResult read(rdr::InStream& in);
};

// The error pair.
struct SvrSettingsResult {
  static constexpr const char* kName = kSvrSettingsResult;
  ErrorPair error;

  void write(rdr::OutStream& out) const { error.write(out); }
  static SvrSettingsResult read(rdr::InStream& in) { return {ErrorPair::read(in)}; }
};

// string32 error message, empty on success (at most kMaxErrorText bytes
// when read).
struct CopyAppResponse {
  static constexpr const char* kName = kCopyAppResponse;
  plat::CharArray error;

  void write(rdr::OutStream& out) const;
  static CopyAppResponse read(rdr::InStream& in);
};

}  // namespace qoSetup::admin_protocol

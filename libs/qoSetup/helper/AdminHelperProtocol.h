#pragma once
// The messages between the wizard and its elevated admin helper, carried
// by an io::MsgIpc channel over the helper's launch pipe (the helper's
// channel is "AdminHelper", the wizard's "AdminHelperClient").  Numbers
// are big-endian; string32 is a u32 length and the bytes, string8 a u8
// length and at most 255 bytes (longer texts are cut).  An error pair is
// the failure's message and its type name, string8 each, both empty on
// success.
//
// Requests, wizard to helper:
//   "RunCmd"           u8 n; n x string32 argument (the first is the program)
//   "RunCmdCancel"     -
//   "GetCapsFeatures"  -
//   "SvrSettings"      u16 n; n x (string32 name, string32 value)
//   "CopyApp"          string32 source folder; string32 bundle name
// Replies and reports, helper to wizard:
//   "HaveCloudCredsSvr"      u8: 1 when the server holds cloud credentials;
//                            once, unasked, when the helper has started
//   "RunCmdOutput"           u16 length (1 to 4096); the command's output
//   "RunCmdResult"           u8 flag; 1: u32 exit status (the exit code, or
//                            minus the signal's number, or -1); 0: error pair
//   "GetCapsFeaturesResult"  error pair; u16 n; n x string8 feature
//   "SvrSettingsResult"      error pair
//   "CopyAppResponse"        string32 error message, empty on success
// The same channel carries the helper's log lines to the wizard.
//
// The wizard never sends "CopyApp" and reads no "CopyAppResponse": it
// installs through the package installer, which it runs with "RunCmd" and
// which puts the bundle in place itself.  The helper serves "CopyApp" all
// the same, because the protocol is the helper's whole interface and not
// only what today's wizard asks of it: a client that copies a bundle by
// itself may ask for it (here only the helper's tests do).  Both ends use
// every other message.
//
// AdminHelperMessages.h is the one writer and reader of these messages,
// and tests/data/admin-helper-wire.txt holds an example of each, in bytes.

#include <cstdint>

namespace qoSetup::admin_protocol {

inline constexpr const char kRunCmd[] = "RunCmd";
inline constexpr const char kRunCmdCancel[] = "RunCmdCancel";
inline constexpr const char kGetCapsFeatures[] = "GetCapsFeatures";
inline constexpr const char kSvrSettings[] = "SvrSettings";
inline constexpr const char kCopyApp[] = "CopyApp";

inline constexpr const char kHaveCloudCredsSvr[] = "HaveCloudCredsSvr";
inline constexpr const char kRunCmdOutput[] = "RunCmdOutput";
inline constexpr const char kRunCmdResult[] = "RunCmdResult";
inline constexpr const char kGetCapsFeaturesResult[] = "GetCapsFeaturesResult";
inline constexpr const char kSvrSettingsResult[] = "SvrSettingsResult";
inline constexpr const char kCopyAppResponse[] = "CopyAppResponse";

// The longest "RunCmd" argument and "CopyApp" text the helper reads.
inline constexpr uint32_t kMaxArgument = 1024;
// The longest "SvrSettings" name or value the helper reads.
inline constexpr uint32_t kMaxSetting = 8192;
// The most output one "RunCmdOutput" carries.
inline constexpr int32_t kMaxOutputChunk = 4096;
// The most features one "GetCapsFeaturesResult" carries.
inline constexpr uint32_t kMaxFeatures = 65535;
// The longest "CopyAppResponse" error text a reader takes.
inline constexpr uint32_t kMaxErrorText = 65536;
// The longest request the helper reads, 4 MiB as it arrives: its name and
// fields with the frame headers around them.  The
// wizard's largest are far smaller: "RunCmd" can carry at most 255
// arguments of 1 KiB (about 257 KiB), "CopyApp" two texts of 1 KiB, and
// the settings page sends four settings, the password (at most 4,096
// characters) the longest, a few KiB in all.  A longer request is refused
// unread (the channel logs it and skips it as it arrives, and answers it
// with nothing), so a bad client cannot make root buffer and copy
// gigabytes of settings, nor of empty frames.
inline constexpr int64_t kMaxRequest = int64_t{4} << 20;

}  // namespace qoSetup::admin_protocol

/*
 * Serialises the helper protocol's messages between the wizard and the root helper. Each message
 * type has a `write`/`read` pair that uses the same field order. Counts go first as fixed-width
 * integers, and texts carry length prefixes. The readers cap each text (`kMaxArgument`,
 * `kMaxSetting`, `kMaxErrorText`) and throw when a prefix exceeds its cap, so a request that
 * cannot be read whole fails instead of allocating without bound. Setting values are read straight
 * into `SecretText`.
 */
#include "libs/qoSetup/helper/AdminHelperMessages.h"

#include <utility>

#include "qocore/base/plat/Exception.h"
#include "qocore/base/rdr/Exceptions.h"
#include "qocore/base/rdr/InStream.h"
#include "qocore/base/rdr/OutStream.h"

namespace qoSetup::admin_protocol {

namespace {

// A "SvrSettings" text: a string32 of at most kMaxSetting bytes, whose
// bytes are all kept count, so a NUL among them is seen.
plat::CharArray readSettingText(rdr::InStream& in, bool& holdsNul) {
  // The length is checked before the buffer is allocated, so an oversized prefix throws instead of
  // allocating.
  const uint32_t length = in.readU32();
  if (length > kMaxSetting) throw rdr::StringTooLongException();
  // One extra zeroed byte keeps the text terminated even when all `length` bytes are non-NUL.
  plat::CharArray text = plat::CharArray::zeroed(length + 1);
  // A non-negative result means a NUL turned up within the counted bytes. The flag is only ever
  // set, never cleared.
  if (in.readCString(text.get(), static_cast<int32_t>(length)) >= 0) holdsNul = true;
  return text;
}

}  // namespace

// Carries both the message and the exception's type name as texts, so the wizard can tell kinds of
// failure apart.
ErrorPair ErrorPair::of(const plat::Exception& error) {
  return {plat::CharArray(error.str()), plat::CharArray(error.typeName())};
}

void ErrorPair::write(rdr::OutStream& out) const {
  out.writeString8(message.c_str());
  out.writeString8(type.c_str());
}

ErrorPair ErrorPair::read(rdr::InStream& in) {
  ErrorPair pair;
  pair.message = in.readString8();
  pair.type = in.readString8();
  return pair;
}

void RunCmd::write(rdr::OutStream& out) const {
  // The argument count is a single byte.
  out.writeU8(static_cast<uint8_t>(args.size()));
  for (const plat::CharArray& arg : args) out.writeString32(arg.c_str());
}

RunCmd RunCmd::read(rdr::InStream& in) {
  RunCmd message;
  const uint8_t count = in.readU8();
  for (unsigned i = 0; i < count; ++i) message.args.push_back(in.readString(kMaxArgument));
  return message;
}

void SvrSettings::write(rdr::OutStream& out) const {
  // The settings count is 16 bits; each setting is a name then a value, both string32.
  out.writeU16(static_cast<uint16_t>(settings.size()));
  for (const Setting& setting : settings) {
    out.writeString32(setting.name.c_str());
    out.writeString32(setting.value.c_str());
  }
}

SvrSettings SvrSettings::read(rdr::InStream& in) {
  SvrSettings message;
  const uint16_t count = in.readU16();
  for (unsigned i = 0; i < count; ++i) {
    // `nulInName` and `nulInValue` end up true when any one setting held a NUL.
    plat::CharArray name = readSettingText(in, message.nulInName);
    plat::SecretText value = plat::SecretText::adopt(readSettingText(in, message.nulInValue));
    message.settings.push_back({std::move(name), std::move(value)});
  }
  return message;
}

void CopyApp::write(rdr::OutStream& out) const {
  out.writeString32(sourceDir.c_str());
  out.writeString32(name.c_str());
}

CopyApp CopyApp::read(rdr::InStream& in) {
  CopyApp message;
  message.sourceDir = in.readString(kMaxArgument);
  message.name = in.readString(kMaxArgument);
  return message;
}

void HaveCloudCredsSvr::write(rdr::OutStream& out) const { out.writeU8(have ? 1 : 0); }

HaveCloudCredsSvr HaveCloudCredsSvr::read(rdr::InStream& in) { return {in.readU8() != 0}; }

void RunCmdOutput::write(rdr::OutStream& out) const {
  out.writeU16(static_cast<uint16_t>(bytes.size()));
  // An empty chunk writes only its zero count.
  if (!bytes.empty()) out.writeBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
}

RunCmdOutput RunCmdOutput::read(rdr::InStream& in) {
  RunCmdOutput message;
  // The count is 16 bits, so a chunk holds at most 65535 bytes.
  message.bytes.resize(in.readU16());
  if (!message.bytes.empty()) in.readBytes(message.bytes.data(), static_cast<int32_t>(message.bytes.size()));
  return message;
}

void RunCmdResult::write(rdr::OutStream& out) const {
  // A flag byte, then either the exit status or the error pair. A negative status survives the
  // `uint32_t` cast: -1 is written as 0xFFFFFFFF and read back as -1.
  out.writeU8(succeeded ? 1 : 0);
  if (succeeded) {
    out.writeU32(static_cast<uint32_t>(exitStatus));
  } else {
    error.write(out);
  }
}

RunCmdResult RunCmdResult::read(rdr::InStream& in) {
  RunCmdResult message;
  message.succeeded = in.readU8() != 0;
  if (message.succeeded) {
    message.exitStatus = static_cast<int32_t>(in.readU32());
  } else {
    message.error = ErrorPair::read(in);
  }
  return message;
}

void GetCapsFeaturesResult::write(rdr::OutStream& out) const {
  // The error pair always comes first, followed by the feature list.
  error.write(out);
  out.writeU16(static_cast<uint16_t>(features.size()));
  for (const plat::CharArray& feature : features) out.writeString8(feature.c_str());
}

GetCapsFeaturesResult GetCapsFeaturesResult::read(rdr::InStream& in) {
  GetCapsFeaturesResult message;
  message.error = ErrorPair::read(in);
  const uint16_t count = in.readU16();
  for (unsigned i = 0; i < count; ++i) message.features.push_back(in.readString8());
  return message;
}

void CopyAppResponse::write(rdr::OutStream& out) const { out.writeString32(error.c_str()); }

// Read with the `kMaxErrorText` cap, though `write` sends the text as a string32 of any length.
CopyAppResponse CopyAppResponse::read(rdr::InStream& in) { return {in.readString(kMaxErrorText)}; }

}  // namespace qoSetup::admin_protocol

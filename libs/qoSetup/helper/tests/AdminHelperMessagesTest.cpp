/*
 * Checks every admin-protocol message type against examples in a text file, both ways: an
 * example's fields are built into a message, written, and compared with its hex bytes, then those
 * bytes are read back into fields that must match exactly and leave nothing unread. The file is
 * found under YARL_TEST_DATA, else the working folder, and holds "message <name>" blocks of "key
 * value" field lines and "bytes" hex lines. A table of codecs, looked up by name, pairs each type
 * with a writer from fields and a reader into fields. Further tests check that the table and the
 * file name the same eleven types and that one missing byte makes any read throw EndOfStream.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "libs/qoSetup/helper/AdminHelperMessages.h"
#include "qocore/base/rdr/Exceptions.h"
#include "qocore/base/rdr/MemInStream.h"
#include "qocore/base/rdr/MemOutStream.h"

// The message types against the wire examples that the tests' stand-in
// of the helper is held to as well (tests/data/admin-helper-wire.txt).

namespace {

using namespace qoSetup::admin_protocol;

using WireFields = std::vector<std::pair<std::string, std::string>>;

// One "message" block: `line` is its header's line in the file, for traces, and `hex` is every
// "bytes" line joined without spaces. hexOf writes lowercase digits, so the file's hex must be
// lowercase for the write check to pass.
struct WireExample {
  int line;
  std::string name;
  WireFields fields;
  std::string hex;
};

// "\n" and "\\" in a field's value.
std::string unescapeWireValue(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // A backslash that ends the value is kept as it stands; any other escaped character stands for
    // itself, so `a\nb` gives a, newline, b and `\\` gives one backslash.
    if (value[i] == '\\' && i + 1 < value.size()) {
      ++i;
      out += value[i] == 'n' ? '\n' : value[i];
    } else {
      out += value[i];
    }
  }
  return out;
}

std::vector<WireExample> loadWireExamples() {
  const char* data = std::getenv("YARL_TEST_DATA");
  const std::string path = std::string(data ? data : ".") + "/admin-helper-wire.txt";
  std::ifstream file(path);
  // The failure is recorded but loading goes on with no examples, which the tests' ASSERT_FALSE on
  // an empty list then stops at.
  if (!file) ADD_FAILURE() << "cannot open " << path;
  std::vector<WireExample> examples;
  std::string text;
  for (int line = 1; std::getline(file, text); ++line) {
    // Blank and '#' lines are skipped while the counter still advances, so traces name the file's
    // real line numbers.
    if (text.empty() || text[0] == '#') continue;
    const size_t blank = text.find(' ');
    const std::string key = text.substr(0, blank);
    // A line with no space gets an empty value: a bare field key yields "" as its value.
    const std::string value = blank == std::string::npos ? "" : text.substr(blank + 1);
    if (key == "message") {
      examples.push_back({line, value, {}, ""});
    } else if (examples.empty()) {
      ADD_FAILURE() << "line " << line << ": before the first message: " << text;
    } else if (key == "bytes") {
      // Several "bytes" lines append in order, spaces dropped: "00 0a" then "ff" give "000aff".
      for (char c : value)
        if (c != ' ') examples.back().hex += c;
    } else {
      // Fields keep the file's order and repeats, which the repeated fields "arg", "setting" and
      // "feature" need.
      examples.back().fields.emplace_back(key, unescapeWireValue(value));
    }
  }
  return examples;
}

std::string hexOf(const uint8_t* data, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < length; ++i) {
    // High nibble first, then low: 0xa5 gives "a5".
    hex += kDigits[data[i] >> 4];
    hex += kDigits[data[i] & 15];
  }
  return hex;
}

std::vector<uint8_t> bytesOfHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  // Two digits make each byte; a lone last digit is dropped, and a pair that is not hex makes
  // stoul throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

template <class Message>
std::string writtenHex(const Message& message) {
  rdr::MemOutStream out;
  message.write(out);
  return hexOf(out.data(), static_cast<size_t>(out.length()));
}

// The values of one field, in order.
std::vector<std::string> wireValues(const WireFields& fields, const char* key) {
  std::vector<std::string> values;
  for (const auto& [k, v] : fields)
    if (k == key) values.push_back(v);
  return values;
}

// A field's value; "" when it is left out.
std::string wireValue(const WireFields& fields, const char* key) {
  const std::vector<std::string> values = wireValues(fields, key);
  return values.empty() ? "" : values.front();
}

ErrorPair errorOf(const WireFields& fields) {
  return {plat::CharArray(wireValue(fields, "error").c_str()), plat::CharArray(wireValue(fields, "type").c_str())};
}

// The fields of an error pair, the empty ones left out.
void addError(WireFields& fields, const ErrorPair& error) {
  // An error pair with an empty message and type yields no fields, matching examples that leave
  // both out.
  if (*error.message.c_str()) fields.emplace_back("error", error.message.c_str());
  if (*error.type.c_str()) fields.emplace_back("type", error.type.c_str());
}

// One message type as the examples see it: made from fields and written,
// read and shown as fields.
struct WireCodec {
  const char* name;
  std::function<std::string(const WireFields&)> write;
  std::function<WireFields(rdr::InStream&)> read;
};

// Built once on first use. Readers are compared with the file's fields as a whole vector, so each
// reader must emit fields in the order the file lists them, e.g. "dir" before "name", the error
// before the features.
const std::vector<WireCodec>& wireCodecs() {
  static const std::vector<WireCodec> codecs = {
      {kRunCmd,
       [](const WireFields& f) {
         RunCmd m;
         for (const std::string& arg : wireValues(f, "arg")) m.args.emplace_back(arg.c_str());
         return writtenHex(m);
       },
       [](rdr::InStream& in) {
         WireFields f;
         for (const plat::CharArray& arg : RunCmd::read(in).args) f.emplace_back("arg", arg.c_str());
         return f;
       }},
      {kRunCmdCancel, [](const WireFields&) { return writtenHex(RunCmdCancel{}); },
       [](rdr::InStream& in) {
         (void)RunCmdCancel::read(in);
         return WireFields{};
       }},
      {kGetCapsFeatures, [](const WireFields&) { return writtenHex(GetCapsFeatures{}); },
       [](rdr::InStream& in) {
         (void)GetCapsFeatures::read(in);
         return WireFields{};
       }},
      {kSvrSettings,
       [](const WireFields& f) {
         SvrSettings m;
         for (const std::string& setting : wireValues(f, "setting")) {
           // Split at the first '=', so a setting's value may itself hold '='.
           const size_t equals = setting.find('=');
           m.settings.push_back({plat::CharArray(setting.substr(0, equals).c_str()),
                                 plat::SecretText(setting.substr(equals + 1).c_str())});
         }
         return writtenHex(m);
       },
       [](rdr::InStream& in) {
         const SvrSettings m = SvrSettings::read(in);
         // No example carries a NUL, so a read that flags one is a failure.
         EXPECT_FALSE(m.nulInName || m.nulInValue);
         WireFields f;
         for (const SvrSettings::Setting& s : m.settings)
           f.emplace_back("setting", std::string(s.name.c_str()) + "=" + s.value.c_str());
         return f;
       }},
      {kCopyApp,
       [](const WireFields& f) {
         return writtenHex(
             CopyApp{plat::CharArray(wireValue(f, "dir").c_str()), plat::CharArray(wireValue(f, "name").c_str())});
       },
       [](rdr::InStream& in) {
         const CopyApp m = CopyApp::read(in);
         return WireFields{{"dir", m.sourceDir.c_str()}, {"name", m.name.c_str()}};
       }},
      {kHaveCloudCredsSvr,
       [](const WireFields& f) { return writtenHex(HaveCloudCredsSvr{wireValue(f, "have") == "1"}); },
       [](rdr::InStream& in) {
         // On writing, only "1" makes the flag true; reading always gives "1" or "0".
         return WireFields{{"have", HaveCloudCredsSvr::read(in).have ? "1" : "0"}};
       }},
      {kRunCmdOutput,
       [](const WireFields& f) {
         const std::string output = wireValue(f, "output");
         return writtenHex(RunCmdOutput{std::vector<uint8_t>(output.begin(), output.end())});
       },
       [](rdr::InStream& in) {
         const RunCmdOutput m = RunCmdOutput::read(in);
         return WireFields{{"output", std::string(m.bytes.begin(), m.bytes.end())}};
       }},
      {kRunCmdResult,
       [](const WireFields& f) {
         const std::string status = wireValue(f, "status");
         // Without a "status" field the result is a failure built from the "error" and "type"
         // fields; with one it is an ended command, e.g. "status -15" gives exit status -15.
         return writtenHex(status.empty() ? RunCmdResult{false, 0, errorOf(f)}
                                          : RunCmdResult::ended(static_cast<int32_t>(std::stol(status))));
       },
       [](rdr::InStream& in) {
         const RunCmdResult m = RunCmdResult::read(in);
         WireFields f;
         if (m.succeeded) {
           f.emplace_back("status", std::to_string(m.exitStatus));
         } else {
           addError(f, m.error);
         }
         return f;
       }},
      {kGetCapsFeaturesResult,
       [](const WireFields& f) {
         // Error pair first, then the features, the same order the reader below emits.
         GetCapsFeaturesResult m{errorOf(f), {}};
         for (const std::string& feature : wireValues(f, "feature")) m.features.emplace_back(feature.c_str());
         return writtenHex(m);
       },
       [](rdr::InStream& in) {
         const GetCapsFeaturesResult m = GetCapsFeaturesResult::read(in);
         WireFields f;
         addError(f, m.error);
         for (const plat::CharArray& feature : m.features) f.emplace_back("feature", feature.c_str());
         return f;
       }},
      {kSvrSettingsResult, [](const WireFields& f) { return writtenHex(SvrSettingsResult{errorOf(f)}); },
       [](rdr::InStream& in) {
         WireFields f;
         addError(f, SvrSettingsResult::read(in).error);
         return f;
       }},
      {kCopyAppResponse,
       [](const WireFields& f) { return writtenHex(CopyAppResponse{plat::CharArray(wireValue(f, "error").c_str())}); },
       [](rdr::InStream& in) {
         const CopyAppResponse m = CopyAppResponse::read(in);
         // An empty error reads back as no fields at all, so a success example carries no "error"
         // line.
         return *m.error.c_str() ? WireFields{{"error", m.error.c_str()}} : WireFields{};
       }},
  };
  return codecs;
}

// Linear search by name; an unknown name gives nullptr, which the round-trip test asserts against
// before use.
const WireCodec* wireCodec(const std::string& name) {
  for (const WireCodec& codec : wireCodecs())
    if (name == codec.name) return &codec;
  return nullptr;
}

TEST(AdminHelperMessagesTest, EveryMessageHasAnExample) {
  std::set<std::string> named, examples;
  for (const WireCodec& codec : wireCodecs()) named.insert(codec.name);
  for (const WireExample& example : loadWireExamples()) examples.insert(example.name);
  // The table must hold exactly these names and the examples exactly the same set, so each type
  // has at least one example and no example names a type the table lacks.
  EXPECT_EQ(named, (std::set<std::string>{kRunCmd, kRunCmdCancel, kGetCapsFeatures, kSvrSettings, kCopyApp,
                                          kHaveCloudCredsSvr, kRunCmdOutput, kRunCmdResult, kGetCapsFeaturesResult,
                                          kSvrSettingsResult, kCopyAppResponse}));
  EXPECT_EQ(examples, named);
}

TEST(AdminHelperMessagesTest, EachTypeWritesItsExamplesBytesAndReadsItsFieldsBack) {
  const std::vector<WireExample> examples = loadWireExamples();
  ASSERT_FALSE(examples.empty());
  for (const WireExample& example : examples) {
    SCOPED_TRACE("admin-helper-wire.txt:" + std::to_string(example.line) + ": " + example.name);
    const WireCodec* codec = wireCodec(example.name);
    ASSERT_NE(codec, nullptr);
    // Compared as hex strings, so a mismatch shows the differing digits.
    EXPECT_EQ(codec->write(example.fields), example.hex);
    const std::vector<uint8_t> bytes = bytesOfHex(example.hex);
    rdr::MemInStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(codec->read(in), example.fields);
    // A reader must take exactly the message's bytes, no fewer.
    EXPECT_EQ(in.nUnread(), 0) << "bytes left after the message";
  }
}

TEST(AdminHelperMessagesTest, AMessageCutShortIsNotRead) {
  const std::vector<WireExample> examples = loadWireExamples();
  ASSERT_FALSE(examples.empty());
  for (const WireExample& example : examples) {
    const std::vector<uint8_t> bytes = bytesOfHex(example.hex);
    // An example without bytes has nothing to cut, so it cannot show a short read.
    if (bytes.empty()) continue;  // nothing to cut
    SCOPED_TRACE("admin-helper-wire.txt:" + std::to_string(example.line) + ": " + example.name);
    // The stream ends one byte early; each reader must need its last byte, so every cut message
    // throws EndOfStream.
    rdr::MemInStream in(bytes.data(), static_cast<int32_t>(bytes.size() - 1));
    EXPECT_THROW(wireCodec(example.name)->read(in), rdr::EndOfStream);
  }
}

}  // namespace

/*
 * Drives CtrlCommsClientHelper against peers run in forked children. FakeServer listens, takes one
 * client, logs every message it reads as a name plus hex body, and answers the names its script
 * lists. SilentListener binds but never accepts, and the ChannelSquatter peers hold the client.
 * The fixture points the temporary folder at a sticky, world-writable TempDir, so every socket
 * folder is made inside it, and resets the mode and temporary folder afterwards. Each test sets
 * the server mode first, because socketPath, expectedPeerUid and the service-folder check all read
 * it. Tests that switch users or change folder owners stop at their first assertion unless run as
 * root.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libs/score/ConnectionInfo.h"
#include "libs/score/Mode.h"
#include "libs/smisc/CtrlCommsClientHelper.h"
#include "qocore/base/io/FdSelectManager.h"
#include "qocore/base/io/Ipc.h"
#include "qocore/base/os/AppDirs.h"
#include "qocore/base/os/AppInfo.h"
#include "qocore/base/os/unix/NamedPipeListener.h"
#include "qocore/base/plat/Encodings.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/UniqueFd.h"
#include "qocore/base/rdr/Exceptions.h"
#include "qocore/base/rdr/InStream.h"
#include "qocore/base/rdr/MemOutStream.h"
#include "qocore/base/rdr/OutStream.h"
#include "testing/ChannelSquatter.h"
#include "testing/FailureOf.h"
#include "testing/FileFixtures.h"
#include "testing/ForkedPeer.h"
#include "testing/RunUntil.h"

namespace {

using smisc::CtrlCommsClientHelper;

// One message: its name and the bytes of its body.
struct Message {
  std::string name;
  std::string body;
  // The defaulted comparison lets EXPECT_EQ compare the server's parsed log with a vector of
  // expected messages in one step.
  bool operator==(const Message&) const = default;
};

}  // namespace

namespace score {
// Declared in namespace score so gtest finds it by argument-dependent lookup when a ConnectionInfo
// comparison fails. A null field prints as null and an empty one as "", so the two stay apart in
// the output.
void PrintTo(const ConnectionInfo& info, std::ostream* os) {
  *os << "{";
  for (const plat::CharArray& field : info.fields)
    *os << (field.isNull() ? "null" : "\"" + std::string(field.get()) + "\"") << " ";
  *os << "}";
}
}  // namespace score

namespace {

// Bodies can hold zero and control bytes, so they cross from the child to the test as hex on a
// single log line.
std::string toHex(const std::string& bytes) {
  return plat::binToHex(static_cast<int>(bytes.size()), bytes.data()).get();
}

void PrintTo(const Message& m, std::ostream* os) { *os << m.name << " " << toHex(m.body); }

// Undoes toHex two digits at a time, so "0e41" gives the bytes 0x0e and 'A'. A trailing odd digit
// is dropped because the loop needs i + 1 < size.
std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The wire form of a list of connection records.
std::string connectionsBody(const std::vector<score::ConnectionInfo>& records) {
  // A 16-bit count followed by each record's own write, the form readMsg reads back. With no
  // records the body is just the two count bytes.
  rdr::MemOutStream out;
  out.writeU16(static_cast<uint16_t>(records.size()));
  for (const score::ConnectionInfo& record : records) record.write(out);
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(out.length()));
}

// A server of the control channel in a forked child: it listens at the
// path (as root, or as an unprivileged user), takes one client, records
// every message it reads and answers the ones its script names.  It ends
// when the client goes, or when none comes or speaks within the tests'
// bound.
class FakeServer {
 public:
  // On reading a message named `on`, the server sends `answers`; each step
  // is used once, in order.
  struct Step {
    // Cleared once used, so a later step with the same name answers the next message of that name.
    std::string on;
    std::vector<Message> answers;
  };
  // kNobody switches the child to the unprivileged user before it listens, so the socket and any
  // folder it makes belong to that user. kRoot keeps the child's own user.
  enum As { kRoot, kNobody };

  // The string that serve returns becomes the peer's log, which seen() parses.
  FakeServer(const std::string& path, std::vector<Step> script, As as)
      : peer_([&](yarl_test::ForkedPeer::Child& child) { return serve(path, script, as, child); }) {}

  // "ready" once the server listens, else what went wrong.
  const std::string& startup() const { return peer_.startup(); }

  // Everything the server read, once the client has gone.
  std::vector<Message> seen() {
    std::vector<Message> messages;
    // Log lines have the form "name hexbody". For example "getConfig 00" gives the name getConfig
    // and a body of one zero byte.
    std::string log = peer_.finish();
    size_t start = 0;
    while (start < log.size()) {
      size_t end = log.find('\n', start);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(start, end - start);
      size_t space = line.find(' ');
      // rfind at position 0 is a prefix test. A line from serve's error paths is kept whole as the
      // name with an empty body, so a failure in the child shows up as an extra element in the
      // comparison.
      if (line.rfind("error ", 0) == 0 || space == std::string::npos) {
        messages.push_back({line, ""});
      } else {
        messages.push_back({line.substr(0, space), fromHex(line.substr(space + 1))});
      }
      start = end + 1;
    }
    return messages;
  }

 private:
  // Records each message and sends the answers of its step.
  class Recorder : public io::MsgIpc::Reader {
   public:
    explicit Recorder(std::vector<Step> script) : script_(std::move(script)) {}
    // Reads the body byte by byte so the log holds exactly what the client wrote. It then answers
    // from the first unused step whose name matches, flushing each answer before the next read so
    // that a waiting client receives it. Returning true consumes the message.
    bool readMsg(const char* name, rdr::InStream& in, io::MsgIpc& ipc) override {
      std::string body;
      while (!in.atEnd()) body += static_cast<char>(in.readU8());
      log += std::string(name) + " " + toHex(body) + "\n";
      for (Step& step : script_) {
        if (step.on != name) continue;
        for (const Message& answer : step.answers) {
          rdr::OutStream& out = ipc.writeMsg(answer.name.c_str());
          out.writeBytes(answer.body.data(), static_cast<int32_t>(answer.body.size()));
          ipc.out().endMsg(true);
        }
        // An empty `on` never equals a received name, so the step is spent.
        step.on.clear();
        break;
      }
      return true;
    }
    std::string log;

   private:
    std::vector<Step> script_;
  };

  // Says it is ready once the server listens.
  static std::string serve(const std::string& path, const std::vector<Step>& script, As as,
                           yarl_test::ForkedPeer::Child& child) {
    // The switch happens before the listener exists, so the socket's owner is the user that the
    // client's credential and folder checks later see.
    if (as == kNobody) yarl_test::becomeUser(yarl_test::nobody());
    io::FdSelectManager loop(true);
    os::NamedPipeListener::Options options;
    // The listener makes the channel folder when it is missing, and makes it private.
    options.createDirectory = true;
    options.makePrivate = true;
    os::NamedPipeListener listener(path.c_str(), options);
    // Ready is signalled only after the listener is set up, so the test's connect cannot come
    // before the bind.
    child.ready();
    // Waits at most the tests' bound. With no client the child returns "error no client" instead
    // of hanging.
    io::Io* connection = listener.acceptWaiting(yarl_test::kRunUntilBoundMs);
    if (!connection) return "error no client";
    connection->setTimeout(yarl_test::kRunUntilBoundMs);
    io::MsgIpc channel(nullptr, "FakeCtrlComms", true, false);
    Recorder recorder(script);
    // One Recorder handles "verifyChannel" and every command the helper can send.
    for (const char* name : {"verifyChannel", "showStatus", "showStatusDialog", "reload", "stop", "disconnClient",
                             "getConfig", "setConfig", "getConnections"})
      channel.setReader(name, &recorder);
    channel.attach(connection);
    try {
      // readMessage(nullptr) takes whichever registered message comes next. The loop ends with
      // EndOfStream when the client closes, or with a time-out or other failure that is logged as
      // an "error" line.
      for (;;) channel.readMessage(nullptr);
    } catch (const rdr::EndOfStream&) {
      // The client has gone.
    } catch (const plat::Exception& e) {
      recorder.log += std::string("error ") + e.str() + "\n";
    }
    return recorder.log;
  }

  yarl_test::ForkedPeer peer_;
};

class CtrlCommsClientHelperTest : public testing::Test {
 protected:
  void SetUp() override {
    // The expected paths below show that the application name set here is the prefix socketPath
    // uses when given a null prefix.
    os::init("vuzovu", "maker", "yarl", nullptr, nullptr);
    // Writable by all, like /tmp, so that an unprivileged server can make
    // its folder.
    ASSERT_EQ(::chmod(tmp_.c_str(), 01777), 0);
    os::setTempDir(tmp_.c_str());
  }
  void TearDown() override {
    // Puts back user mode and the default temporary folder, so later tests start from the same
    // state.
    score::setCurrentMode(score::kUser);
    os::setTempDir(nullptr);
  }

  yarl_test::TempDir tmp_;
};

TEST_F(CtrlCommsClientHelperTest, TheSocketAndThePeerFollowTheServerMode) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root to ask as an unprivileged user";
  // Asked as an ordinary user, so that the effective user is not root.
  const yarl_test::User nobody = yarl_test::nobody();
  // inChild runs the lambda in a child process and returns its string, so becoming the
  // unprivileged user leaves the test process as root.
  std::string answers = yarl_test::inChild([&] {
    yarl_test::becomeUser(nobody);
    std::string out;
    for (score::Mode mode : {score::kService, score::kUser, score::kVirtual}) {
      score::setCurrentMode(mode);
      out += std::string(score::currentModeName()) + " " + CtrlCommsClientHelper::socketPath("yarlserver").c_str() +
             " " + CtrlCommsClientHelper::socketPath(nullptr).c_str() + " " +
             std::to_string(CtrlCommsClientHelper::expectedPeerUid()) + "\n";
    }
    return out;
  });
  // Service mode uses the fixed service folder and expects uid 0. User and virtual modes both use
  // the effective user's folder, named by its uid, and expect that uid.
  const std::string user = tmp_ / (".yarl-" + std::to_string(nobody.uid));
  const std::string service = tmp_ / ".yarl-yarlservice";
  const std::string uid = std::to_string(nobody.uid);
  EXPECT_EQ(answers, "service " + service + "/yarlserver.CtrlComms " + service + "/vuzovu.CtrlComms 0\n" + "user " +
                         user + "/yarlserver.CtrlComms " + user + "/vuzovu.CtrlComms " + uid + "\n" + "virtual " +
                         user + "/yarlserver.CtrlComms " + user + "/vuzovu.CtrlComms " + uid + "\n");
  // The user's own folder is made private; the service's is not made.
  struct stat info {};
  ASSERT_EQ(::lstat(user.c_str(), &info), 0);
  // Only the permission bits are compared: the user's folder must be private to its owner.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(info.st_uid, nobody.uid);
  // Building the service path creates no folder.
  EXPECT_NE(::access(service.c_str(), F_OK), 0);
}

TEST_F(CtrlCommsClientHelperTest, CommandsGoOutAsWrittenAndRepliesReplaceWhatWasHeld) {
  // Service mode makes the client check the folder the FakeServer creates and expect peer uid 0.
  // Both outcomes depend on the user the test runs as.
  score::setCurrentMode(score::kService);
  const std::string path = CtrlCommsClientHelper::socketPath("yarlserver").c_str();
  ASSERT_EQ(path, tmp_ / ".yarl-yarlservice/yarlserver.CtrlComms");

  // The three records cover a null field, empty texts and ordinary values.
  const std::vector<score::ConnectionInfo> first = {{"1", "alice", "u1", "h1", "Standard user", ""},
                                                    {"2", "bob", "u2", "h2", "View-only user", nullptr},
                                                    {"3", "", "u3", "h3", "", "x"}};
  const std::vector<score::ConnectionInfo> second = {
      {"4", "carol", "u4", "h4", "a", "b"}, {"5", "dave", "u5", "h5", "c", "d"}, {"6", "erin", "u6", "h6", "e", "f"}};
  // Steps are spent in order. getConfig is answered twice and getConnections three times, each
  // time with the next step's body. The channelCreds body is ignored by the client.
  FakeServer server(path,
                    {{"verifyChannel", {{"channelCreds", "ignored"}}},
                     {"getConfig", {{"getConfigReply", "Authentication=SystemAuth\nNote=two\\nlines\n"}}},
                     {"getConnections", {{"getConnectionsReply", connectionsBody(first)}}},
                     {"getConfig", {{"getConfigReply", ""}}},
                     {"getConnections", {{"getConnectionsReply", connectionsBody(second)}}},
                     {"getConnections", {{"getConnectionsReply", connectionsBody({})}}}},
                    FakeServer::kRoot);
  ASSERT_EQ(server.startup(), "ready");

  plat::CaseMap settings;
  // A newline, a backslash and a carriage return, so the setConfig body below shows how each one
  // is escaped.
  settings.findOrInsert("Password")->second = plat::CharArray("a\nb\\c\r");
  settings.findOrInsert("authentication")->second = plat::CharArray("SystemAuth");
  // 300 bytes, beyond the 255 that one length byte can carry.
  const std::string longText(300, 'u');
  {
    // Scoped so that the client closes the connection before seen() waits for the server to
    // finish.
    CtrlCommsClientHelper client(path.c_str(), CtrlCommsClientHelper::expectedPeerUid());
    // The server has no steps for these commands, so they are only recorded and nothing is waited
    // for.
    client.showStatus();
    client.showStatusDialog();
    client.reload();
    client.stop();
    client.disconnClient(longText.c_str(), "all");
    client.setConfig(settings);

    client.getConfig("Authentication");
    client.waitForReply("getConfigReply");
    // The lower-case lookup finding the "Authentication" line shows that the map ignores case.
    ASSERT_EQ(client.config().size(), 2u);
    EXPECT_STREQ(client.config().at(plat::CharArray("authentication")).get(), "SystemAuth");
    EXPECT_STREQ(client.config().at(plat::CharArray("Note")).get(), "two\nlines");
    client.getConnections();
    client.waitForReply("getConnectionsReply");
    // A missing text went as an empty one.
    std::vector<score::ConnectionInfo> firstRead = first;
    firstRead[1].fields[5] = plat::CharArray("");
    EXPECT_EQ(client.connections(), firstRead);

    // An empty text goes as a single zero length byte.
    client.getConfig("");
    client.waitForReply("getConfigReply");
    EXPECT_TRUE(client.config().empty());
    client.getConnections();
    client.waitForReply("getConnectionsReply");
    EXPECT_EQ(client.connections(), second);
    client.getConnections();
    client.waitForReply("getConnectionsReply");
    // An empty list replaces the three records held before.
    EXPECT_TRUE(client.connections().empty());
  }

  // Each string goes as a length byte and its bytes: 0xff for the 255 bytes kept of the long text,
  // 3 for "all", 0x0e for the 14 letters of "Authentication". setConfig's lines follow the map's
  // case-insensitive order, so "authentication" comes before "Password".
  const std::vector<Message> expected = {
      {"verifyChannel", ""},
      {"showStatus", ""},
      {"showStatusDialog", ""},
      {"reload", ""},
      {"stop", ""},
      {"disconnClient", "\xff" + std::string(255, 'u') +
                            "\x03"
                            "all"},
      {"setConfig", "authentication=SystemAuth\nPassword=a\\nb\\\\c\\r\n"},
      {"getConfig",
       "\x0e"
       "Authentication"},
      {"getConnections", ""},
      {"getConfig", std::string(1, '\0')},
      {"getConnections", ""},
      {"getConnections", ""},
  };
  EXPECT_EQ(server.seen(), expected);
}

TEST_F(CtrlCommsClientHelperTest, APeerThatIsNotTheExpectedOneIsRefusedBeforeAnyCommand) {
  // In every case the server logs only verifyChannel, which shows the failure came before reload
  // could be written.
  ASSERT_EQ(::geteuid(), 0u) << "needs root to run the server as another user";
  score::setCurrentMode(score::kService);
  struct Case {
    const char* name;
    bool defaultConstructor;
    FakeServer::As as;
    std::vector<Message> answers;
    std::string failure;
  };
  // An unprivileged peer fails the uid check, through either constructor. A wrong first reply is
  // the channel's own error. Silence runs out the 5000 ms bound.
  const Case cases[] = {
      {"another user", false, FakeServer::kNobody, {{"channelCreds", ""}}, "namedPipeCredCheck: uid mismatch"},
      {"another user, path from the mode",
       true,
       FakeServer::kNobody,
       {{"channelCreds", ""}},
       "namedPipeCredCheck: uid mismatch"},
      {"another message first",
       false,
       FakeServer::kRoot,
       {{"getConfigReply", ""}},
       "MsgIpc: expected message channelCreds, got getConfigReply"},
      {"no answer", false, FakeServer::kRoot, {}, "[TimedOut] Timed out waiting for response from Corvane Server"},
  };
  const std::string dir = tmp_ / ".yarl-yarlservice";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = CtrlCommsClientHelper::socketPath(c.defaultConstructor ? nullptr : "yarlserver").c_str();
    {
      FakeServer server(path, {{"verifyChannel", c.answers}}, c.as);
      ASSERT_EQ(server.startup(), "ready");
      // The unprivileged server made the folder its own and private. Handing it to root with mode
      // 0755 lets the folder check pass, so the credential check does the refusing.
      if (c.as == FakeServer::kNobody) {
        // A folder the client trusts, so that the peer itself is refused.
        ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
      }
      std::string failure = "(nothing thrown)";
      try {
        auto client = c.defaultConstructor ? std::make_unique<CtrlCommsClientHelper>()
                                           : std::make_unique<CtrlCommsClientHelper>(path.c_str(), 0);
        client->reload();
      } catch (const plat::Exception& e) {
        // format fills a buffer of kMsgSize. For TimedOut the text carries a "[TimedOut]" prefix,
        // as the last case expects.
        char text[plat::Exception::kMsgSize];
        e.format(text);
        failure = text;
      }
      EXPECT_EQ(failure, c.failure);
      EXPECT_EQ(server.seen(), (std::vector<Message>{{"verifyChannel", ""}}));
    }
    // The next server makes the folder afresh, for its own user.
    std::filesystem::remove_all(dir);
  }
}

// A root listener at path that never accepts: whether a client has come.
class SilentListener {
 public:
  explicit SilentListener(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy stops one byte short of sun_path, so the zeroed address always keeps a terminator.
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // ok only when socket, bind and listen all succeed.
    ok_ = fd_ && ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(fd_.get(), 5) == 0;
  }
  bool ok() const { return ok_; }
  bool clientCame() const {
    pollfd p{fd_.get(), POLLIN, 0};
    // A listening socket polls readable when a connection is waiting. Nothing is ever accepted, so
    // a client that connected stays visible.
    return ::poll(&p, 1, 0) == 1;
  }

 private:
  plat::UniqueFd fd_;
  bool ok_ = false;
};

TEST_F(CtrlCommsClientHelperTest, InServiceModeOnlyAFolderOfRootsThatNobodyElseMayWriteIsTrusted) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root to give folders to another user";
  score::setCurrentMode(score::kService);
  const std::string dir = tmp_ / ".yarl-yarlservice";
  const std::string real = tmp_ / "real";
  const std::string path = CtrlCommsClientHelper::socketPath("yarlserver").c_str();
  ASSERT_EQ(path, dir + "/yarlserver.CtrlComms");
  const uid_t nobody = yarl_test::nobody().uid;
  // A folder with a listener in it, made as the case says.
  auto folder = [](const std::string& at, mode_t mode, uid_t owner) {
    // The final chmod sets exactly the case's mode, after the owner has been changed.
    return ::mkdir(at.c_str(), 0700) == 0 && ::chown(at.c_str(), owner, 0) == 0 && ::chmod(at.c_str(), mode) == 0;
  };
  struct Case {
    const char* name;
    std::function<bool()> make;
    std::string listenAt;  // empty: no listener
    std::string failure;
  };
  // Every folder refusal carries this prefix followed by the errno text.
  const std::string unsafe = "Unsafe channel folder " + dir + ": ";
  // Refused folders: another user's, group-writable, world-writable even with the sticky bit, a
  // link to a root folder (lstat sees the link itself), a plain file, and a missing one, which
  // fails at lstat. In the link case the listener sits in the link's target, so a connect through
  // the link would be seen.
  const Case cases[] = {
      {"another user's", [&] { return folder(dir, 0700, nobody); }, path, unsafe + "Operation not permitted (1)"},
      {"writable by its group", [&] { return folder(dir, 0775, 0); }, path, unsafe + "Operation not permitted (1)"},
      {"writable by all", [&] { return folder(dir, 01777, 0); }, path, unsafe + "Operation not permitted (1)"},
      {"a link to root's own", [&] { return folder(real, 0755, 0) && ::symlink(real.c_str(), dir.c_str()) == 0; },
       real + "/yarlserver.CtrlComms", unsafe + "Not a directory (20)"},
      {"a file", [&] { return ::close(::open(dir.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)) == 0; }, "",
       unsafe + "Not a directory (20)"},
      {"missing", [] { return true; }, "", "lstat(" + dir + "): No such file or directory (2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.make());
    std::unique_ptr<SilentListener> listener;
    if (!c.listenAt.empty()) {
      listener = std::make_unique<SilentListener>(c.listenAt);
      ASSERT_TRUE(listener->ok());
    }
    // failureOf returns the text of the exception the lambda throws.
    EXPECT_EQ(yarl_test::failureOf<plat::Exception>([&] { CtrlCommsClientHelper client(path.c_str(), 0); }), c.failure);
    // Refused before connecting.
    if (listener) {
      // No pending connection shows the folder was refused before connect.
      EXPECT_FALSE(listener->clientCame());
    }
    // The constructor that finds the socket itself refuses the same.
    EXPECT_EQ(yarl_test::failureOf<plat::Exception>([] { CtrlCommsClientHelper client; }),
              "Contacting Corvane Server failed: " + c.failure);
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(real);
  }
}

TEST_F(CtrlCommsClientHelperTest, APeerThatHoldsTheClientIsGivenUpWithinOneTimeOut) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root to run the peer as another user";
  using yarl_test::ChannelSquatter;
  struct Case {
    const char* name;
    ChannelSquatter::Kind kind;
    std::string failure;
    std::string held;  // how the peer's hold ended
  };
  // A listener with a full queue runs the connect out to the shared deadline. Endless creds frames
  // are refused as soon as the message's name is read. held is the squatter's report; the second
  // one includes the bytes it read, ending with the hex of "verifyChannel".
  const Case cases[] = {
      {"a listener whose queue stays full", ChannelSquatter::kFullBacklog, "connect: Connection timed out (110)",
       "released"},
      // Refused on its name; the rest of the message is not waited for.
      {"channelCreds whose frames never end", ChannelSquatter::kEndlessCreds, "namedPipeCredCheck: uid mismatch",
       "released read 800e0d" + toHex("verifyChannel")},
  };
  // Not the service folder, so no folder check runs; the expected uid 0 differs from the
  // squatter's unprivileged user.
  const std::string path = tmp_ / "peer/yarlserver.CtrlComms";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelSquatter squatter(path, c.kind, yarl_test::nobody());
    ASSERT_EQ(squatter.startup(), "ready");
    EXPECT_EQ(yarl_test::failureOf<plat::Exception>([&] {
                CtrlCommsClientHelper client(path.c_str(), 0);
                client.reload();
              }),
              c.failure);
    // The client gave up while the peer still held it.
    EXPECT_EQ(squatter.release(), c.held);
    std::filesystem::remove_all(tmp_ / "peer");
  }
}

TEST_F(CtrlCommsClientHelperTest, WithoutAServerTheSocketLayerFails) {
  // The user's own folder, which the default constructor builds its path in.
  const std::string own = tmp_ / (".yarl-" + std::to_string(::geteuid()));
  EXPECT_EQ(yarl_test::failureOf<plat::SystemException>(
                [&] { CtrlCommsClientHelper client((own + "/yarlserver.CtrlComms").c_str(), 0); }),
            "connect: No such file or directory (2)");
  // The constructor that finds the socket itself says what it was doing.
  EXPECT_EQ(yarl_test::failureOf<plat::Exception>([] { CtrlCommsClientHelper client; }),
            "Contacting Corvane Server failed: connect: No such file or directory (2)");
  // rmdir succeeding shows the default constructor's socketPath made this folder even though
  // connect then failed.
  ASSERT_EQ(::rmdir(own.c_str()), 0);
  // Replaced by a link, the folder is refused while the path is built, and the default constructor
  // wraps that failure.
  ASSERT_EQ(::symlink(tmp_.c_str(), own.c_str()), 0);
  EXPECT_EQ(yarl_test::failureOf<plat::Exception>([] { CtrlCommsClientHelper client; }),
            "Contacting Corvane Server failed: Unsafe channel folder " + own + ": Not a directory (20)");
}

}  // namespace

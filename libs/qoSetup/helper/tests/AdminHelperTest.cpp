#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "libs/hostedremoteaccess/CredentialsFile.h"
#include "libs/qoSetup/helper/AdminHelper.h"
#include "libs/qoSetup/helper/AdminHelperMessages.h"
#include "libs/score/Mode.h"
#include "qocore/base/io/Ipc.h"
#include "qocore/base/io/LogDestIpc.h"
#include "qocore/base/io/ReadShare.h"
#include "qocore/base/io/mac/IoRunLoopManager.h"
#include "qocore/base/os/AppDirs.h"
#include "qocore/base/os/AppInfo.h"
#include "qocore/base/os/IoFromFd.h"
#include "qocore/base/os/LaunchConfig.h"
#include "qocore/base/os/unix/LaunchProcess.h"
#include "qocore/base/plat/LogSrc.h"
#include "qocore/base/plat/ScopeExit.h"
#include "qocore/base/plat/UniqueFd.h"
#include "qocore/base/qoutil/SystemPath.h"
#include "qocore/base/rdr/BufferedInStream.h"
#include "qocore/base/rdr/InStream.h"
#include "qocore/base/rdr/OutStream.h"
#include "testing/ChannelSquatter.h"
#include "testing/FileFixtures.h"
#include "testing/LogCapture.h"
#include "testing/RunUntil.h"
#include "testing/SocketPair.h"

namespace {

using namespace qoSetup::admin_protocol;

// The wizard's log source for the helper's lines, as the wizard has it.
PLAT_LOG_SOURCE_OF(plat::LogSrcViaIpc, adminLog, "Admin");

// One message from the helper, its fields written out: "1" for a flag,
// "exit <status>" or "error <message>|<type>" for a result, the bytes of
// an output piece, "<message>|<type> [feature,...]" for the features.
struct Reply {
  std::string name;
  std::string text;
  bool operator==(const Reply&) const = default;
};

void PrintTo(const Reply& r, std::ostream* os) { *os << "{" << r.name << ", \"" << r.text << "\"}"; }

std::string describe(const ErrorPair& error) { return std::string(error.message.c_str()) + "|" + error.type.c_str(); }

// The wizard's end of the channel: sends requests, records every reply,
// each through its message's type, as the wizard does.
class RawWizard : public io::MsgIpc::Callback, public io::MsgIpc::Reader {
 public:
  RawWizard() : ipc_(this, "AdminHelperClient", false, false) {
    for (const char* name : {kHaveCloudCredsSvr, kRunCmdOutput, kRunCmdResult, kGetCapsFeaturesResult,
                             kSvrSettingsResult, kCopyAppResponse})
      ipc_.setReader(name, this);
  }
  ~RawWizard() override { detach(); }

  void attach(io::Io* io) { ipc_.attach(io); }
  void detach() {
    adminLog().setChannel(&ipc_, false, 0);
    if (ipc_.attached()) ipc_.detach(false);
  }
  io::MsgIpc& ipc() noexcept { return ipc_; }

  template <class Message>
  void send(const Message& message) {
    qoSetup::admin_protocol::send(ipc_, message);
  }
  void runCmd(const std::vector<std::string>& args) {
    RunCmd request;
    for (const std::string& arg : args) request.args.emplace_back(arg.c_str());
    send(request);
  }
  void svrSettings(const std::vector<std::pair<std::string, std::string>>& settings) {
    const auto holdsNul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
    if (std::none_of(settings.begin(), settings.end(),
                     [&](const auto& setting) { return holdsNul(setting.first) || holdsNul(setting.second); })) {
      SvrSettings request;
      for (const auto& [name, value] : settings)
        request.settings.push_back({plat::CharArray(name.c_str()), plat::SecretText(value.c_str())});
      send(request);
      return;
    }
    // A NUL among a text's bytes, which no text of the message types can
    // hold, is written by hand.
    rdr::OutStream& out = ipc_.writeMsg(kSvrSettings);
    out.writeU16(static_cast<uint16_t>(settings.size()));
    // Every byte of each text, NUL bytes included.
    auto writeText = [&](const std::string& text) {
      out.writeU32(static_cast<uint32_t>(text.size()));
      out.writeBytes(text.data(), static_cast<int32_t>(text.size()));
    };
    for (const auto& [name, value] : settings) {
      writeText(name);
      writeText(value);
    }
    ipc_.out().endMsg(true);
  }
  void copyApp(const std::string& dir, const std::string& name) {
    send(CopyApp{plat::CharArray(dir.c_str()), plat::CharArray(name.c_str())});
  }

  // The replies of one name.
  std::vector<Reply> named(const char* name) const {
    std::vector<Reply> out;
    for (const Reply& r : replies)
      if (r.name == name) out.push_back(r);
    return out;
  }

  [[nodiscard]] bool readMsg(const char* name, rdr::InStream& in, io::MsgIpc&) override {
    const std::string which = name;
    std::string text;
    if (which == kHaveCloudCredsSvr) {
      text = HaveCloudCredsSvr::read(in).have ? "1" : "0";
    } else if (which == kRunCmdOutput) {
      const RunCmdOutput output = RunCmdOutput::read(in);
      text.assign(output.bytes.begin(), output.bytes.end());
    } else if (which == kRunCmdResult) {
      const RunCmdResult result = RunCmdResult::read(in);
      text = result.succeeded ? "exit " + std::to_string(result.exitStatus) : "error " + describe(result.error);
    } else if (which == kGetCapsFeaturesResult) {
      const GetCapsFeaturesResult result = GetCapsFeaturesResult::read(in);
      text = describe(result.error) + " [";
      for (size_t i = 0; i < result.features.size(); ++i)
        text += std::string(i ? "," : "") + result.features[i].c_str();
      text += "]";
    } else if (which == kSvrSettingsResult) {
      text = describe(SvrSettingsResult::read(in).error);
    } else if (which == kCopyAppResponse) {
      text = CopyAppResponse::read(in).error.c_str();
    }
    replies.push_back({which, text});
    return true;
  }
  void closed(io::MsgIpc&) override { closedSeen = true; }

  std::vector<Reply> replies;
  bool closedSeen = false;

 private:
  io::MsgIpc ipc_;
};

// Waits until some child of this process has exited, leaving it to be
// collected by whoever waits for it.
void waitForAChildToExit() {
  siginfo_t info{};
  while (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

// The numbers 1 to n, one a line, as seq writes them.
std::string numberLines(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += std::to_string(i) + "\n";
  return text;
}

// A process id from the first line of text.
pid_t pidIn(const std::string& text) { return static_cast<pid_t>(std::atol(text.c_str())); }

// Whether a process of that id is still there (a zombie counts).
bool exists(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

void makeDir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

std::string selfPath() {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// How the helper program gets its pipe.
enum class Layout {
  // A descriptor of its own, named on its command line.
  kDescriptor3,
  // As the elevation starts it: the pipe is its standard input and output
  // ("-nozombie 0"), and it first sends its process id and its parent's.
  // Whatever the helper writes to its standard output reaches the wizard.
  kElevation,
};

const char* layoutName(Layout layout) { return layout == Layout::kElevation ? "elevation" : "descriptor 3"; }

// This executable started as "-helper" with a socket pair as its pipe.
os::LaunchConfig helperLaunch(const std::string& home, const std::string& root, const std::string& tmp,
                              Layout layout = Layout::kDescriptor3) {
  os::LaunchConfig cfg;
  cfg.args.emplace_back(selfPath().c_str());
  cfg.args.emplace_back("-helper");
  if (layout == Layout::kElevation) {
    cfg.args.emplace_back("-nozombie");
    cfg.args.emplace_back("0");
    cfg.childDescriptors = {0, 1};
  } else {
    cfg.args.emplace_back("3");
    cfg.childDescriptors = {3};
  }
  cfg.env[plat::CharArray("YARL_TEST_HELPER_HOME")] = plat::CharArray(home.c_str());
  cfg.env[plat::CharArray("YARL_TEST_HELPER_ROOT")] = plat::CharArray(root.c_str());
  cfg.env[plat::CharArray("YARL_TEST_HELPER_TMP")] = plat::CharArray(tmp.c_str());
  for (const char* name : {"YARL_PROFILE", "YARL_CONFIG_PROFILE", "YARL_PROFILE_DIR"}) cfg.unset.emplace_back(name);
  return cfg;
}

class AdminHelperTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "the helper runs as root";
    os::init("vuzovuvivovevada_helper", "Corvane", "yarl", nullptr, nullptr);
    makeDir(config_);
    makeDir(channels_);
    makeDir(root_);
    makeDir(root_ + "/Applications");
    os::setConfigBase(config_.c_str());
    os::setTempDir(channels_.c_str());
    qoutil::setSystemRoot(root_.c_str());
    // The fake server's store is the helper's server store; its channel
    // folder is the helper's.
    ::setenv("YARL_FAKE_SERVER_DIR", config_.c_str(), 1);
    ::setenv("YARL_FAKE_SERVER_TMP", channels_.c_str(), 1);
  }
  void TearDown() override {
    stopHelper();
    ::unsetenv("YARL_FAKE_SERVER_DIR");
    ::unsetenv("YARL_FAKE_SERVER_TMP");
    ::unsetenv("YARL_FAKE_SERVER_FEATURES");
    qoutil::setSystemRoot(nullptr);
    os::setTempDir(nullptr);
    os::setConfigBase(nullptr);
  }

  // Builds the helper on one end of a socket pair and the wizard on the
  // other, and waits for the helper's first report.
  void startHelper() {
    yarl_test::SocketPair pair;
    helper_ = std::make_unique<qoSetup::AdminHelper>(os::ioFromFd(pair.far.release()));
    wizard_ = std::make_unique<RawWizard>();
    wizard_->attach(os::ioFromFd(pair.near.release()));
    ASSERT_TRUE(runUntil([&] { return !wizard_->replies.empty(); }));
  }
  void stopHelper() {
    helper_.reset();
    wizard_.reset();
    // The helper program ends once its pipe has closed; one that does not
    // is killed, so that nothing is left running.
    if (program_ && program_->pid() >= 0) {
      int code = -1;
      if (!program_->waitForExit(code, yarl_test::kRunUntilBoundMs)) {
        ADD_FAILURE() << "the helper program did not end when its pipe closed";
        ::kill(program_->pid(), SIGKILL);
        (void)program_->waitForExit(code, -1);
      }
    }
    program_.reset();
  }

  // Starts this executable as the helper program, with `home` as root's
  // home, and attaches the wizard to its pipe.  The elevated launch reads
  // the two process ids first.
  void startProgram(Layout layout, const std::string& home) {
    program_ = std::make_unique<os::LaunchProcess>(helperLaunch(home, root_, channels_, layout));
    os::LaunchedIo pipe = program_->launchWithSocketPair();
    if (layout == Layout::kElevation) {
      pipe->setTimeout(yarl_test::kRunUntilBoundMs);
      rdr::InStream& in = pipe->in();
      EXPECT_EQ(in.readS64(), program_->pid());
      EXPECT_EQ(in.readS64(), ::getpid());
      in.setCheckpoint();
      pipe->setTimeout(-1);
    }
    wizard_ = std::make_unique<RawWizard>();
    wizard_->attach(pipe.release());
  }
  // Closes the wizard's end and answers the helper program's exit code.
  int programExit() {
    wizard_->detach();
    int code = -1;
    if (!program_->waitForExit(code, yarl_test::kRunUntilBoundMs)) return -1000;
    return code;
  }

  template <typename Pred>
  bool runUntil(Pred done) {
    return yarl_test::runUntil(manager_.runLoop(), done);
  }
  // Waits for the next reply of that name and answers it.
  Reply next(const char* name) {
    const size_t before = wizard_->named(name).size();
    if (!runUntil([&] { return wizard_->named(name).size() > before; })) return {name, "(no reply)"};
    return wizard_->named(name).back();
  }
  // The replies from index `from` on.
  std::vector<Reply> since(size_t from) const {
    return std::vector<Reply>(wizard_->replies.begin() + static_cast<std::ptrdiff_t>(from), wizard_->replies.end());
  }
  // A "SvrSettings" of `count` settings all named "Filler", each value
  // `valueSize` bytes that start with its index, sent in pieces of 16
  // settings with the loop turned between them, so that the helper reads
  // the request as it arrives.
  void sendFillerSettings(int count, size_t valueSize) {
    io::MsgIpc& ipc = wizard_->ipc();
    rdr::OutStream& out = ipc.writeMsg(kSvrSettings);
    out.writeU16(static_cast<uint16_t>(count));
    std::string value(valueSize, 'v');
    for (int i = 0; i < count; ++i) {
      const std::string index = std::to_string(i);
      value.replace(0, index.size(), index);
      out.writeString32("Filler");
      out.writeString32(value.c_str());
      if (i % 16 != 15) continue;
      ipc.out().flush();
      for (int turn = 0; turn < 8; ++turn) manager_.runLoop().runOnce(1);
    }
    ipc.out().endMsg(true);
  }
  // A message of that name whose name's frame is followed by empty frames
  // to `bytes` bytes in all, then its last frame, empty too: written frame
  // by frame into the channel's byte stream (the channel's own writer
  // makes no empty frame but the last), in pieces of 64 KiB with the loop
  // turned between them.
  void sendEmptyFrames(const char* name, int64_t bytes) {
    rdr::OutStream& out = wizard_->ipc().ipc().outStream();
    const size_t length = std::strlen(name);
    out.writeU16(static_cast<uint16_t>(1 + length));
    out.writeU8(static_cast<uint8_t>(length));
    out.writeBytes(name, static_cast<int32_t>(length));
    const int64_t frames = (bytes - 3 - static_cast<int64_t>(length)) / 2;
    for (int64_t i = 1; i <= frames; ++i) {
      out.writeU16(i < frames ? 0 : 0x8000);
      if (i % 32768 != 0) continue;
      out.flush();
      for (int turn = 0; turn < 8; ++turn) manager_.runLoop().runOnce(1);
    }
    out.flush();
  }
  // "GetCapsFeatures" and its answer: every reply before it has arrived.
  void sync() {
    wizard_->send(GetCapsFeatures{});
    (void)next(kGetCapsFeaturesResult);
  }

  yarl_test::TempDir tmp_;
  const std::string config_ = tmp_ / "config.d";
  const std::string channels_ = tmp_ / "tmp";
  const std::string root_ = tmp_ / "root";
  const std::string settingsFile_ = config_ + "/yarlserver";
  // Before the helper and the wizard: they go first.
  io::IoRunLoopManager manager_;
  std::unique_ptr<qoSetup::AdminHelper> helper_;
  std::unique_ptr<RawWizard> wizard_;
  // The helper program, when a test starts one.
  std::unique_ptr<os::LaunchProcess> program_;
};

// ---- Commands ----

TEST_F(AdminHelperTest, ACommandsOutputIsStreamedAndItsLastLinesGoBeforeTheResult) {
  // Each command has ended before the helper turns again, so the helper
  // learns of the exit while the pipe still holds the output.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string output;
    const char* result;
  };
  const Case cases[] = {
      {"nothing printed", {"/bin/true"}, "", "exit 0"},
      {"an error's last words",
       {"/bin/sh", "-c", "echo working; echo 'error: disk full' >&2; exit 3"},
       "working\nerror: disk full\n",
       "exit 3"},
      {"killed by SIGTERM", {"/bin/sh", "-c", "kill -TERM $$"}, "", "exit -15"},
      {"more than 4096 bytes", {"/usr/bin/seq", "1", "3000"}, numberLines(3000), "exit 0"},
  };
  yarl_test::LogCapture capture("AdminHelper:capture:100");
  startHelper();
  EXPECT_EQ(wizard_->replies, (std::vector<Reply>{{kHaveCloudCredsSvr, "0"}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t from = wizard_->replies.size();
    capture.clear();
    wizard_->runCmd(c.args);
    // The command has been started once the request has been read.
    ASSERT_TRUE(runUntil([&] { return !capture.from("AdminHelper").empty(); }));
    waitForAChildToExit();
    ASSERT_EQ(next(kRunCmdResult).text, c.result);
    sync();
    std::vector<Reply> replies = since(from);
    ASSERT_GE(replies.size(), 2u);
    EXPECT_EQ(replies[replies.size() - 2], (Reply{kRunCmdResult, c.result}));
    EXPECT_EQ(replies.back().name, kGetCapsFeaturesResult);
    std::string output;
    replies.resize(replies.size() - 2);
    for (const Reply& r : replies) {
      EXPECT_EQ(r.name, kRunCmdOutput);
      EXPECT_GE(r.text.size(), 1u);
      EXPECT_LE(r.text.size(), 4096u);
      output += r.text;
    }
    EXPECT_EQ(output, c.output);
    EXPECT_GE(replies.size(), (c.output.size() + 4095) / 4096);
  }
}

// A command that prints without pause has a round's share of its output
// sent each turn of the helper's loop, the rest left in its pipe for the
// next rounds, so that the wizard's requests (a cancel) are read between.
// Here three shares' worth lie in the pipe at once (its room made larger
// and the output written into it through the command's own descriptor):
// no turn takes more than a share of them and what the stream reads ahead.
TEST_F(AdminHelperTest, ACommandsOutputIsTakenAShareARound) {
  startHelper();
  wizard_->runCmd({"/bin/sh", "-c", "echo $$; exec sleep 60"});
  const pid_t pid = pidIn(next(kRunCmdOutput).text);
  ASSERT_TRUE(exists(pid));
  const plat::ScopeExit killCommand([pid] { ::kill(pid, SIGKILL); });
  const plat::UniqueFd output(::open(("/proc/" + std::to_string(pid) + "/fd/1").c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(output) << std::strerror(errno);
  const std::string printed(3 * io::ReadShare::kBytes, 'o');
  ASSERT_GE(::fcntl(output.get(), F_SETPIPE_SZ, 1 << 20), static_cast<int>(printed.size()));
  ASSERT_EQ(::write(output.get(), printed.data(), printed.size()), static_cast<ssize_t>(printed.size()));

  // What the pipe holds as each turn of the loop begins.
  std::vector<int> held;
  runloop::RunLoop& loop = manager_.runLoop();
  std::function<void()> previous = loop.setBeforeWait([&] {
    int bytes = 0;
    ASSERT_EQ(::ioctl(output.get(), FIONREAD, &bytes), 0);
    held.push_back(bytes);
  });
  const plat::ScopeExit restore([&] { loop.setBeforeWait(previous); });
  const auto sent = [&] {
    const std::vector<Reply> outputs = wizard_->named(kRunCmdOutput);
    size_t bytes = 0;
    for (size_t i = 1; i < outputs.size(); ++i) bytes += outputs[i].text.size();
    return bytes;
  };
  ASSERT_TRUE(runUntil([&] { return sent() >= printed.size(); }));
  EXPECT_EQ(sent(), printed.size());
  EXPECT_EQ(held.back(), 0);
  for (size_t turn = 1; turn < held.size(); ++turn)
    EXPECT_LE(held[turn - 1] - held[turn], 2 * io::ReadShare::kBytes) << "turn " << turn;
  wizard_->send(RunCmdCancel{});
  sync();
}

TEST_F(AdminHelperTest, ACommandThatCannotStartGetsAnErrorPair) {
  startHelper();
  struct Case {
    std::vector<std::string> args;
    const char* result;
  };
  const Case cases[] = {
      {{"/nonexistent/program"}, "error execve(/nonexistent/program): No such file or directory (2)|System-2"},
      {{}, "error No command to run|"},
      // Only a path from the root names one program, whatever the folder.
      {{"ls", "/"}, "error Program 'ls' is not an absolute path|"},
      {{""}, "error Program '' is not an absolute path|"},
      {{"./x"}, "error Program './x' is not an absolute path|"},
  };
  for (const Case& c : cases) {
    wizard_->runCmd(c.args);
    EXPECT_EQ(next(kRunCmdResult).text, c.result);
  }
  // The helper still serves.
  wizard_->runCmd({"/bin/echo", "served"});
  EXPECT_EQ(next(kRunCmdResult).text, "exit 0");
  EXPECT_EQ(wizard_->named(kRunCmdOutput), (std::vector<Reply>{{kRunCmdOutput, "served\n"}}));
}

TEST_F(AdminHelperTest, CancelEndsTheCommandWithoutAResultAndNeverWaitsForIt) {
  struct Case {
    const char* what;
    const char* script;
    bool ignoresTerm;
  };
  // The script prints its process id, which sleep keeps.
  const Case cases[] = {
      {"a command that ends on SIGTERM", "echo $$; exec sleep 60", false},
      {"a command that ignores SIGTERM", "trap '' TERM; echo $$; exec sleep 60", true},
  };
  startHelper();
  // Nothing runs: nothing happens.
  wizard_->send(RunCmdCancel{});
  sync();
  EXPECT_EQ(wizard_->replies.size(), 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t from = wizard_->replies.size();
    wizard_->runCmd({"/bin/sh", "-c", c.script});
    const pid_t pid = pidIn(next(kRunCmdOutput).text);
    ASSERT_TRUE(exists(pid));
    wizard_->send(RunCmdCancel{});
    // The next request is answered at once, whatever the command does.
    sync();
    EXPECT_EQ(since(from).size(), 2u);
    // The helper did not wait for it.
    if (c.ignoresTerm) {
      EXPECT_TRUE(exists(pid));
    }
    ::kill(pid, SIGKILL);
    // The reaper collects it.
    EXPECT_TRUE(runUntil([&] { return !exists(pid); }));
    sync();
    EXPECT_TRUE(wizard_->named(kRunCmdResult).empty());
  }
}

TEST_F(AdminHelperTest, ASecondCommandIsRefusedWhileTheFirstRunsAndTakenOnceItHasExited) {
  startHelper();
  wizard_->runCmd({"/bin/sh", "-c", "echo $$; exec sleep 60"});
  const pid_t first = pidIn(next(kRunCmdOutput).text);
  wizard_->runCmd({"/bin/echo", "second"});
  EXPECT_EQ(next(kRunCmdResult).text, "error A command is already running|");
  wizard_->send(RunCmdCancel{});
  ASSERT_TRUE(runUntil([&] { return !exists(first); }));

  // The command exits, but what it started holds its output open.
  wizard_->runCmd({"/bin/sh", "-c", "sleep 60 & echo $!"});
  EXPECT_EQ(next(kRunCmdResult).text, "exit 0");
  const pid_t left = pidIn(wizard_->named(kRunCmdOutput).back().text);
  ASSERT_TRUE(exists(left));
  const size_t from = wizard_->replies.size();
  wizard_->runCmd({"/bin/echo", "third"});
  EXPECT_EQ(next(kRunCmdResult).text, "exit 0");
  EXPECT_EQ(since(from), (std::vector<Reply>{{kRunCmdOutput, "third\n"}, {kRunCmdResult, "exit 0"}}));
  ::kill(left, SIGKILL);
}

TEST_F(AdminHelperTest, ARequestThatDoesNotFitIsAnsweredWithItsRepliesErrorPair) {
  const std::string fits(1024, 'a');
  const std::string tooLong(1025, 'a');
  const std::string longSetting(8193, 's');
  struct Case {
    const char* what;
    std::function<void(RawWizard&)> send;
    Reply reply;
  };
  const Case cases[] = {
      {"1024-byte argument",
       [&](RawWizard& w) {
         w.runCmd({"/bin/echo", fits});
       },
       {kRunCmdResult, "exit 0"}},
      {"1025-byte argument",
       [&](RawWizard& w) {
         w.runCmd({"/bin/echo", tooLong});
       },
       {kRunCmdResult, "error String exceeds maximum length|StringTooLongException"}},
      {"long setting name",
       [&](RawWizard& w) {
         w.svrSettings({{"Authentication", "x"}, {longSetting, "x"}});
       },
       {kSvrSettingsResult, "String exceeds maximum length|StringTooLongException"}},
      {"long setting value",
       [&](RawWizard& w) {
         w.svrSettings({{"Authentication", longSetting}});
       },
       {kSvrSettingsResult, "String exceeds maximum length|StringTooLongException"}},
      {"long source folder",
       [&](RawWizard& w) { w.copyApp(tooLong, "My.app"); },
       {kCopyAppResponse, "String exceeds maximum length"}},
      {"long bundle name",
       [&](RawWizard& w) { w.copyApp("/src", tooLong); },
       {kCopyAppResponse, "String exceeds maximum length"}},
  };
  startHelper();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.send(*wizard_);
    EXPECT_EQ(next(c.reply.name.c_str()), c.reply);
  }
  EXPECT_EQ(wizard_->named(kRunCmdOutput), (std::vector<Reply>{{kRunCmdOutput, fits + "\n"}}));
  // Nothing was written, and the channel still serves.
  EXPECT_EQ(yarl_test::readFile(settingsFile_), "<missing>");
  sync();
}

// A settings request of 3 MiB that arrives in pieces is read once it has
// arrived whole, not again from its start with each piece.
TEST_F(AdminHelperTest, ALongSettingsRequestIsReadOnceWhateverPiecesItComesIn) {
  constexpr int kSettings = 380;  // of 8 KiB each
  startHelper();
  const uint64_t before = helper_->channel().readerCalls();
  sendFillerSettings(kSettings, kMaxSetting);
  EXPECT_EQ(next(kSvrSettingsResult).text, "|");
  // Once, with the whole request.
  EXPECT_EQ(helper_->channel().readerCalls() - before, 1u);
  // The later value of one name is the one written.
  std::string last(kMaxSetting, 'v');
  last.replace(0, 3, std::to_string(kSettings - 1));
  EXPECT_EQ(yarl_test::readFile(settingsFile_), "Filler=" + last + "\n");
}

// A request longer than any the wizard sends is refused unread, and the
// helper goes on serving: a cancel behind it stops the command.  Its frame
// headers count as much as its fields, and root holds no more of it than
// about the bound, however it is framed (empty frames, which no writer
// sends, are refused once they outweigh the fields).
TEST_F(AdminHelperTest, ARequestFarLongerThanTheWizardsIsRefusedAndTheNextServed) {
  struct Case {
    const char* what;
    std::function<void()> send;
    const char* why;
  };
  const Case cases[] = {
      {"5 MiB of settings", [&] { sendFillerSettings(640, kMaxSetting); }, "longer than 4194304 bytes"},
      {"its name, then 5 MiB of empty frames", [&] { sendEmptyFrames(kSvrSettings, 5 << 20); },
       "its empty frames outweigh its payload"},
  };
  startHelper();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    yarl_test::LogCapture capture("Ipc:capture:30");
    wizard_->runCmd({"/bin/sh", "-c", "echo $$; exec sleep 60"});
    const pid_t pid = pidIn(next(kRunCmdOutput).text);
    ASSERT_TRUE(exists(pid));
    c.send();
    wizard_->send(RunCmdCancel{});
    sync();
    EXPECT_TRUE(runUntil([&] { return !exists(pid); }));
    EXPECT_TRUE(wizard_->named(kSvrSettingsResult).empty());
    EXPECT_TRUE(wizard_->named(kRunCmdResult).empty());
    EXPECT_EQ(yarl_test::readFile(settingsFile_), "<missing>");
    const std::vector<yarl_test::LogRecord> expected{
        {"Ipc", 0, std::string("AdminHelper: Message 'SvrSettings' refused: ") + c.why}};
    EXPECT_EQ(capture.records(), expected);
    // Root's buffer, grown by doubling, holds the bound and a frame.
    const auto* buffer = dynamic_cast<rdr::BufferedInStream*>(helper_->channel().ipc().inStream());
    ASSERT_NE(buffer, nullptr);
    EXPECT_LT(buffer->bufferSize(), 2 * (kMaxRequest + 32768));
  }
  // The helper serves a settings request again.
  wizard_->svrSettings({{"EnableAnalytics", "1"}});
  EXPECT_EQ(next(kSvrSettingsResult).text, "|");
}

// ---- The installed server ----

TEST_F(AdminHelperTest, CapabilityFeaturesComeFromTheCredentialsTheServerWroteOnJoining) {
  startHelper();
  wizard_->send(GetCapsFeatures{});
  EXPECT_EQ(next(kGetCapsFeaturesResult).text, "Server is not cloud joined| []");

  ::setenv("YARL_FAKE_SERVER_FEATURES", "SYSTEM_AUTH,alpha,ZETA", 1);
  const std::string token("join-token\x01\xff", 12);
  const std::string tokenFile = tmp_.write("svrToken", token, 0600);
  wizard_->runCmd({YARL_FAKE_INSTALLED_SERVER, "-service", "-joincloud", tokenFile});
  EXPECT_EQ(next(kRunCmdResult).text, "exit 0");
  EXPECT_EQ(yarl_test::readFile(config_ + "/joincloud.token"), token);
  wizard_->send(GetCapsFeatures{});
  // In byte order.
  EXPECT_EQ(next(kGetCapsFeaturesResult).text, "| [SYSTEM_AUTH,ZETA,alpha]");

  // A helper started now finds the server joined.
  stopHelper();
  startHelper();
  EXPECT_EQ(wizard_->replies, (std::vector<Reply>{{kHaveCloudCredsSvr, "1"}}));
}

TEST_F(AdminHelperTest, ARecordWithoutItsRequiredFieldsIsAFailureToReadIt) {
  yarl_test::LogCapture capture("AdminHelper:capture:100");
  hostedremoteaccess::SCredentialsData partial;
  partial.team.capsFeatures.insert(plat::CharArray("SYSTEM_AUTH"));
  hostedremoteaccess::CredentialsFile(&hostedremoteaccess::getProgramStore("yarlserver"), false).save(*partial.toBed());
  startHelper();
  EXPECT_EQ(wizard_->replies, (std::vector<Reply>{{kHaveCloudCredsSvr, "1"}}));
  wizard_->send(GetCapsFeatures{});
  const std::string text = next(kGetCapsFeaturesResult).text;
  EXPECT_EQ(text.rfind("Assertion 'serverId && serverName && ", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 17), "|AssertionFail []");
  ASSERT_FALSE(capture.from("AdminHelper").empty());
  const std::string line = capture.from("AdminHelper").back().text;
  EXPECT_EQ(line.rfind("Unable to read credentials: [AssertionFail] Assertion 'serverId && ", 0), 0u) << line;
}

TEST_F(AdminHelperTest, MoreFeaturesThanTheCountHoldsSendsTheFirst65535) {
  yarl_test::LogCapture capture("AdminHelper:capture:0");
  hostedremoteaccess::SCredentialsData creds;
  creds.serverId = plat::CharArray("id");
  creds.serverName = plat::CharArray("name");
  creds.serverSecret = plat::CharArray("secret");
  creds.team.id = plat::CharArray("team");
  creds.team.name = plat::CharArray("Team");
  creds.principal = plat::CharArray("principal");
  creds.principalPassword = plat::CharArray("password");
  creds.renewFrom = 0;
  for (int i = 0; i < 65536; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%05d", i);
    creds.team.capsFeatures.insert(plat::CharArray(name));
  }
  hostedremoteaccess::CredentialsFile(&hostedremoteaccess::getProgramStore("yarlserver"), false).save(*creds.toBed());
  startHelper();
  wizard_->send(GetCapsFeatures{});
  const std::string text = next(kGetCapsFeaturesResult).text;
  EXPECT_EQ(text.substr(0, 11), "| [f00000,f");
  EXPECT_EQ(text.substr(text.size() - 8), ",f65534]");
  EXPECT_EQ(text.size(), 3 + 65535 * 7u);
  EXPECT_EQ(capture.from("AdminHelper"),
            (std::vector<yarl_test::LogRecord>{
                {"AdminHelper", plat::LogSrc::kError, "65536 capability features, sending the first 65535"}}));
}

// The fake installed server listening on its control channel, for one
// test: it ends when its standard input closes.
class FakeServerListener {
 public:
  FakeServerListener() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    const char* program = YARL_FAKE_INSTALLED_SERVER;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execl(program, program, "-service", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_.reset(in[1]);
    output_.reset(out[0]);
    // "ready\n" once it listens.
    char line[6] = {};
    size_t got = 0;
    while (got < sizeof line) {
      ssize_t n = ::read(output_.get(), line + got, sizeof line - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ready_ = std::string(line, got) == "ready\n";
  }
  ~FakeServerListener() { (void)stop(); }

  bool ready() const { return ready_; }
  // The next `count` lines it prints, each waited for within the tests' bound.
  std::string lines(int count) {
    std::string text;
    while (count > 0) {
      pollfd entry{output_.get(), POLLIN, 0};
      int n = ::poll(&entry, 1, yarl_test::kRunUntilBoundMs);
      if (n < 0 && errno == EINTR) continue;
      char c;
      if (n <= 0 || ::read(output_.get(), &c, 1) != 1) return text + "(nothing more)";
      text += c;
      if (c == '\n') --count;
    }
    return text;
  }
  // Ends the server and answers the names of the messages it read, a line
  // each.
  std::string stop() {
    input_.reset();
    std::string seen;
    char buf[4096];
    for (;;) {
      ssize_t n = output_ ? ::read(output_.get(), buf, sizeof buf) : 0;
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
    output_.reset();
    if (pid_ > 0) {
      int status;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
    return seen;
  }

 private:
  pid_t pid_ = -1;
  plat::UniqueFd input_;
  plat::UniqueFd output_;
  bool ready_ = false;
};

TEST_F(AdminHelperTest, SettingsAreWrittenToTheServersFileAndTheServerIsToldToReload) {
  yarl_test::LogCapture capture("AdminHelper:capture:100");
  const std::string password(174, 'c');
  startHelper();
  // No server listening: the settings are written all the same.
  wizard_->svrSettings({{"EnableAnalytics", "1"}});
  EXPECT_EQ(next(kSvrSettingsResult).text, "|");
  EXPECT_EQ(yarl_test::readFile(settingsFile_), "EnableAnalytics=1\n");

  FakeServerListener server;
  ASSERT_TRUE(server.ready());
  // One setting per name in any case, with the later value.
  wizard_->svrSettings({{"Authentication", "YarlAuth"},
                        {"Password", password},
                        {"authentication", "SystemAuth"},
                        {"EnableAutoUpdateChecks", "0"}});
  EXPECT_EQ(next(kSvrSettingsResult).text, "|");
  const std::string written =
      "Authentication=SystemAuth\nEnableAnalytics=1\nEnableAutoUpdateChecks=0\nPassword=" + password + "\n";
  EXPECT_EQ(yarl_test::readFile(settingsFile_), written);
  EXPECT_EQ(server.lines(2), "verifyChannel\nreload\n");
  // None at all: nothing written, the server still told.
  wizard_->svrSettings({});
  EXPECT_EQ(next(kSvrSettingsResult).text, "|");
  EXPECT_EQ(server.lines(2), "verifyChannel\nreload\n");
  // A name the file cannot hold as it was sent, or a value cut short by a
  // NUL: nothing written, the server not told.  Every reread unescapes and
  // trims the whole line, so a backslash or white space at either end of a
  // name would make the next update write something else.
  struct Bad {
    std::string name;
    std::string value;
    const char* reply;
  };
  // clang-format off
  const Bad bads[] = {
      {"Bad=Name",                 "1",                     "Bad setting name|"},
      {"Bad\nName",                "1",                     "Bad setting name|"},
      {"Bad\rName",                "1",                     "Bad setting name|"},
      {"Bad\\nName",               "1",                     "Bad setting name|"},
      {"Bad\\",                    "1",                     "Bad setting name|"},
      {std::string("Bad\0Name", 8), "1",                     "Bad setting name|"},
      {std::string("\0", 1),       "1",                     "Bad setting name|"},
      {"",                         "1",                     "Bad setting name|"},
      {" EnableAnalytics",         "1",                     "Bad setting name|"},
      {"EnableAnalytics\t",        "1",                     "Bad setting name|"},
      {"\vName",                   "1",                     "Bad setting name|"},
      {"Name",                     std::string("1\0x", 3), "Bad setting value|"},
  };
  // clang-format on
  for (const Bad& bad : bads) {
    SCOPED_TRACE(testing::PrintToString(bad.name) + "=" + testing::PrintToString(bad.value));
    wizard_->svrSettings({{"EnableAnalytics", "0"}, {bad.name, bad.value}});
    EXPECT_EQ(next(kSvrSettingsResult).text, bad.reply);
  }
  EXPECT_EQ(yarl_test::readFile(settingsFile_), written);
  // A file that cannot be written fails the request; the server is told.
  const std::string missing = tmp_ / "missing";
  os::setConfigBase(missing.c_str());
  wizard_->svrSettings({{"EnableAnalytics", "0"}});
  const std::string failure = next(kSvrSettingsResult).text;
  EXPECT_NE(failure.find("|System-"), std::string::npos) << failure;
  os::setConfigBase(config_.c_str());
  EXPECT_EQ(server.lines(2), "verifyChannel\nreload\n");
  // Nothing more reached the server.
  EXPECT_EQ(server.stop(), "");
  EXPECT_EQ(yarl_test::readFile(config_ + "/ctrlcomms"),
            "verifyChannel\nreload\nverifyChannel\nreload\nverifyChannel\nreload\n");
  // The password reaches no log line.
  bool redacted = false;
  for (const yarl_test::LogRecord& record : capture.records()) {
    EXPECT_EQ(record.text.find(password), std::string::npos) << record.text;
    redacted = redacted || record.text == "Set 'Password'='<redacted>'";
  }
  EXPECT_TRUE(redacted);
}

TEST_F(AdminHelperTest, AnotherUserOnTheServersChannelCannotHoldBackTheSettingsResult) {
  // Like the system's temporary folder: anybody may make a folder there,
  // the server's before the server does.
  ASSERT_EQ(::chmod(tmp_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(channels_.c_str(), 01777), 0);
  const std::string dir = channels_ + "/.yarl-yarlservice";
  // The helper's main runs it in service mode.
  score::setCurrentMode(score::kService);
  const plat::ScopeExit userMode([] { score::setCurrentMode(score::kUser); });
  startHelper();
  struct Case {
    const char* name;
    yarl_test::ChannelSquatter::Kind kind;
    const char* held;  // how the squatter's hold ended
  };
  const Case cases[] = {
      {"a listener whose queue stays full", yarl_test::ChannelSquatter::kFullBacklog, "released"},
      {"channelCreds whose frames never end", yarl_test::ChannelSquatter::kEndlessCreds, "released read "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    yarl_test::ChannelSquatter squatter(dir + "/yarlserver.CtrlComms", c.kind, yarl_test::nobody());
    ASSERT_EQ(squatter.startup(), "ready");
    wizard_->svrSettings({{"EnableAnalytics", "1"}});
    EXPECT_EQ(next(kSvrSettingsResult).text, "|");
    // Answered while the squatter still held its channel, which nothing
    // reached.
    EXPECT_EQ(squatter.release(), c.held);
    std::filesystem::remove_all(dir);
  }
  EXPECT_EQ(yarl_test::readFile(settingsFile_), "EnableAnalytics=1\n");
}

// As many settings as a request's count holds are written at a cost linear
// in the request's length: one read and one rewrite of the file for all of
// them.  Written once per name, they take minutes, past the tests' one
// bound on the reply, which is generous for a slow, sanitized build.
TEST_F(AdminHelperTest, TheMostSettingsOneRequestHoldsAreWrittenInOneGo) {
  constexpr int kNames = 65535;
  startHelper();
  // Sent in pieces with the loop turned between them, as the helper reads
  // the request while it arrives.
  io::MsgIpc& ipc = wizard_->ipc();
  rdr::OutStream& out = ipc.writeMsg(kSvrSettings);
  out.writeU16(kNames);
  std::string expected;
  for (int i = 0; i < kNames; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "S%05d", i);
    const std::string value = std::to_string(kNames - i);
    out.writeString32(name);
    out.writeString32(value.c_str());
    expected += std::string(name) + "=" + value + "\n";
    if (i % 4096 != 4095) continue;
    ipc.out().flush();
    for (int turn = 0; turn < 8; ++turn) manager_.runLoop().runOnce(1);
  }
  ipc.out().endMsg(true);
  ASSERT_TRUE(yarl_test::runUntil(
      manager_.runLoop(), [&] { return !wizard_->named(kSvrSettingsResult).empty(); }, yarl_test::kRunUntilBound));
  EXPECT_EQ(wizard_->named(kSvrSettingsResult).back().text, "|");
  const std::string written = yarl_test::readFile(settingsFile_);
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
}

// ---- Application bundles ----

TEST_F(AdminHelperTest, CopyAppReplacesTheBundleInApplicationsAndRefusesNamesThatAreNotOne) {
  const std::string src = tmp_ / "src";
  const std::string apps = root_ + "/Applications";
  const std::string victim = tmp_ / "victim";
  for (const std::string& dir : {src, src + "/My.app", src + "/My.app/Contents", src + "/Link.app", apps + "/My.app",
                                 apps + "/Keep.app", victim})
    makeDir(dir);
  tmp_.write("src/My.app/Contents/Info", "new");
  tmp_.write("src/Link.app/Info", "linked");
  tmp_.write("root/Applications/My.app/stale", "old");
  tmp_.write("root/Applications/Keep.app/Info", "kept");
  tmp_.write("victim/precious", "precious");
  ASSERT_EQ(::symlink(victim.c_str(), (apps + "/Link.app").c_str()), 0);

  struct Case {
    std::string dir;
    std::string name;
    std::string response;
  };
  const Case cases[] = {
      {src, "My.app", ""},
      // A link in the way goes, not what it points at.
      {src + "/", "Link.app", ""},
      {src, "", "Bad application name"},
      {src, ".", "Bad application name"},
      {src, "..", "Bad application name"},
      {src, "Keep.app/Info", "Bad application name"},
      {src, "../Applications", "Bad application name"},
      {src, "Missing.app", "Copying app failed: exit code 1"},
  };
  startHelper();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir + " " + c.name);
    wizard_->copyApp(c.dir, c.name);
    EXPECT_EQ(next(kCopyAppResponse).text, c.response);
  }
  EXPECT_EQ(yarl_test::readFile(apps + "/My.app/Contents/Info"), "new");
  EXPECT_EQ(yarl_test::readFile(apps + "/My.app/stale"), "<missing>");
  EXPECT_EQ(yarl_test::readFile(apps + "/Link.app/Info"), "linked");
  EXPECT_EQ(yarl_test::readFile(victim + "/precious"), "precious");
  EXPECT_EQ(yarl_test::readFile(apps + "/Keep.app/Info"), "kept");
}

// Without an "/Applications" folder, "cp -a <bundle> /Applications" would
// make the bundle itself that folder (a system without one has no place
// for applications); a link in its place is not followed either.
TEST_F(AdminHelperTest, CopyAppNeedsTheApplicationsFolderItself) {
  const std::string src = tmp_ / "src";
  const std::string apps = root_ + "/Applications";
  const std::string elsewhere = tmp_ / "elsewhere";
  for (const std::string& dir : {src, src + "/My.app", elsewhere}) makeDir(dir);
  tmp_.write("src/My.app/Info", "new");
  ASSERT_EQ(::rmdir(apps.c_str()), 0);

  struct Case {
    const char* what;
    std::function<void()> make;
    std::string response;
  };
  const std::string missing = "lstat(" + apps + "): " + std::strerror(ENOENT) + " (" + std::to_string(ENOENT) + ")";
  const std::string notFolder = "lstat(" + apps + "): " + std::strerror(ENOTDIR) + " (" + std::to_string(ENOTDIR) + ")";
  const Case cases[] = {
      {"none", [] {}, missing},
      {"a link to a folder", [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), apps.c_str()), 0); }, notFolder},
      {"a file", [&] { tmp_.write("root/Applications", "x"); }, notFolder},
  };
  startHelper();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    std::filesystem::remove_all(apps, ignored);
    c.make();
    wizard_->copyApp(src, "My.app");
    EXPECT_EQ(next(kCopyAppResponse).text, c.response);
    EXPECT_EQ(yarl_test::readFile(apps + "/Info"), "<missing>");
    EXPECT_EQ(yarl_test::readFile(elsewhere + "/My.app/Info"), "<missing>");
  }
}

// ---- The helper program ----

TEST_F(AdminHelperTest, TheHelperProgramServesItsPipeHandlesItsLastRequestAndEndsWith0WhenThePipeCloses) {
  yarl_test::LogCapture capture("Admin:capture:100");
  const std::string home = tmp_ / "home";
  makeDir(home);
  // Root's server, as the helper sees it after product initialisation.
  const std::string serverDir = home + "/.yarl/config.d";
  const std::string shown = serverDir + "/showexistingstatus";
  ::setenv("YARL_FAKE_SERVER_DIR", serverDir.c_str(), 1);

  struct Case {
    Layout layout;
    // The wizard closes the pipe while a command prints without pause,
    // so the helper's next write finds it closed; else just after the
    // last request.
    bool streaming;
  };
  const Case cases[] = {
      {Layout::kDescriptor3, false},
      {Layout::kDescriptor3, true},
      {Layout::kElevation, false},
      {Layout::kElevation, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(layoutName(c.layout)) + (c.streaming ? ", streaming" : ", last request"));
    ::unlink(shown.c_str());
    capture.clear();
    startProgram(c.layout, home);
    adminLog().setChannel(&wizard_->ipc(), true, -1);
    ASSERT_TRUE(runUntil([&] { return !wizard_->replies.empty(); }));
    EXPECT_EQ(wizard_->replies[0], (Reply{kHaveCloudCredsSvr, "0"}));
    wizard_->send(GetCapsFeatures{});
    EXPECT_EQ(next(kGetCapsFeaturesResult).text, "Server is not cloud joined| []");
    // The helper's log lines reach the wizard's log.
    EXPECT_TRUE(runUntil([&] {
      for (const yarl_test::LogRecord& r : capture.from("Admin"))
        if (r.text == "AdminHelper: read message GetCapsFeatures") return true;
      return false;
    }));
    // Nothing the copy prints reaches the channel, and a bundle name that
    // looks like an option is a name ("--help" from an empty folder is a
    // relative path that is not there).
    wizard_->copyApp("", "--help");
    EXPECT_EQ(next(kCopyAppResponse).text, "Copying app failed: exit code 1");
    wizard_->send(GetCapsFeatures{});
    EXPECT_EQ(next(kGetCapsFeaturesResult).text, "Server is not cloud joined| []");

    if (c.streaming) {
      wizard_->runCmd({"/usr/bin/yes"});
      EXPECT_EQ(next(kRunCmdOutput).text.substr(0, 2), "y\n");
      EXPECT_EQ(programExit(), 0);
    } else {
      // The last request goes just before the wizard closes the pipe.
      wizard_->runCmd({YARL_FAKE_INSTALLED_SERVER, "-service", "-showexistingstatus"});
      EXPECT_EQ(programExit(), 0);
      EXPECT_EQ(yarl_test::readFile(shown), "showexistingstatus\n");
    }
    stopHelper();
  }
}

// One field of /proc/<pid>/<file> ("name: value" lines), or -1.
int64_t procField(pid_t pid, const char* file, const std::string& name) {
  std::istringstream lines(yarl_test::readFile("/proc/" + std::to_string(pid) + "/" + file));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(name + ":", 0) == 0) return std::atoll(line.c_str() + name.size() + 1);
  return -1;
}

// The state letter of a process ('S' sleeping, 'R' running, ...), or 0.
char procState(pid_t pid) {
  const std::string text = yarl_test::readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() ? 0 : text[paren + 2];
}

TEST_F(AdminHelperTest, OutputTheWizardDoesNotTakeWaitsInTheCommandsPipeNotInTheHelper) {
  const std::string home = tmp_ / "home";
  makeDir(home);
  const std::string pidFile = tmp_ / "writer.pid";
  struct Case {
    const char* what;
    // Writes the id of the process that prints without pause to the file
    // named by $1.
    const char* script;
    std::vector<Reply> results;
  };
  const Case cases[] = {
      {"the command", "echo $$ >\"$1\"; exec /usr/bin/yes", {}},
      // It prints on after the command's exit, whose result goes on its
      // way.
      {"what the command left running", "/usr/bin/yes & echo $! >\"$1\"", {{kRunCmdResult, "exit 0"}}},
  };
  // All a writer has written once it and the helper have come to rest,
  // with the wizard taking nothing: its pipe, the helper's untaken output
  // and the socket between them together hold no more.
  constexpr int64_t kHeld = 4 << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(pidFile.c_str());
    startProgram(Layout::kDescriptor3, home);
    ASSERT_TRUE(runUntil([&] { return !wizard_->replies.empty(); }));
    wizard_->runCmd({"/bin/sh", "-c", c.script, "sh", pidFile});
    // From here on the loop does not turn until the writer and the helper
    // have both come to rest, or the writer has written more than kHeld.
    const auto deadline = std::chrono::steady_clock::now() + yarl_test::kRunUntilBound;
    pid_t writer = 0;
    while (writer <= 0 || procField(writer, "io", "wchar") < 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the writer never started";
      ::usleep(10000);
      writer = pidIn(yarl_test::readFile(pidFile));
    }
    int64_t written = -1;
    for (int still = 0; still < 3;) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no rest after " << written << " bytes";
      ::usleep(20000);
      const int64_t now = procField(writer, "io", "wchar");
      ASSERT_GE(now, 0) << "the writer has gone";
      if (now > kHeld) {
        written = now;
        break;
      }
      const bool resting = procState(writer) == 'S' && procState(program_->pid()) == 'S';
      still = resting && now == written ? still + 1 : 0;
      written = now;
    }
    EXPECT_LE(written, kHeld);

    // Once the wizard takes it, the output flows again, past all that was
    // held, and the helper still serves the channel.
    size_t seen = 0;
    size_t taken = 0;
    EXPECT_TRUE(runUntil([&] {
      for (; seen < wizard_->replies.size(); ++seen)
        if (wizard_->replies[seen].name == kRunCmdOutput) taken += wizard_->replies[seen].text.size();
      return taken > static_cast<size_t>(written) + (4 << 20);
    }));
    wizard_->send(RunCmdCancel{});
    ::kill(writer, SIGKILL);
    sync();
    EXPECT_EQ(wizard_->named(kRunCmdResult), c.results);
    stopHelper();
  }
}

TEST_F(AdminHelperTest, StartedWithoutRootTheHelperEndsBeforeTouchingThePipe) {
  // Folders the unprivileged user can reach.
  ASSERT_EQ(::chmod(tmp_.c_str(), 0711), 0);
  const std::string home = tmp_ / "nobody";
  makeDir(home);
  const yarl_test::User nobody = yarl_test::nobody();
  ASSERT_EQ(::chown(home.c_str(), nobody.uid, nobody.gid), 0);

  // The program where that user can reach it, wherever the build lies.
  const yarl_test::ReachableProgram program = yarl_test::reachableProgram(tmp_ / "program");
  os::LaunchConfig cfg = helperLaunch(home, root_, channels_);
  cfg.args[0] = plat::CharArray(program.program.c_str());
  cfg.env[plat::CharArray("LD_LIBRARY_PATH")] = plat::CharArray(program.libraries.c_str());
  cfg.runAsUid = nobody.uid;
  cfg.env[plat::CharArray("HOME")] = plat::CharArray(home.c_str());
  os::LaunchProcess process(cfg);
  int stderrFd = 2;
  plat::UniqueFd errors(process.pipeForChild(false, stderrFd));
  plat::UniqueFd pipe = process.socketPairForChildren(cfg.childDescriptors);
  (void)process.launch();
  int code = -1;
  ASSERT_TRUE(process.waitForExit(code, yarl_test::kRunUntilBoundMs));
  EXPECT_EQ(code, 1);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(errors.get(), buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  // The assertion's text, its place (the source path as the build names
  // it) and nothing more.
  EXPECT_EQ(text.rfind("Assertion 'geteuid() == 0' failed at ", 0), 0u) << text;
  EXPECT_NE(text.find("libs/qoSetup/helper/AdminHelper.cpp:"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_EQ(text.back(), '\n');
  // Nothing was ever written to the pipe.
  EXPECT_EQ(::read(pipe.get(), buf, sizeof buf), 0);
}

}  // namespace

// One settings request answered by the admin helper, by how many names it
// sets.
//
// BM_Settings_Request_Ours/names:N: the helper (qoSetup::AdminHelper, in
// this process) on one end of a socket pair and a wizard's channel on the
// other, both on the benchmark thread's loop.  Each iteration sends one
// "SvrSettings" of N distinct names, each with a value of its own for that
// iteration (so every name is written), in pieces with the loop turned
// between them, and waits for "SvrSettingsResult": the request read, its
// names checked, the settings file read, changed and rewritten, and the
// running server asked to reload (there is none: the attempt fails at
// once).  The file starts each iteration with the previous iteration's N
// names.  One iteration is one request answered.
//
// per_setting is the time per name.  The file read and rewritten once per
// request keeps it flat from 1,024 to 65,535 names; rewritten once per name
// the time grows with the square of N (minutes at 65,535).

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "libs/qoSetup/helper/AdminHelper.h"
#include "libs/qoSetup/helper/AdminHelperMessages.h"
#include "qocore/base/io/Ipc.h"
#include "qocore/base/io/mac/IoRunLoopManager.h"
#include "qocore/base/os/AppDirs.h"
#include "qocore/base/os/AppInfo.h"
#include "qocore/base/os/IoFromFd.h"
#include "qocore/base/rdr/FramedOutStream.h"
#include "qocore/base/rdr/OutStream.h"

namespace {

namespace admin_protocol = qoSetup::admin_protocol;

// Counts the helper's answers to settings requests.
struct Wizard : io::MsgIpc::Callback, io::MsgIpc::Reader {
  Wizard() {
    ipc.setReader(admin_protocol::kSvrSettingsResult, this);
    ipc.setReader(admin_protocol::kHaveCloudCredsSvr, this);
  }
  ~Wizard() override {
    if (ipc.attached()) ipc.detach(false);
  }
  bool readMsg(const char* name, rdr::InStream& in, io::MsgIpc&) override {
    if (std::string(name) != admin_protocol::kSvrSettingsResult) return true;
    if (admin_protocol::SvrSettingsResult::read(in).error.message.c_str()[0]) abort();
    ++answered;
    return true;
  }
  void closed(io::MsgIpc&) override { abort(); }

  io::MsgIpc ipc{this, "AdminHelperClient", false, false};
  int64_t answered = 0;
};

// A folder of its own for the helper's files, removed at the end.
struct TempFolder {
  TempFolder() {
    char pattern[] = "/tmp/settings_bench.XXXXXX";
    if (!mkdtemp(pattern)) abort();
    path = pattern;
    std::filesystem::create_directory(path + "/config.d");
    std::filesystem::create_directory(path + "/tmp");
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::string path;
};

void BM_Settings_Request_Ours(benchmark::State& state) {
  const int names = static_cast<int>(state.range(0));
  TempFolder folder;
  os::init("vuzovuvivovevada_helper", "Corvane", "yarl", nullptr, nullptr);
  const std::string config = folder.path + "/config.d";
  const std::string channels = folder.path + "/tmp";
  os::setConfigBase(config.c_str());
  os::setTempDir(channels.c_str());
  io::IoRunLoopManager manager;
  {
    int sp[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) abort();
    qoSetup::AdminHelper helper(os::ioFromFd(sp[1]));
    Wizard wizard;
    wizard.ipc.attach(os::ioFromFd(sp[0]));
    const auto turn = [&] {
      for (int i = 0; i < 8; ++i) manager.runLoop().runOnce(1);
    };
    int64_t round = 0;
    for (auto _ : state) {
      ++round;
      rdr::OutStream& out = wizard.ipc.writeMsg(admin_protocol::kSvrSettings);
      out.writeU16(static_cast<uint16_t>(names));
      for (int i = 0; i < names; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "S%05d", i);
        out.writeString32(name);
        out.writeString32(std::to_string(round * 100000 + i).c_str());
        if (i % 4096 == 4095) {
          wizard.ipc.out().flush();
          turn();
        }
      }
      wizard.ipc.out().endMsg(true);
      while (wizard.answered < round) manager.runLoop().runOnce(-1);
    }
  }
  os::setTempDir(nullptr);
  os::setConfigBase(nullptr);
  const double settings = static_cast<double>(state.iterations()) * names;
  state.counters["per_setting"] =
      benchmark::Counter(settings, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Settings_Request_Ours)->ArgName("names")->Arg(1024)->Arg(16384)->Arg(65535)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// One large request on the named-message channel against reading the same
// bytes straight from the socket, measured in the same run.
//
// BM_Ipc_LargeRequest_*: a settings request ("SvrSettings", the admin
// helper's own message type) of about N MiB, values of 8 KiB each, framed
// as the channel frames it, goes over a socket pair from a writer thread
// in 64 KiB writes, so it arrives in the pieces the socket's buffer lets
// through; the writer sends one request per iteration, when asked.  Ours
// reads it with a channel on the benchmark thread's loop whose reader
// takes every field (SvrSettings::read, as the helper does); the channel
// has no length bound, so a reader that blocks on the first pieces is
// called again once the last frame is in.  The reference reads the same
// bytes from the socket into a buffer.  One iteration is one request
// received.
//
// The times are the benchmark thread's CPU time: the reader's work, not
// the writer's, whichever core each runs on.  A reader read again from its
// start with every piece costs time quadratic in the length (tens of
// seconds for 9 MiB); read once, the cost per byte stays flat from 1 to
// 16 MiB (per_byte), within a small factor of the raw read at each size.
// reader_calls is the reader's calls per request: at most two, one when
// the request was all in before its first call.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "libs/qoSetup/helper/AdminHelperMessages.h"
#include "qocore/base/io/FdIo.h"
#include "qocore/base/io/Ipc.h"
#include "qocore/base/io/mac/IoRunLoopManager.h"
#include "qocore/base/rdr/FramedOutStream.h"
#include "qocore/base/rdr/MemOutStream.h"

namespace {

namespace admin_protocol = qoSetup::admin_protocol;

// What one write of the writer thread hands the socket.
constexpr size_t kWriteSize = 64 * 1024;

// The request of about `mib` MiB as the channel puts it on the wire: its
// frames, the message name first.
std::vector<uint8_t> encodeRequest(int64_t mib) {
  const size_t valueSize = admin_protocol::kMaxSetting;
  const int64_t count = (mib << 20) / static_cast<int64_t>(valueSize + 16);
  admin_protocol::SvrSettings request;
  std::string value(valueSize, 'v');
  for (int64_t i = 0; i < count; ++i) {
    const std::string index = std::to_string(i);
    value.replace(0, index.size(), index);
    request.settings.push_back({plat::CharArray("Filler"), plat::SecretText(value.c_str())});
  }
  rdr::MemOutStream memory;
  rdr::OutStreamV4 framed(&memory);
  framed.startMsg();
  framed.writeString8(admin_protocol::SvrSettings::kName);
  request.write(framed);
  framed.endMsg(true);
  return std::vector<uint8_t>(memory.data(), memory.data() + memory.length());
}

void makeBlockingSocketPair(int fds[2]) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) abort();
}

// Writes the request in kWriteSize writes each time it is asked to, so
// that each iteration receives exactly one; once stopped, shuts its end
// for writing.
class Writer {
 public:
  Writer(int fd, const std::vector<uint8_t>& request) : thread_([this, fd, &request] { run(fd, request); }) {}
  ~Writer() {
    stop_ = true;
    go_.release();
    thread_.join();
  }
  void send() { go_.release(); }

 private:
  void run(int fd, const std::vector<uint8_t>& request) {
    for (;;) {
      go_.acquire();
      if (stop_) break;
      for (size_t done = 0; done < request.size();) {
        const size_t want = std::min(kWriteSize, request.size() - done);
        const ssize_t n = write(fd, request.data() + done, want);
        if (n <= 0) abort();
        done += static_cast<size_t>(n);
      }
    }
    shutdown(fd, SHUT_WR);
  }

  std::atomic<bool> stop_{false};
  std::counting_semaphore<> go_{0};
  std::thread thread_;
};

void countBytes(benchmark::State& state, size_t requestSize) {
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(requestSize);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["per_byte"] = benchmark::Counter(bytes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Takes every field of each request, as the helper's reader does.
struct RequestReader : io::MsgIpc::Reader {
  bool readMsg(const char*, rdr::InStream& in, io::MsgIpc&) override {
    const admin_protocol::SvrSettings request = admin_protocol::SvrSettings::read(in);
    if (request.settings.empty()) abort();
    ++received;
    return true;
  }
  int64_t received = 0;
};

void BM_Ipc_LargeRequest_Ours(benchmark::State& state) {
  const std::vector<uint8_t> request = encodeRequest(state.range(0));
  int sp[2];
  makeBlockingSocketPair(sp);
  io::IoRunLoopManager m;
  RequestReader reader;
  io::MsgIpc ipc(nullptr, "LargeRequest", false, true);
  ipc.setReader(admin_protocol::SvrSettings::kName, &reader);
  ipc.attach(new io::FdIo(sp[0], true, false, -1, -1, true));
  {
    Writer writer(sp[1], request);
    for (auto _ : state) {
      writer.send();
      const int64_t target = reader.received + 1;
      while (reader.received < target) m.runLoop().runOnce(-1);
    }
    state.counters["reader_calls"] = static_cast<double>(ipc.readerCalls()) / static_cast<double>(reader.received);
  }
  close(sp[1]);
  countBytes(state, request.size());
}
BENCHMARK(BM_Ipc_LargeRequest_Ours)->ArgName("MiB")->Arg(1)->Arg(4)->Arg(16);

void BM_Ipc_LargeRequest_RawSocket(benchmark::State& state) {
  const std::vector<uint8_t> request = encodeRequest(state.range(0));
  int sp[2];
  makeBlockingSocketPair(sp);
  std::vector<uint8_t> buffer(request.size());
  auto readRequest = [&] {
    for (size_t done = 0; done < buffer.size();) {
      const ssize_t n = read(sp[0], buffer.data() + done, buffer.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  };
  {
    Writer writer(sp[1], request);
    for (auto _ : state) {
      writer.send();
      if (!readRequest()) abort();
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  close(sp[0]);
  close(sp[1]);
  countBytes(state, request.size());
}
BENCHMARK(BM_Ipc_LargeRequest_RawSocket)->ArgName("MiB")->Arg(1)->Arg(4)->Arg(16);

}  // namespace

BENCHMARK_MAIN();

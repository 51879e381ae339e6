// TCP connectors against real loopback listeners.  Host names come from a
// scripted resolver installed as the thread's resolver, and the stagger
// between addresses runs on the replaceable clock, so a race is decided by
// the test rather than by the machine's speed.

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qocore/base/io/IpResolver.h"
#include "qocore/base/io/TcpConnector.h"
#include "qocore/base/io/TcpIo.h"
#include "qocore/base/io/mac/IoRunLoopManager.h"
#include "qocore/base/io/tests/ThreadCount.h"
#include "qocore/base/loc/Localize.h"
#include "qocore/base/plat/Time.h"
#include "qocore/base/plat/UniqueFd.h"
#include "testing/ConnectionRecorder.h"
#include "testing/RunUntil.h"

namespace {

// Fake monotonic time that readTcpClock reports; SetUp zeroes it and tests move it in kTicksPerMs
// steps, so stagger timers fire only when a test advances it.
plat::TimeValue tcpNow = 0;
// Ignores the requested value and always reports that the clock did not jump.
plat::TimeValue readTcpClock(plat::TimeValue, bool* jumped) {
  if (jumped) *jumped = false;
  return tcpNow;
}

// Counts entries in /proc/self/fd other than "." and "..", returning -1 if the directory can't be
// opened; the descriptor opendir itself holds is included, which cancels out when two counts are
// compared.
int openFdCount() {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
  closedir(dir);
  return n;
}

// A listening socket on a loopback address and an ephemeral port.
struct PortListener {
  // backlog 0 plus one queued connection that nobody accepts leaves the
  // listener dropping every further SYN: connects to it stay in progress.
  PortListener(const char* address, bool hang = false) {
    io::IpInfo where(address, 0);
    fd.reset(socket(where.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_TRUE(fd);
    const int on = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    EXPECT_EQ(bind(fd.get(), where.sockAddr(), where.length()), 0) << errno;
    // A hanging listener gets backlog 0 so that the filler below fills its queue.
    EXPECT_EQ(listen(fd.get(), hang ? 0 : 8), 0);
    info = io::IpInfo(fd.get(), true);
    if (hang) {
      filler.reset(socket(where.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
      // A blocking connect that returns 0 once the connection is queued; it is never accepted, so
      // it keeps the queue full for the listener's lifetime.
      EXPECT_EQ(connect(filler.get(), info.sockAddr(), info.length()), 0) << errno;
    }
  }
  // Zero-timeout poll: POLLIN on a listening socket means a connection waits to be accepted, and
  // since none is accepted the answer stays true once set.
  bool hasConnection() {
    pollfd p{fd.get(), POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }
  int port() const { return info.port(); }

  plat::UniqueFd fd;
  plat::UniqueFd filler;
  io::IpInfo info;
};

// An address on which nobody listens.
io::IpInfo closedPort(const char* address) {
  // Binds and listens only to obtain a free port, then returns a copy of the address; the probe's
  // destructor closes the socket, leaving nothing listening there.
  PortListener probe(address);
  io::IpInfo info = probe.info;
  return info;
}

// Answers from a script, always from a 0 ms timer.
class ScriptedResolver : public io::IpResolver, public plat::Timer::Callback {
 public:
  using Callback = io::IpResolver::Callback;

  // Logs "host/family" for the tests to check and ignores the port; the answer always comes from
  // the 0 ms timer, never from inside resolve.
  void resolve(Callback* cb, const char* host, int, int family) override {
    asked.push_back(std::string(host) + "/" + std::to_string(family));
    queue.push_back({cb, host});
    timer.start(0);
  }
  // Nulls matching callbacks instead of erasing them, so pendingCount stays the same until the
  // timer drains the queue; every call is counted, matched or not.
  void cancel(Callback* cb) override {
    cancels++;
    for (auto& q : queue) {
      if (q.cb == cb) q.cb = nullptr;
    }
  }
  int pendingCount() const override { return static_cast<int>(queue.size()); }
  bool timerExpired(plat::Timer*) override {
    // Callbacks run from a moved-out copy, so a callback that calls resolve appends to the fresh
    // queue rather than to the vector being iterated.
    auto due = std::move(queue);
    queue.clear();
    for (auto& q : due) {
      if (!q.cb) continue;
      auto it = answers.find(q.host);
      if (it != answers.end()) {
        q.cb->resolved(this, it->second);
      } else {
        // Hosts missing from answers fail with EAI_NONAME, the same exception
        // FailuresReachTheCaller formats for its expected message.
        q.cb->failed(this, io::GetAddrInfoException("getaddrinfo", EAI_NONAME));
      }
    }
    return false;
  }

  struct Request {
    Callback* cb;
    std::string host;
  };
  std::map<std::string, std::vector<io::IpInfo>> answers;
  std::vector<Request> queue;
  std::vector<std::string> asked;
  int cancels = 0;
  plat::Timer timer{this};
};

// Records the outcome, and a system failure's error number and the text
// the connector gives for it.
struct TcpReceiver : yarl_test::ConnectionRecorder {
  // Only a SystemException fills error and localisedText; any other failure leaves error at 0,
  // which the lookup case expects.
  void failed(io::IoConnector& connector, const plat::Exception& e) override {
    ConnectionRecorder::failed(connector, e);
    if (auto* s = dynamic_cast<const plat::SystemException*>(&e)) {
      error = s->error();
      // A null text from localisedError is stored as an empty string.
      const char* localised = io::TcpAddrConnector::localisedError(*s);
      localisedText = localised ? localised : "";
    }
  }
  int error = 0;
  std::string localisedText;
};

class TcpConnectorTest : public testing::Test {
 protected:
  void SetUp() override {
    tcpNow = 0;
    previousClock_ = plat::setMonotonicClock(&readTcpClock);
    // Host lookups by connectors on this thread go to the scripted resolver; TearDown clears it
    // before anything else is destroyed.
    io::TcpConnector::setThreadResolver(&resolver_);
  }
  // Io and connector go first, while the resolver manager and run loop they may use still exist;
  // the real clock comes back last.
  void TearDown() override {
    io::TcpConnector::setThreadResolver(nullptr);
    receiver_.io.reset();
    connector_.reset();
    io::IpResolverMgr::shutdown();
    manager_.reset();
    plat::setMonotonicClock(previousClock_);
  }

  template <typename Pred>
  bool runUntil(Pred done) {
    return yarl_test::runUntil(manager_->runLoop(), done);
  }
  // Serves what the loop has now, waiting a little for the kernel to pass
  // loopback events on; asserts nothing about time.
  void settle() {
    // Five rounds of up to 20 ms of real time each, to let loopback events arrive; the fake clock
    // does not move.
    for (int i = 0; i < 5; i++) manager_->runLoop().runOnce(20);
  }

  std::unique_ptr<io::IoRunLoopManager> manager_ = std::make_unique<io::IoRunLoopManager>();
  ScriptedResolver resolver_;
  TcpReceiver receiver_;
  std::unique_ptr<io::TcpConnector> connector_;
  plat::MonotonicClockFn previousClock_ = nullptr;
};

TEST_F(TcpConnectorTest, ALiteralAddressConnectsWithoutAResolverThread) {
  // With no thread resolver, a literal address must connect without a lookup; thread counts before
  // and after are compared.
  io::TcpConnector::setThreadResolver(nullptr);
  struct Case {
    const char* address;
    bool secure;
  };
  // Only exactly 127.0.0.1 and ::1 count as loopback.
  const Case cases[] = {{"127.0.0.1", true}, {"::1", true}, {"127.0.0.2", false}};
  const int threads = io_test::threadCountOnceAt(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    PortListener listener(c.address);
    // Fresh recorder per case, so events and io from the previous case don't carry over.
    receiver_ = {};
    connector_ = std::make_unique<io::TcpConnector>(c.address, listener.port());
    connector_->start(&receiver_);
    // The outcome must come from the run loop, not synchronously inside start.
    EXPECT_TRUE(receiver_.events.empty()) << "reported inside start";
    ASSERT_TRUE(runUntil([&] { return !receiver_.events.empty(); }));
    ASSERT_EQ(receiver_.events, std::vector<std::string>{"connected"});
    // secureTransport is expected only for the cases marked secure.
    EXPECT_EQ(receiver_.io->flags().count("secureTransport"), c.secure ? 1u : 0u);
    EXPECT_EQ(std::string(receiver_.io->resolvedPeerEndpoint().c_str()), listener.info.endpointText());
    EXPECT_TRUE(listener.hasConnection());
  }
  EXPECT_EQ(io_test::threadCountOnceAt(threads), threads);
}

TEST_F(TcpConnectorTest, AddressesRaceTenMillisecondsApartAndTheLoserIsClosed) {
  struct Case {
    const char* name;
    bool firstHangs;
    // Fake milliseconds the clock must pass before the second address is
    // tried.
    int staggerMs;
  };
  const Case cases[] = {
      // The first attempt is still connecting: the second starts when its
      // 10 ms are up and wins.
      {"first pending", true, 10},
      // The first attempt has been refused: the second starts at once.
      {"first refused", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortListener second("127.0.0.1");
    std::unique_ptr<PortListener> first;
    // By default the first address is a closed ::1 port, so that attempt is refused; the hanging
    // case replaces it with a listener whose connects stay in progress.
    io::IpInfo firstAddress = closedPort("::1");
    if (c.firstHangs) {
      first = std::make_unique<PortListener>("::1", true);
      firstAddress = first->info;
    }
    resolver_.answers["dual.test"] = {firstAddress, second.info};
    // Baseline taken after both listeners exist, so the later count differs only by the
    // connector's sockets.
    const int fds = openFdCount();
    receiver_ = {};
    connector_ = std::make_unique<io::TcpConnector>("dual.test", second.port());
    connector_->start(&receiver_);
    settle();
    // Family 0: the connector asks for any address family.
    EXPECT_EQ(resolver_.asked.back(), "dual.test/0");
    if (c.staggerMs > 0) {
      EXPECT_TRUE(receiver_.events.empty());
      EXPECT_FALSE(second.hasConnection()) << "second address tried before its turn";
      // For staggerMs 10 the clock moves 9 ms, the second address must still be untried, and the
      // last 1 ms makes it due; runUntil then lets its timer fire.
      tcpNow += (c.staggerMs - 1) * plat::kTicksPerMs;
      settle();
      EXPECT_FALSE(second.hasConnection()) << "second address tried before its turn";
      tcpNow += plat::kTicksPerMs;
    }
    ASSERT_TRUE(runUntil([&] { return !receiver_.events.empty(); }));
    ASSERT_EQ(receiver_.events, std::vector<std::string>{"connected"});
    EXPECT_EQ(std::string(receiver_.io->resolvedPeerEndpoint().c_str()), second.info.endpointText());
    EXPECT_EQ(std::string(receiver_.io->peerEndpoint().c_str()), "dual.test:" + std::to_string(second.port()));
    EXPECT_TRUE(second.hasConnection());
    // The losing attempt's socket is closed: only the winner's is open.
    EXPECT_EQ(openFdCount(), fds + 1);
    receiver_.io.reset();
    connector_.reset();
  }
}

TEST_F(TcpConnectorTest, FailuresReachTheCaller) {
  const io::IpInfo closed4 = closedPort("127.0.0.1");
  const io::IpInfo closed6 = closedPort("::1");
  resolver_.answers["refused.test"] = {closed6, closed4};
  struct Case {
    const char* host;
    int error;
    const char* localisedKey;
    std::string message;
  };
  // Formats the very exception the resolver raises, so the failure message can be compared
  // exactly.
  char lookupText[plat::Exception::kMsgSize];
  io::GetAddrInfoException("getaddrinfo", EAI_NONAME).format(lookupText);
  const Case cases[] = {
      // Every address refused: the last refusal is reported.
      {"refused.test", ECONNREFUSED, "io_error_tcp_connrefused", ""},
      // The lookup's failure as the resolver gave it.
      {"nowhere.test", 0, nullptr, std::string("failed:") + lookupText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    receiver_ = {};
    connector_ = std::make_unique<io::TcpConnector>(c.host, 80);
    connector_->start(&receiver_);
    ASSERT_TRUE(runUntil([&] { return !receiver_.events.empty(); }));
    ASSERT_EQ(receiver_.events.size(), 1u);
    EXPECT_EQ(receiver_.error, c.error);
    if (c.localisedKey) {
      EXPECT_EQ(receiver_.localisedText, loc::translate(c.localisedKey));
      // Refusals report an event text containing "connect" along with the localised error.
      EXPECT_NE(receiver_.events[0].find("connect"), std::string::npos) << receiver_.events[0];
    } else {
      EXPECT_EQ(receiver_.events[0], c.message);
    }
  }
}

TEST_F(TcpConnectorTest, DestroyingTheConnectorWhileResolvingCancelsTheRequest) {
  connector_ = std::make_unique<io::TcpConnector>("slow.test", 80);
  connector_->start(&receiver_);
  // Destroying the connector while its lookup is queued must call cancel exactly once.
  connector_.reset();
  EXPECT_EQ(resolver_.cancels, 1);
  // The timer then fires with a nulled callback, so nothing reaches the receiver.
  settle();
  EXPECT_TRUE(receiver_.events.empty());
}

TEST_F(TcpConnectorTest, SynchronousConnectAndEndpointText) {
  PortListener listener("::1");
  const std::string endpoint = "[::1]:" + std::to_string(listener.port());
  // The bracketed endpoint gives host "::1" and its own port, which the test expects instead of
  // 5900.
  std::unique_ptr<io::TcpConnector> connector = io::TcpConnector::fromEndpoint(endpoint.c_str(), 5900);
  EXPECT_STREQ(connector->host(), "::1");
  EXPECT_EQ(connector->port(), listener.port());
  // connect() blocks until connected and returns an owned Io; ::1 gets secureTransport here too.
  std::unique_ptr<io::Io> io(connector->connect());
  EXPECT_EQ(io->flags().count("secureTransport"), 1u);
  EXPECT_TRUE(listener.hasConnection());

  const io::IpInfo closed = closedPort("127.0.0.1");
  io::TcpConnector refused("127.0.0.1", closed.port());
  try {
    // The result is deleted in case connect returns instead of throwing; a refusal should throw a
    // SystemException with ECONNREFUSED.
    delete refused.connect();
    ADD_FAILURE() << "connected to a closed port";
  } catch (const plat::SystemException& e) {
    EXPECT_EQ(e.error(), ECONNREFUSED);
  }
}

// methodName(false) and the default stay "Direct TCP" in every locale; only methodName(true)
// follows the io_tcp_connection_type translation.
TEST_F(TcpConnectorTest, MethodNameIsDirectTcpInEveryLanguage) {
  io::TcpConnector connector("example.test", 80);
  loc::TransMap* map = loc::TransMap::pushThreadMap();
  for (const char* locale : {"de", "fr", "en"}) {
    SCOPED_TRACE(locale);
    loc::Localize::instance().setLocales({locale}, map);
    EXPECT_STREQ(connector.methodName(false).c_str(), "Direct TCP");
    EXPECT_STREQ(connector.methodName().c_str(), "Direct TCP");
    EXPECT_STREQ(connector.methodName(true).c_str(), loc::translate("io_tcp_connection_type"));
  }
  // The map from pushThreadMap is deleted by the test once all locales are checked.
  delete map;
}

}  // namespace

// Requests end to end against scripted HTTP servers on 127.0.0.1, over the
// client's connection pool, and through a real HTTP proxy.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qocore/base/http/HttpClient.h"
#include "qocore/base/http/HttpError.h"
#include "qocore/base/http/HttpRequest.h"
#include "qocore/base/http/ProxySettings.h"
#include "qocore/base/io/tests/ProxyTestSupport.h"
#include "testing/DaemonProcess.h"
#include "testing/FileFixtures.h"
#include "testing/ScriptedServer.h"

namespace {

using yarl_test::ScriptedServer;

// The owner of one request: records the statuses it was asked about and
// the outcome, and counts the reports.
struct RequestOwner : http::HttpCallback {
  // Records every status the request asks about, then answers with `accept`; when that is false
  // the request ends Rejected and onFailed gets an "HTTP status 302 (Found)" failure of type
  // "HttpStatus302".
  bool acceptStatus(http::HttpRequest&, int32_t status) override {
    statuses.push_back(status);
    return accept;
  }
  // Counts the report and copies the response body byte for byte when there is one; with
  // deleteInCallback set, the request is destroyed from inside its own callback, which the
  // time-out test relies on.
  void onSucceeded(http::HttpRequest& r) override {
    reports++;
    outcome = "ok";
    if (http::SharedBody b = r.responseBody()) body.assign(reinterpret_cast<const char*>(b->data()), b->count());
    if (deleteInCallback) request.reset();
  }
  // Keeps the failure's text and type name, which the tests compare with strings such as "Error
  // reading response: Bad first line" and "HttpParse".
  void onFailed(http::HttpRequest&, const plat::Exception& e) override {
    reports++;
    outcome = e.str();
    type = e.typeName();
    if (deleteInCallback) request.reset();
  }

  bool accept = true;
  bool deleteInCallback = false;
  // Held here, not by the fixture, so that a callback can reset it.
  std::unique_ptr<http::HttpRequest> request;
  std::vector<int32_t> statuses;
  // Success and failure both count, so an expected value of 1 shows that a request reported
  // exactly once.
  int reports = 0;
  std::string outcome;
  std::string type;
  std::string body;
};

// A response head and body sent in the given pieces, with a pause between
// them so that the client reads each on its own.
ScriptedServer::Script respond(std::vector<std::string> pieces, std::string* request = nullptr) {
  // The lambda copies the pieces, so the script can run after the caller's vector is gone; the
  // request head goes to `request` when one was given.
  return [pieces, request](ScriptedServer::Conn& c) {
    // Only the head is read; any request body is left unread by this script.
    const std::string head = c.readUntil("\r\n\r\n");
    if (request) *request = head;
    for (const std::string& piece : pieces) {
      c.send(piece);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The server ends the connection, so an idle pooled one goes too.
  };
}

// Every byte on its own.
std::vector<std::string> bytewise(const std::string& text) {
  std::vector<std::string> out;
  // Builds a one-character string, so "0\r\n\r\n" becomes five pieces, each followed by the 2 ms
  // pause.
  for (char c : text) out.emplace_back(1, c);
  return out;
}

// Runs on the fake clock of ProxyTest and keeps one client, and with it one connection pool, for
// all requests of a test.
class HttpRequestTest : public proxy_test::ProxyTest {
 protected:
  void SetUp() override {
    ProxyTest::SetUp();
    // The fake clock starts at one second of ticks rather than at zero.
    proxy_test::fakeNow = plat::kTicksPerSecond;
  }
  void TearDown() override {
    // The request goes before the pool is closed, settle() lets the loop handle the closes, and
    // the proxy source is cleared so that a FixedSource on a test's stack is no longer installed
    // once the test ends.
    owner_.request.reset();
    client_.closeConnections();
    settle();
    http::ProxySettings::instance().setSource(nullptr);
    ProxyTest::TearDown();
  }
  std::string url(const ScriptedServer& server, const char* path = "/p") {
    return "http://" + server.endpoint() + path;
  }
  // Starts a request and runs the loop until its owner heard of it.
  void run(const std::string& u, const char* method = "GET") {
    // The scripts serve one exchange per connection unless a test says
    // otherwise.
    if (!reuse_) client_.closeConnections();
    // A fresh owner, so counts, statuses and body from the previous run cannot leak into this one;
    // the assignment also destroys the previous request.
    owner_ = RequestOwner();
    owner_.request = client_.createRequest(method, u.c_str());
    // Applied before start, so that headers, limits and time-outs a test sets are already in force
    // when the request runs.
    configure_(*owner_.request);
    owner_.request->start(&owner_);
    runUntil([&] { return owner_.reports > 0; });
  }

  // Built without a connector factory, unlike the client in AConnectionThatCannotYieldIsRefused,
  // which supplies its own.
  http::NativeHttpClient client_{nullptr};
  // While false, run() closes pooled connections first, so each run opens a connection of its own
  // and meets the server's next script.
  bool reuse_ = false;
  RequestOwner owner_;
  std::function<void(http::HttpRequest&)> configure_ = [](http::HttpRequest&) {};
};

TEST_F(HttpRequestTest, ContentLengthBodyAndTheRequestHead) {
  std::string head;
  // The body arrives as "hel" and then "lo", so Content-Length must be counted across two reads.
  ScriptedServer server({respond({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: 1\r\n\r\nhel", "lo"}, &head)});
  configure_ = [](http::HttpRequest& r) { r.addHeader("X-Extra", "yes"); };
  run(url(server, "/path?q=1"));
  EXPECT_EQ("ok", owner_.outcome);
  EXPECT_EQ("hello", owner_.body);
  EXPECT_EQ(1, owner_.reports);
  http::HttpRequest& r = *owner_.request;
  EXPECT_EQ(http::HttpRequest::Succeeded, r.state());
  EXPECT_EQ(200, r.statusCode());
  // The header was sent as "X-A"; looking it up as "x-a" shows the header map ignores case.
  EXPECT_STREQ("1", r.responseHeaders().at(plat::CharArray("x-a")).c_str());
  int32_t total = 0;
  // With a Content-Length, progress returns the 5 bytes read and sets total to the announced 5.
  EXPECT_EQ(5, r.progress(&total));
  EXPECT_EQ(5, total);
  EXPECT_GE(r.connectTime(), r.startTime());
  EXPECT_GE(r.sendTime(), r.startTime());
  EXPECT_GE(r.endTime(), r.sendTime());
  // Headers in case-insensitive name order.
  EXPECT_EQ(0u, head.find("GET /path?q=1 HTTP/1.1\r\nHost: " + server.endpoint() + "\r\nUser-Agent: ")) << head;
  // X-Extra comes last, right before the blank line, after Host and User-Agent in name order.
  EXPECT_NE(std::string::npos, head.find("\r\nX-Extra: yes\r\n\r\n")) << head;
}

TEST_F(HttpRequestTest, ChunkedBodies) {
  struct Case {
    const char* coding;
    const char* body;
    const char* expect;  // the body, or the failure
  };
  // clang-format off
  const Case cases[] = {
      {"chunked", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world"},
      {"Chunked ", "A\r\n0123456789\r\n0\r\n\r\n", "0123456789"},
      {"chunked", "5\nhello\r\n0\n\n", "hello"},
      {"chunked", "0\r\n\r\n", ""},
      {"chunked", "5;name=value\r\nhello\r\n0\r\n\r\n", "Error reading response: Unsupported chunk size"},
      {"chunked", "5 \r\nhello\r\n0\r\n\r\n", "Error reading response: Unsupported chunk size"},
      {"chunked", "-5\r\nhello\r\n0\r\n\r\n", "Error reading response: Unsupported chunk size"},
      {"chunked", "\r\nhello\r\n0\r\n\r\n", "Error reading response: Unsupported chunk size"},
      {"chunked", "80000000\r\n", "Error reading response: Unsupported chunk size"},
      {"chunked", "5\r\nhelloXY0\r\n\r\n", "Error reading response: Invalid chunked encoding"},
      {"chunked", "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                  "000000000000000000000000005\r\n", "Error reading response: Chunk size too long"},
      {"gzip, chunked", "0\r\n\r\n", "Error reading response: Unsupported Transfer-Encoding: gzip, chunked"},
  };
  // clang-format on
  std::vector<ScriptedServer::Script> scripts;
  for (const Case& c : cases) {
    // One byte per read, so every parser state is split at every possible boundary.
    std::vector<std::string> pieces = bytewise(c.body);
    pieces.insert(pieces.begin(),
                  std::string("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: ") + c.coding + "\r\n\r\n");
    scripts.push_back(respond(pieces));
  }
  ScriptedServer server(std::move(scripts));
  // The cases run in the order of the scripts, one connection each, because reuse_ is false.
  for (const Case& c : cases) {
    run(url(server));
    EXPECT_EQ(1, owner_.reports);
    if (owner_.outcome == "ok")
      EXPECT_EQ(c.expect, owner_.body) << c.body;
    else
      EXPECT_EQ(c.expect, owner_.outcome) << c.body;
    int32_t total = 0;
    (void)owner_.request->progress(&total);
    // A chunked body has no length known in advance, so the total stays -1.
    EXPECT_EQ(-1, total);
  }

  // Both lengths at once are read chunked, but the server may have meant
  // the other one, and be out of step with the client: the connection is
  // not used again, so that a second request on it cannot be answered by
  // whatever the server makes of the rest.
  ScriptedServer smuggler({[](ScriptedServer::Conn& c) {
                             c.readUntil("\r\n\r\n");
                             c.send(
                                 "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 "5\r\nhello\r\n0\r\n\r\n");
                             // Answers only if a second request head arrives on the same
                             // connection; an empty read means the client sent none.
                             if (!c.readUntil("\r\n\r\n").empty())
                               c.send("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nsmuggled");
                           },
                           respond({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfresh"})});
  // The fixture no longer closes the pool, so only the client's own refusal keeps the connection
  // from being reused.
  reuse_ = true;
  run(url(smuggler));
  EXPECT_EQ("hello", owner_.body);
  run(url(smuggler));
  EXPECT_EQ("fresh", owner_.body);
  // A connect time shows the second request opened a new connection; a reused one reports -1, as
  // KeepAliveReuseThroughThePool checks.
  EXPECT_NE(-1, owner_.request->connectTime());
  owner_.request.reset();
  client_.closeConnections();
  smuggler.wait();
  // Two accepted connections: the first was not offered to the second request.
  EXPECT_EQ(2, smuggler.accepted());
}

TEST_F(HttpRequestTest, TrailersJoinTheResponseHeaders) {
  // After the last chunk come the trailers X-B: 2 and X-A: 3.
  ScriptedServer server({respond(
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-A: 1\r\n\r\n3\r\nabc\r\n0\r\nX-B: 2\r\nX-A: 3\r\n\r\n"})});
  run(url(server));
  ASSERT_EQ("ok", owner_.outcome);
  EXPECT_EQ("abc", owner_.body);
  const plat::CaseMap& headers = owner_.request->responseHeaders();
  EXPECT_STREQ("2", headers.at(plat::CharArray("X-B")).c_str());
  // A repeated name is joined with a comma, the header's value first and the trailer's second.
  EXPECT_STREQ("1,3", headers.at(plat::CharArray("X-A")).c_str());
}

TEST_F(HttpRequestTest, LengthsAndTheBodyLimit) {
  struct Case {
    const char* head;
    int32_t limit;
    const char* expect;
    int32_t received;  // body bytes taken in
  };
  // clang-format off
  const Case cases[] = {
      {"Content-Length: 10", 10, "ok", 10},
      // Refused before any body byte is read.
      {"Content-Length: 11", 10, "Error reading response: Maximum body size of 10 bytes exceeded", 0},
      // Refused at the chunk that would pass the limit.
      {"Transfer-Encoding: chunked", 10, "Error reading response: Maximum body size of 10 bytes exceeded", 6},
      {"Content-Length: 10x", 100, "Error reading response: Unsupported response: no length", 0},
      {"Content-Length: -1", 100, "Error reading response: Unsupported response: no length", 0},
      {"Content-Length: 2147483648", 100, "Error reading response: Unsupported response: no length", 0},
      {"X-No-Length: 1", 100, "Error reading response: Unsupported response: no length", 0},
  };
  // clang-format on
  std::vector<ScriptedServer::Script> scripts;
  for (const Case& c : cases)
    scripts.push_back(respond({std::string("HTTP/1.1 200 OK\r\n") + c.head +
                               "\r\nConnection: close\r\n\r\n6\r\n012345\r\n5\r\n67890\r\n0\r\n\r\n"}));
  ScriptedServer server(std::move(scripts));
  for (const Case& c : cases) {
    // configure_ is replaced for each case, so each request gets that case's limit before it
    // starts.
    configure_ = [&](http::HttpRequest& r) { r.setMaxBodySize(c.limit); };
    run(url(server));
    EXPECT_EQ(c.expect, owner_.outcome) << c.head;
    // progress(nullptr) returns the body bytes taken without reporting a total.
    EXPECT_EQ(c.received, owner_.request->progress(nullptr)) << c.head;
  }
}

TEST_F(HttpRequestTest, StatusesGoToTheOwner) {
  ScriptedServer server({
      respond({"HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 2\r\n\r\nno"}),
      respond({"HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 3\r\n\r\nyes"}),
      respond({"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n",
               "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}),
      respond({"HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n"}),
      respond({"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n"}),
  });
  owner_.accept = false;
  owner_ = RequestOwner();
  owner_.accept = false;
  // Started by hand rather than through run(), which would replace the owner with a fresh one
  // whose accept is true again.
  owner_.request = client_.createRequest("GET", url(server).c_str());
  owner_.request->start(&owner_);
  runUntil([&] { return owner_.reports > 0; });
  EXPECT_EQ("HTTP status 302 (Found)", owner_.outcome);
  EXPECT_EQ("HttpStatus302", owner_.type);
  // A status the owner refuses ends the request Rejected, not Failed.
  EXPECT_EQ(http::HttpRequest::Rejected, owner_.request->state());

  run(url(server));
  EXPECT_EQ("ok", owner_.outcome);
  EXPECT_EQ("yes", owner_.body);
  // The 302 was accepted and is the final answer: its body "yes" is delivered and only that status
  // was asked about.
  EXPECT_EQ(std::vector<int32_t>{302}, owner_.statuses);

  // Interim answers are read and dropped; only the final status is asked.
  run(url(server));
  EXPECT_EQ("ok", owner_.outcome);
  EXPECT_EQ("ok", owner_.body);
  EXPECT_EQ(std::vector<int32_t>{200}, owner_.statuses);
  // The Link header of the 103 interim answer does not join the final headers.
  EXPECT_EQ(0u, owner_.request->responseHeaders().count(plat::CharArray("Link")));

  // No body after a 204 or for HEAD, whatever the length says.
  run(url(server));
  // The 204 announces 9 bytes but sends none; the request still succeeds without waiting for them.
  EXPECT_EQ("ok", owner_.outcome);
  // The fifth script also announces 9 bytes and sends none; HEAD takes no body either.
  run(url(server), "HEAD");
  EXPECT_EQ("ok", owner_.outcome);
  EXPECT_EQ("", owner_.body);
}

TEST_F(HttpRequestTest, KeepAliveReuseThroughThePool) {
  // Serves three requests on one connection; the fourth must find a new one and meets the second
  // script.
  auto twoRequests = [](ScriptedServer::Conn& c) {
    c.readUntil("\r\n\r\n");
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none");
    c.readUntil("\r\n\r\n");
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo");
    // The third asks to close: this connection ends here.
    c.readUntil("\r\n\r\n");
    c.send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nthree");
    c.peerClosed();
  };
  ScriptedServer server({twoRequests, respond({"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfour"})});
  reuse_ = true;
  run(url(server));
  EXPECT_EQ("one", owner_.body);
  EXPECT_NE(-1, owner_.request->connectTime());
  run(url(server));
  EXPECT_EQ("two", owner_.body);
  // -1 means no connect happened: the pooled connection carried this request.
  EXPECT_EQ(-1, owner_.request->connectTime());
  // An HTTP/1.0 answer always ends the connection.
  run(url(server));
  EXPECT_EQ("three", owner_.body);
  run(url(server));
  EXPECT_EQ("four", owner_.body);
  // The fourth request connected anew, since the 1.0 answer had ended the previous connection.
  EXPECT_NE(-1, owner_.request->connectTime());
  owner_.request.reset();
  client_.closeConnections();
  server.wait();
  // Three requests on the first connection and one on the second.
  EXPECT_EQ(2, server.accepted());
}

TEST_F(HttpRequestTest, CloseConnectionAsked) {
  std::string head;
  ScriptedServer server({respond({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}, &head),
                         respond({"HTTP/1.1 200 OK\r\nConnection: keep-alive, Close\r\nContent-Length: 2\r\n\r\nok"})});
  reuse_ = true;
  // Asks for a "Connection: close" header and keeps this connection out of the pool.
  configure_ = [](http::HttpRequest& r) { r.setCloseConnection(); };
  run(url(server));
  EXPECT_EQ("ok", owner_.body);
  EXPECT_NE(std::string::npos, head.find("\r\nConnection: close\r\n")) << head;
  // Not pooled: the next request connects anew, and the answer's own
  // "close" among other tokens ends that connection too.
  configure_ = [](http::HttpRequest&) {};
  run(url(server));
  EXPECT_EQ("ok", owner_.body);
  EXPECT_NE(-1, owner_.request->connectTime());
  owner_.request.reset();
  server.wait();
  // The second answer's "keep-alive, Close" is matched as a token list without regard to case, so
  // its connection ends too.
  EXPECT_EQ(2, server.accepted());
}

TEST_F(HttpRequestTest, RequestBodyLargerThanTheOutputBuffer) {
  // 3 MiB, more than the output buffer holds, so the body must be written over several rounds.
  const std::string payload(3 * 1024 * 1024, 'b');
  std::string received;
  ScriptedServer server({[&](ScriptedServer::Conn& c) {
    const std::string head = c.readUntil("\r\n\r\n");
    // Reads exactly the payload's size, so a short or long body shows in the comparison.
    received = c.read(payload.size());
    c.send("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
  }});
  configure_ = [&](http::HttpRequest& r) {
    r.setBody("application/octet-stream",
              plat::Buffer(reinterpret_cast<const unsigned char*>(payload.data()), static_cast<int>(payload.size())));
  };
  run(url(server), "POST");
  EXPECT_EQ("ok", owner_.outcome);
  server.wait();
  EXPECT_EQ(payload.size(), received.size());
  // EXPECT_TRUE on == keeps a failure from printing 3 MiB of text.
  EXPECT_TRUE(received == payload);
}

TEST_F(HttpRequestTest, FailuresOfTheConnection) {
  ScriptedServer server({
      [](ScriptedServer::Conn& c) {
        c.readUntil("\r\n\r\n");
        // Only 9 of the 100 announced bytes; after 20 ms the first script resets the connection
        // and the second just closes it, and both reach the owner as read errors.
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.resetOnClose();
      },
      [](ScriptedServer::Conn& c) {
        c.readUntil("\r\n\r\n");
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part");
      },
      [](ScriptedServer::Conn& c) {
        c.readUntil("\r\n\r\n");
        // A four-digit status does not parse as a first line.
        c.send("HTTP/1.1 2000 OK\r\n\r\n");
        c.peerClosed();
      },
  });
  run(url(server));
  EXPECT_EQ(1, owner_.reports);
  EXPECT_EQ(0u, owner_.outcome.find("Error reading response: ")) << owner_.outcome;
  EXPECT_EQ(http::HttpRequest::Failed, owner_.request->state());
  run(url(server));
  EXPECT_EQ(0u, owner_.outcome.find("Error reading response: ")) << owner_.outcome;
  run(url(server));
  EXPECT_EQ("Error reading response: Bad first line", owner_.outcome);
  EXPECT_EQ("HttpParse", owner_.type);

  // Nobody listens any more.
  const int closedPort = yarl_test::freeLoopbackPort();
  // No server listens on this port, so the connect fails, and no end time is recorded.
  run("http://127.0.0.1:" + std::to_string(closedPort) + "/");
  EXPECT_EQ(0u, owner_.outcome.find("Error connecting: ")) << owner_.outcome;
  EXPECT_EQ(-1, owner_.request->endTime());
}

// The request reads its body a round's share at a time and yields the
// rest, so a connection that cannot yield its input is refused before
// anything is sent, the request failing with the error that says so.
TEST_F(HttpRequestTest, AConnectionThatCannotYieldIsRefused) {
  // Claims it cannot yield input; its display name appears in the error text.
  struct Unyielding : io::IoWrapper {
    using io::IoWrapper::IoWrapper;
    bool canYieldInput() override { return false; }
    plat::CharArray displayName() override { return plat::CharArray("unyielding"); }
  };
  // Hands on each connection its inner connector makes in one.
  struct Wrapping : io::IoConnectorBase, io::IoConnected {
    explicit Wrapping(std::unique_ptr<io::IoConnector> inner) : inner(std::move(inner)) {}
    void run() override { inner->start(this); }
    void cancel() override { inner.reset(); }
    // Each connection the inner connector makes is handed on wrapped as Unyielding.
    void connected(io::IoConnector&, io::Io* io) override { IoConnectorBase::connected(new Unyielding(io, nullptr)); }
    void failed(io::IoConnector&, const plat::Exception& error) override { IoConnectorBase::failed(error); }
    std::unique_ptr<io::IoConnector> inner;
  };
  // Used for the https URL below, so every connection the client makes goes through the wrapper.
  struct Factory : http::SslConnectorFactory {
    std::unique_ptr<io::IoConnector> createConnector(std::unique_ptr<io::IoConnector> inner, const char*) override {
      return std::make_unique<Wrapping>(std::move(inner));
    }
  };
  // Starts as "(no connection)", so an empty string at the end shows the server accepted a
  // connection but got no request head.
  std::string received = "(no connection)";
  ScriptedServer server({[&received](ScriptedServer::Conn& c) { received = c.readUntil("\r\n\r\n"); }});
  http::NativeHttpClient client(std::make_unique<Factory>());
  owner_ = RequestOwner();
  owner_.request = client.createRequest("GET", ("https://" + server.endpoint() + "/p").c_str());
  owner_.request->start(&owner_);
  runUntil([&] { return owner_.reports > 0; });
  EXPECT_EQ(owner_.outcome, "HttpRequest needs a connection that can yield its input; unyielding cannot");
  EXPECT_EQ(http::HttpRequest::Failed, owner_.request->state());
  owner_.request.reset();
  client.closeConnections();
  settle();
  server.wait();
  EXPECT_EQ(received, "");
}

TEST_F(HttpRequestTest, TimeOuts) {
  const auto silent = [](ScriptedServer::Conn& c) {
    c.readUntil("\r\n\r\n");
    c.peerClosed();
  };
  ScriptedServer server({
      silent,
      silent,
      [](ScriptedServer::Conn& c) {
        c.readUntil("\r\n\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
      },
  });
  configure_ = [](http::HttpRequest& r) { r.setTimeout(1000); };
  owner_ = RequestOwner();
  owner_.request = client_.createRequest("GET", url(server).c_str());
  configure_(*owner_.request);
  owner_.request->start(&owner_);
  // The clock moves only once the request is in Sending, so the time-out is already armed.
  runUntil([&] { return owner_.request->state() == http::HttpRequest::Sending; });
  settle();
  advanceMs(999);
  EXPECT_EQ(0, owner_.reports);
  // 999 + 2 = 1001 ms passes the 1000 ms limit, and the request fails.
  advanceMs(2);
  runUntil([&] { return owner_.reports > 0; });
  EXPECT_EQ("Timed out fetching resource", owner_.outcome);
  EXPECT_EQ(http::HttpRequest::Failed, owner_.request->state());

  // A new value keeps counting from when the time-out was armed.
  owner_ = RequestOwner();
  owner_.request = client_.createRequest("GET", url(server).c_str());
  owner_.request->setTimeout(1000);
  owner_.request->start(&owner_);
  runUntil([&] { return owner_.request->state() == http::HttpRequest::Sending; });
  advanceMs(500);
  owner_.request->setTimeout(2000);
  // The 2000 ms limit counts from when it was armed: 500 + 1400 = 1900 ms is still short of it,
  // and 200 more, 2100 ms, passes it.
  advanceMs(1400);
  EXPECT_EQ(0, owner_.reports);
  advanceMs(200);
  runUntil([&] { return owner_.reports > 0; });
  EXPECT_EQ("Timed out fetching resource", owner_.outcome);

  // No time-out at all: the clock may run on.
  owner_ = RequestOwner();
  owner_.deleteInCallback = true;
  owner_.request = client_.createRequest("GET", url(server).c_str());
  // With -1, even 100000 ms on the fake clock does not end the request; the third script answers
  // after 50 real milliseconds.
  owner_.request->setTimeout(-1);
  owner_.request->start(&owner_);
  advanceMs(100000);
  runUntil([&] { return owner_.reports > 0; });
  EXPECT_EQ("ok", owner_.outcome);
  EXPECT_EQ("ok", owner_.body);
  // The owner deleted the request inside its callback.
  EXPECT_EQ(nullptr, owner_.request);
}

// A proxy source the test installs.
struct FixedSource : http::ProxySettingsSource {
  // A fixed proxy address with empty credentials and a system flag of 0.
  plat::CharArray proxyServer() override { return plat::CharArray(server.c_str()); }
  plat::CharArray userName(int, const char*) override { return plat::CharArray(); }
  plat::CharArray password() override { return plat::CharArray(); }
  uint8_t systemFlag() override { return 0; }
  std::string server;
};

TEST_F(HttpRequestTest, ThroughARealHttpProxy) {
  yarl_test::TempDir dir;
  const int proxyPort = yarl_test::freeLoopbackPort();
  // No ConnectPort line: the proxy tunnels to any port.
  const std::string config = "Port " + std::to_string(proxyPort) +
                             "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nLogLevel Critical\nLogFile \"" +
                             (dir / "proxy.log") + "\"\n";
  const std::string file = dir.write("proxy.conf", config);
  // The daemon is started on proxyPort and reported running only once it is up; the test stops if
  // not.
  yarl_test::DaemonProcess proxy({"/usr/bin/tinyproxy", "-d", "-c", file}, proxyPort);
  ASSERT_TRUE(proxy.running()) << "tinyproxy did not start (scripts/deps.sh installs it)";

  std::string head;
  ScriptedServer server({[&](ScriptedServer::Conn& c) {
    head = c.readUntil("\r\n\r\n");
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nproxied");
    // The second request head arrives on the same connection through the proxy.
    head += c.readUntil("\r\n\r\n");
    c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nagain\r\n0\r\n\r\n");
  }});
  FixedSource source;
  source.server = "http://127.0.0.1:" + std::to_string(proxyPort);
  http::ProxySettings::instance().setSource(&source);
  reuse_ = true;
  run(url(server));
  EXPECT_EQ("ok", owner_.outcome);
  EXPECT_EQ("proxied", owner_.body);
  // The tunnel is pooled like any connection.
  run(url(server));
  EXPECT_EQ("again", owner_.body);
  // -1 shows the second request used the pooled proxy connection.
  EXPECT_EQ(-1, owner_.request->connectTime());
  // The origin server sees the path alone, "GET /p", as sent through a tunnel.
  EXPECT_EQ(0u, head.find("GET /p HTTP/1.1\r\n")) << head;
}

}  // namespace

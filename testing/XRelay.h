#pragma once
// yarl_test::XRelay: a display of its own that relays every client's
// connection to a real X server byte for byte, and can stop relaying one
// connection's requests from a chosen one on, as a server that stops
// answering that client there would look to it (a server stopped or hung,
// or held by another client's grab): what the client sent before the stop
// is answered, nothing after it, until the test resumes the relay or the
// relay's own hold ends.  It names each request it relays ("InternAtom
// WM_PROTOCOLS", "QueryExtension BIG-REQUESTS", "XKEYBOARD 8"), an
// extension's by the name its QueryExtension asked.
//
//   yarl_test::Xvfb server;
//   yarl_test::XRelay relay(server, {.connection = 1, .request = "QueryExtension BIG-REQUESTS"});
//   ... open relay.display() ...
//   EXPECT_TRUE(relay.resume());   // still held when the open ended
//
// Its display's number is the first free one from 500 on (an abstract
// socket only); it speaks to the server over the server's own socket.  A
// client's byte order is read from its set-up request.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "testing/RunUntil.h"

namespace yarl_test {

class Xvfb;

class XRelay {
 public:
  // Where relaying stops: at the `index`th request (from 0, the set-up
  // not counted) of the `connection`th connection (from 0, in the order
  // they came), or, when `request` is given, at its first request of that
  // name from the `index`th on; for at most `hold`, by default the tests'
  // one bound, which only a client that waits for the stopped connection
  // reaches.  A connection of -1 never stops.
  struct Stop {
    int connection = -1;
    size_t index = 0;
    std::string request{};
    std::chrono::milliseconds hold = kRunUntilBound;
    // When not 0, no request is held: the stop is the first reply to a
    // request so named (from the `index`th on) that is longer than
    // `replyBytes`, of which only that many bytes are relayed.  The rest,
    // and everything the server sends that connection after it, wait as
    // held requests do (a server stopped in the middle of its answer);
    // the connection's requests go on.
    size_t replyBytes = 0;
    // Connections (numbered as above) closed as soon as they come, as a
    // server that has no room for another client closes them.
    std::vector<int> refused{};
  };

  // Throws std::runtime_error when it cannot listen.  Without a stop it
  // relays everything.
  explicit XRelay(const Xvfb& server);
  XRelay(const Xvfb& server, Stop stop);
  // To the server of this machine's display `displayNumber`.
  XRelay(int displayNumber, Stop stop);
  // Stops relaying and closes every connection.
  ~XRelay();
  XRelay(const XRelay&) = delete;
  XRelay& operator=(const XRelay&) = delete;

  // ":N".
  const std::string& display() const;

  // Relays what was held from now on.  True when the stop was reached and
  // was still holding; false when it was never reached or its hold had
  // ended by itself.
  bool resume();
  // Whether the stop was reached.
  bool stopped() const;
  // Whether a reply was cut (Stop::replyBytes): its first bytes relayed,
  // the rest held.
  bool cut() const;
  // Sends the `connection`th client `bytes` as if the server had sent
  // them, after what the server sent it so far (a server that sends what
  // no request asked, or stops in the middle of it).  False when that
  // connection is not open.
  bool inject(size_t connection, std::string bytes);
  // Waits until every client has closed its connection, so that
  // requests() names all they sent; false when one is still open after
  // `limit`.
  bool waitUntilClosed(std::chrono::milliseconds limit) const;
  // The names of the requests each connection sent so far, held ones
  // included, one list per connection in the order they came.
  std::vector<std::vector<std::string>> requests() const;
  // The names of the requests each connection had answered so far (the
  // server's reply relayed), in the order answered.
  std::vector<std::vector<std::string>> answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace yarl_test

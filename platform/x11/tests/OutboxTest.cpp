// The outbox of an X connection against a real server: which request
// replaces which, that nothing it sends waits for a server that reads
// nothing, and a broken connection left alone.  How answers are handed on
// is the inbox's (InboxTest.cpp).

#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "platform/x11/Inbox.h"
#include "platform/x11/Outbox.h"
#include "platform/x11/Xcb.h"
#include "qocore/base/plat/ScopeExit.h"
#include "testing/RunUntil.h"
#include "testing/XClient.h"
#include "testing/Xvfb.h"

namespace outbox_tests {
namespace {

using namespace x11::request;

// The bound of a wait for the server: the tests' one bound
// (testing/RunUntil.h), which only a hang reaches.
constexpr auto kOutboxHang = yarl_test::kRunUntilBound;

// A request as the tables write it: its kind and window.
std::string describe(const x11::Request& request) {
  return std::visit(
      [](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        std::string name = std::is_same_v<T, Geometry>        ? "Geometry"
                           : std::is_same_v<T, PropertyValue> ? "PropertyValue"
                           : std::is_same_v<T, Activate>      ? "Activate"
                           : std::is_same_v<T, Raise>         ? "Raise"
                           : std::is_same_v<T, Focus>         ? "Focus"
                           : std::is_same_v<T, Map>           ? "Map"
                           : std::is_same_v<T, Unmap>         ? "Unmap"
                           : std::is_same_v<T, SendEvent>     ? "SendEvent"
                                                              : "other";
        if constexpr (std::is_same_v<T, PropertyValue>)
          return name + "(" + std::to_string(r.window) + "," + std::to_string(r.property) + "=" + r.data + ")";
        else if constexpr (std::is_same_v<T, Geometry>)
          return name + "(" + std::to_string(r.window) + "," + std::to_string(r.area.x) + ")";
        else if constexpr (requires { r.window; })
          return name + "(" + std::to_string(r.window) + ")";
        else
          return name;
      },
      request);
}

class OutboxTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new yarl_test::Xvfb(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { connection_ = x11::Connection::open(server_->display().c_str(), kOutboxHang); }

  static inline yarl_test::Xvfb* server_ = nullptr;
  x11::Connection connection_;
};

// Which later request replaces which earlier one still waiting: a
// window's state in place, a raise, an activation or the focus at the
// end, neither across a map or unmap of its window nor onto another
// window's, and a window's place never ahead of its size hints made
// before it.
TEST_F(OutboxTest, ALaterRequestReplacesAnEarlierOneAsItsKindSays) {
  constexpr xcb_window_t a = 1, b = 2;
  constexpr xcb_atom_t title = XCB_ATOM_WM_NAME, klass = XCB_ATOM_WM_CLASS, hints = XCB_ATOM_WM_NORMAL_HINTS;
  const auto property = [](xcb_window_t w, xcb_atom_t p, const char* value) {
    return PropertyValue{w, p, XCB_ATOM_STRING, 8, value};
  };
  struct Case {
    const char* name;
    std::vector<x11::Request> made;
    std::vector<std::string> queued;
  };
  const Case cases[] = {
      {"a place replaces the window's place in its own place",
       {Geometry{a, {1, 0, 5, 5}}, Map{b}, Geometry{a, {2, 0, 5, 5}}},
       {"Geometry(1,2)", "Map(2)"}},
      {"a place made after new size hints goes after them, the earlier place dropped",
       {Geometry{a, {1, 0, 5, 5}}, property(a, hints, "h"), Map{b}, Geometry{a, {2, 0, 9, 9}}},
       {"PropertyValue(1,40=h)", "Map(2)", "Geometry(1,2)"}},
      {"hints made after a place stay in their own place, behind it",
       {property(a, hints, "g"), Geometry{a, {1, 0, 5, 5}}, property(a, hints, "h"), Geometry{a, {2, 0, 9, 9}}},
       {"PropertyValue(1,40=h)", "Geometry(1,2)"}},
      {"another window's hints do not hold a place back",
       {Geometry{a, {1, 0, 5, 5}}, property(b, hints, "h"), Geometry{a, {2, 0, 9, 9}}},
       {"Geometry(1,2)", "PropertyValue(2,40=h)"}},
      {"not across the window's map",
       {Geometry{a, {1, 0, 5, 5}}, Map{a}, Geometry{a, {2, 0, 5, 5}}},
       {"Geometry(1,1)", "Map(1)", "Geometry(1,2)"}},
      {"a property replaces the same property of the same window only",
       {property(a, title, "x"), property(b, title, "y"), property(a, klass, "k"), property(a, title, "z")},
       {"PropertyValue(1,39=z)", "PropertyValue(2,39=y)", "PropertyValue(1,67=k)"}},
      {"an activation moves to the end, after another window's",
       {Activate{a, 0, 0}, Map{b}, Activate{b, 0, 0}, Activate{a, 0, 0}},
       {"Map(2)", "Activate(2)", "Activate(1)"}},
      {"a raise likewise, but not across its window's unmap",
       {Raise{a}, Raise{b}, Raise{a}, Unmap{a}, Raise{a}},
       {"Raise(2)", "Raise(1)", "Unmap(1)", "Raise(1)"}},
      {"the focus likewise: the one given last goes last",
       {Focus{a}, Focus{b}, Focus{a}, Focus{b}, Focus{a}},
       {"Focus(2)", "Focus(1)"}},
      {"what is written for another client is never replaced",
       {SendEvent{a, 0, {}}, SendEvent{a, 0, {}}},
       {"SendEvent", "SendEvent"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    x11::Outbox outbox(connection_);
    for (const x11::Request& r : c.made) (void)outbox.enqueue(r);
    std::vector<std::string> queued;
    outbox.forEachQueued([&](const x11::Request& r) { queued.push_back(describe(r)); });
    EXPECT_EQ(queued, c.queued);
    // Nothing of it goes to the server: the windows are made up.
    outbox.clear();
  }
}

// A server that reads nothing (stopped) takes what its socket holds and
// no more: sending returns at once with the rest waiting, however much
// is queued; once the server reads again, everything goes, in order, and
// the answer asked last comes after it.
TEST_F(OutboxTest, NothingWaitsForAServerThatReadsNothingAndAllGoesOnceItReads) {
  yarl_test::XClient client(server_->display());
  const xcb_window_t window = xcb_generate_id(client.connection());
  xcb_create_window(client.connection(), XCB_COPY_FROM_PARENT, window, client.root(), 0, 0, 10, 10, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  client.sync();
  x11::Outbox outbox(connection_);
  ASSERT_EQ(::kill(server_->pid(), SIGSTOP), 0);
  plat::ScopeExit wake([] { ::kill(server_->pid(), SIGCONT); });
  // 16 MiB in all, far beyond any socket's buffer; each chunk says which.
  constexpr int kChunks = 256;
  for (int i = 0; i < kChunks; ++i) {
    std::string data(x11::kLargestRequest - 1024, 'a');
    data.replace(0, std::to_string(i).size(), std::to_string(i));
    (void)outbox.enqueue(PropertyWrite{window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, std::move(data)});
  }
  bool answered = false;
  const x11::Outbox::Ticket last =
      outbox.enqueue(Sync{[&answered](const xcb_get_input_focus_reply_t* reply, const xcb_generic_error_t*, unsigned) {
        answered = reply != nullptr;
      }});
  auto sending = std::async(std::launch::async, [&outbox] { return outbox.send(); });
  const bool returned = sending.wait_for(kOutboxHang) == std::future_status::ready;
  ::kill(server_->pid(), SIGCONT);
  ASSERT_TRUE(returned) << "sending waited for the stopped server";
  EXPECT_FALSE(sending.get());
  // A flush that cannot go now is no break: it goes once the socket drains.
  EXPECT_TRUE(outbox.flush());
  EXPECT_TRUE(connection_.good());
  EXPECT_FALSE(outbox.empty());
  EXPECT_GT(outbox.bytesWaiting(), size_t{1} << 20);
  x11::Inbox inbox(connection_, outbox);
  EXPECT_TRUE(inbox.wait(last, x11::Clock::now() + kOutboxHang));
  EXPECT_TRUE(answered);
  EXPECT_TRUE(outbox.empty());
  EXPECT_EQ(outbox.bytesWaiting(), 0u);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      client.connection(), xcb_get_property(client.connection(), 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 1),
      nullptr);
  ASSERT_NE(reply, nullptr);
  // Its first word: the last chunk wins.
  EXPECT_EQ(std::string(x11::propertyBytes(*reply)), std::to_string(kChunks - 1) + "a");
  std::free(reply);
}

// What is asked on a connection that broke is neither sent nor answered.
TEST_F(OutboxTest, ABrokenConnectionTakesNothingAndAnswersNothing) {
  yarl_test::Xvfb ending;
  x11::Connection doomed = x11::Connection::open(ending.display().c_str(), kOutboxHang);
  x11::Outbox late(doomed);
  x11::Inbox inbox(doomed, late);
  ASSERT_GE(ending.kill(), 0);
  bool called = false;
  const x11::Outbox::Ticket asked = late.enqueue(
      Sync{[&called](const xcb_get_input_focus_reply_t*, const xcb_generic_error_t*, unsigned) { called = true; }});
  EXPECT_FALSE(inbox.wait(asked, x11::Clock::now() + kOutboxHang));
  EXPECT_FALSE(doomed.good());
  EXPECT_TRUE(late.send());
  EXPECT_TRUE(late.empty());
  EXPECT_EQ(late.enqueue(Sync{}), 0u);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace outbox_tests

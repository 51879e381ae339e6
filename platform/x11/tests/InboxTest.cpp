// The inbox of an X connection against a real server: events and answers
// handed on in the order the server sent them, a wait that takes only its
// own, a bounded turn, an owner that ends in a callback, and what a flush
// read handed on without waiting for the socket.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <xcb/xcb.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/Inbox.h"
#include "platform/x11/Outbox.h"
#include "platform/x11/Xcb.h"
#include "testing/XClient.h"
#include "testing/Xvfb.h"

namespace inbox_tests {
namespace {

using namespace std::chrono_literals;
using namespace x11::request;

// Long enough for two busy cores under the sanitizers: only a hang
// reaches it.
constexpr auto kHang = 30s;

// A connection's two halves, as an owner holds them, and a window of its
// own whose property changes the server tells it.
struct Owner {
  explicit Owner(x11::Connection& connection) : outbox(connection), inbox(connection, outbox) {
    window = connection.newId(x11::Clock::now() + kHang);
    (void)outbox.enqueue(CreateWindow{window, connection.screen().root, 0, XCB_COPY_FROM_PARENT,
                                      x11::PixelRect{0, 0, 1, 1}, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_CW_EVENT_MASK,
                                      std::vector<uint32_t>{XCB_EVENT_MASK_PROPERTY_CHANGE}});
    const x11::Outbox::Ticket made = outbox.enqueue(Sync{});
    if (!inbox.wait(made, x11::Clock::now() + kHang)) throw std::runtime_error("no window");
  }
  x11::Outbox outbox;
  x11::Inbox inbox;
  xcb_window_t window = 0;
};

class InboxTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new yarl_test::Xvfb(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    connection_ = x11::Connection::open(server_->display().c_str(), kHang);
    owner_ = std::make_unique<Owner>(connection_);
    owner_->inbox.setHandler([this](xcb_generic_event_t* e) {
      if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
        heard_.push_back("E" + std::to_string(reinterpret_cast<xcb_property_notify_event_t*>(e)->atom));
    });
  }

  // A change of a property of the owner's window: an event the server
  // sends it with the sequence of this request.
  void change(xcb_atom_t property) {
    (void)owner_->outbox.enqueue(PropertyWrite{owner_->window, property, XCB_ATOM_STRING, 8, "x"});
  }
  x11::Outbox::Ticket ask(const std::string& name) {
    return owner_->outbox.enqueue(Sync{[this, name](const xcb_get_input_focus_reply_t*, const xcb_generic_error_t*,
                                                    unsigned) { heard_.push_back(name); }});
  }
  // The messages on the connection's socket that no one has read yet.
  size_t unread() const {
    std::vector<char> bytes(1 << 20);
    const ssize_t n = ::recv(connection_.fd(), bytes.data(), bytes.size(), MSG_PEEK | MSG_DONTWAIT);
    return n > 0 ? static_cast<size_t>(n) / 32 : 0;
  }
  // Sends what waits, without the inbox's look after the flush (which may
  // read the socket), and waits, without reading, until `messages` lie on
  // the socket (each of these is 32 bytes).
  void sendAndAwait(size_t messages) {
    owner_->outbox.setAfterFlush(nullptr);
    const bool sent = owner_->outbox.send();
    owner_->outbox.setAfterFlush([this] { (void)owner_->inbox.wakeIfWaiting(); });
    ASSERT_TRUE(sent);
    const auto end = std::chrono::steady_clock::now() + kHang;
    while (unread() < messages && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(unread(), messages);
  }
  bool woken() const {
    pollfd p{owner_->inbox.wakeDescriptor(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }

  static inline yarl_test::Xvfb* server_ = nullptr;
  x11::Connection connection_;
  std::unique_ptr<Owner> owner_;
  std::vector<std::string> heard_;
};

// Two events and two answers read in one read of the socket: each answer
// between the event the server sent before it and the one after.  Both
// ways a turn reads them: taking an event (the loop's read of the socket)
// or asking for an answer (the pass before the loop waits).
TEST_F(InboxTest, EventsAndAnswersAreHandedOnInTheOrderSent) {
  for (const bool readForAnEvent : {true, false}) {
    SCOPED_TRACE(readForAnEvent ? "read for an event" : "read for an answer");
    heard_.clear();
    change(XCB_ATOM_WM_NAME);
    (void)ask("A1");
    change(XCB_ATOM_WM_ICON_NAME);
    (void)ask("A2");
    ASSERT_NO_FATAL_FAILURE(sendAndAwait(4));
    EXPECT_TRUE(owner_->inbox.dispatch(readForAnEvent));
    const std::vector<std::string> inOrder{"E" + std::to_string(XCB_ATOM_WM_NAME), "A1",
                                           "E" + std::to_string(XCB_ATOM_WM_ICON_NAME), "A2"};
    EXPECT_EQ(heard_, inOrder);
  }
}

// A wait takes its own answer out of turn and leaves the rest, read on
// the way, for the next turn, in the order the server sent it.
TEST_F(InboxTest, AWaitTakesOnlyItsOwnAnswer) {
  change(XCB_ATOM_WM_NAME);
  (void)ask("A1");
  change(XCB_ATOM_WM_ICON_NAME);
  const x11::Outbox::Ticket last = ask("A2");
  ASSERT_NO_FATAL_FAILURE(sendAndAwait(4));
  ASSERT_TRUE(owner_->inbox.wait(last, x11::Clock::now() + kHang));
  EXPECT_EQ(heard_, std::vector<std::string>{"A2"});
  EXPECT_EQ(owner_->inbox.kept(), 2u);
  EXPECT_TRUE(woken()) << "what the wait read waits for a turn the loop is not told of";
  EXPECT_TRUE(owner_->inbox.dispatch(false));
  const std::vector<std::string> inOrder{"A2", "E" + std::to_string(XCB_ATOM_WM_NAME), "A1",
                                         "E" + std::to_string(XCB_ATOM_WM_ICON_NAME)};
  EXPECT_EQ(heard_, inOrder);
  EXPECT_FALSE(woken());
}

// A turn hands on a bounded number of events and asks for another turn
// for the rest.
TEST_F(InboxTest, ATurnHandsOnABoundedNumberAndWakesForTheRest) {
  constexpr size_t kEvents = 2 * x11::Inbox::kEventsPerTurn + 1;
  for (size_t i = 0; i < kEvents; ++i) change(XCB_ATOM_WM_NAME);
  const x11::Outbox::Ticket last = ask("A");
  ASSERT_TRUE(owner_->inbox.wait(last, x11::Clock::now() + kHang));
  std::vector<size_t> turns;
  for (size_t before = 0; woken() && turns.size() < 10; before = owner_->inbox.handed()) {
    EXPECT_TRUE(owner_->inbox.dispatch(false));
    turns.push_back(owner_->inbox.handed() - before);
  }
  EXPECT_EQ(turns, (std::vector<size_t>{x11::Inbox::kEventsPerTurn, x11::Inbox::kEventsPerTurn, 1}));
}

// What a flush reads lies in xcb's queue, where the socket no longer
// shows it: another client's request for a selection the owner holds,
// read while the owner flushed what it had to send, is handed on at the
// next turn, which the inbox's wake asks for, without another event.
TEST_F(InboxTest, ARequestAFlushReadIsHandedOnWithoutAnotherEvent) {
  (void)owner_->outbox.enqueue(SetSelectionOwner{owner_->window, XCB_ATOM_SECONDARY, XCB_CURRENT_TIME});
  ASSERT_TRUE(owner_->inbox.wait(owner_->outbox.enqueue(Sync{}), x11::Clock::now() + kHang));
  bool requested = false;
  owner_->inbox.setHandler(
      [&](xcb_generic_event_t* e) { requested = requested || (e->response_type & 0x7f) == XCB_SELECTION_REQUEST; });
  yarl_test::XClient other(server_->display());
  xcb_convert_selection(other.connection(), other.root(), XCB_ATOM_SECONDARY, XCB_ATOM_STRING, XCB_ATOM_STRING,
                        XCB_CURRENT_TIME);
  other.sync();
  ASSERT_NO_FATAL_FAILURE(sendAndAwait(1));
  ASSERT_FALSE(woken()) << owner_->inbox.kept();
  // A request the server tells the owner nothing of.
  (void)owner_->outbox.enqueue(PropertyWrite{connection_.screen().root, XCB_ATOM_CUT_BUFFER0, XCB_ATOM_STRING, 8, "x"});
  ASSERT_TRUE(owner_->outbox.send());
  ASSERT_EQ(unread(), 0u) << "the flush did not read the socket: the test shows nothing";
  EXPECT_TRUE(woken());
  EXPECT_TRUE(owner_->inbox.dispatch(false));
  EXPECT_TRUE(requested);
}

// An answer's callback may end the inbox's owner, which ends the handing
// on; one that throws leaves the inbox sound, the rest handed on at the
// next turn.
TEST_F(InboxTest, ACallbackMayEndTheOwnerOrThrow) {
  (void)owner_->outbox.enqueue(Sync{[this](const xcb_get_input_focus_reply_t*, const xcb_generic_error_t*, unsigned) {
    heard_.push_back("throws");
    throw std::runtime_error("thrown by a callback");
  }});
  (void)ask("after");
  (void)owner_->outbox.enqueue(Sync{[this](const xcb_get_input_focus_reply_t*, const xcb_generic_error_t*, unsigned) {
    heard_.push_back("ends");
    owner_.reset();
  }});
  (void)ask("never");
  ASSERT_NO_FATAL_FAILURE(sendAndAwait(4));
  EXPECT_THROW((void)owner_->inbox.dispatch(true), std::runtime_error);
  EXPECT_EQ(heard_, std::vector<std::string>{"throws"});
  x11::Inbox& inbox = owner_->inbox;
  EXPECT_FALSE(inbox.dispatch(false));
  EXPECT_EQ(owner_, nullptr);
  EXPECT_EQ(heard_, (std::vector<std::string>{"throws", "after", "ends"}));
}

}  // namespace
}  // namespace inbox_tests

// The inbox of an X connection against a real server: events and answers
// handed on in the order the server sent them, a wait that takes only its
// own, a bounded turn, an owner that ends in a callback, what a flush
// read handed on without waiting for the socket, a turn that reads no
// more than it hands on while an answer is held back, the changes of
// state a wait keeps past its bound, and a run of motions merged.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/Inbox.h"
#include "platform/x11/Outbox.h"
#include "platform/x11/Xcb.h"
#include "qocore/base/plat/ScopeExit.h"
#include "testing/RunUntil.h"
#include "testing/XClient.h"
#include "testing/XRelay.h"
#include "testing/Xvfb.h"

namespace inbox_tests {
namespace {

using namespace std::chrono_literals;
using namespace x11::request;

// The bound of a wait for the server: the tests' one bound
// (testing/RunUntil.h), which only a hang reaches.
constexpr auto kHang = yarl_test::kRunUntilBound;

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
  // Turns, the first reading the socket with `read`, until `done`: a turn
  // that reached its time bound (kTurnTime, as a busy machine may take it)
  // leaves the rest to the next, and each hands on one event at least.
  void turnUntil(const std::function<bool()>& done, bool read = false) {
    for (int turns = 0; !done() && turns < 1000; ++turns, read = false) EXPECT_TRUE(owner_->inbox.dispatch(read));
    EXPECT_TRUE(done());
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
    turnUntil([&] { return heard_.size() >= 4; }, readForAnEvent);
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
  turnUntil([&] { return heard_.size() >= 4; });
  const std::vector<std::string> inOrder{"A2", "E" + std::to_string(XCB_ATOM_WM_NAME), "A1",
                                         "E" + std::to_string(XCB_ATOM_WM_ICON_NAME)};
  EXPECT_EQ(heard_, inOrder);
  EXPECT_FALSE(woken());
}

// A turn hands on at most kEventsPerTurn events, and goes on to no
// further one once kTurnTime has passed since it began; it asks for
// another turn for the rest.  A turn that lasted less than kTurnTime hands
// on kEventsPerTurn or all that is left; one that lasted longer (a busy
// machine may take a turn off its core for that long) one at least.  A
// handler that itself takes longer than a turn may (it waits for the
// bound to pass) makes each turn end after its first event, however fast
// or slow the machine.
TEST_F(InboxTest, ATurnHandsOnABoundedNumberForABoundedTimeAndWakesForTheRest) {
  constexpr size_t kPerTurn = x11::Inbox::kEventsPerTurn;
  struct Case {
    const char* name;
    size_t events;
    bool slowHandler;
  };
  const Case cases[] = {
      {"more than two turns' worth", 2 * kPerTurn + 1, false},
      {"each handled for longer than a turn lasts", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner_->inbox.setHandler([&c](xcb_generic_event_t*) {
      if (!c.slowHandler) return;
      const x11::Clock::time_point end = x11::Clock::now() + x11::Inbox::kTurnTime;
      while (x11::Clock::now() < end) std::this_thread::sleep_for(1ms);
    });
    for (size_t i = 0; i < c.events; ++i) change(XCB_ATOM_WM_NAME);
    const x11::Outbox::Ticket last = ask("A");
    ASSERT_TRUE(owner_->inbox.wait(last, x11::Clock::now() + kHang));
    size_t left = c.events;
    for (size_t turns = 0; woken() && turns < c.events; ++turns) {
      SCOPED_TRACE(turns);
      const size_t before = owner_->inbox.handed();
      const x11::Clock::time_point start = x11::Clock::now();
      EXPECT_TRUE(owner_->inbox.dispatch(false));
      const bool reachedTheBound = x11::Clock::now() - start >= x11::Inbox::kTurnTime;
      const size_t handed = owner_->inbox.handed() - before, most = std::min(kPerTurn, left);
      if (c.slowHandler) {
        EXPECT_EQ(handed, 1u);
      } else if (reachedTheBound) {
        EXPECT_GE(handed, 1u);
        EXPECT_LE(handed, most);
      } else {
        EXPECT_EQ(handed, most);
      }
      left -= std::min(handed, left);
    }
    EXPECT_EQ(left, 0u);
    EXPECT_FALSE(woken());
  }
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

// The same when the socket fills: a send that flushes (reading what the
// server sent) and then finds the socket full, the server reading nothing
// for now, still wakes the inbox for what the flush read.  Before, only a
// send that ended with requests handed to xcb did: the events lay in
// xcb's queue while the loop waited on a socket that showed nothing, until
// some other event came (a box mapped and never drawn).
TEST_F(InboxTest, ASendThatFillsTheSocketWakesForWhatItsFlushesRead) {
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
  ASSERT_EQ(::kill(server_->pid(), SIGSTOP), 0);
  const plat::ScopeExit resume([] { ::kill(server_->pid(), SIGCONT); });
  // Far more than the socket holds, on a window the server tells the
  // owner nothing of.
  for (int i = 0; i < 64; ++i)
    (void)owner_->outbox.enqueue(PropertyWrite{connection_.screen().root, XCB_ATOM_CUT_BUFFER0, XCB_ATOM_STRING, 8,
                                               std::string(x11::kLargestRequest - 1024, 'x')});
  EXPECT_FALSE(owner_->outbox.send());
  ASSERT_EQ(unread(), 0u) << "no flush read the socket: the test shows nothing";
  EXPECT_TRUE(woken());
  EXPECT_TRUE(owner_->inbox.dispatch(false));
  EXPECT_TRUE(requested);
  ::kill(server_->pid(), SIGCONT);
  EXPECT_TRUE(owner_->inbox.wait(owner_->outbox.enqueue(Sync{}), x11::Clock::now() + kHang));
}

// Another client grabs the server, which holds the owner's question back,
// and floods the owner's window meanwhile.  A turn reads the socket only
// when everything it read has been handed on (or for an answer sent
// before an event it read): xcb never holds more than a read's worth
// (4 KiB, 128 events) that no turn has taken, however many turns run and
// however long the flood.
TEST_F(InboxTest, ATurnReadsNoMoreThanItHandsOnWhileAnAnswerIsHeldBack) {
  constexpr int kFlood = 20000;
  constexpr size_t kTurns = 8;
  constexpr size_t kOneRead = 4096 / 32;
  yarl_test::XClient other(server_->display());
  xcb_connection_t* c = other.connection();
  xcb_grab_server(c);
  other.sync();
  plat::ScopeExit ungrab([&] {
    xcb_ungrab_server(c);
    other.sync();
  });
  bool answered = false;
  (void)owner_->outbox.enqueue(
      Sync{[&](const xcb_get_input_focus_reply_t*, const xcb_generic_error_t*, unsigned) { answered = true; }});
  ASSERT_TRUE(owner_->outbox.send());
  for (int i = 0; i < kFlood; ++i)
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, owner_->window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 1, "x");
  other.sync();
  // Turns as the loop would run them, as the server writes the flood.
  const size_t enough = kTurns * x11::Inbox::kEventsPerTurn;
  const auto end = std::chrono::steady_clock::now() + kHang;
  while (owner_->inbox.handed() < enough && std::chrono::steady_clock::now() < end) {
    const size_t before = owner_->inbox.handed();
    EXPECT_TRUE(owner_->inbox.dispatch(true));
    if (owner_->inbox.handed() == before) std::this_thread::sleep_for(1ms);
  }
  EXPECT_GE(owner_->inbox.handed(), enough) << "the flood did not reach the owner";
  EXPECT_FALSE(answered);
  // What xcb holds that no turn took.
  size_t held = 0;
  while (x11::Event e{xcb_poll_for_queued_event(connection_.get())}) ++held;
  EXPECT_LE(held, kOneRead);
}

// A long answer the server stops sending mid-way, as a server stopped
// then does: what came of it is an answer not yet come.  A wait for it
// ends at its own deadline and the turns go on, the rest still held;
// once the rest comes, it is handed on whole.  (xcb itself would wait for
// the rest in the first read that took its head.)
TEST_F(InboxTest, AnAnswerCutMidWayIsAnAnswerNotYetCome) {
  constexpr size_t kValue = 1000000;
  yarl_test::XRelay relay(*server_, {.connection = 0, .request = "GetProperty", .replyBytes = 32 * 1024});
  x11::Connection connection = x11::Connection::open(relay.display().c_str(), kHang);
  Owner owner(connection);
  yarl_test::XClient other(server_->display());
  const std::string value(kValue, 'v');
  xcb_change_property(other.connection(), XCB_PROP_MODE_REPLACE, owner.window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      kValue, value.data());
  other.sync();
  std::optional<size_t> answered;
  const x11::Outbox::Ticket asked =
      owner.outbox.enqueue(GetProperty{owner.window, XCB_ATOM_WM_NAME, false, kValue / 4 + 1,
                                       [&](const xcb_get_property_reply_t* reply, const xcb_generic_error_t*,
                                           unsigned) { answered = reply ? x11::propertyBytes(*reply).size() : 0; }});
  ASSERT_TRUE(owner.outbox.send());
  const auto end = std::chrono::steady_clock::now() + kHang;
  while (!relay.cut() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(relay.cut());
  EXPECT_FALSE(owner.inbox.wait(asked, x11::Clock::now() + 100ms));
  for (int turn = 0; turn < 10; ++turn) EXPECT_TRUE(owner.inbox.dispatch(true));
  EXPECT_FALSE(answered);
  EXPECT_TRUE(relay.resume()) << "the rest came before the wait and the turns ended";
  EXPECT_TRUE(owner.inbox.wait(asked, x11::Clock::now() + kHang));
  EXPECT_EQ(answered, kValue);
}

// During a wait, another client floods the owner's window past the
// inbox's bound, floods a change of state the owner keys too, takes a
// selection the owner held and destroys a window of the owner's: the
// flood is dropped past the bound, but the changes of state the owner
// keys are kept, each in place of an earlier one of its key, so that
// they stay as few as their keys however long the flood (one keyed
// change flooded would otherwise be kept without bound), and are handed
// on in the owner's next turns.
TEST_F(InboxTest, AWaitKeepsTheChangesOfStateItReadsPastItsBound) {
  const size_t kFlood = x11::Inbox::kMaxKept + 1000;
  // The keyed change flooded: the owner window's icon name.
  constexpr xcb_atom_t kKeyed = XCB_ATOM_WM_ICON_NAME;
  const xcb_window_t doomed = connection_.newId(x11::Clock::now() + kHang);
  (void)owner_->outbox.enqueue(CreateWindow{doomed, connection_.screen().root, 0, XCB_COPY_FROM_PARENT,
                                            x11::PixelRect{0, 0, 1, 1}, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_CW_EVENT_MASK,
                                            std::vector<uint32_t>{XCB_EVENT_MASK_STRUCTURE_NOTIFY}});
  (void)owner_->outbox.enqueue(SetSelectionOwner{owner_->window, XCB_ATOM_SECONDARY, XCB_CURRENT_TIME});
  ASSERT_TRUE(owner_->inbox.wait(owner_->outbox.enqueue(Sync{}), x11::Clock::now() + kHang));
  ASSERT_EQ(owner_->inbox.kept(), 0u);
  const auto keyed = [](const xcb_generic_event_t* e) {
    const uint8_t type = e->response_type & 0x7f;
    return type == XCB_SELECTION_CLEAR || type == XCB_DESTROY_NOTIFY ||
           (type == XCB_PROPERTY_NOTIFY && reinterpret_cast<const xcb_property_notify_event_t*>(e)->atom == kKeyed);
  };
  owner_->inbox.setStateKey([&](const xcb_generic_event_t* e) -> std::optional<uint64_t> {
    if (!keyed(e)) return std::nullopt;
    return e->response_type & 0x7f;
  });
  std::vector<uint8_t> changes;
  owner_->inbox.setHandler([&](xcb_generic_event_t* e) {
    if (keyed(e)) changes.push_back(e->response_type & 0x7f);
  });
  yarl_test::XClient other(server_->display());
  xcb_connection_t* c = other.connection();
  xcb_grab_server(c);
  other.sync();
  const x11::Outbox::Ticket asked = owner_->outbox.enqueue(Sync{});
  ASSERT_TRUE(owner_->outbox.send());
  const auto flood = [&](size_t count, xcb_atom_t property) {
    for (size_t i = 0; i < count; ++i)
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, owner_->window, property, XCB_ATOM_STRING, 8, 1, "x");
  };
  flood(kFlood, XCB_ATOM_WM_NAME);
  flood(1000, kKeyed);
  xcb_set_selection_owner(c, other.root(), XCB_ATOM_SECONDARY, XCB_CURRENT_TIME);
  flood(100, XCB_ATOM_WM_NAME);
  xcb_destroy_window(c, doomed);
  flood(100, XCB_ATOM_WM_NAME);
  xcb_ungrab_server(c);
  other.sync();
  ASSERT_TRUE(owner_->inbox.wait(asked, x11::Clock::now() + kHang));
  EXPECT_GT(owner_->inbox.dropped(), 0u) << "the flood did not pass the bound";
  // The bound's worth, and past it one change of each key at most.
  EXPECT_LE(owner_->inbox.kept(), x11::Inbox::kMaxKept + 3);
  // Each turn hands on one event at least.
  for (size_t turns = 0; woken() && turns <= kFlood + 200; ++turns) EXPECT_TRUE(owner_->inbox.dispatch(false));
  EXPECT_EQ(changes, (std::vector<uint8_t>{XCB_PROPERTY_NOTIFY, XCB_SELECTION_CLEAR, XCB_DESTROY_NOTIFY}));
}

// The pointer moves many times over a window, with a press, an answer
// and a release between: each run of motions read together (93 messages,
// one read of the socket) is handed on as its last motion, and the press,
// the answer and the release keep their places (an answer ends a run as
// an event does).  Both ways the events reach a turn: read by the turn
// itself, or read before by a wait and kept.
TEST_F(InboxTest, ARunOfMotionsIsHandedOnAsItsLast) {
  yarl_test::XClient other(server_->display());
  const xcb_window_t shown = connection_.newId(x11::Clock::now() + kHang);
  (void)owner_->outbox.enqueue(CreateWindow{
      shown, connection_.screen().root, 0, XCB_COPY_FROM_PARENT, x11::PixelRect{0, 0, 200, 200},
      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
      std::vector<uint32_t>{
          1, XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE}});
  (void)owner_->outbox.enqueue(Map{shown});
  ASSERT_TRUE(owner_->inbox.wait(owner_->outbox.enqueue(Sync{}), x11::Clock::now() + kHang));
  other.waitForMapState(shown, XCB_MAP_STATE_VIEWABLE, kHang);
  other.motion(199, 199);
  other.sync();
  ASSERT_TRUE(owner_->inbox.wait(owner_->outbox.enqueue(Sync{}), x11::Clock::now() + kHang));
  while (woken()) EXPECT_TRUE(owner_->inbox.dispatch(false));
  std::vector<std::string> seen;
  owner_->inbox.setHandler([&](xcb_generic_event_t* e) {
    const auto& m = *reinterpret_cast<const xcb_motion_notify_event_t*>(e);
    const uint8_t type = e->response_type & 0x7f;
    if (type == XCB_MOTION_NOTIFY) seen.push_back("motion " + std::to_string(m.event_x));
    if (type == XCB_BUTTON_PRESS) seen.push_back("press " + std::to_string(m.event_x));
    if (type == XCB_BUTTON_RELEASE) seen.push_back("release " + std::to_string(m.event_x));
  });
  for (const bool keptByAWait : {false, true}) {
    SCOPED_TRACE(keptByAWait ? "read by a wait" : "read by the turn");
    seen.clear();
    const size_t mergedBefore = owner_->inbox.merged();
    // The answer after the 61 events the grab holds it behind, before
    // those that follow.  (A flush would read the events the socket
    // holds: it goes first.)
    xcb_grab_server(other.connection());
    other.sync();
    (void)owner_->outbox.enqueue(Sync{
        [&](const xcb_get_input_focus_reply_t*, const xcb_generic_error_t*, unsigned) { seen.push_back("answer"); }});
    ASSERT_NO_FATAL_FAILURE(sendAndAwait(0));
    for (int x = 10; x < 40; ++x) other.motion(x, 10);
    other.buttonPress(1);
    for (int x = 40; x < 70; ++x) other.motion(x, 10);
    xcb_ungrab_server(other.connection());
    other.sync();
    ASSERT_NO_FATAL_FAILURE(sendAndAwait(62));
    for (int x = 70; x < 100; ++x) other.motion(x, 10);
    other.buttonRelease(1);
    other.sync();
    if (keptByAWait) {
      ASSERT_TRUE(owner_->inbox.wait(owner_->outbox.enqueue(Sync{}), x11::Clock::now() + kHang));
    } else {
      ASSERT_NO_FATAL_FAILURE(sendAndAwait(93));
    }
    // Turns until everything read has been handed on.
    for (int turns = 0; (woken() || unread() > 0) && turns < 100; ++turns) EXPECT_TRUE(owner_->inbox.dispatch(true));
    EXPECT_EQ(seen,
              (std::vector<std::string>{"motion 39", "press 39", "motion 69", "answer", "motion 99", "release 99"}));
    EXPECT_EQ(owner_->inbox.merged() - mergedBefore, 87u);
  }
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

// The answer the events wait for, held for, may end the owner in its
// callback, handed on out of turn: the handing on ends there, and what
// waited behind it is never touched.
TEST_F(InboxTest, AHeldForAnswersCallbackMayEndTheOwner) {
  change(XCB_ATOM_WM_NAME);
  const x11::Outbox::Ticket held =
      owner_->outbox.enqueue(Sync{[this](const xcb_get_input_focus_reply_t*, const xcb_generic_error_t*, unsigned) {
        heard_.push_back("held");
        owner_.reset();
      }});
  change(XCB_ATOM_WM_ICON_NAME);
  ASSERT_NO_FATAL_FAILURE(sendAndAwait(3));
  owner_->inbox.holdForAnswer(held, x11::Clock::now() + kHang);
  x11::Inbox& inbox = owner_->inbox;
  EXPECT_FALSE(inbox.dispatch(true));
  EXPECT_EQ(owner_, nullptr);
  EXPECT_EQ(heard_, std::vector<std::string>{"held"});
}

}  // namespace
}  // namespace inbox_tests

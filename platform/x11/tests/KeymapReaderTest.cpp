// The keymap reader's own connection, which selects no event: what the
// server sends it all the same is taken and dropped as it comes, and the
// start of a reply that never ends holds up no reading past its bound.
// And a reading asked while the keymap keeps changing, which waits for a
// pause.

#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/runloop/RunLoop.h"
#include "platform/x11/KeymapReader.h"
#include "platform/x11/Xcb.h"
#include "platform/x11/tests/XHostTestSupport.h"
#include "testing/RunUntil.h"
#include "testing/XClient.h"
#include "testing/XRelay.h"

namespace {

using namespace std::chrono_literals;
using x11_test::kHang;

class KeymapReaderTest : public x11_test::ServerTest {};

// Another client changes the pointer's buttons over and over, each change
// a MappingNotify the server sends every client, the reader's connection
// too: it takes each, while idle and while a reading runs, so that neither
// the server nor xcb keeps them for good (a queue that grew by every
// change another client made).
TEST_F(KeymapReaderTest, WhatTheServerSendsTheReadersConnectionIsTakenAndDroppedAsItComes) {
  x11::KeymapReader reader(server_->display(), x11::Clock::now() + kHang);
  yarl_test::XClient other(server_->display());
  xcb_connection_t* c = other.connection();
  const x11::Reply<xcb_get_pointer_mapping_reply_t> now(
      xcb_get_pointer_mapping_reply(c, xcb_get_pointer_mapping(c), nullptr));
  ASSERT_TRUE(now);
  const uint8_t* map = xcb_get_pointer_mapping_map(now.get());
  const std::vector<uint8_t> mapping(map, map + xcb_get_pointer_mapping_map_length(now.get()));
  ASSERT_GE(mapping.size(), 2u);
  std::vector<uint8_t> swapped = mapping;
  std::swap(swapped[swapped.size() - 1], swapped[swapped.size() - 2]);
  // An even number of changes: the buttons end as they were.
  constexpr int kChanges = 2000;
  const auto flood = [&] {
    for (int i = 0; i < kChanges; ++i) {
      const std::vector<uint8_t>& next = i % 2 ? mapping : swapped;
      (void)xcb_set_pointer_mapping(c, static_cast<uint8_t>(next.size()), next.data());
    }
    other.sync();
  };
  runloop::RunLoop& loop = runloop::RunLoop::current();
  // Idle.
  flood();
  EXPECT_TRUE(yarl_test::runUntil(loop, [&] { return reader.dropped() >= kChanges; })) << reader.dropped();
  // While a reading runs, and after it.
  reader.start(kHang);
  flood();
  pollfd done{reader.descriptor(), POLLIN, 0};
  ASSERT_EQ(::poll(&done, 1, yarl_test::kRunUntilBoundMs), 1);
  const std::optional<x11::KeymapReader::Reading> reading = reader.take();
  ASSERT_TRUE(reading);
  EXPECT_TRUE(reading->keymap) << reading->failure;
  EXPECT_TRUE(yarl_test::runUntil(loop, [&] { return reader.dropped() >= 2 * kChanges; })) << reader.dropped();
}

// The server sends the idle reader's connection the first 32 bytes of a
// reply that never comes whole: the thread, which takes what the
// connection is sent as it comes, is not held by it, and the next reading
// ends at its bound (no answer gets past the endless reply); the one after
// reads the keymap on a connection of its own again.
TEST_F(KeymapReaderTest, TheStartOfAReplyThatNeverEndsHoldsUpNoReadingPastItsBound) {
  yarl_test::XRelay relay(*server_);
  x11::KeymapReader reader(relay.display(), x11::Clock::now() + kHang);
  // An event, then a reply of 4 MiB of which only the head comes: the
  // idle thread takes the event.
  std::string event(32, '\0');
  event[0] = XCB_MAPPING_NOTIFY;
  std::string head(32, '\0');
  head[0] = 1;
  const uint32_t units = 1u << 20;
  std::memcpy(head.data() + 4, &units, sizeof units);
  ASSERT_TRUE(relay.inject(0, event + head));
  EXPECT_TRUE(yarl_test::runUntil(runloop::RunLoop::current(), [&] { return reader.dropped() == 1; }));
  const auto read = [&](std::chrono::milliseconds limit) {
    reader.start(limit);
    pollfd done{reader.descriptor(), POLLIN, 0};
    EXPECT_EQ(::poll(&done, 1, yarl_test::kRunUntilBoundMs), 1) << "the reading never ended";
    return reader.take();
  };
  const std::optional<x11::KeymapReader::Reading> held = read(500ms);
  ASSERT_TRUE(held);
  EXPECT_FALSE(held->keymap);
  EXPECT_TRUE(held->unanswered) << held->failure;
  const std::optional<x11::KeymapReader::Reading> next = read(kHang);
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->keymap) << next->failure;
}

// While another client keeps changing the keymap (a typing tool binding
// sign after sign), a reading asked waits, looking again at when the last
// change came, and sends the server nothing; it starts once the changes
// pause, or, when they never do, after a bounded wait all the same.
TEST_F(KeymapReaderTest, AReadingWaitsWhileTheKeymapKeepsChangingAndStartsOnceItPauses) {
  struct Case {
    const char* name;
    int pausesAtLook;
  };
  for (const Case& t : {Case{"the changes pause", 3}, Case{"the changes never pause", INT_MAX}}) {
    SCOPED_TRACE(t.name);
    yarl_test::XRelay relay(*server_);
    std::atomic<int> looks{0};
    std::atomic<bool> sentWhileChanging{false};
    size_t sentBefore = 0;
    x11::KeymapReader reader(relay.display(), x11::Clock::now() + kHang, [&] {
      const int look = ++looks;
      if (look >= t.pausesAtLook) return x11::Clock::time_point{};
      // The reader's connection is the relay's only one.
      if (relay.requests().front().size() != sentBefore) sentWhileChanging = true;
      return x11::Clock::now();
    });
    sentBefore = relay.requests().front().size();
    reader.start(kHang);
    pollfd done{reader.descriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&done, 1, yarl_test::kRunUntilBoundMs), 1);
    const std::optional<x11::KeymapReader::Reading> reading = reader.take();
    ASSERT_TRUE(reading);
    EXPECT_TRUE(reading->keymap) << reading->failure;
    EXPECT_GE(looks.load(), 2) << "it did not wait for the changes to pause";
    EXPECT_FALSE(sentWhileChanging) << "it read while the keymap kept changing";
  }
}

}  // namespace

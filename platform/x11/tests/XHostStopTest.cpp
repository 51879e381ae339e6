// The display host while the program runs, when the server stops
// answering it: at whatever request the server stops (stopped, hung, or
// held by another client's grab), no wait of the host, its clipboards or
// its keyboard holds the loop past its bound.  A relay of the test tools
// stands between the host and a real server and stops one connection's
// requests at a chosen one.

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/appkit/Application.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Injector.h"
#include "platform/appkit/Pasteboard.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/Window.h"
#include "platform/runloop/RunLoop.h"
#include "platform/x11/Clipboard.h"
#include "platform/x11/XHost.h"
#include "platform/x11/tests/XHostTestSupport.h"
#include "qocore/base/plat/Exception.h"
#include "testing/FailureOf.h"
#include "testing/RunUntil.h"
#include "testing/XClient.h"
#include "testing/XRelay.h"
#include "testing/Xvfb.h"

namespace {

using appkit::makeRect;
using x11_test::InstalledHost;
using x11_test::turn;

// The host's reply bound in the tour, and the clipboards' own, short so
// that a sweep of many points stays short: a paste from an owner that
// never answers waits all of its bound.  The start-up, which no stop
// reaches, keeps a bound only a hang reaches.
constexpr std::chrono::milliseconds kBound{2000}, kClipboardBound{250};

// The state of a window on the server, or nothing when it has none
// (its creation never reached the server).
std::optional<uint8_t> mapStateOf(yarl_test::XClient& client, xcb_window_t id) {
  xcb_connection_t* c = client.connection();
  xcb_get_window_attributes_reply_t* reply =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr);
  if (!reply) return std::nullopt;
  const uint8_t state = reply->map_state;
  free(reply);
  return state;
}

xcb_window_t selectionOwner(yarl_test::XClient& client, const char* name) {
  xcb_connection_t* c = client.connection();
  xcb_get_selection_owner_reply_t* reply =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, client.atom(name)), nullptr);
  if (!reply) return XCB_NONE;
  const xcb_window_t owner = reply->owner;
  free(reply);
  return owner;
}

class XHostRunTimeStopTest : public x11_test::ServerTest {
 protected:
  // What a tour of the program's run-time waits came to, through
  // `relay`: "opened" and the end, or why the open failed.  Every
  // request that waits for the server after the start-up is on the way:
  // a window made and shown, a pointer shape loaded, a copy taken and
  // read back, its window destroyed by another client and replaced, a
  // paste from another client's selection (on both selections), a keymap
  // read again after the server said the keyboard changed.  Each step
  // settles before the next (the server's answers taken) until the relay
  // stops, so that the requests come in the same order every time up to
  // the stop; from there on nothing waits for the server but the
  // program.  Only the tour's own client, which speaks to the server
  // directly, asks it anything.  `startUp` gets how many requests each
  // connection had sent when the open returned.
  static std::string tour(const yarl_test::XRelay& relay, std::vector<size_t>* startUp = nullptr) {
    InstalledHost host;
    const std::string failure = yarl_test::failureOf<plat::Exception>(
        [&] { host = x11::Host::open(relay.display().c_str(), 1, x11_test::kHang); });
    if (!host.get()) return failure;
    host->setReplyLimit(kBound);
    if (startUp)
      for (const std::vector<std::string>& names : relay.requests()) startUp->push_back(names.size());
    std::string lost;
    host->setLostHandler([&lost](const char* why) { lost = why; });
    yarl_test::XClient client(server_->display());
    // Turns the loop until `done`, the relay's stop or the end of the
    // display; the hang is a failure.
    const auto settle = [&](const char* step, const std::function<bool()>& done) {
      EXPECT_TRUE(x11_test::pump([&] { return relay.stopped() || !host->connected() || done(); })) << step;
    };

    auto* window = new appkit::Window(makeRect(100, 300, 200, 100), appkit::kWindowStyleTitled);
    window->setReleasedWhenClosed(false);
    auto* field = new appkit::TextField(makeRect(20, 40, 160, 22));
    window->contentView()->addSubview(field);
    field->release();
    window->makeKeyAndOrderFront(nullptr);
    turn();
    const xcb_window_t id = host->xWindowFor(window);
    settle("show", [&] { return mapStateOf(client, id) == XCB_MAP_STATE_VIEWABLE && !host->sending(); });
    // The pointer over the field: its I-beam's first load.
    if (mapStateOf(client, id) == XCB_MAP_STATE_VIEWABLE) {
      const appkit::Point on = x11_test::onScreen(client, id, window, field);
      // From outside the window, whatever an earlier tour left: the
      // motion into it is news to the host.
      client.motion(0, 0);
      const appkit::Point before{-1, -1};
      appkit::inject::movePointer(before);
      client.motion(static_cast<int>(on.x), static_cast<int>(on.y));
      client.sync();
      settle("pointer", [&] { return !(appkit::Event::mouseLocation() == before) && !host->sending(); });
    }

    // On each selection: a copy, read back (the clipboard takes the
    // selection and checks it holds it); its window destroyed by another
    // client (a new one takes its place, and the selection again); then
    // another client's selection, whose owner never answers (the paste
    // asks and waits its bound).
    const std::pair<appkit::Pasteboard*, const char*> selections[] = {
        {appkit::Pasteboard::generalPasteboard(), "CLIPBOARD"},
        {appkit::Pasteboard::selectionPasteboard(), "PRIMARY"},
    };
    for (const auto& [board, selection] : selections) {
      auto* clipboard = static_cast<x11::Clipboard*>(
          selection == std::string_view("CLIPBOARD") ? host->pasteboardServer() : host->selectionPasteboardServer());
      clipboard->setReadLimit(kClipboardBound);
      board->clearContents();
      board->setString("copied", appkit::kPasteboardTypeString);
      settle("copy", [&] { return clipboard->ownsSelection(); });
      (void)board->stringForType(appkit::kPasteboardTypeString);
      if (const xcb_window_t own = selectionOwner(client, selection); own != XCB_NONE) {
        xcb_destroy_window(client.connection(), own);
        client.sync();
        settle("replace", [&] {
          const xcb_window_t now = selectionOwner(client, selection);
          return now != XCB_NONE && now != own && clipboard->ownsSelection();
        });
      }
      client.ownSelection(selection);
      settle("another owner", [&] { return !clipboard->ownsSelection(); });
      (void)board->stringForType(appkit::kPasteboardTypeString);
    }

    // A key from another keyboard: the server tells every keyboard
    // client the keyboard changed, and the host reads the keymap again on
    // its reader's connection.
    const long reads = host->keymapReads();
    client.key(XKB_KEY_a);
    client.keyFromOtherKeyboard(XKB_KEY_a);
    client.sync();
    settle("keymap", [&] { return host->keymapReads() > reads; });

    window->orderOut(nullptr);
    window->release();
    turn();
    return "opened; " + (lost.empty() ? std::string("the display stayed") : "the display was lost: " + lost);
  }
};

// Every request after the start-up, on each of the five connections, as
// the point where the server stops answering: the tour ends while the
// relay still holds the request, whatever it then says.  Each point's
// request and outcome are recorded as the test's properties
// (--gtest_output=xml).
TEST_F(XHostRunTimeStopTest, AServerThatStopsAtAnyRequestWhileTheProgramRunsHoldsItNoLongerThanItsBound) {
  std::vector<size_t> startUp, all;
  {
    yarl_test::XRelay relay(*server_);
    ASSERT_EQ(tour(relay, &startUp), "opened; the display stayed");
    // All the tour sent, its last requests too.
    ASSERT_TRUE(relay.waitUntilClosed(x11_test::kHang));
    for (const std::vector<std::string>& names : relay.requests()) all.push_back(names.size());
  }
  // The host's, the two selections', the keymap asker's and reader's.
  ASSERT_EQ(startUp.size(), 5u);
  ASSERT_EQ(all.size(), 5u);
  size_t points = 0;
  for (int connection = 0; connection < 5; ++connection) {
    const auto which = static_cast<size_t>(connection);
    ASSERT_GT(all[which], startUp[which]) << "connection " << connection << " asked nothing after the start-up";
    for (size_t index = startUp[which]; index < all[which]; ++index, ++points) {
      yarl_test::XRelay relay(*server_, {.connection = connection, .index = index, .hold = yarl_test::kRunUntilBound});
      testing::internal::CaptureStderr();
      const std::string outcome = tour(relay);
      const std::string written = testing::internal::GetCapturedStderr();
      const bool held = relay.resume();
      const std::vector<std::vector<std::string>> names = relay.requests();
      const std::string at = names.size() > which && names[which].size() > index ? names[which][index] : "(not sent)";
      const std::string point = std::to_string(connection) + "." + std::to_string(index) + " " + at;
      EXPECT_TRUE(held || !relay.stopped()) << point << ": the tour waited for the stopped connection";
      EXPECT_EQ(outcome.rfind("opened", 0), 0u) << point << ": " << outcome;
      // What the X libraries say goes to the program's log.
      EXPECT_EQ(written.find("xkbcommon"), std::string::npos) << point << ": " << written;
      RecordProperty(point, outcome);
    }
  }
  RecordProperty("points", static_cast<int>(points));
}

}  // namespace

// The clipboard against a real X server: another client, on a thread of
// its own, owns or reads the CLIPBOARD selection while the program's loop
// turns, and real keys (Control-C, -X, -V through XTEST) cut, copy and
// paste in the program's fields.  A click on a sentinel button after the
// keys tells when the program has handled them; the bounds only end
// hangs, except the one a misbehaving peer runs into, whose outcome is
// the same however slow the machine is.

#include <gtest/gtest.h>
#include <xcb/xcb.h>
// xcb's header of the keyboard extension names a field "explicit", which
// C++ keeps for itself.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/appkit/Application.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Injector.h"
#include "platform/appkit/Pasteboard.h"
#include "platform/appkit/Selector.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/TextView.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/appkit/tests/InputTextCases.h"
#include "platform/runloop/RunLoop.h"
#include "platform/x11/Clipboard.h"
#include "platform/x11/Inbox.h"
#include "platform/x11/XHost.h"
#include "platform/x11/tests/XHostTestSupport.h"
#include "qocore/base/plat/ScopeExit.h"
#include "testing/LogCapture.h"
#include "testing/XClient.h"
#include "testing/Xvfb.h"

namespace clipboard_tests {
namespace {

using appkit::makeRect;
using appkit::Point;
using appkit::Rect;
using namespace std::chrono_literals;

constexpr auto kBound = x11_test::kHang;
constexpr uint32_t kKeysymX = 'x', kKeysymC = 'c', kKeysymV = 'v', kKeysymA = 'a';
constexpr uint32_t kKeysymInsert = 0xFF63;

// Counts the clicks on the sentinel.
class Clicks : public appkit::Responder {
 public:
  Clicks() {
    setActionHandler(appkit::selector("sentinel:"), [this](objc::Object*) { ++count; });
  }
  int count = 0;
};

// One answer of the peer that owns the clipboard.
struct Step {
  std::optional<yarl_test::XSelectionAnswer> answer;  // nullopt: refused
  bool silent = false;                                // never answered
  bool peerGivesUp = false;                           // the program stops taking its chunks
  std::chrono::milliseconds peerLimit = 2s;           // how long such a peer waits for it
};

std::string le32(uint32_t v) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &v, 4);
  return bytes;
}

class ClipboardTest : public x11_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    clipboard_ = dynamic_cast<x11::Clipboard*>(appkit::pasteboardServer());
    ASSERT_NE(clipboard_, nullptr);
    window_ = new appkit::Window(makeRect(100, 300, 300, 150), appkit::kWindowStyleTitled);
    window_->setReleasedWhenClosed(false);
    window_->setTitle("Clipboard test");
    field_ = add(new appkit::TextField(makeRect(20, 100, 200, 22)));
    secure_ = add(new appkit::SecureTextField(makeRect(20, 60, 200, 22)));
    sentinel_ = add(new appkit::Button(makeRect(20, 10, 100, 30)));
    sentinel_->setTitle("S");
    sentinel_->setTarget(&clicks_);
    sentinel_->setAction(appkit::selector("sentinel:"));
    window_->makeKeyAndOrderFront(nullptr);
    x11_test::turn();
    xid_ = host_->xWindowFor(window_);
    ASSERT_NE(xid_, 0u);
    ASSERT_TRUE(x11_test::pumpUntilMapState(*client_, xid_, XCB_MAP_STATE_VIEWABLE));
    ASSERT_TRUE(x11_test::pump([&] { return host_->passes() > 0; }));
  }
  void TearDown() override {
    for (appkit::View* v : views_) v->release();
    window_->orderOut(nullptr);
    window_->release();
    closeHost();
    appkit::Pasteboard::generalPasteboard()->clearContents();
  }

  template <class V>
  V* add(V* view) {
    window_->contentView()->addSubview(view);
    views_.push_back(view);
    return view;
  }
  void click(appkit::View* view) {
    const Point p = x11_test::onScreen(*client_, xid_, window_, view);
    client_->click(static_cast<int>(p.x), static_cast<int>(p.y));
  }
  // Once the sentinel acted, every key sent before it has been handled.
  void settle() {
    const int before = clicks_.count;
    click(sentinel_);
    ASSERT_TRUE(x11_test::pump([&] { return clicks_.count > before; }));
  }
  // Focuses the field, selects its text (Control-A) and presses Control
  // with each key.
  void keys(appkit::TextField* field, std::initializer_list<uint32_t> keysyms) {
    click(field);
    client_->key(kKeysymA, yarl_test::XModifiers::Control);
    for (const uint32_t k : keysyms) client_->key(k, yarl_test::XModifiers::Control);
    settle();
  }
  // A press of the middle button on the view.
  void middleClick(appkit::View* view) {
    const Point p = x11_test::onScreen(*client_, xid_, window_, view);
    client_->click(static_cast<int>(p.x), static_cast<int>(p.y), 2);
  }
  // What another client reads of the clipboard (or another selection),
  // the loop turning meanwhile so that the program answers.
  std::optional<yarl_test::XSelectionValue> readAsAnotherClient(const char* target,
                                                                xcb_timestamp_t time = XCB_CURRENT_TIME,
                                                                const char* selection = "CLIPBOARD") {
    const std::string display = server_->display();
    auto read = std::async(std::launch::async, [display, target, time, selection] {
      yarl_test::XClient other(display);
      return other.readSelection(selection, target, kBound, time);
    });
    EXPECT_TRUE(x11_test::pump([&] { return read.wait_for(0s) == std::future_status::ready; }));
    return read.get();
  }
  // Another client takes the clipboard and answers the program's requests
  // by `steps`, while the field pastes; answers the targets asked for.
  std::vector<std::string> pasteFromAnotherClient(appkit::TextField* field, const std::vector<Step>& steps) {
    return withOwner(steps, [&] { keys(field, {kKeysymV}); });
  }
  // The same around any reading of the program's, of the clipboard or
  // another selection.
  std::vector<std::string> withOwner(const std::vector<Step>& steps, const std::function<void()>& read,
                                     const char* selection = "CLIPBOARD") {
    const std::string display = server_->display();
    std::promise<void> owned;
    std::promise<void> finished;
    std::shared_future<void> finishedFuture = finished.get_future().share();
    auto peer = std::async(std::launch::async, [&, display, finishedFuture, selection] {
      yarl_test::XClient other(display);
      other.ownSelection(selection);
      owned.set_value();
      std::vector<std::string> targets;
      for (const Step& step : steps) {
        const xcb_selection_request_event_t request = other.waitForSelectionRequest(kBound);
        xcb_generic_error_t* error = nullptr;
        x11::Reply<xcb_get_atom_name_reply_t> name(
            xcb_get_atom_name_reply(other.connection(), xcb_get_atom_name(other.connection(), request.target), &error));
        std::free(error);
        targets.emplace_back(name ? std::string(xcb_get_atom_name_name(name.get()),
                                                static_cast<size_t>(xcb_get_atom_name_name_length(name.get())))
                                  : "?");
        if (step.silent) continue;
        if (!step.peerGivesUp) {
          other.answerSelectionRequest(request, step.answer);
          continue;
        }
        // The program stops asking for chunks: this wait ends at its
        // bound, which decides nothing.
        try {
          other.answerSelectionRequest(request, step.answer, step.peerLimit);
        } catch (const std::runtime_error&) {
        }
      }
      // Owned until the program is done with it.
      (void)finishedFuture.wait_for(kBound);
      return targets;
    });
    if (owned.get_future().wait_for(kBound) != std::future_status::ready) {
      ADD_FAILURE() << "the other client did not take the clipboard";
      finished.set_value();
      return peer.get();
    }
    read();
    finished.set_value();
    return peer.get();
  }

  x11::Clipboard* clipboard_ = nullptr;
  appkit::Window* window_ = nullptr;
  xcb_window_t xid_ = 0;
  std::vector<appkit::View*> views_;
  appkit::TextField* field_ = nullptr;
  appkit::SecureTextField* secure_ = nullptr;
  appkit::Button* sentinel_ = nullptr;
  Clicks clicks_;
};

TEST_F(ClipboardTest, TextAnotherClientOffersIsPastedIntoAFieldAndASecureField) {
  const std::string large(40000, 'q');
  // A transfer in chunks announces at most a lower bound on its size:
  // owners give none at all (xclip from 1 MiB on), or what is no size, in
  // any format.  The chunks decide.
  const auto chunked = [&](yarl_test::XSelectionAnswer::Announcement announcement) {
    return std::vector<Step>{{yarl_test::XSelectionAnswer{
        .type = "UTF8_STRING", .bytes = large, .chunk = 8192, .announcement = std::move(announcement)}}};
  };
  struct Case {
    const char* name;
    bool secure;
    std::vector<Step> steps;
    std::vector<std::string> targets;
    std::string pasted;
  };
  const Case cases[] = {
      {"UTF-8",
       false,
       {{yarl_test::XSelectionAnswer{"UTF8_STRING", 8, "p\xC3\xA4sswort 1"}}},
       {"UTF8_STRING"},
       "p\xC3\xA4sswort 1"},
      {"a password",
       true,
       {{yarl_test::XSelectionAnswer{"UTF8_STRING", 8, "p\xC3\xA4sswort 1"}}},
       {"UTF8_STRING"},
       "p\xC3\xA4sswort 1"},
      {"Latin-1 where UTF-8 is refused",
       false,
       {{std::nullopt}, {yarl_test::XSelectionAnswer{"STRING", 8, "caf\xE9"}}},
       {"UTF8_STRING", "STRING"},
       "caf\xC3\xA9"},
      {"in chunks", false, {{yarl_test::XSelectionAnswer{"UTF8_STRING", 8, large, 8192}}}, {"UTF8_STRING"}, large},
      {"in chunks announced with no size", false, chunked({32, ""}), {"UTF8_STRING"}, large},
      {"in chunks announced in bytes", false, chunked({8, "ab"}), {"UTF8_STRING"}, large},
      {"in chunks announced in 16-bit units", false, chunked({16, "abcdef"}), {"UTF8_STRING"}, large},
      {"in chunks announced with two numbers", false, chunked({32, le32(40000) + le32(1)}), {"UTF8_STRING"}, large},
      // Noncharacters (U+FFFE, U+FDD0, U+10FFFF) become U+FFFD, and the
      // rest is pasted.
      {"noncharacters",
       true,
       {{yarl_test::XSelectionAnswer{"UTF8_STRING", 8,
                                     "a\xEF\xBF\xBE"
                                     "b\xEF\xB7\x90"
                                     "c\xF4\x8F\xBF\xBF"}}},
       {"UTF8_STRING"},
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    appkit::TextField* field = c.secure ? secure_ : field_;
    field->setStringValue("old");
    EXPECT_EQ(pasteFromAnotherClient(field, c.steps), c.targets);
    EXPECT_EQ(std::string(field->stringValue()), c.pasted);
  }

  // Cut and cleaned as a typed key and a paste from the pasteboard are
  // (the table their test reads): what is not UTF-8 becomes U+FFFD as a
  // noncharacter does, and the rest is pasted at the caret.
  field_->textCell()->setLineBreakMode(appkit::kLineBreakByTruncatingTail);
  auto pasteAtEnd = [this](const std::string& before, const std::string& offered) {
    field_->setStringValue(before.c_str());
    EXPECT_TRUE(window_->makeFirstResponder(field_));
    if (auto* editor = dynamic_cast<appkit::FieldEditor*>(window_->firstResponder()))
      editor->setSelectedRange(appkit::Range{editor->textStorage()->length(), 0});
    const std::vector<std::string> targets =
        withOwner({Step{yarl_test::XSelectionAnswer{"UTF8_STRING", 8, offered}}}, [this] {
          client_->key(kKeysymV, yarl_test::XModifiers::Control);
          settle();
        });
    EXPECT_EQ(targets, std::vector<std::string>{"UTF8_STRING"});
    return std::string(field_->stringValue());
  };
  for (const appkit_test::InputTextCase& c : appkit_test::inputTextCases()) {
    SCOPED_TRACE(c.name);
    const std::string before(appkit::TextField::kMaxOneLineLength - c.room, 'x');
    EXPECT_EQ(pasteAtEnd(before, c.given), before + c.taken);
  }
  // A NUL, which no key types, too.
  EXPECT_EQ(pasteAtEnd("", std::string("a\0b", 3)),
            "a\xEF\xBF\xBD"
            "b");
}

TEST_F(ClipboardTest, AMisbehavingOwnerPastesNothingAndThePasteEndsWithinItsBound) {
  // Every outcome is nothing pasted, however long the machine takes.
  clipboard_->setReadLimit(1s);
  clipboard_->setReadMaximum(1000);
  using Answer = yarl_test::XSelectionAnswer;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> targets;
    std::string why;  // what the clipboard logs; refusals are nothing to log
  };
  const std::string owner = "The clipboard's owner ";
  const Case cases[] = {
      {"refuses every target", {{std::nullopt}, {std::nullopt}}, {"UTF8_STRING", "STRING"}, ""},
      {"never answers", {{std::nullopt, true}}, {"UTF8_STRING"}, owner + "did not answer in time"},
      {"text in 32-bit units",
       {{Answer{"UTF8_STRING", 32, "abcd"}}},
       {"UTF8_STRING"},
       owner + "answered with another type or format"},
      {"another type",
       {{Answer{"INTEGER", 8, "abcd"}}},
       {"UTF8_STRING"},
       owner + "answered with another type or format"},
      {"names a property it never set",
       {{Answer{"UTF8_STRING", 8, "x", 0, 0, false}}},
       {"UTF8_STRING"},
       owner + "answered with another type or format"},
      {"more than a paste takes",
       {{Answer{"UTF8_STRING", 8, std::string(1001, 'a')}}},
       {"UTF8_STRING"},
       owner + "offered more than a paste takes"},
      {"chunks announced beyond what a paste takes",
       {{Answer{"INCR", 32, le32(1u << 30)}}},
       {"UTF8_STRING"},
       owner + "offers 1073741824 bytes, more than a paste takes"},
      {"chunks announced at more length than a paste takes",
       {{Answer{"INCR", 8, std::string(1001, 'a')}}},
       {"UTF8_STRING"},
       owner + "offered more than a paste takes"},
      {"chunks that never come",
       {{Answer{"INCR", 32, le32(10)}}},
       {"UTF8_STRING"},
       owner + "did not finish its transfer in time"},
      {"chunks beyond what a paste takes",
       {{Answer{"UTF8_STRING", 8, std::string(1500, 'a'), 500, 10}, false, true}},
       {"UTF8_STRING"},
       owner + "offered more than a paste takes"},
  };
  yarl_test::LogCapture log;
  const auto why = [&log] {
    std::vector<std::string> texts;
    for (const yarl_test::LogRecord& r : log.records())
      if (r.source == "X11Clipboard") texts.push_back(r.text);
    log.clear();
    return texts;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Once for the read, once for the paste.
    const std::vector<std::string> reasons =
        c.why.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.why, c.why};
    // What the pasteboard reads, and what a paste makes of it.
    std::optional<std::string> read = "(not read)";
    EXPECT_EQ(withOwner(c.steps, [&] { read = clipboard_->readForeignText(); }), c.targets);
    EXPECT_EQ(read, std::nullopt);
    field_->setStringValue("old");
    EXPECT_EQ(pasteFromAnotherClient(field_, c.steps), c.targets);
    EXPECT_EQ(std::string(field_->stringValue()), "old");
    EXPECT_EQ(why(), reasons);
  }
}

// An owner that hands a large text over slowly, in chunks that keep
// coming, is slow, not gone: the paste takes the whole text though the
// owner's pauses alone last longer than the read limit.  One that trickles
// small chunks as slowly pastes nothing.
TEST_F(ClipboardTest, ATransferThatKeepsComingCompletesPastTheReadLimitAndATrickleDoesNot) {
  constexpr auto kLimit = 2s;
  clipboard_->setReadLimit(kLimit);
  constexpr size_t kChunk = 256 * 1024;
  yarl_test::XSelectionAnswer large{"UTF8_STRING", 8, std::string(6 * kChunk, 'L'), kChunk};
  yarl_test::XSelectionAnswer trickle{"UTF8_STRING", 8, std::string(10 * 16, 's'), 16};
  // Six or ten pauses of a fifth of the limit each: more than the limit.
  large.pause = trickle.pause = std::chrono::duration_cast<std::chrono::milliseconds>(kLimit) / 5;
  struct Case {
    const char* name;
    const yarl_test::XSelectionAnswer& answer;
    std::optional<std::string> pasted;
  };
  const Case cases[] = {
      {"large chunks, slowly", large, large.bytes},
      {"small chunks, as slowly", trickle, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> read = "(not read)";
    // The owner of the trickle is left waiting for the program to take a
    // chunk.
    EXPECT_EQ(withOwner({Step{c.answer, false, !c.pasted}}, [&] { read = clipboard_->readForeignText(); }),
              std::vector<std::string>{"UTF8_STRING"});
    EXPECT_EQ(read, c.pasted);
  }
}

// A transfer in chunks that fails a paste (its owner stalls in the middle
// and goes on after the paste gave up, or the paste refuses it early or
// midway) fails that paste only.  Its owner may have left its
// announcement or a chunk on the clipboard's window, put one there late,
// and still hears the window's property changes as asks for more: none
// of it touches what follows.  The program's next copy reaches another
// client, and the next paste takes a new owner's text.
TEST_F(ClipboardTest, AChunkedPasteThatFailsLeavesTheNextCopyAndPasteWorking) {
  clipboard_->setReadLimit(1s);
  clipboard_->setReadMaximum(1000);
  using Answer = yarl_test::XSelectionAnswer;
  constexpr size_t kChunk = 300;
  struct Case {
    const char* name;
    Answer answer;
    bool stalls;  // held before its last chunk until the paste has ended
  };
  const Case cases[] = {
      {"stalls before its last chunk",
       Answer{
           .type = "UTF8_STRING", .bytes = std::string(2 * kChunk, 't'), .chunk = kChunk, .announcement = {{32, ""}}},
       true},
      {"announces more than a paste takes", Answer{"UTF8_STRING", 8, std::string(600, 'a'), kChunk, 1u << 30}, false},
      {"sends more than a paste takes", Answer{"UTF8_STRING", 8, std::string(1500, 'a'), 500}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> ended;
    // The owner gives up waiting for the program to take a chunk, but the
    // stalled one only once it has put its last chunk late: the peer is
    // done when that has been put (or refused).
    Step step{c.answer, false, true};
    if (c.stalls) {
      step.peerLimit = kBound;
      step.answer->beforeChunk = [last = c.answer.bytes.size() / kChunk,
                                  pasteEnded = ended.get_future().share()](size_t n) {
        if (n == last) (void)pasteEnded.wait_for(kBound);
      };
    }
    std::optional<std::string> read = "(not read)";
    EXPECT_EQ(withOwner({step},
                        [&] {
                          read = clipboard_->readForeignText();
                          ended.set_value();
                        }),
              std::vector<std::string>{"UTF8_STRING"});
    EXPECT_EQ(read, std::nullopt);

    field_->setStringValue("copied after");
    keys(field_, {kKeysymC});
    EXPECT_TRUE(clipboard_->ownsSelection());
    const std::optional<yarl_test::XSelectionValue> value = readAsAnotherClient("UTF8_STRING");
    EXPECT_EQ(value ? value->bytes : "(refused)", "copied after");
    field_->setStringValue("");
    EXPECT_EQ(pasteFromAnotherClient(field_, {Step{Answer{"UTF8_STRING", 8, "theirs"}}}),
              std::vector<std::string>{"UTF8_STRING"});
    EXPECT_EQ(std::string(field_->stringValue()), "theirs");
  }
  EXPECT_TRUE(clipboard_->connected());
}

// An owner that answered a paste nothing in time refuses it late, after
// the paste gave up; the next paste's wait reads that refusal before the
// next owner's answer (no turn of the loop came between).  The failed
// paste left its window to the late owner: the refusal names that window,
// and is no answer to the next paste, which takes the next owner's text.
TEST_F(ClipboardTest, AnAnswerToAPasteThatGaveUpIsNoAnswerToTheNext) {
  clipboard_->setReadLimit(1s);
  {
    yarl_test::XClient late(server_->display());
    late.ownSelection("CLIPBOARD");
    EXPECT_EQ(clipboard_->readForeignText(), std::nullopt);
    const xcb_selection_request_event_t request = late.waitForSelectionRequest(kBound);
    // The window it names may be gone by now, which the server tells it.
    try {
      late.answerSelectionRequest(request, std::nullopt);
    } catch (const std::runtime_error&) {
    }
  }
  // The next owner answers, however slow the machine.
  clipboard_->setReadLimit(kBound);
  std::optional<std::string> read = "(not read)";
  EXPECT_EQ(withOwner({Step{yarl_test::XSelectionAnswer{"UTF8_STRING", 8, "theirs"}}},
                      [&] { read = clipboard_->readForeignText(); }),
            std::vector<std::string>{"UTF8_STRING"});
  EXPECT_EQ(read, "theirs");
}

// Another client leaves a value of another type on the property the
// clipboard receives transfers on (as an owner's late announcement or
// chunk would), while the clipboard is not the program's.  A copy still
// gets the server's time from its empty append, which such a value would
// make the server refuse, and another client reads it.
TEST_F(ClipboardTest, AValueOfAnotherTypeLeftOnTheReceivingPropertyLeavesTheCopyWorking) {
  struct Case {
    const char* name;
    const char* type;
    uint8_t format;
    std::string bytes;
  };
  const Case cases[] = {
      {"an announcement of chunks", "INCR", 32, le32(1000)},
      {"a chunk of UTF-8", "UTF8_STRING", 8, "late"},
  };
  yarl_test::XClient other(server_->display());
  const xcb_atom_t receiving = other.atom("_YARL_CLIPBOARD");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    other.ownSelection("CLIPBOARD");
    ASSERT_TRUE(x11_test::pump([&] { return !clipboard_->ownsSelection(); }));
    const size_t handled = clipboard_->eventsHandled();
    xcb_change_property(other.connection(), XCB_PROP_MODE_REPLACE, clipboard_->window(), receiving, other.atom(c.type),
                        c.format, static_cast<uint32_t>(c.bytes.size() / (c.format / 8)), c.bytes.data());
    other.sync();
    // The change's own notification is handled by a turn, not taken for
    // the time the copy asks.
    ASSERT_TRUE(x11_test::pump([&] { return clipboard_->eventsHandled() > handled; }));
    field_->setStringValue(c.name);
    keys(field_, {kKeysymC});
    ASSERT_TRUE(x11_test::pump([&] { return clipboard_->ownsSelection(); }));
    const std::optional<yarl_test::XSelectionValue> value = readAsAnotherClient("UTF8_STRING");
    EXPECT_EQ(value ? value->bytes : "(refused)", c.name);
  }
}

TEST_F(ClipboardTest, AFieldsTextCopiedIsReadByAnotherClientInEachFormAndInChunksWhenLarge) {
  field_->setStringValue("h\xC3\xA9llo");
  keys(field_, {kKeysymC});
  ASSERT_TRUE(clipboard_->ownsSelection());
  struct Case {
    const char* target;
    std::optional<std::string> type;  // nullopt: refused
    std::string bytes;
  };
  // clang-format off
  const Case cases[] = {
      {"UTF8_STRING", "UTF8_STRING", "h\xC3\xA9llo"},
      {"TEXT",        "UTF8_STRING", "h\xC3\xA9llo"},
      {"STRING",      "STRING",      "h\xE9llo"},
      {"image/png",   std::nullopt,  ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::optional<yarl_test::XSelectionValue> value = readAsAnotherClient(c.target);
    ASSERT_EQ(value.has_value(), c.type.has_value());
    if (!value) continue;
    EXPECT_EQ(value->type, *c.type);
    EXPECT_EQ(value->format, 8);
    EXPECT_EQ(value->bytes, c.bytes);
    EXPECT_FALSE(value->incremental);
  }
  // TARGETS names every form; Latin-1 only while the text has one.
  const auto targets = [&] {
    std::optional<yarl_test::XSelectionValue> value = readAsAnotherClient("TARGETS");
    std::vector<std::string> names;
    if (!value || value->type != "ATOM" || value->bytes.size() % 4) return names;
    for (size_t i = 0; i < value->bytes.size(); i += 4) {
      xcb_atom_t a;
      std::memcpy(&a, value->bytes.data() + i, 4);
      xcb_generic_error_t* error = nullptr;
      x11::Reply<xcb_get_atom_name_reply_t> name(
          xcb_get_atom_name_reply(client_->connection(), xcb_get_atom_name(client_->connection(), a), &error));
      std::free(error);
      names.emplace_back(name ? std::string(xcb_get_atom_name_name(name.get()),
                                            static_cast<size_t>(xcb_get_atom_name_name_length(name.get())))
                              : "?");
    }
    return names;
  };
  EXPECT_EQ(targets(), (std::vector<std::string>{"TARGETS", "TIMESTAMP", "UTF8_STRING", "TEXT", "STRING"}));
  field_->setStringValue("\xE2\x82\xAC 5");  // the euro sign has no Latin-1 form
  keys(field_, {kKeysymC});
  EXPECT_EQ(targets(), (std::vector<std::string>{"TARGETS", "TIMESTAMP", "UTF8_STRING", "TEXT"}));
  EXPECT_EQ(readAsAnotherClient("STRING").has_value(), false);
  // A request from before the program took the clipboard is not for it.
  EXPECT_EQ(readAsAnotherClient("UTF8_STRING", 1).has_value(), false);

  // Larger than one chunk: the other client takes it piece by piece.
  std::string large;
  for (int i = 0; large.size() < 600000; ++i) large += std::to_string(i) + ' ';
  field_->setStringValue(large.c_str());
  keys(field_, {kKeysymC});
  const std::optional<yarl_test::XSelectionValue> value = readAsAnotherClient("UTF8_STRING");
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE(value->incremental);
  EXPECT_EQ(value->type, "UTF8_STRING");
  EXPECT_EQ(value->bytes.size(), large.size());
  EXPECT_TRUE(value->bytes == large);
  EXPECT_EQ(clipboard_->transfersUnderWay(), 0u);

  // Another client takes the clipboard; a copy before the program heard
  // of it takes it back.
  const std::string display = server_->display();
  std::async(std::launch::async, [display] { yarl_test::XClient(display).ownSelection("CLIPBOARD"); }).get();
  appkit::Pasteboard* board = appkit::Pasteboard::generalPasteboard();
  board->clearContents();
  board->setString("again", appkit::kPasteboardTypeString);
  const std::optional<yarl_test::XSelectionValue> again = readAsAnotherClient("UTF8_STRING");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->bytes, "again");
}

// Reads two conversions of the clipboard to one window of its own at once
// (two properties), each in chunks, taking their chunks in turn; answers
// the two values.  Throws when a chunk does not come within the bound.
std::pair<std::string, std::string> readTwiceAtOnce(const std::string& display) {
  yarl_test::XClient peer(display);
  xcb_connection_t* c = peer.connection();
  const xcb_window_t window = xcb_generate_id(c);
  const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, 0, window, peer.root(), -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                    XCB_CW_EVENT_MASK, &events);
  const xcb_atom_t properties[] = {peer.atom("FIRST"), peer.atom("SECOND")};
  for (const xcb_atom_t property : properties)
    xcb_convert_selection(c, window, peer.atom("CLIPBOARD"), peer.atom("UTF8_STRING"), property, XCB_CURRENT_TIME);
  peer.sync();
  const xcb_atom_t incr = peer.atom("INCR");
  std::string values[2];
  bool announced[2] = {false, false}, complete[2] = {false, false};
  // Takes the property's value, which deleting asks for the next chunk.
  const auto take = [&](int i) {
    x11::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 1, window, properties[i], XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr));
    if (!reply) throw std::runtime_error("GetProperty");
    const std::string_view bytes = x11::propertyBytes(*reply);
    if (reply->type == incr) {
      announced[i] = true;
    } else if (announced[i]) {
      if (bytes.empty()) complete[i] = true;
      values[i] += bytes;
    }
  };
  while (!complete[0] || !complete[1]) {
    const yarl_test::XEvent event = peer.nextEvent(kBound);
    const uint8_t type = x11::eventType(event.get());
    if (type == XCB_SELECTION_NOTIFY) {
      const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
      for (int i = 0; i < 2; ++i)
        if (n->property == properties[i]) take(i);
    } else if (type == XCB_PROPERTY_NOTIFY) {
      const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
      for (int i = 0; i < 2; ++i)
        if (p->atom == properties[i] && p->state == XCB_PROPERTY_NEW_VALUE && announced[i] && !complete[i]) take(i);
    }
  }
  return {values[0], values[1]};
}

// Two transfers in chunks to one window of another client both complete,
// the end of the first leaving the second its events; a request that
// names the clipboard's own window as its requestor is refused, so that
// nothing of the clipboard's own window changes.
TEST_F(ClipboardTest, TransfersInChunksToOneWindowEachCompleteAndTheClipboardsOwnWindowIsNoRequestor) {
  std::string large;
  for (int i = 0; large.size() < 600000; ++i) large += std::to_string(i) + ' ';
  field_->setStringValue(large.c_str());
  keys(field_, {kKeysymC});
  ASSERT_TRUE(clipboard_->ownsSelection());
  const std::string display = server_->display();
  auto both = std::async(std::launch::async, [display] { return readTwiceAtOnce(display); });
  ASSERT_TRUE(x11_test::pump([&] { return both.wait_for(0s) == std::future_status::ready; }));
  const auto [first, second] = both.get();
  EXPECT_EQ(first.size(), large.size());
  EXPECT_EQ(second.size(), large.size());
  EXPECT_TRUE(first == large && second == large);
  EXPECT_EQ(clipboard_->transfersUnderWay(), 0u);

  // The forged request goes first; once a real one is answered, it has
  // been handled.
  xcb_connection_t* c = client_->connection();
  xcb_convert_selection(c, clipboard_->window(), client_->atom("CLIPBOARD"), client_->atom("UTF8_STRING"),
                        client_->atom("FORGED"), XCB_CURRENT_TIME);
  client_->sync();
  ASSERT_TRUE(readAsAnotherClient("TARGETS").has_value());
  EXPECT_EQ(client_->property(clipboard_->window(), "FORGED"), std::nullopt);
  EXPECT_EQ(clipboard_->transfersUnderWay(), 0u);
}

// Control and the key of V paste whatever layout is active: under a
// Cyrillic one the key types "м", and the shortcut still goes by its
// Latin letter, as desktop toolkits have it.
TEST_F(ClipboardTest, ControlVPastesWithACyrillicLayoutActive) {
  xcb_connection_t* c = client_->connection();
  const std::optional<yarl_test::XClient::KeyStroke> v = client_->keyFor(kKeysymV);
  ASSERT_TRUE(v);
  // The key's second group is Cyrillic, and the second group is locked
  // on, as a layout switch leaves it.
  const auto mapKey = [&](std::initializer_list<xcb_keysym_t> groups) {
    const std::vector<xcb_keysym_t> keysyms(groups);
    xcb_change_keyboard_mapping(c, 1, v->keycode, static_cast<uint8_t>(keysyms.size()), keysyms.data());
  };
  const auto lockGroup = [&](uint8_t group) {
    xcb_xkb_latch_lock_state(c, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, group, 0, 0, 0);
  };
  x11::Reply<xcb_xkb_use_extension_reply_t> xkb(
      xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
  ASSERT_TRUE(xkb && xkb->supported);
  const long reads = host_->keymapReads();
  mapKey({kKeysymV, 'V', XKB_KEY_Cyrillic_em, XKB_KEY_Cyrillic_EM});
  lockGroup(XCB_XKB_GROUP_2);
  client_->sync();
  // Keys type with the keymap the host has: once it has read the new one,
  // the key types "м".
  ASSERT_TRUE(x11_test::pump([&] { return host_->keymapReads() > reads; }));
  field_->setStringValue("");
  click(field_);
  client_->key(kKeysymV);
  ASSERT_TRUE(x11_test::pump([&] { return std::string(field_->stringValue()) == "\xD0\xBC"; }));

  field_->setStringValue("");
  const std::vector<std::string> asked =
      pasteFromAnotherClient(field_, {Step{yarl_test::XSelectionAnswer{"UTF8_STRING", 8, "pasted"}}});
  lockGroup(XCB_XKB_GROUP_1);
  mapKey({kKeysymV, 'V'});
  client_->sync();
  EXPECT_EQ(asked, std::vector<std::string>{"UTF8_STRING"});
  EXPECT_EQ(std::string(field_->stringValue()), "pasted");
}

// Under a keymap whose groups give no key a Latin letter (a Cyrillic
// layout alone), the shortcuts go by the keys' places: Control and the key
// at A's place selects all, at V's place pastes.
TEST_F(ClipboardTest, ControlVPastesUnderAKeymapWithNoLatinGroup) {
  xcb_connection_t* c = client_->connection();
  // The letters' keys from A to Z, and what a Cyrillic layout puts there.
  const xcb_keysym_t cyrillic[26] = {
      XKB_KEY_Cyrillic_ef,       XKB_KEY_Cyrillic_i,  XKB_KEY_Cyrillic_es,    XKB_KEY_Cyrillic_ve,
      XKB_KEY_Cyrillic_u,        XKB_KEY_Cyrillic_a,  XKB_KEY_Cyrillic_pe,    XKB_KEY_Cyrillic_er,
      XKB_KEY_Cyrillic_sha,      XKB_KEY_Cyrillic_o,  XKB_KEY_Cyrillic_el,    XKB_KEY_Cyrillic_de,
      XKB_KEY_Cyrillic_softsign, XKB_KEY_Cyrillic_te, XKB_KEY_Cyrillic_shcha, XKB_KEY_Cyrillic_ze,
      XKB_KEY_Cyrillic_shorti,   XKB_KEY_Cyrillic_ka, XKB_KEY_Cyrillic_yeru,  XKB_KEY_Cyrillic_ie,
      XKB_KEY_Cyrillic_ghe,      XKB_KEY_Cyrillic_em, XKB_KEY_Cyrillic_tse,   XKB_KEY_Cyrillic_che,
      XKB_KEY_Cyrillic_en,       XKB_KEY_Cyrillic_ya};
  // Read before the change: the client goes on pressing the keys where the
  // letters were.
  std::vector<xcb_keycode_t> keycodes;
  for (uint32_t letter = 'a'; letter <= 'z'; ++letter) {
    const std::optional<yarl_test::XClient::KeyStroke> key = client_->keyFor(letter);
    ASSERT_TRUE(key);
    keycodes.push_back(key->keycode);
  }
  const auto mapLetters = [&](bool latin) {
    for (size_t i = 0; i < keycodes.size(); ++i) {
      // Upper case lies 32 above lower case, in both alphabets' keysyms.
      const xcb_keysym_t lower = latin ? static_cast<xcb_keysym_t>('a' + i) : cyrillic[i];
      const xcb_keysym_t upper = latin ? lower - 32 : lower + 32;
      const xcb_keysym_t both[] = {lower, upper};
      xcb_change_keyboard_mapping(c, 1, keycodes[i], 2, both);
    }
    client_->sync();
  };
  const long reads = host_->keymapReads();
  mapLetters(false);
  const plat::ScopeExit restore([&] { mapLetters(true); });
  // Keys type with the keymap the host has: once it has read the new one
  // (the changes were all made before its loop turns again), the key at
  // V's place types "м".
  ASSERT_TRUE(x11_test::pump([&] { return host_->keymapReads() > reads; }));
  field_->setStringValue("");
  click(field_);
  client_->key(kKeysymV);
  ASSERT_TRUE(x11_test::pump([&] { return std::string(field_->stringValue()) == "\xD0\xBC"; }));

  field_->setStringValue("old");
  EXPECT_EQ(pasteFromAnotherClient(field_, {Step{yarl_test::XSelectionAnswer{"UTF8_STRING", 8, "pasted"}}}),
            std::vector<std::string>{"UTF8_STRING"});
  EXPECT_EQ(std::string(field_->stringValue()), "pasted");
}

// The server's word that the program took the clipboard and another
// client's taking of it after that, read together (the copy's wait gave
// up on the server, which another client's grab held): they act in the
// order sent, and the clipboard is the other client's.
TEST_F(ClipboardTest, AnotherClientsTakingReadWithTheOwnerCheckStands) {
  clipboard_->setReadLimit(300ms);
  const int fd = clipboard_->descriptor();
  xcb_connection_t* c = client_->connection();
  xcb_grab_server(c);
  client_->sync();
  appkit::Pasteboard* board = appkit::Pasteboard::generalPasteboard();
  board->clearContents();
  board->setString("mine", appkit::kPasteboardTypeString);
  ASSERT_FALSE(clipboard_->ownsSelection());
  // The server's time for the taking comes once the grab ends; a second
  // grab holds what the clipboard then asks (the owner, and whether it is
  // the owner) until the test lets it go.
  xcb_ungrab_server(c);
  client_->sync();
  ASSERT_NO_FATAL_FAILURE(x11_test::waitUnread(fd, {XCB_PROPERTY_NOTIFY}));
  xcb_grab_server(c);
  client_->sync();
  ASSERT_TRUE(x11_test::pump([&] { return clipboard_->answersWaiting() == 0 && x11_test::unread(fd).empty(); }));
  xcb_ungrab_server(c);
  client_->sync();
  ASSERT_NO_FATAL_FAILURE(x11_test::waitUnread(fd, {1}));
  yarl_test::XClient other(server_->display());
  other.ownSelection("CLIPBOARD");
  ASSERT_NO_FATAL_FAILURE(x11_test::waitUnread(fd, {1, XCB_SELECTION_CLEAR}));
  ASSERT_TRUE(x11_test::pump([&] { return x11_test::unread(fd).empty(); }));
  EXPECT_FALSE(clipboard_->ownsSelection());
}

// The program owns the clipboard and another client takes it.  Before a
// turn of the loop hands on the SelectionClear, the program pastes (its
// question takes the server's word that the clipboard is the other's,
// out of turn) and copies at once (its wait takes the server's word that
// the clipboard is the program's again, out of turn too).  The clear,
// sent before that word and handed on after it, is past: the clipboard
// stays the program's.
TEST_F(ClipboardTest, AClearSentBeforeTheProgramTookTheClipboardAgainIsPast) {
  clipboard_->setReadLimit(300ms);
  appkit::Pasteboard* board = appkit::Pasteboard::generalPasteboard();
  board->clearContents();
  board->setString("first", appkit::kPasteboardTypeString);
  ASSERT_TRUE(x11_test::pump([&] { return clipboard_->ownsSelection(); }));
  ASSERT_TRUE(x11_test::pump([&] { return x11_test::unread(clipboard_->descriptor()).empty(); }));
  yarl_test::XClient other(server_->display());
  other.ownSelection("CLIPBOARD");
  ASSERT_NO_FATAL_FAILURE(x11_test::waitUnread(clipboard_->descriptor(), {XCB_SELECTION_CLEAR}));
  // The other client answers no request: the paste ends at its bound.
  EXPECT_EQ(board->stringForType(appkit::kPasteboardTypeString), "");
  // A new copy, which takes the clipboard again.
  board->clearContents();
  ASSERT_TRUE(clipboard_->ownsSelection()) << "the copy did not take the clipboard within its wait";
  ASSERT_GT(clipboard_->eventsKept(), 0u) << "the clear was handed on before the copy: the test shows nothing";
  ASSERT_TRUE(x11_test::pump([&] { return clipboard_->eventsKept() == 0; }));
  EXPECT_TRUE(clipboard_->ownsSelection());
  xcb_connection_t* c = other.connection();
  const x11::Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, other.atom("CLIPBOARD")), nullptr));
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->owner, clipboard_->window());
}

// Selection events another client sends are not the server's: a forged
// SelectionClear leaves the program owning the clipboard (another client
// still reads its copy, and its own paste takes it without asking), a
// forged PropertyNotify gives no time to take the clipboard at, and a
// forged SelectionRequest writes nothing anywhere.  However many come,
// each turn of the loop handles a bounded number.
TEST_F(ClipboardTest, SelectionEventsAnotherClientSendsChangeNothing) {
  xcb_connection_t* c = client_->connection();
  const xcb_atom_t clipboardAtom = client_->atom("CLIPBOARD");
  const auto send = [&](const auto& event) {
    // No event mask: to the client that made the window, the clipboard.
    xcb_send_event(c, 0, clipboard_->window(), XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  };
  field_->setStringValue("mine");
  keys(field_, {kKeysymC});
  ASSERT_TRUE(clipboard_->ownsSelection());

  const size_t before = clipboard_->eventsHandled();
  // Asking for the program's text onto the root window.
  xcb_selection_request_event_t request{};
  request.response_type = XCB_SELECTION_REQUEST;
  request.owner = clipboard_->window();
  request.requestor = client_->root();
  request.selection = clipboardAtom;
  request.target = client_->atom("UTF8_STRING");
  request.property = client_->atom("FORGED_REQUEST");
  send(request);
  xcb_selection_clear_event_t clear{};
  clear.response_type = XCB_SELECTION_CLEAR;
  clear.owner = clipboard_->window();
  clear.selection = clipboardAtom;
  const size_t forged = 1 + 3 * x11::Inbox::kEventsPerTurn;
  for (size_t i = 1; i < forged; ++i) send(clear);
  client_->sync();
  // One turn serves one source, and each serving a bounded number.
  size_t most = 0;
  const auto end = std::chrono::steady_clock::now() + kBound;
  while (clipboard_->eventsHandled() < before + forged && std::chrono::steady_clock::now() < end) {
    const size_t handled = clipboard_->eventsHandled();
    (void)runloop::RunLoop::current().runOnce(20);
    appkit::inject::handleQueued();
    most = std::max(most, clipboard_->eventsHandled() - handled);
  }
  ASSERT_GE(clipboard_->eventsHandled(), before + forged);
  EXPECT_LE(most, x11::Inbox::kEventsPerTurn);
  EXPECT_TRUE(clipboard_->ownsSelection());
  EXPECT_EQ(client_->property(client_->root(), "FORGED_REQUEST"), std::nullopt);
  std::optional<yarl_test::XSelectionValue> value = readAsAnotherClient("UTF8_STRING");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->bytes, "mine");
  secure_->setStringValue("");
  keys(secure_, {kKeysymV});
  EXPECT_EQ(std::string(secure_->stringValue()), "mine");

  // Another client takes the clipboard; a time far ahead of the server's
  // is forged for the program's next taking of it, which the server would
  // ignore.
  client_->ownSelection("CLIPBOARD");
  ASSERT_TRUE(x11_test::pump([&] { return !clipboard_->ownsSelection(); }));
  xcb_property_notify_event_t notify{};
  notify.response_type = XCB_PROPERTY_NOTIFY;
  notify.window = clipboard_->window();
  notify.atom = client_->atom("_YARL_CLIPBOARD");
  notify.time = 0xFFFFFF00;
  notify.state = XCB_PROPERTY_NEW_VALUE;
  send(notify);
  client_->sync();
  // Written at once, the loop not turning: the forged event is the first
  // the clipboard reads.
  appkit::Pasteboard::generalPasteboard()->setString("mine again", appkit::kPasteboardTypeString);
  EXPECT_TRUE(clipboard_->ownsSelection());
  value = readAsAnotherClient("UTF8_STRING");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->bytes, "mine again");
}

// Another client destroys the clipboard's window: a new one takes its
// place and the clipboard again, so that the next copy reaches other
// clients, and another client's text taken after is what a paste gives.
TEST_F(ClipboardTest, TheClipboardsWindowDestroyedByAnotherClientIsReplaced) {
  field_->setStringValue("first");
  keys(field_, {kKeysymC});
  ASSERT_TRUE(clipboard_->ownsSelection());
  const xcb_window_t old = clipboard_->window();
  client_->destroyWindow(old);
  ASSERT_TRUE(x11_test::pump([&] { return clipboard_->window() != old && clipboard_->ownsSelection(); }));
  std::optional<yarl_test::XSelectionValue> value = readAsAnotherClient("UTF8_STRING");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->bytes, "first");
  field_->setStringValue("second");
  keys(field_, {kKeysymC});
  value = readAsAnotherClient("UTF8_STRING");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->bytes, "second");

  field_->setStringValue("");
  EXPECT_EQ(pasteFromAnotherClient(field_, {Step{yarl_test::XSelectionAnswer{"UTF8_STRING", 8, "theirs"}}}),
            std::vector<std::string>{"UTF8_STRING"});
  EXPECT_EQ(std::string(field_->stringValue()), "theirs");
}

// Another client destroys the clipboard's window again and again, each
// as soon as it owns the clipboard, so that destroys come while the
// clipboard waits for the server: the last new window owns the
// clipboard, as the server says, and another client reads the copy.
TEST_F(ClipboardTest, AStormOfDestroysOfTheClipboardsWindowLeavesTheClipboardOwned) {
  constexpr int kDestroys = 25;
  field_->setStringValue("kept");
  keys(field_, {kKeysymC});
  ASSERT_TRUE(clipboard_->ownsSelection());
  const auto ownerOf = [](yarl_test::XClient& client) {
    xcb_connection_t* c = client.connection();
    x11::Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, client.atom("CLIPBOARD")), nullptr));
    return owner ? owner->owner : xcb_window_t{XCB_NONE};
  };
  const std::string display = server_->display();
  auto storm = std::async(std::launch::async, [display, ownerOf] {
    yarl_test::XClient other(display);
    xcb_window_t last = XCB_NONE;
    int destroyed = 0;
    const auto end = std::chrono::steady_clock::now() + kBound;
    while (destroyed < kDestroys && std::chrono::steady_clock::now() < end) {
      const xcb_window_t owner = ownerOf(other);
      if (owner == XCB_NONE || owner == last) continue;
      other.destroyWindow(owner);
      last = owner;
      ++destroyed;
    }
    return destroyed;
  });
  ASSERT_TRUE(x11_test::pump([&] { return storm.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(storm.get(), kDestroys);
  EXPECT_TRUE(x11_test::pump([&] { return clipboard_->ownsSelection() && ownerOf(*client_) == clipboard_->window(); }));
  std::optional<yarl_test::XSelectionValue> value = readAsAnotherClient("UTF8_STRING");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->bytes, "kept");
}

// A paste asks the server whose the clipboard is before it trusts the
// program's own copy: another client that took it a moment ago is asked,
// although the loop has not read that the program lost it.
TEST_F(ClipboardTest, APasteAsksTheServerWhoseTheClipboardIs) {
  field_->setStringValue("stale");
  keys(field_, {kKeysymC});
  ASSERT_TRUE(clipboard_->ownsSelection());
  std::string pasted;
  EXPECT_EQ(withOwner({Step{yarl_test::XSelectionAnswer{"UTF8_STRING", 8, "fresh"}}},
                      [&] {
                        pasted = appkit::Pasteboard::generalPasteboard()->stringForType(appkit::kPasteboardTypeString);
                      }),
            std::vector<std::string>{"UTF8_STRING"});
  EXPECT_EQ(pasted, "fresh");
}

// Another client grabs the server: a paste in the program gives up asking
// it whose the clipboard is, and keeps the program's copy.  Still under
// its grab, that client asks for the copy; the next paste finds the
// server behind and reads the request on the way without asking again.
// Nothing more comes on the clipboard's connection while the grab holds,
// yet the request is answered at the next turn of the loop, and the
// client reads the copy once it lets go.
TEST_F(ClipboardTest, ARequestReadByAPasteThatFindsTheServerBehindIsAnsweredAtTheNextTurn) {
  field_->setStringValue("mine");
  keys(field_, {kKeysymC});
  ASSERT_TRUE(clipboard_->ownsSelection());
  clipboard_->setReadLimit(500ms);
  std::promise<void> grabbed, ask, asked, release;
  auto peer = std::async(std::launch::async, [display = server_->display(), &grabbed, &asked, askNow = ask.get_future(),
                                              released = release.get_future()] {
    yarl_test::XClient other(display);
    xcb_connection_t* c = other.connection();
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, 0, window, other.root(), -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      0, nullptr);
    const xcb_atom_t clipboard = other.atom("CLIPBOARD");
    xcb_grab_server(c);
    other.sync();
    grabbed.set_value();
    (void)askNow.wait_for(kBound);
    // Under the grab only this client is served: the request reaches the
    // program before this round trip ends.
    xcb_convert_selection(c, window, clipboard, other.atom("UTF8_STRING"), other.atom("ANSWER"), XCB_CURRENT_TIME);
    other.sync();
    asked.set_value();
    // Longer than the test's own wait under the grab, which decides.
    (void)released.wait_for(3 * kBound);
    xcb_ungrab_server(c);
    for (;;) {
      const yarl_test::XEvent event = other.nextEvent(kBound);
      const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
      if (x11::eventType(event.get()) == XCB_SELECTION_NOTIFY && n->requestor == window && n->selection == clipboard)
        return n->property != XCB_NONE ? other.property(window, "ANSWER") : std::nullopt;
    }
  });
  const auto paste = [] {
    return appkit::Pasteboard::generalPasteboard()->stringForType(appkit::kPasteboardTypeString);
  };
  EXPECT_EQ(grabbed.get_future().wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(paste(), "mine");
  // What the steps before left for the loop is handled: from here, a turn
  // serves only what comes of the request.
  for (int turns = 0;
       turns < 1000 && runloop::RunLoop::current().runOnce(0) == runloop::RunLoop::Result::kHandledSource; ++turns)
    appkit::inject::handleQueued();
  ask.set_value();
  EXPECT_EQ(asked.get_future().wait_for(kBound), std::future_status::ready);
  const size_t handled = clipboard_->eventsHandled();
  EXPECT_EQ(paste(), "mine");
  EXPECT_TRUE(x11_test::pump([&] { return clipboard_->eventsHandled() > handled; }))
      << "the request the paste read waited for more to come on the clipboard's connection";
  release.set_value();
  EXPECT_TRUE(x11_test::pump([&] { return peer.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(peer.get(), "mine");
}

TEST_F(ClipboardTest, TheSecureFieldRefusesCopyAndCutButCutInAFieldMovesItsText) {
  field_->setStringValue("public");
  keys(field_, {kKeysymC});
  secure_->setStringValue("secret");
  keys(secure_, {kKeysymC, kKeysymX});
  EXPECT_EQ(std::string(secure_->stringValue()), "secret");
  std::optional<yarl_test::XSelectionValue> value = readAsAnotherClient("UTF8_STRING");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->bytes, "public");
  // Cut in a plain field takes the text out and offers it.
  field_->setStringValue("moved");
  keys(field_, {kKeysymX});
  EXPECT_EQ(std::string(field_->stringValue()), "");
  value = readAsAnotherClient("UTF8_STRING");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->bytes, "moved");
  // Pasted back within the program without asking the server.
  keys(secure_, {kKeysymV});
  EXPECT_EQ(std::string(secure_->stringValue()), "moved");
}

// The Linux desktop's selection: what is selected in a plain field is
// offered as PRIMARY without a copy, and a middle-click pastes another
// client's PRIMARY there; a secure field offers nothing and takes
// nothing that way.  Shift-Insert pastes the clipboard.
TEST_F(ClipboardTest, APlainFieldsSelectionIsThePrimarySelectionAndASecureFieldOffersNone) {
  // Nobody holds PRIMARY yet; selecting in the secure field leaves it so.
  secure_->setStringValue("secret");
  keys(secure_, {});
  EXPECT_FALSE(readAsAnotherClient("UTF8_STRING", XCB_CURRENT_TIME, "PRIMARY").has_value());
  field_->setStringValue("public words");
  keys(field_, {});
  std::optional<yarl_test::XSelectionValue> value = readAsAnotherClient("UTF8_STRING", XCB_CURRENT_TIME, "PRIMARY");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->bytes, "public words");
  // Selecting in the secure field again takes nothing away from it.
  keys(secure_, {});
  value = readAsAnotherClient("UTF8_STRING", XCB_CURRENT_TIME, "PRIMARY");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->bytes, "public words");
}

TEST_F(ClipboardTest, AMiddleClickPastesAnotherClientsPrimaryIntoAPlainFieldOnly) {
  const yarl_test::XSelectionAnswer offered{"UTF8_STRING", 8, "from elsewhere"};
  field_->setStringValue("");
  EXPECT_EQ(withOwner(
                {{offered}},
                [&] {
                  middleClick(field_);
                  settle();
                },
                "PRIMARY"),
            std::vector<std::string>{"UTF8_STRING"});
  EXPECT_EQ(std::string(field_->stringValue()), "from elsewhere");
  // The secure field asks for nothing.
  secure_->setStringValue("");
  EXPECT_EQ(withOwner(
                {},
                [&] {
                  middleClick(secure_);
                  settle();
                },
                "PRIMARY"),
            std::vector<std::string>{});
  EXPECT_EQ(std::string(secure_->stringValue()), "");
}

TEST_F(ClipboardTest, ShiftInsertPastesTheClipboard) {
  field_->setStringValue("");
  const yarl_test::XSelectionAnswer offered{"UTF8_STRING", 8, "inserted"};
  EXPECT_EQ(withOwner({{offered}},
                      [&] {
                        click(field_);
                        client_->key(kKeysymInsert, yarl_test::XModifiers::Shift);
                        settle();
                      }),
            std::vector<std::string>{"UTF8_STRING"});
  EXPECT_EQ(std::string(field_->stringValue()), "inserted");
}

// Another client holds the server for 20 s, longer than any bound of a
// paste or a copy (and the 10 s the clipboard once gave the server),
// while the field pastes, then selects all and copies, as Control-V,
// Control-A and Control-C do (the keys' actions: the server passes no
// events on to a client whose requests it holds back): the paste takes
// nothing and says why, the copy is finished by the loop once the server
// answers, and the clipboard keeps its connection.  After the grab
// another client reads the copy, and a paste takes another client's
// text, not the program's own.  A suite of its own for its time-out.
class ClipboardGrabTest : public ClipboardTest {};

TEST_F(ClipboardGrabTest, APasteAndACopyDuringAnotherClientsLongGrabFailOrWaitAndTheClipboardGoesOn) {
  constexpr auto kGrab = 20s;
  field_->setStringValue("copied under the grab");
  click(field_);
  appkit::FieldEditor* editor = nullptr;
  ASSERT_TRUE(x11_test::pump([&] {
    editor = dynamic_cast<appkit::FieldEditor*>(window_->firstResponder());
    return editor && editor->delegate() == field_;
  }));
  yarl_test::LogCapture log;
  const auto logged = [&log](const std::string& text) {
    for (const yarl_test::LogRecord& r : log.records())
      if (r.source == "X11Clipboard" && r.text.find(text) != std::string::npos) return true;
    return false;
  };
  const std::string display = server_->display();
  std::promise<void> grabbed;
  auto grab = std::async(std::launch::async, [display, kGrab, &grabbed] {
    yarl_test::XClient grabber(display);
    xcb_grab_server(grabber.connection());
    grabber.sync();
    const auto end = std::chrono::steady_clock::now() + kGrab;
    grabbed.set_value();
    std::this_thread::sleep_until(end);
    xcb_ungrab_server(grabber.connection());
    grabber.sync();
  });
  ASSERT_EQ(grabbed.get_future().wait_for(kBound), std::future_status::ready);
  // Each gives up within the paste's bound, 2 s; the copy at once, as the
  // server has not caught up with the paste.
  editor->performAction(appkit::selector("paste:"), nullptr);
  EXPECT_TRUE(logged("The X display did not answer the paste within 2000 ms: it takes nothing"));
  EXPECT_EQ(std::string(field_->stringValue()), "copied under the grab");
  editor->performAction(appkit::selector("selectAll:"), nullptr);
  editor->performAction(appkit::selector("copy:"), nullptr);
  EXPECT_TRUE(logged("The X display did not answer the copy within 2000 ms"));
  EXPECT_FALSE(clipboard_->ownsSelection());
  EXPECT_TRUE(x11_test::pump([&] { return grab.wait_for(0s) == std::future_status::ready; }));
  grab.get();
  ASSERT_TRUE(x11_test::pump([&] { return clipboard_->ownsSelection(); }));
  EXPECT_TRUE(clipboard_->connected());
  EXPECT_TRUE(logged("The X display answered: other clients read the copy"));
  std::optional<yarl_test::XSelectionValue> value = readAsAnotherClient("UTF8_STRING");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->bytes, "copied under the grab");
  field_->setStringValue("");
  EXPECT_EQ(pasteFromAnotherClient(field_, {Step{yarl_test::XSelectionAnswer{"UTF8_STRING", 8, "theirs"}}}),
            std::vector<std::string>{"UTF8_STRING"});
  EXPECT_EQ(std::string(field_->stringValue()), "theirs");
  EXPECT_FALSE(logged("Another client"));
  EXPECT_FALSE(logged("lost"));
}

// Another client grabs the server and, while it holds it, asks for the
// program's copy again and again, each time to a window of its own: the
// answers (a property of the copy's size and a notification each) are
// far more than the socket takes while the server reads nothing of the
// program's.  A suite of its own for its time-out.
class ClipboardFloodTest : public ClipboardTest {
 protected:
  static constexpr int kFloodRequests = 1500;
  // Only a loop held up by the server reaches it: half the loop's bound,
  // so that the grab lets such a loop go, and says so, before the pump
  // gives up.
  static constexpr auto kFloodBound = x11_test::kHang / 2;

  // Copies a text of some kilobytes from the field; another client reads
  // it, so that nothing of the copy is left for the loop to handle.
  std::string copyLarge() {
    std::string copied;
    for (int i = 0; copied.size() < 4000; ++i) copied += "copied " + std::to_string(i) + ' ';
    field_->setStringValue(copied.c_str());
    keys(field_, {kKeysymC});
    EXPECT_TRUE(clipboard_->ownsSelection());
    const std::optional<yarl_test::XSelectionValue> value = readAsAnotherClient("UTF8_STRING");
    EXPECT_TRUE(value && value->bytes == copied);
    return copied;
  }

  // The flood under a grab, which is held until the loop has turned twice
  // since the clipboard handled the whole flood, and at least `least`;
  // a loop that waits for the server under it lets the bound end it.
  // Answers whether the loop turned under the grab.  The grabbing client
  // stays connected for the rest of the test: the answers it asked for
  // may still come, and a window of a later client could carry its
  // window's number.
  // `requests` of them, each asking at `time`.  The most bytes of answers
  // seen waiting meanwhile go to mostWaiting_.
  bool loopTurnsUnderAFloodingGrab(std::chrono::milliseconds least, int requests = kFloodRequests,
                                   xcb_timestamp_t time = XCB_CURRENT_TIME) {
    const size_t before = clipboard_->eventsHandled();
    std::promise<void> turned;
    auto grab = std::async(std::launch::async,
                           [display = server_->display(), least, requests, time, seen = turned.get_future()] {
                             auto grabber = std::make_unique<yarl_test::XClient>(display);
                             xcb_connection_t* c = grabber->connection();
                             const xcb_window_t own = xcb_generate_id(c);
                             xcb_create_window(c, 0, own, grabber->root(), -10, -10, 1, 1, 0,
                                               XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
                             const xcb_atom_t clipboard = grabber->atom("CLIPBOARD"),
                                              utf8 = grabber->atom("UTF8_STRING"), into = grabber->atom("FLOODED");
                             xcb_grab_server(c);
                             for (int i = 0; i < requests; ++i)
                               xcb_convert_selection(c, own, clipboard, utf8, into, time);
                             grabber->sync();
                             const auto end = std::chrono::steady_clock::now() + least;
                             const bool inTime = seen.wait_for(kFloodBound) == std::future_status::ready;
                             std::this_thread::sleep_until(end);
                             xcb_ungrab_server(c);
                             grabber->sync();
                             return std::make_pair(inTime, std::move(grabber));
                           });
    int turns = 0;
    EXPECT_TRUE(x11_test::pump([&] {
      mostWaiting_ = std::max(mostWaiting_, clipboard_->answersWaiting());
      if (clipboard_->eventsHandled() >= before + static_cast<size_t>(requests) && ++turns == 2) turned.set_value();
      return grab.wait_for(0s) == std::future_status::ready;
    }));
    bool inTime = false;
    std::tie(inTime, grabber_) = grab.get();
    return inTime;
  }

  std::unique_ptr<yarl_test::XClient> grabber_;
  size_t mostWaiting_ = 0;
};

// The loop goes on turning under the flood, and after the grab the
// clipboard works as before: another client reads the copy, and a paste
// takes another client's text.
TEST_F(ClipboardFloodTest, AFloodOfRequestsUnderAnotherClientsGrabHoldsUpNoTurnOfTheLoop) {
  const std::string copied = copyLarge();
  EXPECT_TRUE(loopTurnsUnderAFloodingGrab(0s)) << "a turn of the loop waited for the server under the grab";
  EXPECT_TRUE(clipboard_->connected());
  // Past what waits for the socket, the requests were refused, each with
  // a notify, and none queued beyond the second bound.
  EXPECT_GT(clipboard_->requestsRefused(), 0u);
  EXPECT_LE(clipboard_->requestsRefused() + clipboard_->requestsDropped(), size_t{kFloodRequests});
  const std::optional<yarl_test::XSelectionValue> value = readAsAnotherClient("UTF8_STRING");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->bytes.size(), copied.size());
  EXPECT_TRUE(value->bytes == copied);
  field_->setStringValue("");
  EXPECT_EQ(pasteFromAnotherClient(field_, {Step{yarl_test::XSelectionAnswer{"UTF8_STRING", 8, "theirs"}}}),
            std::vector<std::string>{"UTF8_STRING"});
  EXPECT_EQ(std::string(field_->stringValue()), "theirs");
}

// The same flood under a grab twice the host's reply bound (3 s here,
// beyond the 2 s a paste or a copy waits for an answer): the program
// writes only what the socket takes, so the clipboard stays connected
// however long the server reads nothing; its loop turns under the grab,
// and afterwards a copy is pasted within the program and read by another
// client.  A suite of its own for its time-out.
class ClipboardLongGrabTest : public ClipboardFloodTest {
 protected:
  ClipboardLongGrabTest() { replyLimit_ = 3s; }
};

TEST_F(ClipboardLongGrabTest, AFloodUnderAGrabLongerThanTheReplyBoundLeavesCopyAndPasteWorking) {
  (void)copyLarge();
  EXPECT_TRUE(loopTurnsUnderAFloodingGrab(2 * replyLimit_))
      << "a turn of the loop waited for the server under the grab";
  const std::string after = "copied after the grab";
  field_->setStringValue(after.c_str());
  keys(field_, {kKeysymC});
  secure_->setStringValue("");
  keys(secure_, {kKeysymV});
  EXPECT_EQ(std::string(secure_->stringValue()), after);
  ASSERT_TRUE(clipboard_->connected());
  const std::optional<yarl_test::XSelectionValue> value = readAsAnotherClient("UTF8_STRING");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->bytes, after);
}

// What the clipboard keeps under another client's grab stays within its
// bounds however much that client sends: the answers waiting for the
// socket (a refusal's as much as a text's) and the events read during a
// paste's wait.  A suite of its own for its time-out.
class ClipboardQueueBoundTest : public ClipboardFloodTest {};

// Requests the clipboard refuses whatever it holds (a time before the
// copy): beyond the first bound they are refused as before, beyond the
// second dropped, so that the answers waiting never pass it by more than
// one answer.
TEST_F(ClipboardQueueBoundTest, RefusalsUnderAGrabCountAgainstTheAnswersBound) {
  constexpr int kRequests = 300000;
  (void)copyLarge();
  yarl_test::LogCapture log;
  EXPECT_TRUE(loopTurnsUnderAFloodingGrab(0s, kRequests, 1)) << "a turn of the loop waited for the server";
  EXPECT_LE(mostWaiting_, x11::Clipboard::kDropAbove + 64);
  EXPECT_GT(clipboard_->requestsRefused(), 0u);
  EXPECT_GT(clipboard_->requestsDropped(), 0u);
  size_t saidDropped = 0;
  for (const yarl_test::LogRecord& r : log.records())
    if (r.source == "X11Clipboard" && r.text.find("are dropped") != std::string::npos) ++saidDropped;
  EXPECT_EQ(saidDropped, 1u);
  EXPECT_TRUE(clipboard_->connected());
  EXPECT_TRUE(x11_test::pump([&] { return clipboard_->answersWaiting() == 0; }));
}

// Another client grabs the server and floods the clipboard's window with
// messages, and then, in one case, destroys the window; a paste then
// waits for the server's answer, which the grab holds back, while the
// messages come in: the clipboard keeps at most its bound of them for the
// next turn, and the destruction past it all the same, and handles them
// once the grab ends: a new window takes the destroyed one's place, and
// the next copy reaches other clients.
TEST_F(ClipboardQueueBoundTest, EventsFloodingAPastesWaitAreKeptWithinTheInboxsBound) {
  // Past the bound by a quarter; the paste's wait, which the grab ends,
  // has ample time to read it all on a loaded machine.
  constexpr int kMessages = static_cast<int>(x11::Inbox::kMaxKept + x11::Inbox::kMaxKept / 4);
  clipboard_->setReadLimit(8s);
  for (const bool destroyed : {false, true}) {
    SCOPED_TRACE(destroyed ? "and the window destroyed" : "messages only");
    // Another client's, so that the paste asks the server.
    std::async(std::launch::async, [display = server_->display()] {
      yarl_test::XClient(display).ownSelection("CLIPBOARD");
    }).get();
    EXPECT_TRUE(x11_test::pump([&] { return !clipboard_->ownsSelection() && clipboard_->eventsKept() == 0; }));
    const xcb_window_t before = clipboard_->window();
    std::promise<void> flooded;
    std::promise<void> done;
    auto grab = std::async(std::launch::async, [display = server_->display(), target = before, destroyed, &flooded,
                                                ended = done.get_future()] {
      yarl_test::XClient grabber(display);
      xcb_connection_t* c = grabber.connection();
      xcb_client_message_event_t message{};
      message.response_type = XCB_CLIENT_MESSAGE;
      message.format = 32;
      message.window = target;
      message.type = grabber.atom("FLOODED");
      xcb_grab_server(c);
      for (int i = 0; i < kMessages; ++i)
        xcb_send_event(c, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
      if (destroyed) xcb_destroy_window(c, target);
      grabber.sync();
      flooded.set_value();
      (void)ended.wait_for(kBound);
      xcb_ungrab_server(c);
      grabber.sync();
    });
    ASSERT_EQ(flooded.get_future().wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(clipboard_->readForeignText(), std::nullopt);
    const size_t kept = clipboard_->eventsKept();
    done.set_value();
    EXPECT_EQ(kept, x11::Inbox::kMaxKept + (destroyed ? 1 : 0));
    EXPECT_TRUE(x11_test::pump([&] { return grab.wait_for(0s) == std::future_status::ready; }));
    grab.get();
    EXPECT_TRUE(x11_test::pump([&] { return clipboard_->eventsKept() == 0; }));
    EXPECT_TRUE(clipboard_->connected());
    EXPECT_EQ(clipboard_->window() != before, destroyed);
    appkit::Pasteboard::generalPasteboard()->setString(destroyed ? "after" : "before", appkit::kPasteboardTypeString);
    EXPECT_TRUE(x11_test::pump([&] { return clipboard_->ownsSelection(); }));
    const std::optional<yarl_test::XSelectionValue> read = readAsAnotherClient("UTF8_STRING");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bytes, destroyed ? "after" : "before");
  }
}

}  // namespace
}  // namespace clipboard_tests

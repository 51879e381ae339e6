// The keymap asker against a server of the test's own that stops in the
// middle of an answer: the loop's question still goes at once, and each
// answer is taken whole once the rest of it comes; one that never comes,
// or an answer that lies, breaks the asker's stream.

#include "platform/x11/MappingAsker.h"

// xcb's header of the keyboard extension names a field "explicit", which
// C++ keeps for itself.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qocore/base/plat/UniqueFd.h"
#include "testing/RunUntil.h"

namespace {

constexpr uint8_t kDevice = 3, kFirstEvent = 85, kMajor = 130;
constexpr uint8_t kFirstKey = 8, kKeys = 8, kPerKey = 2;

// One client's X server, speaking just what the asker asks, driven by the
// test a packet at a time.
class AskedServer {
 public:
  AskedServer() {
    for (int number = 700; number < 1000 && !listener_; ++number) {
      plat::UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path + 1, path.data(), path.size());
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
      if (::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), length) != 0 || ::listen(s.get(), 1) != 0) continue;
      listener_ = std::move(s);
      display_ = ":" + std::to_string(number);
    }
    if (!listener_) throw std::runtime_error("no free display number");
  }
  const std::string& display() const { return display_; }

  // Takes the client and answers its set-up and the keyboard extension's,
  // on a thread of its own while the asker opens.
  void serveSetUp() {
    setUp_ = std::thread([this] {
      client_.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      const std::string request = read(12);
      uint16_t name, data;
      std::memcpy(&name, request.data() + 6, 2);
      std::memcpy(&data, request.data() + 8, 2);
      (void)read((name + 3) / 4 * 4 + (data + 3) / 4 * 4);
      xcb_setup_t setup{};
      setup.status = 1;
      setup.protocol_major_version = 11;
      setup.min_keycode = kFirstKey;
      setup.max_keycode = kFirstKey + kKeys - 1;
      setup.length = (sizeof setup - 8) / 4;
      write(std::string(reinterpret_cast<const char*>(&setup), sizeof setup));
      // QueryExtension, the keyboard extension's version, its events
      // selected (no answer), and the sync.
      xcb_query_extension_reply_t extension{};
      extension.present = 1;
      extension.major_opcode = kMajor;
      extension.first_event = kFirstEvent;
      expect(XCB_QUERY_EXTENSION);
      reply(extension);
      expect(kMajor);
      xcb_xkb_use_extension_reply_t version{};
      version.supported = 1;
      reply(version);
      expect(kMajor);
      expect(XCB_GET_INPUT_FOCUS);
      reply(xcb_get_input_focus_reply_t{});
    });
  }
  void setUpServed() { setUp_.join(); }

  // The server's notification of a change of keymap made at `time`.
  std::string change(uint32_t time) const {
    xcb_xkb_map_notify_event_t event{};
    event.response_type = kFirstEvent;
    event.xkbType = XCB_XKB_MAP_NOTIFY;
    event.sequence = static_cast<uint16_t>(sequence_);
    event.time = time;
    event.deviceID = kDevice;
    return std::string(reinterpret_cast<const char*>(&event), 32);
  }
  // The answer to the `sequence`th request: every key types `sign`.
  std::string mapping(uint16_t sequence, uint32_t sign) const {
    return answer(sequence, kPerKey, kKeys * kPerKey, kKeys * kPerKey, sign);
  }
  // An answer of `perKey` signs a key whose length says `units`, followed
  // by `signs` signs, whatever they say.
  static std::string answer(uint16_t sequence, uint8_t perKey, uint32_t units, uint32_t signs, uint32_t sign = 'a') {
    xcb_get_keyboard_mapping_reply_t answer{};
    answer.response_type = 1;
    answer.keysyms_per_keycode = perKey;
    answer.sequence = sequence;
    answer.length = units;
    std::string bytes(reinterpret_cast<const char*>(&answer), sizeof answer);
    for (uint32_t i = 0; i < signs; ++i) bytes.append(reinterpret_cast<const char*>(&sign), 4);
    return bytes;
  }
  // Reads the next request, which must be the core's `opcode`; its
  // sequence.
  uint16_t expect(uint8_t opcode) {
    const std::string header = read(4);
    uint16_t units;
    std::memcpy(&units, header.data() + 2, 2);
    (void)read(size_t{units} * 4 - 4);
    EXPECT_EQ(static_cast<uint8_t>(header[0]), opcode) << "request " << sequence_ + 1;
    return static_cast<uint16_t>(++sequence_);
  }
  void write(const std::string& bytes) {
    ASSERT_EQ(::send(client_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // Whether the client hangs up within the bound, whatever it sends
  // before.
  bool hangsUp() {
    for (;;) {
      pollfd p{client_.get(), POLLIN, 0};
      if (::poll(&p, 1, yarl_test::kRunUntilBoundMs) != 1) return false;
      char buffer[256];
      const ssize_t n = ::recv(client_.get(), buffer, sizeof buffer, 0);
      if (n <= 0) return n == 0;
    }
  }

 private:
  template <class Reply>
  void reply(Reply r) {
    r.response_type = 1;
    r.sequence = static_cast<uint16_t>(sequence_);
    std::string bytes(reinterpret_cast<const char*>(&r), sizeof r);
    bytes.resize(std::max<size_t>(bytes.size(), 32));
    write(bytes);
  }
  std::string read(size_t size) {
    std::string bytes;
    while (bytes.size() < size) {
      pollfd p{client_.get(), POLLIN, 0};
      if (::poll(&p, 1, yarl_test::kRunUntilBoundMs) != 1) throw std::runtime_error("the client sent nothing");
      char buffer[256];
      const ssize_t n = ::recv(client_.get(), buffer, std::min(sizeof buffer, size - bytes.size()), 0);
      if (n <= 0) throw std::runtime_error("the client hung up");
      bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
  }

  plat::UniqueFd listener_, client_;
  std::string display_;
  std::thread setUp_;
  unsigned sequence_ = 0;
};

// The answer to `change` once the asker has it, waiting for its
// descriptor only.
std::optional<x11::MappingAsker::Answer> answerTo(x11::MappingAsker& asker, const x11::MappingAsker::Change& change) {
  bool unheard = false;
  for (;;) {
    if (std::optional<x11::MappingAsker::Answer> answer = asker.take(change, unheard)) return answer;
    if (unheard) return std::nullopt;
    pollfd p{asker.descriptor(), POLLIN, 0};
    if (::poll(&p, 1, yarl_test::kRunUntilBoundMs) != 1) return std::nullopt;
    asker.drain();
  }
}

x11::MappingAsker::Change changeOf(const std::string& event) {
  return x11::MappingAsker::changeOf(std::span<const uint8_t, 32>(reinterpret_cast<const uint8_t*>(event.data()), 32));
}

// The server stops with an answer cut short (as one stopped between its
// two writes of it): the loop's question about the next change goes all
// the same, and asks nothing of the server it waits for; once the rest
// comes, each change is answered with what the server said of it.
TEST(MappingAskerTest, AnAnswerCutShortHoldsNoQuestionAndComesWholeWithTheRest) {
  AskedServer server;
  server.serveSetUp();
  x11::MappingAsker asker(server.display(), kDevice, x11::Clock::now() + yarl_test::kRunUntilBound,
                          yarl_test::kRunUntilBound);
  server.setUpServed();

  const std::string first = server.change(100);
  server.write(first);
  // The asker's thread heard it and asked.
  const uint16_t asked = server.expect(XCB_GET_KEYBOARD_MAPPING);
  const std::string answer = server.mapping(asked, 'a');
  server.write(answer.substr(0, 36));

  // The loop reads the next change before the asker's thread does.
  const std::string second = server.change(101);
  asker.askFirst(changeOf(second));
  const uint16_t askedFirst = server.expect(XCB_GET_KEYBOARD_MAPPING);
  bool unheard = true;
  EXPECT_FALSE(asker.take(changeOf(first), unheard));
  EXPECT_FALSE(unheard);

  server.write(answer.substr(36) + second + server.mapping(askedFirst, 'b'));
  for (const auto& [event, sign] : {std::pair{first, uint32_t{'a'}}, std::pair{second, uint32_t{'b'}}}) {
    const std::optional<x11::MappingAsker::Answer> got = answerTo(asker, changeOf(event));
    ASSERT_TRUE(got && got->mapping) << "no answer to the change of " << sign;
    EXPECT_EQ(got->mapping->first, kFirstKey);
    EXPECT_EQ(got->mapping->perKey, kPerKey);
    EXPECT_EQ(got->mapping->signs, std::vector<uint32_t>(kKeys * kPerKey, sign));
  }
  // The asker heard the second change after the loop asked: it asked once.
  EXPECT_EQ(asker.counts().asked, 2u);
}

// The server stops in the middle of the answer to a change's question,
// and the loop then asks about a later change; or the answer lies, the
// server going on.  Either way, what comes after it on the stream is no
// packet's start, and no later question could be answered: the asker
// judges its stream broken (the display's own connection asks from then
// on, as Keyboard.h says), hangs up, and gives neither change a mapping.
TEST(MappingAskerTest, AStreamOutOfStepIsBroken) {
  // The bound of a question; the stopped server is judged past it.
  constexpr std::chrono::milliseconds kLimit{100};
  constexpr uint32_t kSigns = kKeys * kPerKey;
  // The answer to the first change's question: its signs a key, the units
  // of 4 its length says and the signs that come, cut to its first `kept`
  // bytes (0: whole); then, when the server `goesOn`, its next
  // notification.
  struct Case {
    const char* name;
    uint8_t perKey;
    uint32_t units, signs;
    size_t kept;
    bool goesOn;
  };
  // clang-format off
  const Case cases[] = {
      {"an answer cut short, never completed",                             kPerKey, kSigns,     kSigns, 36, false},
      {"an answer whose length says more than comes, the server going on", kPerKey, kSigns + 8, kSigns, 0,  true},
      {"an answer longer than its length says",                            kPerKey, kSigns - 8, kSigns, 0,  false},
      {"an answer longer than any answer may be",                          kPerKey, 0x20000,    kSigns, 0,  false},
      {"an answer of no signs",                                            kPerKey, 0,          0,      0,  false},
      {"an answer of no signs a key",                                      0,       0,          0,      0,  false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AskedServer server;
    server.serveSetUp();
    x11::MappingAsker asker(server.display(), kDevice, x11::Clock::now() + yarl_test::kRunUntilBound, kLimit);
    server.setUpServed();

    const std::string first = server.change(100);
    server.write(first);
    const uint16_t asked = server.expect(XCB_GET_KEYBOARD_MAPPING);
    std::string answer = AskedServer::answer(asked, c.perKey, c.units, c.signs);
    if (c.kept > 0) answer.resize(c.kept);
    server.write(c.goesOn ? answer + server.change(101) : answer);
    // The loop reads a later change and asks, unless the asker judged its
    // stream broken already.
    const std::string later = server.change(102);
    asker.askFirst(changeOf(later));

    EXPECT_TRUE(server.hangsUp()) << "the asker kept its stream";
    EXPECT_TRUE(asker.broken());
    for (const std::string& change : {first, later}) {
      const std::optional<x11::MappingAsker::Answer> got = answerTo(asker, changeOf(change));
      EXPECT_FALSE(got && got->mapping) << "a change answered with a mapping";
    }
  }
}

}  // namespace

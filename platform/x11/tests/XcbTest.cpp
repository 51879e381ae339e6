// The xcb layer against servers that misbehave: a listener that takes the
// connection and never answers, or answers as told (refusals, hang-ups,
// set-up answers whose counts run past their end, an answer dribbled), a
// real server stopped in the middle or at its limit of clients; and
// against what the connection reads before it: the Xauthority file, a
// host's name.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/Inbox.h"
#include "platform/x11/Keyboard.h"
#include "platform/x11/Xcb.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/ScopeExit.h"
#include "qocore/base/plat/UniqueFd.h"
#include "testing/FailureOf.h"
#include "testing/FileFixtures.h"
#include "testing/RunUntil.h"
#include "testing/XClient.h"
#include "testing/Xvfb.h"

namespace {

// An X display that takes connections and, unless told to answer, never
// does: a listener on a display's abstract socket (or on 127.0.0.1 at the
// display's TCP port), whose backlog completes every connect while nobody
// reads what the client sends.  Its number is the first free one from 400
// on.
class SilentDisplay {
 public:
  enum class Transport { kLocal, kTcp };
  explicit SilentDisplay(Transport transport = Transport::kLocal) : stop_(::eventfd(0, EFD_CLOEXEC)) {
    if (!stop_) throw std::runtime_error("eventfd");
    for (int number = 400; number < 1000; ++number) {
      plat::UniqueFd s(::socket(transport == Transport::kTcp ? AF_INET : AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (!s) throw std::runtime_error("socket");
      if (!bindTo(s.get(), transport, number)) continue;
      if (::listen(s.get(), 16) != 0) throw std::runtime_error("listen");
      listener_ = std::move(s);
      display_ = (transport == Transport::kTcp ? "127.0.0.1:" : ":") + std::to_string(number);
      return;
    }
    throw std::runtime_error("no free display number for a silent display");
  }
  ~SilentDisplay() { (void)stopAnswering(); }
  SilentDisplay(const SilentDisplay&) = delete;
  SilentDisplay& operator=(const SilentDisplay&) = delete;

  const std::string& display() const { return display_; }
  int number() const { return std::stoi(display_.substr(display_.find(':') + 1)); }

  // Takes the next connection, reads the client's setup request, writes
  // `answer` (`chunk` bytes at a time when given, a moment apart) and hangs
  // up: the cookie the client presented ("(none)" without one; what went
  // wrong, in words, otherwise).  Each wait ends within the tests' bound,
  // only so that a broken build does not hang, or when answering stops
  // ("(stopped)").
  std::string cookieOfNextClient(const std::string& answer = "", size_t chunk = 0) {
    pollfd p[2] = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (::poll(p, 2, yarl_test::kRunUntilBoundMs) < 1) return "(no client)";
    if (p[1].revents) return "(stopped)";
    plat::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) return "(accept failed)";
    std::string request;
    auto readUpTo = [&](size_t size) {
      while (request.size() < size) {
        pollfd c{client.get(), POLLIN, 0};
        if (::poll(&c, 1, yarl_test::kRunUntilBoundMs) != 1) return false;
        char buffer[512];
        const ssize_t n = ::read(client.get(), buffer, std::min(sizeof buffer, size - request.size()));
        if (n <= 0) return false;
        request.append(buffer, static_cast<size_t>(n));
      }
      return true;
    };
    // Byte order, a pad, the protocol's version, the lengths of the
    // authorisation's name and data (in the client's byte order, this
    // machine's), a pad; then the name and the data, each padded to 4.
    if (!readUpTo(12)) return "(no setup request)";
    uint16_t nameLength, dataLength;
    std::memcpy(&nameLength, request.data() + 6, 2);
    std::memcpy(&dataLength, request.data() + 8, 2);
    const auto padded = [](size_t n) { return (n + 3) / 4 * 4; };
    if (!readUpTo(12 + padded(nameLength) + padded(dataLength))) return "(setup request cut short)";
    for (size_t sent = 0, step = chunk ? chunk : answer.size(); sent < answer.size(); sent += step) {
      if (sent > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const size_t n = std::min(step, answer.size() - sent);
      if (::write(client.get(), answer.data() + sent, n) != static_cast<ssize_t>(n)) return "(answer not written)";
    }
    if (nameLength == 0) return "(none)";
    return request.substr(12, nameLength) + " " + request.substr(12 + padded(nameLength), dataLength);
  }

  // Answers every client from now on as cookieOfNextClient does, on a
  // thread of its own, until stopAnswering().
  void answerEach(const std::string& answer, size_t chunk = 0) {
    presented_.clear();
    answering_ = std::thread([this, answer, chunk] {
      for (;;) {
        const std::string presented = cookieOfNextClient(answer, chunk);
        if (presented == "(stopped)") return;
        if (presented != "(no client)") presented_.push_back(presented);
      }
    });
  }
  // The cookies the clients answered presented, in order.
  std::vector<std::string> stopAnswering() {
    if (answering_.joinable()) {
      (void)::eventfd_write(stop_.get(), 1);
      answering_.join();
      eventfd_t ignored;
      (void)::eventfd_read(stop_.get(), &ignored);
    }
    return presented_;
  }

 private:
  static bool bindTo(int s, Transport transport, int number) {
    if (transport == Transport::kTcp) {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(6000 + number));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      return ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    return ::bind(s, reinterpret_cast<sockaddr*>(&addr), length) == 0;
  }

  plat::UniqueFd listener_;
  plat::UniqueFd stop_;
  std::string display_;
  std::thread answering_;
  std::vector<std::string> presented_;
};

TEST(XcbConnectionTest, ADisplayThatTakesTheConnectionAndNeverAnswersEndsTheOpenAtItsBound) {
  SilentDisplay silent;
  EXPECT_EQ(yarl_test::failureOf<plat::Exception>(
                [&] { (void)x11::Connection::open(silent.display().c_str(), std::chrono::milliseconds(300)); }),
            "The X display " + silent.display() + " does not answer");
}

// XAUTHORITY set for as long as it is held, then as it was.
class XauthorityScope {
 public:
  explicit XauthorityScope(const std::string& path) {
    if (const char* was = std::getenv("XAUTHORITY")) previous_ = was;
    ::setenv("XAUTHORITY", path.c_str(), 1);
  }
  ~XauthorityScope() {
    if (previous_)
      ::setenv("XAUTHORITY", previous_->c_str(), 1);
    else
      ::unsetenv("XAUTHORITY");
  }
  XauthorityScope(const XauthorityScope&) = delete;
  XauthorityScope& operator=(const XauthorityScope&) = delete;

 private:
  std::optional<std::string> previous_;
};

// An Xauthority entry: a family, then four fields, each a big-endian length
// of two bytes and its bytes.
std::string xauthEntry(uint16_t family, const std::string& address, const std::string& number,
                       const std::string& cookie, const std::string& name = "MIT-MAGIC-COOKIE-1") {
  std::string out;
  const auto u16 = [&](size_t v) {
    out += static_cast<char>((v >> 8) & 0xff);
    out += static_cast<char>(v & 0xff);
  };
  u16(family);
  for (const std::string& field : {address, number, name, cookie}) {
    u16(field.size());
    out += field;
  }
  return out;
}
constexpr uint16_t kFamilyWild = 65535, kFamilyLocal = 256;

// The file is read before anything else and within the bound: what is no
// regular file (a device that never ends, a FIFO nobody writes), too large
// or cut short is refused at once, naming the file.
TEST(XcbConnectionTest, AnXauthorityFileThatCannotBeReadAsOneIsRefusedAtOnce) {
  SilentDisplay silent;
  yarl_test::TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = dir.write("large", std::string((1 << 20) + 1, '\0'));
  const std::string cut = dir.write("cut", xauthEntry(kFamilyWild, "", "", std::string(16, 'k')).substr(0, 30));
  struct Case {
    std::string path;
    std::string why;
  };
  const Case cases[] = {
      {"/dev/zero", "is not a regular file"},
      {fifo, "is not a regular file"},
      {dir.path(), "is not a regular file"},
      {large, "is larger than 1048576 bytes"},
      {cut, "is not an Xauthority file (an entry is cut short)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const XauthorityScope scope(c.path);
    // The display never answers, so an open that did not refuse at once
    // would end only at this bound: short, so that such a build fails
    // each case well within the suite's time-out, and long enough that a
    // refusal at once comes first however loaded the machine.
    EXPECT_EQ(yarl_test::failureOf<plat::Exception>(
                  [&] { (void)x11::Connection::open(silent.display().c_str(), std::chrono::seconds(10)); }),
              "Cannot open the X display " + silent.display() + " (the Xauthority file " + c.path + " " + c.why + ")");
  }
}

// A server that admits only the clients presenting its cookie: a wrong
// one, none, or no file at all are the display's refusal, named as such
// with the file read; the right one opens the display.
TEST(XcbConnectionTest, ARefusedCookieIsNamedAsTheDisplaysRefusal) {
  yarl_test::TempDir dir;
  const std::string cookie(16, 'r');
  yarl_test::XvfbScreen screen;
  screen.auth = dir.write("server", xauthEntry(kFamilyWild, "", "", cookie));
  yarl_test::Xvfb server(screen);
  const std::string number = std::to_string(server.displayNumber());
  struct Case {
    std::string path;
    std::string said;  // empty: opened
  };
  const std::string refused =
      "Cannot open the X display " + server.display() + " (the display refused the connection: ";
  const Case cases[] = {
      {dir.write("right", xauthEntry(kFamilyWild, "", number, cookie)), ""},
      {dir.write("wrong", xauthEntry(kFamilyWild, "", number, std::string(16, 'w'))),
       refused + "the Xauthority cookie for it in " + dir / "wrong" + " was not accepted)"},
      {dir.write("other", xauthEntry(kFamilyWild, "", number + "1", cookie)),
       refused + "the Xauthority file " + dir / "other" + " holds no cookie for it)"},
      {dir / "none", refused + "there is no Xauthority file " + dir / "none" + ")"},
      // A file that cannot be read holds no cookie, and the refusal says why.
      {dir.write("file", "") + "/Xauthority",
       refused + "the Xauthority file " + dir / "file" + "/Xauthority cannot be read: Not a directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const XauthorityScope scope(c.path);
    EXPECT_EQ(yarl_test::failureOf<plat::Exception>(
                  [&] { (void)x11::Connection::open(server.display().c_str(), yarl_test::kRunUntilBound); }),
              c.said.empty() ? "(nothing thrown)" : c.said);
  }
}

// A set-up answer's header in this machine's byte order: the status, the
// reason's length, the protocol's version 11.0, then how many 4-byte units
// follow.
std::string answerHeader(uint8_t status, uint8_t reasonLength, uint16_t units) {
  std::string bytes(8, '\0');
  bytes[0] = static_cast<char>(status);
  bytes[1] = static_cast<char>(reasonLength);
  const uint16_t words[] = {11, 0, units};
  std::memcpy(bytes.data() + 2, words, sizeof words);
  return bytes;
}
// A refusal (status 0) giving `reason`, padded to 4.
std::string refusalAnswer(const std::string& reason) {
  const size_t units = (reason.size() + 3) / 4;
  return answerHeader(0, static_cast<uint8_t>(reason.size()), static_cast<uint16_t>(units)) + reason +
         std::string(units * 4 - reason.size(), '\0');
}

// A server that hangs up during the set-up, before its answer or within
// it, is named as such; one that refuses is quoted, unless its reason (or
// the lack of one) points at the cookie: then the cookie is named as the
// Xauthority file gave it.
TEST(XcbConnectionTest, AServerThatClosesDuringTheSetUpIsToldFromOneThatRefuses) {
  SilentDisplay display;
  yarl_test::TempDir dir;
  const XauthorityScope scope(dir / "none");
  const std::string opening = "Cannot open the X display " + display.display() + " (";
  const std::string refused = opening + "the display refused the connection: ";
  const std::string noFile = refused + "there is no Xauthority file " + dir / "none" + ")";
  const std::string longReason(255, 'x');
  struct Case {
    const char* name;
    std::string answer;
    std::string said;
  };
  const Case cases[] = {
      {"hangs up before answering", "", opening + "the server closed the connection during its set-up)"},
      {"hangs up within its answer", answerHeader(1, 0, 16) + "0123",
       opening + "the server closed the connection during its set-up)"},
      {"refuses, naming the authorization", refusalAnswer("No protocol specified"), noFile},
      {"refuses without a reason", answerHeader(0, 0, 0), noFile},
      {"refuses for a reason of its own", refusalAnswer("No way"), refused + "No way)"},
      {"refuses in unprintable bytes", refusalAnswer(std::string("Bad \x01\xff\x7f byte\tline\nnext\r\n\0", 25)),
       refused + "Bad ??? byte?line?next)"},
      {"refuses at length", refusalAnswer(longReason), refused + longReason.substr(0, 147) + "...)"},
      {"asks for more than a cookie", answerHeader(2, 0, 2) + std::string("more\0\0\0\0", 8),
       opening + "the display asks for further authentication (Authenticate): more)"},
  };
  // Through xcb, and as a stream the caller speaks to itself.
  const std::function<void()> openers[] = {
      [&] { (void)x11::Connection::open(display.display().c_str(), yarl_test::kRunUntilBound); },
      [&] {
        std::string setup;
        (void)x11::openStream(display.display().c_str(), x11::Clock::now() + yarl_test::kRunUntilBound, setup);
      }};
  for (const Case& c : cases) {
    for (size_t opener = 0; opener < std::size(openers); ++opener) {
      SCOPED_TRACE(std::string(c.name) + (opener == 0 ? ", through xcb" : ", as a stream"));
      display.answerEach(c.answer);
      const std::string said = yarl_test::failureOf<plat::Exception>(openers[opener]);
      const std::vector<std::string> presented = display.stopAnswering();
      EXPECT_EQ(presented, std::vector<std::string>(presented.size(), "(none)"));
      EXPECT_EQ(said, c.said);
    }
  }
}

// A server's set-up answer (status 1) in this machine's byte order, as
// small as one can be: a vendor's name of 4 bytes, one pixmap format, one
// screen with one depth of 24 bits that holds one TrueColor visual.  The
// counts it states are those given, whatever follows them.
struct SetupCounts {
  uint16_t vendorLength = 4;
  uint8_t formats = 1, screens = 1, depths = 1;
  uint16_t visuals = 1;
};
std::string setupAnswer(const SetupCounts& counts = {}) {
  const auto bytes = [](const auto& part) { return std::string(reinterpret_cast<const char*>(&part), sizeof part); };
  xcb_setup_t setup{};
  setup.status = 1;
  setup.protocol_major_version = 11;
  setup.resource_id_base = 0x200000;
  setup.resource_id_mask = 0x1fffff;
  setup.vendor_len = counts.vendorLength;
  setup.maximum_request_length = 65535;
  setup.roots_len = counts.screens;
  setup.pixmap_formats_len = counts.formats;
  setup.image_byte_order =
      std::endian::native == std::endian::little ? XCB_IMAGE_ORDER_LSB_FIRST : XCB_IMAGE_ORDER_MSB_FIRST;
  setup.bitmap_format_scanline_unit = setup.bitmap_format_scanline_pad = 32;
  setup.min_keycode = 8;
  setup.max_keycode = 255;
  const xcb_format_t format{24, 32, 32, {}};
  xcb_screen_t screen{};
  screen.root = 0x100;
  screen.default_colormap = 0x20;
  screen.white_pixel = 0xffffff;
  screen.width_in_pixels = 640;
  screen.height_in_pixels = 480;
  screen.min_installed_maps = screen.max_installed_maps = 1;
  screen.root_visual = 0x21;
  screen.root_depth = 24;
  screen.allowed_depths_len = counts.depths;
  xcb_depth_t depth{};
  depth.depth = 24;
  depth.visuals_len = counts.visuals;
  xcb_visualtype_t visual{};
  visual.visual_id = 0x21;
  visual._class = XCB_VISUAL_CLASS_TRUE_COLOR;
  visual.bits_per_rgb_value = 8;
  visual.colormap_entries = 256;
  visual.red_mask = 0xff0000;
  visual.green_mask = 0xff00;
  visual.blue_mask = 0xff;
  std::string answer = bytes(setup) + "Test" + bytes(format) + bytes(screen) + bytes(depth) + bytes(visual);
  const auto units = static_cast<uint16_t>((answer.size() - 8) / 4);
  std::memcpy(answer.data() + offsetof(xcb_setup_t, length), &units, sizeof units);
  return answer;
}

// A server that accepts the client: its answer, however it arrives, opens
// the display when every count in it lies within it; one that does not is
// refused before anything reads beyond it (the suite runs under ASan).
// One of no units at all, which xcb itself refuses, is malformed too, as
// the second connection that asks why reads it.
TEST(XcbConnectionTest, ASetUpAnswerIsReadOnlyWithinItsLength) {
  SilentDisplay display;
  yarl_test::TempDir dir;
  const XauthorityScope scope(dir / "none");
  const std::string malformed =
      "Cannot open the X display " + display.display() + " (the server's set-up answer is malformed: ";
  struct Case {
    const char* name;
    std::string answer;
    size_t chunk;
    std::string said;
    size_t connections = 1;
  };
  const Case cases[] = {
      {"well-formed", setupAnswer(), 0, "(nothing thrown)"},
      {"dribbled, 3 bytes at a time", setupAnswer(), 3, "(nothing thrown)"},
      {"a vendor's name past its end", setupAnswer({.vendorLength = 65535}), 0,
       malformed + "the vendor's name (65535 bytes) runs past its 124 bytes)"},
      {"a screen past its end", setupAnswer({.screens = 2}), 0, malformed + "screen 1 runs past its 124 bytes)"},
      {"visuals past its end", setupAnswer({.visuals = 2}), 0,
       malformed + "the visuals (2) of depth 0 of screen 0 run past its 124 bytes)"},
      {"no units", answerHeader(1, 0, 0), 0, malformed + "it is 8 bytes long, shorter than its fixed part (40))", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    display.answerEach(c.answer, c.chunk);
    EXPECT_EQ(yarl_test::failureOf<plat::Exception>([&] {
                x11::Connection connection =
                    x11::Connection::open(display.display().c_str(), yarl_test::kRunUntilBound);
                EXPECT_EQ(connection.screen().root, 0x100u);
                connection.reset();
              }),
              c.said);
    EXPECT_EQ(display.stopAnswering().size(), c.connections);
    // A stream reads the answer itself, once: the same verdict from one
    // connection, and an accepted answer handed over whole.
    display.answerEach(c.answer, c.chunk);
    std::string setup;
    EXPECT_EQ(yarl_test::failureOf<plat::Exception>([&] {
                (void)x11::openStream(display.display().c_str(), x11::Clock::now() + yarl_test::kRunUntilBound, setup);
              }),
              c.said)
        << "as a stream";
    EXPECT_EQ(display.stopAnswering().size(), 1u) << "as a stream";
    if (c.said == "(nothing thrown)") {
      EXPECT_EQ(setup, c.answer);
    }
  }
}

// A real server at its limit of clients refuses the next one, and says so:
// its words are quoted, not taken for a refused cookie.
TEST(XcbConnectionTest, AServerAtItsClientLimitIsQuoted) {
  yarl_test::TempDir dir;
  const XauthorityScope scope(dir / "none");
  yarl_test::Xvfb server;
  std::vector<xcb_connection_t*> clients;
  plat::ScopeExit disconnect([&clients] {
    for (xcb_connection_t* c : clients) xcb_disconnect(c);
  });
  // Filled until the server refuses one (256 clients, itself included, by
  // default).
  while (clients.size() < 4096) {
    clients.push_back(xcb_connect(server.display().c_str(), nullptr));
    if (xcb_connection_has_error(clients.back())) break;
  }
  ASSERT_NE(xcb_connection_has_error(clients.back()), 0);
  EXPECT_EQ(yarl_test::failureOf<plat::Exception>(
                [&] { (void)x11::Connection::open(server.display().c_str(), yarl_test::kRunUntilBound); }),
            "Cannot open the X display " + server.display() +
                " (the display refused the connection: Maximum number of clients reached)");
}

// A display reached over TCP (a forwarded one) sends each request at once
// and notices a peer that went away, as the X libraries' own sockets do.
TEST(XcbConnectionTest, ADisplaysTcpSocketSendsAtOnceAndKeepsAlive) {
  SilentDisplay display(SilentDisplay::Transport::kTcp);
  yarl_test::TempDir dir;
  const XauthorityScope scope(dir / "none");
  display.answerEach(setupAnswer());
  x11::Connection connection = x11::Connection::open(display.display().c_str(), yarl_test::kRunUntilBound);
  int noDelay = 0, keepAlive = 0;
  socklen_t length = sizeof noDelay;
  ASSERT_EQ(::getsockopt(connection.serverSocket(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
  length = sizeof keepAlive;
  ASSERT_EQ(::getsockopt(connection.serverSocket(), SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &length), 0);
  EXPECT_NE(noDelay, 0);
  EXPECT_NE(keepAlive, 0);
  EXPECT_EQ(display.stopAnswering(), std::vector<std::string>{"(none)"});
}

// An Xauthority file that cannot be read holds no cookie, as for the X
// libraries: a server that asks for none opens.  (Run as root, as CI
// runs, the files are unreadable by their paths, not their permissions.)
TEST(XcbConnectionTest, AnXauthorityFileThatCannotBeOpenedLetsTheServerDecide) {
  yarl_test::TempDir dir;
  const std::string regular = dir.write("regular", "");
  const std::string loop = dir / "loop";
  ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
  yarl_test::Xvfb server;
  for (const std::string& path : {regular + "/Xauthority", loop}) {
    SCOPED_TRACE(path);
    const XauthorityScope scope(path);
    EXPECT_EQ(yarl_test::failureOf<plat::Exception>(
                  [&] { (void)x11::Connection::open(server.display().c_str(), yarl_test::kRunUntilBound); }),
              "(nothing thrown)");
  }
}

// The keyboard library answers a connection that broke as a display
// without its extension: the message names the break.
TEST(XcbConnectionTest, AConnectionBrokenDuringTheKeyboardsSetUpIsNamedAsSuch) {
  yarl_test::Xvfb server;
  x11::Connection connection = x11::Connection::open(server.display().c_str(), yarl_test::kRunUntilBound);
  ASSERT_EQ(::shutdown(connection.fd(), SHUT_RDWR), 0);
  EXPECT_EQ(yarl_test::failureOf<plat::Exception>([&] {
              x11::Outbox outbox(connection);
              x11::Inbox inbox(connection, outbox);
              x11::Keyboard keyboard(connection, outbox, inbox, x11::Clock::now() + yarl_test::kRunUntilBound,
                                     yarl_test::kRunUntilBound);
            }),
            "The connection to the X display broke while its keyboard was set up");
}

// Atoms come from the batch interned at start-up; a name on none of the
// lists is a fault of the program that its tests find, never a round trip
// at run time, where a server that reads nothing would hold it.
TEST(XcbConnectionTest, AtomsComeFromTheStartUpBatchAndANameOnNoListIsAFault) {
  yarl_test::Xvfb server;
  x11::Connection connection = x11::Connection::open(server.display().c_str(), yarl_test::kRunUntilBound);
  const char* const names[] = {"CLIPBOARD", "TARGETS"};
  connection.intern(names, x11::Clock::now() + yarl_test::kRunUntilBound);
  yarl_test::XClient other(server.display());
  EXPECT_EQ(connection.atom("CLIPBOARD"), other.atom("CLIPBOARD"));
  EXPECT_EQ(connection.atom("TARGETS"), other.atom("TARGETS"));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)connection.atom("_YARL_ON_NO_LIST"), "the atom _YARL_ON_NO_LIST is on none of the lists");
}

// The cookie presented to this machine's display: the first entry of the
// file for this host's name (or any address) and the display's number (or
// any number) that holds a MIT-MAGIC-COOKIE-1, as the X libraries choose.
TEST(XcbConnectionTest, TheCookiePresentedIsTheFirstThatFitsTheDisplay) {
  SilentDisplay display;
  const std::string number = std::to_string(display.number());
  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::string mine = "MIT-MAGIC-COOKIE-1 ";
  struct Case {
    const char* what;
    std::string file;
    std::string presented;
  };
  const Case cases[] = {
      {"this host, this display", xauthEntry(kFamilyLocal, host, number, "local-cookie"), mine + "local-cookie"},
      {"this host, any display", xauthEntry(kFamilyLocal, host, "", "any-display"), mine + "any-display"},
      {"any address", xauthEntry(kFamilyWild, "", number, "wild-cookie"), mine + "wild-cookie"},
      {"another host", xauthEntry(kFamilyLocal, std::string(host) + "-other", number, "other-host"), "(none)"},
      {"another display", xauthEntry(kFamilyLocal, host, number + "0", "other-display"), "(none)"},
      {"the first that fits",
       xauthEntry(kFamilyLocal, host, number + "0", "other-display") + xauthEntry(kFamilyWild, "", number, "first") +
           xauthEntry(kFamilyLocal, host, number, "second"),
       mine + "first"},
      {"another kind of cookie passed over",
       xauthEntry(kFamilyLocal, host, number, "other-kind", "XDM-AUTHORIZATION-1") +
           xauthEntry(kFamilyLocal, host, number, "magic"),
       mine + "magic"},
  };
  yarl_test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const XauthorityScope scope(dir.write("Xauthority", c.file));
    display.answerEach("");
    const std::string said = yarl_test::failureOf<plat::Exception>(
        [&] { (void)x11::Connection::open(display.display().c_str(), yarl_test::kRunUntilBound); });
    // Every connection to it, the one that asks why included, presents it.
    const std::vector<std::string> presented = display.stopAnswering();
    ASSERT_FALSE(presented.empty());
    EXPECT_EQ(presented, std::vector<std::string>(presented.size(), c.presented));
    EXPECT_NE(said.find("the server closed the connection during its set-up"), std::string::npos) << said;
  }
}

// A display named by a host whose name server never answers: the lookup
// counts within the bound, whatever the resolver's own time-outs.  In a
// child with a network and mounts of its own (as root, as CI runs), whose
// resolver asks a socket on its loopback that reads nothing.
TEST(XcbConnectionTest, AHostsNameLookupEndsAtTheBound) {
  yarl_test::TempDir dir;
  const std::string resolv = dir.write("resolv.conf", "nameserver 127.0.0.1\noptions timeout:5 attempts:1\n");
  const std::string said = yarl_test::inChild([&]() -> std::string {
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
      return std::string("cannot make a network namespace (it takes root, as CI runs): ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
      return std::string("cannot put a resolv.conf of the test's in place: ") + std::strerror(errno);
    plat::UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    if (!s || ::ioctl(s.get(), SIOCGIFFLAGS, &lo) != 0) return "cannot read the loopback's flags";
    lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
    if (::ioctl(s.get(), SIOCSIFFLAGS, &lo) != 0) return "cannot bring the loopback up";
    sockaddr_in name{};
    name.sin_family = AF_INET;
    name.sin_port = htons(53);
    name.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&name), sizeof name) != 0) return "cannot bind the name server";
    return yarl_test::failureOf<plat::Exception>(
        [] { (void)x11::Connection::open("silent-name.test:0", std::chrono::milliseconds(300)); });
  });
  EXPECT_EQ(said, "The X display silent-name.test:0 does not answer");
}

// ---- Parsing and bounds ----

// Display names as the X libraries read them: a host (or "unix", or
// nothing) for the transport, a display, a screen; anything else refused.
TEST(XcbLayerTest, ParsesDisplayNamesAsTheXLibrariesDo) {
  struct Case {
    const char* name;
    bool parses;
    const char* host;
    int display, screen;
  };
  // clang-format off
  const Case cases[] = {
      {":0",              true,  "",          0,     0},
      {":12.3",           true,  "",          12,    3},
      {"unix:1",          true,  "unix",      1,     0},
      {"unix/:2",         true,  "",          2,     0},
      {"host.example:4.1", true, "host.example", 4,  1},
      {"tcp/:5",          true,  "localhost", 5,     0},
      {"tcp/box:6",       true,  "box",       6,     0},
      {"[::1]:7",         true,  "[::1]",     7,     0},
      {":59535",          true,  "",          59535, 0},
      {":59536",          false, "",          0,     0},  // its TCP port would pass 65535
      {":123456",         false, "",          0,     0},
      {"",                false, "",          0,     0},
      {":",               false, "",          0,     0},
      {"0",               false, "",          0,     0},
      {":-1",             false, "",          0,     0},
      {":1.",             false, "",          0,     0},
      {":1.x",            false, "",          0,     0},
      {":1.2.3",          false, "",          0,     0},
      {":1 ",             false, "",          0,     0},
      {"host::0",         false, "",          0,     0},  // DECnet
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    x11::DisplayName parsed;
    ASSERT_EQ(x11::parseDisplayName(c.name, parsed), c.parses);
    if (!c.parses) continue;
    EXPECT_EQ(parsed.host, c.host);
    EXPECT_EQ(parsed.display, c.display);
    EXPECT_EQ(parsed.screen, c.screen);
  }
}

// Each count of a set-up answer is checked against the answer's length:
// the first that runs past its end is named, whatever follows.
TEST(XcbLayerTest, EveryCountOfASetUpAnswerIsCheckedAgainstItsLength) {
  struct Case {
    const char* name;
    std::string block;
    std::string fault;
  };
  const std::string past = " past its 124 bytes";
  const Case cases[] = {
      {"well-formed", setupAnswer(), ""},
      {"cut within its fixed part", setupAnswer().substr(0, 36),
       "it is 36 bytes long, shorter than its fixed part (40)"},
      {"a vendor's name of 65535 bytes", setupAnswer({.vendorLength = 65535}),
       "the vendor's name (65535 bytes) runs" + past},
      {"a vendor's name that leaves no room", setupAnswer({.vendorLength = 81}), "the pixmap formats (1) run" + past},
      {"255 pixmap formats", setupAnswer({.formats = 255}), "the pixmap formats (255) run" + past},
      {"two screens", setupAnswer({.screens = 2}), "screen 1 runs" + past},
      {"two depths", setupAnswer({.depths = 2}), "depth 1 of screen 0 runs" + past},
      {"two visuals", setupAnswer({.visuals = 2}), "the visuals (2) of depth 0 of screen 0 run" + past},
      {"65535 visuals", setupAnswer({.visuals = 65535}), "the visuals (65535) of depth 0 of screen 0 run" + past},
      {"no screen", setupAnswer({.screens = 0}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A block of its own size, so that ASan sees any read beyond it.
    const std::vector<uint8_t> block(c.block.begin(), c.block.end());
    EXPECT_EQ(x11::setupFault(block), c.fault);
  }
}

// A wait longer than one poll ends only at its deadline: a poll's 0 is the
// end of that poll's wait, not of the deadline (a display's wait of 90 s
// polls twice).  Polls of 10 ms stand for those of 60 s.
TEST(XcbLayerTest, AWaitLongerThanOnePollEndsOnlyAtItsDeadline) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const plat::UniqueFd quiet(pair[0]), peer(pair[1]);
  const x11::Clock::time_point deadline = x11::Clock::now() + std::chrono::milliseconds(200);
  EXPECT_EQ(x11::pollUntil(quiet.get(), POLLIN, deadline, 10), 0);
  EXPECT_GE(x11::Clock::now(), deadline);
  // Ready: at once, however far the deadline.
  ASSERT_EQ(::write(peer.get(), "x", 1), 1);
  EXPECT_EQ(x11::pollUntil(quiet.get(), POLLIN, x11::Clock::now() + std::chrono::hours(1), 10), 1);
}

// What is left of a deadline, for a poll: 0 once passed, at most a minute
// at a time.
TEST(XcbLayerTest, TheTimeLeftOfADeadlineIsAPollsTimeout) {
  const x11::Clock::time_point now = x11::Clock::now();
  EXPECT_EQ(x11::msLeft(now - std::chrono::hours(1)), 0);
  EXPECT_EQ(x11::msLeft(now + std::chrono::hours(1)), 60000);
  const int tenSeconds = x11::msLeft(x11::Clock::now() + std::chrono::seconds(10));
  EXPECT_GT(tenSeconds, 9000);
  EXPECT_LE(tenSeconds, 10000);
}

}  // namespace

/*
 * Relays X11 connections between test clients and an X server display, through a socket listening
 * on an abstract Unix address named after a free display number from 500 up. One thread polls the
 * listener, an eventfd that wakes it, and each link's two sockets; it parses client setup and
 * requests to record their names per connection, and server setup and replies to record which
 * requests were answered and which extensions own which opcodes. A Stop can refuse numbered
 * connections, hold one connection's requests from a chosen request on, or pass only the first
 * bytes of a chosen reply, until resume() or the hold time ends. Test-side methods touch State
 * only under its mutex and wake the thread through the eventfd after a change.
 */
#include "testing/XRelay.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/x11/Xcb.h"
#include "qocore/base/plat/Mutex.h"
#include "qocore/base/plat/UniqueFd.h"
#include "testing/RunUntil.h"
#include "testing/Xvfb.h"

namespace yarl_test {

namespace {

using Clock = std::chrono::steady_clock;

// The core protocol's requests by their major opcode (1 to 119, and 127).
constexpr const char* kCoreRequests[] = {
    "",
    "CreateWindow",
    "ChangeWindowAttributes",
    "GetWindowAttributes",
    "DestroyWindow",
    "DestroySubwindows",
    "ChangeSaveSet",
    "ReparentWindow",
    "MapWindow",
    "MapSubwindows",
    "UnmapWindow",
    "UnmapSubwindows",
    "ConfigureWindow",
    "CirculateWindow",
    "GetGeometry",
    "QueryTree",
    "InternAtom",
    "GetAtomName",
    "ChangeProperty",
    "DeleteProperty",
    "GetProperty",
    "ListProperties",
    "SetSelectionOwner",
    "GetSelectionOwner",
    "ConvertSelection",
    "SendEvent",
    "GrabPointer",
    "UngrabPointer",
    "GrabButton",
    "UngrabButton",
    "ChangeActivePointerGrab",
    "GrabKeyboard",
    "UngrabKeyboard",
    "GrabKey",
    "UngrabKey",
    "AllowEvents",
    "GrabServer",
    "UngrabServer",
    "QueryPointer",
    "GetMotionEvents",
    "TranslateCoordinates",
    "WarpPointer",
    "SetInputFocus",
    "GetInputFocus",
    "QueryKeymap",
    "OpenFont",
    "CloseFont",
    "QueryFont",
    "QueryTextExtents",
    "ListFonts",
    "ListFontsWithInfo",
    "SetFontPath",
    "GetFontPath",
    "CreatePixmap",
    "FreePixmap",
    "CreateGC",
    "ChangeGC",
    "CopyGC",
    "SetDashes",
    "SetClipRectangles",
    "FreeGC",
    "ClearArea",
    "CopyArea",
    "CopyPlane",
    "PolyPoint",
    "PolyLine",
    "PolySegment",
    "PolyRectangle",
    "PolyArc",
    "FillPoly",
    "PolyFillRectangle",
    "PolyFillArc",
    "PutImage",
    "GetImage",
    "PolyText8",
    "PolyText16",
    "ImageText8",
    "ImageText16",
    "CreateColormap",
    "FreeColormap",
    "CopyColormapAndFree",
    "InstallColormap",
    "UninstallColormap",
    "ListInstalledColormaps",
    "AllocColor",
    "AllocNamedColor",
    "AllocColorCells",
    "AllocColorPlanes",
    "FreeColors",
    "StoreColors",
    "StoreNamedColor",
    "QueryColors",
    "LookupColor",
    "CreateCursor",
    "CreateGlyphCursor",
    "FreeCursor",
    "RecolorCursor",
    "QueryBestSize",
    "QueryExtension",
    "ListExtensions",
    "ChangeKeyboardMapping",
    "GetKeyboardMapping",
    "ChangeKeyboardControl",
    "GetKeyboardControl",
    "Bell",
    "ChangePointerControl",
    "GetPointerControl",
    "SetScreenSaver",
    "GetScreenSaver",
    "ChangeHosts",
    "ListHosts",
    "SetAccessControl",
    "SetCloseDownMode",
    "KillClient",
    "RotateProperties",
    "ForceScreenSaver",
    "SetPointerMapping",
    "GetPointerMapping",
    "SetModifierMapping",
    "GetModifierMapping",
};
// Opcodes that name() treats apart: InternAtom and QueryExtension carry a name, and 127 lies past
// the table's last entry (119).
constexpr uint8_t kInternAtom = 16, kQueryExtension = 98, kNoOperation = 127;

// One client's connection and the relay's own to the server.
struct Link {
  // Both sockets close when the Link is erased, which is how a connection ends.
  plat::UniqueFd client, server;
  // Acceptance order from zero; it indexes names and answers and is what inject() and Stop use.
  size_t number = 0;
  // True only for the link whose number equals Stop::connection; only it is ever held or cut.
  bool stops = false;
  // Bytes read and not yet whole, bytes waiting for each side's socket,
  // and the requests held.
  std::string fromClient, fromServer, toServer, toClient, held;
  // Where the server's stream is cut (Stop::replyBytes): the sequences of
  // the requests whose reply may be cut, then the offset in the stream from
  // which its bytes are held; the offset of fromServer's first byte; and
  // what is held for the client.
  std::set<uint16_t> cutSequences;
  std::optional<uint64_t> cutAt;
  uint64_t serverOffset = 0;
  std::string heldForClient;
  // Set from the client's setup byte ('l' or not); the server's replies are parsed in the same
  // order.
  bool little = true;
  bool setUp = false, serverSetUp = false;
  // Requests parsed so far, so the next one's sequence is this count plus one, kept to 16 bits as
  // in the protocol.
  size_t requests = 0;
  // QueryExtension's names by the sequence number of their request, and
  // the extensions' major opcodes.
  std::map<uint16_t, std::string> asked;
  std::map<uint8_t, std::string> extensions;

  // Reads two bytes at `at` in the link's byte order; no bounds check, so callers first make sure
  // the bytes are there.
  uint16_t u16(const std::string& bytes, size_t at) const {
    const auto b = [&](size_t i) { return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at + i])); };
    return little ? static_cast<uint16_t>(b(0) | b(1) << 8) : static_cast<uint16_t>(b(0) << 8 | b(1));
  }
  uint32_t u32(const std::string& bytes, size_t at) const {
    const uint32_t a = u16(bytes, at), b = u16(bytes, at + 2);
    return little ? a | b << 16 : a << 16 | b;
  }
  // For example a request of opcode 16 with name "WM_NAME" gives "InternAtom WM_NAME", and opcode
  // 140 with minor 3 gives "extension 140 3" until a QueryExtension reply maps 140 to a name.
  std::string name(const std::string& request) const {
    const auto major = static_cast<uint8_t>(request[0]);
    if (major == kInternAtom || major == kQueryExtension)
      return std::string(kCoreRequests[major]) + " " + request.substr(8, u16(request, 4));
    if (major == kNoOperation) return "NoOperation";
    if (major < std::size(kCoreRequests)) return kCoreRequests[major];
    const auto it = extensions.find(major);
    return (it != extensions.end() ? it->second : "extension " + std::to_string(major)) + " " +
           std::to_string(static_cast<uint8_t>(request[1]));
  }
};

}  // namespace

// Links, the listener and the accept counter belong to the relay thread alone; the guarded fields
// below are shared with the test's calls.
struct XRelay::State {
  int serverNumber = 0;
  Stop stop;
  plat::UniqueFd listener, wake;
  std::string display;
  std::thread thread;
  // Keyed by the client socket, which run() uses to find a link from its poll entry.
  std::map<int, Link> links;
  size_t accepted = 0;

  mutable plat::Mutex mutex;
  plat::CondVar closed;
  size_t open PLAT_GUARDED_BY(mutex) = 0;
  bool quit PLAT_GUARDED_BY(mutex) = false;
  bool reached PLAT_GUARDED_BY(mutex) = false;
  bool cut PLAT_GUARDED_BY(mutex) = false;
  bool holding PLAT_GUARDED_BY(mutex) = false;
  bool resumeAsked PLAT_GUARDED_BY(mutex) = false;
  Clock::time_point holdEnd PLAT_GUARDED_BY(mutex);
  // One list per connection number, each request's name in arrival order; answers lists the names
  // whose replies came whole.
  std::vector<std::vector<std::string>> names PLAT_GUARDED_BY(mutex);
  std::vector<std::vector<std::string>> answers PLAT_GUARDED_BY(mutex);
  // Bytes to send a connection, by its number (inject).
  std::map<size_t, std::string> injected PLAT_GUARDED_BY(mutex);
  // Numbers of links still open; inject() accepts only these.
  std::vector<size_t> opened PLAT_GUARDED_BY(mutex);

  void run();
  void accept();
  void readClient(Link& link);
  void readServer(Link& link);
  // Held requests go after anything already queued for the server, and clearing cutAt lets all
  // later server bytes through to the client.
  void release(Link& link) {
    link.toServer += link.held;
    link.held.clear();
    link.toClient += link.heldForClient;
    link.heldForClient.clear();
    link.cutSequences.clear();
    link.cutAt.reset();
  }
  // Passes what the server sent, `bytes` from `offset` in its stream, to
  // the client, but for what a cut holds.
  void passOn(Link& link, uint64_t offset, const char* bytes, size_t size);
};

XRelay::XRelay(const Xvfb& server) : XRelay(server, Stop{}) {}

XRelay::XRelay(const Xvfb& server, Stop stop) : XRelay(server.displayNumber(), std::move(stop)) {}

XRelay::XRelay(int displayNumber, Stop stop) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.serverNumber = displayNumber;
  s.stop = std::move(stop);
  // Written by every test-side method that changes State, so a blocked poll() returns and sees the
  // change.
  s.wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!s.wake) throw std::runtime_error("eventfd");
  // The loop stops at the first number whose bind succeeds; a taken name makes bind fail and the
  // next number is tried.
  for (int number = 500; number < 1000 && !s.listener; ++number) {
    plat::UniqueFd l(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!l) throw std::runtime_error("socket");
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path[0] stays zero from the value-initialisation, so the name is abstract: no file is
    // created and it goes when the socket closes.
    std::memcpy(addr.sun_path + 1, path.data(), path.size());
    // The length counts the leading zero and the path with no terminator, as abstract names are
    // matched byte for byte.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    if (::bind(l.get(), reinterpret_cast<sockaddr*>(&addr), length) != 0) continue;
    if (::listen(l.get(), 16) != 0) throw std::runtime_error("listen");
    s.listener = std::move(l);
    s.display = ":" + std::to_string(number);
  }
  if (!s.listener) throw std::runtime_error("no free display number for a relay");
  // The thread holds its own shared_ptr to State; the destructor still joins it before returning.
  s.thread = std::thread([state = state_] { state->run(); });
}

XRelay::~XRelay() {
  {
    const plat::MutexLock lock(state_->mutex);
    // Set before the wake so the loop, once woken, returns at its next check.
    state_->quit = true;
  }
  (void)::eventfd_write(state_->wake.get(), 1);
  state_->thread.join();
}

const std::string& XRelay::display() const { return state_->display; }

// Returns whether a hold was active and unexpired; the thread releases it at its next turn.
bool XRelay::resume() {
  bool wasHolding;
  {
    const plat::MutexLock lock(state_->mutex);
    wasHolding = state_->holding && Clock::now() < state_->holdEnd;
    state_->resumeAsked = true;
  }
  (void)::eventfd_write(state_->wake.get(), 1);
  return wasHolding;
}

bool XRelay::stopped() const {
  const plat::MutexLock lock(state_->mutex);
  return state_->reached;
}

// Fails for unknown or closed connection numbers; bytes are queued and appended on the relay
// thread.
bool XRelay::inject(size_t connection, std::string bytes) {
  {
    const plat::MutexLock lock(state_->mutex);
    if (std::count(state_->opened.begin(), state_->opened.end(), connection) == 0) return false;
    state_->injected[connection] += bytes;
  }
  (void)::eventfd_write(state_->wake.get(), 1);
  return true;
}

bool XRelay::cut() const {
  const plat::MutexLock lock(state_->mutex);
  return state_->cut;
}

bool XRelay::waitUntilClosed(std::chrono::milliseconds limit) const {
  const Clock::time_point deadline = Clock::now() + limit;
  const plat::MutexLock lock(state_->mutex);
  // Each wake or timeout rechecks the count, so a wait that times out still reports a close that
  // happened at the last moment.
  while (state_->open != 0)
    if (!state_->closed.waitUntil(state_->mutex, deadline)) return state_->open == 0;
  return true;
}

std::vector<std::vector<std::string>> XRelay::requests() const {
  const plat::MutexLock lock(state_->mutex);
  return state_->names;
}

std::vector<std::vector<std::string>> XRelay::answered() const {
  const plat::MutexLock lock(state_->mutex);
  return state_->answers;
}

void XRelay::State::run() {
  for (;;) {
    bool resumeNow = false;
    int timeout = -1;
    {
      const plat::MutexLock lock(mutex);
      if (quit) return;
      // A hold ends on resume() or when holdEnd passes; otherwise poll() waits no longer than the
      // time left.
      if (holding && (resumeAsked || Clock::now() >= holdEnd)) {
        holding = false;
        resumeNow = true;
      } else if (holding) {
        timeout = x11::msLeft(holdEnd);
      }
      // Cleared each turn, so a resume() that comes while nothing is held has no effect on a later
      // hold.
      resumeAsked = false;
    }
    std::map<size_t, std::string> injectedNow;
    {
      const plat::MutexLock lock(mutex);
      // Swapped out so the lock is not held while links are touched.
      injectedNow.swap(injected);
    }
    for (auto& [fd, link] : links) {
      if (resumeNow && link.stops) release(link);
      const auto it = injectedNow.find(link.number);
      // While a reply is cut, injected bytes queue behind the held bytes so the client's stream
      // keeps its order.
      if (it != injectedNow.end()) (link.cutAt ? link.heldForClient : link.toClient) += it->second;
    }
    std::vector<pollfd> fds{{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    for (const auto& [fd, link] : links) {
      // POLLOUT is asked only while bytes wait, or poll() would return at once on every turn.
      fds.push_back({link.client.get(), static_cast<short>(POLLIN | (link.toClient.empty() ? 0 : POLLOUT)), 0});
      fds.push_back({link.server.get(), static_cast<short>(POLLIN | (link.toServer.empty() ? 0 : POLLOUT)), 0});
    }
    // Any poll() error but an interrupt ends the thread; links and their sockets stay as they are.
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
    if (fds[1].revents) {
      eventfd_t ignored;
      (void)::eventfd_read(wake.get(), &ignored);
    }
    if (fds[0].revents) accept();
    std::vector<int> ended;
    // Entries come in client/server pairs from index 2, in the same order they were pushed.
    for (size_t i = 2; i + 1 < fds.size(); i += 2) {
      Link& link = links.at(fds[i].fd);
      const auto flush = [](int fd, std::string& out) {
        // MSG_NOSIGNAL turns a peer that has gone into an error rather than SIGPIPE; a partial
        // send drops only the sent prefix, and only EAGAIN counts as still open.
        const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        if (n > 0) out.erase(0, static_cast<size_t>(n));
        return n >= 0 || errno == EAGAIN;
      };
      bool open = true;
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[65536];
        const ssize_t n = ::recv(link.client.get(), buffer, sizeof buffer, 0);
        if (n > 0) {
          link.fromClient.append(buffer, static_cast<size_t>(n));
          readClient(link);
        } else if (n == 0 || errno != EAGAIN) {
          open = false;
        }
      }
      if (open && fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[65536];
        const ssize_t n = ::recv(link.server.get(), buffer, sizeof buffer, 0);
        if (n > 0) {
          // The stream offset of this chunk's first byte, taken before the append.
          const uint64_t offset = link.serverOffset + link.fromServer.size();
          link.fromServer.append(buffer, static_cast<size_t>(n));
          readServer(link);
          // readServer runs first so that a cut found in a reply header within this chunk already
          // applies to this chunk.
          passOn(link, offset, buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EAGAIN) {
          open = false;
        }
      }
      if (open && !link.toServer.empty()) open = flush(link.server.get(), link.toServer);
      if (open && !link.toClient.empty()) open = flush(link.client.get(), link.toClient);
      if (!open) ended.push_back(fds[i].fd);
    }
    std::vector<size_t> closedNow;
    // Links are erased only after the loop, since the loop reads them by the poll entries built
    // earlier.
    for (int fd : ended) {
      closedNow.push_back(links.at(fd).number);
      links.erase(fd);
    }
    if (!ended.empty()) {
      const plat::MutexLock lock(mutex);
      for (const size_t number : closedNow) opened.erase(std::find(opened.begin(), opened.end(), number));
      open -= ended.size();
      closed.notifyAll();
    }
  }
}

void XRelay::State::accept() {
  plat::UniqueFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!client) return;
  int error = 0;
  // This connect runs on the relay thread, so other links wait until it succeeds or its deadline
  // passes.
  plat::UniqueFd server = x11::connectLocalDisplay(serverNumber, Clock::now() + kRunUntilBound, error);
  if (!server) return;
  // Numbered only once the server connection exists; a failed connect drops the client unnumbered.
  const size_t number = accepted++;
  if (std::count(stop.refused.begin(), stop.refused.end(), static_cast<int>(number)) != 0) {
    // Numbered all the same; its socket closes here.
    const plat::MutexLock lock(mutex);
    // Empty lists keep names and answers indexed by connection number.
    names.emplace_back();
    answers.emplace_back();
    return;
  }
  Link link;
  link.number = number;
  link.stops = stop.connection >= 0 && link.number == static_cast<size_t>(stop.connection);
  link.client = std::move(client);
  link.server = std::move(server);
  {
    const plat::MutexLock lock(mutex);
    names.emplace_back();
    answers.emplace_back();
    opened.push_back(number);
    ++open;
  }
  const int fd = link.client.get();
  links.emplace(fd, std::move(link));
}

void XRelay::State::readClient(Link& link) {
  std::string& in = link.fromClient;
  if (!link.setUp) {
    // The byte order, a pad, the version, the lengths of the cookie's name
    // and data, a pad; then the name and the data, each padded to 4.
    if (in.size() < 12) return;
    link.little = in[0] == 'l';
    // For example a name length of 18 and a data length of 16 give 12 + 20 + 16 = 48 bytes,
    // forwarded as they are.
    const size_t size = 12 + (link.u16(in, 6) + 3u) / 4 * 4 + (link.u16(in, 8) + 3u) / 4 * 4;
    if (in.size() < size) return;
    link.toServer += in.substr(0, size);
    in.erase(0, size);
    link.setUp = true;
  }
  for (;;) {
    // A length of 0 says BIG-REQUESTS' longer length follows.
    if (in.size() < 4) return;
    // The length counts units of 4 over the whole request, so a big request's length includes its
    // extra word.
    size_t units = link.u16(in, 2);
    if (units == 0) {
      if (in.size() < 8) return;
      units = link.u32(in, 4);
    }
    if (in.size() < units * 4) return;
    const std::string request = in.substr(0, units * 4);
    in.erase(0, units * 4);
    const std::string name = link.name(request);
    // Index 0 is the first request after setup, whose sequence is 1.
    const size_t index = link.requests++;
    if (static_cast<uint8_t>(request[0]) == kQueryExtension)
      link.asked[static_cast<uint16_t>(index + 1)] = request.substr(8, link.u16(request, 4));
    bool hold = false;
    {
      const plat::MutexLock lock(mutex);
      names[link.number].push_back(name);
      // With no request name, the index alone chooses; with one, any request of that name from the
      // index on matches while the stop is not reached.
      const bool named = stop.request.empty() ? index == stop.index : index >= stop.index && name == stop.request;
      // For a reply cut the stop is reached only when a matching reply arrives, so until then each
      // matching request adds its sequence.
      if (link.stops && !reached && named && stop.replyBytes > 0) {
        link.cutSequences.insert(static_cast<uint16_t>(index + 1));
      } else if (link.stops && !reached && named) {
        reached = holding = true;
        holdEnd = Clock::now() + stop.hold;
      }
      // Once holding, the matched request and every later one from this link wait in held until
      // release().
      hold = link.stops && holding && stop.replyBytes == 0;
    }
    (hold ? link.held : link.toServer) += request;
  }
}

void XRelay::State::readServer(Link& link) {
  std::string& in = link.fromServer;
  if (!link.serverSetUp) {
    if (in.size() < 8) return;
    // The setup reply's bytes 6 and 7 count units of 4 after the first 8; for example 100 units
    // make 408 bytes, skipped unparsed.
    const size_t size = 8 + size_t{link.u16(in, 6)} * 4;
    if (in.size() < size) return;
    in.erase(0, size);
    link.serverOffset += size;
    link.serverSetUp = true;
  }
  // Events and errors are 32 bytes; replies and generic events say how
  // many units of 4 follow.
  for (;;) {
    if (in.size() < 32) return;
    // The top bit marks an event sent by SendEvent and is masked so such events still read as
    // their type.
    const auto type = static_cast<uint8_t>(in[0] & 0x7f);
    // Type 1 is a reply and 35 a generic event; for example a length of 3 makes 32 + 12 = 44
    // bytes.
    const size_t size = 32 + (type == 1 || type == 35 ? size_t{link.u32(in, 4)} * 4 : 0);
    // Checked from the header alone, before the whole reply is in; for example a 4128-byte reply
    // starting at offset 1000 with replyBytes 100 sets cutAt to 1100, and a reply no longer than
    // replyBytes is never cut.
    if (type == 1 && size > stop.replyBytes && !link.cutAt && link.cutSequences.count(link.u16(in, 2)) != 0) {
      link.cutAt = link.serverOffset + stop.replyBytes;
      const plat::MutexLock lock(mutex);
      // A hold started by the request stop is kept as it is; otherwise the cut starts the hold
      // timer too.
      if (!reached) {
        reached = holding = true;
        holdEnd = Clock::now() + stop.hold;
      }
    }
    if (in.size() < size) return;
    if (type == 1) {
      // The last request sent of the reply's sequence.
      const uint16_t sequence = link.u16(in, 2);
      link.cutSequences.erase(sequence);
      {
        const plat::MutexLock lock(mutex);
        // Searches back from the newest request so that after the sequence wraps the latest match
        // is taken.
        for (size_t i = link.requests; i-- > 0;)
          if (static_cast<uint16_t>(i + 1) == sequence) {
            answers[link.number].push_back(names[link.number][i]);
            break;
          }
      }
      const auto it = link.asked.find(link.u16(in, 2));
      if (it != link.asked.end()) {
        // QueryExtension's reply: whether present, then the major opcode.
        if (in[8]) link.extensions[static_cast<uint8_t>(in[9])] = it->second;
        link.asked.erase(it);
      }
    }
    in.erase(0, size);
    link.serverOffset += size;
  }
}

void XRelay::State::passOn(Link& link, uint64_t offset, const char* bytes, size_t size) {
  size_t passed = size;
  // For example offset 1000, size 300 and cutAt 1100 pass 100 bytes and hold 200; a cut at or
  // before offset passes nothing, one past the chunk passes all.
  if (link.cutAt) passed = static_cast<size_t>(std::clamp<uint64_t>(*link.cutAt, offset, offset + size) - offset);
  link.toClient.append(bytes, passed);
  if (passed == size) return;
  link.heldForClient.append(bytes + passed, size - passed);
  const plat::MutexLock lock(mutex);
  // Set once any byte is held and never cleared by release().
  cut = true;
}

}  // namespace yarl_test

#pragma once
// Stands between an xcb connection and its X server, so that xcb is
// never handed part of a packet.
//
// xcb reads the rest of a reply or event whose first bytes it has read
// with a wait of its own that nothing bounds (in its polls for events and
// answers, in its flushes, on whatever thread calls it), holding the
// connection's lock meanwhile: a server stopped in the middle of a long
// reply (a paste's property, a keymap) would hold that thread for as long
// as it stays stopped.  So xcb speaks to one end of a socket pair, and a
// thread of the relay's own moves the bytes between the other end and the
// server: the requests as they come, the server's bytes only once their
// packet is whole.  A packet begun but not whole is then, for xcb and for
// everything that polls its descriptor, an answer or event not yet come:
// the waits for it keep their own bounds (a paste's, a watchdog's), and
// the loop serves its other sources meanwhile.  When the head of a packet
// reaches xcb, the rest is already in this process, handed on as fast as
// xcb takes it.
//
// Every xcb connection the program opens goes through one
// (Connection::open): the display's, the clipboards', the keymap
// reader's.  The set-up answer goes as it comes, its length known from
// its head; xcb's own bound for it (the watchdog) is unchanged.
//
// What the relay holds is bounded: it reads from the server only while
// fewer than kAhead bytes of whole packets wait for xcb, so that a flood
// stays in the server, as it would with xcb reading there itself, and it
// takes at most kToServer bytes of requests ahead of what the server
// reads, so that the room xcb finds in its socket still says how much the
// server takes (SendRoom.h).  The server's end or failure reaches xcb as
// its own would, once what came whole is handed on, and so does a packet
// longer than kLargestPacket, longer than any answer the program asks for:
// nothing the server says makes the relay keep more.  No descriptors pass
// (the program sends none to the server).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "qocore/base/plat/UniqueFd.h"

namespace x11 {

class PacketRelay {
 public:
  // The longest packet relayed: a paste takes 4 MiB at most, a keymap's
  // answers a few hundred KiB.
  static constexpr size_t kLargestPacket = 16u << 20;
  // The most bytes of whole packets read ahead of xcb, and of requests
  // ahead of the server.
  static constexpr size_t kAhead = 256 * 1024;
  static constexpr size_t kToServer = 64 * 1024;

  // Relays between `server`, a stream to the X server not set up yet, and
  // the end of a new socket pair that it returns in `xcbEnd`.  Throws
  // plat::SystemException when it cannot make the pair or its wake.
  PacketRelay(plat::UniqueFd server, plat::UniqueFd& xcbEnd);
  // Stops at once, closing the server's stream and its own end.
  ~PacketRelay();
  PacketRelay(const PacketRelay&) = delete;
  PacketRelay& operator=(const PacketRelay&) = delete;

  // The stream to the server (tests ask its options).
  int serverSocket() const noexcept { return server_.get(); }

 private:
  // Bytes on their way in one direction: [begin, end) of `data`.
  struct Buffer {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0, begin = 0, end = 0;
    size_t held() const noexcept { return end - begin; }
    // Room for `more` bytes after `end`: what is held moved to the front,
    // else the buffer grown.  How far it moved.
    size_t reserve(size_t more);
  };

  void run();
  // Each side's readiness; false when xcb's end has ended, which ends the
  // relay.
  void readServer();
  void writeServer();
  bool readClient();
  bool writeClient();
  // Moves `whole_` past each packet that came whole; false at one longer
  // than kLargestPacket.
  bool markWhole();

  plat::UniqueFd server_;
  plat::UniqueFd near_;
  plat::UniqueFd wake_;
  // From the server: [begin, whole_) whole packets for xcb, then the part
  // of the next.
  Buffer in_;
  size_t whole_ = 0;
  bool setUp_ = false;
  // The server sent its end; or took no more of what xcb wrote, which is
  // then dropped (its answers will not come).
  bool serverEnded_ = false;
  bool serverDeaf_ = false;
  // A side whose socket took less than it was given last, waited for
  // until it polls writable.
  bool clientFull_ = false;
  bool serverFull_ = false;
  Buffer out_;
  // Last: started once everything it uses is.
  std::thread thread_;
};

}  // namespace x11

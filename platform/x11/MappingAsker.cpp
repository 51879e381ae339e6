#include "platform/x11/MappingAsker.h"

// xcb's header of the keyboard extension names a field "explicit", which
// C++ keeps for itself.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <xcb/xcbext.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/ScopeExit.h"

namespace x11 {

namespace {

// The keyboard extension's notifications of a changed keymap: a new one
// (new key codes), or a changed part.
struct KeymapChanges {
  static constexpr uint16_t kEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
  static constexpr uint16_t kParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                     XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                     XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                     XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
  xcb_xkb_select_events_details_t details{};

  KeymapChanges() { details.affectNewKeyboard = details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES; }
};

}  // namespace

void selectKeymapChanges(xcb_connection_t* c) {
  const KeymapChanges changes;
  xcb_xkb_select_events_aux(c, XCB_XKB_ID_USE_CORE_KBD, KeymapChanges::kEvents, 0, 0, KeymapChanges::kParts,
                            KeymapChanges::kParts, &changes.details);
}

bool isKeymapChange(const xcb_generic_event_t& event, uint8_t firstEvent, uint8_t device) noexcept {
  // Another client's forged notification is its own word.
  if (sentByClient(&event) || firstEvent == 0 || eventType(&event) != firstEvent) return false;
  const auto& change = eventAs<xcb_xkb_map_notify_event_t>(event);
  return (change.xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || change.xkbType == XCB_XKB_MAP_NOTIFY) &&
         change.deviceID == device;
}

std::optional<CoreMapping> coreMappingOf(std::span<const uint8_t> reply, uint8_t first, unsigned keys) {
  // Signs per key at byte 1, then, past the reply's 32 bytes, that many
  // signs for each key asked about, 4 bytes each.
  if (reply.size() < 32 || reply[1] == 0) return std::nullopt;
  if (reply.size() != 32 + size_t{keys} * reply[1] * 4) return std::nullopt;
  CoreMapping mapping{first, reply[1], {}};
  mapping.signs.reserve(size_t{keys} * reply[1]);
  for (size_t at = 32; at < reply.size(); at += 4) {
    uint32_t sign;
    std::memcpy(&sign, reply.data() + at, sizeof sign);
    mapping.signs.push_back(sign);
  }
  return mapping;
}

std::optional<CoreMapping> coreMappingOf(const xcb_get_keyboard_mapping_reply_t* reply, uint8_t first, unsigned keys) {
  if (!reply) return std::nullopt;
  return coreMappingOf(std::span(reinterpret_cast<const uint8_t*>(reply), 32 + size_t{reply->length} * 4), first, keys);
}

namespace {

// The longest answer to a question for every key's mapping (255 signs
// for each of 255 keys); anything longer answers no question of ours.
constexpr size_t kLongestAnswer = 32 + 255 * 255 * 4;
// Read at one go: a flood of notifications keeps no answer waiting.
constexpr size_t kReadAtOnce = 64 * 1024;
constexpr uint8_t kError = 0, kReply = 1;

// A request's bytes: its fixed part, whose length field is set here, and
// `tail`, padded to units of 4.
template <class Fixed>
std::vector<uint8_t> requestOf(Fixed fixed, std::span<const uint8_t> tail = {}) {
  const size_t size = (sizeof fixed + tail.size() + 3) / 4 * 4;
  fixed.length = static_cast<uint16_t>(size / 4);
  std::vector<uint8_t> bytes(size);
  std::memcpy(bytes.data(), &fixed, sizeof fixed);
  if (!tail.empty()) std::memcpy(bytes.data() + sizeof fixed, tail.data(), tail.size());
  return bytes;
}

}  // namespace

MappingAsker::Change MappingAsker::changeOf(const xcb_generic_event_t& event) noexcept {
  return changeOf(std::span<const uint8_t, 32>(reinterpret_cast<const uint8_t*>(&event), 32));
}

MappingAsker::Change MappingAsker::changeOf(std::span<const uint8_t, 32> event) noexcept {
  Change change;
  std::memcpy(change.data(), event.data(), change.size());
  // The sequence is the connection's own.
  change[2] = change[3] = 0;
  return change;
}

uint32_t MappingAsker::timeOf(const Change& change) noexcept {
  uint32_t time;
  std::memcpy(&time, change.data() + offsetof(xcb_xkb_map_notify_event_t, time), sizeof time);
  return time;
}

MappingAsker::MappingAsker(const std::string& displayName, uint8_t device, Clock::time_point deadline,
                           std::chrono::milliseconds limit)
    : limit_(limit.count()),
      device_(device),
      reader_(kLongestAnswer),
      ready_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!ready_ || !wake_) throw plat::SystemException("eventfd", errno);
  setUp(displayName, deadline);
  thread_ = std::thread([this] { run(); });
}

MappingAsker::~MappingAsker() {
  {
    const plat::MutexLock lock(mutex_);
    cancelled_ = true;
  }
  released_.notifyAll();
  (void)::eventfd_write(wake_.get(), 1);
  thread_.join();
}

void MappingAsker::setUp(const std::string& displayName, Clock::time_point deadline) {
  std::string answer;
  stream_ = openStream(displayName.c_str(), deadline, answer);
  // openStream checked that the answer holds its fixed part.
  xcb_setup_t setup;
  std::memcpy(&setup, answer.data(), sizeof setup);
  if (setup.max_keycode < setup.min_keycode) throw plat::Exception("The X display names no keys");
  firstKey_ = setup.min_keycode;
  lastKey_ = setup.max_keycode;

  static constexpr std::string_view kName = "XKEYBOARD";
  xcb_query_extension_request_t query{};
  query.major_opcode = XCB_QUERY_EXTENSION;
  query.name_len = kName.size();
  const std::vector<uint8_t> found =
      roundTrip(requestOf(query, std::span(reinterpret_cast<const uint8_t*>(kName.data()), kName.size())), deadline,
                "which extensions it has");
  xcb_query_extension_reply_t extension;
  std::memcpy(&extension, found.data(), sizeof extension);
  if (!extension.present) throw plat::Exception("The X display has no keyboard extension");
  firstEvent_ = extension.first_event;

  xcb_xkb_use_extension_request_t use{};
  use.major_opcode = extension.major_opcode;
  use.minor_opcode = XCB_XKB_USE_EXTENSION;
  use.wantedMajor = XKB_X11_MIN_MAJOR_XKB_VERSION;
  use.wantedMinor = XKB_X11_MIN_MINOR_XKB_VERSION;
  const std::vector<uint8_t> used = roundTrip(requestOf(use), deadline, "its keyboard extension's version");
  xcb_xkb_use_extension_reply_t version;
  std::memcpy(&version, used.data(), sizeof version);
  if (!version.supported) throw plat::Exception("The X display's keyboard extension is too old");

  const KeymapChanges changes;
  xcb_xkb_select_events_request_t select{};
  select.major_opcode = extension.major_opcode;
  select.minor_opcode = XCB_XKB_SELECT_EVENTS;
  select.deviceSpec = XCB_XKB_ID_USE_CORE_KBD;
  select.affectWhich = KeymapChanges::kEvents;
  select.affectMap = select.map = KeymapChanges::kParts;
  void* details = nullptr;
  const int size = xcb_xkb_select_events_details_serialize(&details, KeymapChanges::kEvents, 0, 0, &changes.details);
  const plat::ScopeExit freeDetails([details] { std::free(details); });
  {
    const plat::MutexLock lock(mutex_);
    (void)queue(requestOf(select, std::span(static_cast<const uint8_t*>(details), static_cast<size_t>(size))));
  }
  // Once answered, the server sends this connection every change made
  // from here on.
  xcb_get_input_focus_request_t sync{};
  sync.major_opcode = XCB_GET_INPUT_FOCUS;
  (void)roundTrip(requestOf(sync), deadline, "the keymap's changes");
}

std::vector<uint8_t> MappingAsker::roundTrip(const std::vector<uint8_t>& request, Clock::time_point deadline,
                                             const char* what) {
  const int fd = stream_.get();
  uint64_t sequence;
  {
    const plat::MutexLock lock(mutex_);
    sequence = queue(request);
  }
  for (;;) {
    {
      const plat::MutexLock lock(mutex_);
      write();
      if (writeFailed_) throw plat::ExceptionFmt("The X display closed the connection (asked for %s)", what);
      if (unwritten_.empty()) break;
    }
    if (pollUntil(fd, POLLOUT, deadline) <= 0)
      throw plat::ExceptionFmt("The X display did not answer (asked for %s)", what);
  }
  for (;;) {
    PacketReader::Packet packet;
    while (reader_.next(packet)) {
      if (packet.kind() == kError) throw plat::ExceptionFmt("The X display refused the request for %s", what);
      if (packet.kind() != kReply)
        hearEvent(packet, heardInSetUp_);
      else if (packet.sequence() == static_cast<uint16_t>(sequence) && !packet.cut)
        return std::vector<uint8_t>(packet.bytes.begin(), packet.bytes.end());
    }
    if (pollUntil(fd, POLLIN, deadline) <= 0)
      throw plat::ExceptionFmt("The X display did not answer (asked for %s)", what);
    if (reader_.fill(fd, kReadAtOnce) == PacketReader::Fill::kEnded)
      throw plat::ExceptionFmt("The X display closed the connection (asked for %s)", what);
  }
}

bool MappingAsker::broken() const noexcept {
  const plat::MutexLock lock(mutex_);
  return broken_;
}

MappingAsker::Counts MappingAsker::counts() const noexcept {
  const plat::MutexLock lock(mutex_);
  return Counts{asked_, heard_, answered_};
}

void MappingAsker::holdForTests(bool held) noexcept {
  {
    const plat::MutexLock lock(mutex_);
    heldForTests_ = held;
  }
  released_.notifyAll();
  (void)::eventfd_write(wake_.get(), 1);
}

void MappingAsker::run() {
  std::vector<Change> heard = std::move(heardInSetUp_);
  for (;;) {
    {
      const plat::MutexLock lock(mutex_);
      while (heldForTests_ && !cancelled_) released_.wait(mutex_);
      if (cancelled_) return;
    }
    short events = POLLIN;
    std::optional<Clock::time_point> deadline;
    if (!round(heard, events, deadline)) return;
    heard.clear();
    pollfd polled[2] = {{wake_.get(), POLLIN, 0}, {stream_.get(), events, 0}};
    const int ms = deadline ? msLeft(*deadline) : -1;
    if (::poll(polled, 2, ms) < 0 && errno != EINTR) {
      const plat::MutexLock lock(mutex_);
      writeFailed_ = true;
    }
    eventfd_t ignored;
    (void)::eventfd_read(wake_.get(), &ignored);
  }
}

bool MappingAsker::round(std::vector<Change>& heard, short& events, std::optional<Clock::time_point>& deadline) {
  // A bounded read at a time: whatever is left is read in the next round,
  // after the questions and answers of this one.
  const PacketReader::Fill got = reader_.fill(stream_.get(), kReadAtOnce);
  const bool inStep = takePackets(heard);
  const plat::MutexLock lock(mutex_);
  if (!heard.empty()) ask(std::move(heard));
  write();
  // A question past its bound while part of a packet waits: the server
  // stopped in the middle of it, or its length said more than came.
  const bool stuck = reader_.kept() > 0 && overdue(Clock::now());
  if (got == PacketReader::Fill::kEnded || writeFailed_ || !inStep || stuck) {
    breakOff();
    return false;
  }
  giveUp();
  if (!unwritten_.empty()) events |= POLLOUT;
  deadline = nextDeadline();
  if (awaited_ && !awaited_->expired) {
    if (Clock::now() >= awaited_->deadline) {
      // The loop waits no longer for a change never heard.
      awaited_->expired = true;
      (void)::eventfd_write(ready_.get(), 1);
    } else if (!deadline || awaited_->deadline < *deadline) {
      deadline = awaited_->deadline;
    }
  }
  return true;
}

void MappingAsker::breakOff() {
  // Nothing more will be answered.
  for (const Pending& p : pending_)
    if (!p.givenUp) publish(p.changes, nullptr);
  pending_.clear();
  waiting_ = 0;
  askedFirst_.clear();
  broken_ = true;
  // The server frees what it keeps for the client, which asks nothing
  // more of it (askFirst writes nothing once broken).
  (void)::shutdown(stream_.get(), SHUT_RDWR);
  (void)::eventfd_write(ready_.get(), 1);
}

bool MappingAsker::takePackets(std::vector<Change>& heard) {
  PacketReader::Packet packet;
  while (reader_.next(packet)) {
    if (packet.kind() != kError && packet.kind() != kReply) {
      hearEvent(packet, heard);
      continue;
    }
    std::shared_ptr<const CoreMapping> mapping;
    if (packet.kind() == kReply) {
      // Every reply after the set-up answers a question for every key.  A
      // reply the reader cut holds its head alone: no signs, which no
      // question is answered with.
      std::optional<CoreMapping> read = coreMappingOf(packet.bytes, firstKey_, lastKey_ - firstKey_ + 1u);
      if (!read) return false;
      mapping = std::make_shared<const CoreMapping>(std::move(*read));
    }
    const plat::MutexLock lock(mutex_);
    answer(packet.sequence(), std::move(mapping));
  }
  return true;
}

void MappingAsker::hearEvent(const PacketReader::Packet& packet, std::vector<Change>& heard) {
  if (packet.cut) return;
  xcb_generic_event_t event{};
  std::memcpy(&event, packet.bytes.data(), 32);
  if (!isKeymapChange(event, firstEvent_, device_)) return;
  heard.push_back(changeOf(packet.bytes.first<32>()));
  lastHeard_ = Clock::now().time_since_epoch().count();
}

void MappingAsker::answer(uint16_t sequence, std::shared_ptr<const CoreMapping> mapping) {
  // The server answers in the order asked.
  const auto asked = std::find_if(pending_.begin(), pending_.end(), [sequence](const Pending& p) {
    return p.sequence != 0 && static_cast<uint16_t>(p.sequence) == sequence;
  });
  if (asked == pending_.end()) return;
  // Those before it are changes never asked about, or questions whose
  // answers can come no more.
  for (auto p = pending_.begin(); p != asked; ++p) {
    if (!p->givenUp) publish(p->changes, nullptr);
    if (p->sequence != 0) --waiting_;
  }
  pending_.erase(pending_.begin(), asked);
  Pending& front = pending_.front();
  if (front.givenUp)
    late_ = Late{std::move(front.changes), std::move(mapping)};
  else
    publish(front.changes, std::move(mapping));
  ++answered_;
  --waiting_;
  pending_.pop_front();
  (void)::eventfd_write(ready_.get(), 1);
}

void MappingAsker::ask(std::vector<Change> heard) {
  // The loop asked about those it read first; the first change it asked
  // about that this connection has not shown yet is the next one of them
  // (both are sent the same changes, in the same order).
  std::erase_if(heard, [this](const Change& change) PLAT_REQUIRES(mutex_) {
    const uint32_t time = timeOf(change);
    if (heardThen_.empty() || time != timeOf(heardThen_.back())) heardThen_.clear();
    if (heardThen_.size() < kMostHeardThen) heardThen_.push_back(change);
    const auto asked = std::find(askedFirst_.begin(), askedFirst_.end(), change);
    if (asked == askedFirst_.end()) return false;
    askedFirst_.erase(askedFirst_.begin(), asked + 1);
    return true;
  });
  if (!heard.empty()) send(std::move(heard));
}

void MappingAsker::askFirst(const Change& change) {
  {
    const plat::MutexLock lock(mutex_);
    if (broken_) return;
    // Too many questions wait, or the socket took no more (the server
    // reads none): the asker's own reading asks.
    if (waiting_ >= kMostAsked || askedFirst_.size() >= kMostAsked || !unwritten_.empty()) return;
    // The asker hears the changes in the order the server made them: it
    // heard this one if it heard a later one, or one alike of the same
    // millisecond (a twin made then, which it asks about itself, at
    // worst).
    if (!heardThen_.empty()) {
      const auto later = static_cast<int32_t>(timeOf(heardThen_.back()) - timeOf(change));
      if (later > 0) return;
      if (later == 0 && (heardThen_.size() >= kMostHeardThen ||
                         std::find(heardThen_.begin(), heardThen_.end(), change) != heardThen_.end()))
        return;
    }
    send({change});
    askedFirst_.push_back(change);
  }
  // A question's bound counts from now, and a question the socket did not
  // take whole is the thread's to write.
  (void)::eventfd_write(wake_.get(), 1);
}

void MappingAsker::send(std::vector<Change> changes) {
  const Clock::time_point now = Clock::now();
  if (waiting_ >= kMostAsked) {
    // The server reads none of the questions: the changes are answered
    // with no mapping in their turn, at most kMostKept of them.
    if (pending_.empty() || pending_.back().sequence != 0 || pending_.back().givenUp)
      pending_.push_back(Pending{0, now, {}, false});
    std::vector<Change>& unasked = pending_.back().changes;
    unasked.insert(unasked.end(), changes.begin(), changes.end());
    if (unasked.size() > kMostKept) {
      unasked.erase(unasked.begin(), unasked.end() - static_cast<std::ptrdiff_t>(kMostKept));
      dropped_ = true;
    }
    return;
  }
  // One question for the changes: its answer says what the last of them
  // made.
  xcb_get_keyboard_mapping_request_t question{};
  question.major_opcode = XCB_GET_KEYBOARD_MAPPING;
  question.first_keycode = firstKey_;
  question.count = static_cast<uint8_t>(lastKey_ - firstKey_ + 1);
  const uint64_t sequence = queue(requestOf(question));
  write();
  ++asked_;
  ++waiting_;
  heard_ += changes.size();
  pending_.push_back(Pending{sequence, now + limit(), std::move(changes), false});
}

uint64_t MappingAsker::queue(const std::vector<uint8_t>& request) {
  unwritten_.insert(unwritten_.end(), request.begin(), request.end());
  return ++sequence_;
}

void MappingAsker::write() {
  size_t written = 0;
  while (written < unwritten_.size() && !writeFailed_) {
    const ssize_t n =
        ::send(stream_.get(), unwritten_.data() + written, unwritten_.size() - written, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0)
      written += static_cast<size_t>(n);
    else if (n < 0 && errno == EINTR)
      continue;
    else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      break;
    else
      writeFailed_ = true;
  }
  unwritten_.erase(unwritten_.begin(), unwritten_.begin() + static_cast<std::ptrdiff_t>(written));
}

void MappingAsker::giveUp() {
  // Another client holds the server: the keys go on without the answers
  // past their bound, which are still kept for when they come.
  const Clock::time_point now = Clock::now();
  for (Pending& p : pending_) {
    if (p.givenUp) continue;
    if (p.sequence != 0 && now < p.deadline) break;
    publish(p.changes, nullptr);
    p.givenUp = true;
  }
  std::erase_if(pending_, [](const Pending& p) { return p.sequence == 0 && p.givenUp; });
}

std::optional<Clock::time_point> MappingAsker::nextDeadline() const {
  for (const Pending& p : pending_)
    if (!p.givenUp) return p.deadline;
  return std::nullopt;
}

bool MappingAsker::overdue(Clock::time_point now) const {
  // The first asked and not given up is due first.
  for (const Pending& p : pending_)
    if (!p.givenUp && p.sequence != 0) return now >= p.deadline;
  return false;
}

void MappingAsker::publish(const std::vector<Change>& changes, std::shared_ptr<const CoreMapping> mapping) {
  for (const Change& change : changes) {
    if (answers_.size() >= kMostKept) {
      answers_.pop_front();
      dropped_ = true;
    }
    answers_.push_back(Answer{change, mapping});
  }
  (void)::eventfd_write(ready_.get(), 1);
}

std::optional<MappingAsker::Answer> MappingAsker::take(const Change& change, bool& unheard) {
  const plat::MutexLock lock(mutex_);
  const uint32_t time = timeOf(change);
  // Earlier changes are answered no more: the loop has gone past them.
  while (!answers_.empty() && static_cast<int32_t>(timeOf(answers_.front().change) - time) < 0) answers_.pop_front();
  const auto found = std::find_if(answers_.begin(), answers_.end(), [&](const Answer& a) {
    return a.change == change || static_cast<int32_t>(timeOf(a.change) - time) > 0;
  });
  if (found != answers_.end() && found->change == change) {
    Answer answer = std::move(*found);
    answers_.erase(answers_.begin(), found + 1);
    awaited_.reset();
    unheard = false;
    return answer;
  }
  // Heard past it, or never to be heard; or not heard within the bound,
  // from when the loop first looked for it.
  const bool expired = awaited_ && awaited_->change == change && awaited_->expired;
  // Once an answer was dropped, alike words of two changes (a key bound and
  // unbound within a millisecond) may have been taken for each other: a
  // change not found is not waited for.
  unheard = found != answers_.end() || broken_ || expired || dropped_;
  if (unheard) {
    awaited_.reset();
  } else if (!awaited_ || awaited_->change != change) {
    awaited_ = Awaited{change, Clock::now() + limit(), false};
    (void)::eventfd_write(wake_.get(), 1);
  }
  return std::nullopt;
}

std::shared_ptr<const CoreMapping> MappingAsker::takeLate(const Change& change, bool& came) {
  const plat::MutexLock lock(mutex_);
  came = late_ && std::find(late_->changes.begin(), late_->changes.end(), change) != late_->changes.end();
  if (!came) return nullptr;
  std::shared_ptr<const CoreMapping> mapping = std::move(late_->mapping);
  late_.reset();
  return mapping;
}

void MappingAsker::drain() noexcept {
  eventfd_t ignored;
  (void)::eventfd_read(ready_.get(), &ignored);
}

}  // namespace x11

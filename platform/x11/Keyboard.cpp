#include "platform/x11/Keyboard.h"

// xcb's header of the keyboard extension names a field "explicit", which
// C++ keeps for itself.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/appkit/Constants.h"
#include "platform/appkit/Injector.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/x11/Inbox.h"
#include "platform/x11/KeymapReader.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/LogSrc.h"
#include "qocore/base/qoutil/mac/MacKeyboard.h"

namespace x11 {

namespace {

PLAT_LOG_SOURCE(vlog, "X11Keyboard");

// The keyboard library's own messages (a keymap it could not read once a
// bound broke the connection) go to the program's log rather than to the
// person's terminal.
void logFromKeyboardLibrary(xkb_context*, xkb_log_level level, const char* format, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  const int ours = level <= XKB_LOG_LEVEL_ERROR     ? plat::LogSrc::kError
                   : level <= XKB_LOG_LEVEL_WARNING ? plat::LogSrc::kInfo
                                                    : plat::LogSrc::kDebug;
  vlog().writeLines(ours, text);
}

// The Mac key code of a key by its place on the keyboard (Mac key codes
// name places, as the kernel's input codes do), for the keys that type
// characters, which the keysym table leaves out.  Indexed by the kernel's
// code, which an X server's key code is with 8 added; 0xffff: none.
constexpr unsigned short kNoKey = 0xffff;
constexpr unsigned short kMacCodeOfInputCode[] = {
    kNoKey, 53, 18, 19,     20, 21, 23,     22,     26,     28,
    25,     29, 27, 24,     51, 48,  // 0-15: Esc, 1-0, -, =, BackSpace, Tab
    12,     13, 14, 15,     17, 16, 32,     34,     31,     35,
    33,     30, 36, kNoKey, 0,  1,  // 16-31: Q-P, [, ], Return, Ctrl, A, S
    2,      3,  5,  4,      38, 40, 37,     41,     39,     50,
    kNoKey, 42, 6,  7,      8,  9,                               // 32-47: D-L, ;, ', `, Shift, \, Z-V
    11,     45, 46, 43,     47, 44, kNoKey, kNoKey, kNoKey, 49,  // 48-57: B, N, M, ",", ".", /, Space
};

unsigned short macKeyCode(xkb_keysym_t sym, xkb_keycode_t code) {
  // Insert stands where a Mac keyboard has Help, whose code the text
  // views take for Shift-Insert.
  if (sym == XKB_KEY_Insert) return appkit::keycode::kHelp;
  const int fromSym = qoutil::keysymToMacKeyCode(sym);
  if (fromSym >= 0) return static_cast<unsigned short>(fromSym);
  const size_t input = code >= 8 ? code - 8 : std::size(kMacCodeOfInputCode);
  return input < std::size(kMacCodeOfInputCode) ? kMacCodeOfInputCode[input] : kNoKey;
}

bool isLatinLetter(xkb_keysym_t sym) {
  return (sym >= XKB_KEY_a && sym <= XKB_KEY_z) || (sym >= XKB_KEY_A && sym <= XKB_KEY_Z);
}

// The letter a US keyboard has at a key's place, by the kernel's code (the
// server's less 8); 0 for a place of no letter.
xkb_keysym_t letterAtPlace(xkb_keycode_t code) {
  struct Row {
    xkb_keycode_t first;
    std::string_view letters;
  };
  constexpr Row kRows[] = {{16, "qwertyuiop"}, {30, "asdfghjkl"}, {44, "zxcvbnm"}};
  if (code < 8) return 0;
  const xkb_keycode_t input = code - 8;
  for (const Row& row : kRows)
    if (input >= row.first && input - row.first < row.letters.size())
      return static_cast<xkb_keysym_t>(row.letters[input - row.first]);
  return 0;
}

// The keys whose signs a notification of the core keyboard changed, by
// its words: a new keyboard's notification names every key.
std::bitset<256> keysNamedBy(const MappingAsker::Change& change, const xcb_setup_t& setup) {
  xcb_xkb_map_notify_event_t map;
  static_assert(sizeof map == std::tuple_size_v<MappingAsker::Change>);
  std::memcpy(&map, change.data(), sizeof map);
  unsigned first = setup.min_keycode, count = setup.max_keycode - setup.min_keycode + 1u;
  if (map.xkbType == XCB_XKB_MAP_NOTIFY) {
    first = map.firstKeySym;
    count = (map.changed & XCB_XKB_MAP_PART_KEY_SYMS) ? map.nKeySyms : 0;
  }
  std::bitset<256> keys;
  for (unsigned key = first; key < first + count && key < keys.size(); ++key) keys.set(key);
  return keys;
}

}  // namespace

uint64_t modifierFlags(uint16_t state) noexcept {
  uint64_t flags = 0;
  if (state & XCB_MOD_MASK_SHIFT) flags |= appkit::kModifierShift;
  if (state & XCB_MOD_MASK_LOCK) flags |= appkit::kModifierCapsLock;
  if (state & XCB_MOD_MASK_CONTROL) flags |= appkit::kModifierCommand;
  if (state & XCB_MOD_MASK_1) flags |= appkit::kModifierOption;
  return flags;
}

Keyboard::Keyboard(Connection& connection, Outbox& outbox, Inbox& inbox, Clock::time_point deadline,
                   std::chrono::milliseconds limit)
    : connection_(connection), outbox_(outbox), inbox_(inbox), limit_(limit) {
  context_.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  if (!context_) throw plat::Exception("Cannot make a keyboard context");
  xkb_context_set_log_fn(context_.get(), logFromKeyboardLibrary);
  xcb_connection_t* c = connection_.get();
  Watchdog::Bound armed = connection_.bound(deadline);
  // The keyboard library answers a broken connection as a missing
  // extension or keymap: the connection says which it was.
  auto fail = [c](const char* why) {
    if (xcb_connection_has_error(c))
      throw plat::Exception("The connection to the X display broke while its keyboard was set up");
    throw plat::Exception(why);
  };
  if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
    fail("The X display has no keyboard extension");
  const int32_t device = xkb_x11_get_core_keyboard_device_id(c);
  XkbKeymap keymap(device >= 0 ? xkb_x11_keymap_new_from_device(context_.get(), c, device, XKB_KEYMAP_COMPILE_NO_FLAGS)
                               : nullptr);
  XkbState state(keymap ? xkb_x11_state_new_from_device(keymap.get(), c, device) : nullptr);
  if (!state) fail("Cannot read the X display's keymap");
  // The extension numbers its devices within a byte.
  device_ = static_cast<uint8_t>(device);
  install(std::move(keymap), std::move(state));
  // A program that speaks the keyboard extension hears of a changed
  // keymap through it (the server sends it no core MappingNotify).
  const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(c, &xcb_xkb_id);
  firstEvent_ = xkb && xkb->present ? xkb->first_event : 0;
  selectKeymapChanges(c);
  // A key held down repeats its presses without releases in between, so
  // that a button that acts on Space's release acts once, when it is let
  // go.
  constexpr uint32_t kDetectable = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
  (void)Reply<xcb_xkb_per_client_flags_reply_t>(xcb_xkb_per_client_flags_reply(
      c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, kDetectable, kDetectable, 0, 0, 0), nullptr));
  // Dead keys compose as the person's locale says; without a table they
  // type nothing of their own.
  const char* locale = std::setlocale(LC_CTYPE, nullptr);
  const char* const names[] = {std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"), locale, "C"};
  for (const char* name : names) {
    if (!name || !*name) continue;
    composeTable_.reset(xkb_compose_table_new_from_locale(context_.get(), name, XKB_COMPOSE_COMPILE_NO_FLAGS));
    if (composeTable_) break;
  }
  if (composeTable_) compose_.reset(xkb_compose_state_new(composeTable_.get(), XKB_COMPOSE_STATE_NO_FLAGS));
  inbox_.setOnRead([this](const xcb_generic_event_t& event) { hear(event); });
}

void Keyboard::openReader(Clock::time_point deadline) {
  try {
    asker_ = std::make_unique<MappingAsker>(connection_.name(), device_, deadline, limit_);
    // The server notifies the asker of every change it makes once it has
    // answered this.
    askerTicket_ = outbox_.enqueue(
        request::Sync{[this](const xcb_get_input_focus_reply_t*, const xcb_generic_error_t*, unsigned sequence) {
          if (!askerFrom_) askerFrom_ = sequence;
        }});
  } catch (const plat::Exception& e) {
    vlog().error("No connection to ask about a changed keymap on (%s): the display's own asks", e.str());
  }
  KeymapReader::LastChange lastChange;
  if (asker_) lastChange = [asker = asker_.get()] { return asker->lastHeard(); };
  try {
    reader_ = std::make_unique<KeymapReader>(connection_.name(), deadline, std::move(lastChange));
  } catch (const plat::Exception& e) {
    vlog().error("No connection to read a changed keymap on (%s): the keys type as at the start", e.str());
  }
}

bool Keyboard::askerHeard(unsigned sequence) noexcept {
  if (!asker_ || asker_->broken()) return false;
  if (!askerFrom_) askerFrom_ = outbox_.sentAs(askerTicket_);
  // A notification the server sent after it took the request came after
  // the asker listened.
  return askerFrom_ && !sentBefore(sequence, *askerFrom_);
}

void Keyboard::install(XkbKeymap keymap, XkbState state) {
  ++reads_;
  state_ = std::move(state);
  keymap_ = std::move(keymap);
  // Whether any group gives any key a Latin letter.
  hasLatinGroup_ = false;
  const xkb_keycode_t last = xkb_keymap_max_keycode(keymap_.get());
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap_.get()); key <= last && !hasLatinGroup_; ++key)
    hasLatinGroup_ = latinKeysym(key) != 0;
}

Keyboard::~Keyboard() {
  inbox_.setOnRead(nullptr);
  // Its thread asks the asker when the keymap last changed.
  reader_.reset();
}

void Keyboard::hear(const xcb_generic_event_t& event) {
  if (!isKeymapChange(event, firstEvent_, device_)) return;
  const unsigned sequence = event.full_sequence;
  // The asker's change: whichever of the two reads it first asks.
  if (askerHeard(sequence)) return asker_->askFirst(MappingAsker::changeOf(event));
  if (!questions_.empty() && questions_.back().asked && answersAfter(questions_.back(), sequence)) {
    questions_.back().covers = sequence;
    return;
  }
  // A flood of changes read ahead of the keys: past the bound, the
  // change asks nothing.
  const auto asked = std::count_if(questions_.begin(), questions_.end(), [](const Question& q) { return q.asked; });
  if (static_cast<size_t>(asked) >= kMostAsked) return passOver(sequence);
  ask(sequence);
  // At once: the key it names may be bound to something else a few
  // milliseconds on.
  (void)outbox_.send();
}

void Keyboard::ask(unsigned covers) {
  const xcb_setup_t* setup = xcb_get_setup(connection_.get());
  const uint64_t id = ++lastId_;
  const Outbox::Ticket ticket = outbox_.enqueue(
      request::KeyboardMapping{setup->min_keycode, static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1),
                               [this, id](const xcb_get_keyboard_mapping_reply_t* reply, const xcb_generic_error_t*,
                                          unsigned answered) { tookMapping(id, reply, answered); }});
  questions_.push_back(Question{id, ticket, covers, std::nullopt, {}});
}

void Keyboard::passOver(unsigned sequence) {
  // One stands for every notification heard past the bound in a row.
  if (!questions_.back().asked) {
    questions_.back().covers = sequence;
    return;
  }
  questions_.push_back(Question{++lastId_, 0, sequence, sequence, {}, false});
}

bool Keyboard::answersAfter(const Question& q, unsigned sequence) const noexcept {
  if (q.answered) return sentBefore(sequence, *q.answered);
  // Not gone yet, it goes after.
  const std::optional<unsigned> sent = outbox_.sentAs(q.ticket);
  return !sent || sentBefore(sequence, *sent);
}

void Keyboard::noteNotification(const xcb_generic_event_t* event) {
  if (!isKeymapChange(*event, firstEvent_, device_)) return;
  const unsigned sequence = event->full_sequence;
  // The keys it names type by the core mapping until a reading covers it.
  const std::bitset<256> keys = keysNamedBy(MappingAsker::changeOf(*event), *xcb_get_setup(connection_.get()));
  named_ |= keys;
  for (size_t key = 0; key < keys.size(); ++key)
    if (keys.test(key)) namedAt_[key] = sequence;
  if (!readingCovers_ || !sentBefore(sequence, *readingCovers_)) readingWanted_ = true;
  const bool asker = askerHeard(sequence);
  // The first question asked after it came is in force: those before it
  // answer earlier changes only (and none of the asker's changes).
  while (!questions_.empty() && (sentBefore(questions_.front().covers, sequence) ||
                                 (asker && !sentBefore(sequence, questions_.front().covers)))) {
    const Question& passed = questions_.front();
    if (!passed.answered) outbox_.forget(passed.ticket);
    questions_.pop_front();
    inForce_ = false;
  }
  askerInForce_ = false;
  givenUp_.reset();
  if (asker) {
    awaited_ = MappingAsker::changeOf(*event);
    if (!takeAwaited()) inbox_.hold();
    return;
  }
  // Heard past the questions under way (or not heard): asked now.
  if (questions_.empty()) ask(sequence);
  const Question& q = questions_.front();
  if (!q.answered) {
    inForce_ = true;
    inbox_.holdForAnswer(q.ticket, Clock::now() + limit_);
    return;
  }
  // Asked about by no question: what the core mapping says of its keys
  // is from before it.  They type as the reading that covers the change
  // read: at once when it ended already, else once it ends.
  if (!q.asked && readingCovers_ && sentBefore(sequence, *readingCovers_) && !reading())
    named_ &= ~keys;
  else if (!q.asked)
    guessed_ |= keys;
  if (!std::exchange(inForce_, true)) applyInForce();
  readWhenAnswered();
}

bool Keyboard::takeAwaited() {
  bool unheard = false;
  std::optional<MappingAsker::Answer> answer = asker_->take(*awaited_, unheard);
  if (!answer && !unheard) return false;
  // Without an answer (the server held it up past the bound, or the
  // asker dropped it), the keys type as they did; the reading after it
  // says what they type.
  if (answer && answer->mapping) {
    core_ = *answer->mapping;
    guessed_.reset();
  }
  // Its answer, when it comes late, is the best word on the keys then;
  // until it comes, what the core mapping says of the keys it names is
  // from before it.
  givenUp_.reset();
  if (!answer || !answer->mapping) {
    givenUp_ = *awaited_;
    guessed_ |= keysNamedBy(*awaited_, *xcb_get_setup(connection_.get()));
  }
  awaited_.reset();
  askerInForce_ = true;
  readWhenAnswered();
  return true;
}

void Keyboard::answersCame() {
  asker_->drain();
  if (givenUp_) {
    bool came = false;
    const std::shared_ptr<const CoreMapping> late = asker_->takeLate(*givenUp_, came);
    if (late) {
      core_ = *late;
      guessed_.reset();
    }
    if (came) givenUp_.reset();
  }
  if (awaited_ && takeAwaited() && !holding_) inbox_.release();
}

void Keyboard::tookMapping(uint64_t id, const xcb_get_keyboard_mapping_reply_t* reply, unsigned sequence) {
  const auto q = std::find_if(questions_.begin(), questions_.end(), [id](const Question& x) { return x.id == id; });
  if (q == questions_.end()) return;
  q->answered = sequence;
  const xcb_setup_t* setup = xcb_get_setup(connection_.get());
  if (std::optional<CoreMapping> read =
          coreMappingOf(reply, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1u))
    q->mapping = std::move(*read);
  if (!inForce_ || q != questions_.begin()) return;
  applyInForce();
  readWhenAnswered();
}

void Keyboard::applyInForce() {
  CoreMapping& mapping = questions_.front().mapping;
  if (mapping.perKey > 0) core_ = std::move(mapping);
}

void Keyboard::readWhenAnswered() {
  // The keys wait for the mapping in force first.  Then a question sent
  // now, whose answer covers every change the server notified before it
  // (those on their way to the connection too): the reading that starts
  // then leaves none of a burst for another, however fast it came.
  if (!readingWanted_ || reading() || readAfter_ || awaited_) return;
  if (!askerInForce_ && (!inForce_ || !questions_.front().answered)) return;
  readAfter_ = outbox_.enqueue(
      request::Sync{[this](const xcb_get_input_focus_reply_t*, const xcb_generic_error_t*, unsigned sequence) {
        readAfter_ = 0;
        if (readingWanted_ && !reading()) startReading(sequence);
      }});
  inbox_.holdForAnswer(readAfter_, Clock::now() + limit_);
}

void Keyboard::startReading(unsigned covers) {
  if (!reader_) return;
  readingWanted_ = false;
  readingCovers_ = covers;
  reader_->start(limit_);
  holding_ = true;
  inbox_.hold();
}

std::optional<uint32_t> Keyboard::coreKeysym(uint8_t keycode, uint16_t state) const noexcept {
  if (!named_.test(keycode) || core_.perKey == 0 || keycode < core_.first) return std::nullopt;
  const size_t at = static_cast<size_t>(keycode - core_.first) * core_.perKey;
  if (at + core_.perKey > core_.signs.size()) return std::nullopt;
  const auto sign = [&](unsigned column) -> xkb_keysym_t {
    return column < core_.perKey ? core_.signs[at + column] : XKB_KEY_NoSymbol;
  };
  // A group's two columns; a group the key has none in takes the first's.
  unsigned group = (state >> 13) & 1;
  if (sign(2 * group) == XKB_KEY_NoSymbol && sign(2 * group + 1) == XKB_KEY_NoSymbol) group = 0;
  xkb_keysym_t lower = sign(2 * group), upper = sign(2 * group + 1);
  if (lower == XKB_KEY_NoSymbol) return std::nullopt;
  // One sign for a letter stands for both of its cases.
  if (upper == XKB_KEY_NoSymbol) {
    upper = xkb_keysym_to_upper(lower);
    if (upper != lower) lower = xkb_keysym_to_lower(lower);
  }
  // A keymap read since that agrees gives every level (AltGr's too).
  const auto xkbSign = [&](xkb_level_index_t level) -> xkb_keysym_t {
    const xkb_keysym_t* syms = nullptr;
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_.get(), keycode);
    const xkb_layout_index_t layout = group < layouts ? group : 0;
    return xkb_keymap_key_get_syms_by_level(keymap_.get(), keycode, layout, level, &syms) >= 1 ? syms[0]
                                                                                               : XKB_KEY_NoSymbol;
  };
  const xkb_keysym_t second = xkbSign(1);
  if (xkbSign(0) == lower && (second == upper || (second == XKB_KEY_NoSymbol && xkb_keysym_to_upper(lower) == upper)))
    return std::nullopt;
  const bool shift = (state & XCB_MOD_MASK_SHIFT) != 0;
  const bool capsLock = (state & XCB_MOD_MASK_LOCK) != 0 && xkb_keysym_to_upper(lower) == upper && upper != lower;
  return shift != capsLock ? upper : lower;
}

int Keyboard::readingDescriptor() const noexcept { return reader_ ? reader_->descriptor() : -1; }

bool Keyboard::asking() const noexcept {
  return reading() || awaited_ ||
         std::any_of(questions_.begin(), questions_.end(), [](const Question& q) { return !q.answered; });
}

bool Keyboard::reading() const noexcept { return reader_ && reader_->reading(); }

bool Keyboard::takeReading() {
  std::optional<KeymapReader::Reading> done = reader_ ? reader_->take() : std::nullopt;
  if (!done) return false;
  for (const std::string& said : done->said) vlog().writeLines(plat::LogSrc::kInfo, said.c_str());
  const bool held = std::exchange(holding_, false);
  if (done->keymap) {
    if (retrying_) vlog().info("The X display's new keymap was read");
    retrying_ = false;
    retryDelay_ = kFirstRetryDelay;
    install(std::move(done->keymap), std::move(done->state));
    // The keys the notifications it covers named type as it says once
    // everything the server sent before the reading ended has been
    // handed on: the events before that are older than it.  Those whose
    // change's answer has not come (given up, and not come late yet) at
    // once: what the core mapping says of them is older than the change,
    // and the reading is not.
    if (readingCovers_) {
      const auto covered = [this, covers = *readingCovers_](const std::bitset<256>& keys) {
        std::bitset<256> found;
        for (size_t key = 0; key < keys.size(); ++key)
          if (keys.test(key) && sentBefore(namedAt_[key], covers)) found.set(key);
        return found;
      };
      const std::bitset<256> guessed = covered(guessed_);
      named_ &= ~guessed;
      guessed_ &= ~guessed;
      outbox_.enqueue(
          request::Sync{[this, covered](const xcb_get_input_focus_reply_t*, const xcb_generic_error_t*, unsigned) {
            const std::bitset<256> read = covered(named_);
            named_ &= ~read;
            guessed_ &= ~read;
          }});
    }
  } else {
    // The keys waiting for it type as before.  A display that did not
    // answer is asked again, without holding them, a while after (longer
    // each time), until it does; a keymap the library cannot read waits
    // for the next change.
    if (!retrying_)
      vlog().error("Cannot read the X display's new keymap (%s); the keys type as before until it is read",
                   done->failure.c_str());
    retrying_ = done->unanswered;
    if (retrying_) {
      reader_->start(limit_, retryDelay_);
      retryDelay_ = std::min(retryDelay_ * 2, kLongestRetryDelay);
    }
  }
  if (held) inbox_.release();
  // Changes made while a retry ran: one more reading covers them all.
  readWhenAnswered();
  return true;
}

uint32_t Keyboard::latinKeysym(uint32_t keycode) const noexcept {
  const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_.get(), keycode);
  for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap_.get(), keycode, layout, 0, &syms) >= 1 && isLatinLetter(syms[0]))
      return xkb_keysym_to_lower(syms[0]);
  }
  return 0;
}

void Keyboard::handleKey(const xcb_key_press_event_t& e, bool press) {
  if (!state_) return;
  // The state the server saw with this key: its modifiers and group.
  xkb_state_update_mask(state_.get(), e.state & 0xff, 0, 0, 0, 0, (e.state >> 13) & 3);
  const xkb_keycode_t code = e.detail;
  // A key a change named since the last reading: its sign as the server
  // said right after the change.
  const std::optional<uint32_t> core = coreKeysym(e.detail, e.state);
  xkb_keysym_t sym = core ? *core : xkb_state_key_get_one_sym(state_.get(), code);
  char text[64] = {};
  bool composed = false;
  if (press && compose_) {
    xkb_compose_state_feed(compose_.get(), sym);
    switch (xkb_compose_state_get_status(compose_.get())) {
      case XKB_COMPOSE_COMPOSING:
        return;
      case XKB_COMPOSE_COMPOSED:
        xkb_compose_state_get_utf8(compose_.get(), text, sizeof text);
        sym = xkb_compose_state_get_one_sym(compose_.get());
        xkb_compose_state_reset(compose_.get());
        composed = true;
        break;
      case XKB_COMPOSE_CANCELLED:
        xkb_compose_state_reset(compose_.get());
        return;
      case XKB_COMPOSE_NOTHING:
        break;
    }
  }
  if (!composed && core)
    (void)xkb_keysym_to_utf8(sym, text, sizeof text);
  else if (!composed)
    xkb_state_key_get_utf8(state_.get(), code, text, sizeof text);
  const uint64_t flags = modifierFlags(e.state);
  // The key's own character, as key equivalents compare it: Control-V is
  // "v", not the control character it types; under a layout without Latin
  // letters the key's letter in the first layout that has one, and under a
  // keymap with none at all the letter of the key's place.
  xkb_keysym_t equivalent = xkb_keysym_to_lower(sym);
  if ((flags & appkit::kModifierCommand) && !isLatinLetter(equivalent)) {
    if (const uint32_t latin = latinKeysym(code))
      equivalent = latin;
    else if (!hasLatinGroup_)
      if (const xkb_keysym_t placed = letterAtPlace(code)) equivalent = placed;
  }
  char plain[16] = {};
  if (xkb_keysym_to_utf8(equivalent, plain, sizeof plain) <= 0) plain[0] = '\0';
  const char* typed = (flags & appkit::kModifierCommand) ? plain : text;
  const unsigned short macCode = macKeyCode(sym, code);
  if (press)
    appkit::inject::keyDown(macCode, typed, plain, flags, false);
  else
    appkit::inject::keyUp(macCode, typed, plain, flags);
}

}  // namespace x11

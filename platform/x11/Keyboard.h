#pragma once
// The keyboard of an X display for the display host: the keymap and state
// the server describes (xkbcommon over the keyboard extension), dead keys
// composed as the person's locale says, and a key event turned into the
// key the stand-in's injectors post (its Mac key code, its text, the
// character key equivalents compare).
//
// Key equivalents go by the key's Latin letter whatever layout is active,
// as desktop toolkits match shortcuts: under a Cyrillic layout Control and
// the key that types "м" is Control-V, by the letter of the first group
// of the keymap that gives that key one; under a keymap whose groups give
// no key a Latin letter, by the letter of the key's place on a US
// keyboard.

#include <xcb/xcb.h>

#include <array>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "platform/x11/MappingAsker.h"
#include "platform/x11/Outbox.h"
#include "platform/x11/Xcb.h"

namespace x11 {

// The stand-in's modifier flags for an X state word: Control stands for
// Command, as the menu key equivalents expect; Alt for Option.
uint64_t modifierFlags(uint16_t state) noexcept;

class Inbox;
class KeymapReader;

class Keyboard {
 public:
  // Reads the keymap and selects the notifications of its changes within
  // `deadline`; a later reading takes at most `limit`.  What it asks later
  // goes through the connection's outbox, and it holds the connection's
  // inbox while a change is read.  Throws plat::Exception when the display
  // has no keyboard extension or gives no keymap.
  Keyboard(Connection& connection, Outbox& outbox, Inbox& inbox, Clock::time_point deadline,
           std::chrono::milliseconds limit);
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  void setLimit(std::chrono::milliseconds limit) noexcept {
    limit_ = limit;
    if (asker_) asker_->setLimit(limit);
  }
  // Opens the connection later readings take, within `deadline`; without
  // one, a change is not read (the keys type as at the start).  And the
  // one that asks about a change at once (MappingAsker.h); without it, the
  // questions are asked on the display's connection.
  void openReader(Clock::time_point deadline);

  // Whether the event is one of the keyboard extension's.
  bool isNotification(const xcb_generic_event_t* event) const noexcept {
    return firstEvent_ && eventType(event) == firstEvent_;
  }
  // A notification from the server of the core keyboard's keymap (the
  // person switched layouts, a key was given new signs for a moment by a
  // typing tool, keys came from another keyboard); the others are
  // ignored.  Two things follow, each bounded however many notifications
  // come:
  //  - The keys' core mapping is asked for as soon as the server sends
  //    the notification: on the asker's connection, by its thread (which
  //    does nothing else) or by the loop's, whichever reads it first,
  //    for every change made once it listens; for a change before that
  //    (or without an asker), on the connection as soon as the
  //    notification is read off it (heard), whatever the inbox holds
  //    then.  When the notification is handed on, the events after it
  //    wait for that answer (the connection's goes first, out of turn).
  //    A key the change names types the sign the answer gives it, so that
  //    a key a typing tool binds for a moment types its sign, however
  //    soon it is bound again, and however far behind the keys are handed
  //    on.  An answer given up (another client held the server past the
  //    limit) leaves the keys the change names typing as before, until
  //    the answer comes late or a reading that covers the change ends,
  //    whichever is first.  A notification the server sent before a
  //    question asked already went asks nothing: that answer says it.
  //    At most kMostAsked questions are under way on either connection
  //    (MappingAsker.h says why); a notification heard past them asks
  //    nothing, and is handed on as one whose answer was given up.  Once
  //    the asker's stream broke (closed, or out of step: MappingAsker.h),
  //    the display's connection asks about every change not handed on
  //    yet, as without an asker; the change whose answer the keys wait
  //    for then is answered as given up.
  //  - The whole keymap is read off the loop (KeymapReader.h), within the
  //    limit, with the inbox held until the reading ends: the keys after
  //    the change wait for the keymap they type with, the loop free.  A
  //    reading starts once the answer that says when it asks has come
  //    (the reader then waits for the changes to pause, at most a
  //    second), and covers every notification the server sent before
  //    that answer: however fast the changes come, the keys wait behind
  //    one reading at most, and one more for the changes made while it
  //    ran.
  void noteNotification(const xcb_generic_event_t* event);
  // An event read off the connection, before it is handed on (the
  // inbox's hook): a notification asks its question now.
  void hear(const xcb_generic_event_t& event);
  // Readable once a reading ended; -1 without a reader.
  int readingDescriptor() const noexcept;
  // Readable once the asker has answered; -1 without one.
  int answersDescriptor() const noexcept { return asker_ ? asker_->descriptor() : -1; }
  // The asker has answered: the events that wait for an answer go on
  // once it is there.
  void answersCame();
  // Takes the reading that ended, and lets the inbox go on: the keys type
  // what it read, or as before when it failed or passed its bound; a
  // display that did not answer is asked again later, the events no
  // longer held.  False while none has ended.
  bool takeReading();
  // Times the keymap was read; whether a change is being asked about or
  // read, and whether a reading is under way (tests).
  long reads() const noexcept { return reads_; }
  bool asking() const noexcept;
  bool reading() const noexcept;
  // The changes the asker asked about, whether every question it asked
  // is answered, and its thread held (tests).
  uint64_t changesAsked() const noexcept { return asker_ ? asker_->counts().heard : 0; }
  bool askerAnswered() const noexcept {
    if (!asker_) return true;
    const MappingAsker::Counts counts = asker_->counts();
    return counts.answered >= counts.asked;
  }
  void holdAsker(bool held) noexcept {
    if (asker_) asker_->holdForTests(held);
  }
  // A key the server saw pressed or released: posted to the stand-in as
  // the injectors post keys.
  void handleKey(const xcb_key_press_event_t& event, bool press);

  // The Latin letter of a key for key equivalents: the level-one keysym of
  // the first group that gives the key a Latin letter, in lower case; 0
  // when none does.
  uint32_t latinKeysym(uint32_t keycode) const noexcept;

 private:
  // The keys type what `keymap` says from here on.
  void install(XkbKeymap keymap, XkbState state);
  // A question for the core mapping, asked for the notifications the
  // server sent before it took it: those of sequence `covers` and before
  // (the last one heard when it was asked, or heard since and found to be
  // sent before it).  Its answer, once taken: the sequence it answered
  // and the mapping.  One not `asked` stands for the notifications heard
  // past kMostAsked, answered with no mapping.
  struct Question {
    uint64_t id;
    Outbox::Ticket ticket;
    unsigned covers;
    std::optional<unsigned> answered;
    CoreMapping mapping;
    bool asked = true;
  };
  // Whether the asker heard the change the server notified at `sequence`
  // (made once it listened).
  bool askerHeard(unsigned sequence) noexcept;
  // Takes the asker's answer to the change the events wait for; false
  // while it has not come.
  bool takeAwaited();
  // Asks for the core mapping of every key, for the notifications up to
  // `covers`.
  void ask(unsigned covers);
  // A notification heard past kMostAsked: no question, its answer none.
  void passOver(unsigned sequence);
  // Whether question `q`'s answer says what a change the server notified
  // at `sequence` made: it went, or goes, after that.
  bool answersAfter(const Question& q, unsigned sequence) const noexcept;
  // The answer to question `id`: the core mapping of every key, as the
  // server had it when it answered request `sequence`.
  void tookMapping(uint64_t id, const xcb_get_keyboard_mapping_reply_t* reply, unsigned sequence);
  // The question in force (the last notification handed on typed with or
  // waits for it) answered: its mapping is the keys' from here on.
  void applyInForce();
  // Starts the reading wanted once the mapping in force is known and the
  // answer to a question sent then has come; holds the events meanwhile.
  void readWhenAnswered();
  // Reads the keymap off the loop, holding the inbox; the reading covers
  // the notifications sent before the answer to request `covers`.
  void startReading(unsigned covers);
  // The sign of a key the last notifications named, from their answer's
  // core mapping as a plain client reads it (its group's two columns,
  // Shift, and Lock for letters); none when the answer gives it none, or
  // when the keymap read last agrees with it (it says every level).
  std::optional<uint32_t> coreKeysym(uint8_t keycode, uint16_t state) const noexcept;

  Connection& connection_;
  Outbox& outbox_;
  Inbox& inbox_;
  XkbContext context_;
  XkbKeymap keymap_;
  XkbState state_;
  ComposeTable composeTable_;
  ComposeState compose_;
  // The keyboard extension's first event code (0: none heard), and the
  // core keyboard's device, whose keymap the keys type by.
  uint8_t firstEvent_ = 0;
  uint8_t device_ = 0;
  std::chrono::milliseconds limit_;
  std::unique_ptr<KeymapReader> reader_;
  // A reading the display did not answer: the next is under way, after
  // a delay that grows.
  static constexpr std::chrono::milliseconds kFirstRetryDelay{250}, kLongestRetryDelay{30000};
  bool retrying_ = false;
  std::chrono::milliseconds retryDelay_ = kFirstRetryDelay;
  // Whether some group of the keymap gives some key a Latin letter.
  bool hasLatinGroup_ = false;
  long reads_ = 0;
  // The core mapping the keys a notification named type with.
  CoreMapping core_;
  std::unique_ptr<MappingAsker> asker_;
  // A request answered after the asker listened: the changes the server
  // notified from its answer on are the asker's.
  Outbox::Ticket askerTicket_ = 0;
  std::optional<unsigned> askerFrom_;
  // The change whose answer the events after it wait for, and whether
  // the inbox is held for it; whether the mapping in force is the asker's.
  std::optional<MappingAsker::Change> awaited_;
  // The last change handed on, when the asker gave its question up.
  std::optional<MappingAsker::Change> givenUp_;
  bool askerInForce_ = false;
  // The questions asked and not yet passed by the notifications handed
  // on, in the order asked.  Once a notification was handed on, the first
  // is the one in force.
  std::deque<Question> questions_;
  bool inForce_ = false;
  uint64_t lastId_ = 0;
  // The question whose answer a reading wanted waits for.
  Outbox::Ticket readAfter_ = 0;
  // The keys a notification named since a reading covered them: they type
  // as the core mapping says, by the notification's sequence.
  std::bitset<256> named_;
  std::array<unsigned, 256> namedAt_{};
  // Those of them a change named whose answer was given up, and has not
  // come late: the core mapping says what they typed before it.
  std::bitset<256> guessed_;
  // A notification no reading covers yet; what the reading under way (or
  // the last one started) covers: notifications sent before this answer.
  bool readingWanted_ = false;
  std::optional<unsigned> readingCovers_;
  // The reading under way holds the inbox (a retry's does not).
  bool holding_ = false;
};

}  // namespace x11

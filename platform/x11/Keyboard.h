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

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/x11/Xcb.h"

namespace x11 {

// The stand-in's modifier flags for an X state word: Control stands for
// Command, as the menu key equivalents expect; Alt for Option.
uint64_t modifierFlags(uint16_t state) noexcept;

class KeymapReader;

class Keyboard {
 public:
  // Reads the keymap and selects the notifications of its changes within
  // `deadline`; a later reading takes at most `limit`.  Throws
  // plat::Exception when the display has no keyboard extension or gives
  // no keymap.
  Keyboard(Connection& connection, Clock::time_point deadline, std::chrono::milliseconds limit);
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  void setLimit(std::chrono::milliseconds limit) noexcept { limit_ = limit; }
  // Opens the connection later readings take, within `deadline`; without
  // one, a change is not read (the keys type as at the start).
  void openReader(Clock::time_point deadline);

  // Whether the event is one of the keyboard extension's.
  bool isNotification(const xcb_generic_event_t* event) const noexcept {
    return firstEvent_ && eventType(event) == firstEvent_;
  }
  // A notification from the server (the person switched layouts, a key
  // was given new signs, keys came from another keyboard): true when it
  // starts a reading of the keymap off the loop (KeymapReader.h), within
  // the limit.  The events after it wait for the reading's end, so that a
  // key pressed just after a change types what the new keymap says; the
  // display host holds them meanwhile, its loop free.
  bool noteNotification(const xcb_generic_event_t* event);
  // Readable once a reading ended; -1 without a reader.
  int readingDescriptor() const noexcept;
  // Takes the reading that ended: the keys type what it read, or as
  // before when it failed or passed its bound; a display that did not
  // answer is asked again later, the events no longer held.  False while
  // none has ended.
  bool takeReading();
  // Times the keymap was read; whether a reading is under way (tests).
  long reads() const noexcept { return reads_; }
  bool asking() const noexcept;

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

  Connection& connection_;
  XkbContext context_;
  XkbKeymap keymap_;
  XkbState state_;
  ComposeTable composeTable_;
  ComposeState compose_;
  // The keyboard extension's first event code (0: none heard).
  uint8_t firstEvent_ = 0;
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
};

}  // namespace x11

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

#include "platform/x11/Outbox.h"
#include "platform/x11/Xcb.h"

namespace x11 {

// The stand-in's modifier flags for an X state word: Control stands for
// Command, as the menu key equivalents expect; Alt for Option.
uint64_t modifierFlags(uint16_t state) noexcept;

class Keyboard {
 public:
  // Reads the keymap and selects the notifications of its changes within
  // `deadline`; later questions go through `outbox`, and a later reading
  // takes at most `limit`.  Throws plat::Exception when the display has
  // no keyboard extension or gives no keymap.
  Keyboard(Connection& connection, Outbox& outbox, Clock::time_point deadline, std::chrono::milliseconds limit);
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  void setLimit(std::chrono::milliseconds limit) noexcept { limit_ = limit; }

  // Whether the event is one of the keyboard extension's.
  bool isNotification(const xcb_generic_event_t* event) const noexcept {
    return firstEvent_ && eventType(event) == firstEvent_;
  }
  // A notification from the server: the keymap is read again when the
  // server answers a question asked now (one reading for however many
  // arrive before the answer), within the limit.  Reading it takes round
  // trips the keyboard library waits for: asked while another client
  // holds the server (the one that changed the keymap may), they would
  // hold the loop until it lets go.  Keys the server sent before its
  // answer type as before: it sends a notification whenever keys come
  // from another device than the last, a grabbing client's own included,
  // and a key never waits for it.  The old keymap stays when the server
  // gives none.
  void noteNotification(const xcb_generic_event_t* event);
  // Times the keymap was read; whether a change waits for the server's
  // answer (tests).
  long reads() const noexcept { return reads_; }
  bool asking() const noexcept { return probe_ != 0; }

  // A key the server saw pressed or released: posted to the stand-in as
  // the injectors post keys.
  void handleKey(const xcb_key_press_event_t& event, bool press);

  // The Latin letter of a key for key equivalents: the level-one keysym of
  // the first group that gives the key a Latin letter, in lower case; 0
  // when none does.
  uint32_t latinKeysym(uint32_t keycode) const noexcept;

 private:
  bool readKeymap();
  void reread();

  Connection& connection_;
  Outbox& outbox_;
  XkbContext context_;
  XkbKeymap keymap_;
  XkbState state_;
  ComposeTable composeTable_;
  ComposeState compose_;
  // The keyboard extension's first event code (0: none heard).
  uint8_t firstEvent_ = 0;
  std::chrono::milliseconds limit_;
  // The question whose answer says the server answers again since a
  // change was notified (0: none asked).
  Outbox::Ticket probe_ = 0;
  // Whether some group of the keymap gives some key a Latin letter.
  bool hasLatinGroup_ = false;
  long reads_ = 0;
};

}  // namespace x11

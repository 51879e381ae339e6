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
  // `deadline`; later questions go through `outbox`.  Throws
  // plat::Exception when the display has no keyboard extension or gives
  // no keymap.
  Keyboard(Connection& connection, Outbox& outbox, Clock::time_point deadline);
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Whether the event is one of the keyboard extension's.
  bool isNotification(const xcb_generic_event_t* event) const noexcept {
    return firstEvent_ && eventType(event) == firstEvent_;
  }
  // A notification from the server: the keymap is read again once the
  // server answers a question asked now, however many arrive before.
  // Reading it takes round trips the keyboard library waits for: asked
  // while another client holds the server (the one that changed the
  // keymap may), they would hold the loop until it lets go.
  void noteNotification(const xcb_generic_event_t* event);
  // Reads the keymap again when a notification said it changed and the
  // server has answered since (round trips bounded by `deadline`); the
  // old one stays when the server gives none.  Keys type as before
  // meanwhile, those read before the answer too: the server sends a
  // notification whenever keys come from another device than the last,
  // a grabbing client's own included, and a key never waits for it.
  void refresh(Clock::time_point deadline);
  // Times the keymap was read (tests).
  long reads() const noexcept { return reads_; }

  // A key the server saw pressed or released: posted to the stand-in as
  // the injectors post keys.
  void handleKey(const xcb_key_press_event_t& event, bool press);

  // The Latin letter of a key for key equivalents: the level-one keysym of
  // the first group that gives the key a Latin letter, in lower case; 0
  // when none does.
  uint32_t latinKeysym(uint32_t keycode) const noexcept;

 private:
  bool readKeymap();
  void reread(Clock::time_point deadline);

  Connection& connection_;
  Outbox& outbox_;
  XkbContext context_;
  XkbKeymap keymap_;
  XkbState state_;
  ComposeTable composeTable_;
  ComposeState compose_;
  // The keyboard extension's first event code (0: none heard).
  uint8_t firstEvent_ = 0;
  // A change notified and not read yet; the question whose answer says
  // the server answers again (0: none asked), and whether it came.
  bool changed_ = false;
  Outbox::Ticket probe_ = 0;
  bool answered_ = false;
  // Whether some group of the keymap gives some key a Latin letter.
  bool hasLatinGroup_ = false;
  long reads_ = 0;
};

}  // namespace x11

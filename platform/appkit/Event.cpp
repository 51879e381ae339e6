/*
 * Builds input events and keeps the pointer's screen position. Each factory calls make, which
 * fills the fields every kind shares and looks the window up by number, then adds its own kind's
 * fields and autoreleases the event. The window is held weakly, so windowNumber and
 * locationOnScreen fall back to the stored number and the raw location once it has gone. The
 * pointer position is one namespace-wide value, written by setMouseLocation and read by
 * mouseLocation.
 */
#include "platform/appkit/Event.h"

#include <string>

#include "platform/appkit/Application.h"
#include "platform/appkit/InputText.h"
#include "platform/appkit/Metrics.h"
#include "platform/appkit/Window.h"

namespace appkit {

namespace {
// Reads (0, 0) until setMouseLocation first runs.
Point pointerLocation;

// A key's text, cleaned as a paste is (InputText.h): a key that types a
// noncharacter types U+FFFD, as pasting it does.
objc::Ref<objc::String> typedStringOf(const char* text) {
  // Null text stays null, so a key event built without characters answers null, not an empty
  // string.
  if (!text) return nullptr;
  std::string typed(text);
  replaceUnusableText(typed);
  return objc::String::withUtf8(typed.c_str());
}
}  // namespace

void setMouseLocation(Point screen) { pointerLocation = screen; }

Point Event::mouseLocation() { return pointerLocation; }

Event::~Event() = default;

Event* Event::make(int type, Point location, uint64_t flags, double timestamp, long windowNumber) {
  Event* e = new Event(type);
  e->location_ = location;
  e->flags_ = flags;
  e->timestamp_ = timestamp;
  e->windowNumber_ = windowNumber;
  // The window is looked up only here, at creation. A window numbered later is not seen unless
  // setWindow is called.
  e->window_ = Application::shared().windowWithNumber(windowNumber);
  return e;
}

Event* Event::mouseEvent(int type, Point location, uint64_t flags, double timestamp, long windowNumber,
                         long eventNumber, long clickCount, float pressure) {
  Event* e = make(type, location, flags, timestamp, windowNumber);
  e->eventNumber_ = eventNumber;
  e->clickCount_ = clickCount;
  e->pressure_ = pressure;
  e->autorelease();
  return e;
}

Event* Event::keyEvent(int type, Point location, uint64_t flags, double timestamp, long windowNumber,
                       const char* characters, const char* charactersIgnoringModifiers, bool isARepeat,
                       unsigned short keyCode) {
  Event* e = make(type, location, flags, timestamp, windowNumber);
  e->characters_ = typedStringOf(characters);
  e->charactersIgnoring_ = typedStringOf(charactersIgnoringModifiers);
  e->repeat_ = isARepeat;
  e->keyCode_ = keyCode;
  e->autorelease();
  return e;
}

Event* Event::otherEvent(int type, Point location, uint64_t flags, double timestamp, long windowNumber, short subtype,
                         long data1, long data2) {
  Event* e = make(type, location, flags, timestamp, windowNumber);
  e->subtype_ = subtype;
  e->data1_ = data1;
  e->data2_ = data2;
  e->autorelease();
  return e;
}

void Event::setWindow(Window* window) noexcept { window_ = window; }

long Event::windowNumber() const noexcept {
  Window* w = window();
  // The live window's own number comes first. The stored number answers only when no window was
  // found or it has gone.
  return w ? w->windowNumber() : windowNumber_;
}

Point Event::locationOnScreen() const noexcept {
  Window* w = window();
  return w ? w->convertBaseToScreen(location_) : location_;
}

// The constant is in milliseconds: a value of 500 would give 0.5 seconds.
double Event::doubleClickInterval() noexcept { return kDoubleClickIntervalMs / 1000.0; }

}  // namespace appkit

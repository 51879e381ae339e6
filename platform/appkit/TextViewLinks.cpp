// A text view's links as stops of the key view loop (TextView.h): which
// link has the focus, where its ring goes, and the keys that move the
// focus along the links or follow one.  The press on a link and its
// release are TextView.cpp's.

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/appkit/Application.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/TextView.h"
#include "platform/appkit/Window.h"
#include "platform/objc/Ref.h"
#include "platform/objc/String.h"

namespace appkit {

namespace {

// Two runs' targets name one link: the same object, or equal texts (the
// markup gives each run of a link its own copy of the target).
bool sameTarget(objc::Object* a, objc::Object* b) {
  if (a == b) return true;
  auto* sa = dynamic_cast<objc::String*>(a);
  auto* sb = dynamic_cast<objc::String*>(b);
  return sa && sb && std::strcmp(sa->utf8(), sb->utf8()) == 0;
}

// A key with none of the modifiers that give it another meaning.
bool plainKey(Event* e) { return (e->modifierFlags() & (kModifierCommand | kModifierControl | kModifierOption)) == 0; }

}  // namespace

std::vector<Range> TextView::linkRanges() const {
  std::vector<Range> links;
  objc::Object* previous = nullptr;
  for (const Range& run : storage_->runs()) {
    objc::Object* link = storage_->attributeAt(kLinkAttributeName, run.location);
    if (link && previous && !links.empty() && links.back().end() == run.location && sameTarget(link, previous))
      links.back().length += run.length;
    else if (link)
      links.push_back(run);
    previous = link;
  }
  return links;
}

int TextView::linkIndexAt(size_t index) const {
  const std::vector<Range> links = linkRanges();
  for (size_t i = 0; i < links.size(); ++i)
    if (index >= links[i].location && index < links[i].end()) return static_cast<int>(i);
  return -1;
}

void TextView::setFocusedLink(int index) {
  if (index == focusedLink_) return;
  // The ring moves only while this view has it.
  Window* w = window();
  const bool ringed = w && w->firstResponder() == this;
  if (ringed) w->invalidateFocusRing();
  focusedLink_ = index;
  if (ringed) w->invalidateFocusRing();
}

bool TextView::canBecomeKeyView() {
  if (!linkStops_) return View::canBecomeKeyView();
  return Application::shared().isFullKeyboardAccessEnabled() && !isHiddenOrHasHiddenAncestor() &&
         acceptsFirstResponder() && !linkRanges().empty();
}

bool TextView::acceptsFirstResponderForPress(Event* press) {
  if (!acceptsFirstResponder()) return false;
  if (!linkStops_) return true;
  size_t index = 0;
  if (linkAt(press, index)) return true;
  // Elsewhere only where a selection may begin: a text that is selectable
  // only for its links keeps the focus where it was.
  if (!delegate_) return true;
  const Range caret{insertionIndexAt(convertPointFromView(press->locationInWindow(), nullptr)), 0};
  const std::vector<Range> chosen = delegate_->willChangeSelection(this, {selection_}, {caret});
  return !chosen.empty() && chosen.front() == caret;
}

bool TextView::becomeFirstResponder() {
  if (!View::becomeFirstResponder()) return false;
  if (!linkStops_) return true;
  const int count = static_cast<int>(linkRanges().size());
  if (count == 0) {
    focusedLink_ = -1;
    return true;
  }
  Window* w = window();
  switch (w ? w->keyViewSelectionDirection() : Window::kDirectSelection) {
    case Window::kSelectingNext:
      focusedLink_ = 0;
      break;
    case Window::kSelectingPrevious:
      focusedLink_ = count - 1;
      break;
    default:
      if (focusedLink_ < 0 || focusedLink_ >= count) focusedLink_ = 0;
      break;
  }
  return true;
}

bool TextView::resignFirstResponder() {
  linkSpaceHeld_ = false;
  return View::resignFirstResponder();
}

Rect TextView::focusRingRect() const {
  if (!linkStops_ || focusedLink_ < 0) return {};
  const std::vector<Range> links = linkRanges();
  if (static_cast<size_t>(focusedLink_) >= links.size()) return {};
  // Around the whole link, over every line it takes.
  auto* self = const_cast<TextView*>(this);
  Rect around;
  for (const Rect& r : manager_->rectsForRange(links[static_cast<size_t>(focusedLink_)], self->textContainer()))
    around = around.size == Size{} ? r : unionRect(around, r);
  return around;
}

bool TextView::linkKeyDown(Event* e) {
  if (!linkStops_ || focusedLink_ < 0 || !plainKey(e)) return false;
  const int count = static_cast<int>(linkRanges().size());
  if (focusedLink_ >= count) return false;
  const unsigned short code = e->keyCode();
  if (code == keycode::kTab) {
    // On to the next link of the text; past its last (first) link the
    // window moves the focus on.
    const int next = focusedLink_ + ((e->modifierFlags() & kModifierShift) ? -1 : 1);
    if (next < 0 || next >= count) return false;
    setFocusedLink(next);
    return true;
  }
  if (e->modifierFlags() & kModifierShift) return false;
  if (code == keycode::kSpace) {
    // As a button, on the release; a held key's repeats change nothing.
    linkSpaceHeld_ = true;
    return true;
  }
  if (keycode::isReturn(code)) {
    // Taken, repeats included, so that the window's default button does
    // not answer a Return meant for the link.
    if (!e->isARepeat()) followFocusedLink();
    return true;
  }
  return false;
}

void TextView::keyUp(Event* e) {
  if (e->keyCode() != keycode::kSpace || !linkSpaceHeld_) return View::keyUp(e);
  linkSpaceHeld_ = false;
  followFocusedLink();
}

void TextView::followFocusedLink() {
  const std::vector<Range> links = linkRanges();
  if (focusedLink_ < 0 || static_cast<size_t>(focusedLink_) >= links.size() || !delegate_) return;
  const size_t index = links[static_cast<size_t>(focusedLink_)].location;
  // Held: the delegate may change the text or take the view out.
  objc::Ref<TextView> self(this);
  objc::Ref<objc::Object> link(storage_->attributeAt(kLinkAttributeName, index));
  (void)delegate_->clickedOnLink(this, link, index);
}

}  // namespace appkit

/*
 * Implements the element tree's base behaviour: each element forwards visual requests to its
 * backend peer when one is attached, and otherwise answers zero, empty or hidden. A notification
 * runs through dispatch, which copies the element's observer list into a Dispatch record linked
 * from the element. Because of that record, removing an observer or destroying the element can
 * adjust or end a running loop, while notifyObservers climbs from the element through each parent.
 * Font records are created on first write and read from the nearest ancestor that has one.
 * Containers build child iteration, dotted-path lookup and lock, focus and layout checks on
 * childAt and childCount.
 */
#include "qocore/uilibs/mui/MuElement.h"

#include <algorithm>
#include <cstring>

#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/ScopeExit.h"
#include "qocore/base/plat/Strings.h"
#include "qocore/uilibs/mui/MuDialog.h"

namespace mui {

namespace {

// Replaces an owned name when the new one differs; null is a value too.
void replaceName(plat::CharArray& field, const char* name) {
  // An equal name, including null against null, leaves the field untouched; only a differing one
  // is assigned.
  if (plat::strCompare(field.get(), name) != 0) field = name;
}

// needed - have, kept inside 32 bits.
int32_t excess(int32_t needed, int32_t have) {
  // Widened to 64 bits first: needed 2000000000 and have -500000000 give 2500000000, which is
  // capped at INT32_MAX instead of wrapping.
  const int64_t d = int64_t{needed} - have;
  return d > INT32_MAX ? INT32_MAX : static_cast<int32_t>(d);
}

}  // namespace

// ---- MuObserver ----

void MuObserver::notify(MuElement* element, MuEvent event) {
  switch (event) {
    case kEventClicked:
      onClicked(element);
      break;
    case kEventChanged:
      onChanged(element);
      break;
    case kEventDialogClosed:
      // Both dialog events hand over the element's root, and dynamic_cast gives null when that
      // root is not a MuDialog.
      onDialogClosed(dynamic_cast<MuDialog*>(MuElement::getRoot(element)));
      break;
    case kEventDialogLaidOut:
      onDialogLaidOut(dynamic_cast<MuDialog*>(MuElement::getRoot(element)));
      break;
    default:
      break;
  }
}

MuObserver::~MuObserver() = default;

MuLayoutCheckObserver::~MuLayoutCheckObserver() = default;

MuCommon::~MuCommon() = default;

// ---- MuFont ----

MuFont& MuFont::operator=(const MuFont& other) {
  // Self-assignment returns at once.
  if (this == &other) return *this;
  style = other.style;
  size = other.size;
  weight = other.weight;
  replaceName(colour, other.colour.get());
  replaceName(background, other.background.get());
  return *this;
}

// ---- MuElement ----

MuElement::MuElement(MuContainer* parent, const char* id, const char* label)
    : label_(label), id_(id), parent_(parent) {}

MuElement::~MuElement() {
  // Clearing the list means no later notification on this element reaches any observer.
  observers_.clear();
  // The notifications running on this element stop at their next step.
  for (Dispatch* d = dispatches_; d; d = d->previous) {
    // The flag makes dispatch return false after the current observer, so notifyObservers does not
    // climb to the parents; the emptied snapshot ends the loop as well.
    d->destroyed = true;
    d->snapshot.clear();
  }
  dispatches_ = nullptr;
  // A dialog keeps its default and cancel buttons by plain pointer; one
  // that goes away must not be pressed later.
  if (parent_) {
    // Only an element with a parent looks for a root dialog, because getRoot of a parentless
    // element is that element itself.
    if (MuDialog* dialog = dynamic_cast<MuDialog*>(getRoot(this))) dialog->forgetButton(this);
  }
  // The peer is released here in the body, before any remaining member is destroyed.
  peer_.reset();
  font_.reset();
}

void MuElement::setVisible(bool visible) {
  if (peer_) peer_->setVisible(visible);
}

// Without a peer the element counts as hidden, so isShown is false for it and for everything below
// it.
bool MuElement::isVisible() { return peer_ && peer_->isVisible(); }

bool MuElement::isLocked() { return (flags_ & kFlagLocked) != 0; }

void MuElement::setFocus() {
  if (peer_) peer_->setFocus();
  // The root dialog is told even when there is no peer.
  if (MuDialog* dialog = dynamic_cast<MuDialog*>(getRoot(this))) dialog->elementFocused(this);
}

bool MuElement::hasFocus() { return peer_ && peer_->hasFocus(); }

MuElement* MuElement::focusedElement() { return hasFocus() ? this : nullptr; }

void MuElement::setToolTip(const char* text) {
  if (peer_) peer_->setToolTip(text);
}

void MuElement::setSize(Size size) {
  if (peer_) peer_->setSize(size);
}

Size MuElement::getSize() { return peer_ ? peer_->getSize() : Size{}; }

void MuElement::setPosition(Point point) {
  if (peer_) peer_->setPosition(point);
}

Point MuElement::getPosition() { return peer_ ? peer_->getPosition() : Point{}; }

// Recurses through the parents until some override ends the chain: a parent at absolute (10,20)
// and an own position of (5,5) give (15,25).
Point MuElement::absolutePosition() {
  MuContainer* parent = parent_;
  PLAT_ASSERT(parent);
  const Point base = parent->absolutePosition();
  const Point own = getPosition();
  return {base.x + own.x, base.y + own.y};
}

int32_t MuElement::widthForHeight(int32_t height) { return peer_ ? peer_->widthForHeight(height) : 0; }

int32_t MuElement::heightForWidth(int32_t width) { return peer_ ? peer_->heightForWidth(width) : 0; }

void MuElement::setFont(const MuFont& record) {
  // Going through font() creates an own record, so this element stops inheriting its ancestor's
  // record.
  font() = record;
  refreshStyle();
}

void MuElement::refreshStyle() {
  if (peer_) peer_->refreshStyle();
}

void MuElement::scrollToVisible(const Rect& rect) {
  if (peer_) peer_->scrollRectToVisible(rect);
}

void MuElement::invalidateRect(const Rect& rect) {
  if (peer_) peer_->invalidateRect(rect);
}

void MuElement::setLabelWidth(int32_t, int32_t) {}

// The natural width for a height of 1.
int32_t MuElement::labelWidth() { return widthForHeight(1); }

const char* MuElement::typeName() { return "element"; }

plat::DString MuElement::describe() {
  const Point pos = getPosition();
  const Size size = getSize();
  plat::DString text;
  // Enabled is printed as 1 unless the disabled bit is set; locked is reported separately.
  text.appendf("shown %d\nenabled %d\nlocked %d\npos %d,%d\nsize %d,%d\n", isShown() ? 1 : 0,
               (flags_ & kFlagDisabled) ? 0 : 1, (flags_ & kFlagLocked) ? 1 : 0, pos.x, pos.y, size.width, size.height);
  if (label_) text.appendf("label %s\n", label_.get());
  return text;
}

plat::DString MuElement::listItems() { return {}; }

// A plain element has no children, so only a null path, which asks for the element itself,
// matches.
MuElement* MuElement::findElement(const char* path) { return path ? nullptr : this; }

void MuElement::layoutNow() {}

bool MuElement::performAction(const char*, const char*) { return false; }

bool MuElement::handleDialogKey(DialogButton, bool) { return false; }

bool MuElement::fireMouse(int32_t kind, Point point, ui::MouseHandlerMac* handler) {
  return mouseCallback_ && mouseCallback_->mouseEvent(kind, point, handler);
}

bool MuElement::mouseEvent(int32_t kind, Point point, ui::MouseHandlerMac* handler) {
  return fireMouse(kind, point, handler);
}

// Compares the natural height for the current width with the actual height: width 200, height 40
// and natural height 55 report "Overflowing by 15 units".
void MuElement::checkLayout(MuLayoutCheckObserver* observer) {
  const Size size = getSize();
  const int32_t needed = heightForWidth(size.width);
  if (needed > size.height) {
    observer->report(this, plat::DString("Overflowing by %d units", excess(needed, size.height)).c_str());
  }
}

void MuElement::checkNaturalWidth(MuLayoutCheckObserver* observer) {
  const Size size = getSize();
  const int32_t needed = widthForHeight(size.height);
  if (needed > size.width) {
    observer->report(this,
                     plat::DString("Narrower than its natural width by %d units", excess(needed, size.width)).c_str());
  }
}

// The flag chooses between appending and removing; removal goes through the noexcept path.
void MuElement::addObserver(MuObserver* observer, bool add) {
  if (add) {
    observers_.push_back(observer);
  } else {
    addObserverNoexcept(observer);
  }
}

void MuElement::addObserverNoexcept(MuObserver* observer) noexcept {
  // Removes every entry, so an observer added twice is fully gone.
  std::erase(observers_, observer);
  // Each running notification on this element loses the observer too. Indices go downward so
  // earlier ones stay valid, and next drops once for each removed entry before it: with snapshot
  // A,B,C and next 2, removing A leaves B,C and next 1, so C still runs next.
  for (Dispatch* d = dispatches_; d; d = d->previous) {
    for (size_t i = d->snapshot.size(); i-- > 0;) {
      if (d->snapshot[i] != observer) continue;
      d->snapshot.erase(d->snapshot.begin() + static_cast<ptrdiff_t>(i));
      if (i < d->next) --d->next;
    }
  }
}

bool MuElement::dispatch(MuElement* element, MuEvent event) {
  // The record lives in this stack frame and goes at the head of the element's list, so nested
  // notifications form a chain, newest first.
  Dispatch record;
  record.snapshot = observers_;
  record.previous = dispatches_;
  dispatches_ = &record;
  // Also when an observer throws; a destroyed element is not touched.
  plat::ScopeExit pop([this, &record] {
    // After destruction dispatches_ belongs to a dead object, so it is left alone.
    if (!record.destroyed) dispatches_ = record.previous;
  });
  // The size is read again on every step because a removal during a call can shrink the snapshot.
  while (record.next < record.snapshot.size()) {
    // next is advanced before the call, so an observer that removes itself counts as already run
    // and next drops back by one.
    MuObserver* observer = record.snapshot[record.next++];
    observer->notify(element, event);
    // Returns without touching this element or any ancestor.
    if (record.destroyed) return false;
  }
  return true;
}

void MuElement::notifyObservers(MuElement* element, MuEvent event) {
  // Each element on the way to the root dispatches to its own observers with the originating
  // element; the climb stops when an element is destroyed mid-dispatch.
  for (MuElement* e = this; e; e = e->parent_) {
    if (!e->dispatch(element, event)) return;
  }
}

void MuElement::setFlag(uint32_t bit, bool on) {
  flags_ = on ? (flags_ | bit) : (flags_ & ~bit);
  // The peer is enabled only while every flag is clear, so a locked element stays disabled even
  // when it is enabled.
  if (peer_) peer_->setEnabled(flags_ == 0);
  // Called on every call, even when the bit was already in the requested state.
  enabledChanged();
}

void MuElement::setEnabled(bool enabled) { setFlag(kFlagDisabled, !enabled); }

void MuElement::setLocked(bool locked) { setFlag(kFlagLocked, locked); }

// Shown only when this element and every ancestor report visible.
bool MuElement::isShown() {
  for (MuElement* e = this; e; e = e->parent_) {
    if (!e->isVisible()) return false;
  }
  return true;
}

MuFont& MuElement::font() {
  if (!font_) font_ = std::make_unique<MuFont>();
  return *font_;
}

const MuFont& MuElement::getFont() const {
  const MuElement* e = this;
  // Climbs to the nearest own record; the assertion fires when the top element has none.
  while (!e->font_) {
    const MuElement* parent = e->parent_;
    PLAT_ASSERT(parent);
    e = parent;
  }
  return *e->font_;
}

void MuElement::setBackgroundColour(const char* name) {
  replaceName(font().background, name);
  refreshStyle();
}

void MuElement::setColour(const char* name) {
  replaceName(font().colour, name);
  refreshStyle();
}

void MuElement::setFontSize(int32_t size) {
  font().size = size;
  refreshStyle();
}

MuElement* MuElement::getRoot(MuElement* element) {
  PLAT_ASSERT(element);
  while (element->parent_) element = element->parent_;
  return element;
}

plat::CharArray MuElement::path(MuElement* element) {
  // The named elements below the top-level one, innermost first.
  std::vector<const char*> ids;
  // The loop stops before the parentless element, so the root's id never enters, and unnamed
  // elements add nothing.
  for (MuElement* e = element; e && e->parent_; e = e->parent_) {
    if (e->id_) ids.push_back(e->id_.get());
  }
  plat::DString text;
  // Reversed to outermost first: ids collected as c then b give "b.c".
  for (size_t i = ids.size(); i-- > 0;) {
    if (!text.empty()) text.append(".");
    text.append(ids[i]);
  }
  return text.release();
}

plat::CharArray MuElement::fullPath(MuElement* element) {
  plat::CharArray p = path(element);
  // An empty path, for the root itself or a chain of unnamed elements, gives the element's own id,
  // which may be null.
  if (!p || !*p.get()) return plat::CharArray(element->id());
  // Root id "dlg" and path "b.c" give "dlg.b.c".
  return plat::DString::format("%s.%s", getRoot(element)->id_.c_str(), p.get());
}

// ---- MuContainer ----

MuContainer::MuContainer(MuContainer* parent, const char* id) : MuElement(parent, id, nullptr) {}

// Hidden children are skipped even when they are locked.
bool MuContainer::isLocked() {
  if (flags() & kFlagLocked) return true;
  const int32_t n = childCount();
  for (int32_t i = 0; i < n; ++i) {
    MuElement* child = childAt(i);
    if (child && child->isVisible() && child->isLocked()) return true;
  }
  return false;
}

// Returns the first child, in index order, whose subtree holds the focus; the container's own
// focus is not checked here.
MuElement* MuContainer::focusedElement() {
  const int32_t n = childCount();
  for (int32_t i = 0; i < n; ++i) {
    MuElement* child = childAt(i);
    if (MuElement* focused = child ? child->focusedElement() : nullptr) return focused;
  }
  return nullptr;
}

void MuContainer::setSize(Size size) {
  MuElement::setSize(size);
  relayout();
}

void MuContainer::refreshStyle() {
  const int32_t n = childCount();
  for (int32_t i = 0; i < n; ++i) {
    if (MuElement* child = childAt(i)) child->refreshStyle();
  }
  MuElement::refreshStyle();
}

const char* MuContainer::typeName() { return "container"; }

MuElement* MuContainer::findElement(const char* path) {
  // A null path asks for the container itself.
  if (!path) return this;
  while (*path == '.') ++path;
  const char* dot = std::strchr(path, '.');
  // For "a.b" the first segment is "a" with length 1 and the rest is "b"; with no dot the rest is
  // null, which makes a matched child return itself.
  const size_t firstLen = dot ? static_cast<size_t>(dot - path) : std::strlen(path);
  const char* rest = dot ? dot + 1 : nullptr;
  const int32_t n = childCount();
  for (int32_t i = 0; i < n; ++i) {
    MuElement* child = childAt(i);
    if (!child) continue;
    MuElement* found = nullptr;
    const char* id = child->id();
    if (!id) {
      // Unnamed containers are transparent.
      found = child->findElement(path);
    } else if (std::strlen(id) == firstLen && std::memcmp(id, path, firstLen) == 0) {
      found = child->findElement(rest);
    }
    // The first match in child order wins, and the search goes depth-first.
    if (found) return found;
  }
  return nullptr;
}

void MuContainer::layoutNow() { relayout(); }

void MuContainer::checkLayout(MuLayoutCheckObserver* observer) {
  const int32_t n = childCount();
  for (int32_t i = 0; i < n; ++i) {
    MuElement* child = childAt(i);
    // Hidden children are not checked.
    if (child && child->isVisible()) child->checkLayout(observer);
  }
}

void MuContainer::childChanged() {
  relayout();
  // The change climbs to the root, and every container on the way relays out.
  if (MuContainer* p = parent()) p->childChanged();
}

Point MuContainer::childOrigin() { return {}; }

void MuContainer::remove(MuElement* element) {
  PLAT_ASSERT(element);
  removeChild(element);
}

// ---- MuContainerSingle ----

MuContainerSingle::~MuContainerSingle() { removeAll(); }

// The only child answers to index 0 and to -1.
MuElement* MuContainerSingle::childAt(int32_t index) { return index == 0 || index == -1 ? child_.get() : nullptr; }

int32_t MuContainerSingle::childCount() { return child_ ? 1 : 0; }

void MuContainerSingle::addChild(MuElement* element) {
  // The slot is filled before the previous child goes, so its destructor
  // sees the container in its final state.
  std::unique_ptr<MuElement> previous = std::move(child_);
  // The previous child is destroyed when the local goes out of scope.
  child_.reset(element);
}

void MuContainerSingle::removeChild(MuElement* element) {
  PLAT_ASSERT_TEXT(element == child_.get(), "element == child.get()");
  // The child is moved into a local, so it is destroyed after the slot is already empty.
  std::unique_ptr<MuElement> gone = std::move(child_);
}

void MuContainerSingle::removeAll() { std::unique_ptr<MuElement> gone = std::move(child_); }

}  // namespace mui

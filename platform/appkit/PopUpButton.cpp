#include "platform/appkit/PopUpButton.h"

#include <algorithm>
#include <cmath>

#include "platform/appkit/Application.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Font.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Metrics.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/TextMetrics.h"
#include "platform/appkit/Window.h"
#include "platform/appkit/WindowServer.h"
#include "qocore/base/plat/Utf8.h"

namespace appkit {

namespace {

// The widest item title in the system font (autoreleased objects: the
// caller's pool).
double widestTitle(const ItemList& items) {
  const Font& font = *Font::systemFontOfSize(0);
  double widest = 0;
  for (long i = 0; i < items.numberOfItems(); ++i)
    widest = std::max(widest, textMetrics().titleWidth(items.itemTitleAtIndex(i), font));
  return widest;
}

}  // namespace

PopUpButtonCell::PopUpButtonCell() {
  objc::AutoreleasePool pool;
  font_ = Font::systemFontOfSize(0);
}

PopUpButtonCell::~PopUpButtonCell() = default;

Rect PopUpButtonCell::titleRectForBounds(Rect bounds) const {
  const double line = std::ceil(textMetrics().lineHeight(*font_));
  return makeRect(bounds.origin.x + kButtonPadding, bounds.origin.y + std::floor((bounds.size.height - line) / 2),
                  bounds.size.width - kButtonPadding - kPopUpArrowWidth, line);
}

const char* ItemList::itemTitleAtIndex(long index) const noexcept {
  return index >= 0 && index < numberOfItems() ? items_[static_cast<size_t>(index)].c_str() : nullptr;
}

void ItemList::addItem(const char* title) { items_.emplace_back(title ? title : ""); }

void ItemList::insertItem(const char* title, long index) {
  const long at = std::clamp(index, 0L, numberOfItems());
  items_.emplace(items_.begin() + at, title ? title : "");
  if (selected_ >= at) ++selected_;
}

void ItemList::removeItemAtIndex(long index) {
  if (index < 0 || index >= numberOfItems()) return;
  items_.erase(items_.begin() + index);
  if (selected_ == index)
    selected_ = -1;
  else if (selected_ > index)
    --selected_;
}

void ItemList::removeAllItems() noexcept {
  items_.clear();
  selected_ = -1;
}

void ItemList::selectIndex(long index) noexcept { selected_ = index >= 0 && index < numberOfItems() ? index : -1; }

void PopUpButton::addItemWithTitle(const char* title) {
  addItem(title);
  if (indexOfSelectedItem() < 0) selectItemAtIndex(0);
}

void PopUpButton::insertItemWithTitle(const char* title, long index) {
  insertItem(title, index);
  selectItemAtIndex(indexOfSelectedItem() < 0 ? 0 : indexOfSelectedItem());
}

void PopUpButton::selectItemAtIndex(long index) {
  selectIndex(index);
  const char* t = itemTitleAtIndex(indexOfSelectedItem());
  setTitle(t ? t : "");
}

void PopUpButton::removeItemAtIndex(long index) {
  ItemList::removeItemAtIndex(index);
  selectItemAtIndex(indexOfSelectedItem());
}

void PopUpButton::removeAllItems() {
  ItemList::removeAllItems();
  setTitle("");
}

namespace {

// The open list: the button's items in rows, drawn by the button.
class ListView : public View {
 public:
  ListView(Rect frame, PopUpButton* button) : View(frame), button_(button) {}
  bool isFlipped() const override { return true; }
  bool acceptsFirstResponder() override { return true; }
  void drawRect(Rect) override { button_->drawList(bounds(), highlighted_); }
  // The row under a point of the window, -1 outside every row.
  long rowAt(Point base) const {
    const Point p = convertPointFromView(base, nullptr);
    if (!mouseInRect(p, bounds(), true)) return -1;
    const long row = static_cast<long>(std::floor((p.y - kMenuVerticalInset) / kMenuItemHeight));
    return row >= 0 && row < button_->numberOfItems() ? row : -1;
  }
  void highlight(long row) {
    if (row == highlighted_) return;
    highlighted_ = row;
    setNeedsDisplay(true);
  }
  void mouseMoved(Event* e) override { highlight(rowAt(e->locationInWindow())); }
  void mouseDragged(Event* e) override {
    const long row = rowAt(e->locationInWindow());
    dragged_ = dragged_ || row >= 0;
    highlight(row);
  }
  void mouseDown(Event* e) override {
    pressed_ = true;
    highlight(rowAt(e->locationInWindow()));
  }
  // The release of the press that opened the list chooses only after a
  // drag has reached the rows: over a row it chooses that row, elsewhere
  // it closes the list unchanged.  A release without such a drag leaves
  // the list open; any later release chooses the row under it.
  void mouseUp(Event* e) override {
    if (!pressed_ && !dragged_) return;
    const long row = rowAt(e->locationInWindow());
    if (row >= 0 || !pressed_) finish(row);
  }
  void keyDown(Event* e) override {
    const long n = button_->numberOfItems();
    switch (e->keyCode()) {
      case keycode::kDownArrow:
        highlight(highlighted_ < 0 ? button_->indexOfSelectedItem() : std::min(highlighted_ + 1, n - 1));
        return;
      case keycode::kUpArrow:
        highlight(highlighted_ < 0 ? button_->indexOfSelectedItem() : std::max(highlighted_ - 1, 0L));
        return;
      case keycode::kReturn:
      case keycode::kKeypadEnter:
      case keycode::kSpace:
        finish(highlighted_);
        return;
      case keycode::kEscape:
        finish(-1);
        return;
      default:
        return;
    }
  }
  // Ends the list's loop with the row (-1: none).
  void finish(long row) {
    chosen_ = row;
    if (window()) Application::shared().stopModalForWindow(window());
  }
  void startAt(long row) { highlighted_ = row; }
  long chosen() const noexcept { return chosen_; }

 private:
  PopUpButton* button_;
  long highlighted_ = -1;
  long chosen_ = -1;
  bool pressed_ = false;
  bool dragged_ = false;
};

// The list's window: a borderless one that takes the keys, and closes
// unchanged on a press anywhere outside its rows' view.  The pointer
// held from the press that opened it moves over its rows: the drags and
// the release come to it without a press of its own, and go to the rows.
class ListWindow : public Window {
 public:
  using Window::Window;
  bool canBecomeKeyWindow() override { return true; }
  void sendEvent(Event* e) override {
    const int type = e->type();
    if ((type == kEventLeftMouseDown || type == kEventRightMouseDown) && view_ &&
        !mouseInRect(e->locationInWindow(), makeRect(0, 0, frame().size.width, frame().size.height), false)) {
      view_->finish(-1);
      return;
    }
    if ((type == kEventLeftMouseDragged || type == kEventLeftMouseUp) && view_ && !ownPress_) {
      // Held: choosing ends the list's loop.
      const objc::Ref<ListView> view(view_);
      if (type == kEventLeftMouseDragged)
        view->mouseDragged(e);
      else
        view->mouseUp(e);
      return;
    }
    if (type == kEventLeftMouseDown) ownPress_ = true;
    if (type == kEventLeftMouseUp) ownPress_ = false;
    Window::sendEvent(e);
  }
  ListView* view_ = nullptr;

 private:
  // A press of this window's own is under way: its drags and release go
  // the window's way.
  bool ownPress_ = false;
};

// Where a list of the size opens for a button (screen coordinates): below
// the button, its left edge under the button's, where all its rows fit on
// the screen; else above the button where they fit there; else moved onto
// the screen, its top row first.  Across, it is moved back from the
// screen's sides likewise.
Rect listFrame(Rect button, Size size, Rect screen) {
  double y = button.minY() - size.height;
  if (y < screen.minY() && button.maxY() + size.height <= screen.maxY()) y = button.maxY();
  y = std::min(std::max(y, screen.minY()), screen.maxY() - size.height);
  const double x = std::max(std::min(button.minX(), screen.maxX() - size.width), screen.minX());
  return makeRect(x, y, size.width, size.height);
}

}  // namespace

void PopUpButton::mouseDown(Event* e) {
  if (!canOpenList()) return Button::mouseDown(e);
  popUpList();
}

bool PopUpButton::canOpenList() const {
  return windowServer() && window() && isEnabled() && numberOfItems() > 0 && !list_;
}

void PopUpButton::popUpList() {
  // Held with the button through the list's loop, inside which either may
  // be closed or taken out.
  const objc::Ref<Window> owner(window());
  const objc::Ref<PopUpButton> self(this);
  const Size size = listSize();
  const Rect button = owner->convertRectToScreen(convertRectToView(bounds(), nullptr));
  Screen* screen = owner->screen() ? owner->screen() : Screen::mainScreen();
  const Rect frame = listFrame(button, size, screen->visibleFrame());
  const objc::Ref<ListWindow> list = objc::adopt(new ListWindow(frame, kWindowStyleBorderless));
  list->setReleasedWhenClosed(false);
  list->setLevel(kWindowLevelPopUpMenu);
  list->setAcceptsMouseMovedEvents(true);
  list->setTitle(title());
  const objc::Ref<ListView> view = objc::adopt(new ListView(makeRect(0, 0, size.width, size.height), this));
  view->startAt(indexOfSelectedItem());
  list->setContentView(view);
  list->view_ = view;
  list->setOwnerWindowNumber(owner->windowNumber());
  list_ = list;
  list->makeKeyAndOrderFront(nullptr);
  (void)list->makeFirstResponder(view);
  Application::shared().runModalForWindow(list);
  list_ = nullptr;
  list->view_ = nullptr;
  // A list closed by another window that came to the front left the keys
  // to that window.
  const bool hadKeys = list->isKeyWindow();
  list->orderOut(nullptr);
  // A button taken out of its window, or a window closed, while the list
  // was open acts on nothing: the page it was on is gone.
  if (window() != owner.get() || !owner->isVisible()) return;
  if (hadKeys) owner->makeKeyWindow();
  if (view->chosen() >= 0 && view->chosen() != indexOfSelectedItem()) chooseItem(view->chosen());
}

void PopUpButton::keyDown(Event* e) {
  const unsigned short code = e->keyCode();
  const long n = numberOfItems();
  const bool arrow = code == keycode::kDownArrow || code == keycode::kUpArrow;
  // Return is the default button's while the window has one.
  Button* byDefault = window() ? window()->defaultButton() : nullptr;
  const bool returnOpens = keycode::isReturn(code) && !(byDefault && byDefault->isEnabled());
  // F4 opens a list, as on the Linux desktop.
  if ((arrow || code == keycode::kSpace || code == keycode::kF4 || returnOpens) && canOpenList()) {
    popUpList();
    return;
  }
  if (arrow && n > 0) {
    const long at = indexOfSelectedItem();
    const long next = e->keyCode() == keycode::kDownArrow ? std::min(at + 1, n - 1) : std::max(at - 1, 0L);
    if (next != at) chooseItem(next);
    return;
  }
  Button::keyDown(e);
}

void PopUpButton::chooseItem(long index) {
  if (!isEnabled() || index < 0 || index >= numberOfItems()) return;
  selectItemAtIndex(index);
  sendAction(action(), target());
}

Size PopUpButton::fittingSize() const {
  objc::AutoreleasePool pool;
  return {widestTitle(*this) + kPopUpArrowWidth + 2 * kButtonPadding, kPopUpHeight};
}

void ComboBox::selectItemAtIndex(long index) {
  selectIndex(index);
  if (const char* t = itemTitleAtIndex(indexOfSelectedItem())) Control::setStringValue(t);
}

void ComboBox::setStringValue(const char* value) {
  selectIndex(-1);
  Control::setStringValue(value);
}

void ComboBox::chooseItem(long index) {
  if (!isEnabled() || index < 0 || index >= numberOfItems()) return;
  selectItemAtIndex(index);
  sendAction(action(), target());
}

void ComboBox::typeText(const char* text) {
  if (!isEnabled() || !editable_) return;
  setStringValue(text);
  sendAction(action(), target());
}

Size ComboBox::fittingSize() const {
  objc::AutoreleasePool pool;
  const double text = std::max(widestTitle(*this), textMetrics().titleWidth(stringValue(), *Font::systemFontOfSize(0)));
  return {text + kPopUpArrowWidth + 4, kTextFieldHeight + 2};
}

}  // namespace appkit

/*
 * Keeps menus as ordered lists of items. Each item points back at its menu and each submenu at its
 * supermenu; insertItem, removeItemAtIndex, setSubmenu and both destructors keep those links in
 * step. Key equivalents match by decoding one character from the item's text and from the event's,
 * then comparing modifier masks exactly, after update has refreshed enabled states. Pop-ups are
 * only recorded, and size derives a menu's extent from text metrics.
 */
#include "platform/appkit/Menu.h"

#include <algorithm>
#include <string>

#include "platform/appkit/Application.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Font.h"
#include "platform/appkit/Image.h"
#include "platform/appkit/Metrics.h"
#include "platform/appkit/TextMetrics.h"
#include "platform/appkit/Window.h"
#include "platform/objc/NotificationCenter.h"
#include "qocore/base/plat/Exception.h"

namespace appkit {

const char* const kMenuDidBeginTrackingNotification = "NSMenuDidBeginTrackingNotification";

namespace {

// Set by popUpMenuPositioningItem; a menu's destructor clears it when it names that menu.
Menu* lastPoppedUp = nullptr;

// Modifiers outside this set never take part in matching.
constexpr uint64_t kKeyEquivalentModifiers = kModifierShift | kModifierControl | kModifierOption | kModifierCommand;

// The key equivalent's one character, lower-cased when it is an ASCII
// letter; `upper` tells whether it was an upper-case letter.  0 when the
// text is not exactly one character.
uint32_t keyChar(const char* text, bool* upper) {
  *upper = false;
  if (!text || !*text) return 0;
  auto b = static_cast<unsigned char>(text[0]);
  uint32_t c;
  int len;
  if (b < 0x80) {
    c = b;
    len = 1;
  } else if ((b & 0xE0) == 0xC0) {
    c = b & 0x1F;
    len = 2;
  } else if ((b & 0xF0) == 0xE0) {
    c = b & 0x0F;
    len = 3;
  } else if ((b & 0xF8) == 0xF0) {
    c = b & 0x07;
    len = 4;
  } else {
    return 0;
  }
  for (int i = 1; i < len; ++i) {
    auto n = static_cast<unsigned char>(text[i]);
    // A sequence cut short fails here, because the terminating NUL is not a continuation byte, so
    // nothing past the end is read.
    if ((n & 0xC0) != 0x80) return 0;
    // Example: bytes C3 A9 give (0x03 << 6) | 0x29 = 0xE9.
    c = (c << 6) | (n & 0x3F);
  }
  // Rejects any text longer than one character.
  if (text[len] != '\0') return 0;
  if (c >= 'A' && c <= 'Z') {
    *upper = true;
    c += 'a' - 'A';
  }
  return c;
}

// The text's length in UTF-16 units, as the platform measures strings.
// A key equivalent as a menu shows it: a sign per modifier (Control,
// Option, Shift, Command), then the key upper-cased.
std::string keyEquivalentText(const char* key, uint64_t mask) {
  std::string text;
  if (mask & kModifierControl) text += "\u2303";
  if (mask & kModifierOption) text += "\u2325";
  if (mask & kModifierShift) text += "\u21E7";
  if (mask & kModifierCommand) text += "\u2318";
  // Upper-cases ASCII letters byte by byte and copies other bytes: "s" with Command gives the
  // Command sign, then S.
  for (const char* p = key; p && *p; ++p) text += static_cast<char>(*p >= 'a' && *p <= 'z' ? *p - 'a' + 'A' : *p);
  return text;
}

void postBeginTracking() {
  objc::NotificationCenter::defaultCenter().post(kMenuDidBeginTrackingNotification, Application::shared().mainMenu());
}

}  // namespace

// ---- MenuItem ----

MenuItem::MenuItem(const char* title, Sel action, const char* keyEquivalent)
    : title_(title ? title : ""),
      action_(action),
      key_(keyEquivalent ? keyEquivalent : ""),
      keyMask_(kModifierCommand) {}

MenuItem* MenuItem::separatorItem() {
  auto* item = new MenuItem;
  item->title_ = plat::CharArray("");
  item->key_ = plat::CharArray("");
  item->separator_ = true;
  item->enabled_ = false;
  // The caller gets an autoreleased item and must retain it to keep it.
  item->autorelease();
  return item;
}

MenuItem::~MenuItem() {
  // Detaches the submenu so it no longer names a supermenu through this item.
  if (submenu_) submenu_->supermenu_ = nullptr;
}

void MenuItem::setImage(Image* image) { image_ = image; }

bool MenuItem::actsNow() const { return Application::shared().actsWithModalBox(action_, target_); }

void MenuItem::setSubmenu(Menu* submenu) {
  // Without this check, setting the current submenu again would set its supermenu and then clear
  // it.
  if (submenu == submenu_) return;
  // Takes the item's menu, which is null until insertItem sets both links.
  if (submenu) submenu->supermenu_ = menu_;
  if (submenu_) submenu_->supermenu_ = nullptr;
  submenu_ = submenu;
}

// ---- Menu ----

Menu::Menu(const char* title) : title_(title ? title : "") {}

Menu::~Menu() {
  if (lastPoppedUp == this) lastPoppedUp = nullptr;
  removeAllItems();
}

MenuItem* Menu::itemAtIndex(long index) const noexcept {
  if (index < 0 || index >= numberOfItems()) return nullptr;
  return items_[static_cast<size_t>(index)];
}

long Menu::indexOfItem(const MenuItem* item) const noexcept {
  const size_t i = items_.indexOf(item);
  // indexOf gives the size for an absent item, mapped to -1; removeItem then does nothing, since
  // itemAtIndex answers null.
  return i == items_.size() ? -1 : static_cast<long>(i);
}

void Menu::insertItem(MenuItem* item, long index) {
  if (!item) throw plat::Exception("Menu: inserting a null item");
  if (item->menu_) throw plat::Exception("Menu: item \"%s\" is already in a menu", item->title());
  // index may equal the item count, which appends.
  if (index < 0 || index > numberOfItems())
    throw plat::Exception("Menu: index %ld beyond the %ld items", index, numberOfItems());
  items_.insert(static_cast<size_t>(index), item);
  item->menu_ = this;
  if (item->submenu_) item->submenu_->supermenu_ = this;
}

void Menu::removeItem(MenuItem* item) { removeItemAtIndex(indexOfItem(item)); }

void Menu::removeItemAtIndex(long index) {
  if (!itemAtIndex(index)) return;
  // take hands back the reference, keeping the item alive while its links are cleared.
  objc::Ref<MenuItem> item = items_.take(static_cast<size_t>(index));
  item->menu_ = nullptr;
  if (item->submenu_) item->submenu_->supermenu_ = nullptr;
}

void Menu::removeAllItems() {
  while (!items_.empty()) removeItemAtIndex(numberOfItems() - 1);
}

void Menu::update() {
  // With autoenabling off, enabled states stay as they were set.
  if (!autoenables_) return;
  Application& app = Application::shared();
  for (MenuItem* item : items_) {
    if (item->separator_) continue;
    // Items with a submenu are always enabled and items without an action never are; otherwise the
    // item's target decides, or else the application's search for a target.
    if (item->submenu_)
      item->enabled_ = true;
    else if (!item->action_)
      item->enabled_ = false;
    else if (item->target_)
      item->enabled_ = item->target_->respondsToAction(item->action_);
    else
      item->enabled_ = app.targetForAction(item->action_) != nullptr;
  }
}

bool Menu::performKeyEquivalent(Event* event) {
  if (!event || event->type() != kEventKeyDown) return false;
  objc::String* chars = event->charactersIgnoringModifiers();
  bool shifted;
  uint32_t typed = keyChar(chars ? chars->utf8() : nullptr, &shifted);
  if (!typed) return false;
  uint64_t flags = event->modifierFlags() & kKeyEquivalentModifiers;
  update();
  // Held: an action may change the menu and free its items.
  std::vector<objc::Ref<MenuItem>> items = items_.snapshot();
  for (const objc::Ref<MenuItem>& item : items) {
    // An item with a submenu is searched through and never matched itself; the first match in the
    // tree wins.
    if (objc::Ref<Menu> submenu = item->submenu_) {
      if (submenu->performKeyEquivalent(event)) return true;
      continue;
    }
    bool upper;
    uint32_t key = keyChar(item->keyEquivalent(), &upper);
    if (!key || key != typed) continue;
    // An upper-case key implies Shift: key "S" with Command needs Shift and Command, while "s"
    // with Command needs Command only; the event's masked flags must equal this exactly.
    uint64_t mask = (item->keyMask_ & kKeyEquivalentModifiers) | (upper ? uint64_t{kModifierShift} : 0);
    if (mask != flags || !item->enabled_ || !item->actsNow()) continue;
    // If the action is not sent, later items are still tried.
    if (Application::shared().sendAction(item->action_, item->target_, item)) return true;
  }
  return false;
}

bool Menu::performActionForItemAtIndex(long index) {
  objc::Ref<MenuItem> item = itemAtIndex(index);
  if (!item || item->separator_ || item->submenu_ || !item->enabled_ || !item->actsNow()) return false;
  return Application::shared().sendAction(item->action_, item->target_, item);
}

bool Menu::popUpMenuPositioningItem(MenuItem* item, Point location, View* view) {
  postBeginTracking();
  update();
  Point screen = location;
  if (view) {
    screen = view->convertPointToView(location, nullptr);
    if (view->window()) screen = view->window()->convertBaseToScreen(screen);
  }
  // Records the item, location, view and screen point; no menu is tracked, and the answer is
  // always false.
  lastPopUp_ = PopUp{item, location, view, screen};
  ++popUps_;
  lastPoppedUp = this;
  return false;
}

Menu* Menu::lastPoppedUpMenu() noexcept { return lastPoppedUp; }

Size Menu::size() const {
  objc::AutoreleasePool pool;
  TextMetrics& metrics = textMetrics();
  const Font& font = *Font::systemFontOfSize(0);
  double widest = 0;
  // Example: two items and a separator give two insets, two item heights and one separator height.
  double height = 2 * kMenuVerticalInset;
  for (const MenuItem* item : items_) {
    if (item->separator_) {
      height += kMenuSeparatorHeight;
      continue;
    }
    height += kMenuItemHeight;
    // Width is the title, plus the image width, plus a gap and the modifier-and-key text, plus a
    // gap when there is a submenu.
    double width = metrics.titleWidth(item->title(), font, TitleUnits::kUtf16Units);
    if (item->image_) width += kMenuImageWidth;
    bool upper;
    if (keyChar(item->keyEquivalent(), &upper)) {
      uint64_t mask = (item->keyMask_ & kKeyEquivalentModifiers) | (upper ? uint64_t{kModifierShift} : 0);
      width += kMenuKeyGap + metrics.titleWidth(keyEquivalentText(item->keyEquivalent(), mask).c_str(), font);
    }
    if (item->submenu_) width += kMenuKeyGap;
    widest = std::max(widest, width);
  }
  return Size{kMenuLeftMargin + widest + kMenuRightMargin, height};
}

namespace inject {

bool pickItem(MenuItem* item) {
  if (!item) return false;
  // Whoever hears the notification may drop the menu.
  objc::Ref<MenuItem> held(item);
  postBeginTracking();
  objc::Ref<Menu> menu = item->menu();
  // The item may no longer be in a menu, which answers false.
  if (!menu) return false;
  // Runs first so the action check sees current enabled states.
  menu->update();
  return menu->performActionForItemAtIndex(menu->indexOfItem(item));
}

}  // namespace inject

}  // namespace appkit

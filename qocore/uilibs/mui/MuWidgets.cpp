/*
 * Slider, static text, superbox and popup-menu elements, each created through a backend hook that
 * create asserts is set. describe adds the lines the automation server reads, and performAction
 * turns its commands into value changes plus the same change notification a user's input gives. A
 * superbox owns a popup dialog, which it places under its text field and closes on Tab, Return or
 * Escape.
 */
#include "qocore/uilibs/mui/MuWidgets.h"

#include <cstdlib>
#include <cstring>

#include "platform/appkit/KeyCodes.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/Strings.h"
#include "qocore/base/rfb/Keysym.h"
#include "qocore/uilibs/mui/Adopt.h"
#include "qocore/uilibs/mui/MuDialog.h"

namespace mui {

MuSlider* (*muSliderFactory)(MuContainer*, const char*, uint32_t) = nullptr;
MuStatic* (*muStaticFactory)(MuContainer*, const char*, const char*, uint32_t) = nullptr;
MuSuperbox* (*muSuperboxFactory)(MuContainer*, const char*, const char*, MuSuperbox::KeyCallback*, int32_t) = nullptr;
MuPopupMenu* (*muPopupMenuFactory)(const char*, ui::Menu::ActionCallback*) = nullptr;

namespace {

// The dialog flag of a superbox's popup list.
constexpr uint32_t kPopupFlags = 32;

}  // namespace

// ---- MuSlider ----

MuSlider* MuSlider::create(MuContainer* parent, const char* id, uint32_t style) {
  PLAT_ASSERT(muSliderFactory);
  return adopt(parent, muSliderFactory(parent, id, style));
}

plat::DString MuSlider::describe() {
  plat::DString text = MuElement::describe();
  text.appendf("element Slider\nvalue %d\nmin %d\nmax %d\n", getValue(), getMin(), getMax());
  return text;
}

bool MuSlider::performAction(const char* action, const char* argument) {
  // The action is refused when the slider takes no actions, is hidden, or gets anything other than
  // "click" with an argument.
  if (!acceptsActions() || !isShown() || std::strcmp(action, "click") != 0 || !argument) return false;
  setValue(std::atoi(argument));
  // Observers hear kEventChanged just as for a drag by hand.
  click();
  return true;
}

void MuSlider::click() { notifyObservers(this, kEventChanged); }

// ---- MuStatic ----

MuStatic* MuStatic::create(MuContainer* parent, const char* id, const char* text, uint32_t type) {
  PLAT_ASSERT(muStaticFactory);
  return adopt(parent, muStaticFactory(parent, id, text, type));
}

MuStatic::MuStatic(MuContainer* parent, const char* id, const char* text, uint32_t type)
    : MuElement(parent, id, text), type_(type) {}

plat::DString MuStatic::describe() {
  static const char* const kTypes[] = {"Text",    "LeftText", "CenteredText", "RightText",
                                       "Heading", "Detail",   "Selectable"};
  plat::DString text = MuElement::describe();
  // A type past the name table is described as "Unknown".
  text.appendf("element Static\ntype %s\nbold %d\n", type_ < std::size(kTypes) ? kTypes[type_] : "Unknown",
               getFont().weight >= 550 ? 1 : 0);
  return text;
}

void MuStatic::setText(const char* text, bool bold, uint32_t extra) {
  if (plat::strCompare(text, label()) != 0) setLabel(text);
  extra_ = extra;
  // bold only ever raises the weight, and headings keep their own; passing false leaves an earlier
  // bold in place.
  if (bold && type_ != kHeading) font().weight = 700;
}

// ---- MuSuperbox ----

MuSuperbox::KeyCallback::~KeyCallback() = default;

MuSuperbox* MuSuperbox::create(MuContainer* parent, const char* id, const char* label, KeyCallback* keyCallback,
                               int32_t popupHeight) {
  PLAT_ASSERT(muSuperboxFactory);
  return adopt(parent, muSuperboxFactory(parent, id, label, keyCallback, popupHeight));
}

MuSuperbox::MuSuperbox(MuContainer* parent, const char* id, const char* label, KeyCallback* keyCallback,
                       int32_t popupHeight)
    : MuElement(parent, id, label), keyCallback_(keyCallback) {
  MuElement* root = getRoot(this);
  // The popup id joins the root's id, this element's path and "_popup", then turns dots into
  // underscores: a root "prefs" with path "a.b" gives "prefs_a_b_popup".
  plat::DString popupId("%s_%s_popup", root->id() ? root->id() : "", path(this).c_str());
  popupId.replaceAll(".", "_");
  // The popup's owner is the root when that is a dialog, and null otherwise.
  popup_ =
      MuDialog::create(popupId.c_str(), "", Size{1, popupHeight}, kPopupFlags, dynamic_cast<MuDialog*>(root), nullptr);
}

// The superbox owns its popup.
MuSuperbox::~MuSuperbox() { delete popup_; }

plat::DString MuSuperbox::describe() {
  plat::DString text = MuElement::describe();
  const char* value = getText();
  text.appendf("element Superbox\nvalue %s\npopup-dialogid %s\n", value ? value : "", popup_->id());
  return text;
}

bool MuSuperbox::performAction(const char* action, const char* argument) {
  if (!acceptsActions()) return false;
  if (std::strcmp(action, "settext") == 0 && argument) {
    setText(argument);
    // Observers are told of the change just as when the person types.
    notifyObservers(this, kEventChanged);
    return true;
  }
  if (std::strcmp(action, "pressenter") == 0) {
    // This goes through the same key path as a real Return, so the callback sees it first.
    handleKey(appkit::keysym::kReturn);
    return true;
  }
  return false;
}

void MuSuperbox::showPopup(bool show) {
  if (!show) {
    popup_->setVisible(false);
    return;
  }
  const Point at = absolutePosition();
  const Rect text = textRect();
  // The popup sits just under the text rectangle in screen terms: at (100,50) with x1 10 and y2 30
  // it opens at (110,80).
  popup_->setPosition(Point{at.x + text.x1, at.y + text.y2});
  // Only the width follows the text field; the height stays the one given at creation.
  popup_->setSize(Size{static_cast<int32_t>(text.width()), popup_->getSize().height});
  popup_->setVisible(true);
}

bool MuSuperbox::handleKey(uint32_t keysym) {
  const uint32_t key = rfb::canonicalKeysym(keysym);
  // The key callback gets the first claim on the canonical keysym.
  if (keyCallback_ && keyCallback_->superboxKey(this, key)) return true;
  if (key != appkit::keysym::kTab && key != appkit::keysym::kReturn && key != appkit::keysym::kEscape) return false;
  const bool wasOpen = popup_->isVisible();
  showPopup(false);
  // Escape counts as handled only when it closed an open popup, so with the popup shut it passes
  // on; Tab and Return close it but stay unhandled.
  return key == appkit::keysym::kEscape && wasOpen;
}

// ---- MuPopupMenu ----

MuPopupMenu::~MuPopupMenu() = default;

MuPopupMenu* MuPopupMenu::create(const char* id, ui::Menu::ActionCallback* actionCallback) {
  PLAT_ASSERT(muPopupMenuFactory);
  // A popup menu is returned without being adopted, since it has no parent container.
  return muPopupMenuFactory(id, actionCallback);
}

void MuPopupMenu::showForElement(MuPopupMenu* menu, MuElement* element, int32_t alignment, int32_t menuWidth) {
  const Point at = element->absolutePosition();
  const Size size = element->getSize();
  // In 64 bits: a wide element times the alignment must not wrap.
  const int64_t offset = (int64_t{size.width} - menuWidth) * alignment / 2;
  // The menu opens directly below the element, with x clamped into int32.
  menu->showAt(Point{rfb::clampTo32(at.x + offset), at.y + size.height});
}

}  // namespace mui

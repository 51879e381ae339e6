/*
 * Builds two ready-made dialogs on top of MuDialog and keeps each one as its owned dialog's
 * observer. MuMessageBox lays out a main column: a padded frame holding an optional icon beside an
 * info column with the message text, then a button bar. A click on a bar button records the result
 * and hides the dialog, and show clears the result, calls setVisible and returns whatever the
 * callbacks stored meanwhile. addCopyableText and fitToMessage reshape the box after construction.
 * MuAboutDialog shows a picture beside product text with one OK button that acts as both default
 * and cancel button, and it reloads the picture when the appearance changes.
 */
#include "qocore/uilibs/mui/MuMessageBox.h"

#include <algorithm>
#include <cstdint>

#include "qocore/base/loc/Format.h"
#include "qocore/base/loc/Localize.h"
#include "qocore/base/os/AppInfo.h"
#include "qocore/base/plat/DString.h"
#include "qocore/base/plat/ScopeExit.h"
#include "qocore/libs/product/Init.h"
#include "qocore/uilibs/mui/MuButtonBar.h"
#include "qocore/uilibs/mui/MuControls.h"
#include "qocore/uilibs/mui/MuDialog.h"
#include "qocore/uilibs/mui/MuLayout.h"
#include "qocore/uilibs/mui/MuScroll.h"
#include "qocore/uilibs/mui/MuStrings.h"
#include "qocore/uilibs/mui/MuText.h"
#include "qocore/uilibs/mui/Mui.h"

namespace mui {

namespace {

// Mode-and-alignment words of MuLayout.
constexpr uint32_t kNaturalAtStart = MuLayout::kNatural | MuLayout::kAlignStart;
constexpr uint32_t kWeightedCentred = MuLayout::kWeighted | MuLayout::kAlignCentre;
constexpr uint32_t kWeightedStretched = MuLayout::kWeighted;

// Saturates a 64-bit value into the 32-bit range.
int32_t clamp32(int64_t v) noexcept { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

// ---- MuMessageBox ----

MuMessageBox::MuMessageBox(const char* message, uint32_t flags, MuDialog* owner, const char* caption,
                           bool applicationModal, NativeWindow* nativeParent) {
  uint32_t buttonSet = flags & kButtonSetMask;
  // Any button set other than OK-Cancel and Yes-No falls back to OK alone.
  if (buttonSet != kOkCancel && buttonSet != kYesNo) buttonSet = kOk;
  const int32_t width = Mui::scaled(960);
  dialog_.reset(MuDialog::create("messagebox", title(caption).get(), Size{width, 0},
                                 dialogFlags(owner || nativeParent, buttonSet, applicationModal), owner, nativeParent));
  // A constructor that throws runs no destructor: the dialog goes here,
  // its button bar first.
  plat::ScopeExit undo([this] {
    buttons_.reset();
    // The observer entry is removed before the dialog goes; the noexcept form suits this cleanup
    // path.
    dialog_->addObserverNoexcept(this);
    dialog_.reset();
  });
  dialog_->addObserver(this, true);
  main_ = MuLayout::create(dialog_.get(), "main", MuLayout::kVertical);
  frame_ = MuFrame::create(main_, "frame", nullptr, MuFrame::kPlain);
  frame_->setMargins(Size{Mui::scaled(16), Mui::scaled(16)});
  // With an icon, the frame gets a horizontal split, the image at its natural size at the start
  // and the info column weighted and centred beside it; without one, the info column sits directly
  // in the frame.
  if (const char* icon = iconName(flags)) {
    split_ = MuLayout::create(frame_, "split", MuLayout::kHorizontal);
    split_->setSpacing(Mui::scaled(32));
    MuImage* image = MuImage::create(split_, "icon", icon, Size{Mui::scaled(64), Mui::scaled(64)});
    split_->setChildLayout(image, kNaturalAtStart, 1);
    info_ = MuLayout::create(split_, "info", MuLayout::kVertical);
    split_->setChildLayout(info_, kWeightedCentred, 1);
  } else {
    info_ = MuLayout::create(frame_, "info", MuLayout::kVertical);
  }
  msg_ = MuText::create(info_, "msg", message, MuText::defaultLinkCallback(), 1);
  // Once the message is in, the dialog is resized narrower than its creation width.
  dialog_->setSize(Size{width - Mui::scaled(150), 0});

  // Indexed directly by the narrowed button set value.
  static constexpr uint32_t kBars[] = {MuButtonBar::kOk, MuButtonBar::kOk | MuButtonBar::kCancel, 0, 0,
                                       MuButtonBar::kYes | MuButtonBar::kNo};
  buttons_ = std::make_unique<MuButtonBar>(main_, kBars[buttonSet], false);
  const bool negative = (flags & kNegativeDefault) != 0;
  const bool yesNo = buttonSet == kYesNo;
  uint32_t defaultBit = yesNo ? MuButtonBar::kYes : MuButtonBar::kOk;
  // The negative default only applies to two-button sets: Yes-No with kNegativeDefault makes No
  // the default, and OK-Cancel makes Cancel the default.
  if (negative && buttonSet != kOk) defaultBit = yesNo ? MuButtonBar::kNo : MuButtonBar::kCancel;
  MuButton* defaultButton = buttons_->findButton(defaultBit, nullptr);
  dialog_->setButton(kDefaultButton, defaultButton);
  // Escape presses whichever of Cancel or No the bar holds.
  buttons_->setDialogButton(kCancelButton, {MuButtonBar::kCancel, MuButtonBar::kNo});
  defaultButton->setFocus();
  undo.dismiss();
}

MuMessageBox::~MuMessageBox() {
  buttons_.reset();
  // The observer entry is removed before the dialog is destroyed, as in the constructor's cleanup.
  if (dialog_) dialog_->addObserverNoexcept(this);
  dialog_.reset();
}

bool MuMessageBox::show(bool visible) {
  // The icon row is laid out again before it is shown.
  if (split_) split_->layoutNow();
  result_ = false;
  dialog_->setVisible(visible);
  return result_;
}

void MuMessageBox::setMessage(const char* markup) { msg_->setText(markup); }

void MuMessageBox::setMessageAndDetail(const char* text, const char* detail) {
  plat::DString markup;
  // The text is bold, two line breaks follow, and the detail is escaped so it shows literally.
  plat::Markup::bold(markup, text, nullptr, plat::Markup::Style::kNormalSize);
  markup.append("<br/><br/>");
  plat::Markup::appendEscaped(markup, detail);
  msg_->setText(markup.c_str());
}

void MuMessageBox::setLinkReceiver(plat::Markup::LinkCallback* receiver) { msg_->setLinkCallback(receiver); }

MuEdit* MuMessageBox::addCopyableText(const char* id, const char* text) {
  MuEdit* field = MuEdit::create(info_, id, nullptr, MuEdit::kText, MuEdit::kReadOnly);
  field->setText(text);
  // The field holds what the box offers to copy: Tab from the buttons goes
  // straight to it, and the sentence that says what it is stays out of
  // the way (a pointer still selects it).
  msg_->setTabStop(false);
  // The text shows whole: the box widens by what the field lacks of its
  // natural width, up to the screen's width (a longer text scrolls in it).
  dialog_->layoutNow();
  const int64_t lacking = int64_t{field->widthForHeight(0)} - field->getSize().width;
  if (lacking > 0) {
    const int64_t wanted = int64_t{dialog_->getSize().width} + lacking;
    const int32_t screen = dialog_->screenSize().width;
    // Dialog width 600 with the field natural at 500 and actual at 300 asks for 800; on a 700-wide
    // screen that becomes 700, and with no screen size (0 or less) 800 is kept.
    dialog_->setSize(Size{clamp32(screen > 0 ? std::min<int64_t>(wanted, screen) : wanted), 0});
  }
  return field;
}

void MuMessageBox::fitToMessage(Size most) {
  if (!scroll_) {
    // The message is made anew inside the scrolling area, from its source.
    const plat::CharArray source(msg_->text());
    plat::Markup::LinkCallback* links = msg_->linkCallback();
    const uint32_t selectable = msg_->selectable();
    const bool tabStop = msg_->tabStop();
    info_->remove(msg_);
    msg_ = nullptr;
    scroll_ = MuScroll::create(info_, "output", MuScroll::kVertical);
    msg_ = MuText::create(scroll_, "msg", nullptr, links, selectable);
    msg_->setText(source.get());
    msg_->setTabStop(tabStop);
    // The message takes the room the buttons leave.
    info_->setChildLayout(scroll_, kWeightedStretched, 1);
    if (split_) split_->setChildLayout(info_, kWeightedStretched, 1);
    main_->setChildLayout(frame_, kWeightedStretched, 1);
  }
  // One margin on each side.
  const int64_t margins = 2 * int64_t{dialog_->margin()};
  // The natural width plus margins, capped at the given most.
  const int32_t width = clamp32(std::min<int64_t>(main_->widthForHeight(0) + margins, most.width));
  const int32_t inner = clamp32(std::max<int64_t>(0, width - margins));
  // Too high whole, the message gets what the rest leaves of the most:
  // its height less the excess, until nothing is left over (the icon
  // beside it may hold the row's height at first).
  scroll_->setMaxSize(Size{MuScroll::kNoLimit, MuScroll::kNoLimit});
  int64_t height = main_->heightForWidth(inner) + margins;
  int64_t room = most.height;
  // At most four passes, continuing while the height misses most and is either too tall or the
  // room was already cut below most.
  for (int step = 0; step < 4 && height != most.height && (height > most.height || room < most.height); ++step) {
    // The room moves by the overshoot: most 400 and height 520 give room 280; if the next height
    // is 410, room becomes 270; if it comes out at 380, room rises to 290; it always stays within
    // 0 to most.
    room = std::clamp<int64_t>(room - (height - most.height), 0, most.height);
    scroll_->setMaxSize(Size{MuScroll::kNoLimit, clamp32(room)});
    height = main_->heightForWidth(inner) + margins;
  }
  dialog_->setSize(Size{width, clamp32(std::min<int64_t>(height, most.height))});
}

void MuMessageBox::onClicked(MuElement* element) {
  // Elements that are not bar buttons give 0 and are ignored.
  const uint32_t bit = buttons_ ? buttons_->buttonBit(element) : 0;
  if (!bit) return;
  // Only OK and Yes count as a positive answer.
  result_ = bit == MuButtonBar::kOk || bit == MuButtonBar::kYes;
  dialog_->setVisible(false);
}

void MuMessageBox::onDialogClosed(MuDialog*) {
  if (!buttons_) return;
  // Closing without a button is a negative answer when there is a Cancel button and a positive one
  // when OK stands alone; with Yes-No the result is left as it was.
  if (buttons_->findButton(MuButtonBar::kCancel, nullptr)) {
    result_ = false;
  } else if (buttons_->findButton(MuButtonBar::kOk, nullptr)) {
    result_ = true;
  }
}

plat::CharArray MuMessageBox::title(const char* caption) {
  plat::DString text;
  const char* name = os::getDisplayName(true);
  text.append(name);
  if (caption) {
    // The separator appears only when both the name and the caption are present.
    if (name && *name) text.append(" - ");
    text.append(caption);
  }
  return plat::CharArray(text.c_str());
}

uint32_t MuMessageBox::dialogFlags(bool hasOwner, uint32_t buttonSet, bool applicationModal) {
  // The base flags depend only on having an owner and on modality; some button sets also get
  // kDisableClose.
  uint32_t flags = hasOwner ? 75 + (applicationModal ? 8 : 0) : (applicationModal ? 83 : 67);
  if (buttonSet & 0xE) flags |= MuDialog::kDisableClose;
  return flags;
}

const char* MuMessageBox::iconName(uint32_t flags) {
  switch (flags & kIconMask) {
    case 0:
      return nullptr;
    case kIconError:
      return "statusError";
    case kIconQuestion:
      return "statusQuestion";
    case kIconWarning:
      return "statusWarning";
    // Any other icon bits fall back to the information icon.
    default:
      return "statusInfo";
  }
}

// ---- MuAboutDialog ----

MuAboutDialog::MuAboutDialog(MuDialog* owner, NativeWindow* nativeParent, const char* imageName)
    : imageName_(imageName ? imageName : os::getAppName(true)) {
  registerMuiTexts();
  plat::DString title;
  loc::ArgList args;
  args.str(os::getDisplayName(true));
  // The title is the translated format filled with the display name.
  loc::formatArgs(title, loc::translate("mui_aboutdlg_title_fmt", nullptr, 0, true), args.first());
  dialog_.reset(MuDialog::create("aboutdlg", title.c_str(), Size{Mui::scaled(960), 0},
                                 MuDialog::kFixedSize | MuDialog::kNoHide | MuDialog::kAutoHeight, owner,
                                 nativeParent));
  // A constructor that throws runs no destructor: the dialog goes here,
  // its button bar first.
  plat::ScopeExit undo([this] {
    buttons_.reset();
    dialog_.reset();
  });
  // Both layouts are unnamed, so they are transparent to findElement.
  MuLayout* column = MuLayout::create(dialog_.get(), nullptr, MuLayout::kVertical);
  MuLayout* row = MuLayout::create(column, nullptr, MuLayout::kHorizontal);
  row->setSpacing(Mui::instance()->metric(Mui::kDialogMargin));
  const int32_t side = Mui::scaled(96);
  image_ = MuImage::create(row, "img", imageName_.get(), Size{side, side});
  row->setChildLayout(image_, kNaturalAtStart, 1);
  plat::DString markup;
  // The version line is escaped inside a div, and the product information is appended after it as
  // markup.
  plat::Markup::div(markup, 0, nullptr);
  plat::Markup::appendEscaped(markup, product::getVersionLine());
  markup.append("</div>");
  markup.append(product::getMarkedUpProductInfo());
  text_ = MuText::create(row, "text", nullptr, MuText::defaultLinkCallback(), 1);
  text_->setText(markup.c_str());
  row->setChildLayout(text_, kWeightedStretched, 1);
  buttons_ = std::make_unique<MuButtonBar>(dialog_.get(), MuButtonBar::kOk, false);
  MuButton* ok = buttons_->findButton(MuButtonBar::kOk, nullptr);
  dialog_->setButton(kDefaultButton, ok);
  // Return and Escape both press the single OK button.
  dialog_->setButton(kCancelButton, ok);
  // As wide as its content: the picture, the gap and the text's longest
  // line, inside the dialog's margins (its height follows the width).
  dialog_->setSize(Size{column->widthForHeight(0) + 2 * dialog_->margin(), 0});
  // The observer is added last, so the cleanup above has no entry to remove.
  dialog_->addObserver(this, true);
  undo.dismiss();
}

MuAboutDialog::~MuAboutDialog() {
  // The observer entry is removed before the button bar and the dialog go.
  dialog_->addObserverNoexcept(this);
  buttons_.reset();
  dialog_.reset();
}

void MuAboutDialog::setLinkReceiver(plat::Markup::LinkCallback* receiver) { text_->setLinkCallback(receiver); }

void MuAboutDialog::notify(MuElement* element, MuEvent event) {
  if (event == kEventAppearanceChanged) {
    // The picture is reloaded at the newly scaled size.
    const int32_t side = Mui::scaled(96);
    image_->setImage(imageName_.get(), Size{side, side});
  } else if (event == kEventClicked && buttons_ && buttons_->buttonBit(element) == MuButtonBar::kOk) {
    dialog_->setVisible(false);
  }
}

}  // namespace mui

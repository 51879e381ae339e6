#include "libs/qoSetup/Page.h"

#include <algorithm>
#include <cstring>

#include "libs/qoSetup/SetupDlg.h"
#include "libs/qoSetup/helper/SetupTexts.h"
#include "qocore/base/loc/Localize.h"
#include "qocore/base/os/mac/OpenUrl.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/LogSrc.h"
#include "qocore/base/plat/Markup.h"
#include "qocore/base/plat/ScopeExit.h"
#include "qocore/uilibs/mui/MuControls.h"
#include "qocore/uilibs/mui/MuDialog.h"
#include "qocore/uilibs/mui/MuLayout.h"
#include "qocore/uilibs/mui/MuMessageBox.h"
#include "qocore/uilibs/mui/MuPager.h"
#include "qocore/uilibs/mui/MuSpacer.h"
#include "qocore/uilibs/mui/MuText.h"
#include "qocore/uilibs/mui/Mui.h"

namespace qoSetup {

namespace {

PLAT_LOG_SOURCE(vlog, "Page");

[[maybe_unused]] const bool textsRegistered = (registerSetupTexts(), true);

constexpr int32_t kCentre = 1;

plat::DString block(const char* text, int32_t size, int32_t weight, bool escape) {
  plat::Markup::Style style;
  style.size = size;
  style.weight = weight;
  plat::DString out;
  plat::Markup::div(out, kCentre, style.isPlain() ? nullptr : &style);
  if (escape) {
    plat::Markup::appendEscaped(out, text ? text : "");
  } else {
    out.append(text ? text : "");
  }
  out.append("</div>");
  return out;
}

}  // namespace

bool isFailure(const plat::Exception& outcome) noexcept { return outcome.str()[0] || outcome.typeName()[0]; }

int32_t units(int32_t n) { return mui::Mui::unitsToPoints(n); }

plat::DString centredBlock(const char* text, int32_t size, int32_t weight) { return block(text, size, weight, true); }

plat::DString centredMarkup(const char* markup, int32_t size, int32_t weight) {
  return block(markup, size, weight, false);
}

// ---- Page ----

Page::Root::Root(mui::MuPager* pager, const char* id)
    : pager(pager), layout(mui::MuLayout::create(pager, id, mui::MuLayout::kVertical)) {
  // The pages' spacers give every gap.
  layout->setSpacing(0);
}

Page::Root::~Root() { pager->remove(layout); }

Page::Page(SetupDlg* dlg, const char* id)
    : dlg_(dlg), id_(id), root_(dlg->pager(), id), observation_(root_.layout, this) {}

Page::~Page() = default;

void Page::start() {}

void Page::deactivate() noexcept {
  if (!active_) return;
  active_ = false;
  // What the box told belongs to the page's road, which ends here.
  endFailedOpenBox();
  revokeWeakPtrs();
  observation_.reset();
}

mui::MuSpacer* Page::addSpacer(int32_t n, mui::MuLayout* layout) {
  return mui::MuSpacer::create(layout ? layout : root(), 0, units(n));
}

mui::MuText* Page::addText(const char* id, const char* markup, mui::MuLayout* layout, bool links) {
  mui::MuText* text = mui::MuText::create(layout ? layout : root(), id, nullptr, links ? &links_ : nullptr, 0);
  (void)text->setText(markup);
  return text;
}

void Page::openInBrowser(const char* url) {
  // The outcome comes on a loop turn of its own, when the page may be
  // gone: it asks for the page again then.  It comes from no timer's
  // callback, so the page's timers (the signing-in page's time-out) fire
  // while the box it may bring shows.
  os::openUrl(url, [page = plat::WeakPtr<Page>(this), copy = plat::CharArray(url)](bool opened) {
    if (Page* p = page.get(); p && !opened) p->openFailed(copy.c_str());
  });
}

const char* Page::openFailedMessage() const { return loc::translate("qoSetup_openurl_failed"); }

void Page::openFailed(const char* url) {
  const char* text = url ? url : "";
  // An address told already, or waiting, is not told twice (an opener
  // that outlasted its wait fails after a fast one did).
  const auto same = [text](const plat::CharArray& told) { return std::strcmp(told.c_str(), text) == 0; };
  if ((openFailedBox_ && same(showingFailedOpen_)) || std::any_of(failedOpens_.begin(), failedOpens_.end(), same))
    return;
  failedOpens_.emplace_back(text);
  // A box shows already: this one follows it.
  if (tellingFailedOpen_) return;
  tellingFailedOpen_ = true;
  plat::ScopeExit told([this] { tellingFailedOpen_ = false; });
  // Told while the page shows: a page left meanwhile (the signing-in page
  // after "Go back") no longer waits for what it opened.  The box runs a
  // modal loop; a page dropped meanwhile stays until the loop has ended
  // (SetupDlg.h) but tells nothing more.
  while (!failedOpens_.empty() && isActive() && root()->isVisible()) {
    showingFailedOpen_ = std::move(failedOpens_.front());
    failedOpens_.erase(failedOpens_.begin());
    openFailedBox_ = std::make_unique<mui::MuMessageBox>(openFailedMessage(),
                                                         mui::MuMessageBox::kOk | mui::MuMessageBox::kIconWarning,
                                                         dlg()->dialog(), nullptr, true, nullptr);
    openFailedBox_->addCopyableText("url", showingFailedOpen_.c_str());
    // Escape ends the box as its OK does.
    mui::MuDialog* box = openFailedBox_->dialog();
    box->setButton(mui::kCancelButton, box->button(mui::kDefaultButton));
    (void)openFailedBox_->show();
    openFailedBox_.reset();
  }
  failedOpens_.clear();
}

void Page::endFailedOpenBox() noexcept {
  failedOpens_.clear();
  if (!openFailedBox_) return;
  try {
    // Hidden, the box's modal loop ends; openFailed then frees it.
    openFailedBox_->dialog()->setVisible(false);
  } catch (const plat::Exception& e) {
    vlog().error("Ending the box of a failed open: %s", e.str());
  }
}

void Page::centre(mui::MuLayout* layout, mui::MuElement* child) {
  layout->setChildLayout(child, mui::MuLayout::kNatural | mui::MuLayout::kAlignCentre, 1);
}

void Page::relayoutDialog() { dlg_->dialog()->layoutNow(); }

// ---- SetupButton ----

namespace {

struct ButtonStyle {
  const char* image;
  const char* colour;
};

constexpr ButtonStyle kStyles[] = {{"bluebtnbg", "white"}, {"whitebtnbg", "#288cf4"}};
constexpr const char kDisabledImage[] = "graybtnbg";
constexpr int32_t kTextSize = 140;

const ButtonStyle& styleOf(int32_t style) { return kStyles[style == SetupButton::kWhite ? 1 : 0]; }

}  // namespace

SetupButton::SetupButton(mui::MuContainer* parent, const char* id, const char* text, int32_t style)
    : style_(style), button_(mui::MuButton::create(parent, id, text, mui::MuButton::kCustom, 0, 0)) {
  button_->setImage(styleOf(style_).image, {}, 0);
  button_->setEnabled(true);
  const mui::Size caps{units(30), units(10)};
  button_->setImageInsets(caps, caps);
  mui::MuFont font = button_->getFont();
  font.size = kTextSize;
  font.weight = plat::Markup::Style::kBoldWeight;
  font.colour = plat::CharArray(styleOf(style_).colour);
  button_->setFont(font);
}

void SetupButton::setEnabled(bool enabled) {
  button_->setImage(enabled ? styleOf(style_).image : kDisabledImage, {}, 0);
  button_->setEnabled(enabled);
}

}  // namespace qoSetup

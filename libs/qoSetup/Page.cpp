/*
 * Gives the wizard pages their shared pieces. Free helpers test outcomes, turn units into points
 * and wrap text in centred markup blocks. Page builds its root layout in the pager and observes
 * it. deactivate() cuts the page off, and Root removes the layout once the observation has ended.
 * SetupButton picks its background image and font colour from a two-entry style table, and
 * setEnabled swaps in the grey image.
 */
#include "libs/qoSetup/Page.h"

#include "libs/qoSetup/SetupDlg.h"
#include "libs/qoSetup/helper/SetupTexts.h"
#include "qocore/base/loc/Localize.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/Markup.h"
#include "qocore/uilibs/mui/MuControls.h"
#include "qocore/uilibs/mui/MuDialog.h"
#include "qocore/uilibs/mui/MuLayout.h"
#include "qocore/uilibs/mui/MuPager.h"
#include "qocore/uilibs/mui/MuSpacer.h"
#include "qocore/uilibs/mui/MuText.h"
#include "qocore/uilibs/mui/Mui.h"

namespace qoSetup {

namespace {

// Calls registerSetupTexts once, during static initialisation of this file.
[[maybe_unused]] const bool textsRegistered = (registerSetupTexts(), true);

constexpr int32_t kCentre = 1;

// Opens a centred div, passing the style only when it is not plain, then adds the text escaped or
// as is, with null treated as empty, and closes the div.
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

// An outcome with a non-empty message or a non-empty type name is a failure. One with only a type
// name still counts as a failure.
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

// root_ is declared before observation_, so this removal, which destroys the layout, runs after
// the observation has ended.
Page::Root::~Root() { pager->remove(layout); }

Page::Page(SetupDlg* dlg, const char* id)
    : dlg_(dlg), id_(id), root_(dlg->pager(), id), observation_(root_.layout, this) {}

Page::~Page() = default;

void Page::start() {}

void Page::deactivate() noexcept {
  if (!active_) return;
  // Cleared first, so a second call returns at once.
  active_ = false;
  // What the box told belongs to the page's road, which ends here.
  endFailedOpenBox();
  // A single revoke cuts the packages', the helper client's and the package loop's pointers to
  // this page.
  revokeWeakPtrs();
  observation_.reset();
}

mui::MuSpacer* Page::addSpacer(int32_t n, mui::MuLayout* layout) {
  // Zero wide and n units high, converted to points through units().
  return mui::MuSpacer::create(layout ? layout : root(), 0, units(n));
}

mui::MuText* Page::addText(const char* id, const char* markup, mui::MuLayout* layout, bool links) {
  // The opener is passed only when links is set. The result of setText is ignored.
  mui::MuText* text = mui::MuText::create(layout ? layout : root(), id, nullptr, links ? &opener_ : nullptr, 0);
  (void)text->setText(markup);
  return text;
}

mui::MuDialog* Page::failedOpenOwner() { return dlg_->dialog(); }

// A dropped page, or one whose root the pager no longer shows, gets no failed-open box.
bool Page::showsFailedOpens() { return isActive() && root()->isVisible(); }

const char* Page::openFailedMessage() const { return loc::translate("qoSetup_openurl_failed"); }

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

// Any value other than kWhite uses the first, blue entry.
const ButtonStyle& styleOf(int32_t style) { return kStyles[style == SetupButton::kWhite ? 1 : 0]; }

}  // namespace

SetupButton::SetupButton(mui::MuContainer* parent, const char* id, const char* text, int32_t style)
    : style_(style), button_(mui::MuButton::create(parent, id, text, mui::MuButton::kCustom, 0, 0)) {
  button_->setImage(styleOf(style_).image, {}, 0);
  button_->setEnabled(true);
  // Both image insets are 30 by 10 units, converted to points.
  const mui::Size caps{units(30), units(10)};
  button_->setImageInsets(caps, caps);
  mui::MuFont font = button_->getFont();
  font.size = kTextSize;
  font.weight = plat::Markup::Style::kBoldWeight;
  font.colour = plat::CharArray(styleOf(style_).colour);
  button_->setFont(font);
}

void SetupButton::setEnabled(bool enabled) {
  // Only the image follows the state; the font keeps the style's colour.
  button_->setImage(enabled ? styleOf(style_).image : kDisabledImage, {}, 0);
  button_->setEnabled(enabled);
}

}  // namespace qoSetup

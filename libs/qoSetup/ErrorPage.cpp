#include "libs/qoSetup/ErrorPage.h"

#include <limits>
#include <string>
#include <string_view>

#include "libs/qoSetup/SetupDlg.h"
#include "libs/qoSetup/helper/SetupTexts.h"
#include "qocore/base/loc/Format.h"
#include "qocore/base/loc/Localize.h"
#include "qocore/base/plat/Markup.h"
#include "qocore/base/plat/ScopeExit.h"
#include "qocore/base/plat/Utf8.h"
#include "qocore/uilibs/mui/MuControls.h"
#include "qocore/uilibs/mui/MuDialog.h"
#include "qocore/uilibs/mui/MuLayout.h"
#include "qocore/uilibs/mui/MuMessageBox.h"
#include "qocore/uilibs/mui/MuText.h"

namespace qoSetup {

namespace {

[[maybe_unused]] const bool textsRegistered = (registerSetupTexts(), true);

constexpr int32_t kHeadingSize = 140;
constexpr int32_t kNormalSize = 120;
constexpr int32_t kNormalWeight = plat::Markup::Style::kNormalWeight;
constexpr int32_t kBoldWeight = plat::Markup::Style::kBoldWeight;

}  // namespace

const char* const kInstallHelpUrl = "https://help.corvane.example/articles/server-setup-failed";

ErrorPage::ErrorPage(SetupDlg* dlg) : Page(dlg, "error") {
  addSpacer(60);
  text1_ =
      addText("text1", centredBlock(loc::translate("qoSetup_error_install_failed"), kHeadingSize, kBoldWeight).c_str());
  addSpacer(20);
  text2_ = addText(
      "text2", centredBlock(loc::translate("qoSetup_error_install_failed_more"), kNormalSize, kNormalWeight).c_str());
  addSpacer(10);
  detailText_ = addText("detail", "");
  addSpacer(10);
  cmdOutBtn_ = mui::MuButton::create(root(), "cmdOutBtn", loc::translate("qoSetup_error_cmdoutbtn"),
                                     mui::MuButton::kNormal, 0, 0);
  addSpacer(20);
  plat::DString support;
  loc::formatArgs(support, loc::translate("qoSetup_error_support_html_fmt", nullptr, 0, true),
                  loc::ArgList().str(kInstallHelpUrl).first());
  support_ = addText("support", centredMarkup(support.c_str(), kNormalSize, kNormalWeight).c_str(), nullptr, true);
  addSpacer(40);
  retry_ = std::make_unique<SetupButton>(root(), "retry", loc::translate("qoSetup_error_retrybtn"), SetupButton::kBlue);
  cmdOutBtn_->setVisible(false);
  centre(root(), cmdOutBtn_);
  centre(root(), retry_->button());
}

ErrorPage::~ErrorPage() = default;

plat::CharArray ErrorPage::shownOutput(CommandOutput output) {
  const std::string_view bytes = output.bytes;
  size_t start = bytes.size() > kShownOutputBytes ? bytes.size() - kShownOutputBytes : 0;
  plat::DString text;
  if (start > 0 || output.leftOut > 0) {
    // From the first whole line, else from the first whole character.
    if (const size_t lineFeed = bytes.find('\n', start);
        lineFeed != std::string_view::npos && lineFeed + 1 < bytes.size())
      start = lineFeed + 1;
    while (start < bytes.size() && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80) ++start;
    loc::formatArgs(text, loc::translate("qoSetup_error_cmdout_cut_fmt", nullptr, 0, true),
                    loc::ArgList().str(std::to_string(output.leftOut + start).c_str()).first());
    text.append("\n");
  }
  // A NUL would end the text where it stands, and bytes that are no text
  // could not be shown: each becomes U+FFFD, and the text goes on after it.
  const std::string_view rest = bytes.substr(start);
  plat::utf8AppendUsable(text, rest.data(), rest.data() + rest.size());
  return plat::CharArray(text.c_str());
}

void ErrorPage::setMessage(const char* message, CommandOutput detail) {
  // The page keeps what a buffer holds: the end of anything longer.
  const size_t most = static_cast<size_t>(std::numeric_limits<int>::max());
  if (detail.bytes.size() > most) {
    detail.leftOut += detail.bytes.size() - most;
    detail.bytes.remove_prefix(detail.bytes.size() - most);
  }
  const CommandOutput kept = this->detail();
  if (kept.bytes.data() != detail.bytes.data() || kept.bytes.size() != detail.bytes.size()) {
    detail_ = plat::Buffer(reinterpret_cast<const unsigned char*>(detail.bytes.data()),
                           static_cast<int>(detail.bytes.size()));
  }
  detailLeftOut_ = detail.leftOut;
  (void)detailText_->setText(centredBlock(message, kNormalSize, kNormalWeight).c_str());
  cmdOutBtn_->setVisible(!detail_.empty());
  relayoutDialog();
}

void ErrorPage::onClicked(mui::MuElement* element) {
  if (element == retry_->button()) {
    dlg()->backToInitial(this);
    return;
  }
  if (element != cmdOutBtn_ || showingOutput_) return;
  // The box is this page's: while its loop runs a second click is
  // refused, and the dialog frees a dropped page only after the loop.
  // OK and the information icon: the toolkit shows no icon for a bare OK.
  // The box is made empty and given its scrolling area first, so that the
  // output (up to a mebibyte) is parsed and measured once, in that area.
  cmdOutBox_ =
      std::make_unique<mui::MuMessageBox>("", mui::MuMessageBox::kOk | mui::MuMessageBox::kIconInfo, dlg()->dialog(),
                                          loc::translate("qoSetup_error_cmdout"), true, nullptr);
  const mui::Size most{units(1200), units(800)};
  cmdOutBox_->fitToMessage(most);
  plat::DString output;
  plat::Markup::appendEscaped(output, shownOutput(detail()).c_str());
  cmdOutBox_->setMessage(output.c_str());
  // As large as the output needs, up to 1200 by 800 units, where the
  // output scrolls above the OK button.
  cmdOutBox_->fitToMessage(most);
  // Escape ends the box as its OK does.
  mui::MuDialog* box = cmdOutBox_->dialog();
  box->setButton(mui::kCancelButton, box->button(mui::kDefaultButton));
  showingOutput_ = true;
  plat::ScopeExit done([this] { showingOutput_ = false; });
  (void)cmdOutBox_->show();
}

}  // namespace qoSetup

#pragma once
// qoSetup::ErrorPage: the page every failure ends on ("error"): the
// failure's text, a button that shows the install command's output when
// there is any, a link to the online help and "Try again", which goes back
// to the initial page.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "libs/qoSetup/Page.h"
#include "qocore/base/plat/CharArray.h"
#include "qocore/base/plat/MBuf.h"

namespace mui {
class MuButton;
class MuMessageBox;
class MuText;
}  // namespace mui

namespace qoSetup {

// The address of the online help article on failed installations.
extern const char* const kInstallHelpUrl;

class ErrorPage : public Page {
 public:
  static constexpr PageKind kKind = PageKind::kError;

  explicit ErrorPage(SetupDlg* dlg);
  ~ErrorPage() override;

  // Shows the message (escaped) and keeps a copy of the detail; the
  // output button shows exactly when the detail is not empty.
  void setMessage(const char* message, CommandOutput detail);

  void onClicked(mui::MuElement* element) override;

  // The detail kept, valid while the page lives and keeps it.
  CommandOutput detail() const noexcept {
    return {std::string_view(reinterpret_cast<const char*>(detail_.data()), static_cast<size_t>(detail_.count())),
            detailLeftOut_};
  }

  // The most of the output the output box shows: its end.
  static constexpr size_t kShownOutputBytes = size_t{1} << 20;
  // What the output box shows of an output: all of it when it is whole
  // and no longer than kShownOutputBytes, else a line saying how many
  // bytes were left out (those the output had left out already among
  // them), then its last whole lines within that length (its last
  // characters when they hold no line feed).  A NUL, a noncharacter and a
  // malformed sequence each show as U+FFFD: the text goes on after it to
  // the output's end.
  static plat::CharArray shownOutput(CommandOutput output);

 private:
  mui::MuText* text1_ = nullptr;
  mui::MuText* text2_ = nullptr;
  mui::MuText* detailText_ = nullptr;
  mui::MuButton* cmdOutBtn_ = nullptr;
  mui::MuText* support_ = nullptr;
  std::unique_ptr<SetupButton> retry_;
  plat::Buffer detail_;
  uint64_t detailLeftOut_ = 0;
  std::unique_ptr<mui::MuMessageBox> cmdOutBox_;
  // The output box's modal loop runs.
  bool showingOutput_ = false;

  // Last: revokes the weak pointers to this object before any other member goes.
  plat::WeakFactory<ErrorPage> weak_{this};
};

}  // namespace qoSetup

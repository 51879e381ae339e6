/*
 * Installs the Mac backend of the mui toolkit and registers the setup texts while static objects
 * are initialised. One static MuiMac object becomes the toolkit's instance. Each control factory
 * pointer is then set to the matching Mac `create` function, so dialogs and controls built through
 * these factories are the Mac ones. The call has to come before code creates controls through the
 * factories.
 */
#include "libs/qoSetup/StartMuiMac.h"

#include "libs/qoSetup/helper/SetupTexts.h"
#include "qocore/libs/muimisc/mac/ProgressBarMac.h"
#include "qocore/uilibs/mui/MuAutoHider.h"
#include "qocore/uilibs/mui/MuControls.h"
#include "qocore/uilibs/mui/MuDialog.h"
#include "qocore/uilibs/mui/MuLayout.h"
#include "qocore/uilibs/mui/mac/MuAutoHiderMac.h"
#include "qocore/uilibs/mui/mac/MuButtonMac.h"
#include "qocore/uilibs/mui/mac/MuChoiceMac.h"
#include "qocore/uilibs/mui/mac/MuDialogMac.h"
#include "qocore/uilibs/mui/mac/MuEditMac.h"
#include "qocore/uilibs/mui/mac/MuFrameMac.h"
#include "qocore/uilibs/mui/mac/MuImageMac.h"
#include "qocore/uilibs/mui/mac/MuListMac.h"
#include "qocore/uilibs/mui/mac/MuPagerMac.h"
#include "qocore/uilibs/mui/mac/MuPopupMenuMac.h"
#include "qocore/uilibs/mui/mac/MuScrollSliderMac.h"
#include "qocore/uilibs/mui/mac/MuSplitterMac.h"
#include "qocore/uilibs/mui/mac/MuStaticMac.h"
#include "qocore/uilibs/mui/mac/MuSuperboxMac.h"
#include "qocore/uilibs/mui/mac/MuTextMac.h"
#include "qocore/uilibs/mui/mac/MuiMac.h"

namespace qoSetup {

namespace {
// The comma expression runs `registerSetupTexts()` while this file's statics are initialised and
// keeps a constant so the call has a place to live.
[[maybe_unused]] const bool textsRegistered = (registerSetupTexts(), true);
}  // namespace

void startMuiMac() {
  // Static, so the backend outlives this call. `setInstance` is handed only its address, and a
  // repeated call reuses the same object.
  static mui::MuiMac backend;
  mui::Mui::setInstance(&backend);

  mui::muDialogFactory = mui::MuDialogMac::create;
  mui::muFrameFactory = mui::MuFrameMac::create;
  mui::muLayoutFactory = mui::MuLayoutMac::create;
  mui::muLineFactory = mui::MuLineMac::create;
  mui::muButtonFactory = mui::MuButtonMac::create;
  mui::muCheckFactory = mui::MuCheckMac::create;
  mui::muChoiceFactory = mui::MuChoiceMac::create;
  mui::muAutoHiderFactory = mui::MuAutoHiderMac::create;
  // The progress bar's factory lives in muimisc, not in mui, though it is set with the rest.
  muimisc::progressBarFactory = muimisc::ProgressBarMac::create;
  mui::muEditFactory = mui::MuEditMac::create;
  mui::muImageFactory = mui::MuImageMac::create;
  mui::muListFactory = mui::MuListMac::create;
  mui::muPagerFactory = mui::MuPagerMac::create;
  mui::muPopupMenuFactory = mui::MuPopupMenuMac::create;
  mui::muScrollFactory = mui::MuScrollMac::create;
  mui::muSliderFactory = mui::MuSliderMac::create;
  mui::muSplitterFactory = mui::MuSplitterMac::create;
  mui::muStaticFactory = mui::MuStaticMac::create;
  mui::muSuperboxFactory = mui::MuSuperboxMac::create;
  mui::muTextFactory = mui::MuTextMac::create;
}

}  // namespace qoSetup

/*
 * Checks the Mac start-up of the setup wizard's UI toolkit: the backend singleton it installs and
 * its metrics, the factory hooks it fills, and the kind of element those hooks make. Each test
 * calls startMuiMac itself, and a repeated call is expected to keep the first singleton rather
 * than install another. Only the last test builds real native elements, so it alone resets the
 * application and injects a main display before starting, and resets the application again when it
 * is done.
 */
#include <gtest/gtest.h>

#include "libs/qoSetup/StartMuiMac.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Injector.h"
#include "qocore/libs/muimisc/ProgressBar.h"
#include "qocore/libs/muimisc/mac/ProgressBarMac.h"
#include "qocore/uilibs/mui/MuAutoHider.h"
#include "qocore/uilibs/mui/MuControls.h"
#include "qocore/uilibs/mui/MuDialog.h"
#include "qocore/uilibs/mui/MuLayout.h"
#include "qocore/uilibs/mui/Mui.h"
#include "qocore/uilibs/mui/mac/MuAutoHiderMac.h"
#include "qocore/uilibs/mui/mac/MuButtonHyperlinkMac.h"
#include "qocore/uilibs/mui/mac/MuButtonMac.h"
#include "qocore/uilibs/mui/mac/MuChoiceMac.h"
#include "qocore/uilibs/mui/mac/MuCommonMac.h"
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

namespace {

TEST(StartMuiMacTest, InstallsTheBackendWithItsMetrics) {
  qoSetup::startMuiMac();
  mui::Mui* backend = mui::Mui::instance();
  // ASSERT rather than EXPECT: if the backend is not the Mac one, the metric checks below would be
  // reading some other backend's values.
  ASSERT_NE(dynamic_cast<mui::MuiMac*>(backend), nullptr);
  // The metrics are layout units, as the pages' lengths: ppmm / 8 points
  // each (4 by default), so a check box is at least 19 points high and a
  // push button at least 68 by 24, as the platform's own controls.
  EXPECT_EQ(mui::Mui::displayScale(), 4);
  const mui::Mui::Metrics raw = {20, 8, 32, 24, 48, 136, 32, 38};
  EXPECT_EQ(backend->rawMetrics(), raw);
  // Each expected point metric is half its raw one in this table, for example 136 raw becomes the
  // 68-point button width and 38 raw the 19-point check box height.
  const mui::Mui::Metrics points = {10, 4, 16, 12, 24, 68, 16, 19};
  // Compared one index at a time so a failure names the metric that differs, from 0 up to
  // kMetricCount - 1.
  for (int i = 0; i < mui::Mui::kMetricCount; ++i) EXPECT_EQ(backend->metric(mui::Mui::Metric(i)), points[i]) << i;

  // Once per process: a second start installs the same singleton.
  qoSetup::startMuiMac();
  EXPECT_EQ(mui::Mui::instance(), backend);
}

// Every hook must name the create function of the matching Mac class, including the progress bar
// hook, which lives in muimisc rather than mui but is filled by the same start.
TEST(StartMuiMacTest, FillsTheHooksOfTheMacPeers) {
  qoSetup::startMuiMac();
  EXPECT_EQ(mui::muDialogFactory, &mui::MuDialogMac::create);
  EXPECT_EQ(mui::muFrameFactory, &mui::MuFrameMac::create);
  EXPECT_EQ(mui::muLayoutFactory, &mui::MuLayoutMac::create);
  EXPECT_EQ(mui::muLineFactory, &mui::MuLineMac::create);
  EXPECT_EQ(mui::muButtonFactory, &mui::MuButtonMac::create);
  EXPECT_EQ(mui::muCheckFactory, &mui::MuCheckMac::create);
  EXPECT_EQ(mui::muChoiceFactory, &mui::MuChoiceMac::create);
  EXPECT_EQ(mui::muAutoHiderFactory, &mui::MuAutoHiderMac::create);
  EXPECT_EQ(mui::muEditFactory, &mui::MuEditMac::create);
  EXPECT_EQ(mui::muImageFactory, &mui::MuImageMac::create);
  EXPECT_EQ(mui::muListFactory, &mui::MuListMac::create);
  EXPECT_EQ(mui::muPagerFactory, &mui::MuPagerMac::create);
  EXPECT_EQ(mui::muPopupMenuFactory, &mui::MuPopupMenuMac::create);
  EXPECT_EQ(mui::muScrollFactory, &mui::MuScrollMac::create);
  EXPECT_EQ(mui::muSliderFactory, &mui::MuSliderMac::create);
  EXPECT_EQ(mui::muSplitterFactory, &mui::MuSplitterMac::create);
  EXPECT_EQ(mui::muStaticFactory, &mui::MuStaticMac::create);
  EXPECT_EQ(mui::muSuperboxFactory, &mui::MuSuperboxMac::create);
  EXPECT_EQ(mui::muTextFactory, &mui::MuTextMac::create);
  EXPECT_EQ(muimisc::progressBarFactory, &muimisc::ProgressBarMac::create);
}

TEST(StartMuiMacTest, ElementsMadeThroughTheHooksAreMacPeers) {
  // A fresh application with one injected 1440 by 900 main display at scale 1 is set up before any
  // native element is made.
  appkit::Application::reset();
  appkit::inject::mainDisplay(1440, 900, 1);
  qoSetup::startMuiMac();
  // The test owns the dialog; the layout, line, frame and the controls below are made with the
  // dialog or the layout as parent and are not deleted here.
  std::unique_ptr<mui::MuDialog> dialog(mui::MuDialog::create("d", "T", {200, 100}, 0, nullptr, nullptr));
  ASSERT_NE(dynamic_cast<mui::MuDialogMac*>(dialog.get()), nullptr);
  mui::MuLayout* layout = mui::MuLayout::create(dialog.get(), "l", 0);
  mui::MuLine* line = mui::MuLine::create(layout, "line", true, 0, 1);
  mui::MuFrame* frame = mui::MuFrame::create(layout, "f", "", 0);
  // A non-null native view for each element shows the hook made a Mac peer backed by a real view.
  for (mui::MuElement* e :
       {static_cast<mui::MuElement*>(layout), static_cast<mui::MuElement*>(line), static_cast<mui::MuElement*>(frame)})
    EXPECT_NE(mui::MuCommonMac::viewOf(e, true), nullptr) << e->typeName();
  muimisc::ProgressBar* bar = muimisc::ProgressBar::create(layout, "bar");
  EXPECT_NE(dynamic_cast<muimisc::ProgressBarMac*>(bar), nullptr);
  // The bar's view must sit directly under the layout's view, showing the hook placed it under the
  // parent passed to create.
  EXPECT_EQ(mui::MuCommonMac::viewOf(bar, true)->superview(), mui::MuCommonMac::viewOf(layout, true));
  // Buttons of the hyperlink type are hyperlinks; the others push buttons.
  EXPECT_NE(dynamic_cast<mui::MuButtonHyperlinkMac*>(
                mui::MuButton::create(layout, "link", "Help", mui::MuButton::kHyperlink, 0, 0)),
            nullptr);
  EXPECT_NE(dynamic_cast<mui::MuButtonMac*>(mui::MuButton::create(layout, "ok", "OK", mui::MuButton::kNormal, 0, 0)),
            nullptr);
  // The hider has no parent and is owned by the test; after attach its view is expected to live in
  // the dialog's own window.
  std::unique_ptr<mui::MuAutoHider> hider(mui::MuAutoHider::create("tools", {120, 40}, 0, nullptr));
  auto* macHider = dynamic_cast<mui::MuAutoHiderMac*>(hider.get());
  ASSERT_NE(macHider, nullptr);
  hider->attach(dialog->nativeWindow());
  EXPECT_EQ(macHider->viewHider()->view()->window(), mui::fromNativeWindow(dialog->nativeWindow()));
  // Released while the dialog, whose window it was attached to, still exists.
  hider.reset();
  EXPECT_NE(dynamic_cast<mui::MuSuperboxMac*>(mui::MuSuperbox::create(layout, "box", "Find", nullptr, 80)), nullptr);
  dialog.reset();
  // The second reset matches the first, so tests that run later start from a fresh application
  // too.
  appkit::Application::reset();
}

}  // namespace

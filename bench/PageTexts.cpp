// page_texts: what the wizard's initial page draws as text at scale 1, for
// the bare program that bench/x_paint.py measures the wizard against
// (bench/BareXPage.cpp).  The dialog is built and drawn once, off screen,
// with the text renderer installed, as bench/RepaintBench.cpp does; then
// each view is drawn again on its own, so that the drawing log's
// rectangles, which are in the drawing view's coordinates, can be put in
// the window's.  Prints
//
//   size <width> <height>          the window's content, in pixels
//   title <text>
//   run <x> <y> <points> <bold> <text>
//
// one "run" line per run, (x, y) its rectangle's top left corner in the
// window (top-down), in pixels.

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "libs/qoSetup/SetupDlg.h"
#include "libs/qoSetup/StartMuiMac.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Backend.h"
#include "platform/appkit/Font.h"
#include "platform/appkit/Graphics.h"
#include "platform/appkit/Injector.h"
#include "platform/appkit/TextSystem.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/objc/Ref.h"
#include "platform/render/TextRenderer.h"
#include "qocore/base/io/mac/IoRunLoopManager.h"
#include "qocore/base/loc/Localize.h"
#include "qocore/base/os/AppDirs.h"
#include "qocore/base/os/AppInfo.h"
#include "qocore/base/os/ExecutablePath.h"
#include "qocore/base/plat/DString.h"
#include "qocore/base/plat/Resource.h"
#include "qocore/base/qoutil/NamedImage.h"
#include "qocore/base/qoutil/SystemPath.h"
#include "qocore/base/rfb/PixelBuffer.h"

namespace {

plat::CharArray resources() {
  plat::CharArray dir = os::getExecutableDir();
  return plat::DString::format("%s/../Resources", dir.get());
}

// The runs of a view and of its subviews, in the order a display pass
// draws them.
void printRuns(appkit::View* view, appkit::GraphicsContext& context, double height) {
  if (view->isHidden()) return;
  appkit::clearTextDrawings();
  view->displayRectIgnoringOpacity(view->bounds(), &context);
  for (const appkit::TextDrawing& d : appkit::textDrawings()) {
    // In a view that is not flipped the log gives a line's top as its
    // rectangle's origin (lines are laid out downwards from the top): the
    // first line's rectangle lies one line height lower, and the page's
    // unflipped views (buttons) draw one line each.
    appkit::Rect line = d.rect;
    if (!view->isFlipped()) line.origin.y -= line.size.height;
    const appkit::Rect r = view->convertRectToView(line, nullptr);
    std::printf("run %g %g %g %d %s\n", r.origin.x, height - r.maxY(), d.font->pointSize(), d.font->isBold() ? 1 : 0,
                d.text.c_str());
  }
  for (appkit::View* child : view->subviews()) printRuns(child, context, height);
}

}  // namespace

int main() {
  render::DisplayBackend display;
  const appkit::BackendScope scope(display);
  char scratch[] = "/tmp/page-texts-XXXXXX";
  const std::string root = ::mkdtemp(scratch);
  (void)plat::resource_dir::set(&resources);
  os::init("vuzovuvivovevada", "Corvane", "yarl", nullptr, nullptr);
  qoutil::setSystemRoot(root.c_str());
  os::setTempDir(root.c_str());
  io::IoRunLoopManager manager;
  appkit::Application::reset();
  appkit::inject::mainDisplay(1280, 800, 1);
  qoutil::setImageScale(1);
  qoSetup::startMuiMac();
  loc::Localize::instance().init({});
  auto dlg = std::make_unique<qoSetup::SetupDlg>();
  dlg->show();
  appkit::Window* window = nullptr;
  for (appkit::Window* w : appkit::Application::shared().orderedWindows())
    if (w->isVisible()) window = w;
  if (!window) {
    std::fprintf(stderr, "page_texts: the dialog shows no window\n");
    return 1;
  }
  window->display();
  rfb::ManagedPixelBuffer* back = window->backBuffer();
  std::printf("size %d %d\n", back->width(), back->height());
  std::printf("title %s\n", window->title());
  rfb::ManagedPixelBuffer scratchBuffer(back->getPf(), back->getRect());
  const objc::Ref<appkit::GraphicsContext> context = objc::adopt(new appkit::GraphicsContext(scratchBuffer, 1, false));
  printRuns(window->contentView(), *context, window->contentRect().size.height);
  dlg.reset();
  std::filesystem::remove_all(root);
  return 0;
}

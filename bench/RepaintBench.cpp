// A full repaint of the wizard's initial page at scale 2 (the window's
// display pass over the real dialog, with the text renderer installed)
// against a bare pango/cairo loop that draws the same texts, in the same
// fonts at the same places, and the same rectangles into a buffer of the
// same size.
//
// BM_Repaint_InitialPage_Ours: Window::display of the page.
// BM_Repaint_InitialPage_PangoCairo: per repaint, the background, the
//   page's images (cairo surfaces of the same PNG files, loaded once) and
//   the language list as a filled rectangle, and every text run the
//   display pass drew (read from its drawing log), each a PangoLayout made
//   once, shown by pango_cairo_show_layout.

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "libs/qoSetup/SetupDlg.h"
#include "libs/qoSetup/StartMuiMac.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Backend.h"
#include "platform/appkit/Font.h"
#include "platform/appkit/Injector.h"
#include "platform/appkit/TextSystem.h"
#include "platform/appkit/Window.h"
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

constexpr int kScale = 2;

// The build's resources, beside the benchmarks' folder.
plat::CharArray resources() {
  plat::CharArray dir = os::getExecutableDir();
  return plat::DString::format("%s/../Resources", dir.get());
}

// The wizard on its initial page, made once.
struct Wizard {
  render::DisplayBackend display;
  appkit::BackendScope scope{display};
  std::string root;
  std::unique_ptr<io::IoRunLoopManager> manager;
  std::unique_ptr<qoSetup::SetupDlg> dlg;
  appkit::Window* window = nullptr;

  Wizard() {
    char scratch[] = "/tmp/repaint-bench-XXXXXX";
    root = ::mkdtemp(scratch);
    (void)plat::resource_dir::set(&resources);
    os::init("vuzovuvivovevada", "Corvane", "yarl", nullptr, nullptr);
    qoutil::setSystemRoot(root.c_str());
    os::setTempDir(root.c_str());
    manager = std::make_unique<io::IoRunLoopManager>();
    appkit::Application::reset();
    appkit::inject::mainDisplay(1440, 900, kScale);
    qoutil::setImageScale(kScale);
    qoSetup::startMuiMac();
    loc::Localize::instance().init({});
    dlg = std::make_unique<qoSetup::SetupDlg>();
    dlg->show();
    for (appkit::Window* w : appkit::Application::shared().orderedWindows())
      if (w->isVisible()) window = w;
    window->display();
  }
};

Wizard& wizard() {
  static Wizard* w = new Wizard;
  return *w;
}

void BM_Repaint_InitialPage_Ours(benchmark::State& state) {
  appkit::Window* window = wizard().window;
  for (auto _ : state) {
    window->display();
    benchmark::DoNotOptimize(window->backBuffer());
  }
}
BENCHMARK(BM_Repaint_InitialPage_Ours)->Unit(benchmark::kMillisecond);

void BM_Repaint_InitialPage_PangoCairo(benchmark::State& state) {
  appkit::Window* window = wizard().window;
  // What the display pass draws: its text runs, from the drawing log.
  appkit::clearTextDrawings();
  window->display();
  const int w = window->backBuffer()->width(), h = window->backBuffer()->height();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  PangoFontMap* map = pango_cairo_font_map_new();
  PangoContext* context = pango_font_map_create_context(map);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  pango_cairo_context_set_resolution(context, 72);
  struct Run {
    PangoLayout* layout;
    double x, y;
  };
  std::vector<Run> runs;
  const double height = h / double(kScale);
  for (const appkit::TextDrawing& d : appkit::textDrawings()) {
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, render::kFamily);
    pango_font_description_set_weight(desc, d.font->isBold() ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(desc, d.font->pointSize() * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    pango_layout_set_text(layout, d.text.c_str(), -1);
    runs.push_back(Run{layout, d.rect.origin.x, height - d.rect.maxY()});
  }
  // The page's images, painted at their places in points as the page shows
  // them (the banner, the picture, the button's face), and the language
  // list's bezel as a rectangle.
  struct Picture {
    cairo_surface_t* image;
    double x, y, w, h;
  };
  const std::string dir = resources().c_str();
  std::vector<Picture> pictures;
  const struct {
    const char* name;
    double x, y, w, h;
  } placed[] = {
      {"yarlconnectbanner", 0, 0, 587, 69}, {"setupImg", 193, 130, 200, 112}, {"bluebtnbg", 158, 292, 271, 22}};
  for (const auto& p : placed)
    pictures.push_back(
        Picture{cairo_image_surface_create_from_png((dir + "/" + p.name + ".png").c_str()), p.x, p.y, p.w, p.h});
  for (auto _ : state) {
    cairo_save(cr);
    cairo_scale(cr, kScale, kScale);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    for (const Picture& p : pictures) {
      cairo_save(cr);
      cairo_rectangle(cr, p.x, p.y, p.w, p.h);
      cairo_clip(cr);
      cairo_translate(cr, p.x, p.y);
      cairo_scale(cr, p.w / cairo_image_surface_get_width(p.image), p.h / cairo_image_surface_get_height(p.image));
      cairo_set_source_surface(cr, p.image, 0, 0);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
      cairo_paint(cr);
      cairo_restore(cr);
    }
    cairo_set_source_rgb(cr, 0.7, 0.7, 0.7);
    cairo_rectangle(cr, 238, 316, 110, 18);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (const Run& run : runs) {
      cairo_move_to(cr, run.x, run.y);
      pango_cairo_show_layout(cr, run.layout);
    }
    cairo_restore(cr);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  for (const Picture& p : pictures) cairo_surface_destroy(p.image);
  state.counters["runs"] = double(runs.size());
  for (const Run& run : runs) g_object_unref(run.layout);
  g_object_unref(context);
  g_object_unref(map);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_Repaint_InitialPage_PangoCairo)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The first showing of a mebibyte of installer output in a scrolling text
// view (the error page's output box), with the text renderer installed,
// against a bare pango/cairo view that lays out and draws only the
// paragraphs of its first screen.
//
// BM_LongText_FirstScreen_Ours: per showing, the text set into a text view
//   in a scroll view (600 by 400 points, at scale 1), measured for its
//   height in a text system of its own as the toolkit's measurer does, the
//   view sized to it, and the window's display pass.
// BM_LongText_FirstScreen_PangoCairo: per showing, a PangoLayout per
//   paragraph from the top, each wrapped at the view's width, until the
//   screen is full, drawn by pango_cairo_show_layout into a buffer of the
//   same size.
// BM_LongText_End_Ours: per showing as the first, then the keys' scroll to
//   the end and the display pass that shows it.

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <string>

#include "platform/appkit/Application.h"
#include "platform/appkit/AttributedString.h"
#include "platform/appkit/Backend.h"
#include "platform/appkit/Font.h"
#include "platform/appkit/Injector.h"
#include "platform/appkit/Metrics.h"
#include "platform/appkit/ScrollView.h"
#include "platform/appkit/TextSystem.h"
#include "platform/appkit/TextView.h"
#include "platform/appkit/Window.h"
#include "platform/render/TextRenderer.h"

namespace {

constexpr double kWidth = 600, kHeight = 400;

const std::string& output() {
  static const std::string* text = [] {
    const std::string line =
        "installer: 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 ..\n";
    auto* s = new std::string;
    while (s->size() < (1u << 20)) *s += line;
    return s;
  }();
  return *text;
}

struct Display {
  render::DisplayBackend display;
  appkit::BackendScope scope{display};
  Display() {
    appkit::Application::reset();
    appkit::inject::mainDisplay(1440, 900, 1);
  }
};

Display& display() {
  static Display* d = new Display;
  return *d;
}

// One showing: the window, its scroll view and text view made, the text
// measured and set, the first display pass.
struct Showing {
  objc::AutoreleasePool pool;
  objc::Ref<appkit::Window> window;
  objc::Ref<appkit::ScrollView> scroll;
  objc::Ref<appkit::TextView> text;

  Showing() {
    window = objc::adopt(new appkit::Window(appkit::makeRect(100, 100, kWidth, kHeight), appkit::kWindowStyleTitled));
    window->setReleasedWhenClosed(false);
    scroll = objc::adopt(new appkit::ScrollView(appkit::makeRect(0, 0, kWidth, kHeight)));
    scroll->setHasVerticalScroller(true);
    window->contentView()->addSubview(scroll);
    const double width = kWidth - appkit::kScrollerWidth;
    text = objc::adopt(new appkit::TextView(appkit::makeRect(0, 0, width, kHeight)));
    text->setEditable(false);
    text->setString(output().c_str());
    scroll->setDocumentView(text);
    // The toolkit measures in a text system of its own.
    const objc::Ref<appkit::TextContainer> container =
        objc::adopt(new appkit::TextContainer(appkit::Size{width, appkit::kFloatMax}));
    const objc::Ref<appkit::LayoutManager> manager = objc::adopt(new appkit::LayoutManager);
    const objc::Ref<appkit::TextStorage> storage = objc::adopt(new appkit::TextStorage);
    manager->addTextContainer(container);
    storage->addLayoutManager(manager);
    storage->setAttributedString(text->textStorage());
    const double height = manager->usedRectForTextContainer(container).size.height;
    text->setFrameSize(appkit::Size{width, std::ceil(height)});
    window->makeKeyAndOrderFront(nullptr);
    window->display();
  }
  ~Showing() { window->close(); }
};

void BM_LongText_FirstScreen_Ours(benchmark::State& state) {
  display();
  for (auto _ : state) {
    Showing showing;
    benchmark::DoNotOptimize(showing.window->backBuffer());
  }
}
BENCHMARK(BM_LongText_FirstScreen_Ours)->Unit(benchmark::kMillisecond);

void BM_LongText_End_Ours(benchmark::State& state) {
  display();
  for (auto _ : state) {
    Showing showing;
    (void)showing.scroll->scrollToEndOfDocument();
    showing.window->displayIfNeeded();
    benchmark::DoNotOptimize(showing.window->backBuffer());
  }
}
BENCHMARK(BM_LongText_End_Ours)->Unit(benchmark::kMillisecond);

void BM_LongText_FirstScreen_PangoCairo(benchmark::State& state) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(kWidth), int(kHeight));
  cairo_t* cr = cairo_create(surface);
  PangoFontMap* map = pango_cairo_font_map_new();
  PangoContext* context = pango_font_map_create_context(map);
  pango_cairo_context_set_resolution(context, 72);
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, render::kFamily);
  pango_font_description_set_absolute_size(desc, appkit::kSystemFontSize * PANGO_SCALE);
  const std::string& text = output();
  const double width = kWidth - appkit::kScrollerWidth - 10;
  size_t paragraphs = 0;
  for (auto _ : state) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    double y = 0;
    paragraphs = 0;
    for (size_t start = 0; start < text.size() && y < kHeight; ++paragraphs) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      PangoLayout* layout = pango_layout_new(context);
      pango_layout_set_font_description(layout, desc);
      pango_layout_set_width(layout, int(width * PANGO_SCALE));
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
      pango_layout_set_text(layout, text.data() + start, int(end - start));
      cairo_move_to(cr, 5, y);
      pango_cairo_show_layout(cr, layout);
      int w = 0, h = 0;
      pango_layout_get_size(layout, &w, &h);
      y += double(h) / PANGO_SCALE;
      g_object_unref(layout);
      start = end + 1;
    }
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  state.counters["paragraphs"] = double(paragraphs);
  pango_font_description_free(desc);
  g_object_unref(context);
  g_object_unref(map);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_LongText_FirstScreen_PangoCairo)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

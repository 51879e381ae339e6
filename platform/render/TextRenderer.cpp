#include "platform/render/TextRenderer.h"

#include <cairo.h>
#include <dirent.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <poll.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/appkit/Color.h"
#include "platform/appkit/Font.h"
#include "platform/appkit/Graphics.h"
#include "platform/render/CairoPainter.h"
#include "platform/render/Handles.h"
#include "qocore/base/plat/Exception.h"
#include "qocore/base/plat/Utf8.h"

namespace render {

namespace {

// Sums of pango units are kept in 64 bits: a run's glyph widths add up
// past an int's range at a few hundred thousand narrow glyphs.
double fromPango(int64_t units) noexcept { return static_cast<double>(units) / PANGO_SCALE; }

// The font families of the packaged faces, first to last: a text's font
// takes its glyphs from the first that has them, the system's fonts
// behind both.
constexpr const char* kFamilies = "Liberation Sans,DejaVu Sans";
constexpr const char* kPackagedFamilies[] = {"Liberation Sans", "DejaVu Sans"};

// The threads of this process.
std::vector<pid_t> processThreads() {
  std::vector<pid_t> threads;
  const Owned<DIR, closedir> dir(opendir("/proc/self/task"));
  if (!dir) return threads;
  while (const dirent* entry = readdir(dir.get()))
    if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9')
      threads.push_back(static_cast<pid_t>(std::atol(entry->d_name)));
  return threads;
}

// Whether one of the threads still runs.
bool anyRuns(const std::vector<pid_t>& threads) {
  const std::vector<pid_t> now = processThreads();
  return std::any_of(threads.begin(), threads.end(),
                     [&now](pid_t tid) { return std::find(now.begin(), now.end(), tid) != now.end(); });
}

// Set once the renderer's font map has been finalised, on whichever
// thread let go of it last.
std::atomic<bool> fontMapGone{false};

// A context and the layout measured or drawn in it, at one scale.
struct Surface {
  GPtr<PangoContext> context;
  GPtr<PangoLayout> layout;
};

class PangoTextRenderer final : public Renderer {
 public:
  PangoTextRenderer();
  ~PangoTextRenderer() override;

  void measureRun(const uint16_t* units, size_t count, const appkit::Font& font, appkit::RunMeasure& out) override;
  double ascender(const appkit::Font& font) override { return face(font).ascent; }
  double descender(const appkit::Font& font) override { return face(font).descent; }
  double leading(const appkit::Font& font) override { return face(font).leading; }
  bool drawsText() const noexcept override { return true; }
  void drawRun(appkit::GraphicsContext& context, const char* text, const appkit::Font& font, appkit::Point baseline,
               const appkit::RunLook& look) override;

  int unknownGlyphs(const char* text, const appkit::Font& font) override;
  int glyphsBeyondPackagedFaces(const char* text, const appkit::Font& font) override;

  // The threads the font map started.
  const std::vector<pid_t>& fontMapThreads() const noexcept { return fontMapThreads_; }

 private:
  struct Face {
    double size;
    bool bold;
    bool italic;
    FontDescriptionPtr description;
    double ascent;
    double descent;
    double leading;
  };
  // The face of a font, made on first use.
  const Face& face(const appkit::Font& font);
  // The layout of one scale (1 measures), made on first use.
  PangoLayout* layoutAt(double scale);
  // Sets the layout's text (UTF-16 units) and records which unit each
  // byte of it came from.
  void setUnits(PangoLayout* layout, const uint16_t* units, size_t count);
  // Lays out a text as one paragraph per line, for the glyph counts.
  PangoLayout* layoutParagraphs(const char* text, const appkit::Font& font);
  // Puts the system's fonts behind the packaged faces, except faces of the
  // packaged families, which would take their place.
  void addSystemFonts();

  FcConfigPtr config_;
  std::vector<pid_t> fontMapThreads_;
  GPtr<PangoFontMap> fontMap_;
  std::vector<std::pair<double, Surface>> surfaces_;
  // A run laid out for drawing, kept for the next pass that draws it: a
  // page's texts are drawn again on every repaint.
  struct Run {
    GPtr<PangoLayout> layout;
    double baseline;  // from the layout's top, in points
  };
  const Run& runFor(const char* text, const appkit::Font& font, double scale, bool underlined);
  std::unordered_map<std::string, Run> runs_;
  std::string runKey_;
  std::vector<Face> faces_;
  std::string utf8_;
  std::vector<size_t> unitOfByte_;
};

PangoTextRenderer::PangoTextRenderer() : config_(FcConfigCreate()) {
  if (!config_) throw plat::Exception("Cannot create a font configuration");
  for (const char* path : kFaceFiles)
    if (!FcConfigAppFontAddFile(config_.get(), reinterpret_cast<const FcChar8*>(path)))
      throw plat::ExceptionFmt("Cannot load the font %s", path);
  addSystemFonts();
  // pango's font map starts a thread of its own that queries fontconfig
  // (and would load its configuration, were it not loaded); it ends once
  // its font map has gone.  Known by its id: the name it asks for is too
  // long for some glib versions to set.
  const std::vector<pid_t> before = processThreads();
  fontMap_.reset(pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT));
  for (pid_t tid : processThreads())
    if (std::find(before.begin(), before.end(), tid) == before.end()) fontMapThreads_.push_back(tid);
  if (!fontMap_) throw plat::Exception("Cannot create a font map");
  // The font map holds its own reference to the configuration.
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fontMap_.get()), config_.get());
}

PangoTextRenderer::~PangoTextRenderer() {
  faces_.clear();
  runs_.clear();
  surfaces_.clear();
  // Shut down, the font map lets its thread end.  Then it is given no
  // configuration, so that it lets its own reference go even while that
  // thread still holds the map; shut down first, it neither starts another
  // thread nor fills itself from fontconfig's own configuration for that.
  if (fontMap_) {
    pango_fc_font_map_shutdown(PANGO_FC_FONT_MAP(fontMap_.get()));
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fontMap_.get()), nullptr);
  }
  // pango's fonts hold the map, and cairo's font caches the fonts: it goes
  // once the release has emptied those caches.
  if (fontMap_)
    g_object_weak_ref(
        G_OBJECT(fontMap_.get()), [](gpointer, GObject*) { fontMapGone = true; }, nullptr);
  fontMap_.reset();
  config_.reset();
}

void PangoTextRenderer::addSystemFonts() {
  // The configuration FcInit loaded: the machine's own, with whatever fonts
  // and files it names.
  FcConfig* system = FcConfigGetCurrent();
  FcFontSet* fonts = system ? FcConfigGetFonts(system, FcSetSystem) : nullptr;
  FcFontSet* ours = FcConfigGetFonts(config_.get(), FcSetApplication);
  if (!fonts || !ours) return;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcPattern* font = fonts->fonts[i];
    bool packagedFamily = false;
    FcChar8* family;
    for (int k = 0; !packagedFamily && FcPatternGetString(font, FC_FAMILY, k, &family) == FcResultMatch; ++k)
      for (const char* name : kPackagedFamilies)
        if (FcStrCmpIgnoreCase(family, reinterpret_cast<const FcChar8*>(name)) == 0) packagedFamily = true;
    if (packagedFamily) continue;
    // A copy of the font's own, its character set included: the system's
    // patterns live in fontconfig's caches, which the release ends, and
    // whatever still refers to them then (pango and cairo let go of their
    // fonts in their own time) would hold the caches open.
    FcPatternPtr copy(FcPatternDuplicate(font));
    FcCharSet* chars = nullptr;
    if (copy && FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) == FcResultMatch) {
      const FcCharSetPtr own(FcCharSetCreate());
      FcPatternDel(copy.get(), FC_CHARSET);
      if (!own || !FcCharSetMerge(own.get(), chars, nullptr) || !FcPatternAddCharSet(copy.get(), FC_CHARSET, own.get()))
        copy.reset();
    }
    // The set takes the pattern when it adds it.
    if (copy && FcFontSetAdd(ours, copy.get())) (void)copy.release();
  }
}

PangoLayout* PangoTextRenderer::layoutAt(double scale) {
  for (auto& [s, surface] : surfaces_)
    if (s == scale) return surface.layout.get();
  Surface surface;
  surface.context.reset(pango_font_map_create_context(fontMap_.get()));
  PangoContext* context = surface.context.get();
  const FontOptionsPtr options(cairo_font_options_create());
  cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_SLIGHT);
  pango_cairo_context_set_font_options(context, options.get());
  pango_cairo_context_set_resolution(context, 72);
  pango_context_set_round_glyph_positions(context, FALSE);
  PangoMatrix matrix = PANGO_MATRIX_INIT;
  pango_matrix_scale(&matrix, scale, scale);
  pango_context_set_matrix(context, &matrix);
  surface.layout.reset(pango_layout_new(context));
  pango_layout_set_single_paragraph_mode(surface.layout.get(), TRUE);
  surfaces_.emplace_back(scale, std::move(surface));
  return surfaces_.back().second.layout.get();
}

const PangoTextRenderer::Face& PangoTextRenderer::face(const appkit::Font& font) {
  const double size = font.pointSize();
  const bool bold = font.isBold();
  const bool italic = font.isItalic();
  for (const Face& f : faces_)
    if (f.size == size && f.bold == bold && f.italic == italic) return f;
  FontDescriptionPtr d(pango_font_description_new());
  pango_font_description_set_family_static(d.get(), kFamilies);
  pango_font_description_set_absolute_size(d.get(), size * PANGO_SCALE);
  pango_font_description_set_weight(d.get(), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d.get(), italic ? PANGO_STYLE_OBLIQUE : PANGO_STYLE_NORMAL);
  const FontMetricsPtr m(pango_context_get_metrics(pango_layout_get_context(layoutAt(1)), d.get(), nullptr));
  const double ascent = fromPango(pango_font_metrics_get_ascent(m.get()));
  const double descent = fromPango(pango_font_metrics_get_descent(m.get()));
  const double height = fromPango(pango_font_metrics_get_height(m.get()));
  faces_.push_back(Face{size, bold, italic, std::move(d), ascent, descent, std::max(0.0, height - ascent - descent)});
  return faces_.back();
}

void PangoTextRenderer::setUnits(PangoLayout* layout, const uint16_t* units, size_t count) {
  utf8_.clear();
  unitOfByte_.clear();
  for (size_t i = 0; i < count;) {
    size_t len;
    uint32_t c = appkit::codePointAt(units, count, i, &len);
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;  // a lone surrogate
    char buf[8];
    char* p = buf;
    plat::utf8Encode(static_cast<int32_t>(c), &p);
    utf8_.append(buf, p);
    unitOfByte_.insert(unitOfByte_.end(), static_cast<size_t>(p - buf), i);
    i += len;
  }
  unitOfByte_.push_back(count);
  pango_layout_set_text(layout, utf8_.data(), static_cast<int>(utf8_.size()));
}

void PangoTextRenderer::measureRun(const uint16_t* units, size_t count, const appkit::Font& font,
                                   appkit::RunMeasure& out) {
  out.resize(count);
  if (count == 0) return;
  PangoLayout* layout = layoutAt(1);
  pango_layout_set_font_description(layout, face(font).description.get());
  pango_layout_set_attributes(layout, nullptr);
  setUnits(layout, units, count);
  const LayoutIterPtr iter(pango_layout_get_iter(layout));
  PangoLayoutIter* it = iter.get();
  PangoRectangle line;
  pango_layout_iter_get_line_extents(it, nullptr, &line);
  std::vector<int64_t> before;  // the widths of the glyphs before each glyph
  do {
    PangoGlyphItem* run = pango_layout_iter_get_run_readonly(it);
    if (!run) continue;
    PangoRectangle logical;
    pango_layout_iter_get_run_extents(it, nullptr, &logical);
    const PangoGlyphString* glyphs = run->glyphs;
    before.assign(static_cast<size_t>(glyphs->num_glyphs) + 1, 0);
    for (int g = 0; g < glyphs->num_glyphs; ++g)
      before[static_cast<size_t>(g) + 1] = before[static_cast<size_t>(g)] + glyphs->glyphs[g].geometry.width;
    PangoGlyphItemIter cluster;
    for (gboolean more = pango_glyph_item_iter_init_start(&cluster, run, utf8_.c_str()); more;
         more = pango_glyph_item_iter_next_cluster(&cluster)) {
      // Glyph indices run in visual order: backwards in right-to-left text.
      const int g0 = cluster.start_glyph <= cluster.end_glyph ? cluster.start_glyph : cluster.end_glyph + 1;
      const int g1 = cluster.start_glyph <= cluster.end_glyph ? cluster.end_glyph : cluster.start_glyph + 1;
      const size_t unit = unitOfByte_[static_cast<size_t>(cluster.start_index)];
      out.clusterStart[unit] = 1;
      out.advance[unit] += fromPango(before[static_cast<size_t>(g1)] - before[static_cast<size_t>(g0)]);
      out.x[unit] = fromPango(int64_t{logical.x} - line.x + before[static_cast<size_t>(g0)]);
    }
  } while (pango_layout_iter_next_run(it));
  out.clusterStart[0] = 1;
  double width = 0;
  for (double a : out.advance) width += a;
  out.width = width;
}

PangoLayout* PangoTextRenderer::layoutParagraphs(const char* text, const appkit::Font& font) {
  PangoLayout* layout = layoutAt(1);
  pango_layout_set_font_description(layout, face(font).description.get());
  pango_layout_set_attributes(layout, nullptr);
  // Line feeds end paragraphs, as the layout manager sets them.
  pango_layout_set_single_paragraph_mode(layout, FALSE);
  pango_layout_set_text(layout, text, -1);
  return layout;
}

int PangoTextRenderer::unknownGlyphs(const char* text, const appkit::Font& font) {
  PangoLayout* layout = layoutParagraphs(text, font);
  const int unknown = pango_layout_get_unknown_glyphs_count(layout);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  return unknown;
}

int PangoTextRenderer::glyphsBeyondPackagedFaces(const char* text, const appkit::Font& font) {
  PangoLayout* layout = layoutParagraphs(text, font);
  int count = 0;
  const LayoutIterPtr iter(pango_layout_get_iter(layout));
  PangoLayoutIter* it = iter.get();
  do {
    PangoGlyphItem* run = pango_layout_iter_get_run_readonly(it);
    if (!run) continue;
    FcChar8* file = nullptr;
    if (PANGO_IS_FC_FONT(run->item->analysis.font)) {
      FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(run->item->analysis.font));
      if (pattern && FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch) file = nullptr;
    }
    const bool packaged = file && std::any_of(std::begin(kFaceFiles), std::end(kFaceFiles), [file](const char* path) {
                            return std::strcmp(reinterpret_cast<const char*>(file), path) == 0;
                          });
    for (int g = 0; g < run->glyphs->num_glyphs; ++g)
      if (!packaged || (run->glyphs->glyphs[g].glyph & PANGO_GLYPH_UNKNOWN_FLAG)) ++count;
  } while (pango_layout_iter_next_run(it));
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  return count;
}

const PangoTextRenderer::Run& PangoTextRenderer::runFor(const char* text, const appkit::Font& font, double scale,
                                                        bool underlined) {
  const Face& f = face(font);
  runKey_.assign(reinterpret_cast<const char*>(&scale), sizeof scale);
  runKey_ += static_cast<char>(f.bold) + 2 * static_cast<char>(f.italic) + 4 * static_cast<char>(underlined);
  runKey_.append(reinterpret_cast<const char*>(&f.size), sizeof f.size);
  runKey_ += text;
  if (auto found = runs_.find(runKey_); found != runs_.end()) return found->second;
  // Enough for the texts of the windows shown at once.
  constexpr size_t kKeptRuns = 2048;
  if (runs_.size() >= kKeptRuns) runs_.clear();
  GPtr<PangoLayout> layout(pango_layout_new(pango_layout_get_context(layoutAt(scale))));
  pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
  pango_layout_set_font_description(layout.get(), f.description.get());
  const AttrListPtr attributes(pango_attr_list_new());
  if (underlined) pango_attr_list_insert(attributes.get(), pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  pango_layout_set_attributes(layout.get(), attributes.get());
  pango_layout_set_text(layout.get(), text, -1);
  const double baseline = fromPango(pango_layout_get_baseline(layout.get()));
  return runs_.emplace(runKey_, Run{std::move(layout), baseline}).first->second;
}

void PangoTextRenderer::drawRun(appkit::GraphicsContext& context, const char* text, const appkit::Font& font,
                                appkit::Point baseline, const appkit::RunLook& look) {
  if (!text || !*text) return;
  // A context made under another back end (the span painter) shows no
  // text, as headless.
  auto* painter = dynamic_cast<CairoPainter*>(&context.painter());
  if (!painter) return;
  const double scale = context.scale();
  const Run& run = runFor(text, font, scale, look.underlined);
  // Upright on the device whatever the context's direction, at the
  // baseline's device point; the clip is cairo's.
  const appkit::Point at = context.toDevice(baseline);
  cairo_t* cr = painter->cairo();
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_translate(cr, at.x, at.y);
  cairo_scale(cr, scale, scale);
  cairo_move_to(cr, 0, -run.baseline);
  setSource(cr, appkit::deviceColor(look.colour ? look.colour : appkit::Color::textColor()));
  pango_cairo_show_layout(cr, run.layout.get());
  cairo_restore(cr);
  painter->drawn();
}

// Whether a back end was made in this process.
bool made = false;
// The threads the renderer's font map started.
std::vector<pid_t> fontMapThreads;

// How long the end waits for the font map and its thread to end: they
// end at once, unless the thread is still loading a configuration, which
// the start already loaded.
constexpr std::chrono::seconds kThreadEndLimit{10};

}  // namespace

DisplayBackend::DisplayBackend() {
  if (made) throw plat::Exception("The text renderer is made once per process");
  // fontconfig's own configuration (the system's fonts, from whatever
  // files the machine has) is loaded here, on this thread, before any
  // font map starts a thread that would load it: a thread still loading it
  // at exit would race the end.
  FcInit();
  auto renderer = std::make_unique<PangoTextRenderer>();
  made = true;
  fontMapThreads = renderer->fontMapThreads();
  renderer_ = std::move(renderer);
}

DisplayBackend::~DisplayBackend() {
  // The renderer's layouts and contexts, its font map and its private
  // configuration go first; then pango's default font map (made when
  // anything asked for it), what cairo keeps of fonts, and last
  // fontconfig's own state, which the others refer to until they go.
  renderer_.reset();
  pango_cairo_font_map_set_default(nullptr);
  // Emptied, cairo's caches let go of pango's fonts, and the fonts of the
  // font map.  The map's thread ends once the map is shut down, and the map
  // goes with its last font; fontconfig's state ends only after both, or
  // not at all when they outlive the limit (its memory stays referenced
  // until the process ends).
  cairo_debug_reset_static_data();
  const auto limit = std::chrono::steady_clock::now() + kThreadEndLimit;
  bool waiting;
  while ((waiting = anyRuns(fontMapThreads) || !fontMapGone) && std::chrono::steady_clock::now() < limit)
    poll(nullptr, 0, 1);
  if (!waiting) FcFini();
}

appkit::TextMetrics* DisplayBackend::textMetrics() noexcept { return renderer_.get(); }

std::unique_ptr<appkit::Painter> DisplayBackend::makePainter(rfb::WritablePixelBuffer& buffer) {
  std::unique_ptr<CairoPainter> painter = CairoPainter::over(buffer);
  if (painter) ++paintersMade_;
  return painter;
}

}  // namespace render

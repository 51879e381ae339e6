// The renderer against pango itself: runs, line breaks and hit-testing
// agree with what pango measures for the same text, every catalogue text
// shapes, and drawn text is where its measure says, pixel for pixel
// against golden images.  The renderer is installed for the whole process
// (this executable's own) and released at its end, so the leak checker
// also checks the release.

#include <cairo.h>
#include <dirent.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/appkit/AttributedString.h"
#include "platform/appkit/Backend.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/Constants.h"
#include "platform/appkit/Font.h"
#include "platform/appkit/Graphics.h"
#include "platform/appkit/TextMetrics.h"
#include "platform/appkit/TextSystem.h"
#include "platform/objc/Number.h"
#include "platform/objc/Ref.h"
#include "platform/objc/String.h"
#include "platform/render/TextRenderer.h"
#include "qocore/base/loc/Localize.h"
#include "qocore/base/rfb/PixelBuffer.h"
#include "qocore/base/rfb/PixelFormat.h"
#include "testing/GoldenImage.h"
#include "testing/RunUntil.h"

namespace {

using appkit::Font;
using appkit::Point;
using appkit::Rect;

// The threads of this process.
std::vector<std::string> processThreads() {
  std::vector<std::string> threads;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') threads.emplace_back(entry->d_name);
    closedir(dir);
  }
  return threads;
}

// pango set up as the renderer sets itself up, independently: the
// measure the renderer must agree with.  Its font map's thread has ended
// when it is gone, as the renderer's has when the renderer is released:
// the release ends fontconfig and cairo's caches, which that thread may
// still use.
class Reference {
 public:
  Reference() {
    config_ = FcConfigCreate();
    for (const char* path : render::kFaceFiles)
      EXPECT_TRUE(FcConfigAppFontAddFile(config_, reinterpret_cast<const FcChar8*>(path))) << path;
    const std::vector<std::string> before = processThreads();
    map_ = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    for (const std::string& tid : processThreads())
      if (std::find(before.begin(), before.end(), tid) == before.end()) mapThreads_.push_back(tid);
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map_), config_);
    context_ = pango_font_map_create_context(map_);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context_, options);
    cairo_font_options_destroy(options);
    pango_cairo_context_set_resolution(context_, 72);
    pango_context_set_round_glyph_positions(context_, FALSE);
  }
  ~Reference() {
    g_object_unref(context_);
    pango_fc_font_map_shutdown(PANGO_FC_FONT_MAP(map_));
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map_), nullptr);
    g_object_unref(map_);
    FcConfigDestroy(config_);
    const auto runs = [this] {
      const std::vector<std::string> now = processThreads();
      return std::any_of(mapThreads_.begin(), mapThreads_.end(), [&now](const std::string& tid) {
        return std::find(now.begin(), now.end(), tid) != now.end();
      });
    };
    const auto limit = std::chrono::steady_clock::now() + yarl_test::kRunUntilBound;
    while (runs() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(runs()) << "the reference's font map thread still runs";
  }

  // A layout of the text in the system family (caller unrefs).
  PangoLayout* layout(const std::string& text, double size, bool bold, double width = -1) {
    PangoLayout* l = pango_layout_new(context_);
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, render::kFamily);
    pango_font_description_set_weight(d, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
    pango_layout_set_font_description(l, d);
    pango_font_description_free(d);
    pango_layout_set_text(l, text.c_str(), -1);
    if (width > 0) {
      pango_layout_set_width(l, static_cast<int>(width * PANGO_SCALE));
      pango_layout_set_wrap(l, PANGO_WRAP_WORD);
    }
    return l;
  }
  double width(const std::string& text, double size, bool bold) {
    PangoLayout* l = layout(text, size, bold);
    PangoRectangle logical;
    pango_layout_get_extents(l, nullptr, &logical);
    g_object_unref(l);
    return static_cast<double>(logical.width) / PANGO_SCALE;
  }

 private:
  FcConfig* config_;
  PangoFontMap* map_;
  std::vector<std::string> mapThreads_;
  PangoContext* context_;
};

Reference* reference = nullptr;
// The display's back end, in place for the whole process.
render::DisplayBackend* backend = nullptr;

class RendererEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    backend = new render::DisplayBackend;
    scope_.emplace(*backend);
    reference = new Reference;
  }
  // The reference first: the back end's end ends fontconfig.
  void TearDown() override {
    delete reference;
    reference = nullptr;
    scope_.reset();
    delete backend;
    backend = nullptr;
  }

 private:
  std::optional<appkit::BackendScope> scope_;
};

[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new RendererEnvironment);

Font& font(double size, bool bold) { return *(bold ? Font::boldSystemFontOfSize(size) : Font::systemFontOfSize(size)); }

std::vector<uint16_t> utf16(const std::string& text) {
  objc::String* s = objc::String::withUtf8(text.c_str());
  return s ? s->characters() : std::vector<uint16_t>{};
}

// The UTF-16 index of a byte index of UTF-8 text.
size_t unitOfByte(const std::string& text, size_t byte) { return utf16(text.substr(0, byte)).size(); }

appkit::RunMeasure measure(const std::string& text, const Font& f) {
  const std::vector<uint16_t> u = utf16(text);
  appkit::RunMeasure m;
  appkit::textMetrics().measureRun(u.data(), u.size(), f, m);
  return m;
}

// A text system of one container, its storage holding `text`.
struct TextSystem {
  objc::Ref<appkit::TextStorage> storage = objc::adopt(new appkit::TextStorage);
  objc::Ref<appkit::LayoutManager> manager = objc::adopt(new appkit::LayoutManager);
  objc::Ref<appkit::TextContainer> container;

  TextSystem(const std::string& text, const Font& f, double width, double padding = 0)
      : container(objc::adopt(new appkit::TextContainer({width, appkit::kFloatMax}))) {
    container->setLineFragmentPadding(padding);
    manager->addTextContainer(container);
    storage->addLayoutManager(manager);
    appkit::Attributes a;
    a.set(appkit::kFontAttributeName, const_cast<Font*>(&f));
    const objc::Ref<appkit::AttributedString> s =
        objc::adopt(new appkit::AttributedString(objc::String::withUtf8(text.c_str()), a));
    storage->setAttributedString(s);
  }
  const std::vector<appkit::LineFragment>& lines() { return manager->lineFragments(container); }
};

TEST(RendererInstallTest, TheRendererIsTheTextMetricsInForce) {
  ASSERT_NE(backend, nullptr);
  EXPECT_EQ(&appkit::textMetrics(), static_cast<appkit::TextMetrics*>(&backend->renderer()));
  EXPECT_TRUE(appkit::textMetrics().drawsText());
}

// Every text the wizard can show, in every language it ships, in the
// regular and the bold face: every glyph comes from a packaged face, so
// the pages look the same whatever fonts the machine has.  The last row
// shows the check can fail: neither family has CJK ideographs.
TEST(RendererCatalogueTest, EveryTextShapesWithoutAnUnknownGlyph) {
  objc::AutoreleasePool pool;
  render::Renderer& r = backend->renderer();
  const char* const locales[] = {"de", "en", "es", "fr", "pt"};
  // A key of each catalogue: the setup application's, the toolkit's, the
  // server settings'.
  const char* const catalogues[] = {"qoSetup_", "mui_", "ui_", "svr_", "smisc_", "score_"};
  for (const char* locale : locales) {
    plat::MutexLock lock(loc::locLock());
    const std::map<std::string, loc::Translation>* table = loc::Localize::instance().table(locale);
    ASSERT_NE(table, nullptr) << locale;
    for (const char* prefix : catalogues) {
      auto it = table->lower_bound(prefix);
      EXPECT_TRUE(it != table->end() && it->first.rfind(prefix, 0) == 0) << locale << " has no " << prefix << " text";
    }
    for (const auto& [key, translation] : *table) {
      for (bool bold : {false, true})
        EXPECT_EQ(r.glyphsBeyondPackagedFaces(translation.text.c_str(), font(13, bold)), 0)
            << locale << " " << key << (bold ? " (bold)" : "") << ": " << translation.text.c_str();
    }
  }
  EXPECT_GT(r.glyphsBeyondPackagedFaces("\xE6\xBC\xA2\xE5\xAD\x97", font(13, false)), 0);
}

struct RunCase {
  const char* name;
  const char* text;
  double size;
  bool bold;
};

TEST(RendererRunTest, RunsMeasureAsPangoMeasuresThem) {
  objc::AutoreleasePool pool;
  const RunCase cases[] = {
      {"kerning pairs", "AVATAR Tower Wave", 13, false},
      {"combining sequences", "e\xCC\x81te\xCC\x81 cafe\xCC\x81 A\xCC\x8A", 13, false},
      {"right to left", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D", 13, false},
      {"bold", "Akzeptieren und installieren", 13, true},
      {"large", "Installation abgeschlossen", 24, false},
  };
  for (const RunCase& c : cases) {
    const appkit::RunMeasure m = measure(c.text, font(c.size, c.bold));
    EXPECT_NEAR(m.width, reference->width(c.text, c.size, c.bold), 1e-3) << c.name;
    EXPECT_NEAR(appkit::textMetrics().titleWidth(c.text, font(c.size, c.bold)), m.width, 1e-9) << c.name;
  }
}

TEST(RendererRunTest, ClustersAreWhatShapesAsOne) {
  objc::AutoreleasePool pool;
  appkit::TextMetrics& metrics = appkit::textMetrics();
  const Font& f = font(13, false);
  // Kerning: a pair is narrower than its letters set alone.
  EXPECT_LT(measure("AV", f).width, metrics.advance('A', f) + metrics.advance('V', f) - 0.2);
  // A letter and its combining mark are one cluster, as wide as the
  // precomposed letter.
  const appkit::RunMeasure combined = measure("e\xCC\x81", f);
  ASSERT_EQ(combined.clusterStart.size(), 2u);
  EXPECT_EQ(combined.clusterStart[0], 1);
  EXPECT_EQ(combined.clusterStart[1], 0);
  EXPECT_EQ(combined.advance[1], 0);
  EXPECT_NEAR(combined.width, measure("\xC3\xA9", f).width, 0.01);
  // A surrogate pair is one cluster.
  const appkit::RunMeasure astral = measure("\xF0\x9D\x90\x80", f);
  ASSERT_EQ(astral.clusterStart.size(), 2u);
  EXPECT_EQ(astral.clusterStart[1], 0);
  // Right to left: the first letter is drawn rightmost.
  const appkit::RunMeasure rtl = measure("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", f);
  ASSERT_EQ(rtl.x.size(), 4u);
  EXPECT_NEAR(rtl.x[0] + rtl.advance[0], rtl.width, 1e-6);
  EXPECT_NEAR(rtl.x[3], 0, 1e-6);
  // Bold is wider.
  EXPECT_GT(measure("Installieren", font(13, true)).width, measure("Installieren", f).width + 1);
}

// The line starts (UTF-16 indices) pango chooses for a paragraph.
std::vector<size_t> pangoLineStarts(const std::string& text, double size, double width) {
  PangoLayout* l = reference->layout(text, size, false, width);
  std::vector<size_t> starts;
  for (GSList* line = pango_layout_get_lines_readonly(l); line; line = line->next)
    starts.push_back(unitOfByte(text, static_cast<size_t>(static_cast<PangoLayoutLine*>(line->data)->start_index)));
  g_object_unref(l);
  return starts;
}

TEST(RendererLayoutTest, LinesBreakWherePangoBreaksThem) {
  objc::AutoreleasePool pool;
  const std::string texts[] = {
      "Der Server wird installiert. Das kann einige Minuten dauern, bitte schliessen Sie das Fenster nicht.",
      "Vous devez accepter les conditions de licence avant que l'installation ne commence sur cet ordinateur.",
      "AVATAR Wave Tower Yacht AVATAR Wave Tower Yacht AVATAR Wave Tower Yacht",
  };
  for (const std::string& text : texts) {
    for (double width : {120.0, 173.5, 260.0, 410.0}) {
      TextSystem t(text, font(13, false), width);
      std::vector<size_t> ours;
      for (const appkit::LineFragment& line : t.lines()) ours.push_back(line.characters.location);
      EXPECT_EQ(ours, pangoLineStarts(text, 13, width)) << width << ": " << text;
    }
  }
}

TEST(RendererLayoutTest, HitTestingFindsTheClusterUnderThePoint) {
  objc::AutoreleasePool pool;
  const std::string texts[] = {
      "T\xC3\xA4uschung AVAV e\xCC\x81te\xCC\x81",
      "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D",
  };
  for (const std::string& text : texts) {
    TextSystem t(text, font(13, false), appkit::kFloatMax, 5);
    const appkit::LineFragment& line = t.lines().at(0);
    PangoLayout* l = reference->layout(text, 13, false);
    int probes = 0;
    // Every quarter point across the line, away from cluster edges that
    // either side may round differently.
    for (double x = 0.125; x < line.usedRect.size.width - 10; x += 0.25) {
      int index = 0, trailing = 0;
      pango_layout_xy_to_index(l, static_cast<int>(x * PANGO_SCALE), PANGO_SCALE, &index, &trailing);
      const size_t expected = unitOfByte(text, static_cast<size_t>(index));
      const size_t found = t.manager->characterIndexForPoint(Point{line.textX + x, 4}, t.container);
      if (found != expected) {
        // Within a hair of an edge the neighbours may both claim it.
        int nearIndex = 0;
        pango_layout_xy_to_index(l, static_cast<int>((x + 0.05) * PANGO_SCALE), PANGO_SCALE, &nearIndex, &trailing);
        int farIndex = 0;
        pango_layout_xy_to_index(l, static_cast<int>((x - 0.05) * PANGO_SCALE), PANGO_SCALE, &farIndex, &trailing);
        EXPECT_TRUE(nearIndex != index || farIndex != index)
            << text << " at " << x << ": " << found << " not " << expected;
      }
      ++probes;
    }
    EXPECT_GT(probes, 100);
    g_object_unref(l);
  }
}

// A line of any length is measured: an installer's progress line redrawn
// with carriage returns can be half a million characters, wider than an
// int of pango units holds.  Wrapped or not, its width is the sum of its
// characters', and no line of it passes the container.
TEST(RendererLayoutTest, ALineOfHalfAMillionCharactersMeasuresAsItsPartsAddUp) {
  objc::AutoreleasePool pool;
  const Font& f = font(13, false);
  const std::string unit = "0123456789";
  std::string text;
  for (int i = 0; i < 48000; ++i) text += unit;
  const double expected = 48000 * measure(unit, f).width;
  ASSERT_GT(expected * PANGO_SCALE, 2.2e9);
  TextSystem oneLine(text, f, appkit::kFloatMax);
  ASSERT_EQ(oneLine.lines().size(), 1u);
  EXPECT_NEAR(oneLine.manager->usedRectForTextContainer(oneLine.container).size.width, expected, expected * 1e-6);
  TextSystem wrapped(text, f, 600);
  const std::vector<appkit::LineFragment>& lines = wrapped.lines();
  EXPECT_GE(lines.size(), static_cast<size_t>(expected / 600));
  double sum = 0;
  for (const appkit::LineFragment& l : lines) {
    EXPECT_LE(l.usedRect.size.width, 600);
    sum += l.usedRect.size.width;
  }
  EXPECT_NEAR(sum, expected, expected * 1e-6);
}

// ---- Drawn text ----

// A white image of w x h device pixels in cairo's layout, with a context
// over it.
struct Canvas {
  int width;
  int height;
  std::vector<uint32_t> pixels;
  rfb::FullFramePixelBuffer buffer;
  objc::Ref<appkit::GraphicsContext> context;

  Canvas(int w, int h, double scale)
      : width(w),
        height(h),
        pixels(static_cast<size_t>(w) * h, 0xFFFFFFFFu),
        buffer(rfb::PixelFormat::argb8888Host(), rfb::Rect(0, 0, w, h), nullptr,
               reinterpret_cast<uint8_t*>(pixels.data()), 0),
        context(objc::adopt(new appkit::GraphicsContext(buffer, scale, true))) {
    appkit::GraphicsContext::setCurrent(context);
  }
  ~Canvas() { appkit::GraphicsContext::setCurrent(nullptr); }
  yarl_test::GoldenImage image() const { return yarl_test::GoldenImage{width, height, pixels}; }
  bool painted(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x] != 0xFFFFFFFFu; }
};

TEST(RendererDrawTest, ARunCoversThePixelsOfItsMeasuredBoxAndNoMore) {
  objc::AutoreleasePool pool;
  long inkAt1 = 0;
  for (double scale : {1.0, 2.0}) {
    Canvas canvas(static_cast<int>(220 * scale), static_cast<int>(40 * scale), scale);
    TextSystem t("Hallo Welt, Sie sind online", font(13, false), appkit::kFloatMax, 0);
    const Point origin{12, 9};
    t.manager->drawText(appkit::makeRect(0, 0, 1000, 1000), origin, t.container);
    const appkit::LineFragment& line = t.lines().at(0);
    const double left = (origin.x + line.textX) * scale, right = left + line.usedRect.size.width * scale;
    const double top = (origin.y + line.rect.minY()) * scale, bottom = top + line.rect.size.height * scale;
    long ink = 0;
    int minX = canvas.width, maxX = -1, minY = canvas.height, maxY = -1;
    for (int y = 0; y < canvas.height; ++y)
      for (int x = 0; x < canvas.width; ++x) {
        if (!canvas.painted(x, y)) continue;
        ++ink;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
    // Nothing outside the box (a pixel of antialiasing to spare)...
    EXPECT_GE(minX, std::floor(left) - 1) << scale;
    EXPECT_LE(maxX, std::ceil(right)) << scale;
    EXPECT_GE(minY, std::floor(top) - 1) << scale;
    EXPECT_LE(maxY, std::ceil(bottom)) << scale;
    // ...and the box is covered from end to end, the letters' height of it.
    EXPECT_LE(minX, left + 2 * scale) << scale;
    EXPECT_GE(maxX, right - 2 * scale) << scale;
    EXPECT_GT(maxY - minY, 0.6 * (bottom - top)) << scale;
    if (scale == 1) inkAt1 = ink;
    // Twice the pixels each way: about four times the ink.
    if (scale == 2) {
      EXPECT_GT(ink, 3 * inkAt1);
      EXPECT_LT(ink, 5 * inkAt1);
    }
  }
}

// Text the packaged faces cannot set comes from the system's fonts (the
// tests' machine has a CJK font: scripts/deps.sh installs it), while the
// Latin letters around it stay in the packaged faces; a code point no
// font has is still an unknown glyph, drawn as its box.
TEST(RendererFallbackTest, TextThePackagedFacesLackTakesTheSystemsGlyphs) {
  objc::AutoreleasePool pool;
  render::Renderer& r = backend->renderer();
  struct Case {
    const char* name;
    const char* text;
    int foreign;  // glyphs of the system's fonts
    int unknown;
  };
  // clang-format off
  const Case cases[] = {
      {"CJK ideographs", "\xE6\xBC\xA2\xE5\xAD\x97", 2, 0},
      {"kana among Latin", "Setup\xE3\x81\x8B\xE3\x81\xAAok", 2, 0},
      {"an unassigned code point", "A\xCD\xB8", 1, 1},
  };
  // clang-format on
  for (const Case& c : cases) {
    for (bool bold : {false, true}) {
      EXPECT_EQ(r.unknownGlyphs(c.text, font(13, bold)), c.unknown) << c.name << (bold ? " (bold)" : "");
      EXPECT_EQ(r.glyphsBeyondPackagedFaces(c.text, font(13, bold)), c.foreign) << c.name << (bold ? " (bold)" : "");
    }
  }
  // Drawn, the ideographs are ink where their measure says, at both scales.
  for (double scale : {1.0, 2.0}) {
    Canvas canvas(static_cast<int>(80 * scale), static_cast<int>(30 * scale), scale);
    TextSystem t(cases[0].text, font(13, false), appkit::kFloatMax, 0);
    t.manager->drawText(appkit::makeRect(0, 0, 1000, 1000), Point{5, 5}, t.container);
    const appkit::LineFragment& line = t.lines().at(0);
    EXPECT_GT(line.usedRect.size.width, 20) << scale;
    long ink = 0, outside = 0;
    for (int y = 0; y < canvas.height; ++y)
      for (int x = 0; x < canvas.width; ++x) {
        if (!canvas.painted(x, y)) continue;
        ++ink;
        if (x < (5 + line.textX) * scale - 1 || x > (5 + line.textX + line.usedRect.size.width) * scale + 1) ++outside;
      }
    EXPECT_GT(ink, 40 * scale * scale) << scale;
    EXPECT_EQ(outside, 0) << scale;
  }
}

// The golden scene: paragraphs in German and French with underlined links,
// each laid out in a 360-point column.  `shift` moves the second paragraph
// down by device pixels; `erase` paints the background over one letter.
struct Scene {
  int shift = 0;
  bool erase = false;
};

constexpr double kSceneWidth = 380;
constexpr double kSceneHeight = 136;

const char* const kParagraphs[] = {
    "Mit dem Klick auf \xE2\x80\x9E"
    "Akzeptieren und installieren\xE2\x80\x9C stimmen Sie der "
    "Endbenutzer-Lizenzvereinbarung und der Datenschutzrichtlinie zu.",
    "En cliquant sur \xC2\xAB\xC2\xA0"
    "Accepter et installer\xC2\xA0\xC2\xBB, vous acceptez le contrat de licence "
    "et la politique de confidentialit\xC3\xA9. Ann\xC3\xA9"
    "e 2026 \xE2\x80\x94 \xC3\xA0 bient\xC3\xB4t\xE2\x80\xAF!",
};
// The link in each paragraph.
const char* const kLinks[] = {"Endbenutzer-Lizenzvereinbarung", "politique de confidentialit\xC3\xA9"};

void drawScene(Canvas& canvas, const Scene& scene) {
  appkit::GraphicsContext& c = *canvas.context;
  appkit::Attributes linkLook;
  linkLook.set(appkit::kForegroundColorAttributeName, appkit::Color::linkColor());
  linkLook.set(appkit::kUnderlineStyleAttributeName, objc::Number::withLong(appkit::kUnderlineStyleSingle));
  double y = 10;
  for (size_t p = 0; p < 2; ++p) {
    const std::string text = kParagraphs[p];
    TextSystem t(text, font(13, false), kSceneWidth - 20, 5);
    const size_t at = text.find(kLinks[p]);
    const appkit::Range link{unitOfByte(text, at), utf16(kLinks[p]).size()};
    t.storage->addAttribute(appkit::kLinkAttributeName, objc::String::withUtf8("https://example.test/"), link);
    const double dy = p == 1 ? scene.shift / c.scale() : 0;
    t.manager->drawText(appkit::makeRect(0, 0, 1e4, 1e4), Point{10, y + dy}, t.container, &linkLook);
    if (p == 0 && scene.erase) {
      // The third letter of the first line, painted over.
      const appkit::LineFragment& line = t.lines().at(0);
      const appkit::RunMeasure m = measure("Mit", font(13, false));
      c.setFillColor(appkit::Color::whiteColor());
      c.fillRect(appkit::makeRect(10 + line.textX + m.x[2], y + line.rect.minY(), m.advance[2], line.rect.size.height));
    }
    y += t.manager->usedRectForTextContainer(t.container).size.height + 12;
  }
}

std::string goldenPath(double scale) {
  const char* dir = std::getenv("YARL_TEST_DATA");
  return std::string(dir ? dir : ".") + "/text-paragraphs-de-fr-" + (scale == 2 ? "2x" : "1x") + ".png";
}

yarl_test::GoldenImage renderScene(double scale, const Scene& scene) {
  Canvas canvas(static_cast<int>(kSceneWidth * scale), static_cast<int>(kSceneHeight * scale), scale);
  drawScene(canvas, scene);
  return canvas.image();
}

TEST(RendererGoldenTest, ParagraphsMatchTheirImagesAtBothScales) {
  objc::AutoreleasePool pool;
  for (double scale : {1.0, 2.0}) {
    const yarl_test::GoldenImage actual = renderScene(scale, Scene{});
    if (yarl_test::updatingGoldenImages()) {
      ASSERT_TRUE(yarl_test::writePng(actual, goldenPath(scale))) << goldenPath(scale);
      continue;
    }
    const yarl_test::GoldenImage golden = yarl_test::readPng(goldenPath(scale));
    ASSERT_FALSE(golden.pixels.empty()) << "cannot read " << goldenPath(scale);
    EXPECT_TRUE(yarl_test::goldenMatches(actual, golden)) << scale << "x differs from " << goldenPath(scale) << " in "
                                                          << yarl_test::differingPixels(actual, golden) << " pixels";
    if (!yarl_test::goldenMatches(actual, golden)) yarl_test::writePng(actual, goldenPath(scale) + ".actual.png");
  }
}

TEST(RendererGoldenTest, TheToleranceFailsOnALineMovedByOnePixelAndOnAMissingGlyph) {
  objc::AutoreleasePool pool;
  for (double scale : {1.0, 2.0}) {
    const yarl_test::GoldenImage golden = yarl_test::readPng(goldenPath(scale));
    ASSERT_FALSE(golden.pixels.empty()) << "cannot read " << goldenPath(scale);
    EXPECT_TRUE(yarl_test::goldenMatches(renderScene(scale, Scene{}), golden)) << scale;
    EXPECT_FALSE(yarl_test::goldenMatches(renderScene(scale, Scene{1, false}), golden)) << scale;
    EXPECT_FALSE(yarl_test::goldenMatches(renderScene(scale, Scene{0, true}), golden)) << scale;
  }
}

}  // namespace

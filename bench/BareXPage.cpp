// bare_x_page: the reference of bench/x_paint.py, a bare program that does
// on an X display what the wizard's initial page does there, with xcb,
// pango and cairo alone: it opens a window of the page's size, draws one
// frame of the page's texts (in the renderer's family, from a private font
// configuration over the same faces) and a button, and puts it; a press on
// the button puts the button's rectangle drawn pressed, its release the
// rectangle drawn plain, as a dialog's default button looks (the drawing
// a press costs the wizard: its about box's OK).
//
//   bare_x_page <page file>
//
// The page file (written by the driver from page_texts' output):
//   window <x> <y> <width> <height>
//   title <text>
//   run <x> <y> <points> <bold> <text>       as page_texts prints them
//   button <x> <y> <width> <height> <points> <bold> <text>
// Positions in the window are top-down, in pixels.  The display is
// $DISPLAY.  It runs until it is ended.

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/render/TextRenderer.h"

namespace {

struct Run {
  double x = 0, y = 0, points = 0;
  bool bold = false;
  std::string text;
  PangoLayout* layout = nullptr;
};

struct Page {
  int x = 0, y = 0, width = 0, height = 0;
  std::string title;
  std::vector<Run> runs;
  Run label;  // the button's
  double bx = 0, by = 0, bw = 0, bh = 0;
};

bool readPage(const char* path, Page& page) {
  std::ifstream in(path);
  std::string line;
  bool window = false, button = false;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "window") {
      window = bool(fields >> page.x >> page.y >> page.width >> page.height);
    } else if (kind == "title") {
      std::getline(fields >> std::ws, page.title);
    } else if (kind == "run") {
      Run run;
      int bold = 0;
      if (!(fields >> run.x >> run.y >> run.points >> bold)) return false;
      run.bold = bold != 0;
      // One space ends the numbers; the text keeps its own spaces.
      fields.get();
      std::getline(fields, run.text);
      page.runs.push_back(run);
    } else if (kind == "button") {
      int bold = 0;
      button = bool(fields >> page.bx >> page.by >> page.bw >> page.bh >> page.label.points >> bold);
      page.label.bold = bold != 0;
      std::getline(fields >> std::ws, page.label.text);
    }
  }
  return window && button && page.width > 0 && page.height > 0;
}

PangoLayout* layoutOf(PangoContext* context, const Run& run) {
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, render::kFamily);
  pango_font_description_set_weight(d, run.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_absolute_size(d, run.points * PANGO_SCALE);
  pango_layout_set_font_description(layout, d);
  pango_font_description_free(d);
  pango_layout_set_text(layout, run.text.c_str(), -1);
  return layout;
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -G_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, G_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, x + r, y + r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

// The button's rectangle as a dialog's default push button draws it: the
// window's white, the bezel inside the rectangle filled with the accent
// colour, a grey veil over it while pressed, the label centred on it, and
// once it has been pressed (it then has the keyboard focus) the focus ring
// around the bezel.
void drawButton(cairo_t* cr, const Page& page, bool pressed, bool focused) {
  constexpr double kInsetX = 5, kInsetY = 4, kRadius = 5, kRing = 3;
  const double x = page.bx + kInsetX, y = page.by + kInsetY, w = page.bw - 2 * kInsetX, h = page.bh - 2 * kInsetY;
  cairo_save(cr);
  cairo_rectangle(cr, page.bx, page.by, page.bw, page.bh);
  cairo_clip(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  roundedRect(cr, x, y, w, h, kRadius);
  cairo_set_source_rgb(cr, 0, 0.39, 0.88);
  cairo_fill(cr);
  if (pressed) {
    roundedRect(cr, x, y, w, h, kRadius);
    cairo_set_source_rgba(cr, 0.56, 0.56, 0.58, 0.35);
    cairo_fill(cr);
  }
  if (focused) {
    roundedRect(cr, x - kRing / 2, y - kRing / 2, w + kRing, h + kRing, kRadius + kRing / 2);
    cairo_set_source_rgba(cr, 0.1, 0.5, 1, 0.5);
    cairo_set_line_width(cr, kRing);
    cairo_stroke(cr);
  }
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(page.label.layout, &tw, &th);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, x + (w - tw) / 2, y + (h - th) / 2);
  pango_cairo_show_layout(cr, page.label.layout);
  cairo_restore(cr);
}

// Puts a rectangle of the frame in requests the server accepts.
void put(xcb_connection_t* c, xcb_window_t window, xcb_gcontext_t gc, uint8_t depth, cairo_surface_t* frame,
         size_t maxBytes, int x, int y, int w, int h) {
  cairo_surface_flush(frame);
  const unsigned char* data = cairo_image_surface_get_data(frame);
  const int stride = cairo_image_surface_get_stride(frame);
  const size_t rowBytes = size_t(w) * 4;
  const int rows = std::max(1, int((maxBytes - 1024) / rowBytes));
  std::vector<uint8_t> buffer;
  for (int top = y; top < y + h; top += rows) {
    const int count = std::min(rows, y + h - top);
    buffer.resize(rowBytes * size_t(count));
    for (int r = 0; r < count; ++r)
      std::memcpy(buffer.data() + rowBytes * size_t(r), data + size_t(top + r) * size_t(stride) + size_t(x) * 4,
                  rowBytes);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, uint16_t(w), uint16_t(count), int16_t(x), int16_t(top), 0,
                  depth, uint32_t(buffer.size()), buffer.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  Page page;
  if (argc != 2 || !readPage(argv[1], page)) {
    std::fprintf(stderr, "usage: %s <page file with a window and a button>\n", argv[0]);
    return 2;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "bare_x_page: cannot open the display\n");
    return 1;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const size_t maxBytes = size_t(xcb_get_maximum_request_length(c)) * 4;
  const xcb_window_t window = xcb_generate_id(c);
  const uint32_t values[] = {screen->white_pixel,
                             XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, int16_t(page.x), int16_t(page.y),
                    uint16_t(page.width), uint16_t(page.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      uint32_t(page.title.size()), page.title.data());
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, window, 0, nullptr);
  xcb_map_window(c, window);
  xcb_flush(c);

  // The renderer's fonts: only the packaged faces, through a private
  // configuration.
  FcConfig* config = FcConfigCreate();
  for (const char* path : render::kFaceFiles)
    if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path))) {
      std::fprintf(stderr, "bare_x_page: cannot load %s\n", path);
      return 1;
    }
  PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
  PangoContext* context = pango_font_map_create_context(map);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  pango_cairo_context_set_resolution(context, 72);

  cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_RGB24, page.width, page.height);
  cairo_t* cr = cairo_create(frame);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  page.label.layout = layoutOf(context, page.label);
  drawButton(cr, page, false, false);
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (Run& run : page.runs) {
    // The button's label is the button's own.
    if (run.text == page.label.text) continue;
    run.layout = layoutOf(context, run);
    cairo_move_to(cr, run.x, run.y);
    pango_cairo_show_layout(cr, run.layout);
  }
  put(c, window, gc, screen->root_depth, frame, maxBytes, 0, 0, page.width, page.height);
  xcb_flush(c);

  const int bx = int(page.bx), by = int(page.by), bw = int(page.bw), bh = int(page.bh);
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    switch (e->response_type & 0x7f) {
      case XCB_EXPOSE: {
        auto* x = reinterpret_cast<xcb_expose_event_t*>(e);
        put(c, window, gc, screen->root_depth, frame, maxBytes, x->x, x->y, x->width, x->height);
        break;
      }
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE: {
        auto* b = reinterpret_cast<xcb_button_press_event_t*>(e);
        const bool press = (e->response_type & 0x7f) == XCB_BUTTON_PRESS;
        const bool inside = b->event_x >= bx && b->event_x < bx + bw && b->event_y >= by && b->event_y < by + bh;
        if (b->detail == 1 && (inside || !press)) {
          drawButton(cr, page, press, true);
          put(c, window, gc, screen->root_depth, frame, maxBytes, bx, by, bw, bh);
        }
        break;
      }
      default:
        break;
    }
    std::free(e);
    xcb_flush(c);
  }
  return 0;
}

// bare_x_page: the reference of bench/x_paint.py, a bare program that does
// on an X display what the wizard's initial page does there, with xcb,
// pango and cairo alone: it opens a window of the page's size, draws one
// frame of the page's texts (in the renderer's family, from a private font
// configuration over the same faces) and a button, and puts it; a press on
// the button puts the button's rectangle drawn pressed, its release the
// rectangle drawn plain, as a dialog's default button looks (the drawing
// a press costs the wizard: its about box's OK).  With two controls in the
// page file (the settings page's first and last), the first shows a focus
// ring, and Tab (Shift or not) moves the ring to the other: the two rings'
// areas are drawn again, each control with its bezel and label, and put
// one after the other (the drawing a focus move from the first control to
// the last costs the wizard).
//
//   bare_x_page <page file>
//
// The page file (written by the driver from page_texts' output):
//   window <x> <y> <width> <height>
//   title <text>
//   run <x> <y> <points> <bold> <text>       as page_texts prints them
//   button <x> <y> <width> <height> <points> <bold> <text>   (may be left out
//                                                     when there are controls)
//   control <x> <y> <width> <height> <points> <bold> <text>   (none or two)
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

struct Control {
  double x = 0, y = 0, w = 0, h = 0;
  Run label;
};

struct Page {
  int x = 0, y = 0, width = 0, height = 0;
  std::string title;
  std::vector<Run> runs;
  Run label;  // the button's
  double bx = 0, by = 0, bw = 0, bh = 0;
  std::vector<Control> controls;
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
    } else if (kind == "control") {
      Control control;
      int bold = 0;
      if (!(fields >> control.x >> control.y >> control.w >> control.h >> control.label.points >> bold)) return false;
      control.label.bold = bold != 0;
      std::getline(fields >> std::ws, control.label.text);
      page.controls.push_back(control);
    } else if (kind == "button") {
      int bold = 0;
      button = bool(fields >> page.bx >> page.by >> page.bw >> page.bh >> page.label.points >> bold);
      page.label.bold = bold != 0;
      std::getline(fields >> std::ws, page.label.text);
    }
  }
  // A button, two controls, or both.
  return window && page.width > 0 && page.height > 0 && (page.controls.empty() || page.controls.size() == 2) &&
         (button || !page.controls.empty());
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

// How far a control's focus ring reaches beyond it, and the area drawn
// again when the ring comes or goes: the control and its ring.
constexpr double kControlRing = 3;
struct Area {
  int x, y, w, h;
};
Area ringArea(const Control& control) {
  const int reach = int(kControlRing) + 1;
  return {int(control.x) - reach, int(control.y) - reach, int(control.w) + 2 * reach, int(control.h) + 2 * reach};
}

// A control as a bordered button draws it, its label centred, and its
// focus ring around it when it has the focus: on the window's white,
// within its area.
void drawControl(cairo_t* cr, const Control& control, bool focused) {
  const Area area = ringArea(control);
  cairo_save(cr);
  cairo_rectangle(cr, area.x, area.y, area.w, area.h);
  cairo_clip(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  roundedRect(cr, control.x + 0.5, control.y + 0.5, control.w - 1, control.h - 1, 5);
  cairo_set_source_rgb(cr, 0.96, 0.96, 0.96);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0.7, 0.7, 0.7);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  if (focused) {
    roundedRect(cr, control.x - kControlRing / 2, control.y - kControlRing / 2, control.w + kControlRing,
                control.h + kControlRing, 5 + kControlRing / 2);
    cairo_set_source_rgba(cr, 0.1, 0.5, 1, 0.5);
    cairo_set_line_width(cr, kControlRing);
    cairo_stroke(cr);
  }
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(control.label.layout, &tw, &th);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_move_to(cr, control.x + (control.w - tw) / 2, control.y + (control.h - th) / 2);
  pango_cairo_show_layout(cr, control.label.layout);
  cairo_restore(cr);
}

// The key code of Tab on the server's keyboard (0: none).
xcb_keycode_t tabKeycode(xcb_connection_t* c) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const uint8_t count = uint8_t(setup->max_keycode - setup->min_keycode + 1);
  xcb_get_keyboard_mapping_reply_t* map =
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
  if (!map) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
  xcb_keycode_t tab = 0;
  for (int k = 0; k < count && map->keysyms_per_keycode > 0 && !tab; ++k)
    if (syms[k * map->keysyms_per_keycode] == 0xff09) tab = xcb_keycode_t(setup->min_keycode + k);
  std::free(map);
  return tab;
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

// The window and what puts the frame into it.
struct Shown {
  xcb_connection_t* c = nullptr;
  const xcb_screen_t* screen = nullptr;
  xcb_window_t window = 0;
  xcb_gcontext_t gc = 0;
  size_t maxBytes = 0;
  cairo_surface_t* frame = nullptr;
  void putArea(int x, int y, int w, int h) const {
    put(c, window, gc, screen->root_depth, frame, maxBytes, x, y, w, h);
  }
};

// Opens the page's window, mapped; false when the display cannot be
// opened.
bool openWindow(const Page& page, Shown& shown) {
  xcb_connection_t* c = shown.c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return false;
  const xcb_screen_t* screen = shown.screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  shown.maxBytes = size_t(xcb_get_maximum_request_length(c)) * 4;
  const xcb_window_t window = shown.window = xcb_generate_id(c);
  const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                                                      XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_KEY_PRESS};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, int16_t(page.x), int16_t(page.y),
                    uint16_t(page.width), uint16_t(page.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      uint32_t(page.title.size()), page.title.data());
  shown.gc = xcb_generate_id(c);
  xcb_create_gc(c, shown.gc, window, 0, nullptr);
  xcb_map_window(c, window);
  xcb_flush(c);
  return true;
}

// The renderer's fonts: only the packaged faces, through a private
// configuration; null when a face cannot be loaded.
PangoContext* fontContext() {
  FcConfig* config = FcConfigCreate();
  for (const char* path : render::kFaceFiles)
    if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path))) {
      std::fprintf(stderr, "bare_x_page: cannot load %s\n", path);
      return nullptr;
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
  return context;
}

// The first frame: the texts, the button and the controls, the first
// with the focus.
void drawFirstFrame(cairo_t* cr, PangoContext* context, Page& page) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  if (page.bw > 0 && page.bh > 0) {
    page.label.layout = layoutOf(context, page.label);
    drawButton(cr, page, false, false);
  }
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (Run& run : page.runs) {
    // The button's label is the button's own.
    if (run.text == page.label.text) continue;
    run.layout = layoutOf(context, run);
    cairo_move_to(cr, run.x, run.y);
    pango_cairo_show_layout(cr, run.layout);
  }
  for (Control& control : page.controls) {
    control.label.layout = layoutOf(context, control.label);
    drawControl(cr, control, &control == &page.controls[0]);
  }
}

// Serves exposes, presses of the button and Tab until the display goes.
void serve(const Shown& shown, cairo_t* cr, const Page& page) {
  const xcb_keycode_t tab = page.controls.empty() ? 0 : tabKeycode(shown.c);
  const bool hasButton = page.bw > 0 && page.bh > 0;
  const int bx = int(page.bx), by = int(page.by), bw = int(page.bw), bh = int(page.bh);
  size_t focused = 0;
  while (xcb_generic_event_t* e = xcb_wait_for_event(shown.c)) {
    switch (e->response_type & 0x7f) {
      case XCB_EXPOSE: {
        auto* x = reinterpret_cast<xcb_expose_event_t*>(e);
        shown.putArea(x->x, x->y, x->width, x->height);
        break;
      }
      case XCB_KEY_PRESS: {
        // Tab either way: the ring goes to the other control; both areas
        // are drawn again and put.
        if (!tab || reinterpret_cast<xcb_key_press_event_t*>(e)->detail != tab) break;
        focused = 1 - focused;
        for (const Control& control : page.controls) {
          drawControl(cr, control, &control == &page.controls[focused]);
          const Area area = ringArea(control);
          shown.putArea(area.x, area.y, area.w, area.h);
        }
        break;
      }
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE: {
        auto* b = reinterpret_cast<xcb_button_press_event_t*>(e);
        const bool press = (e->response_type & 0x7f) == XCB_BUTTON_PRESS;
        const bool inside = b->event_x >= bx && b->event_x < bx + bw && b->event_y >= by && b->event_y < by + bh;
        if (hasButton && b->detail == 1 && (inside || !press)) {
          drawButton(cr, page, press, true);
          shown.putArea(bx, by, bw, bh);
        }
        break;
      }
      default:
        break;
    }
    std::free(e);
    xcb_flush(shown.c);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Page page;
  if (argc != 2 || !readPage(argv[1], page)) {
    std::fprintf(stderr, "usage: %s <page file with a window, and a button or two controls>\n", argv[0]);
    return 2;
  }
  Shown shown;
  if (!openWindow(page, shown)) {
    std::fprintf(stderr, "bare_x_page: cannot open the display\n");
    return 1;
  }
  PangoContext* context = fontContext();
  if (!context) return 1;
  shown.frame = cairo_image_surface_create(CAIRO_FORMAT_RGB24, page.width, page.height);
  cairo_t* cr = cairo_create(shown.frame);
  drawFirstFrame(cr, context, page);
  shown.putArea(0, 0, page.width, page.height);
  xcb_flush(shown.c);
  serve(shown, cr, page);
  return 0;
}

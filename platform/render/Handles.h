#pragma once
// Owning handles of the C objects of cairo, pango (glib) and fontconfig:
// each freed by its own function when its handle goes, on every path.

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <glib-object.h>
#include <pango/pango.h>

#include <memory>

namespace render {

template <auto Free>
struct Freer {
  template <class T>
  void operator()(T* p) const noexcept {
    if (p) Free(p);
  }
};

template <class T, auto Free>
using Owned = std::unique_ptr<T, Freer<Free>>;

// A glib object, its reference dropped.
struct GUnref {
  void operator()(gpointer p) const noexcept {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GUnref>;

using CairoPtr = Owned<cairo_t, cairo_destroy>;
using SurfacePtr = Owned<cairo_surface_t, cairo_surface_destroy>;
using FontOptionsPtr = Owned<cairo_font_options_t, cairo_font_options_destroy>;
using FontDescriptionPtr = Owned<PangoFontDescription, pango_font_description_free>;
using FontMetricsPtr = Owned<PangoFontMetrics, pango_font_metrics_unref>;
using AttrListPtr = Owned<PangoAttrList, pango_attr_list_unref>;
using LayoutIterPtr = Owned<PangoLayoutIter, pango_layout_iter_free>;
using FcConfigPtr = Owned<FcConfig, FcConfigDestroy>;
using FcPatternPtr = Owned<FcPattern, FcPatternDestroy>;
using FcCharSetPtr = Owned<FcCharSet, FcCharSetDestroy>;

}  // namespace render

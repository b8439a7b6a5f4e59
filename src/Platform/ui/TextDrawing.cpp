#include "ui/TextDrawing.h"

#include <glib.h>
#include <pango/pangocairo.h>

#include <cstring>
#include <optional>
#include <string>

// The sanitizers' built-in suppressions for the text stack, defined here,
// with the text drawing that brings fontconfig in, so that every program
// that draws text links them.
#if defined(__SANITIZE_ADDRESS__)
// fontconfig, as pango drives it, keeps matched patterns for the process's
// life and drops the last pointer to some of them (under pango's own
// fontconfig thread and inside its layout code): not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// Without this the leak checker lists the suppressions it used on standard
// error at every exit, after what the program itself said there.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
#if defined(__SANITIZE_THREAD__)
// pango starts fontconfig, and sorts font sets with harfbuzz faces, on
// threads of its own and waits for them with glib's futex locks; none of
// these libraries is built for the thread sanitizer, which cannot see that
// synchronisation and reports races inside them.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libfontconfig.so\nrace:libglib-2.0.so\nrace:libpango-1.0.so\nrace:libpangoft2-1.0.so\n"
         "race:libharfbuzz.so\n";
}
#endif

namespace {

std::string TakeText(LPCSTR text, int count) {
  if (!text) return std::string();
  const size_t length = count < 0 ? std::strlen(text) : static_cast<size_t>(count);
  return std::string(text, strnlen(text, length));
}

// Valid UTF-8: invalid bytes become U+FFFD, as pango requires.
std::string ValidUtf8(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

struct PrefixedText {
  std::string text;
  int mnemonicByte = -1;  // byte offset of the character to underline, or -1
};

// Removes mnemonic prefixes: "&x" draws x (underlined unless hidden), "&&"
// draws "&", and a final "&" draws as it stands.
PrefixedText StripPrefixes(const std::string& text) {
  PrefixedText result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) {
      ++i;
      if (text[i] != '&' && result.mnemonicByte < 0) result.mnemonicByte = static_cast<int>(result.text.size());
    }
    result.text.push_back(text[i]);
  }
  return result;
}

// A scratch context for measuring on a context with nothing to draw on.
struct ScratchCairo {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  ~ScratchCairo() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

// A layout of `text` in the context's font, with its underline, strike-out
// and mnemonic attributes.
PangoLayout* MakeLayout(cairo_t* cr, const CDeviceContext& dc, const PrefixedText& text, bool underlineMnemonic) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  std::shared_ptr<CGdiObject> font = dc.GetFont();
  pango_layout_set_font_description(layout, font->GetPangoFont());
  pango_layout_set_text(layout, text.text.data(), static_cast<int>(text.text.size()));
  PangoAttrList* attributes = pango_attr_list_new();
  if (font->GetLogFont().lfUnderline)
    pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  if (font->GetLogFont().lfStrikeOut) pango_attr_list_insert(attributes, pango_attr_strikethrough_new(TRUE));
  if (underlineMnemonic && text.mnemonicByte >= 0) {
    PangoAttribute* underline = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
    underline->start_index = static_cast<guint>(text.mnemonicByte);
    const gchar* start = text.text.c_str() + text.mnemonicByte;
    underline->end_index = static_cast<guint>(g_utf8_next_char(start) - text.text.c_str());
    pango_attr_list_insert(attributes, underline);
  }
  pango_layout_set_attributes(layout, attributes);
  pango_attr_list_unref(attributes);
  return layout;
}

void FillBackground(cairo_t* cr, COLORREF color, double x, double y, double width, double height) {
  SetCairoColor(cr, color);
  cairo_rectangle(cr, x, y, width, height);
  cairo_fill(cr);
}

void ShowLayout(cairo_t* cr, const CDeviceContext::SState& state, PangoLayout* layout, double x, double y) {
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  if (state.backgroundMode == OPAQUE) {
    FillBackground(cr, state.backgroundColor, x + logical.x, y + logical.y, logical.width, logical.height);
  }
  SetCairoColor(cr, state.textColor);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
}

}  // namespace

int DrawText(HDC hdc, LPCSTR text, int count, RECT* rect, UINT format) {
  std::shared_ptr<CDeviceContext> dc = LookupDeviceContext(hdc);
  if (!dc || !text || !rect) return 0;
  const std::string valid = ValidUtf8(TakeText(text, count));
  PrefixedText shown = (format & DT_NOPREFIX) ? PrefixedText{valid, -1} : StripPrefixes(valid);

  CCairoContext target(*dc);
  std::optional<ScratchCairo> scratch;
  if (!target) scratch.emplace();
  cairo_t* cr = target ? target.get() : scratch->cr;
  PangoLayout* layout = MakeLayout(cr, *dc, shown, !(format & DT_HIDEPREFIX));

  const bool singleLine = (format & DT_SINGLELINE) != 0;
  const int width = std::max<LONG>(0, RectWidth(*rect));
  pango_layout_set_single_paragraph_mode(layout, singleLine);
  bool widthSet = false;
  if ((format & DT_WORDBREAK) && !singleLine) {
    pango_layout_set_width(layout, width * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    widthSet = true;
  }
  if (format & DT_END_ELLIPSIS) {
    pango_layout_set_width(layout, width * PANGO_SCALE);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    widthSet = true;
  }
  const PangoAlignment alignment = (format & DT_CENTER)  ? PANGO_ALIGN_CENTER
                                   : (format & DT_RIGHT) ? PANGO_ALIGN_RIGHT
                                                         : PANGO_ALIGN_LEFT;
  pango_layout_set_alignment(layout, alignment);

  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  const int textWidth = widthSet ? std::min(width, logical.width) : logical.width;
  const int textHeight = logical.height;

  if (format & DT_CALCRECT) {
    rect->right = rect->left + textWidth;
    rect->bottom = rect->top + textHeight;
    g_object_unref(layout);
    return textHeight;
  }

  double x = rect->left;
  if (!widthSet) {
    if (alignment == PANGO_ALIGN_CENTER) x += (width - textWidth) / 2;
    if (alignment == PANGO_ALIGN_RIGHT) x += width - textWidth;
  }
  double y = rect->top;
  if (singleLine && (format & DT_VCENTER)) y += (RectHeight(*rect) - textHeight) / 2;
  if (singleLine && (format & DT_BOTTOM)) y += RectHeight(*rect) - textHeight;

  if (target) {
    cairo_save(cr);
    if (!(format & DT_NOCLIP)) {
      cairo_rectangle(cr, rect->left, rect->top, RectWidth(*rect), RectHeight(*rect));
      cairo_clip(cr);
    }
    ShowLayout(cr, dc->State(), layout, x, y);
    cairo_restore(cr);
  }
  g_object_unref(layout);
  return textHeight;
}

BOOL ExtTextOut(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count, const INT* dx) {
  std::shared_ptr<CDeviceContext> dc = LookupDeviceContext(hdc);
  if (!dc || dx || ((options & (ETO_OPAQUE | ETO_CLIPPED)) && !rect)) return FALSE;
  CCairoContext cr(*dc);
  if (!cr) return FALSE;
  if (options & ETO_OPAQUE) {
    FillBackground(cr.get(), dc->State().backgroundColor, rect->left, rect->top, RectWidth(*rect), RectHeight(*rect));
  }
  if (!text || count == 0) return TRUE;
  if (options & ETO_CLIPPED) {
    cairo_rectangle(cr.get(), rect->left, rect->top, RectWidth(*rect), RectHeight(*rect));
    cairo_clip(cr.get());
  }
  const PrefixedText shown{ValidUtf8(TakeText(text, static_cast<int>(count))), -1};
  PangoLayout* layout = MakeLayout(cr.get(), *dc, shown, false);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  ShowLayout(cr.get(), dc->State(), layout, x, y);
  g_object_unref(layout);
  return TRUE;
}

BOOL TextOut(HDC hdc, int x, int y, LPCSTR text, int count) {
  if (!text) return FALSE;
  const UINT length = static_cast<UINT>(count < 0 ? std::strlen(text) : static_cast<size_t>(count));
  return ExtTextOut(hdc, x, y, 0, nullptr, text, length, nullptr);
}

BOOL GetTextExtentPoint32(HDC hdc, LPCSTR text, int count, SIZE* size) {
  std::shared_ptr<CDeviceContext> dc = LookupDeviceContext(hdc);
  if (!dc || !text || !size) return FALSE;
  ScratchCairo scratch;
  const PrefixedText shown{ValidUtf8(TakeText(text, count)), -1};
  PangoLayout* layout = MakeLayout(scratch.cr, *dc, shown, false);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  size->cx = logical.width;
  size->cy = logical.height;
  return TRUE;
}

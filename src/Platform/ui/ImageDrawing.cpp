/*
 * Paints an image through cairo: the pixels become a temporary premultiplied surface, which is
 * clipped to the target rectangle, scaled and blended over the context.
 */
#include "ui/ImageDrawing.h"

#include "ui/ImageSurface.h"

BOOL DrawImage(HDC hdc, const CImage& image, int x, int y, int width, int height) {
  std::shared_ptr<CDeviceContext> dc = LookupDeviceContext(hdc);
  if (!dc || !image.IsValid()) return FALSE;
  CCairoContext cr(*dc);
  if (!cr) return FALSE;
  cairo_surface_t* pixels = CreateCairoSurfaceFromImage(image);
  if (!pixels) return FALSE;
  if (width <= 0) width = image.GetWidth();
  if (height <= 0) height = image.GetHeight();
  // The clip is set before the translation and scaling, in the context's own coordinates. Without
  // it the padded edge pixels would spread beyond the rectangle.
  cairo_rectangle(cr.get(), x, y, width, height);
  cairo_clip(cr.get());
  cairo_translate(cr.get(), x, y);
  cairo_scale(cr.get(), static_cast<double>(width) / image.GetWidth(), static_cast<double>(height) / image.GetHeight());
  cairo_set_source_surface(cr.get(), pixels, 0, 0);
  // Pixels past the image's edge are its edge pixels, not transparency, so
  // a scaled image keeps a clean border.
  cairo_pattern_set_extend(cairo_get_source(cr.get()), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
  cairo_paint(cr.get());
  // The context's source pattern holds its own reference, so this gives up only ours.
  cairo_surface_destroy(pixels);
  return TRUE;
}

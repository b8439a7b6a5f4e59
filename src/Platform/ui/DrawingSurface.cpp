/*
 * Makes the surfaces that windows draw on, through a replaceable factory, and reads them back as
 * images or PNG files. Both ways of reading go through SnapshotRegion, which clips and copies
 * first, so the window's own surface is only a source.
 */
#include "ui/DrawingSurface.h"

#include <mutex>

#include "ui/ImageSurface.h"

namespace {

struct FactoryHolder {
  std::mutex mutex;
  WindowSurfaceFactory factory;
};
// Not destroyed at exit, so it stays usable while static destructors run.
FactoryHolder& Holder() {
  static FactoryHolder* holder = new FactoryHolder();
  return *holder;
}

// A cairo image surface holding `rect` of `surface`; null when it misses.
cairo_surface_t* SnapshotRegion(IDrawingSurface& surface, const RECT& rect) {
  const RECT whole{0, 0, surface.GetWidth(), surface.GetHeight()};
  RECT region;
  if (!IntersectRect(&region, &rect, &whole)) return nullptr;
  cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, RectWidth(region), RectHeight(region));
  cairo_t* cr = cairo_create(copy);
  // SOURCE replaces pixels with their alpha instead of blending them over the new surface.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  // The negative offset moves the region's corner to 0, 0: with left 10, source column 10 lands in
  // column 0.
  cairo_set_source_surface(cr, surface.GetCairoSurface(), -region.left, -region.top);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(copy);
  return copy;
}

}  // namespace

void SetWindowSurfaceFactory(WindowSurfaceFactory factory) {
  FactoryHolder& holder = Holder();
  std::lock_guard<std::mutex> lock(holder.mutex);
  holder.factory = std::move(factory);
}

std::shared_ptr<IDrawingSurface> CreateWindowSurface(HWND hwnd, int width, int height) {
  WindowSurfaceFactory factory;
  {
    FactoryHolder& holder = Holder();
    std::lock_guard<std::mutex> lock(holder.mutex);
    // Copied under the lock and called outside it, so a factory may itself call
    // SetWindowSurfaceFactory without deadlock.
    factory = holder.factory;
  }
  if (factory) {
    // A factory that returns null falls through to the image surface.
    if (std::shared_ptr<IDrawingSurface> surface = factory(hwnd, width, height)) return surface;
  }
  return std::make_shared<CImageSurface>(width, height);
}

bool ReadSurfacePixels(IDrawingSurface& surface, const RECT& rect, CImage* image) {
  cairo_surface_t* copy = SnapshotRegion(surface, rect);
  if (!copy) return false;
  const bool copied = CopyCairoSurfaceToImage(copy, image);
  cairo_surface_destroy(copy);
  return copied;
}

bool SaveSurfacePng(IDrawingSurface& surface, const RECT& rect, const char* path) {
  if (!path) return false;
  cairo_surface_t* copy = SnapshotRegion(surface, rect);
  if (!copy) return false;
  const bool written = cairo_surface_write_to_png(copy, path) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(copy);
  return written;
}

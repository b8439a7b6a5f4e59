/*
 * Owns a cairo ARGB32 surface in memory and converts pixels between the imaging kit and cairo. The
 * kit stores colours at full strength beside their alpha, while cairo stores them already
 * multiplied by it, so one conversion multiplies and the other divides. Both walk row by row with
 * separate strides, since the two sides may pad their rows differently.
 */
#include "ui/ImageSurface.h"

#include <cstring>

namespace {

cairo_surface_t* MakeSurface(int width, int height) {
  return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
}

}  // namespace

bool CImageSurface::SizeInRange(int width, int height) {
  // Zero is allowed and means an empty surface.
  return width >= 0 && height >= 0 && width <= kMaxSide && height <= kMaxSide;
}

CImageSurface::CImageSurface(int width, int height) {
  if (!SizeInRange(width, height)) width = height = 0;
  m_surface = MakeSurface(width, height);
  m_width = width;
  m_height = height;
}

CImageSurface::~CImageSurface() { cairo_surface_destroy(m_surface); }

bool CImageSurface::Resize(int width, int height) {
  if (!SizeInRange(width, height)) return false;
  // The new surface is made before the old one is given up, so a failed resize leaves the surface
  // and its size as they were. After a success the old pixels are gone; they are not copied over.
  cairo_surface_t* surface = MakeSurface(width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return false;
  }
  cairo_surface_destroy(m_surface);
  m_surface = surface;
  m_width = width;
  m_height = height;
  return true;
}

cairo_surface_t* CreateCairoSurfaceFromImage(const CImage& image) {
  if (!image.IsValid()) return nullptr;
  cairo_surface_t* surface = MakeSurface(image.GetWidth(), image.GetHeight());
  // On failure cairo returns an error surface, not null, so the status has to be asked.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  // Cairo requires a flush before its pixels are touched directly, and mark_dirty afterwards so
  // that it notices the change.
  cairo_surface_flush(surface);
  uint8_t* target = cairo_image_surface_get_data(surface);
  const int targetStride = cairo_image_surface_get_stride(surface);
  const uint8_t* source = image.GetPixels();
  for (int y = 0; y < image.GetHeight(); ++y) {
    const uint8_t* in = source + static_cast<size_t>(y) * image.GetStride();
    uint8_t* out = target + static_cast<size_t>(y) * targetStride;
    for (int x = 0; x < image.GetWidth(); ++x, in += 4, out += 4) {
      // Both are B, G, R, A in memory; cairo wants the colours scaled by alpha.
      const unsigned alpha = in[3];
      // Adding 127 rounds to the nearest value: colour 100 at alpha 128 gives (12800 + 127) / 255
      // = 50.
      for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>((in[c] * alpha + 127) / 255);
      out[3] = static_cast<uint8_t>(alpha);
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

bool CopyCairoSurfaceToImage(cairo_surface_t* surface, CImage* image) {
  if (!surface || !image || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
    return false;
  }
  // Finishes pending drawing, so that the memory read below is up to date.
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  if (!image->Create(width, height)) return false;
  const uint8_t* source = cairo_image_surface_get_data(surface);
  const int sourceStride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = source + static_cast<size_t>(y) * sourceStride;
    uint8_t* out = image->GetPixels() + static_cast<size_t>(y) * image->GetStride();
    for (int x = 0; x < width; ++x, in += 4, out += 4) {
      const unsigned alpha = in[3];
      for (int c = 0; c < 3; ++c) {
        // Undoes the scaling with rounding: 50 at alpha 128 gives (12750 + 64) / 128 = 100. Alpha
        // 0 has no colour to recover and would divide by zero, and the cap holds back a colour
        // larger than its alpha. At low alpha the round trip loses detail.
        out[c] = alpha == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (in[c] * 255 + alpha / 2) / alpha));
      }
      out[3] = static_cast<uint8_t>(alpha);
    }
  }
  return true;
}

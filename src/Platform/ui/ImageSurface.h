// CImageSurface: the headless drawing surface, a cairo ARGB32 image in
// memory. Top-level windows draw into one when no display target is set, and
// memory bitmaps (CreateCompatibleBitmap) are one.
//
// Also the two conversions between the imaging kit's straight-alpha BGRA
// pixels and cairo's premultiplied ARGB32.
//
// Thread rules: one thread at a time (the thread of the window or DC using it).
#pragma once

#include "ui/DrawingSurface.h"

class CImageSurface : public IDrawingSurface {
 public:
  // The largest side a surface takes; larger sizes fail like an allocation.
  static constexpr int kMaxSide = 16384;

  // A transparent surface; a size out of range gives an empty (0 x 0) one.
  CImageSurface(int width, int height);
  CImageSurface(const CImageSurface&) = delete;
  CImageSurface& operator=(const CImageSurface&) = delete;
  ~CImageSurface() override;

  // IDrawingSurface
  int GetWidth() const override { return m_width; }
  int GetHeight() const override { return m_height; }
  cairo_surface_t* GetCairoSurface() override { return m_surface; }
  bool Resize(int width, int height) override;
  void Present(const RECT&) override {}
  void Place(const RECT&, const SSurfaceState&) override {}

 private:
  static bool SizeInRange(int width, int height);

  int m_width = 0;
  int m_height = 0;
  cairo_surface_t* m_surface = nullptr;  // owned
};

// A new cairo image surface holding `image`'s pixels premultiplied; the
// caller destroys it. Null for an empty image or when cairo cannot allocate.
cairo_surface_t* CreateCairoSurfaceFromImage(const CImage& image);
// Copies a cairo ARGB32 image surface into `image`, undoing the
// premultiplication. False for another format or an empty surface.
bool CopyCairoSurfaceToImage(cairo_surface_t* surface, CImage* image);

// IDrawingSurface: where a top-level window's pixels (and a memory bitmap's)
// are drawn. Every drawing call of the window layer renders with cairo into
// the surface's cairo surface, so the same drawing code serves the headless
// target (an image surface that tests read back) and a target that shows
// windows on a display (a surface it presents).
//
// Thread rules: a surface belongs to the thread of its window; reading it
// back happens on that thread too.
#pragma once

#include <cairo.h>

#include <functional>
#include <memory>

#include "imaging/Image.h"
#include "ui/Geometry.h"
#include "ui/Message.h"

// How a top-level window is shown.
struct SSurfaceState {
  bool visible = false;
  bool minimized = false;
  bool attention = false;
};

class IDrawingSurface {
 public:
  virtual ~IDrawingSurface() = default;

  virtual int GetWidth() const = 0;
  virtual int GetHeight() const = 0;
  // The cairo surface to draw on; owned by this object and valid until the
  // next Resize or its destruction. Never null.
  virtual cairo_surface_t* GetCairoSurface() = 0;
  // Gives the surface a new size; its content becomes transparent black.
  // False when the size is out of range (the surface is unchanged).
  virtual bool Resize(int width, int height) = 0;
  // Drawing into `rect` is finished: a surface that shows itself brings it
  // to the screen. The headless surface has nothing to do.
  virtual void Present(const RECT& rect) = 0;
  // The window's client area moved to `screen`, or its show state changed:
  // hidden, shown, or shown minimized (on a task bar, not on the screen),
  // and whether it asks for the person's attention. A surface that shows
  // itself moves, shows, minimizes or hides what it shows and marks it
  // urgent; the headless one keeps no place.
  virtual void Place(const RECT& screen, const SSurfaceState& state) = 0;
  // Whether what is drawn here is shown to a person (on a display).
  virtual bool IsOnDisplay() const { return false; }
};

// Makes the surface of a top-level window of the given client size.
using WindowSurfaceFactory = std::function<std::shared_ptr<IDrawingSurface>(HWND hwnd, int width, int height)>;

// Replaces the factory for windows created from now on; an empty factory
// restores the headless one (CImageSurface).
void SetWindowSurfaceFactory(WindowSurfaceFactory factory);
std::shared_ptr<IDrawingSurface> CreateWindowSurface(HWND hwnd, int width, int height);

// Copies `rect` of the surface (clipped to it) into `image` as straight-alpha
// BGRA. False when the rectangle misses the surface.
bool ReadSurfacePixels(IDrawingSurface& surface, const RECT& rect, CImage* image);
// Writes `rect` of the surface as a PNG file. False on any failure.
bool SaveSurfacePng(IDrawingSurface& surface, const RECT& rect, const char* path);

// Device contexts: what drawing calls draw on. A window's context (GetDC,
// BeginPaint) draws on its top-level window's surface, moved to the window's
// client area and clipped to it; a memory context (CreateCompatibleDC) draws
// on the bitmap selected into it, for drawing off screen and copying the
// result with BitBlt. A context carries its selected font, brush and bitmap,
// its text and background colours and background mode, with SaveDC and
// RestoreDC. A new context has the default GUI font and a white brush,
// black text on a white background, and the opaque background mode.
//
// Thread rules: a context is used by one thread at a time (its window's
// thread); the handle table itself may be used from any thread.
#pragma once

#include <cairo.h>

#include <memory>
#include <vector>

#include "ui/DrawingSurface.h"
#include "ui/GdiObjects.h"

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr DWORD SRCCOPY = 0x00CC0020;

class CDeviceContext {
 public:
  struct SState {
    std::shared_ptr<CGdiObject> font;
    HGDIOBJ fontHandle = nullptr;
    std::shared_ptr<CGdiObject> brush;
    HGDIOBJ brushHandle = nullptr;
    std::shared_ptr<CGdiObject> bitmap;  // memory contexts only
    HGDIOBJ bitmapHandle = nullptr;
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF backgroundColor = RGB(255, 255, 255);
    int backgroundMode = OPAQUE;
  };

  // A window's context: (0, 0) is `origin` on `surface`, and nothing is drawn
  // outside `clip` (in the context's coordinates).
  CDeviceContext(HWND hwnd, std::shared_ptr<IDrawingSurface> surface, POINT origin, RECT clip);
  // A memory context: draws nothing until a bitmap is selected.
  CDeviceContext();
  CDeviceContext(const CDeviceContext&) = delete;
  CDeviceContext& operator=(const CDeviceContext&) = delete;

  HWND GetWindow() const { return m_hwnd; }
  bool IsMemory() const { return !m_surface; }
  // Where drawing goes: the window's surface or the selected bitmap; null
  // when there is none.
  IDrawingSurface* GetTarget() const;
  // Where the context's (0, 0) lies on the target.
  POINT GetOrigin() const { return m_origin; }
  // The clip in the context's coordinates (a memory context: its bitmap).
  RECT GetClip() const;

  // A cairo context on the target with the origin and clip applied; null
  // when there is nothing to draw on. The caller destroys it.
  cairo_t* CreateCairo() const;

  SState& State() { return m_state; }
  // The selected font, or the default GUI font when none is.
  std::shared_ptr<CGdiObject> GetFont() const;
  int Save();
  // A positive level returns to that save; a negative one counts back from
  // the latest. False for a level that does not exist.
  bool Restore(int level);
  // Tells the window's surface that drawing in the clip is finished.
  void Present();

 private:
  const HWND m_hwnd = nullptr;
  const std::shared_ptr<IDrawingSurface> m_surface;  // null for a memory context
  const POINT m_origin{};
  const RECT m_clip{};
  SState m_state;
  std::vector<SState> m_saved;
};

// Owns a cairo context made by CDeviceContext::CreateCairo.
class CCairoContext {
 public:
  explicit CCairoContext(const CDeviceContext& dc) : m_cr(dc.CreateCairo()) {}
  CCairoContext(const CCairoContext&) = delete;
  CCairoContext& operator=(const CCairoContext&) = delete;
  ~CCairoContext() {
    if (m_cr) cairo_destroy(m_cr);
  }
  cairo_t* get() const { return m_cr; }
  explicit operator bool() const { return m_cr != nullptr; }

 private:
  cairo_t* m_cr;
};

// For the window layer: the context behind a handle, and its registration.
std::shared_ptr<CDeviceContext> LookupDeviceContext(HDC hdc);
HDC AddDeviceContext(std::shared_ptr<CDeviceContext> dc);
// Forgets the handle; the context goes once no caller holds it.
std::shared_ptr<CDeviceContext> RemoveDeviceContext(HDC hdc);

// Sets cairo's source to a COLORREF.
void SetCairoColor(cairo_t* cr, COLORREF color);
// A brush handle's colour. As on Win32, a system colour index plus one
// stands for that colour's brush. False for a hollow or unknown brush.
bool GetBrushColor(HBRUSH brush, COLORREF* color);

// A memory context compatible with `hdc` (or with the screen when null).
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
// A 32-bit bitmap of the given size, transparent black; null for a size out
// of range.
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
// Selects a font, brush or bitmap (bitmaps into memory contexts only) and
// returns the handle it replaces; null on failure.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
// A level for RestoreDC; 0 on failure.
int SaveDC(HDC hdc);
BOOL RestoreDC(HDC hdc, int level);
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF color);
COLORREF GetBkColor(HDC hdc);
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);
// The window a context draws on; null for a memory context.
HWND WindowFromDC(HDC hdc);

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
// A one-pixel frame just inside `rect`.
int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush);
// Copies a bitmap's pixels into `image` (straight-alpha BGRA).
BOOL CaptureBitmap(HBITMAP bitmap, CImage* image);
// Copies pixels from `source` to `target` (SRCCOPY only).
BOOL BitBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop);

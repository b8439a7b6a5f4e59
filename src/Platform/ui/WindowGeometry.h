// Where windows are: window and client rectangles, conversions between a
// window's client area and the screen, moving and sizing, and the parent.
// A top-level window's rectangle is on the screen and is all client area
// (its frame and caption are the desktop's business); a child window's is in
// its parent's client area, and its frame (WS_BORDER one pixel,
// WS_EX_CLIENTEDGE two, a shown vertical scroll bar) is taken from its
// client area and drawn by the window layer.
//
// Thread rules: moving, sizing and reparenting on the window's thread; the
// queries from any thread.
#pragma once

#include <memory>

#include "ui/DrawingSurface.h"
#include "ui/Window.h"

// SetWindowPos flags.
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;

// On the screen.
BOOL GetWindowRect(HWND hwnd, RECT* rect);
// (0, 0) to the client area's size.
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL ScreenToClient(HWND hwnd, POINT* point);
// Converts points from one window's client area to another's (null: the
// screen). Returns the offset, low word x and high word y, as Win32 does;
// 0 for an unknown window.
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);

// Moves and sizes the window (x, y in the parent's client area, or on the
// screen), as the flags allow, and shows or hides it with SWP_SHOWWINDOW or
// SWP_HIDEWINDOW (without WM_SHOWWINDOW, as on Win32). Sends WM_MOVE and
// WM_SIZE for what changed; a top-level window is activated unless
// SWP_NOACTIVATE. There is no stacking order: `insertAfter` is ignored.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);

// A child's parent, or a top-level window's owner; null for none.
HWND GetParent(HWND hwnd);
// Makes `hwnd` a child of `parent` (null: a top-level window); its
// coordinates are kept as numbers. Returns the previous parent; null on
// failure or when there was none.
HWND SetParent(HWND hwnd, HWND parent);

// For the window layer. The widths of a window's frame on each side.
struct SWindowRecord;
RECT FrameInsets(const SWindowRecord& record);
// Where a window's client area lies on its top-level window's surface:
// the surface, the client area's origin on it, and the part of the client
// area that its parents do not cut off (client coordinates). False for an
// unknown window or one without a surface.
bool GetSurfacePlacement(HWND hwnd, std::shared_ptr<IDrawingSurface>* surface, POINT* origin, RECT* visible);
// Tells a top-level window's surface where the window is and whether it can
// be seen, after a move, a size or a show state change.
void PlaceWindowSurface(HWND hwnd);
// Whether the window's top-level window shows on a display, in front of a
// person, rather than only in memory.
bool IsWindowOnDisplay(HWND hwnd);

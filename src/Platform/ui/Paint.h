// Painting: what needs drawing (InvalidateRect, RedrawWindow), the drawing
// itself (WM_PAINT with BeginPaint and EndPaint, or GetDC), and reading a
// window's pixels back from its surface.
//
// A window that needs painting gets WM_PAINT from its thread's loop once no
// posted message is waiting, parents before children, and only while it can
// be seen (it and its parents visible, its top-level window not minimized);
// UpdateWindow and RDW_UPDATENOW paint at once. Invalidating a window also
// invalidates the children it covers, since a parent's painting draws over
// them. BeginPaint draws the window's frame when it changed, sends
// WM_ERASEBKGND when erasing was asked for, and clips drawing to what needs
// painting.
//
// Thread rules: InvalidateRect from any thread (it wakes the window's
// loop); the rest on the window's thread.
#pragma once

#include "imaging/Image.h"
#include "ui/DeviceContext.h"
#include "ui/Window.h"

struct PAINTSTRUCT {
  HDC hdc = nullptr;
  BOOL fErase = FALSE;  // the background still needs erasing
  RECT rcPaint{};
};

// RedrawWindow flags.
constexpr UINT RDW_INVALIDATE = 0x0001;
constexpr UINT RDW_INTERNALPAINT = 0x0002;
constexpr UINT RDW_ERASE = 0x0004;
constexpr UINT RDW_VALIDATE = 0x0008;
constexpr UINT RDW_NOINTERNALPAINT = 0x0010;
constexpr UINT RDW_NOERASE = 0x0020;
constexpr UINT RDW_NOCHILDREN = 0x0040;
constexpr UINT RDW_ALLCHILDREN = 0x0080;
constexpr UINT RDW_UPDATENOW = 0x0100;
constexpr UINT RDW_ERASENOW = 0x0200;
constexpr UINT RDW_FRAME = 0x0400;
constexpr UINT RDW_NOFRAME = 0x0800;

// Adds `rect` (null: the whole client area) to what needs painting.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
// Removes the window's need to paint (`rect` is taken as the whole area).
BOOL ValidateRect(HWND hwnd, const RECT* rect);
// The bounds of what needs painting; FALSE (and an empty rectangle) when
// nothing does.
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase);
// Paints the window, then its children, at once if they need it.
BOOL UpdateWindow(HWND hwnd);
// RDW_INVALIDATE (with RDW_ERASE, RDW_FRAME), RDW_VALIDATE, RDW_ALLCHILDREN
// (children are included unless RDW_NOCHILDREN anyway) and RDW_UPDATENOW
// or RDW_ERASENOW; `region` must be null.
BOOL RedrawWindow(HWND hwnd, const RECT* rect, void* region, UINT flags);

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
// A context for the whole client area; give it back with ReleaseDC.
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);

// Copies the window's client area, as drawn so far, into `image` (straight
// alpha BGRA). FALSE for an unknown window or one without pixels.
BOOL CaptureWindow(HWND hwnd, CImage* image);
// Writes the window's client area as a PNG file.
BOOL SaveWindowPng(HWND hwnd, const char* path);

// For the message queue: the window of `threadId` to send WM_PAINT next
// (limited to `only` when set); null when none needs it.
HWND FindWindowToPaint(DWORD threadId, HWND only);

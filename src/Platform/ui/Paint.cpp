/*
 * Keeps the painting each window still needs in its window-table record and turns it into drawing.
 * Invalidation merges an area into the record and passes it down to the visible children it
 * touches; the thread's loop then picks a target through FindWindowToPaint, or PaintNow sends
 * WM_PAINT directly. BeginPaint takes and clears the pending state, and EndPaint presents what was
 * drawn. Records change inside Windows().With, while recursion, messages and drawing follow on
 * copies after it returns.
 */
#include "ui/Paint.h"

#include <algorithm>
#include <vector>

#include "ui/ScrollBar.h"
#include "ui/WindowGeometry.h"
#include "ui/WindowTable.h"
#include "win32/Thread.h"

namespace {

// A scroll bar's arrow button: the face, its edge, and a triangle pointing
// up or down.
void DrawScrollArrow(HDC hdc, const RECT& button, bool up) {
  FillRect(hdc, &button, GetSysColorBrush(COLOR_BTNFACE));
  FrameRect(hdc, &button, GetSysColorBrush(COLOR_BTNSHADOW));
  // A quarter of the shorter side, at least 1 so that a tiny button still shows a mark. A button
  // 17 pixels square gives 4 rows, with widths of 2, 4, 6 and 8 pixels from tip to base.
  const LONG half = std::max<LONG>(1, std::min(RectWidth(button), RectHeight(button)) / 4);
  const LONG middle = (button.left + button.right) / 2;
  const LONG top = (button.top + button.bottom) / 2 - half / 2;
  for (LONG row = 0; row < half; ++row) {
    // The up arrow starts at its tip and widens; the down arrow runs through the same widths
    // backwards.
    const LONG reach = up ? row : half - 1 - row;
    const RECT line{middle - reach - 1, top + row, middle + reach + 1, top + row + 1};
    FillRect(hdc, &line, GetSysColorBrush(COLOR_BTNTEXT));
  }
}

CWindowTable& Windows() { return CWindowTable::Get(); }

// Wakes the loop of the window's thread, which now has painting to do; a
// thread's own loop looks before it waits.
void WakeOwner(DWORD threadId) {
  if (threadId != GetCurrentThreadId()) WakeThread(threadId);
}

// Marks `rect` (client coordinates; null: all) of the window, and the
// children under it.
void Invalidate(HWND hwnd, const RECT* rect, bool erase, bool frame) {
  RECT client;
  if (!GetClientRect(hwnd, &client)) return;
  RECT area = client;
  // An area outside the client area ends the work unless the frame was asked for too. In that case
  // `area` is left empty, and only the frame is marked below.
  if (rect && !IntersectRect(&area, rect, &client) && !frame) return;
  DWORD threadId = 0;
  std::vector<HWND> children;
  Windows().With(hwnd, [&](SWindowRecord& record) {
    if (!IsRectEmpty(&area)) {
      // Only one bounding rectangle is kept: {0, 0, 10, 10} and {50, 50, 60, 60} become {0, 0, 60,
      // 60}, so the space between them is repainted as well. A stale rectangle is replaced, not
      // merged, when nothing was pending.
      if (record.needsPaint) {
        UnionRect(&record.invalid, &record.invalid, &area);
      } else {
        record.invalid = area;
      }
      record.needsPaint = true;
      record.needsErase = record.needsErase || erase;
    }
    // Only windows with a parent get a frame from DrawFrame. needsPaint is set as well because the
    // frame is drawn by BeginPaint, which runs only once a WM_PAINT arrives.
    if (frame && record.parent) {
      record.frameNeedsPaint = true;
      record.needsPaint = true;
    }
    threadId = record.threadId;
    children = record.children;
  });
  for (HWND child : children) {
    RECT childRect;
    SWindowRecord record;
    // The list is a copy, so a child may be gone by now; it is skipped, as are hidden ones.
    if (!Windows().Copy(child, &record) || !(record.style & WS_VISIBLE)) continue;
    childRect = record.rect;
    RECT overlap;
    if (!IntersectRect(&overlap, &childRect, &area)) continue;
    // Converts from the parent's client coordinates to the child's window, then past its frame to
    // its client area. For a child at {10, 10, 40, 40} with a 1-pixel border, an overlap of {10,
    // 10, 20, 20} becomes {-1, -1, 9, 9}, which the recursive call clips to the client area. The
    // frame is passed as true because the parent's painting covers it too.
    OffsetRect(&overlap, -childRect.left, -childRect.top);
    const RECT insets = FrameInsets(record);
    OffsetRect(&overlap, -insets.left, -insets.top);
    Invalidate(child, &overlap, erase, true);
  }
  // Woken only after the marks are set, so the owner's loop finds the work when it looks.
  if (threadId) WakeOwner(threadId);
}

void Validate(HWND hwnd, bool children) {
  std::vector<HWND> under;
  Windows().With(hwnd, [&](SWindowRecord& record) {
    record.needsPaint = false;
    record.needsErase = false;
    SetRectEmpty(&record.invalid);
    under = record.children;
  });
  if (!children) return;
  for (HWND child : under) Validate(child, true);
}

// Draws a child window's frame: its border and its vertical scroll bar.
void DrawFrame(HWND hwnd) {
  SWindowRecord record;
  std::shared_ptr<IDrawingSurface> surface;
  POINT origin;
  RECT visible;
  if (!Windows().Copy(hwnd, &record) || !record.parent || !GetSurfacePlacement(hwnd, &surface, &origin, &visible)) {
    return;
  }
  const RECT insets = FrameInsets(record);
  // The window's rectangle in its client coordinates.
  const RECT outer{-insets.left, -insets.top, RectWidth(record.rect) - insets.left,
                   RectHeight(record.rect) - insets.top};
  // Clipped by the parents, which the client area's clip already is, grown
  // by the frame.
  RECT parentClip = visible;
  InflateRect(&parentClip, std::max(insets.left, insets.right), std::max(insets.top, insets.bottom));
  auto dc = std::make_shared<CDeviceContext>(hwnd, surface, origin, parentClip);
  HDC hdc = AddDeviceContext(dc);
  // The scroll bar widens only the right inset, so the smaller of left and top is the border
  // alone. With insets of 1 on the left and 18 on the right, a 60-pixel-wide child has its outer
  // right edge at 59 and its bar from 41 to 58.
  const LONG border = std::min(insets.left, insets.top);
  for (LONG i = 0; i < border; ++i) {
    RECT ring = outer;
    InflateRect(&ring, -i, -i);
    FrameRect(hdc, &ring, GetSysColorBrush(i == 0 ? COLOR_BTNSHADOW : COLOR_3DDKSHADOW));
  }
  if (record.verticalScrollShown) {
    const RECT bar{outer.right - insets.right, outer.top + border, outer.right - border, outer.bottom - border};
    const SScrollBarParts parts = LayOutScrollBar(bar, record.verticalScroll);
    FillRect(hdc, &parts.track, GetSysColorBrush(COLOR_SCROLLBAR));
    DrawScrollArrow(hdc, parts.upArrow, true);
    DrawScrollArrow(hdc, parts.downArrow, false);
    RECT thumb = parts.thumb;
    InflateRect(&thumb, -2, 0);
    FillRect(hdc, &thumb, GetSysColorBrush(COLOR_BTNSHADOW));
  }
  dc->Present();
  RemoveDeviceContext(hdc);
}

void PaintNow(HWND hwnd, bool children) {
  bool paint = false;
  std::vector<HWND> under;
  Windows().With(hwnd, [&](SWindowRecord& record) {
    paint = record.needsPaint;
    under = record.children;
  });
  // A window that is not showing keeps its needsPaint mark, so it is painted once it can be seen.
  if (paint && Windows().IsShowing(hwnd)) SendMessage(hwnd, WM_PAINT, 0, 0);
  if (!children) return;
  for (HWND child : under) PaintNow(child, true);
}

}  // namespace

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  if (!IsWindow(hwnd)) return FALSE;
  Invalidate(hwnd, rect, erase != FALSE, false);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT*) {
  if (!IsWindow(hwnd)) return FALSE;
  Validate(hwnd, false);
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL) {
  bool needs = false;
  RECT invalid{};
  if (!Windows().With(hwnd, [&](SWindowRecord& record) {
        // A window whose frame alone needs drawing has needsPaint set but an empty rectangle, and
        // counts as having no update area.
        needs = record.needsPaint && !IsRectEmpty(&record.invalid);
        invalid = record.invalid;
      })) {
    return FALSE;
  }
  if (rect) *rect = needs ? invalid : RECT{};
  return needs ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hwnd) {
  if (!Windows().IsOwnWindow(hwnd)) return FALSE;
  PaintNow(hwnd, true);
  return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, void* region, UINT flags) {
  if (region || !IsWindow(hwnd)) return FALSE;
  // The order matters: marking comes before painting, so RDW_INVALIDATE with RDW_UPDATENOW paints
  // the area just added, and RDW_VALIDATE in between cancels it.
  if (flags & RDW_INVALIDATE) Invalidate(hwnd, rect, (flags & RDW_ERASE) != 0, (flags & RDW_FRAME) != 0);
  if (flags & RDW_VALIDATE) Validate(hwnd, !(flags & RDW_NOCHILDREN));
  if ((flags & (RDW_UPDATENOW | RDW_ERASENOW)) && Windows().IsOwnWindow(hwnd)) {
    PaintNow(hwnd, !(flags & RDW_NOCHILDREN));
  }
  return TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  if (!paint || !Windows().IsOwnWindow(hwnd)) return nullptr;
  RECT invalid{};
  bool erase = false;
  bool frame = false;
  // Cleared before any drawing, so an invalidation made while the handler paints counts as a new
  // request and is not wiped out at the end.
  Windows().With(hwnd, [&](SWindowRecord& record) {
    invalid = record.invalid;
    erase = record.needsErase;
    frame = record.frameNeedsPaint;
    record.needsPaint = false;
    record.needsErase = false;
    record.frameNeedsPaint = false;
    SetRectEmpty(&record.invalid);
  });
  // Drawn through a context of its own, since the one made below is clipped to the client area.
  if (frame) DrawFrame(hwnd);
  std::shared_ptr<IDrawingSurface> surface;
  POINT origin;
  RECT visible;
  *paint = PAINTSTRUCT{};
  if (!GetSurfacePlacement(hwnd, &surface, &origin, &visible)) {
    // A window with nothing to draw on (a message window) paints into a
    // context that draws nothing.
    paint->hdc = CreateCompatibleDC(nullptr);
    return paint->hdc;
  }
  RECT clip;
  // When only the frame was pending, the clip is empty and the handler's drawing changes nothing.
  IntersectRect(&clip, &visible, &invalid);
  paint->rcPaint = clip;
  paint->hdc = AddDeviceContext(std::make_shared<CDeviceContext>(hwnd, surface, origin, clip));
  // The context is already registered, because the handler receives its handle in wParam. A zero
  // answer means nobody erased, which fErase passes on to the painter.
  if (erase) paint->fErase = SendMessage(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint->hdc), 0) ? FALSE : TRUE;
  return paint->hdc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
  if (!paint) return FALSE;
  // Removing the handle first makes a second EndPaint on the same structure return FALSE.
  std::shared_ptr<CDeviceContext> dc = RemoveDeviceContext(paint->hdc);
  if (!dc) return FALSE;
  dc->Present();
  return TRUE;
}

HDC GetDC(HWND hwnd) {
  std::shared_ptr<IDrawingSurface> surface;
  POINT origin;
  RECT visible;
  if (!Windows().IsOwnWindow(hwnd) || !GetSurfacePlacement(hwnd, &surface, &origin, &visible)) return nullptr;
  return AddDeviceContext(std::make_shared<CDeviceContext>(hwnd, surface, origin, visible));
}

int ReleaseDC(HWND, HDC hdc) {
  std::shared_ptr<CDeviceContext> dc = LookupDeviceContext(hdc);
  // A memory context is refused before it is removed, so its handle stays valid for its owner.
  if (!dc || dc->IsMemory()) return 0;
  RemoveDeviceContext(hdc);
  dc->Present();
  return 1;
}

namespace {

bool ClientAreaOnSurface(HWND hwnd, std::shared_ptr<IDrawingSurface>* surface, RECT* area) {
  POINT origin;
  RECT visible;
  RECT client;
  if (!GetSurfacePlacement(hwnd, surface, &origin, &visible) || !GetClientRect(hwnd, &client)) return false;
  *area = client;
  // The origin is where the client area's corner lies on the surface: at (10, 10), a 30 by 30
  // client area becomes {10, 10, 40, 40}.
  OffsetRect(area, origin.x, origin.y);
  return true;
}

}  // namespace

BOOL CaptureWindow(HWND hwnd, CImage* image) {
  std::shared_ptr<IDrawingSurface> surface;
  RECT area;
  if (!image || !ClientAreaOnSurface(hwnd, &surface, &area)) return FALSE;
  return ReadSurfacePixels(*surface, area, image) ? TRUE : FALSE;
}

BOOL SaveWindowPng(HWND hwnd, const char* path) {
  std::shared_ptr<IDrawingSurface> surface;
  RECT area;
  if (!ClientAreaOnSurface(hwnd, &surface, &area)) return FALSE;
  return SaveSurfacePng(*surface, area, path) ? TRUE : FALSE;
}

HWND FindWindowToPaint(DWORD threadId, HWND only) { return Windows().FindPaintTarget(threadId, only); }

/*
 * Keeps each window's vertical scroll state in its SWindowRecord and turns mouse input on the bar
 * into WM_VSCROLL requests. Press lays the bar out, records the press in t_press, takes the
 * capture and sends a line or page request or begins a drag; later moves and the release are
 * answered only for the window in t_press. The requests do not change the stored position: the
 * window does that through SetScrollInfo. LayOutScrollBar maps a position to the thumb's place and
 * PositionForThumb maps back.
 */
#include "ui/ScrollBar.h"

#include <algorithm>

#include "ui/Desktop.h"
#include "ui/Paint.h"
#include "ui/WindowGeometry.h"
#include "ui/WindowState.h"
#include "ui/WindowTable.h"

namespace {

// The last page starts at nMax - nPage + 1: 0..99 with a page of 10 allows positions up to 90. The
// outer max keeps the upper bound from falling below nMin, which std::clamp requires.
int ClampPosition(const SCROLLINFO& info) {
  const int highest = std::max(info.nMin, info.nMax - std::max(0, static_cast<int>(info.nPage) - 1));
  return std::clamp(info.nPos, info.nMin, highest);
}

// The highest position the thumb reaches: the last page starts there.
// How many positions the range holds, and how many of them a page shows.
int RangeOf(const SCROLLINFO& info) { return std::max(1, info.nMax - info.nMin + 1); }
// A page of 0 counts as the whole range, so the thumb fills the track and has nowhere to go.
int PageOf(const SCROLLINFO& info) {
  return info.nPage ? std::min(static_cast<int>(info.nPage), RangeOf(info)) : RangeOf(info);
}

int HighestPosition(const SCROLLINFO& info) { return std::max(info.nMin, info.nMax - PageOf(info) + 1); }

// The press the bar is answering, on this thread: with one pointer there is
// at most one.
struct SBarPress {
  HWND hwnd = nullptr;
  bool dragging = false;
  LONG grab = 0;  // the pointer's distance below the thumb's top
};
thread_local SBarPress t_press;

void SendScroll(HWND hwnd, WORD request, int position = 0) {
  SendMessage(hwnd, WM_VSCROLL, MAKEWPARAM(request, position), 0);
}

// Where the thumb's top at `top` (client coordinates) puts the position.
int PositionForThumb(const RECT& bar, const SCROLLINFO& info, LONG top) {
  const SScrollBarParts parts = LayOutScrollBar(bar, info);
  const LONG travel = RectHeight(parts.track) - RectHeight(parts.thumb);
  const int highest = HighestPosition(info);
  if (travel <= 0 || highest <= info.nMin) return info.nMin;
  const LONG offset = std::clamp<LONG>(top - parts.track.top, 0, travel);
  // Adding travel / 2 rounds to the nearest position. With a 200-pixel track, 0..99 and a page of
  // 10, the thumb is 20 high and travels 180 pixels over 90 positions: 91 pixels down gives (91 *
  // 90 + 90) / 180 = 46.
  return info.nMin + static_cast<int>((offset * (highest - info.nMin) + travel / 2) / travel);
}

bool ReadBar(HWND hwnd, RECT* bar, SCROLLINFO* info) {
  info->fMask = SIF_ALL;
  return GetScrollBarRect(hwnd, bar) && GetScrollInfo(hwnd, SB_VERT, info);
}

void Press(HWND hwnd, POINT screen) {
  RECT bar;
  SCROLLINFO info;
  if (!ReadBar(hwnd, &bar, &info)) return;
  POINT at = screen;
  ScreenToClient(hwnd, &at);
  const SScrollBarParts parts = LayOutScrollBar(bar, info);
  // Recorded before the capture is taken and a request sent, because the window's code may run
  // inside those calls and must find the press in place.
  t_press = SBarPress{hwnd, false, 0};
  SetCapture(hwnd);
  if (PtInRect(&parts.upArrow, at)) {
    SendScroll(hwnd, SB_LINEUP);
  } else if (PtInRect(&parts.downArrow, at)) {
    SendScroll(hwnd, SB_LINEDOWN);
  } else if (at.y < parts.thumb.top) {
    SendScroll(hwnd, SB_PAGEUP);
  } else if (at.y >= parts.thumb.bottom) {
    SendScroll(hwnd, SB_PAGEDOWN);
  } else {
    t_press.dragging = true;
    t_press.grab = at.y - parts.thumb.top;
  }
}

}  // namespace

SScrollBarParts LayOutScrollBar(const RECT& bar, const SCROLLINFO& info) {
  SScrollBarParts parts;
  // Half the height caps each arrow, so the two do not overlap in a short bar: 17 wide and 20 high
  // gives 10 each and an empty track.
  const LONG arrow = std::min<LONG>(RectWidth(bar), RectHeight(bar) / 2);
  parts.upArrow = RECT{bar.left, bar.top, bar.right, bar.top + arrow};
  parts.downArrow = RECT{bar.left, bar.bottom - arrow, bar.right, bar.bottom};
  parts.track = RECT{bar.left, parts.upArrow.bottom, bar.right, parts.downArrow.top};
  const int highest = HighestPosition(info);
  const LONG height = RectHeight(parts.track);
  // The thumb shows the page's share of the range but at least 8 pixels: a 200-pixel track with a
  // page of 10 in 1000 positions gives 2, raised to 8. A track shorter than 8 is filled.
  const LONG thumbHeight = std::min<LONG>(height, std::max<LONG>(8, height * PageOf(info) / RangeOf(info)));
  const LONG travel = height - thumbHeight;
  const LONG position = std::clamp(info.nPos, info.nMin, highest) - info.nMin;
  const LONG thumbTop = parts.track.top + (highest > info.nMin ? travel * position / (highest - info.nMin) : 0);
  parts.thumb = RECT{parts.track.left, thumbTop, parts.track.right, thumbTop + thumbHeight};
  return parts;
}

BOOL GetScrollBarRect(HWND hwnd, RECT* rect) {
  bool shown = false;
  CWindowTable::Get().With(hwnd, [&](SWindowRecord& record) { shown = record.verticalScrollShown; });
  RECT client;
  if (!shown || !rect || !GetClientRect(hwnd, &client)) return FALSE;
  *rect = RECT{client.right, client.top, client.right + GetSystemMetrics(SM_CXVSCROLL), client.bottom};
  return TRUE;
}

bool HandleScrollBarMouse(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCLBUTTONDOWN) {
    if (static_cast<LRESULT>(wParam) != HTVSCROLL) return false;
    // A non-client message carries screen coordinates; WM_MOUSEMOVE and WM_LBUTTONUP below carry
    // client ones.
    Press(hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    return true;
  }
  if (t_press.hwnd != hwnd) return false;
  switch (message) {
    case WM_MOUSEMOVE: {
      RECT bar;
      SCROLLINFO info;
      if (t_press.dragging && ReadBar(hwnd, &bar, &info)) {
        const int position = PositionForThumb(bar, info, GET_Y_LPARAM(lParam) - t_press.grab);
        if (position != info.nPos) SendScroll(hwnd, SB_THUMBTRACK, position);
      }
      return true;
    }
    case WM_LBUTTONUP: {
      RECT bar;
      SCROLLINFO info;
      const SBarPress press = t_press;
      // Cleared before anything is sent: ReleaseCapture can bring WM_CAPTURECHANGED back here, and
      // with no press left that does not send a second SB_ENDSCROLL.
      t_press = SBarPress{};
      if (press.dragging && ReadBar(hwnd, &bar, &info)) {
        SendScroll(hwnd, SB_THUMBPOSITION, PositionForThumb(bar, info, GET_Y_LPARAM(lParam) - press.grab));
      }
      SendScroll(hwnd, SB_ENDSCROLL);
      if (GetCapture() == hwnd) ReleaseCapture();
      return true;
    }
    case WM_CAPTURECHANGED:
      // Another window took the mouse: the press is over where it stands.
      t_press = SBarPress{};
      SendScroll(hwnd, SB_ENDSCROLL);
      return true;
    default:
      return false;
  }
}

int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw) {
  if (bar != SB_VERT || !info) return 0;
  int position = 0;
  bool shown = false;
  if (!CWindowTable::Get().With(hwnd, [&](SWindowRecord& record) {
        SCROLLINFO& current = record.verticalScroll;
        if (info->fMask & SIF_RANGE) {
          current.nMin = info->nMin;
          current.nMax = info->nMax;
        }
        if (info->fMask & SIF_PAGE) current.nPage = info->nPage;
        if (info->fMask & SIF_POS) current.nPos = info->nPos;
        // Clamped on every call, since a new range or page can strand the old position: 90 in
        // 0..99 becomes 40 when the range shrinks to 0..49 with a page of 10.
        current.nPos = ClampPosition(current);
        position = current.nPos;
        shown = record.verticalScrollShown;
        record.frameNeedsPaint = record.frameNeedsPaint || shown;
      })) {
    return 0;
  }
  if (redraw && shown) RedrawWindow(hwnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
  return position;
}

BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info) {
  if (bar != SB_VERT || !info) return FALSE;
  const UINT mask = info->fMask;
  return CWindowTable::Get().With(hwnd,
                                  [&](SWindowRecord& record) {
                                    const SCROLLINFO& current = record.verticalScroll;
                                    if (mask & SIF_RANGE) {
                                      info->nMin = current.nMin;
                                      info->nMax = current.nMax;
                                    }
                                    if (mask & SIF_PAGE) info->nPage = current.nPage;
                                    if (mask & SIF_POS) info->nPos = current.nPos;
                                  })
             ? TRUE
             : FALSE;
}

BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show) {
  if (bar != SB_VERT) return FALSE;
  bool changed = false;
  if (!CWindowTable::Get().With(hwnd, [&](SWindowRecord& record) {
        changed = record.verticalScrollShown != static_cast<bool>(show);
        record.verticalScrollShown = show != FALSE;
      })) {
    return FALSE;
  }
  if (changed) {
    // The window hears of its new client size first, so it can lay out before the redraw.
    SendSizeAndMove(hwnd);
    RedrawWindow(hwnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE);
  }
  return TRUE;
}

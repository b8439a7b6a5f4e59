// A window's vertical scroll bar: its range, page and position, and whether
// it is shown. A shown bar takes SM_CXVSCROLL pixels from the right of the
// client area and is drawn with the window's frame: an arrow at each end,
// the track between them and the thumb on it.
//
// A person uses it as on any desktop, through the window's default handling
// (DefWindowProc): a press on the bar (WM_NCLBUTTONDOWN, HTVSCROLL) asks the
// window to scroll with WM_VSCROLL, a line for an arrow, a page for the
// track above or below the thumb; a press on the thumb drags it (the window
// takes the mouse capture, each WM_MOUSEMOVE sends SB_THUMBTRACK with the
// position under the pointer, and the release SB_THUMBPOSITION). Every
// press ends with SB_ENDSCROLL when the button goes up. The window moves
// its contents and the bar's position itself, as on Win32.
//
// Thread rules: the window's thread.
#pragma once

#include "ui/Geometry.h"
#include "ui/Message.h"

constexpr int SB_VERT = 1;

// WM_VSCROLL's requests (its low word); with SB_THUMBTRACK and
// SB_THUMBPOSITION the high word is the position asked for.
constexpr WORD SB_LINEUP = 0;
constexpr WORD SB_LINEDOWN = 1;
constexpr WORD SB_PAGEUP = 2;
constexpr WORD SB_PAGEDOWN = 3;
constexpr WORD SB_THUMBPOSITION = 4;
constexpr WORD SB_THUMBTRACK = 5;
constexpr WORD SB_TOP = 6;
constexpr WORD SB_BOTTOM = 7;
constexpr WORD SB_ENDSCROLL = 8;

constexpr UINT SIF_RANGE = 0x0001;
constexpr UINT SIF_PAGE = 0x0002;
constexpr UINT SIF_POS = 0x0004;
constexpr UINT SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS;

struct SCROLLINFO {
  UINT cbSize = sizeof(SCROLLINFO);
  UINT fMask = 0;
  int nMin = 0;
  int nMax = 0;
  UINT nPage = 0;
  int nPos = 0;
  int nTrackPos = 0;
};

// Sets the parts named by fMask (the position is kept within the range);
// returns the new position.
int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw);
BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info);
// Shows or hides the bar; the client area changes and the window gets
// WM_SIZE.
BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show);

// The parts of a vertical bar drawn in `bar` for `info`.
struct SScrollBarParts {
  RECT upArrow{};
  RECT downArrow{};
  RECT track{};  // between the arrows
  RECT thumb{};  // on the track
};
SScrollBarParts LayOutScrollBar(const RECT& bar, const SCROLLINFO& info);

// The window's shown vertical bar, in its client coordinates (right of the
// client area); FALSE when it shows none.
BOOL GetScrollBarRect(HWND hwnd, RECT* rect);

// The default handling of the mouse on a window's bar (see above): true
// when `message` was the bar's.
bool HandleScrollBarMouse(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

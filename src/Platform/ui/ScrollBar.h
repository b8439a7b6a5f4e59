// A window's vertical scroll bar: its range, page and position, and whether
// it is shown. A shown bar takes SM_CXVSCROLL pixels from the right of the
// client area and is drawn with the window's frame; the headless desktop
// has no pointer to drag it, so only its owner moves it.
//
// Thread rules: the window's thread.
#pragma once

#include "ui/Message.h"

constexpr int SB_VERT = 1;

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

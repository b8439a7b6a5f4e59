// Points, sizes and rectangles in pixels, and the rectangle arithmetic the
// window layer and its callers share. A rectangle includes its left and top
// edges and excludes its right and bottom ones, so its width is right - left.
// Plain values; safe from any thread.
#pragma once

#include "win32/WinTypes.h"

struct POINT {
  LONG x = 0;
  LONG y = 0;
};

struct SIZE {
  LONG cx = 0;
  LONG cy = 0;
};

struct RECT {
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;
};

inline LONG RectWidth(const RECT& rect) { return rect.right - rect.left; }
inline LONG RectHeight(const RECT& rect) { return rect.bottom - rect.top; }
inline RECT MakeRect(LONG left, LONG top, LONG right, LONG bottom) { return RECT{left, top, right, bottom}; }

BOOL SetRect(RECT* rect, int left, int top, int right, int bottom);
BOOL SetRectEmpty(RECT* rect);
// Empty: no width or no height (a null rectangle counts as empty).
BOOL IsRectEmpty(const RECT* rect);
BOOL EqualRect(const RECT* a, const RECT* b);
BOOL OffsetRect(RECT* rect, int dx, int dy);
// Grows each side outward by dx and dy (negative values shrink it).
BOOL InflateRect(RECT* rect, int dx, int dy);
// The overlap of a and b; FALSE and an empty result when they do not meet.
BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b);
// The smallest rectangle holding both; an empty rectangle adds nothing.
BOOL UnionRect(RECT* out, const RECT* a, const RECT* b);
BOOL PtInRect(const RECT* rect, POINT point);

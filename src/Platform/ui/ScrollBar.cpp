#include "ui/ScrollBar.h"

#include <algorithm>

#include "ui/Paint.h"
#include "ui/WindowTable.h"

namespace {

int ClampPosition(const SCROLLINFO& info) {
  const int highest = std::max(info.nMin, info.nMax - std::max(0, static_cast<int>(info.nPage) - 1));
  return std::clamp(info.nPos, info.nMin, highest);
}

}  // namespace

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
    SendSizeAndMove(hwnd);
    RedrawWindow(hwnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE);
  }
  return TRUE;
}

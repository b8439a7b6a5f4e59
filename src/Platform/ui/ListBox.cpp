/*
 * Runs a list box over m_entries, with m_selection as the chosen index (-1 for none) and m_top as
 * the first entry shown. ProcessWindowMessage turns LB_ requests and mouse, wheel and scroll bar
 * input into calls on the other methods. Adding, removing, scrolling and a new item height update
 * the scroll bar and invalidate the window, so the drawing itself waits for WM_PAINT. Drawing and
 * hit testing share one layout: rows of m_itemHeight pixels counted from m_top. Clicks notify the
 * parent; a selection made by message does not.
 */
#include "ui/ListBox.h"

#include <algorithm>
#include <cstring>

#include "ui/ControlSupport.h"
#include "ui/Paint.h"
#include "ui/Reflection.h"
#include "ui/ScrollBar.h"
#include "ui/TextDrawing.h"
#include "ui/WindowAttributes.h"
#include "ui/WindowClass.h"
#include "ui/WindowGeometry.h"
#include "ui/WindowState.h"

namespace {

// Win32 keeps an item height in a byte.
constexpr LPARAM kMaxItemHeight = 255;
// Entries a notch of the wheel scrolls, as a desktop's default is.
constexpr int kWheelLines = 3;

}  // namespace

// An owner-drawn list holds bare data values unless LBS_HASSTRINGS asks for text; a list that
// draws itself has text in any case. Insert and LB_GETTEXT depend on this.
bool CListBoxControl::HasStrings() const {
  const DWORD style = static_cast<DWORD>(GetWindowLongPtr(GetHwnd(), GWL_STYLE));
  return !IsOwnerDrawn() || (style & LBS_HASSTRINGS);
}

bool CListBoxControl::IsOwnerDrawn() const {
  const DWORD style = static_cast<DWORD>(GetWindowLongPtr(GetHwnd(), GWL_STYLE));
  return (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0;
}

int CListBoxControl::VisibleCount() const {
  RECT client;
  GetClientRect(GetHwnd(), &client);
  // Counts whole rows only: a client height of 100 with 16-pixel rows gives 6. The minimum of 1
  // keeps paging and scrolling working in a tiny window. The division relies on m_itemHeight not
  // being 0, which LB_SETITEMHEIGHT refuses.
  return std::max(1, static_cast<int>(RectHeight(client)) / m_itemHeight);
}

RECT CListBoxControl::EntryRect(int index) const {
  RECT client;
  GetClientRect(GetHwnd(), &client);
  // Entries above m_top get negative coordinates: with m_top 5 and 16-pixel rows, entry 2 starts
  // at -48.
  const LONG top = static_cast<LONG>(index - m_top) * m_itemHeight;
  return RECT{0, top, client.right, top + m_itemHeight};
}

int CListBoxControl::EntryAt(POINT point) const {
  RECT client;
  GetClientRect(GetHwnd(), &client);
  // This also rules out a negative y, which the division below would round towards zero and so
  // place in the first row.
  if (!PtInRect(&client, point)) return -1;
  const int index = m_top + static_cast<int>(point.y) / m_itemHeight;
  return index < static_cast<int>(m_entries.size()) ? index : -1;
}

// A negative index appends. `value` is a pointer to text or the entry's data, depending on
// HasStrings.
LRESULT CListBoxControl::Insert(int index, LPARAM value) {
  const int count = static_cast<int>(m_entries.size());
  if (index < 0) index = count;
  if (index > count) return LB_ERR;
  SEntry entry;
  if (HasStrings()) {
    entry.text = value ? reinterpret_cast<const char*>(value) : "";
  } else {
    entry.data = value;
  }
  m_entries.insert(m_entries.begin() + index, std::move(entry));
  // The selection stays with its entry: if 2 is selected, an insertion at 1 moves it to 3. With no
  // selection, -1 is below any index and stays as it is.
  if (m_selection >= index) ++m_selection;
  UpdateScrollBar();
  InvalidateRect(GetHwnd(), nullptr, TRUE);
  return index;
}

LRESULT CListBoxControl::Delete(int index) {
  if (index < 0 || index >= static_cast<int>(m_entries.size())) return LB_ERR;
  m_entries.erase(m_entries.begin() + index);
  // Deleting the selected entry leaves nothing selected; deleting one before it shifts the index
  // down, so that the same entry stays selected.
  if (m_selection == index) {
    m_selection = -1;
  } else if (m_selection > index) {
    --m_selection;
  }
  UpdateScrollBar();
  InvalidateRect(GetHwnd(), nullptr, TRUE);
  return static_cast<LRESULT>(m_entries.size());
}

void CListBoxControl::Reset() {
  m_entries.clear();
  m_selection = -1;
  m_top = 0;
  UpdateScrollBar();
  InvalidateRect(GetHwnd(), nullptr, TRUE);
}

LRESULT CListBoxControl::Select(int index) {
  // -1 is accepted as a request to clear the selection.
  if (index < -1 || index >= static_cast<int>(m_entries.size())) return LB_ERR;
  if (index != m_selection) {
    m_selection = index;
    InvalidateRect(GetHwnd(), nullptr, TRUE);
  }
  if (index < 0) return LB_ERR;  // as on Win32, clearing the selection answers LB_ERR
  // Runs even when the selection is unchanged, so selecting the same entry again brings it back
  // into view.
  EnsureVisible(index);
  return index;
}

void CListBoxControl::ScrollTo(int top) {
  // The last page stays full: 20 entries with 6 visible allow a top of at most 14. Callers rely on
  // this clamp and pass values beyond either end.
  const int highest = std::max(0, static_cast<int>(m_entries.size()) - VisibleCount());
  top = std::clamp(top, 0, highest);
  if (top == m_top) return;
  // Must be set before UpdateScrollBar, which copies it into the bar's position.
  m_top = top;
  UpdateScrollBar();
  InvalidateRect(GetHwnd(), nullptr, TRUE);
}

void CListBoxControl::EnsureVisible(int index) {
  if (index < m_top) {
    ScrollTo(index);
  } else if (index >= m_top + VisibleCount()) {
    // Scrolls just far enough to make the entry the last full row: entry 9 with 6 visible gives a
    // top of 4, showing 4 to 9.
    ScrollTo(index - VisibleCount() + 1);
  }
}

void CListBoxControl::UpdateScrollBar() {
  const HWND hwnd = GetHwnd();
  if (m_updatingScrollBar || !(GetWindowLongPtr(hwnd, GWL_STYLE) & WS_VSCROLL)) return;
  // Showing the bar narrows the client area, which sends WM_SIZE back here.
  m_updatingScrollBar = true;
  const int count = static_cast<int>(m_entries.size());
  const bool needed = count > VisibleCount();
  ShowScrollBar(hwnd, SB_VERT, needed);
  // When all entries fit there is no bar left to scroll back with, so the list returns to its
  // start.
  if (!needed) m_top = 0;
  SCROLLINFO info;
  info.fMask = SIF_ALL;
  info.nMin = 0;
  // The range holds entry indexes, not a count. With 20 entries and a page of 6 the thumb stops at
  // 19 - 6 + 1 = 14, the same limit ScrollTo uses.
  info.nMax = std::max(0, count - 1);
  info.nPage = static_cast<UINT>(VisibleCount());
  info.nPos = m_top;
  SetScrollInfo(hwnd, SB_VERT, &info, TRUE);
  m_updatingScrollBar = false;
}

void CListBoxControl::OnScroll(WORD request, int position) {
  const int page = VisibleCount();
  switch (request) {
    case SB_LINEUP:
      ScrollTo(m_top - 1);
      break;
    case SB_LINEDOWN:
      ScrollTo(m_top + 1);
      break;
    case SB_PAGEUP:
      ScrollTo(m_top - page);
      break;
    case SB_PAGEDOWN:
      ScrollTo(m_top + page);
      break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
      ScrollTo(position);
      break;
    case SB_TOP:
      ScrollTo(0);
      break;
    case SB_BOTTOM:
      // One past the last entry; ScrollTo reduces it to the last full page.
      ScrollTo(static_cast<int>(m_entries.size()));
      break;
    default:
      break;
  }
}

void CListBoxControl::OnWheel(int delta) {
  // Part notches (a fine wheel) add up until they make a whole one.
  m_wheelDelta += delta;
  // Three deltas of 50 make 150, which is one notch of 120 with 30 kept for later. Division
  // towards zero makes turning the other way work alike.
  const int notches = m_wheelDelta / WHEEL_DELTA;
  m_wheelDelta -= notches * WHEEL_DELTA;
  // Never more than a page at a time, so that nothing is jumped over.
  const int lines = std::min(kWheelLines, std::max(1, VisibleCount() - 1));
  // A positive delta means the wheel turned away from the user, which moves towards the start of
  // the list.
  ScrollTo(m_top - notches * lines);
}

void CListBoxControl::Click(LPARAM point, bool doubleClick) {
  const int index = EntryAt(POINT{GET_X_LPARAM(point), GET_Y_LPARAM(point)});
  const bool notify = (GetWindowLongPtr(GetHwnd(), GWL_STYLE) & LBS_NOTIFY) != 0;
  // Clicking the selected entry again, or the space below the last one, changes nothing and sends
  // no LBN_SELCHANGE. The selection is set before the parent is told, so a parent that asks for it
  // gets the new one.
  if (index >= 0 && index != m_selection) {
    Select(index);
    if (notify) NotifyParent(GetHwnd(), LBN_SELCHANGE);
  }
  if (doubleClick && index >= 0 && notify) NotifyParent(GetHwnd(), LBN_DBLCLK);
}

void CListBoxControl::DrawEntry(HDC hdc, int index) {
  const HWND hwnd = GetHwnd();
  const RECT rect = EntryRect(index);
  const bool selected = index == m_selection;
  if (IsOwnerDrawn()) {
    DRAWITEMSTRUCT draw;
    draw.CtlType = ODT_LISTBOX;
    draw.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
    draw.itemID = static_cast<UINT>(index);
    draw.itemAction = ODA_DRAWENTIRE;
    draw.itemState = selected ? ODS_SELECTED : 0;
    draw.hwndItem = hwnd;
    draw.hDC = hdc;
    draw.rcItem = rect;
    draw.itemData = static_cast<ULONG_PTR>(m_entries[static_cast<size_t>(index)].data);
    // The parent may change fonts, colours or other state while drawing; restoring the context
    // keeps that from reaching the next entry.
    const int saved = SaveDC(hdc);
    SendMessage(GetParent(hwnd), WM_DRAWITEM, draw.CtlID, reinterpret_cast<LPARAM>(&draw));
    RestoreDC(hdc, saved);
    return;
  }
  const int saved = SaveDC(hdc);
  if (selected) {
    SetBkColor(hdc, GetSysColor(COLOR_HIGHLIGHT));
    SetTextColor(hdc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    // With ETO_OPAQUE and no text, this just fills the row with the background colour set above.
    ExtTextOut(hdc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
  }
  RECT text = rect;
  text.left += 2;
  const std::string& entry = m_entries[static_cast<size_t>(index)].text;
  DrawText(hdc, entry.c_str(), static_cast<int>(entry.size()), &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  RestoreDC(hdc, saved);
}

void CListBoxControl::Paint() {
  const HWND hwnd = GetHwnd();
  PAINTSTRUCT paint;
  HDC hdc = BeginPaint(hwnd, &paint);
  SelectObject(hdc, GetControlFont(hwnd));
  GetControlBrush(hwnd, hdc, WM_CTLCOLORLISTBOX);  // sets the colours entries are drawn with
  // One row more than fits whole, because the last row may be partly visible.
  const int last = std::min(static_cast<int>(m_entries.size()), m_top + VisibleCount() + 1);
  for (int index = m_top; index < last; ++index) {
    RECT rect = EntryRect(index);
    RECT overlap;
    // Rows outside the area to be repainted are skipped, which also spares the parent needless
    // WM_DRAWITEM messages.
    if (IntersectRect(&overlap, &rect, &paint.rcPaint)) DrawEntry(hdc, index);
  }
  EndPaint(hwnd, &paint);
}

BOOL CListBoxControl::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  // Decoded up front for the messages that carry an entry index in wParam; others ignore it. The
  // signed conversion keeps -1 as -1, which LB_INSERTSTRING takes as append and LB_SETCURSEL as
  // clear.
  const int index = static_cast<int>(static_cast<intptr_t>(wParam));
  const int count = static_cast<int>(m_entries.size());
  const bool inRange = index >= 0 && index < count;
  switch (message) {
    case LB_ADDSTRING:
      result = Insert(-1, lParam);
      return TRUE;
    case LB_INSERTSTRING:
      result = Insert(index, lParam);
      return TRUE;
    case LB_DELETESTRING:
      result = Delete(index);
      return TRUE;
    case LB_RESETCONTENT:
      Reset();
      result = 0;
      return TRUE;
    case LB_SETCURSEL:
      result = Select(index);
      return TRUE;
    case LB_GETCURSEL:
      result = m_selection >= 0 ? m_selection : LB_ERR;
      return TRUE;
    case LB_GETCOUNT:
      result = count;
      return TRUE;
    case LB_GETTEXT:
    case LB_GETTEXTLEN: {
      if (!inRange || !HasStrings()) {
        result = LB_ERR;
        return TRUE;
      }
      const std::string& text = m_entries[static_cast<size_t>(index)].text;
      // The terminating zero is copied too, so the caller's buffer needs one byte more than the
      // length LB_GETTEXTLEN reports.
      if (message == LB_GETTEXT && lParam) std::memcpy(reinterpret_cast<char*>(lParam), text.c_str(), text.size() + 1);
      result = static_cast<LRESULT>(text.size());
      return TRUE;
    }
    case LB_GETITEMDATA:
      // Data equal to LB_ERR cannot be told apart from a failure by the result alone.
      result = inRange ? m_entries[static_cast<size_t>(index)].data : LB_ERR;
      return TRUE;
    case LB_SETITEMDATA:
      if (inRange) m_entries[static_cast<size_t>(index)].data = lParam;
      result = inRange ? TRUE : LB_ERR;
      return TRUE;
    case LB_SETITEMHEIGHT: {
      const LPARAM height = LOWORD(static_cast<uintptr_t>(lParam));
      if (height == 0 || height > kMaxItemHeight) {
        result = LB_ERR;
        return TRUE;
      }
      m_itemHeight = static_cast<int>(height);
      // A new height changes how many rows fit, and with it the page size and whether a bar is
      // needed.
      UpdateScrollBar();
      InvalidateRect(hwnd, nullptr, TRUE);
      result = LB_OKAY;
      return TRUE;
    }
    case LB_GETITEMHEIGHT:
      result = m_itemHeight;
      return TRUE;
    case LB_GETTOPINDEX:
      result = m_top;
      return TRUE;
    case LB_SETTOPINDEX:
      if (!inRange) {
        result = LB_ERR;
        return TRUE;
      }
      // ScrollTo limits the value, so the top can end up lower than asked near the end of the list
      // and the answer is still LB_OKAY.
      ScrollTo(index);
      result = LB_OKAY;
      return TRUE;
    case LB_GETITEMRECT:
      if (!inRange || !lParam) {
        result = LB_ERR;
        return TRUE;
      }
      *reinterpret_cast<RECT*>(lParam) = EntryRect(index);
      result = LB_OKAY;
      return TRUE;
    case LB_ITEMFROMPOINT: {
      const int at = EntryAt(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      // The low word is the entry and the high word tells whether the point missed. A miss in a
      // list of 5 answers entry 4 with 1; in an empty list, entry 0 with 1.
      result = at >= 0 ? MAKELPARAM(at, 0) : MAKELPARAM(std::max(0, count - 1), 1);
      return TRUE;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      Click(lParam, message == WM_LBUTTONDBLCLK);
      result = 0;
      return TRUE;
    case WM_VSCROLL:
      OnScroll(LOWORD(wParam), HIWORD(wParam));
      result = 0;
      return TRUE;
    case WM_MOUSEWHEEL:
      OnWheel(GET_WHEEL_DELTA_WPARAM(wParam));
      result = 0;
      return TRUE;
    case WM_SIZE:
      UpdateScrollBar();
      // Answering FALSE leaves the message open to further handling after the bar has been
      // adjusted.
      return FALSE;
    case WM_ERASEBKGND: {
      RECT client;
      GetClientRect(hwnd, &client);
      HDC hdc = reinterpret_cast<HDC>(wParam);
      // Uses the same colour request as Paint, so the background matches the one entries are drawn
      // on.
      FillRect(hdc, &client, GetControlBrush(hwnd, hdc, WM_CTLCOLORLISTBOX));
      result = 1;
      return TRUE;
    }
    case WM_PAINT:
      Paint();
      result = 0;
      return TRUE;
    default:
      return FALSE;
  }
}

void RegisterListBoxClass() { RegisterControlClassOf<CListBoxControl>("ListBox"); }

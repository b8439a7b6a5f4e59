// The list box control ("ListBox"): a single-selection list of entries, each
// a text or, in an owner-drawn list without strings, an item data value that
// the owner draws. Its messages are Win32's (LB_INSERTSTRING, LB_SETCURSEL,
// LB_GETITEMDATA and the rest). An owner-drawn list asks its parent to draw
// each visible entry with WM_DRAWITEM (a parent reflecting notifications
// hands that back to a subclass of the list). With WS_VSCROLL a scroll bar
// appears when the entries do not fit; the list follows it (WM_VSCROLL) and
// the wheel (WM_MOUSEWHEEL: three entries a notch), keeping the selection
// where it is. A click (WM_LBUTTONDOWN) selects the
// entry under it, a double click (WM_LBUTTONDBLCLK) also reports LBN_DBLCLK
// with LBS_NOTIFY, as a person's clicks would.
//
// Thread rules: the window's thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/GdiObjects.h"
#include "ui/Window.h"

// List box styles.
constexpr DWORD LBS_NOTIFY = 0x0001;
constexpr DWORD LBS_SORT = 0x0002;
constexpr DWORD LBS_OWNERDRAWFIXED = 0x0010;
constexpr DWORD LBS_OWNERDRAWVARIABLE = 0x0020;
constexpr DWORD LBS_HASSTRINGS = 0x0040;
constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100;

// List box messages.
constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_INSERTSTRING = 0x0181;
constexpr UINT LB_DELETESTRING = 0x0182;
constexpr UINT LB_RESETCONTENT = 0x0184;
constexpr UINT LB_SETCURSEL = 0x0186;
constexpr UINT LB_GETCURSEL = 0x0188;
constexpr UINT LB_GETTEXT = 0x0189;
constexpr UINT LB_GETTEXTLEN = 0x018A;
constexpr UINT LB_GETCOUNT = 0x018B;
constexpr UINT LB_GETTOPINDEX = 0x018E;
constexpr UINT LB_SETTOPINDEX = 0x0197;
constexpr UINT LB_GETITEMRECT = 0x0198;
constexpr UINT LB_GETITEMDATA = 0x0199;
constexpr UINT LB_SETITEMDATA = 0x019A;
constexpr UINT LB_SETITEMHEIGHT = 0x01A0;
constexpr UINT LB_GETITEMHEIGHT = 0x01A1;
constexpr UINT LB_ITEMFROMPOINT = 0x01A9;

constexpr LRESULT LB_OKAY = 0;
constexpr LRESULT LB_ERR = -1;

// Notification codes (WM_COMMAND's high word).
constexpr WORD LBN_SELCHANGE = 1;
constexpr WORD LBN_DBLCLK = 2;

class CListBoxControl : public CWindowObject {
 public:
  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  struct SEntry {
    std::string text;
    LPARAM data = 0;
  };

  bool HasStrings() const;
  bool IsOwnerDrawn() const;
  int VisibleCount() const;
  RECT EntryRect(int index) const;
  int EntryAt(POINT point) const;

  LRESULT Insert(int index, LPARAM value);
  LRESULT Delete(int index);
  void Reset();
  LRESULT Select(int index);
  void ScrollTo(int top);
  void EnsureVisible(int index);
  void UpdateScrollBar();
  // WM_VSCROLL's request; `position` with the thumb's.
  void OnScroll(WORD request, int position);
  void OnWheel(int delta);
  void Click(LPARAM point, bool doubleClick);
  void Paint();
  void DrawEntry(HDC hdc, int index);

  std::vector<SEntry> m_entries;
  int m_selection = -1;
  int m_top = 0;
  int m_itemHeight = 16;
  bool m_updatingScrollBar = false;
  int m_wheelDelta = 0;  // the wheel's turn not yet scrolled
};

void RegisterListBoxClass();

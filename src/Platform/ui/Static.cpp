/*
 * Paints the static control and reports its clicks. ProcessWindowMessage offers each message to
 * HandleDrawing first, which calls Draw for WM_PAINT; Draw reads the style on every paint and
 * either fills a rectangle in a system colour or writes the text on the parent's brush.
 */
#include "ui/Static.h"

#include <string>

#include "ui/ControlSupport.h"
#include "ui/TextDrawing.h"
#include "ui/WindowAttributes.h"
#include "ui/WindowClass.h"
#include "ui/WindowGeometry.h"
#include "ui/WindowState.h"

void CStaticControl::Draw(HWND hwnd, HDC hdc, const RECT& client) {
  const DWORD style = static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
  switch (style & SS_TYPEMASK) {
    case SS_BLACKRECT:
      FillRect(hdc, &client, GetSysColorBrush(COLOR_WINDOWFRAME));
      break;
    case SS_GRAYRECT:
      FillRect(hdc, &client, GetSysColorBrush(COLOR_BTNSHADOW));
      break;
    case SS_WHITERECT:
      FillRect(hdc, &client, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
      break;
    default: {
      FillRect(hdc, &client, GetControlBrush(hwnd, hdc, WM_CTLCOLORSTATIC));
      SelectObject(hdc, GetControlFont(hwnd));
      // Set after GetControlBrush, which lets the parent choose a text colour on hdc, so that a
      // disabled control is grey whatever the parent chose.
      if (!IsWindowEnabled(hwnd)) SetTextColor(hdc, GetSysColor(COLOR_GRAYTEXT));
      const DWORD kind = style & SS_TYPEMASK;
      UINT format = DT_WORDBREAK | (kind == SS_CENTER ? DT_CENTER : kind == SS_RIGHT ? DT_RIGHT : DT_LEFT);
      if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
      const std::string text = GetControlText(hwnd);
      RECT area = client;
      DrawText(hdc, text.c_str(), static_cast<int>(text.size()), &area, format);
      break;
    }
  }
}

BOOL CStaticControl::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (HandleDrawing(hwnd, message, wParam, lParam, result)) return TRUE;
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // The click is consumed with or without SS_NOTIFY; the style only decides whether the parent
      // hears of it.
      if (GetWindowLongPtr(hwnd, GWL_STYLE) & SS_NOTIFY) {
        NotifyParent(hwnd, message == WM_LBUTTONDOWN ? STN_CLICKED : STN_DBLCLK);
      }
      result = 0;
      return TRUE;
    default:
      return FALSE;
  }
}

void RegisterStaticClass() { RegisterControlClassOf<CStaticControl>("Static"); }

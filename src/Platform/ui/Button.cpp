/*
 * Implements the push button and the group box as one control, told apart by the type bits of the
 * window style each time they matter. ProcessWindowMessage offers a message to HandleDrawing first
 * and handles mouse and button messages itself. Mouse and state messages change m_pushed through
 * SetPushed, which asks for a repaint, and Draw then picks the painter for the style. Clicks go to
 * the parent as BN_CLICKED.
 */
#include "ui/Button.h"

#include <string>

#include "ui/ControlSupport.h"
#include "ui/Paint.h"
#include "ui/TextDrawing.h"
#include "ui/WindowAttributes.h"
#include "ui/WindowClass.h"
#include "ui/WindowGeometry.h"
#include "ui/WindowState.h"

namespace {

// Where the group box's caption starts, from its left edge.
constexpr LONG kCaptionIndent = 8;

}  // namespace

bool CButtonControl::IsGroupBox(HWND hwnd) const {
  return (GetWindowLongPtr(hwnd, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX;
}

void CButtonControl::SetPushed(HWND hwnd, bool pushed) {
  // Skips the repaint when nothing changes, as with a release that follows no press.
  if (m_pushed == pushed) return;
  m_pushed = pushed;
  InvalidateRect(hwnd, nullptr, TRUE);
}

void CButtonControl::PaintPushButton(HWND hwnd, HDC hdc, const RECT& client) {
  GetControlBrush(hwnd, hdc, WM_CTLCOLORBTN);
  FillRect(hdc, &client, GetSysColorBrush(m_pushed ? COLOR_BTNSHADOW : COLOR_BTNFACE));
  const bool isDefault = (GetWindowLongPtr(hwnd, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
  RECT frame = client;
  // A default button gets two nested rings and others one; the frame shrinks by a pixel on each
  // side between rings.
  for (int ring = 0; ring < (isDefault ? 2 : 1); ++ring) {
    FrameRect(hdc, &frame, GetSysColorBrush(COLOR_3DDKSHADOW));
    InflateRect(&frame, -1, -1);
  }
  SetBkMode(hdc, TRANSPARENT);
  SetTextColor(hdc, GetSysColor(IsWindowEnabled(hwnd) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  RECT text = client;
  // Moves the caption one pixel right and down, so the button looks pressed in.
  if (m_pushed) OffsetRect(&text, 1, 1);
  const std::string caption = GetControlText(hwnd);
  DrawText(hdc, caption.c_str(), static_cast<int>(caption.size()), &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void CButtonControl::PaintGroupBox(HWND hwnd, HDC hdc, const RECT& client) {
  GetControlBrush(hwnd, hdc, WM_CTLCOLORSTATIC);
  const std::string caption = GetControlText(hwnd);
  SIZE extent{};
  GetTextExtentPoint32(hdc, caption.c_str(), static_cast<int>(caption.size()), &extent);
  RECT frame = client;
  frame.top += extent.cy / 2;
  FrameRect(hdc, &frame, GetSysColorBrush(COLOR_BTNSHADOW));
  if (caption.empty()) return;
  // The caption sits on the frame's top edge, on its own background.
  RECT text{client.left + kCaptionIndent, client.top, client.left + kCaptionIndent + extent.cx, client.top + extent.cy};
  SetBkMode(hdc, OPAQUE);
  DrawText(hdc, caption.c_str(), static_cast<int>(caption.size()), &text, DT_LEFT | DT_SINGLELINE | DT_NOCLIP);
}

void CButtonControl::Draw(HWND hwnd, HDC hdc, const RECT& client) {
  // The font must be selected before painting, since PaintGroupBox measures its caption with it.
  SelectObject(hdc, GetControlFont(hwnd));
  if (IsGroupBox(hwnd)) {
    PaintGroupBox(hwnd, hdc, client);
  } else {
    PaintPushButton(hwnd, hdc, client);
  }
}

BOOL CButtonControl::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (HandleDrawing(hwnd, message, wParam, lParam, result)) return TRUE;
  switch (message) {
    case WM_LBUTTONDOWN:
      if (!IsGroupBox(hwnd) && IsWindowEnabled(hwnd)) SetPushed(hwnd, true);
      result = 0;
      return TRUE;
    case WM_LBUTTONUP: {
      // Remembered before SetPushed clears it. The button is released before the parent is told,
      // so a handler that asks for BM_GETSTATE sees it up, and no member is used after the
      // notification.
      const bool wasPushed = m_pushed;
      SetPushed(hwnd, false);
      RECT client;
      GetClientRect(hwnd, &client);
      // Both conditions matter: a press must have begun here, and the release must fall inside. On
      // a button 75 wide, a release at x 100 just lets it up.
      if (wasPushed && PtInRect(&client, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)})) {
        NotifyParent(hwnd, BN_CLICKED);
      }
      result = 0;
      return TRUE;
    }
    case BM_CLICK:
      if (!IsGroupBox(hwnd) && IsWindowEnabled(hwnd)) NotifyParent(hwnd, BN_CLICKED);
      result = 0;
      return TRUE;
    case BM_GETSTATE:
      result = m_pushed ? BST_PUSHED : 0;
      return TRUE;
    // Changes the look alone; the parent is not notified.
    case BM_SETSTATE:
      SetPushed(hwnd, wParam != 0);
      result = 0;
      return TRUE;
    default:
      return FALSE;
  }
}

void RegisterButtonClass() { RegisterControlClassOf<CButtonControl>("Button"); }

/*
 * Finds the control a parent's message concerns and sends the message back to it. Depending on the
 * message, the control is a handle in lParam, a field of the structure lParam points to, or an
 * identifier looked up with GetDlgItem.
 */
#include "ui/Reflection.h"

#include "ui/WindowAttributes.h"

LRESULT ReflectNotifications(HWND parent, UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  HWND control = nullptr;
  switch (message) {
    case WM_COMMAND:
      control = reinterpret_cast<HWND>(lParam);  // null for menus and accelerators
      break;
    case WM_NOTIFY:
      if (lParam) control = reinterpret_cast<const NMHDR*>(lParam)->hwndFrom;
      break;
    case WM_DRAWITEM:
      // A zero wParam means a menu's item, which has no control window to answer.
      if (wParam && lParam) control = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)->hwndItem;
      break;
    case WM_MEASUREITEM:
      if (wParam && lParam)
        control = GetDlgItem(parent, static_cast<int>(reinterpret_cast<const MEASUREITEMSTRUCT*>(lParam)->CtlID));
      break;
    case WM_DELETEITEM:
      if (wParam) control = GetDlgItem(parent, static_cast<int>(wParam));
      break;
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
      control = reinterpret_cast<HWND>(lParam);
      break;
    default:
      break;
  }
  // Also covers a handle whose window no longer exists.
  if (!control || !IsWindow(control)) {
    handled = FALSE;
    return 0;
  }
  handled = TRUE;
  return SendMessage(control, OCM__BASE + message, wParam, lParam);
}

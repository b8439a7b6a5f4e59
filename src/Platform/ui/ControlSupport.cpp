/*
 * Ties a control to its parent through window messages: the parent is asked for the brush first,
 * and the control's events go back up to it as WM_COMMAND.
 */
#include "ui/ControlSupport.h"

#include <vector>

#include "ui/WindowAttributes.h"
#include "ui/WindowGeometry.h"

HFONT GetControlFont(HWND control) {
  HFONT font = reinterpret_cast<HFONT>(SendMessage(control, WM_GETFONT, 0, 0));
  return font ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

HBRUSH GetControlBrush(HWND control, HDC hdc, UINT ctlColorMessage) {
  HWND parent = GetParent(control);
  const WPARAM dc = reinterpret_cast<WPARAM>(hdc);
  const LPARAM self = reinterpret_cast<LPARAM>(control);
  HBRUSH brush = parent ? reinterpret_cast<HBRUSH>(SendMessage(parent, ctlColorMessage, dc, self)) : nullptr;
  // Reached both when there is no parent and when the parent answers with no brush.
  if (!brush) brush = reinterpret_cast<HBRUSH>(DefWindowProc(control, ctlColorMessage, dc, self));
  return brush;
}

void NotifyParent(HWND control, WORD code) {
  HWND parent = GetParent(control);
  if (!parent) return;
  SendMessage(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code), reinterpret_cast<LPARAM>(control));
}

std::string GetControlText(HWND control) {
  // The extra char holds the terminating null, so an empty text still gives a valid one-byte
  // buffer.
  std::vector<char> buffer(static_cast<size_t>(GetWindowTextLength(control)) + 1);
  GetWindowText(control, buffer.data(), static_cast<int>(buffer.size()));
  return buffer.data();
}

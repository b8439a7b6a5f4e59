// Notifications from controls to their parent, and handing them back: an
// owner-drawn control asks its parent to draw its items (WM_DRAWITEM), and
// a parent that reflects notifications sends the request back to the
// control as OCM_DRAWITEM, so the control's own subclass draws. The same
// goes for WM_COMMAND, WM_NOTIFY and the control-colour messages.
//
// Thread rules: the windows' thread.
#pragma once

#include "ui/DeviceContext.h"
#include "ui/Window.h"

using ULONG_PTR = uintptr_t;

// Owner-draw control types, actions and states.
constexpr UINT ODT_LISTBOX = 2;
constexpr UINT ODT_BUTTON = 4;
constexpr UINT ODT_STATIC = 5;
constexpr UINT ODA_DRAWENTIRE = 0x0001;
constexpr UINT ODA_SELECT = 0x0002;
constexpr UINT ODA_FOCUS = 0x0004;
constexpr UINT ODS_SELECTED = 0x0001;
constexpr UINT ODS_DISABLED = 0x0004;
constexpr UINT ODS_FOCUS = 0x0010;

struct DRAWITEMSTRUCT {
  UINT CtlType = 0;
  UINT CtlID = 0;
  UINT itemID = 0;
  UINT itemAction = 0;
  UINT itemState = 0;
  HWND hwndItem = nullptr;
  HDC hDC = nullptr;
  RECT rcItem{};
  ULONG_PTR itemData = 0;
};

struct MEASUREITEMSTRUCT {
  UINT CtlType = 0;
  UINT CtlID = 0;
  UINT itemID = 0;
  UINT itemWidth = 0;
  UINT itemHeight = 0;
  ULONG_PTR itemData = 0;
};

struct NMHDR {
  HWND hwndFrom = nullptr;
  UINT_PTR idFrom = 0;
  UINT code = 0;
};

// When `message` is a control's notification or request (WM_COMMAND from a
// control, WM_NOTIFY, WM_DRAWITEM, WM_MEASUREITEM, WM_DELETEITEM, the
// WM_CTLCOLOR messages), sends it to that control as OCM__BASE + message
// and returns the control's answer with `handled` TRUE; otherwise `handled`
// is FALSE and the result 0.
LRESULT ReflectNotifications(HWND parent, UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);

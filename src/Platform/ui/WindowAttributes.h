// A window's names and numbers: its class name, text, styles, control id
// and user data, and finding windows by class and title or among a parent's
// descendants.
//
// Thread rules: changes on the window's thread; reading from any thread
// (another thread's window answers from its record, without a message).
#pragma once

#include "ui/Window.h"

// GetWindowLong indexes.
constexpr int GWLP_HWNDPARENT = -8;
constexpr int GWL_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;

// Copies the class name (at most `size` - 1 characters); returns its length,
// 0 for an unknown window or a window without class.
int GetClassName(HWND hwnd, char* buffer, int size);

// Sends WM_SETTEXT (a control redraws itself).
BOOL SetWindowText(HWND hwnd, LPCSTR text);
// The window's text through WM_GETTEXT; returns the characters copied.
int GetWindowText(HWND hwnd, char* buffer, int size);
int GetWindowTextLength(HWND hwnd);

// Styles, extended styles, control id and user data. Setting WS_VISIBLE
// this way changes the flag only: nothing is shown or painted.
LONG_PTR GetWindowLongPtr(HWND hwnd, int index);
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);
LONG GetWindowLong(HWND hwnd, int index);
LONG SetWindowLong(HWND hwnd, int index, LONG value);

// The first top-level window (not a message window) whose class (without
// regard to case) and text match; a null argument matches any.
HWND FindWindow(LPCSTR className, LPCSTR windowName);

using WNDENUMPROC = BOOL (*)(HWND hwnd, LPARAM lParam);
// Calls `callback` for every descendant of `parent` (children before their
// own children, in creation order) until it returns FALSE.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM lParam);

// The first child of `parent` with control id `id`; null for none.
HWND GetDlgItem(HWND parent, int id);
int GetDlgCtrlID(HWND hwnd);
LRESULT SendDlgItemMessage(HWND parent, int id, UINT message, WPARAM wParam, LPARAM lParam);

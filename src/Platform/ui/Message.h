// Window and thread messages: the MSG record, the message numbers the
// program uses, and the owned payload a message may carry. Message numbers
// below 0xC000 are fixed; registered ones (RegisterWindowMessage) are
// handed out from 0xC000 upward and are stable for the process's life only.
#pragma once

#include <memory>

#include "win32/WinTypes.h"

// A window handle. It names a window object in the process's window table;
// handles are never reused, so a stale handle finds nothing.
using HWND = struct HWND__*;

// Frees the payload of a message that was never taken by a receiver.
using PayloadDeleter = void (*)(LPARAM payload);

struct MSG {
  HWND hwnd = nullptr;  // null for a thread message
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;  // milliseconds of the monotonic clock at posting
  // Set when lParam is an owned payload: whoever holds the MSG owns it
  // until TakeMessagePayload or FreeMessagePayload; DispatchMessage frees
  // a payload still attached after the handler has borrowed it.
  PayloadDeleter pfnFreePayload = nullptr;
};

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETTINGCHANGE = 0x001A;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_DRAWITEM = 0x002B;
constexpr UINT WM_MEASUREITEM = 0x002C;
constexpr UINT WM_DELETEITEM = 0x002D;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_GETICON = 0x007F;
constexpr UINT WM_SETICON = 0x0080;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
constexpr UINT WM_CTLCOLORBTN = 0x0135;
constexpr UINT WM_CTLCOLORDLG = 0x0136;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
// wParam's high word: the wheel's turn, WHEEL_DELTA a notch, positive away
// from the person; lParam: the pointer on the screen.
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_CAPTURECHANGED = 0x0215;
// The pointer left the window (for another window, or none of the
// program's).
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr int WHEEL_DELTA = 120;

// WM_NCHITTEST's answers: where a screen point lies in a window.
constexpr LRESULT HTNOWHERE = 0;
constexpr LRESULT HTCLIENT = 1;
constexpr LRESULT HTVSCROLL = 7;
constexpr LRESULT HTBORDER = 18;

// WM_SYSCOMMAND's commands: what the window manager's frame asks of a
// top-level window.
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_RESTORE = 0xF120;

// Mouse messages' wParam: the buttons held down.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// Reflected messages: a parent hands a child's notification back to the
// child (ReflectNotifications) as the original number plus OCM__BASE, so a
// control can draw or answer for itself.
constexpr UINT OCM__BASE = WM_USER + 0x1C00;
constexpr UINT OCM_COMMAND = OCM__BASE + WM_COMMAND;
constexpr UINT OCM_DRAWITEM = OCM__BASE + WM_DRAWITEM;
constexpr UINT OCM_MEASUREITEM = OCM__BASE + WM_MEASUREITEM;
constexpr UINT OCM_DELETEITEM = OCM__BASE + WM_DELETEITEM;
constexpr UINT OCM_NOTIFY = OCM__BASE + WM_NOTIFY;
constexpr UINT OCM_CTLCOLORLISTBOX = OCM__BASE + WM_CTLCOLORLISTBOX;
constexpr UINT OCM_CTLCOLORBTN = OCM__BASE + WM_CTLCOLORBTN;
constexpr UINT OCM_CTLCOLORDLG = OCM__BASE + WM_CTLCOLORDLG;
constexpr UINT OCM_CTLCOLORSTATIC = OCM__BASE + WM_CTLCOLORSTATIC;

// WM_SIZE kinds (wParam).
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;

// Packing two 16-bit halves into a message parameter, and back.
constexpr LPARAM MAKELPARAM(int low, int high) {
  return static_cast<LPARAM>(
      static_cast<DWORD>((static_cast<DWORD>(low) & 0xFFFF) | ((static_cast<DWORD>(high) & 0xFFFF) << 16)));
}
constexpr WPARAM MAKEWPARAM(int low, int high) {
  return static_cast<WPARAM>(static_cast<DWORD>(MAKELPARAM(low, high)));
}
constexpr WORD LOWORD(uintptr_t value) { return static_cast<WORD>(value & 0xFFFF); }
constexpr WORD HIWORD(uintptr_t value) { return static_cast<WORD>((value >> 16) & 0xFFFF); }
// Mouse coordinates are signed 16-bit halves (a point left of a window is
// negative).
constexpr int GET_X_LPARAM(LPARAM value) { return static_cast<SHORT>(LOWORD(static_cast<uintptr_t>(value))); }
constexpr int GET_Y_LPARAM(LPARAM value) { return static_cast<SHORT>(HIWORD(static_cast<uintptr_t>(value))); }
constexpr int GET_WHEEL_DELTA_WPARAM(WPARAM value) { return static_cast<SHORT>(HIWORD(value)); }
constexpr UINT MAXREGISTEREDMESSAGE = 0xFFFF;
constexpr UINT FIRST_REGISTERED_MESSAGE = 0xC000;

// PeekMessage options.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// A window filter that takes thread messages only.
inline HWND ThreadMessagesOnly() { return reinterpret_cast<HWND>(static_cast<intptr_t>(-1)); }
// A window filter that takes the messages of any window and no thread
// message. A quit passes it but is never removed by it: a nested loop that
// sees the quit ends and leaves it for the outer loop.
inline HWND WindowMessagesOnly() { return reinterpret_cast<HWND>(static_cast<intptr_t>(-2)); }
// The filter of a nested loop: the messages of any window and the thread
// messages the thread has a handler for (SetThreadMessageHandler), in the
// order they were posted; the quit as under WindowMessagesOnly.
inline HWND NestedLoopMessages() { return reinterpret_cast<HWND>(static_cast<intptr_t>(-3)); }

namespace uidetail {
template <typename T>
void DeletePayload(LPARAM payload) {
  delete reinterpret_cast<T*>(payload);
}
}  // namespace uidetail

// The deleter that tags a payload of type T.
template <typename T>
PayloadDeleter PayloadDeleterFor() {
  return &uidetail::DeletePayload<T>;
}

// Takes the payload out of `msg`: the caller now owns it and the MSG holds
// none. Null when the message carries no payload of type T (another type,
// none, or one already taken).
template <typename T>
std::unique_ptr<T> TakeMessagePayload(MSG& msg) {
  if (msg.pfnFreePayload != PayloadDeleterFor<T>()) return nullptr;
  msg.pfnFreePayload = nullptr;
  return std::unique_ptr<T>(reinterpret_cast<T*>(msg.lParam));
}

// Frees the payload still attached to `msg`, if any.
inline void FreeMessagePayload(MSG& msg) {
  PayloadDeleter deleter = msg.pfnFreePayload;
  msg.pfnFreePayload = nullptr;
  if (deleter) deleter(msg.lParam);
}

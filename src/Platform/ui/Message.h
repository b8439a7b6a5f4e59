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
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;
constexpr UINT MAXREGISTEREDMESSAGE = 0xFFFF;
constexpr UINT FIRST_REGISTERED_MESSAGE = 0xC000;

// PeekMessage options.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// A window filter that takes thread messages only.
inline HWND ThreadMessagesOnly() { return reinterpret_cast<HWND>(static_cast<intptr_t>(-1)); }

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

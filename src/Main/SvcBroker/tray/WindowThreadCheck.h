// The tray's thread rule, "main thread only (the window's thread)", as a
// debug check (base/DebugCheck.h): the icon and the popup live on the thread
// of the window they serve, which in the server is the main thread. A call
// before the window exists, or after it went, has no thread to be held to.
//
//   ZB_DCHECK_WINDOW_THREAD(GetHwnd());
//
// Header only; any thread.
#pragma once

#include "base/DebugCheck.h"
#include "ui/Window.h"
#include "win32/Thread.h"

inline bool IsOnWindowThread(HWND hwnd) {
  return !hwnd || !IsWindow(hwnd) || GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId();
}

#define ZB_DCHECK_WINDOW_THREAD(hwnd) ZB_DCHECK(IsOnWindowThread(hwnd), "main thread only (the window's thread)")

// A window's visible, minimized, enabled, active and foreground states, and
// flashing for attention.
//
// ShowWindow sends WM_SHOWWINDOW when the visibility changes and WM_SIZE
// (SIZE_MINIMIZED or SIZE_RESTORED) when the minimized state does; a window
// that comes into view is painted in full. Commands that activate make a
// top-level window the active one. The foreground window is the one in
// front of the user: only SetForegroundWindow puts a window there, and a
// minimized window cannot be in front, so the call fails for it.
//
// A top-level window asks for the person's attention when it is flashed
// while it is not the active window, or shown minimized without being
// activated (it appeared on the task bar by itself); it stops when it is
// activated, restored or hidden. A desktop marks such a window urgent, and
// the tray's icons of that window ask for attention too (TrayArea.h). The
// headless desktop shows no flashing: FlashWindow counts the flashes.
//
// Thread rules: ShowWindow, SetActiveWindow and EnableWindow on the window's
// thread; the queries and SetForegroundWindow from any thread.
#pragma once

#include "ui/Window.h"

// Returns whether the window was visible before.
BOOL ShowWindow(HWND hwnd, int command);
// Visible: the window and all its parents have WS_VISIBLE.
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);

// One foreground window per process; destroying or hiding it clears it.
// FALSE for an unknown, hidden or minimized window.
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
// The active top-level window; returns the one active before, or null.
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();

// Flashes the window's caption once: returns whether the window was active.
BOOL FlashWindow(HWND hwnd, BOOL invert);
// How many times FlashWindow was called for the window.
UINT GetWindowFlashCount(HWND hwnd);
// Whether the window asks for the person's attention now.
BOOL IsWindowAskingAttention(HWND hwnd);

// The mouse capture: the window that takes every mouse message of its
// thread's windows, wherever the pointer is (a scroll bar's thumb being
// dragged), until it lets go. Setting another sends WM_CAPTURECHANGED to
// the one before. On the window's thread; GetCapture is null when the
// captured window is gone.
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();

// The desktop gave the keyboard focus to the window (it is the one in
// front), or took it away. On the window's thread.
void SetWindowFocusFromDesktop(HWND hwnd, bool focused);

/*
 * Changes and reports whether windows are shown, minimized, enabled, active, in the foreground or
 * asking for attention, and which one holds the mouse capture. The capture belongs to a thread;
 * the rest lives in the shared window table. ShowWindow turns its command into a target state
 * through Apply, stores it, and takes the later steps from the difference between old and new
 * state. Surfaces, the tray and message handlers hear of a change after it is stored, so a query
 * made from a handler sees the new state.
 */
#include "ui/WindowState.h"

#include "ui/Paint.h"
#include "ui/TrayArea.h"
#include "ui/WindowGeometry.h"
#include "ui/WindowTable.h"

namespace {

CWindowTable& Windows() { return CWindowTable::Get(); }

// Input is a thread's, as on Win32: each thread has its own capture.
thread_local HWND t_capture = nullptr;

// The state a show command asks for; activate matters only for a top-level window.
struct SShowChange {
  bool visible;
  bool minimized;
  bool activate;
};

// What a command makes of the window's state.
SShowChange Apply(int command, bool minimized) {
  switch (command) {
    case SW_HIDE:
      // Hiding keeps the minimized state, so a later SW_SHOW brings a minimized window back
      // minimized.
      return {false, minimized, false};
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      return {true, true, false};
    case SW_SHOWMINIMIZED:
      return {true, true, true};
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWMAXIMIZED:
      return {true, false, true};
    case SW_SHOWNOACTIVATE:
      return {true, false, false};
    case SW_SHOWNA:
      return {true, minimized, false};
    default:  // SW_SHOW and the rest keep the minimized state
      return {true, minimized, true};
  }
}

// Records whether the top-level window asks for attention and, when that
// changed, tells its surface and the tray. A window of another thread only
// keeps the record: its surface belongs to its own thread.
void SetAttention(HWND hwnd, bool attention) {
  bool changed = false;
  Windows().With(hwnd, [&](SWindowRecord& record) {
    // Children and message-only windows never carry the mark, and an unchanged mark is not
    // announced again.
    if (record.parent || record.messageOnly || record.attention == attention) return;
    record.attention = attention;
    changed = true;
  });
  if (!changed) return;
  if (Windows().IsOwnWindow(hwnd)) PlaceWindowSurface(hwnd);
  CTrayArea::Get().SetWindowAttention(hwnd, attention);
}

}  // namespace

BOOL ShowWindow(HWND hwnd, int command) {
  if (!Windows().IsOwnWindow(hwnd)) return FALSE;
  bool wasVisible = false;
  bool wasMinimized = false;
  bool topLevel = false;
  SShowChange change{};
  Windows().With(hwnd, [&](SWindowRecord& record) {
    wasVisible = (record.style & WS_VISIBLE) != 0;
    wasMinimized = (record.style & WS_MINIMIZE) != 0;
    topLevel = record.parent == nullptr;
    // The target depends on the state before the command, because some commands keep the minimized
    // bit as it was.
    change = Apply(command, wasMinimized);
    record.style = change.visible ? record.style | WS_VISIBLE : record.style & ~WS_VISIBLE;
    record.style = change.minimized ? record.style | WS_MINIMIZE : record.style & ~WS_MINIMIZE;
  });
  // A minimized window cannot stay in the foreground, but it may stay active; only hiding takes
  // the active role away.
  if (!change.visible || change.minimized) {
    if (Windows().GetForeground() == hwnd) Windows().SetForeground(nullptr);
  }
  if (!change.visible && Windows().GetActive() == hwnd) Windows().SetActive(nullptr);
  if (change.visible && change.activate && topLevel) Windows().SetActive(hwnd);

  if (topLevel && (wasVisible != change.visible || wasMinimized != change.minimized)) PlaceWindowSurface(hwnd);
  // Hiding the window, or activating it unminimized, settles an open request for attention.
  if (topLevel && (!change.visible || (change.activate && !change.minimized))) {
    // A hidden window that appears minimized without activation, as SW_SHOWMINNOACTIVE does, would
    // be easy to miss, so it is marked.
    SetAttention(hwnd, false);
  } else if (topLevel && !wasVisible && change.visible && change.minimized && !change.activate) {
    SetAttention(hwnd, true);
  }
  if (wasVisible != change.visible) SendMessage(hwnd, WM_SHOWWINDOW, change.visible ? TRUE : FALSE, 0);
  // The WM_SHOWWINDOW handler may have destroyed the window, hence the second look at the handle.
  if (wasMinimized != change.minimized && IsWindow(hwnd)) SendSizeAndMove(hwnd);
  if (change.visible && (!wasVisible || wasMinimized != change.minimized)) {
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  }
  if (!change.visible && wasVisible) {
    SWindowRecord record;
    // The parent has to repaint the area the hidden child covered. The record is fetched again
    // because handlers may have moved, reparented or destroyed the window since.
    if (Windows().Copy(hwnd, &record) && record.parent) InvalidateRect(record.parent, &record.rect, TRUE);
  }
  // The result is the earlier visibility, not success: showing a hidden window returns FALSE.
  return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  bool visible = false;
  HWND parent = nullptr;
  // Climbs from the window to its top-level window and stops at the first hidden one, so a child
  // with WS_VISIBLE in a hidden parent is not visible. Being minimized plays no part.
  do {
    visible = false;
    if (!Windows().With(hwnd, [&](SWindowRecord& record) {
          visible = (record.style & WS_VISIBLE) != 0;
          parent = record.parent;
        })) {
      return FALSE;
    }
    hwnd = parent;
  } while (visible && hwnd);
  return visible ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
  bool minimized = false;
  Windows().With(hwnd, [&](SWindowRecord& record) { minimized = (record.style & WS_MINIMIZE) != 0; });
  return minimized ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  bool wasDisabled = false;
  if (!Windows().With(hwnd, [&](SWindowRecord& record) {
        wasDisabled = (record.style & WS_DISABLED) != 0;
        record.style = enable ? record.style & ~WS_DISABLED : record.style | WS_DISABLED;
      })) {
    return FALSE;
  }
  // Equal values mean the state really changed: a window that was disabled is now enabled, or the
  // reverse. The cast turns a nonzero BOOL such as 2 into true before the comparison.
  if (wasDisabled == static_cast<bool>(enable)) InvalidateRect(hwnd, nullptr, TRUE);
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  bool enabled = false;
  Windows().With(hwnd, [&](SWindowRecord& record) { enabled = !(record.style & WS_DISABLED); });
  return enabled ? TRUE : FALSE;
}

BOOL SetForegroundWindow(HWND hwnd) {
  bool eligible = false;
  Windows().With(hwnd, [&](SWindowRecord& record) {
    // Hidden, minimized and dying windows are refused. An unknown handle leaves the flag false and
    // is refused as well.
    eligible = (record.style & WS_VISIBLE) && !(record.style & WS_MINIMIZE) && !record.destroying;
  });
  if (!eligible) return FALSE;
  Windows().SetForeground(hwnd);
  Windows().SetActive(hwnd);
  SetAttention(hwnd, false);
  return TRUE;
}

HWND GetForegroundWindow() { return Windows().GetForeground(); }

HWND SetActiveWindow(HWND hwnd) {
  bool eligible = false;
  // Only a top-level window of the calling thread can become active this way. Null therefore means
  // either a refusal or that no window was active before.
  Windows().With(hwnd, [&](SWindowRecord& record) { eligible = !record.parent && !record.destroying; });
  if (!eligible || !Windows().IsOwnWindow(hwnd)) return nullptr;
  const HWND previous = Windows().GetActive();
  Windows().SetActive(hwnd);
  SetAttention(hwnd, false);
  return previous;
}

HWND GetActiveWindow() { return Windows().GetActive(); }

BOOL FlashWindow(HWND hwnd, BOOL invert) {
  // The count rises on each call for a known window, whatever invert says.
  if (!Windows().With(hwnd, [](SWindowRecord& record) { ++record.flashCount; })) return FALSE;
  const bool active = Windows().GetActive() == hwnd;
  // The active window's caption flashes and that is all; another stays
  // marked until the person comes to it.
  if (invert && !active) SetAttention(hwnd, true);
  return active ? TRUE : FALSE;
}

UINT GetWindowFlashCount(HWND hwnd) {
  UINT count = 0;
  Windows().With(hwnd, [&](SWindowRecord& record) { count = record.flashCount; });
  return count;
}

BOOL IsWindowAskingAttention(HWND hwnd) {
  bool attention = false;
  Windows().With(hwnd, [&](SWindowRecord& record) { attention = record.attention; });
  return attention ? TRUE : FALSE;
}

void SetWindowFocusFromDesktop(HWND hwnd, bool focused) {
  if (!Windows().IsOwnWindow(hwnd)) return;
  if (focused) {
    SetForegroundWindow(hwnd);
    return;
  }
  // The roles are cleared only while this window still holds them. If another window gained focus
  // before this one's loss is reported, the newer holder keeps them.
  if (Windows().GetForeground() == hwnd) Windows().SetForeground(nullptr);
  if (Windows().GetActive() == hwnd) Windows().SetActive(nullptr);
}

HWND SetCapture(HWND hwnd) {
  const HWND before = GetCapture();
  // A window of another thread cannot take the capture, and the current holder keeps it.
  if (hwnd && !Windows().IsOwnWindow(hwnd)) return before;
  t_capture = hwnd;
  // The new holder is already stored, so a handler calling GetCapture sees it. Setting the same
  // window again sends nothing.
  if (before && before != hwnd) SendMessage(before, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return before;
}

BOOL ReleaseCapture() {
  // The holder, if there is one, gets WM_CAPTURECHANGED with a null new window.
  SetCapture(nullptr);
  return TRUE;
}

// A destroyed window counts as no capture, though its handle stays stored until the next
// SetCapture.
HWND GetCapture() { return t_capture && IsWindow(t_capture) ? t_capture : nullptr; }

#include "tray/TrayIcon.h"

#include <strings.h>

#include <cstring>

#include "tray/WindowThreadCheck.h"
#include "ui/Desktop.h"
#include "ui/Menu.h"
#include "ui/Paint.h"
#include "ui/WindowAttributes.h"
#include "ui/WindowGeometry.h"
#include "ui/WindowState.h"

namespace {

// The desktop's tray always takes icons with a state and a balloon, which
// the oldest shells lacked; the fields stay so that the state machine reads
// as it does there.
constexpr BOOL kTraySupported = TRUE;
constexpr BOOL kShellHasStateAndBalloon = TRUE;

constexpr LRESULT kIgnored = 0;
constexpr LRESULT kHandled = 1;

// The whole frame and every child are repainted when the window comes back.
constexpr UINT kShowRedrawFlags = RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME;

// Copies at most `size` - 1 bytes so the buffer always ends in a zero.
template <size_t N>
void CopyText(char (&buffer)[N], const char* text) {
  std::memset(buffer, 0, N);
  if (text) std::strncpy(buffer, text, N - 1);
}

// Loads the tray menu and hands its submenu to `use`; false when either is
// missing.
template <typename Use>
bool WithTrayMenu(UINT id, Use use) {
  HMENU menu = LoadMenu(nullptr, MAKEINTRESOURCE(static_cast<WORD>(id)));
  if (!menu) return false;
  HMENU popup = GetSubMenu(menu, 0);
  if (popup) use(popup);
  DestroyMenu(menu);
  return popup != nullptr;
}

bool IsMinimizeAnimationOn() {
  ANIMATIONINFO animation;
  animation.cbSize = sizeof(animation);
  SystemParametersInfo(SPI_GETANIMATION, sizeof(animation), &animation, 0);
  return animation.iMinAnimate != 0;
}

// A popup minimized by an alert comes back at its size: a desktop without a
// taskbar button for it offers no other way back.
void ShowAndActivate(HWND hwnd) {
  ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
  RedrawWindow(hwnd, nullptr, nullptr, kShowRedrawFlags);
  SetActiveWindow(hwnd);
  SetForegroundWindow(hwnd);
}

// The tray part of the taskbar window: the notify area, cut where the clock
// sits (above the icons on a vertical taskbar, beside them otherwise).
struct STrayWindowSearch {
  RECT rect{};
};

BOOL FindTrayParts(HWND child, LPARAM lParam) {
  auto* search = reinterpret_cast<STrayWindowSearch*>(lParam);
  char className[256] = {};
  GetClassName(child, className, sizeof(className));
  if (strcasecmp(className, "TrayNotifyWnd") == 0) {
    GetWindowRect(child, &search->rect);
    return TRUE;
  }
  if (strcasecmp(className, "TrayClockWClass") == 0) {
    RECT clock{};
    GetWindowRect(child, &clock);
    if (clock.bottom < search->rect.bottom - 5) {
      search->rect.top = clock.bottom;
    } else {
      search->rect.right = clock.left;
    }
    return FALSE;
  }
  return TRUE;
}

}  // namespace

CTrayIcon::CTrayIcon() : m_bShell5(kShellHasStateAndBalloon) { TaskbarCreatedMessage(); }

CTrayIcon::~CTrayIcon() { Delete(); }

UINT CTrayIcon::TaskbarCreatedMessage() {
  static const UINT message = RegisterWindowMessage(kTaskbarCreatedMessageName);
  return message;
}

BOOL CTrayIcon::Add(HWND hwnd, UINT callbackMessage, const char* tip, HICON icon, UINT id, BOOL hidden,
                    const char* balloonText, const char* balloonTitle, DWORD balloonFlags, UINT balloonTimeoutSeconds) {
  ZB_DCHECK_WINDOW_THREAD(hwnd);
  m_bTraySupported = kTraySupported;
  if (!m_bTraySupported) return FALSE;

  m_nid = NOTIFYICONDATA();
  m_nid.hWnd = hwnd;
  m_nid.uID = id;
  m_nid.hIcon = icon;
  m_nid.uCallbackMessage = callbackMessage;
  m_nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  CopyText(m_nid.szTip, tip);

  const bool balloon = m_bShell5 && balloonText && *balloonText;
  if (balloon) {
    m_nid.uFlags |= NIF_INFO;
    CopyText(m_nid.szInfo, balloonText);
    CopyText(m_nid.szInfoTitle, balloonTitle);
    m_nid.uTimeout = balloonTimeoutSeconds * 1000;
    m_nid.dwInfoFlags = balloonFlags;
  }

  m_bHidden = hidden;
  if (m_bShell5 && m_bHidden) {
    m_nid.uFlags = NIF_STATE;
    m_nid.dwState = NIS_HIDDEN;
    m_nid.dwStateMask = NIS_HIDDEN;
  }
  m_nCreationFlags = m_nid.uFlags;

  BOOL result = TRUE;
  if (!m_bHidden || m_bShell5) {
    result = NotifyShell(NIM_ADD);
    m_bRemoved = !result;
    m_bPending = !result;
  }
  // A later re-add must not show the balloon again.
  if (balloon) m_nid.szInfo[0] = '\0';
  return result;
}

BOOL CTrayIcon::Delete() {
  ZB_DCHECK_WINDOW_THREAD(m_nid.hWnd);
  m_bPending = FALSE;
  if (!m_bTraySupported || m_bRemoved) return TRUE;
  m_nid.uFlags = 0;
  if (NotifyShell(NIM_DELETE)) {
    m_bRemoved = TRUE;
    m_bHidden = TRUE;
  }
  return m_bRemoved;
}

void CTrayIcon::Readd() {
  ZB_DCHECK_WINDOW_THREAD(m_nid.hWnd);
  if (!m_bPending || m_bHidden) return;
  m_nid.uFlags = m_nCreationFlags;
  if (NotifyShell(NIM_ADD)) {
    m_bPending = FALSE;
    m_bRemoved = FALSE;
  }
}

void CTrayIcon::OnTaskbarCreated() {
  // The new taskbar holds none of the old icons: until the add succeeds the
  // icon is owed, and not in the tray.
  if (!m_bRemoved) {
    m_bPending = TRUE;
    m_bRemoved = TRUE;
  }
  Readd();
}

void CTrayIcon::OnSettingChange(WPARAM action) {
  if (action == SPI_SETWORKAREA) Readd();
}

BOOL CTrayIcon::SetDefaultItem(UINT item, BOOL byPosition) {
  if (m_nDefaultItem == item && m_bDefaultByPos == byPosition) return TRUE;
  m_nDefaultItem = item;
  m_bDefaultByPos = byPosition;
  return WithTrayMenu(m_nid.uID, [&](HMENU popup) { SetMenuDefaultItem(popup, item, byPosition); });
}

LRESULT CTrayIcon::OnIconMessage(WPARAM wParam, LPARAM lParam) {
  ZB_DCHECK_WINDOW_THREAD(m_nid.hWnd);
  if (wParam != m_nid.uID) return kIgnored;
  const HWND target = m_nid.hWnd;
  if (!target) return kIgnored;

  switch (static_cast<UINT>(lParam)) {
    case WM_RBUTTONUP: {
      const bool shown = WithTrayMenu(m_nid.uID, [&](HMENU popup) {
        SetMenuDefaultItem(popup, m_nDefaultItem, m_bDefaultByPos);
        POINT cursor{};
        GetCursorPos(&cursor);
        SetForegroundWindow(target);
        TrackPopupMenu(popup, TPM_LEFTALIGN, cursor.x, cursor.y, 0, target, nullptr);
        // The shell's menus close properly only once the owner has taken
        // another message after the menu.
        PostMessage(target, WM_NULL, 0, 0);
      });
      return shown ? kHandled : kIgnored;
    }
    case WM_LBUTTONDBLCLK: {
      SetForegroundWindow(target);
      UINT command = m_nDefaultItem;
      if (m_bDefaultByPos) {
        command = DefaultCommandAtPosition();
        if (command == 0) return kIgnored;
      }
      SendMessage(target, WM_COMMAND, command, 0);
      return kHandled;
    }
    default:
      return kHandled;
  }
}

BOOL CTrayIcon::NotifyShell(DWORD message) { return Shell_NotifyIcon(message, &m_nid); }

UINT CTrayIcon::DefaultCommandAtPosition() const {
  UINT command = 0;
  WithTrayMenu(m_nid.uID, [&](HMENU popup) { command = GetMenuItemID(popup, static_cast<int>(m_nDefaultItem)); });
  return command;
}

void GetTrayRect(RECT* rect) {
  if (HWND taskbar = FindWindow("Shell_TrayWnd", nullptr)) {
    STrayWindowSearch search;
    GetWindowRect(taskbar, &search.rect);
    EnumChildWindows(taskbar, FindTrayParts, reinterpret_cast<LPARAM>(&search));
    *rect = search.rect;
    return;
  }

  APPBARDATA appBar;
  appBar.cbSize = sizeof(appBar);
  if (SHAppBarMessage(ABM_GETTASKBARPOS, &appBar)) {
    const RECT& bar = appBar.rc;
    switch (appBar.uEdge) {
      case ABE_LEFT:
      case ABE_RIGHT:
        *rect = RECT{bar.left, bar.bottom - 100, bar.right, bar.bottom - 16};
        break;
      case ABE_TOP:
      case ABE_BOTTOM:
        *rect = RECT{bar.right - 100, bar.top, bar.right - 16, bar.bottom};
        break;
      default:
        // An edge the shell does not name leaves the rectangle as it was.
        break;
    }
    return;
  }

  RECT workArea{};
  SystemParametersInfo(SPI_GETWORKAREA, 0, &workArea, 0);
  *rect = RECT{workArea.right - 150, workArea.bottom - 30, workArea.right, workArea.bottom};
}

void AnimateToTray(HWND hwnd) {
  if (IsMinimizeAnimationOn()) {
    RECT from{};
    RECT to{};
    GetWindowRect(hwnd, &from);
    GetTrayRect(&to);
    DrawAnimatedRects(hwnd, IDANI_CAPTION, &from, &to);
  }
  ShowWindow(hwnd, SW_HIDE);
}

void ShowFromTray(HWND hwnd, BOOL minimized) {
  if (IsMinimizeAnimationOn() && !minimized) {
    RECT window{};
    RECT tray{};
    GetWindowRect(hwnd, &window);
    GetTrayRect(&tray);
    SetParent(hwnd, nullptr);
    DrawAnimatedRects(hwnd, IDANI_CAPTION, &tray, &window);
    ShowAndActivate(hwnd);
    return;
  }
  SetParent(hwnd, nullptr);
  if (minimized) {
    ShowWindow(hwnd, SW_MINIMIZE);
    SetForegroundWindow(hwnd);
    return;
  }
  ShowAndActivate(hwnd);
}

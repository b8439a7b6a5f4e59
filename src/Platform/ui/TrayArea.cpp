/*
 * Holds the tray's icons in one list and passes changes to them on to a desktop shell when one is
 * set. A change to the icons runs under m_shellMutex from start to end, but takes m_mutex only
 * while it touches the list. What the shell must hear is copied out first and told after m_mutex
 * is released, so a shell may read the tray from inside a call. GetShell locks m_mutex itself and
 * must not be called with it held.
 */
#include "ui/TrayArea.h"

#include <algorithm>
#include <cstring>

#include "ui/WindowState.h"

namespace {

// A fixed-size text field: up to its terminator, never past its end.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  // Looks at N - 1 bytes at most, so a 128-byte tip without a terminator gives 127 characters.
  return std::string(field, strnlen(field, N - 1));
}

}  // namespace

CTrayArea& CTrayArea::Get() {
  // Never destroyed: icons may be deleted while static destructors run.
  static CTrayArea* tray = new CTrayArea();
  return *tray;
}

// The pointer leads into m_icons: it is good only until the lock is released or an icon is added
// or erased.
CTrayArea::SIcon* CTrayArea::FindLocked(HWND hwnd, UINT id) {
  for (SIcon& icon : m_icons) {
    if (icon.hwnd == hwnd && icon.id == id) return &icon;
  }
  return nullptr;
}

// Overwrites just the flagged fields, so the same code fills a blank record for an add and patches
// a stored one for a modify.
void CTrayArea::Apply(const NOTIFYICONDATA& data, SIcon* icon) {
  if (data.uFlags & NIF_MESSAGE) icon->callbackMessage = data.uCallbackMessage;
  if (data.uFlags & NIF_ICON) icon->icon = data.hIcon;
  if (data.uFlags & NIF_TIP) icon->tip = FieldText(data.szTip);
  // dwStateMask says which state bits count: NIS_HIDDEN in dwState with a mask of 0 changes
  // nothing, and the mask with dwState 0 shows the icon again.
  if ((data.uFlags & NIF_STATE) && (data.dwStateMask & NIS_HIDDEN)) icon->hidden = (data.dwState & NIS_HIDDEN) != 0;
  // An empty text leaves the last balloon on record, title and flags included.
  if ((data.uFlags & NIF_INFO) && data.szInfo[0]) {
    icon->balloonText = FieldText(data.szInfo);
    icon->balloonTitle = FieldText(data.szInfoTitle);
    icon->balloonTimeout = data.uTimeout;
    icon->balloonFlags = data.dwInfoFlags;
  }
}

bool CTrayArea::Notify(DWORD message, const NOTIFYICONDATA& data) {
  // Held across the shell call too, so a shell must not change the tray's icons from inside
  // AddIcon, ModifyIcon or DeleteIcon: it would wait for its own caller.
  std::lock_guard<std::mutex> order(m_shellMutex);
  const std::shared_ptr<ITrayShell> shell = GetShell();
  // Read before the tray's lock: the window table has its own.
  const bool attention = message == NIM_ADD && IsWindowAskingAttention(data.hWnd);
  SIcon changed;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    SIcon* existing = FindLocked(data.hWnd, data.uID);
    switch (message) {
      case NIM_ADD:
        // Counted down before the other checks, so an add that would fail anyway, such as a
        // duplicate, uses up one of the failures as well.
        if (m_failingAdds > 0) {
          --m_failingAdds;
          return false;
        }
        if (existing || !IsWindow(data.hWnd)) return false;
        changed.hwnd = data.hWnd;
        changed.id = data.uID;
        Apply(data, &changed);
        changed.attention = attention;
        // With a shell the icon is kept only once the desktop took it.
        if (!shell) m_icons.push_back(changed);
        break;
      case NIM_MODIFY:
        if (!existing) return false;
        Apply(data, existing);
        changed = *existing;
        break;
      case NIM_DELETE:
        if (!existing) return false;
        // The pointer's distance from the start of the vector is the icon's index, which gives
        // erase its iterator.
        m_icons.erase(m_icons.begin() + (existing - m_icons.data()));
        break;
      default:
        return false;
    }
  }
  if (!shell) return true;
  switch (message) {
    case NIM_ADD: {
      // m_mutex is free during this call, yet no second add of the same icon can slip in before
      // the push_back, because m_shellMutex is still held.
      if (!shell->AddIcon(changed)) return false;
      std::lock_guard<std::mutex> lock(m_mutex);
      m_icons.push_back(changed);
      return true;
    }
    case NIM_MODIFY:
      shell->ModifyIcon(changed);
      return true;
    default:
      shell->DeleteIcon(data.hWnd, data.uID);
      return true;
  }
}

std::vector<CTrayArea::SIcon> CTrayArea::GetIcons() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_icons;
}

// A null `icon` only asks whether the icon is there; when it is not, `*icon` stays as it was.
bool CTrayArea::FindIcon(HWND hwnd, UINT id, SIcon* icon) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const SIcon& candidate : m_icons) {
    if (candidate.hwnd == hwnd && candidate.id == id) {
      if (icon) *icon = candidate;
      return true;
    }
  }
  return false;
}

void CTrayArea::FailNextAdds(int count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Replaces the count instead of adding to it; a negative count means no failures.
  m_failingAdds = std::max(0, count);
}

void CTrayArea::RecreateTaskbar() {
  // The icons go before the broadcast, so a window that adds its icon again on hearing the message
  // is not refused as a duplicate. Neither lock is held by then, since such a handler runs inside
  // the send on this thread.
  ForgetIcons();
  SendNotifyMessage(HWND_BROADCAST, RegisterWindowMessage(kTaskbarCreatedMessageName), 0, 0);
}

void CTrayArea::ForgetIcons() {
  std::lock_guard<std::mutex> order(m_shellMutex);
  std::vector<SIcon> gone;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    gone.swap(m_icons);
  }
  if (const std::shared_ptr<ITrayShell> shell = GetShell()) {
    for (const SIcon& icon : gone) shell->DeleteIcon(icon.hwnd, icon.id);
  }
}

bool CTrayArea::ClickIcon(HWND hwnd, UINT id, UINT mouseMessage) {
  UINT callback = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    SIcon* icon = FindLocked(hwnd, id);
    if (!icon || icon->hidden || icon->callbackMessage == 0) return false;
    callback = icon->callbackMessage;
  }
  // Posted after the lock is released, with the icon id as wParam and the mouse message as lParam.
  return PostMessage(hwnd, callback, id, static_cast<LPARAM>(mouseMessage)) != FALSE;
}

void CTrayArea::SetWindowAttention(HWND hwnd, bool attention) {
  std::lock_guard<std::mutex> order(m_shellMutex);
  std::vector<SIcon> changed;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (SIcon& icon : m_icons) {
      // Icons already in the wanted state are passed over, so repeating a call tells the shell
      // nothing.
      if (icon.hwnd != hwnd || icon.attention == attention) continue;
      icon.attention = attention;
      changed.push_back(icon);
    }
  }
  if (const std::shared_ptr<ITrayShell> shell = GetShell()) {
    for (const SIcon& icon : changed) shell->ModifyIcon(icon);
  }
}

void CTrayArea::Reset() {
  // Comes before the lock below because ForgetIcons takes both mutexes itself.
  ForgetIcons();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_failingAdds = 0;
}

void CTrayArea::SetShell(std::shared_ptr<ITrayShell> shell) {
  // Waits for a change in progress, so one change speaks to the same shell throughout.
  std::lock_guard<std::mutex> order(m_shellMutex);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_shell = std::move(shell);
}

std::shared_ptr<ITrayShell> CTrayArea::GetShell() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_shell;
}

BOOL Shell_NotifyIcon(DWORD message, NOTIFYICONDATA* data) {
  if (!data) return FALSE;
  return CTrayArea::Get().Notify(message, *data) ? TRUE : FALSE;
}

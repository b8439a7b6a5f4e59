// The tray area (the taskbar's notification area) and Shell_NotifyIcon.
// The headless tray keeps the icons it is given, with their tips, states,
// callback messages and balloons, and plays the shell's part for tests: it
// can be told to fail adds, it can restart as a re-created taskbar (every
// icon gone, every top-level window told with the registered
// "TaskbarCreated" message), and it delivers a person's clicks on an icon
// as the icon's callback message.
//
// A desktop shell (ITrayShell) can be set to show these icons to a person:
// it hears every add, change and delete, and may refuse an add when the
// desktop has no tray to show it in.
//
// Thread rules: any thread; the tray has its own lock. Windows hear the
// taskbar's re-creation on their own threads. The shell is told of changes
// one at a time, in the order they were made, never under the tray's lock.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/Icon.h"
#include "ui/Window.h"

constexpr DWORD NIM_ADD = 0x00000000;
constexpr DWORD NIM_MODIFY = 0x00000001;
constexpr DWORD NIM_DELETE = 0x00000002;

constexpr UINT NIF_MESSAGE = 0x00000001;
constexpr UINT NIF_ICON = 0x00000002;
constexpr UINT NIF_TIP = 0x00000004;
constexpr UINT NIF_STATE = 0x00000008;
constexpr UINT NIF_INFO = 0x00000010;

constexpr DWORD NIS_HIDDEN = 0x00000001;

constexpr DWORD NIIF_NONE = 0x00000000;
constexpr DWORD NIIF_INFO = 0x00000001;
constexpr DWORD NIIF_WARNING = 0x00000002;
constexpr DWORD NIIF_ERROR = 0x00000003;

// The name under which the shell announces a new taskbar.
inline constexpr const char* kTaskbarCreatedMessageName = "TaskbarCreated";

struct NOTIFYICONDATA {
  DWORD cbSize = sizeof(NOTIFYICONDATA);
  HWND hWnd = nullptr;
  UINT uID = 0;
  UINT uFlags = 0;
  UINT uCallbackMessage = 0;
  HICON hIcon = nullptr;
  char szTip[128] = {};
  DWORD dwState = 0;
  DWORD dwStateMask = 0;
  char szInfo[256] = {};
  UINT uTimeout = 0;  // the balloon's time-out in milliseconds
  char szInfoTitle[64] = {};
  DWORD dwInfoFlags = 0;
};

class ITrayShell;

class CTrayArea {
 public:
  struct SIcon {
    HWND hwnd = nullptr;
    UINT id = 0;
    UINT callbackMessage = 0;
    HICON icon = nullptr;
    std::string tip;
    bool hidden = false;
    // The icon's window asks for the person's attention (WindowState.h),
    // so the icon does too.
    bool attention = false;
    std::string balloonText;  // the last balloon asked for
    std::string balloonTitle;
    UINT balloonTimeout = 0;
    DWORD balloonFlags = 0;
  };

  // The process's tray.
  static CTrayArea& Get();

  // NIM_ADD (fails for an icon already there, a window that does not
  // exist, or an add told to fail), NIM_MODIFY and NIM_DELETE (fail for an
  // icon that is not there). Only the fields named by uFlags are taken.
  bool Notify(DWORD message, const NOTIFYICONDATA& data);

  std::vector<SIcon> GetIcons() const;
  bool FindIcon(HWND hwnd, UINT id, SIcon* icon) const;

  // The next `count` adds fail, as when the shell is busy or not there.
  void FailNextAdds(int count);
  // The taskbar is re-created: the tray holds no icon any more, and every
  // top-level window gets the "TaskbarCreated" message.
  void RecreateTaskbar();
  // A person's mouse action on a shown icon: its window is posted the
  // callback message with the icon id and `mouseMessage` (WM_RBUTTONUP,
  // WM_LBUTTONDBLCLK, ...). False for an unknown or hidden icon, or an icon
  // without a callback message.
  bool ClickIcon(HWND hwnd, UINT id, UINT mouseMessage);
  // No icons, no failures to come (the shell stays).
  void Reset();
  // The window layer: `hwnd` began or stopped asking for attention; its
  // icons follow, and the shell hears of each that changed.
  void SetWindowAttention(HWND hwnd, bool attention);

  // Shows the icons on a desktop from now on; null goes back to the
  // headless tray alone. Icons already there are not handed over: a shell
  // set later announces itself with RecreateTaskbar.
  void SetShell(std::shared_ptr<ITrayShell> shell);

 private:
  CTrayArea() = default;
  // With m_mutex held.
  SIcon* FindLocked(HWND hwnd, UINT id);
  static void Apply(const NOTIFYICONDATA& data, SIcon* icon);

  std::shared_ptr<ITrayShell> GetShell() const;
  // Empties the tray, telling the shell of each icon that goes.
  void ForgetIcons();

  // m_shellMutex keeps the shell's calls in the order of the changes; it is
  // taken before m_mutex, never after.
  std::mutex m_shellMutex;
  // m_mutex guards everything below.
  mutable std::mutex m_mutex;
  std::vector<SIcon> m_icons;
  int m_failingAdds = 0;
  std::shared_ptr<ITrayShell> m_shell;
};

// What shows the tray's icons on a desktop (the session bus's tray). Its
// calls come with the tray's shell order kept and its lock not held.
class ITrayShell {
 public:
  virtual ~ITrayShell() = default;
  // A new icon; false refuses it (the desktop shows no tray now), and the
  // add fails.
  virtual bool AddIcon(const CTrayArea::SIcon& icon) = 0;
  // The icon's record after a change.
  virtual void ModifyIcon(const CTrayArea::SIcon& icon) = 0;
  // The icon is gone from the tray (deleted, or the taskbar re-created).
  virtual void DeleteIcon(HWND hwnd, UINT id) = 0;
};

BOOL Shell_NotifyIcon(DWORD message, NOTIFYICONDATA* data);

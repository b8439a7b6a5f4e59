// CTrayIcon: the service's icon in the taskbar's notification area. It is
// only ever added and deleted, never modified, so its image and tip stay
// those of its creation. A right click shows the tray menu (menu resource
// 202, whose one submenu holds the commands), a double click sends the
// menu's default command to the owner window, and an add the shell refused,
// or that a re-created taskbar lost, is owed and retried when the taskbar
// comes back or the work area changes.
//
// The owner window routes its tray callback message to OnIconMessage, the
// "TaskbarCreated" message to OnTaskbarCreated and WM_SETTINGCHANGE to
// OnSettingChange.
//
// Beside the class: finding the notification area on the screen and
// animating a window into it and out of it.
//
// Main thread only (the owner window's thread).
#pragma once

#include "ui/TrayArea.h"

class CTrayIcon {
 public:
  CTrayIcon();
  CTrayIcon(const CTrayIcon&) = delete;
  CTrayIcon& operator=(const CTrayIcon&) = delete;
  // Deletes the icon from the tray.
  virtual ~CTrayIcon();

  // The message the shell broadcasts when it re-creates the taskbar.
  static UINT TaskbarCreatedMessage();

  // Adds the icon for `hwnd`. The tip is cut to 127 bytes, the balloon text
  // to 255 and its title to 63. A failed add is not reported to anyone but
  // the result: the add is then owed and retried by OnTaskbarCreated and
  // OnSettingChange.
  BOOL Add(HWND hwnd, UINT callbackMessage, const char* tip, HICON icon, UINT id, BOOL hidden = FALSE,
           const char* balloonText = nullptr, const char* balloonTitle = nullptr, DWORD balloonFlags = NIIF_NONE,
           UINT balloonTimeoutSeconds = 10);
  // Takes the icon out of the tray; TRUE when it is not there afterwards.
  BOOL Delete();
  // Adds the icon again when an add is owed (and it was not created hidden).
  void Readd();

  void OnTaskbarCreated();
  // A work-area change (SPI_SETWORKAREA) retries an owed add.
  void OnSettingChange(WPARAM action);

  // The menu's default item: a position when `byPosition`, else a command
  // id. Applied to the menu each time it is shown. FALSE when the menu
  // resource has no submenu.
  BOOL SetDefaultItem(UINT item, BOOL byPosition);

  // The owner's tray callback: wParam the icon id, lParam the mouse message.
  // 0 for another icon or when nothing was done, 1 otherwise.
  virtual LRESULT OnIconMessage(WPARAM wParam, LPARAM lParam);

  bool IsInTray() const { return !m_bRemoved; }
  bool IsAddPending() const { return m_bPending; }

 private:
  BOOL NotifyShell(DWORD message);
  // The command id at the menu's default position; 0 when the menu does not
  // load.
  UINT DefaultCommandAtPosition() const;

  NOTIFYICONDATA m_nid{};
  BOOL m_bTraySupported = FALSE;
  BOOL m_bHidden = TRUE;
  BOOL m_bRemoved = TRUE;
  BOOL m_bPending = FALSE;
  const BOOL m_bShell5;
  UINT m_nDefaultItem = 0;
  BOOL m_bDefaultByPos = TRUE;
  UINT m_nCreationFlags = 0;
};

// The screen rectangle of the notification area: the "Shell_TrayWnd"
// window's tray part when that window exists, else a strip near the end of
// the taskbar the shell reports, else the bottom-right corner of the work
// area.
void GetTrayRect(RECT* rect);
// Hides the window, with the caption animating into the tray when minimize
// animation is on.
void AnimateToTray(HWND hwnd);
// Shows the window as a top-level window: minimized without animation, or
// restored with the caption animating out of the tray when minimize
// animation is on.
void ShowFromTray(HWND hwnd, BOOL minimized);

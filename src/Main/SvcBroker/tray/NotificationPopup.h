// CNotificationPopup: the service's only window, a hidden modeless dialog
// that owns the tray icon, keeps the news about other members' activity
// (a deleted loop, a new photo, new comments, a new member), tells the user
// by flashing or by showing itself minimized, and opens the player at the
// entry the user double-clicks. The tray menu's commands arrive here: open
// the player, show the popup, exit the server.
//
// The server module creates it at start-up (CreatePopupWindow) and, at
// shutdown, destroys its window (DestroyPopupWindow) before deleting it;
// the broker's notifiers add items through INotificationSink.
//
// Main thread only: items come from posted event calls that the main loop
// runs, and the store reads use the main thread's database connection.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "broker/NotificationSink.h"
#include "tray/NotificationList.h"
#include "tray/PlayerAutomation.h"
#include "tray/PopupAdSlot.h"
#include "tray/TrayIcon.h"
#include "ui/Dialog.h"
#include "ui/HyperLink.h"

class CNotificationPopup : public CWindowObject, public CTrayIcon, public INotificationSink {
 public:
  static constexpr UINT kTrayIconId = 202;
  static constexpr int kScreenMargin = 20;

  // `adService` (the broker's store, may be null) and whatever `exitServer`
  // reaches outlive the popup. `exitServer` ends the server as the tray
  // menu's Exit asks.
  CNotificationPopup(CServiceBrokerImpl* adService, std::function<void()> exitServer);
  // Destroys the window if it still exists, then the tray icon goes.
  ~CNotificationPopup() override;

  // The sponsored corner; set before CreatePopupWindow. Without one the
  // corner stays empty.
  void SetAdSlot(std::unique_ptr<IPopupAdSlot> slot) { m_adSlot = std::move(slot); }

  // Creates the hidden window (which adds the tray icon); false on failure.
  // The second form takes the dialog NotificationPopupDialog gave, which
  // may have been laid out on another thread.
  bool CreatePopupWindow();
  bool CreatePopupWindow(const DialogTemplate& dialog);

  // INotificationSink
  void AddLoopDeletedItem(ULONG loop, const std::string& caption, const std::string& ownerName) override;
  void AddNewPhotoItem(ULONG loop, ULONG frame) override;
  void AddNewCommentItem(ULONG loop, ULONG comment) override;
  void AddNewMemberItem(ULONG loop, ULONG member) override;
  void ReloadSettings() override;
  void DestroyPopupWindow() override;

  // Adds an entry at the top of the list and alerts the user when the
  // settings ask for it. `time` is in seconds since 1970.
  void AddItem(int kind, const std::string& name, const std::string& message, LONG time, ULONG firstId, ULONG secondId);
  void ClearItems();

  // `time` in the user's short date and time formats; empty when it cannot
  // be converted.
  static std::string FormatTime(LONG time);

  const CNotificationList& GetList() const { return m_list; }
  // The "Click Here" link under the sponsored picture.
  const CHyperLink& GetLink() const { return m_link; }
  bool GetNotifyUpdates() const { return m_bNotifyUpdates; }
  int GetMinimumMessageCount() const { return m_nMinimumMessageCount; }

  // The pause between the two flashes of an alert; tests set 0.
  void SetFlashPauseForTesting(DWORD milliseconds) { m_flashPauseMs = milliseconds; }

  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  void OnInitDialog();
  void SetWindowIcons();
  void PlaceAtScreenCorner();
  void ReadSettings();
  // Whether this item alerts the user, counting it toward the minimum.
  bool CountTowardAlert();
  void Alert();
  void OnCommand(WORD id, WORD code);
  void OnDestroy();
  void HideToTray();
  void RequestAd();
  void OnAdReady();

  void OnItemDoubleClick();
  void OnOpenPlayer();
  void OpenPhoto(ULONG loop, ULONG frame);
  void OpenComments(ULONG loop, ULONG frame);
  void OpenLoop(ULONG loop);
  // Calls the player; "Unable to open the photo" when a call it made fails.
  void OpenInPlayer(EPlayerDispId id, std::initializer_list<ULONG> arguments);
  // A fresh connection to the player, or null after telling the user why.
  ComPtr<IDispatch> GetPlayer();
  void ShowMessage(const std::string& text);

  CNotificationList m_list;
  CHyperLink m_link;
  std::unique_ptr<IPopupAdSlot> m_adSlot;
  bool m_bNotifyUpdates = true;
  int m_nMinimumMessageCount = -1;
  int m_nCounter = 0;
  const std::string m_strNewPhotoFormat;
  CServiceBrokerImpl* const m_pAdService;  // not owned
  const std::function<void()> m_exitServer;
  HICON m_bigIcon = nullptr;    // owned
  HICON m_smallIcon = nullptr;  // owned
  DWORD m_flashPauseMs = 50;
};

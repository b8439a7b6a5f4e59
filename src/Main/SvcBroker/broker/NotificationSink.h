// INotificationSink: what the server module and the broker's notifiers need
// of the tray's notification popup. The popup (the tray issue's
// CNotificationPopup) implements it; the module owns that object through this
// interface and deletes it at shutdown, and the broker's Notify operations add
// news items through `g_pNotificationPopup`.
//
// Keeping the seam this narrow lets the host start, notify and shut down
// before the popup exists, and keeps the broker free of window code.
//
// COM (main) thread only: the popup is a window of that thread.
#pragma once

#include <string>

#include "win32/WinTypes.h"

class INotificationSink {
 public:
  // Deleting the popup removes its tray icon. Its window must already be
  // destroyed (DestroyPopupWindow).
  virtual ~INotificationSink() = default;

  // News items. The popup builds each item itself from the ids; the texts
  // of a deleted loop are copied, since the loop's row is already gone.
  virtual void AddLoopDeletedItem(ULONG loop, const std::string& caption, const std::string& ownerName) = 0;
  virtual void AddNewPhotoItem(ULONG loop, ULONG frame) = 0;
  virtual void AddNewCommentItem(ULONG loop, ULONG comment) = 0;
  virtual void AddNewMemberItem(ULONG loop, ULONG member) = 0;

  // Re-reads the popup's settings after the player changed them.
  virtual void ReloadSettings() = 0;

  // Destroys the popup's window when it has one: empties the news list and
  // stops the ad worker, waiting for its thread to end.
  virtual void DestroyPopupWindow() = 0;
};

// The tray popup for the broker's notifiers; null until the popup's window
// exists, and set to null first thing at shutdown, so a late event finds no
// popup rather than a destroyed one. Main thread only.
extern INotificationSink* g_pNotificationPopup;

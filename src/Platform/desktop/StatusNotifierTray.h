// CStatusNotifierTray: the tray area's desktop shell on the user's session
// bus. Each icon the tray takes becomes a StatusNotifierItem
// (CStatusNotifierItem) registered with the session's
// org.kde.StatusNotifierWatcher, which the panel's tray host reads.
//
// The watcher plays the taskbar's part:
//   - no watcher: an add is refused, as a shell that is not there refuses
//     it, and the icon's owner keeps its add pending;
//   - the watcher goes away: the icons are no longer shown; nothing else
//     changes until one comes back;
//   - a watcher comes (back): the tray is re-created (every icon forgotten,
//     every top-level window told "TaskbarCreated"), so owners add their
//     icons again and each is registered with the new watcher.
//
// Thread rules: the thread that calls Start, whose message loop serves the
// connection. Icons are shown only for windows of that thread (their menu is
// read from the window at once); an add from another thread is refused.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/StatusNotifierItem.h"
#include "ipc/BusLoopHook.h"
#include "ui/TrayArea.h"

class CStatusNotifierTray : public ITrayShell {
 public:
  // Receives one line for each change of the desktop's tray worth a log
  // line (no session bus, no watcher, a watcher that went or came back).
  using LogFunction = std::function<void(const std::string& line)>;

  static constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

  explicit CStatusNotifierTray(LogFunction log);
  CStatusNotifierTray(const CStatusNotifierTray&) = delete;
  CStatusNotifierTray& operator=(const CStatusNotifierTray&) = delete;
  ~CStatusNotifierTray() override;

  // Connects to the session bus, serves it from this thread's loop and
  // looks for the watcher. False (and a log line) without a session bus.
  bool Start();
  // Takes every item off the bus and closes the connection.
  void Stop();
  bool HasWatcher() const { return !m_watcherOwner.empty(); }

  // ITrayShell
  bool AddIcon(const CTrayArea::SIcon& icon) override;
  void ModifyIcon(const CTrayArea::SIcon& icon) override;
  void DeleteIcon(HWND hwnd, UINT id) override;

 private:
  bool IsOwnThread() const;
  std::string AskWatcherOwner();
  void OnWatcherOwnerChanged(const std::string& owner);
  void Register(const CStatusNotifierItem& item);

  static int OnNameOwnerChanged(sd_bus_message* signal, void* self, sd_bus_error* error);
  static int OnRegisterReply(sd_bus_message* reply, void* self, sd_bus_error* error);

  const LogFunction m_log;
  DWORD m_threadId = 0;
  sd_bus* m_bus = nullptr;  // owned; null before Start and after Stop
  CBusLoopHook m_hook;
  sd_bus_slot* m_watchSlot = nullptr;
  std::string m_watcherOwner;  // the watcher's unique name; empty while there is none
  std::vector<std::unique_ptr<CStatusNotifierItem>> m_items;
  unsigned m_nextSerial = 1;
};

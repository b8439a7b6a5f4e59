// CTrayMenuExport: a tray icon's menu on the session bus, over the
// com.canonical.dbusmenu interface that tray hosts show beside an item.
//
// The menu shown is the one the icon's window shows on a right click: when a
// host asks for the layout, the window is sent the icon's right-click
// message while a menu hook takes the menu it tracks and dismisses it. So the
// host sees the window's own items, its default entry among them (marked
// with the "x-default" property, since the protocol has no bold entry), and
// a host's click on an entry reaches the window as WM_COMMAND with the
// entry's command, as a choice in the window's own menu would.
//
// Thread rules: the thread of the icon's window, whose loop serves the bus.
#pragma once

#include <systemd/sd-bus.h>

#include <string>
#include <vector>

#include "desktop/BusProperties.h"
#include "ui/Menu.h"

class CTrayMenuExport {
 public:
  // Serves the menu of `window`'s icon `iconId` at `path` on `bus`
  // (borrowed: it outlives this object).
  CTrayMenuExport(sd_bus* bus, std::string path, HWND window, UINT iconId, UINT callbackMessage);
  CTrayMenuExport(const CTrayMenuExport&) = delete;
  CTrayMenuExport& operator=(const CTrayMenuExport&) = delete;
  ~CTrayMenuExport();

  bool IsExported() const { return m_slot != nullptr; }
  const std::string& GetPath() const { return m_path; }
  void SetCallbackMessage(UINT callbackMessage) { m_callbackMessage = callbackMessage; }

 private:
  // One entry; id 0 is the root, the others number the entries in order.
  struct SEntry {
    int32_t id = 0;
    UINT command = 0;
    std::string label;
    bool separator = false;
    bool enabled = true;
    bool isDefault = false;
    std::vector<SEntry> children;
  };

  // Asks the window for its menu again; true when it differs from the last
  // one (the revision then moves on).
  bool Refresh();
  std::vector<SEntry> CaptureWindowMenu() const;
  static std::vector<SEntry> ReadMenu(HMENU menu, int32_t* nextId);
  const SEntry* Find(int32_t id) const;
  static const SEntry* FindIn(const SEntry& entry, int32_t id);
  static BusProperties PropertiesOf(const SEntry& entry);
  // Deliver the chosen entry to the window.
  bool Choose(int32_t id) const;

  int AppendLayout(sd_bus_message* reply, const SEntry& entry, int depth, const std::vector<std::string>& names) const;

  // com.canonical.dbusmenu
  static int OnGetLayout(sd_bus_message* call, void* self, sd_bus_error* error);
  static int OnGetGroupProperties(sd_bus_message* call, void* self, sd_bus_error* error);
  static int OnGetProperty(sd_bus_message* call, void* self, sd_bus_error* error);
  static int OnEvent(sd_bus_message* call, void* self, sd_bus_error* error);
  static int OnEventGroup(sd_bus_message* call, void* self, sd_bus_error* error);
  static int OnAboutToShow(sd_bus_message* call, void* self, sd_bus_error* error);
  static int OnAboutToShowGroup(sd_bus_message* call, void* self, sd_bus_error* error);

  sd_bus* const m_bus;  // Not owned.
  const std::string m_path;
  const HWND m_window;
  const UINT m_iconId;
  UINT m_callbackMessage;
  SEntry m_root;
  uint32_t m_revision = 1;
  sd_bus_slot* m_slot = nullptr;
};

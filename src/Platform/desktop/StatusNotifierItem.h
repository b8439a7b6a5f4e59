// CStatusNotifierItem: one tray icon on the session bus as an
// org.kde.StatusNotifierItem, with its menu (CTrayMenuExport) beside it.
//
// The item shows the icon's pixels as ARGB32 pixmaps, its tip as the title
// and tooltip, its hidden state as the "Passive" status, and the attention
// its window asks for as the "NeedsAttention" status with the attention
// icon (the icon with a badge); a change announces itself with NewIcon,
// NewAttentionIcon, NewTitle, NewToolTip or NewStatus. A host's
// Activate (a left click on the item) is the icon's double click, and
// ContextMenu its right click: both reach the icon's window as its callback
// message, as the tray area delivers a person's clicks.
//
// Thread rules: the thread whose loop serves the bus, which is the icon
// window's thread.
#pragma once

#include <systemd/sd-bus.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/BusProperties.h"
#include "desktop/TrayMenuExport.h"
#include "ui/TrayArea.h"

class CStatusNotifierItem {
 public:
  // Exports the item for `icon` at `path`, its menu at `path`/Menu, on `bus`
  // (borrowed: it outlives this object).
  CStatusNotifierItem(sd_bus* bus, std::string path, const CTrayArea::SIcon& icon);
  CStatusNotifierItem(const CStatusNotifierItem&) = delete;
  CStatusNotifierItem& operator=(const CStatusNotifierItem&) = delete;
  ~CStatusNotifierItem();

  bool IsExported() const { return m_slot != nullptr && m_menu.IsExported(); }
  const std::string& GetPath() const { return m_path; }
  bool IsFor(HWND hwnd, UINT id) const { return m_icon.hwnd == hwnd && m_icon.id == id; }

  // Takes the icon's new record and signals what changed.
  void Update(const CTrayArea::SIcon& icon);

 private:
  const char* GetStatus() const { return m_icon.hidden ? "Passive" : m_icon.attention ? "NeedsAttention" : "Active"; }
  void Emit(const char* signal);

  // org.kde.StatusNotifierItem
  static int GetProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                         sd_bus_message* reply, void* self, sd_bus_error* error);
  static int OnActivate(sd_bus_message* call, void* self, sd_bus_error* error);
  static int OnContextMenu(sd_bus_message* call, void* self, sd_bus_error* error);
  static int OnIgnoredCall(sd_bus_message* call, void* self, sd_bus_error* error);

  sd_bus* const m_bus;  // Not owned.
  const std::string m_path;
  CTrayArea::SIcon m_icon;
  std::vector<SIconPixmap> m_pixmaps;           // of m_icon.icon, taken when it was set
  std::vector<SIconPixmap> m_attentionPixmaps;  // the same with the badge
  CTrayMenuExport m_menu;
  sd_bus_slot* m_slot = nullptr;
};

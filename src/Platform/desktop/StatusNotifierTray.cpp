/*
 * Puts tray icons on the session bus and keeps them in step with the watcher that owns the
 * well-known name. Start opens the connection, subscribes to owner changes, hooks the bus into the
 * calling thread's loop and then asks who owns the name now. m_watcherOwner holds the answer and
 * gates AddIcon. A later owner change updates it and, if there is a new owner, re-creates the
 * taskbar so that icons are added afresh. Outside the thread that ran Start, the three ITrayShell
 * calls do nothing.
 */
#include "desktop/StatusNotifierTray.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstring>

#include "win32/Thread.h"

namespace {

constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kWatcherInterface[] = "org.kde.StatusNotifierWatcher";
// Items are registered by object path: the watcher takes the sender's
// unique name with it, so one connection serves any number of icons.
constexpr char kItemPathPrefix[] = "/StatusNotifierItem/Icon";

// Accepts either sign, since sd-bus calls return negative errno values: -EIO becomes EIO before
// strerror sees it.
std::string BusErrorText(int r) { return std::strerror(r < 0 ? -r : r); }

}  // namespace

CStatusNotifierTray::CStatusNotifierTray(LogFunction log) : m_log(std::move(log)) {}

CStatusNotifierTray::~CStatusNotifierTray() { Stop(); }

bool CStatusNotifierTray::Start() {
  if (m_bus) return true;
  m_threadId = GetCurrentThreadId();
  int r = sd_bus_open_user(&m_bus);
  if (r >= 0) {
    // Heard before the first look, so a watcher that starts in between is
    // not missed.
    const std::string rule = std::string("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',") +
                             "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" + kWatcherName + "'";
    r = sd_bus_add_match(m_bus, &m_watchSlot, rule.c_str(), OnNameOwnerChanged, this);
  }
  // A failed Attach gives no errno, so -EIO stands in for one and shares the failure path below.
  if (r >= 0 && !m_hook.Attach(m_bus, [this] { return ServeBusNow(m_bus) >= 0; })) r = -EIO;
  if (r < 0) {
    if (m_log) m_log("No session bus for the tray icon (" + BusErrorText(r) + "): it stays off the desktop");
    Stop();
    return false;
  }
  m_watcherOwner = AskWatcherOwner();
  if (m_watcherOwner.empty() && m_log) {
    m_log("No StatusNotifierWatcher on the session bus: the tray icon shows once one starts");
  }
  return true;
}

// Items go first because they borrow m_bus. The unref calls return null, so the members are
// cleared and a second Stop, such as the destructor's after a failed Start, finds nothing to
// release.
void CStatusNotifierTray::Stop() {
  m_items.clear();
  m_hook.Detach();
  m_watchSlot = sd_bus_slot_unref(m_watchSlot);
  if (m_bus) m_bus = sd_bus_flush_close_unref(m_bus);
  m_watcherOwner.clear();
}

bool CStatusNotifierTray::IsOwnThread() const { return m_bus && GetCurrentThreadId() == m_threadId; }

// Blocks for the bus daemon's answer. An empty result means either no owner or a failed call;
// Start treats both as no watcher.
std::string CStatusNotifierTray::AskWatcherOwner() {
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  std::string owner;
  const char* name = nullptr;
  if (sd_bus_call_method(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                         &error, &reply, "s", kWatcherName) >= 0 &&
      sd_bus_message_read(reply, "s", &name) >= 0) {
    owner = name;
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return owner;
}

bool CStatusNotifierTray::AddIcon(const CTrayArea::SIcon& icon) {
  if (!IsOwnThread() || !HasWatcher()) return false;
  if (GetWindowThreadProcessId(icon.hwnd, nullptr) != m_threadId) return false;
  // The serial rises with each attempt and is not reused, so the first item is Icon1 and one added
  // after a watcher restart gets a fresh path.
  auto item = std::make_unique<CStatusNotifierItem>(m_bus, kItemPathPrefix + std::to_string(m_nextSerial++), icon);
  if (!item->IsExported()) return false;
  Register(*item);
  m_items.push_back(std::move(item));
  CBusLoopHook::Refresh(m_bus);
  return true;
}

void CStatusNotifierTray::ModifyIcon(const CTrayArea::SIcon& icon) {
  if (!IsOwnThread()) return;
  for (const auto& item : m_items) {
    if (item->IsFor(icon.hwnd, icon.id)) item->Update(icon);
  }
  CBusLoopHook::Refresh(m_bus);
}

void CStatusNotifierTray::DeleteIcon(HWND hwnd, UINT id) {
  if (!IsOwnThread()) return;
  // The watcher drops an item whose object is gone when the host next asks;
  // an item leaves no name on the bus to release.
  m_items.erase(std::remove_if(m_items.begin(), m_items.end(),
                               [&](const std::unique_ptr<CStatusNotifierItem>& item) { return item->IsFor(hwnd, id); }),
                m_items.end());
}

void CStatusNotifierTray::Register(const CStatusNotifierItem& item) {
  // Asynchronous, so the loop does not wait on the watcher; AddIcon returning true therefore does
  // not mean that the watcher accepted the item.
  sd_bus_call_method_async(m_bus, nullptr, kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
                           OnRegisterReply, this, "s", item.GetPath().c_str());
}

void CStatusNotifierTray::OnWatcherOwnerChanged(const std::string& owner) {
  const bool had = HasWatcher();
  // Stored before RecreateTaskbar, because AddIcon checks it when the owners add their icons
  // again.
  m_watcherOwner = owner;
  if (owner.empty()) {
    if (had && m_log) m_log("The StatusNotifierWatcher went away: the tray icon shows again when it comes back");
    return;
  }
  if (had && m_log) m_log("A new StatusNotifierWatcher took over: the tray icon is added again");
  if (!had && m_log) m_log("A StatusNotifierWatcher started: the tray icon is added");
  // A new watcher knows none of the old items: the taskbar was re-created.
  CTrayArea::Get().RecreateTaskbar();
}

int CStatusNotifierTray::OnNameOwnerChanged(sd_bus_message* signal, void* userdata, sd_bus_error*) {
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  if (sd_bus_message_read(signal, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
  if (std::strcmp(name, kWatcherName) != 0) return 0;
  // newOwner is empty when the name was given up without a successor.
  static_cast<CStatusNotifierTray*>(userdata)->OnWatcherOwnerChanged(newOwner);
  return 0;
}

int CStatusNotifierTray::OnRegisterReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* self = static_cast<CStatusNotifierTray*>(userdata);
  if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
    if (self->m_log) {
      // Falls back from the message to the error name to a fixed text. The item stays in m_items
      // either way.
      self->m_log(std::string("The StatusNotifierWatcher refused the tray icon: ") + (error->message ? error->message
                                                                                      : error->name
                                                                                          ? error->name
                                                                                          : "no reason given"));
    }
  }
  return 0;
}

#include "ui/Window.h"

#include <unistd.h>

#include <mutex>
#include <unordered_map>

#include "win32/Thread.h"

namespace {

struct WindowEntry {
  CWindowObject* object;  // Not owned: the object removes its entry first.
  DWORD threadId;
  bool visible = false;
  bool minimized = false;
};

// The process's windows by handle. Never destroyed: windows may be torn
// down from static destructors.
struct WindowTable {
  std::mutex mutex;
  std::unordered_map<HWND, WindowEntry> windows;
  uintptr_t nextHandle = 0x10;
  HWND foreground = nullptr;
};
WindowTable& Table() {
  static WindowTable* table = new WindowTable();
  return *table;
}

bool Lookup(HWND hwnd, WindowEntry* entry) {
  WindowTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.windows.find(hwnd);
  if (it == table.windows.end()) return false;
  *entry = it->second;
  return true;
}

// The window's object when the caller is its thread, else null.
CWindowObject* OwnWindow(HWND hwnd) {
  WindowEntry entry{};
  if (!Lookup(hwnd, &entry) || entry.threadId != GetCurrentThreadId()) return nullptr;
  return entry.object;
}

}  // namespace

LRESULT CallWindowObject(CWindowObject* window, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (window->ProcessWindowMessage(hwnd, message, wParam, lParam, result)) return result;
  return DefWindowProc(hwnd, message, wParam, lParam);
}

CWindowObject::~CWindowObject() {
  if (m_hwnd) Destroy();
  if (m_hwnd) {
    // Destroyed on a foreign thread: the entry must not outlive the object.
    WindowTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.windows.erase(m_hwnd);
    if (table.foreground == m_hwnd) table.foreground = nullptr;
  }
}

HWND CWindowObject::Create() {
  if (m_hwnd) return nullptr;
  GetThreadMessageQueue();  // posted messages need the thread's queue
  {
    WindowTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    m_hwnd = reinterpret_cast<HWND>(table.nextHandle);
    table.nextHandle += 0x10;
    table.windows[m_hwnd] = WindowEntry{this, GetCurrentThreadId()};
  }
  if (CallWindowObject(this, m_hwnd, WM_CREATE, 0, 0) == -1) {
    Destroy();
    return nullptr;
  }
  return m_hwnd;
}

BOOL CWindowObject::Destroy() {
  if (!m_hwnd || OwnWindow(m_hwnd) != this) return FALSE;
  const HWND hwnd = m_hwnd;
  CallWindowObject(this, hwnd, WM_DESTROY, 0, 0);
  GetThreadMessageQueue().KillWindowTimers(hwnd);
  WindowTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.windows.erase(hwnd);
  if (table.foreground == hwnd) table.foreground = nullptr;
  m_hwnd = nullptr;
  return TRUE;
}

BOOL CWindowObject::ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&) { return FALSE; }

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM, LPARAM) {
  if (message == WM_CLOSE) DestroyWindow(hwnd);
  return 0;
}

BOOL IsWindow(HWND hwnd) {
  WindowEntry entry{};
  return Lookup(hwnd, &entry) ? TRUE : FALSE;
}

BOOL DestroyWindow(HWND hwnd) {
  CWindowObject* window = OwnWindow(hwnd);
  return window ? window->Destroy() : FALSE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  WindowEntry entry{};
  if (!Lookup(hwnd, &entry)) return 0;
  if (processId) *processId = static_cast<DWORD>(::getpid());
  return entry.threadId;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CWindowObject* window = OwnWindow(hwnd);
  return window ? CallWindowObject(window, hwnd, message, wParam, lParam) : 0;
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostMessage(hwnd, message, wParam, lParam, nullptr);
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, PayloadDeleter deleter) {
  MSG msg;
  msg.hwnd = hwnd;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.pfnFreePayload = deleter;
  if (!hwnd) {
    // A null window posts a thread message to the caller, as on Win32.
    return PostToThreadQueue(GetCurrentThreadId(), msg);
  }
  WindowEntry entry{};
  if (!Lookup(hwnd, &entry)) {
    FreeMessagePayload(msg);
    return FALSE;
  }
  return PostToThreadQueue(entry.threadId, msg);
}

LRESULT DispatchMessage(MSG* msg) {
  if (!msg) return 0;
  LRESULT result = 0;
  if (msg->hwnd) {
    // A message for a window that is gone (or, wrongly, for another
    // thread's window) is dropped.
    if (CWindowObject* window = OwnWindow(msg->hwnd)) {
      result = CallWindowObject(window, msg->hwnd, msg->message, msg->wParam, msg->lParam);
    }
  }
  FreeMessagePayload(*msg);
  return result;
}

BOOL ShowWindow(HWND hwnd, int command) {
  if (!OwnWindow(hwnd)) return FALSE;
  bool wasVisible = false;
  bool nowVisible = false;
  {
    WindowTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    WindowEntry& entry = table.windows[hwnd];
    wasVisible = entry.visible;
    switch (command) {
      case SW_HIDE:
        entry.visible = false;
        break;
      case SW_SHOWMINIMIZED:
      case SW_MINIMIZE:
        entry.visible = true;
        entry.minimized = true;
        break;
      case SW_SHOWNORMAL:
      case SW_RESTORE:
        entry.visible = true;
        entry.minimized = false;
        break;
      default:  // SW_SHOW, SW_SHOWNA and the rest keep the minimized state
        entry.visible = true;
        break;
    }
    nowVisible = entry.visible;
    if (!nowVisible && table.foreground == hwnd) table.foreground = nullptr;
  }
  if (wasVisible != nowVisible) SendMessage(hwnd, WM_SHOWWINDOW, nowVisible ? TRUE : FALSE, 0);
  return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  WindowEntry entry{};
  return Lookup(hwnd, &entry) && entry.visible ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
  WindowEntry entry{};
  return Lookup(hwnd, &entry) && entry.minimized ? TRUE : FALSE;
}

BOOL SetForegroundWindow(HWND hwnd) {
  WindowTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (!table.windows.count(hwnd)) return FALSE;
  table.foreground = hwnd;
  return TRUE;
}

HWND GetForegroundWindow() {
  WindowTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.foreground;
}

/*
 * Keeps one locked table of window records for the whole process, reached through Get. A record
 * lives in m_windows under its handle, while m_order remembers creation order, which the searches
 * depend on. Add and Remove change both together and keep the parent's list of children in step;
 * Remove also clears the foreground and active handles when they name the window that goes. The
 * mutex is not recursive, so members that already hold it call IsShowingLocked, not IsShowing.
 */
#include "ui/WindowTable.h"

#include <algorithm>

#include "win32/Thread.h"

CWindowTable& CWindowTable::Get() {
  // Never destroyed: windows may be torn down from static destructors.
  static CWindowTable* table = new CWindowTable();
  return *table;
}

// Handles count up by 0x10 from 0x10 and are not given back, so a stale handle cannot come to name
// a newer window. The parent is read before the record is moved away.
HWND CWindowTable::Add(SWindowRecord record) {
  std::lock_guard<std::mutex> lock(m_mutex);
  HWND hwnd = reinterpret_cast<HWND>(m_nextHandle);
  m_nextHandle += 0x10;
  const HWND parent = record.parent;
  m_windows.emplace(hwnd, std::move(record));
  m_order.push_back(hwnd);
  auto it = m_windows.find(parent);
  if (parent && it != m_windows.end()) it->second.children.push_back(hwnd);
  return hwnd;
}

// The record is moved out to the caller, so what it owns is released after the lock is. Children
// of the removed window keep their records and their parent handle.
bool CWindowTable::Remove(HWND hwnd, SWindowRecord* removed) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_windows.find(hwnd);
  if (it == m_windows.end()) return false;
  *removed = std::move(it->second);
  m_windows.erase(it);
  m_order.erase(std::remove(m_order.begin(), m_order.end(), hwnd), m_order.end());
  auto parent = m_windows.find(removed->parent);
  if (removed->parent && parent != m_windows.end()) {
    std::vector<HWND>& siblings = parent->second.children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), hwnd), siblings.end());
  }
  if (m_foreground == hwnd) m_foreground = nullptr;
  if (m_active == hwnd) m_active = nullptr;
  return true;
}

bool CWindowTable::With(HWND hwnd, const std::function<void(SWindowRecord&)>& visit) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_windows.find(hwnd);
  if (it == m_windows.end()) return false;
  visit(it->second);
  return true;
}

bool CWindowTable::Copy(HWND hwnd, SWindowRecord* copy) {
  return With(hwnd, [copy](SWindowRecord& record) { *copy = record; });
}

// An unknown handle gives false. Only the thread id leaves the lock, and the comparison runs
// outside it.
bool CWindowTable::IsOwnWindow(HWND hwnd) {
  DWORD threadId = 0;
  return With(hwnd, [&](SWindowRecord& record) { threadId = record.threadId; }) && threadId == GetCurrentThreadId();
}

// The predicate runs under the lock and so must not call the table.
std::vector<HWND> CWindowTable::Find(const std::function<bool(HWND, const SWindowRecord&)>& match) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<HWND> found;
  for (HWND hwnd : m_order) {
    if (match(hwnd, m_windows.at(hwnd))) found.push_back(hwnd);
  }
  return found;
}

// Walks up from the window to its top-level ancestor. A missing ancestor counts as not showing,
// and WS_MINIMIZE is looked at only on the top-level window.
bool CWindowTable::IsShowingLocked(HWND hwnd) const {
  for (;;) {
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) return false;
    const SWindowRecord& record = it->second;
    if (!(record.style & WS_VISIBLE)) return false;
    if (!record.parent) return !(record.style & WS_MINIMIZE);
    hwnd = record.parent;
  }
}

bool CWindowTable::IsShowing(HWND hwnd) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return IsShowingLocked(hwnd);
}

HWND CWindowTable::FindPaintTarget(DWORD threadId, HWND only) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto needsPaint = [&](HWND hwnd) {
    auto it = m_windows.find(hwnd);
    return it != m_windows.end() && it->second.threadId == threadId && it->second.needsPaint &&
           !it->second.destroying && IsShowingLocked(hwnd);
  };
  for (HWND hwnd : m_order) {
    if (only && hwnd != only) continue;
    if (!needsPaint(hwnd)) continue;
    // Parents paint before their children, which draw over them.
    bool parentFirst = false;
    // The walk goes past clean ancestors: with a dirty grandparent, a clean parent and a dirty
    // child, the child still waits for the grandparent. When `only` is set, the order among
    // windows is ignored.
    HWND up = only ? nullptr : m_windows.at(hwnd).parent;
    while (up) {
      auto parent = m_windows.find(up);
      if (parent == m_windows.end()) break;
      if (needsPaint(up)) {
        parentFirst = true;
        break;
      }
      up = parent->second.parent;
    }
    if (!parentFirst) return hwnd;
  }
  return nullptr;
}

HWND CWindowTable::GetForeground() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_foreground;
}

void CWindowTable::SetForeground(HWND hwnd) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_foreground = hwnd;
}

HWND CWindowTable::GetActive() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_active;
}

void CWindowTable::SetActive(HWND hwnd) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_active = hwnd;
}

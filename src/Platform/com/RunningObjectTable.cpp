/*
 * Keeps objects under names in a map ordered by cookie, with one mutex around each access.
 * Register adds an entry that either owns a reference or just points at the object, lookups scan
 * from the oldest entry, and Revoke removes one by cookie. The active-object functions work on the
 * single process-wide table, with names built from the class's CLSID.
 */
#include "com/RunningObjectTable.h"

#include "com/Guid.h"

CRunningObjectTable::CRunningObjectTable() = default;
CRunningObjectTable::~CRunningObjectTable() = default;

CRunningObjectTable& CRunningObjectTable::Process() {
  // Never destroyed, for the same reason as the class table: registrations
  // may be revoked from static destructors.
  static CRunningObjectTable* table = new CRunningObjectTable();
  return *table;
}

std::string CRunningObjectTable::ActiveObjectName(REFCLSID clsid) { return "!" + GuidToString(clsid); }

HRESULT CRunningObjectTable::Register(DWORD flags, IUnknown* object, const std::string& name, DWORD* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!object || name.empty()) return E_INVALIDARG;
  Entry entry;
  entry.name = name;
  if (flags & ROTFLAGS_REGISTRATIONKEEPSALIVE) {
    // The ComPtr takes the table's own reference, which lasts until Revoke.
    entry.strong = object;
  } else {
    entry.weak = object;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  bool taken = false;
  // A duplicate name only changes the return code. The scan and the insertion share one lock, so
  // two threads registering the same name can't both be told they were first.
  for (const auto& [existingCookie, existing] : m_entries) {
    if (existing.name == name) taken = true;
  }
  const DWORD newCookie = m_nextCookie++;
  m_entries.emplace(newCookie, std::move(entry));
  *cookie = newCookie;
  return taken ? MK_S_MONIKERALREADYREGISTERED : S_OK;
}

HRESULT CRunningObjectTable::Revoke(DWORD cookie) {
  // Dropping the last reference runs the object's destructor, which may call back into this table;
  // under the lock that would deadlock, as the mutex is not recursive.
  ComPtr<IUnknown> released;  // released after the lock is let go
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(cookie);
    if (it == m_entries.end()) return E_INVALIDARG;
    released = std::move(it->second.strong);
    m_entries.erase(it);
  }
  return S_OK;
}

HRESULT CRunningObjectTable::IsRunning(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& [cookie, entry] : m_entries) {
    if (entry.name == name) return S_OK;
  }
  return S_FALSE;
}

HRESULT CRunningObjectTable::GetObject(const std::string& name, IUnknown** object) const {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Held until the reference is added, so a concurrent Revoke can't drop the table's reference in
  // between.
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& [cookie, entry] : m_entries) {
    if (entry.name != name) continue;
    *object = entry.Get();
    (*object)->AddRef();
    return S_OK;
  }
  return MK_E_UNAVAILABLE;
}

HRESULT RegisterActiveObject(IUnknown* object, REFCLSID clsid, DWORD flags, DWORD* cookie) {
  // The two flag sets have opposite senses: ACTIVEOBJECT_WEAK is the set bit 1, while in the table
  // bit 1 means strong. Passing the flags straight through would swap them.
  const DWORD rotFlags = (flags & ACTIVEOBJECT_WEAK) ? 0 : ROTFLAGS_REGISTRATIONKEEPSALIVE;
  return CRunningObjectTable::Process().Register(rotFlags, object, CRunningObjectTable::ActiveObjectName(clsid),
                                                 cookie);
}

HRESULT RevokeActiveObject(DWORD cookie, void* reserved) {
  (void)reserved;
  return CRunningObjectTable::Process().Revoke(cookie);
}

HRESULT GetActiveObject(REFCLSID clsid, void* reserved, IUnknown** object) {
  (void)reserved;
  return CRunningObjectTable::Process().GetObject(CRunningObjectTable::ActiveObjectName(clsid), object);
}

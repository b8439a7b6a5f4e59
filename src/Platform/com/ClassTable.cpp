/*
 * Finds class objects through three maps guarded by one mutex: program id to class id, class id to
 * cookie, and cookie to the registration that holds the reference. Register and Revoke change all
 * three under a single lock, so a lookup can follow the chain without meeting a gap. Calls into a
 * class object are made after the lock is released, on a counted pointer. The free functions at
 * the end forward to the one process-wide table.
 */
#include "com/ClassTable.h"

#include <algorithm>
#include <cctype>

CClassTable::CClassTable() = default;
CClassTable::~CClassTable() = default;

CClassTable& CClassTable::Process() {
  // Never destroyed: class objects may still be revoked by static
  // destructors of other objects at process exit.
  static CClassTable* table = new CClassTable();
  return *table;
}

std::string CClassTable::ProgIdKey(const std::string& progId) {
  std::string key = progId;
  // Folding the case makes "App.Thing" and "app.thing" the same key. The unsigned char parameter
  // matters because std::tolower is undefined for negative values.
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

HRESULT CClassTable::Register(REFCLSID clsid, IUnknown* classObject, const std::vector<std::string>& progIds,
                              DWORD context, DWORD flags, DWORD* cookie) {
  (void)context;
  (void)flags;
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!classObject) return E_INVALIDARG;
  Registration registration{clsid, ComPtr<IUnknown>(classObject), {}};
  for (const std::string& progId : progIds) {
    if (progId.empty()) return E_INVALIDARG;
    registration.progIdKeys.push_back(ProgIdKey(progId));
  }

  std::lock_guard<std::mutex> lock(m_mutex);
  // All conflicts are checked before the first change, so a refused registration leaves the maps
  // as they were. A program id given twice in the same list passes, as both write the same entry.
  if (m_byClsid.count(clsid)) return E_INVALIDARG;
  for (const std::string& key : registration.progIdKeys) {
    if (m_byProgId.count(key)) return E_INVALIDARG;
  }
  const DWORD newCookie = m_nextCookie++;
  for (const std::string& key : registration.progIdKeys) m_byProgId[key] = clsid;
  m_byClsid[clsid] = newCookie;
  // The registration is moved last, because the loop above still reads its keys.
  m_byCookie.emplace(newCookie, std::move(registration));
  *cookie = newCookie;
  return S_OK;
}

HRESULT CClassTable::Revoke(DWORD cookie) {
  // Dropping the last reference can run a destructor that calls back into this table, and the
  // mutex cannot be locked twice by one thread.
  ComPtr<IUnknown> released;  // released after the lock is let go
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_byCookie.find(cookie);
    if (it == m_byCookie.end()) return E_INVALIDARG;
    for (const std::string& key : it->second.progIdKeys) m_byProgId.erase(key);
    m_byClsid.erase(it->second.clsid);
    released = std::move(it->second.classObject);
    m_byCookie.erase(it);
  }
  return S_OK;
}

ComPtr<IUnknown> CClassTable::FindClassObject(REFCLSID clsid) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_byClsid.find(clsid);
  if (it == m_byClsid.end()) return nullptr;
  // The returned pointer takes its reference under the lock, so a Revoke on another thread cannot
  // destroy the object while the caller uses it.
  return m_byCookie.at(it->second).classObject;
}

HRESULT CClassTable::GetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  ComPtr<IUnknown> classObject = FindClassObject(clsid);
  if (!classObject) return REGDB_E_CLASSNOTREG;
  return classObject->QueryInterface(riid, object);
}

HRESULT CClassTable::CreateInstance(REFCLSID clsid, IUnknown* outer, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  ComPtr<IClassFactory> factory;
  HRESULT hr = GetClassObject(clsid, uuidof<IClassFactory>(), factory.ReleaseAndGetVoidAddress());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(outer, riid, object);
}

HRESULT CClassTable::ClsidFromProgId(const std::string& progId, CLSID* clsid) const {
  if (!clsid) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_mutex);
  // The key must be folded just as Register folds it, or names in mixed case would not be found.
  auto it = m_byProgId.find(ProgIdKey(progId));
  if (it == m_byProgId.end()) return REGDB_E_CLASSNOTREG;
  *clsid = it->second;
  return S_OK;
}

size_t CClassTable::GetRegistrationCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_byCookie.size();
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags, DWORD* cookie) {
  // No program ids are passed, so a class registered this way is found by its class id only.
  return CClassTable::Process().Register(clsid, classObject, {}, context, flags, cookie);
}

HRESULT CoRevokeClassObject(DWORD cookie) { return CClassTable::Process().Revoke(cookie); }

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID riid, void** object) {
  (void)context;
  (void)reserved;
  return CClassTable::Process().GetClassObject(clsid, riid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object) {
  (void)context;
  return CClassTable::Process().CreateInstance(clsid, outer, riid, object);
}

HRESULT CLSIDFromProgID(const char* progId, CLSID* clsid) {
  // This has to come before the call below, which builds a std::string from progId; doing that
  // from null is undefined.
  if (!progId) return E_INVALIDARG;
  return CClassTable::Process().ClsidFromProgId(progId, clsid);
}

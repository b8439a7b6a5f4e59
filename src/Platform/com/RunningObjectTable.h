// The running-object table: objects this process makes available by name
// (the text of a moniker), each registration identified by a cookie. The
// active-object helpers name an object by its class, "!" followed by the
// CLSID in registry form. This table is in process; owning the well-known
// name on the session bus (ipc/SessionBusName.h) is its cross-process side.
// Any thread; the table has its own lock.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "com/ComPtr.h"

// Registration flags: a strong registration holds a reference to the object;
// a weak one holds none, and its owner must revoke it before the object dies.
constexpr DWORD ROTFLAGS_REGISTRATIONKEEPSALIVE = 0x1;
constexpr DWORD ACTIVEOBJECT_STRONG = 0x0;
constexpr DWORD ACTIVEOBJECT_WEAK = 0x1;

// Success code of Register when the name was already registered: the new
// registration is made all the same, and lookups find the older one.
constexpr HRESULT MK_S_MONIKERALREADYREGISTERED = 0x000401E7;

class CRunningObjectTable {
 public:
  CRunningObjectTable();
  CRunningObjectTable(const CRunningObjectTable&) = delete;
  CRunningObjectTable& operator=(const CRunningObjectTable&) = delete;
  ~CRunningObjectTable();

  // The table behind the active-object functions below.
  static CRunningObjectTable& Process();

  // `flags` with ROTFLAGS_REGISTRATIONKEEPSALIVE registers strongly. The
  // cookie is never 0 and never reused. E_INVALIDARG for a null object or
  // an empty name.
  HRESULT Register(DWORD flags, IUnknown* object, const std::string& name, DWORD* cookie);
  // E_INVALIDARG for an unknown cookie.
  HRESULT Revoke(DWORD cookie);
  // S_OK when an object runs under `name`, S_FALSE otherwise.
  HRESULT IsRunning(const std::string& name) const;
  // MK_E_UNAVAILABLE when nothing runs under `name`; the oldest
  // registration of the name wins.
  HRESULT GetObject(const std::string& name, IUnknown** object) const;

  // "!{CLSID}": the name an active object of a class is registered under.
  static std::string ActiveObjectName(REFCLSID clsid);

 private:
  struct Entry {
    std::string name;
    ComPtr<IUnknown> strong;
    IUnknown* weak = nullptr;  // Not owned: its owner revokes it first.
    IUnknown* Get() const { return strong ? strong.Get() : weak; }
  };

  // m_mutex guards everything below. Cookies grow, so map order is
  // registration order.
  mutable std::mutex m_mutex;
  DWORD m_nextCookie = 1;
  std::map<DWORD, Entry> m_entries;
};

HRESULT RegisterActiveObject(IUnknown* object, REFCLSID clsid, DWORD flags, DWORD* cookie);
HRESULT RevokeActiveObject(DWORD cookie, void* reserved);
HRESULT GetActiveObject(REFCLSID clsid, void* reserved, IUnknown** object);

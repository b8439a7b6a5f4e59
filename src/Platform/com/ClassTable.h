// The class table: the process's registered class objects, keyed by CLSID
// and by ProgID (compared without regard to case, as registry keys are).
// Registration hands back a cookie that revokes it. Creation through the
// table is in process only: the cross-process side is the bus adapter.
// Any thread; the table has its own lock, and no class object is called
// while it is held.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "com/ClassFactory.h"

// Creation contexts (the Win32 values). Only in-process creation is served
// here; a local-server request is served by the same class objects.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_SERVER = 0x15;
constexpr DWORD CLSCTX_ALL = 0x17;

// Registration flags. Every registration behaves as multiple-use: a class
// object stays available until it is revoked.
constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;
constexpr DWORD REGCLS_MULTI_SEPARATE = 2;

class CClassTable {
 public:
  CClassTable();
  CClassTable(const CClassTable&) = delete;
  CClassTable& operator=(const CClassTable&) = delete;
  ~CClassTable();

  // The table behind the Co* functions below.
  static CClassTable& Process();

  // Registers `classObject` (held with one reference) for `clsid` and the
  // given ProgIDs. E_INVALIDARG for a null object, an empty ProgID or a
  // CLSID or ProgID that is already registered (one class object per
  // class). The cookie is never 0 and never reused.
  HRESULT Register(REFCLSID clsid, IUnknown* classObject, const std::vector<std::string>& progIds, DWORD context,
                   DWORD flags, DWORD* cookie);

  // Drops the registration and its ProgIDs, releasing the class object.
  // An unknown cookie gives E_INVALIDARG.
  HRESULT Revoke(DWORD cookie);

  // REGDB_E_CLASSNOTREG when nothing is registered for `clsid`.
  HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object);

  // Asks the class object for IClassFactory and creates one object.
  HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, REFIID riid, void** object);

  // REGDB_E_CLASSNOTREG for an unknown ProgID.
  HRESULT ClsidFromProgId(const std::string& progId, CLSID* clsid) const;

  size_t GetRegistrationCount() const;

 private:
  struct Registration {
    CLSID clsid;
    ComPtr<IUnknown> classObject;
    std::vector<std::string> progIdKeys;
  };

  static std::string ProgIdKey(const std::string& progId);
  ComPtr<IUnknown> FindClassObject(REFCLSID clsid) const;

  // m_mutex guards everything below.
  mutable std::mutex m_mutex;
  DWORD m_nextCookie = 1;
  std::map<DWORD, Registration> m_byCookie;
  std::unordered_map<CLSID, DWORD> m_byClsid;
  std::unordered_map<std::string, CLSID> m_byProgId;
};

// The process table, spelled as the program's COM calls expect.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags, DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID riid, void** object);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object);
HRESULT CLSIDFromProgID(const char* progId, CLSID* clsid);

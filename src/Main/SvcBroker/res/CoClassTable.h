// The six coclasses as registration and start-up see them: names, class ids,
// interface ids and registry-script ids. The names make the ProgIDs
// ("ZbSvcBroker.<Name>" and "ZbSvcBroker.<Name>.1") and the registry's
// descriptions ("<Coclass> Class"), which the player looks up: they never
// change. Immutable.
#pragma once

#include <string>

#include "com/Guid.h"
#include "win32/WinTypes.h"

struct SCoClassInfo {
  const char* coclass;  // "CoLoopManager"
  const char* name;     // "LoopManager": the coclass name without "Co"
  const CLSID* clsid;
  const IID* iid;
  UINT scriptId;  // 102 to 107

  std::string VersionIndependentProgId() const;  // "ZbSvcBroker.LoopManager"
  std::string ProgId() const;                    // "ZbSvcBroker.LoopManager.1"
  std::string Description() const;               // "CoLoopManager Class"
};

// The six entries, in script-id order.
const SCoClassInfo* GetCoClassTable(size_t* count);

// The entry of `clsid`; null when it is none of the six.
const SCoClassInfo* FindCoClass(REFCLSID clsid);

// ICacheAdmissionFilter: lets the owner of a cache refuse an item before it
// is put. Called on the putting thread.
#pragma once

#include <string>

#include "win32/WinTypes.h"

class ICacheAdmissionFilter {
 public:
  virtual ~ICacheAdmissionFilter() = default;

  virtual bool Admit(DWORD collection, DWORD item, const std::string& source) = 0;
};

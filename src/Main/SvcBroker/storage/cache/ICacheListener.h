// ICacheListener: hears every change a cache makes to its contents, on the
// thread that made it, after the change.
#pragma once

#include <string>

#include "win32/WinTypes.h"

class ICacheListener {
 public:
  virtual ~ICacheListener() = default;

  virtual void OnStored(DWORD collection, DWORD item, const std::string& path) = 0;
  // A put that found no room even after evicting.
  virtual void OnStoreFailed(DWORD collection, DWORD item, const std::string& path) = 0;
  virtual void OnRemoved(DWORD collection, DWORD item) = 0;
  virtual void OnCollectionRemoved(DWORD collection) = 0;
  virtual void OnCleared() = 0;
};

// ICacheStore: where a cache keeps its files, and how many bytes it may
// hold. Not synchronised: the cache's owner serialises calls.
#pragma once

#include <string>

#include "win32/WinTypes.h"

class ICacheStore {
 public:
  virtual ~ICacheStore() = default;

  // True when the source exists and fits within the limit now.
  virtual bool CanStore(DWORD collection, DWORD item, const std::string& source) = 0;
  virtual bool Clear() = 0;
  virtual bool RemoveCollection(DWORD collection) = 0;
  virtual bool Remove(DWORD collection, DWORD item) = 0;
  virtual bool ExistsCollection(DWORD collection) = 0;
  virtual bool Exists(DWORD collection, DWORD item) = 0;
  virtual bool GetPath(DWORD collection, DWORD item, std::string& path) = 0;
  // Copies the source in; fails when the item is already stored.
  virtual bool Store(DWORD collection, DWORD item, const std::string& source) = 0;
};

// ICache: a store of files under a two-level key (collection, item), with
// listeners that hear about every change and every read. Not synchronised:
// the owner serialises calls (see CImageCacheManager).
#pragma once

#include <string>

#include "win32/WinTypes.h"

class ICacheListener;
class ICacheAccessListener;

class ICache {
 public:
  virtual ~ICache() = default;

  // Each returns false on failure; a false from Remove or RemoveCollection
  // also means the key was absent.
  virtual bool Clear() = 0;
  virtual bool RemoveCollection(DWORD collection) = 0;
  virtual bool Remove(DWORD collection, DWORD item) = 0;
  virtual bool ExistsCollection(DWORD collection) = 0;
  virtual bool Exists(DWORD collection, DWORD item) = 0;
  // Sets `path` to the cached file; false when the item is not cached.
  virtual bool Get(DWORD collection, DWORD item, std::string& path) = 0;
  // Copies `source` into the cache under the key, replacing any old file.
  virtual bool Put(DWORD collection, DWORD item, const std::string& source) = 0;

  // Listeners are loans: each must outlive its registration. A null
  // listener is ignored; removal drops the first occurrence.
  virtual void AddCacheListener(ICacheListener* listener) = 0;
  virtual void RemoveCacheListener(ICacheListener* listener) = 0;
  virtual void AddAccessListener(ICacheAccessListener* listener) = 0;
  virtual void RemoveAccessListener(ICacheAccessListener* listener) = 0;
};

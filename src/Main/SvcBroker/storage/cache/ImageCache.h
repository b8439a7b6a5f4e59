// CImageCache: the cache front. Puts go through an optional admission
// filter, make room through an optional eviction policy, and are copied into
// the store; every change and read is reported to the listeners in the order
// they were added.
//
// Not synchronised: the owner (CImageCacheManager) serialises every call.
#pragma once

#include <string>
#include <vector>

#include "storage/cache/ICache.h"
#include "storage/cache/ICacheAccessListener.h"
#include "storage/cache/ICacheAdmissionFilter.h"
#include "storage/cache/ICacheListener.h"
#include "storage/cache/ICacheStore.h"
#include "storage/cache/IEvictionPolicy.h"

class CImageCache : public ICache {
 public:
  // `store` must be non-null; `filter` and `policy` may be null. All three
  // are loans that must outlive the cache.
  CImageCache(ICacheStore* store, ICacheAdmissionFilter* filter, IEvictionPolicy* policy);
  CImageCache(const CImageCache&) = delete;
  CImageCache& operator=(const CImageCache&) = delete;

  // ICache
  bool Clear() override;
  bool RemoveCollection(DWORD collection) override;
  bool Remove(DWORD collection, DWORD item) override;
  bool ExistsCollection(DWORD collection) override;
  bool Exists(DWORD collection, DWORD item) override;
  bool Get(DWORD collection, DWORD item, std::string& path) override;
  // Fails without touching the cache when the source is not an existing
  // regular file.
  bool Put(DWORD collection, DWORD item, const std::string& source) override;
  void AddCacheListener(ICacheListener* listener) override;
  void RemoveCacheListener(ICacheListener* listener) override;
  void AddAccessListener(ICacheAccessListener* listener) override;
  void RemoveAccessListener(ICacheAccessListener* listener) override;

  // Removes the policy's victim. False when there is none, or when it could
  // not be removed (the policy keeps it, so retrying would not progress).
  bool EvictOne();

 private:
  // Evicts until the store can take the source; false when it still cannot.
  bool MakeRoomFor(DWORD collection, DWORD item, const std::string& source);
  bool StoreAndNotify(DWORD collection, DWORD item, const std::string& source);
  static bool IsSourceFile(const std::string& source);
  void NotifyRemoved(DWORD collection, DWORD item);

  ICacheStore* const m_store;
  ICacheAdmissionFilter* const m_filter;
  IEvictionPolicy* const m_policy;
  std::vector<ICacheListener*> m_cacheListeners;
  std::vector<ICacheAccessListener*> m_accessListeners;
};

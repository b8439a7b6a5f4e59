#include "storage/cache/ImageCache.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

CImageCache::CImageCache(ICacheStore* store, ICacheAdmissionFilter* filter, IEvictionPolicy* policy)
    : m_store(store), m_filter(filter), m_policy(policy) {}

bool CImageCache::Clear() {
  const bool cleared = m_store->Clear();
  if (cleared) {
    for (ICacheListener* listener : m_cacheListeners) listener->OnCleared();
  }
  return cleared;
}

bool CImageCache::RemoveCollection(DWORD collection) {
  const bool removed = m_store->RemoveCollection(collection);
  if (removed) {
    for (ICacheListener* listener : m_cacheListeners) listener->OnCollectionRemoved(collection);
  }
  return removed;
}

bool CImageCache::Remove(DWORD collection, DWORD item) {
  const bool removed = m_store->Remove(collection, item);
  if (removed) NotifyRemoved(collection, item);
  return removed;
}

bool CImageCache::ExistsCollection(DWORD collection) { return m_store->ExistsCollection(collection); }

bool CImageCache::Exists(DWORD collection, DWORD item) { return m_store->Exists(collection, item); }

bool CImageCache::Get(DWORD collection, DWORD item, std::string& path) {
  if (m_store->GetPath(collection, item, path)) {
    for (ICacheAccessListener* listener : m_accessListeners) listener->OnHit(collection, item);
    return true;
  }
  for (ICacheAccessListener* listener : m_accessListeners) listener->OnMiss(collection, item);
  return false;
}

bool CImageCache::Put(DWORD collection, DWORD item, const std::string& source) {
  if (m_filter != nullptr && !m_filter->Admit(collection, item, source)) return false;
  // Without a source file nothing can be stored, so neither the old copy nor
  // any image evicted to make room may be given up for it. The source is
  // looked at only where it could cost one: a put that fits at once is
  // answered by the store's own check, which spares a lookup on every put.
  if (m_store->Exists(collection, item)) {
    if (!IsSourceFile(source) || !Remove(collection, item)) return false;
  }
  if (m_store->CanStore(collection, item, source)) return StoreAndNotify(collection, item, source);
  if (!IsSourceFile(source)) return false;
  if (!MakeRoomFor(collection, item, source)) {
    for (ICacheListener* listener : m_cacheListeners) {
      listener->OnStoreFailed(collection, item, source);
    }
    return false;
  }
  return StoreAndNotify(collection, item, source);
}

bool CImageCache::IsSourceFile(const std::string& source) {
  std::error_code error;
  return std::filesystem::is_regular_file(source, error);
}

bool CImageCache::MakeRoomFor(DWORD collection, DWORD item, const std::string& source) {
  // The caller found no room yet.
  do {
    if (!EvictOne()) return false;
  } while (!m_store->CanStore(collection, item, source));
  return true;
}

bool CImageCache::StoreAndNotify(DWORD collection, DWORD item, const std::string& source) {
  // A failed store tells nobody, so the policy does not record the item.
  if (!m_store->Store(collection, item, source)) return false;
  for (ICacheListener* listener : m_cacheListeners) listener->OnStored(collection, item, source);
  return true;
}

bool CImageCache::EvictOne() {
  IEvictionPolicy::Pair victim;
  if (m_policy == nullptr || !m_policy->PeekVictim(victim)) return false;
  if (Remove(victim.first, victim.second)) return true;
  // A victim that is there but will not go stops the eviction.
  if (m_store->Exists(victim.first, victim.second)) return false;
  // The state file named an image that is gone: the policy only has to
  // forget it.
  NotifyRemoved(victim.first, victim.second);
  IEvictionPolicy::Pair next;
  return !(m_policy->PeekVictim(next) && next == victim);
}

void CImageCache::NotifyRemoved(DWORD collection, DWORD item) {
  for (ICacheListener* listener : m_cacheListeners) listener->OnRemoved(collection, item);
}

void CImageCache::AddCacheListener(ICacheListener* listener) {
  if (listener != nullptr) m_cacheListeners.push_back(listener);
}

void CImageCache::RemoveCacheListener(ICacheListener* listener) {
  auto it = std::find(m_cacheListeners.begin(), m_cacheListeners.end(), listener);
  if (it != m_cacheListeners.end()) m_cacheListeners.erase(it);
}

void CImageCache::AddAccessListener(ICacheAccessListener* listener) {
  if (listener != nullptr) m_accessListeners.push_back(listener);
}

void CImageCache::RemoveAccessListener(ICacheAccessListener* listener) {
  auto it = std::find(m_accessListeners.begin(), m_accessListeners.end(), listener);
  if (it != m_accessListeners.end()) m_accessListeners.erase(it);
}

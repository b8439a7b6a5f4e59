// CImageCacheManager: the facade the stores and the replicators use for one
// image cache. It owns the cache with its file store and, when the cache has
// a byte limit, its least-recently-used policy, and turns failures into
// CServiceException codes 1121 to 1126.
//
// Any thread: every operation runs under the facade's own lock, which
// covers the cache, its store's size and its policy.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "storage/cache/FileCacheStore.h"
#include "storage/cache/ImageCache.h"
#include "storage/cache/LruEvictionPolicy.h"
#include "win32/WinTypes.h"

class CImageCacheManager {
 public:
  // Whether the image (collection, item) must stay in the cache: it is never
  // evicted, and a put that fails is not retried at its cost. Called under
  // the facade's lock, possibly for every cached image, so it must be quick
  // and must not call back into this cache.
  using PinnedPredicate = std::function<bool(DWORD collection, DWORD item)>;

  // Codes of the CServiceException the facade throws; they reach clients,
  // so their meaning never changes.
  enum EError {
    ErrorNotOpen = 1121,       // no cache: never opened, or closed
    ErrorGetFailed = 1122,     // the item exists but its path could not be read
    ErrorNotCached = 1123,     // the item is not in the cache
    ErrorPutFailed = 1124,     // the put failed, even after clearing the cache
    ErrorRemoveFailed = 1125,  // the item is absent or could not be removed
    ErrorRemoveCollectionFailed = 1126,
  };
  // The message of every exception: "needs to restart".
  static constexpr UINT kMessageId = 138;

  CImageCacheManager() = default;
  CImageCacheManager(const CImageCacheManager&) = delete;
  CImageCacheManager& operator=(const CImageCacheManager&) = delete;
  // Closes the cache if it is still open (saving the eviction state).
  ~CImageCacheManager();

  // Opens the cache on an existing folder. A limit of 0 means no limit and
  // no eviction; otherwise the eviction state is read from the folder, and
  // the images it does not list (stored after an abnormal end, or lost
  // with a damaged state file) are taken back so that they can be evicted.
  void Open(const std::string& folder, int limit);
  // Saves the eviction state and releases everything; a closed facade
  // throws 1121 from every operation.
  void Close();

  // Deletes every image of the cache; a failure is not reported.
  void Clear();
  // Takes effect at the next put; nothing is evicted now.
  void SetCapacity(int bytes);
  // Installs the images a put must spare (empty: none), for this cache and
  // across Close and Open. Any thread.
  void SetPinnedPredicate(PinnedPredicate pinned);
  // The bytes the cache holds, low 32 bits.
  int GetUsage();

  // Throws 1123 when the item is not cached, 1122 when its path cannot be
  // read.
  bool Get(DWORD collection, DWORD item, std::string& path);
  // Copies the file in, evicting as needed. When that fails every image
  // that is not pinned is deleted and the put tried again; when that fails
  // too, or the source is not an existing file (deleting could not help),
  // throws 1124. Pinned images stay even then: the put fails instead.
  void Put(DWORD collection, DWORD item, const std::string& source);
  // Put for an image the service is yet to receive, which the cache must
  // keep until its upload: where evicting what may go leaves no room (the
  // rest waits for its upload too, as offline), it is stored past the
  // limit, and the cache comes back under it as the uploads end and their
  // images become evictable again. Throws 1124 only when it cannot be
  // stored at all (a missing source, a full disk).
  void PutAwaitingUpload(DWORD collection, DWORD item, const std::string& source);
  // Throw 1125 and 1126 when the key is absent or cannot be removed.
  void Remove(DWORD collection, DWORD item);
  void RemoveCollection(DWORD collection);
  bool Exists(DWORD collection, DWORD item);
  // Get for a key that may be absent: false, `path` untouched, when the
  // item is not cached or its path cannot be read. One look at the files
  // where Exists followed by Get takes three.
  bool Find(DWORD collection, DWORD item, std::string& path);

 private:
  std::string GetStateFilePath() const;
  // Gives the policy every cached image it does not list (WARNING when any).
  // Caller holds m_mutex.
  void AdoptUnlistedImages();
  // Put and PutAwaitingUpload (`pastLimit`). Caller holds m_mutex.
  void PutLocked(DWORD collection, DWORD item, const std::string& source, bool pastLimit);
  // Stores the image whatever the limit; false when that fails too. Caller
  // holds m_mutex.
  bool PutPastLimit(DWORD collection, DWORD item, const std::string& source);
  // The last resort of a failed put: deletes every image that is not pinned.
  // Caller holds m_mutex.
  void ClearUnpinned();
  // Throws 1121 unless the cache is open. Caller holds m_mutex.
  void CheckOpen() const;
  void CloseLocked();

  std::mutex m_mutex;
  // Guarded by m_mutex.
  std::string m_folder;
  std::unique_ptr<CFileCacheStore> m_store;
  std::unique_ptr<CLruEvictionPolicy> m_policy;  // only with a limit
  std::unique_ptr<CImageCache> m_cache;          // borrows m_store and m_policy
  PinnedPredicate m_pinned;                      // empty: nothing is pinned
};

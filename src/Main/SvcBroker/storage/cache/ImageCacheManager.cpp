/*
 * Guards a file cache with one mutex and turns its failures into CServiceException codes. Opening
 * builds a store, then, when there is a limit, an eviction policy loaded from its state file, and
 * a cache over both that reports reads and changes to the policy; closing saves that state and
 * drops all three. Open, Close and SetPinnedPredicate work without an open cache, the other calls
 * throw ErrorNotOpen. A put that finds no room escalates from evicting, to passing the limit if
 * the image awaits upload, to clearing what is not pinned.
 */
#include "storage/cache/ImageCacheManager.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "base/DebugCheck.h"
#include "base/ProcessLogger.h"
#include "base/ServiceException.h"

namespace {

[[noreturn]] void Fail(int code) { throw CServiceException(code, CImageCacheManager::kMessageId); }

}  // namespace

CImageCacheManager::~CImageCacheManager() {
  std::lock_guard<std::mutex> lock(m_mutex);
  try {
    CloseLocked();
  } catch (...) {
    // Only running out of memory while saving the eviction state can land
    // here; the next start then reads the state of the last orderly close.
  }
}

std::string CImageCacheManager::GetStateFilePath() const {
  std::string path = m_folder;
  if (path.empty() || path.back() != '/') path += '/';
  return path + kEvictionStateFileName;
}

// Open sets m_cache last, so once this passes m_store is there too; m_policy may still be null.
void CImageCacheManager::CheckOpen() const {
  if (!m_cache) Fail(ErrorNotOpen);
}

void CImageCacheManager::Open(const std::string& folder, int limit) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Must come before m_folder changes: the old cache's state is saved to a path built from it.
  CloseLocked();
  m_folder = folder;
  // The limit's bits are taken as unsigned: -1 means 4294967295 bytes, and 0 means no limit and so
  // no policy.
  m_store = std::make_unique<CFileCacheStore>(folder, static_cast<DWORD>(limit));
  if (limit != 0) {
    m_policy = std::make_unique<CLruEvictionPolicy>();
    m_policy->SetPinned(m_pinned);
    m_policy->Open(GetStateFilePath());
    // Runs after the state is loaded, as only then can the policy tell which images it lacks.
    // Unadopted files would take up bytes without ever being named as victims.
    AdoptUnlistedImages();
  }
  m_cache = std::make_unique<CImageCache>(m_store.get(), nullptr, m_policy.get());
  if (m_policy) {
    m_cache->AddAccessListener(m_policy.get());
    m_cache->AddCacheListener(m_policy.get());
  }
}

void CImageCacheManager::AdoptUnlistedImages() {
  ZB_DCHECK_HELD(m_mutex);
  int adopted = 0;
  for (const IEvictionPolicy::Pair& item : m_store->ListItems()) {
    if (m_policy->Adopt(item.first, item.second)) ++adopted;
  }
  if (adopted != 0) {
    GetProcessLogger()->Warning(
        "Image cache: %d images in %s were missing from the eviction state; they are evicted first", adopted,
        m_folder.c_str());
  }
}

void CImageCacheManager::Close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  CloseLocked();
}

void CImageCacheManager::CloseLocked() {
  ZB_DCHECK_HELD(m_mutex);
  // An Open that threw part way can leave a policy without a cache; its state is not saved.
  if (m_policy && m_cache) {
    m_cache->RemoveAccessListener(m_policy.get());
    m_cache->RemoveCacheListener(m_policy.get());
    m_policy->Close(GetStateFilePath());
  }
  m_policy.reset();
  m_store.reset();
  m_cache.reset();
}

void CImageCacheManager::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  CheckOpen();
  m_cache->Clear();
}

void CImageCacheManager::SetCapacity(int bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  CheckOpen();
  // Evicts nothing by itself: a lower limit takes effect at the next put that does not fit.
  m_store->SetLimit(static_cast<DWORD>(bytes));
}

void CImageCacheManager::SetPinnedPredicate(PinnedPredicate pinned) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Kept here as well, so it can be set before Open and outlasts a reopen. It is called with
  // m_mutex held, so it must not call back into this object.
  m_pinned = std::move(pinned);
  if (m_policy) m_policy->SetPinned(m_pinned);
}

int CImageCacheManager::GetUsage() {
  std::lock_guard<std::mutex> lock(m_mutex);
  CheckOpen();
  // Passes the low 32 bits through an int: 3000000000 bytes come back as -1294967296, which a
  // caller reads as unsigned.
  return static_cast<int>(static_cast<uint32_t>(m_store->GetSize() & 0xFFFFFFFF));
}

bool CImageCacheManager::Get(DWORD collection, DWORD item, std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  CheckOpen();
  // Asked first to tell the two errors apart; an image that is not cached therefore throws before
  // the listeners hear of a miss.
  if (!m_cache->Exists(collection, item)) Fail(ErrorNotCached);
  if (!m_cache->Get(collection, item, path)) Fail(ErrorGetFailed);
  return true;
}

void CImageCacheManager::Put(DWORD collection, DWORD item, const std::string& source) {
  std::lock_guard<std::mutex> lock(m_mutex);
  PutLocked(collection, item, source, false);
}

void CImageCacheManager::PutAwaitingUpload(DWORD collection, DWORD item, const std::string& source) {
  std::lock_guard<std::mutex> lock(m_mutex);
  PutLocked(collection, item, source, true);
}

// With a limit of 100 and 80 pinned bytes left after evicting, a 30-byte image does not fit;
// awaiting upload it is stored anyway, making 110.
void CImageCacheManager::PutLocked(DWORD collection, DWORD item, const std::string& source, bool pastLimit) {
  ZB_DCHECK_HELD(m_mutex);
  CheckOpen();
  if (m_cache->Put(collection, item, source)) return;
  std::error_code error;
  // Checked before the clear below, so that a missing source does not cost the cached images.
  if (!std::filesystem::is_regular_file(source, error)) {
    GetProcessLogger()->Error("Image cache: the image to cache is missing: %s", source.c_str());
    Fail(ErrorPutFailed);
  }
  // The put evicted all it could: what is left waits for its upload.
  if (pastLimit && PutPastLimit(collection, item, source)) return;
  // A last resort: with the whole cache gone, any file within the limit fits,
  // and a full disk may have room again.
  ClearUnpinned();
  if (m_cache->Put(collection, item, source)) return;
  if (pastLimit && PutPastLimit(collection, item, source)) return;
  Fail(ErrorPutFailed);
}

bool CImageCacheManager::PutPastLimit(DWORD collection, DWORD item, const std::string& source) {
  ZB_DCHECK_HELD(m_mutex);
  const LONGLONG limit = m_store->GetLimit();
  // Zero means no limit, so size no longer refuses the put. Once the old limit is back, later puts
  // must evict until they fit under it.
  m_store->SetLimit(0);
  const bool stored = m_cache->Put(collection, item, source);
  m_store->SetLimit(static_cast<DWORD>(limit));
  if (stored) {
    GetProcessLogger()->Info("Image cache: %s holds %lld bytes past its limit of %lld until its uploads end",
                             m_folder.c_str(), static_cast<long long>(m_store->GetSize() - limit),
                             static_cast<long long>(limit));
  }
  return stored;
}

void CImageCacheManager::ClearUnpinned() {
  ZB_DCHECK_HELD(m_mutex);
  if (!m_pinned) {
    m_cache->Clear();
    return;
  }
  // One by one, so that the policy hears of each image that goes and keeps
  // the pinned ones where they stand. An image that will not go is passed
  // over, as a clear passes over what it cannot delete.
  for (const IEvictionPolicy::Pair& image : m_store->ListItems()) {
    if (!m_pinned(image.first, image.second)) m_cache->Remove(image.first, image.second);
  }
}

void CImageCacheManager::Remove(DWORD collection, DWORD item) {
  std::lock_guard<std::mutex> lock(m_mutex);
  CheckOpen();
  // Also throws when the image was not cached, as the cache answers false for both.
  if (!m_cache->Remove(collection, item)) Fail(ErrorRemoveFailed);
}

void CImageCacheManager::RemoveCollection(DWORD collection) {
  std::lock_guard<std::mutex> lock(m_mutex);
  CheckOpen();
  if (!m_cache->RemoveCollection(collection)) Fail(ErrorRemoveCollectionFailed);
}

// Unlike Get, treats an absent image as an ordinary answer, and reports it as a miss.
bool CImageCacheManager::Find(DWORD collection, DWORD item, std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  CheckOpen();
  return m_cache->Get(collection, item, path);
}

bool CImageCacheManager::Exists(DWORD collection, DWORD item) {
  std::lock_guard<std::mutex> lock(m_mutex);
  CheckOpen();
  // Does not reach the access listeners, so asking does not count as a use.
  return m_cache->Exists(collection, item);
}

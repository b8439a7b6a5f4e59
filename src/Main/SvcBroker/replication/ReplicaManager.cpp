#include "replication/ReplicaManager.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>

#include "base/DebugCheck.h"
#include "base/ProcessLogger.h"
#include "net/Connectivity.h"
#include "replication/RequestStash.h"
#include "storage/cache/ImageCacheManager.h"
#include "win32/Event.h"

namespace {

using Clock = std::chrono::steady_clock;

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// What is left of a wait that ends at `deadline`, for a wait that may start
// again after a wake-up that found nothing to do.
DWORD MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<DWORD>(std::max<long long>(left, 0));
}

}  // namespace

CReplicaManager::CReplicaManager() : m_stopEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

CReplicaManager::~CReplicaManager() {
  // A thread still running would use this object after it is gone, and so
  // would a cache that still asks it, or a stash load posted to the main
  // thread.
  *m_spAlive = false;
  StopThread();
  ReleaseFrameImages();
  CloseHandle(m_stopEvent);
}

void CReplicaManager::AddRequest(const std::string& key, const ReplicationExecutor& executor) {
  // Written before the request is queued, so that the thread cannot end it
  // before its row exists, and before the caller hears the change is saved.
  const StashRowId row = m_writeAhead ? CRequestStash::TryWriteRow(executor) : 0;
  Enqueue(key, executor, row);
}

StashRowId CReplicaManager::StashRequest(const ReplicationExecutor& executor) {
  return m_writeAhead ? CRequestStash::WriteRow(executor) : 0;
}

void CReplicaManager::AddStashedRequest(const std::string& key, const ReplicationExecutor& executor, StashRowId row) {
  Enqueue(key, executor, row);
}

void CReplicaManager::AddRestoredRequest(const std::string& key, const ReplicationExecutor& executor, StashRowId row) {
  GetProcessLogger()->Debug("Adding Replication Request to queue: [%s]", LoggableRequestKey(key).c_str());
  StashRowId droppedRow = 0;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    const KeyIndex::iterator entry = key.empty() ? m_keyIndex.end() : m_keyIndex.find(key);
    if (entry != m_keyIndex.end() && !entry->second->restored) {
      // A request this run queued under the same key is newer, and stands
      // for this one.
      droppedRow = row;
    } else {
      if (entry != m_keyIndex.end() && entry->second != m_queue.begin()) {
        // An older restored one waits: the newer replaces it, as in Enqueue.
        droppedRow = entry->second->stashRow;
        m_queue.erase(entry->second);
        m_keyIndex.erase(entry);
      }
      // Older than every request of this run: behind the other restored
      // ones, before the first that this run queued.
      const Queue::iterator before =
          std::find_if(m_queue.begin(), m_queue.end(), [](const ReplicationQueueItem& item) { return !item.restored; });
      ReplicationQueueItem item(key, executor, row);
      item.restored = true;
      const Queue::iterator added = m_queue.insert(before, std::move(item));
      if (!key.empty()) m_keyIndex[key] = added;
      ZB_DCHECK(m_keyIndex.size() <= m_queue.size(), "every index entry names a queued request");
      m_queueCondition.notify_all();
    }
  }
  if (droppedRow != 0) CRequestStash::EraseRows({droppedRow});
}

std::set<StashRowId> CReplicaManager::QueuedStashRows() const {
  std::set<StashRowId> rows;
  std::lock_guard<std::mutex> lock(m_queueMutex);
  for (const ReplicationQueueItem& item : m_queue) {
    if (item.stashRow != 0) rows.insert(item.stashRow);
  }
  return rows;
}

void CReplicaManager::Enqueue(const std::string& key, const ReplicationExecutor& executor, StashRowId row) {
  const std::string logged = LoggableRequestKey(key);
  GetProcessLogger()->Debug("Adding Replication Request to queue: [%s]", logged.c_str());

  bool replaced = false;
  StashRowId replacedRow = 0;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    const Queue::iterator added = m_queue.insert(m_queue.end(), ReplicationQueueItem(key, executor, row));
    if (!key.empty()) {
      const auto [entry, inserted] = m_keyIndex.emplace(key, added);
      if (!inserted) {
        // A running request must finish; only one still waiting is dropped.
        if (entry->second != m_queue.begin()) {
          replacedRow = entry->second->stashRow;
          m_queue.erase(entry->second);
          replaced = true;
        }
        entry->second = added;
      }
    }
    ZB_DCHECK(m_keyIndex.size() <= m_queue.size(), "every index entry names a queued request");
    // Under the mutex, so that the waiter's look at the queue and this
    // notification are ordered.
    m_queueCondition.notify_all();
  }
  if (replaced) GetProcessLogger()->Debug("Removing old request [%s]...", logged.c_str());
  // After the new row: the change stays in the stash throughout.
  if (replacedRow != 0) CRequestStash::EraseRows({replacedRow});
}

bool CReplicaManager::CanQueueRequest() {
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    if (m_queue.size() < kMaxOfflineRequests) return true;
  }
  // Asked without the lock: the probe may take a while.
  return InternetGetConnectedState(nullptr, 0) != FALSE;
}

bool CReplicaManager::HasPendingRequests(ULONG loopId) {
  const std::vector<RequestKeyPattern> patterns = LoopRequestPatterns(loopId);
  std::lock_guard<std::mutex> lock(m_queueMutex);
  return std::any_of(patterns.begin(), patterns.end(),
                     [this](const RequestKeyPattern& pattern) { return FindRequest(pattern.text, pattern.exact); });
}

bool CReplicaManager::IsRequestQueued(const std::string& key) const {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  return FindRequest(key, true);
}

void CReplicaManager::PinQueuedFrameImages(CImageCacheManager& zoomCache) {
  ReleaseFrameImages();
  m_pPinnedCache = &zoomCache;
  zoomCache.SetPinnedPredicate(
      [this](DWORD loopId, DWORD frameId) { return IsRequestQueued(SetFrameImageKey(loopId, frameId)); });
}

void CReplicaManager::ReleaseFrameImages() {
  if (!m_pPinnedCache) return;
  m_pPinnedCache->SetPinnedPredicate(nullptr);
  m_pPinnedCache = nullptr;
}

void CReplicaManager::RemoveRequests(const std::string& key, bool exact) {
  std::vector<StashRowId> rows;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    RemoveMatchingRequests({{key, exact}}, rows);
  }
  CRequestStash::EraseRows(rows);
}

void CReplicaManager::RemoveLoopRequests(ULONG loopId) {
  const std::vector<RequestKeyPattern> patterns = LoopRequestPatterns(loopId);
  std::vector<StashRowId> rows;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    RemoveMatchingRequests(patterns, rows);
  }
  CRequestStash::EraseRows(rows);
}

void CReplicaManager::RemoveFrameRequests(ULONG loopId, ULONG frameId) {
  const std::vector<RequestKeyPattern> patterns = FrameRequestPatterns(loopId, frameId);
  std::vector<StashRowId> rows;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    RemoveMatchingRequests(patterns, rows);
  }
  CRequestStash::EraseRows(rows);
}

int CReplicaManager::WaitForRequest(HANDLE stopEvent, DWORD milliseconds, ReplicationQueueItem& front) {
  // A stop ends the thread between two requests, not only when the queue
  // has run dry: what is left waits in the stash.
  if (WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) return InterruptibleCondition::kStopped;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  std::unique_lock<std::mutex> lock(m_queueMutex);
  bool waited = false;
  while (m_queue.empty()) {
    // A wake-up that found nothing to do waits out only what is left.
    const DWORD wait = !waited || milliseconds == INFINITE ? milliseconds : MillisecondsUntil(deadline);
    waited = true;
    // The condition keeps a notification made between this unlock and the
    // wait, so an add in that gap ends the wait at once.
    lock.unlock();
    GetProcessLogger()->Debug("Replication Queue is empty, waiting for request...");
    GetProcessLogger()->Debug("Waiting for %d ms", static_cast<int>(wait));
    const int result = m_queueCondition.TimedWait(stopEvent, wait);
    lock.lock();
    if (result != InterruptibleCondition::kNotified) return result;
  }
  front = m_queue.front();
  return InterruptibleCondition::kNotified;
}

void CReplicaManager::RemoveFrontRequest(bool rowEnded) {
  StashRowId row = 0;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    if (m_queue.empty()) return;
    const Queue::iterator front = m_queue.begin();
    if (!front->key.empty()) {
      // A request of the same key queued while this one ran owns the entry now.
      const KeyIndex::iterator entry = m_keyIndex.find(front->key);
      if (entry != m_keyIndex.end() && entry->second == front) m_keyIndex.erase(entry);
    }
    row = front->stashRow;
    m_queue.pop_front();
    ZB_DCHECK(m_keyIndex.size() <= m_queue.size(), "every index entry names a queued request");
  }
  // Outside the mutex: the main thread's changes need not wait for it.
  if (row != 0 && !rowEnded) CRequestStash::EraseRows({row});
}

std::vector<ReplicationQueueItem> CReplicaManager::GetQueuedRequests() const {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  return std::vector<ReplicationQueueItem>(m_queue.begin(), m_queue.end());
}

bool CReplicaManager::FindRequest(const std::string& key, bool exact) const {
  ZB_DCHECK_HELD(m_queueMutex);
  // Empty keys are never indexed, and an empty prefix would match them all.
  if (key.empty()) return false;
  if (exact) return m_keyIndex.count(key) != 0;
  // The index is ordered: the first key not before the prefix is the only
  // candidate to begin with it.
  const KeyIndex::const_iterator entry = m_keyIndex.lower_bound(key);
  return entry != m_keyIndex.end() && StartsWith(entry->first, key);
}

void CReplicaManager::RemoveMatchingRequests(const std::vector<RequestKeyPattern>& patterns,
                                             std::vector<StashRowId>& rows) {
  ZB_DCHECK_HELD(m_queueMutex);
  for (const RequestKeyPattern& pattern : patterns) {
    if (pattern.text.empty()) continue;
    if (pattern.exact) {
      const KeyIndex::iterator entry = m_keyIndex.find(pattern.text);
      if (entry != m_keyIndex.end()) RemoveIndexedRequest(entry, rows);
      continue;
    }
    for (KeyIndex::iterator entry = m_keyIndex.lower_bound(pattern.text);
         entry != m_keyIndex.end() && StartsWith(entry->first, pattern.text);) {
      entry = RemoveIndexedRequest(entry, rows);
    }
  }
}

CReplicaManager::KeyIndex::iterator CReplicaManager::RemoveIndexedRequest(KeyIndex::iterator entry,
                                                                          std::vector<StashRowId>& rows) {
  ZB_DCHECK(entry->second->key == entry->first, "an index entry names a request of its own key");
  // The front may be running; it leaves only through RemoveFrontRequest.
  if (entry->second == m_queue.begin()) return std::next(entry);
  if (entry->second->stashRow != 0) rows.push_back(entry->second->stashRow);
  m_queue.erase(entry->second);
  return m_keyIndex.erase(entry);
}

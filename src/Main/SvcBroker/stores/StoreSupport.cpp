/*
 * Puts the stores' shared steps on top of the installed site: error codes, connection lookup, the
 * admission check, request queueing and event posting. Everything reached through the site is
 * looked up anew on each call, so a missing site acts like a missing queue, cache or broker, while
 * a missing data source is an SQLException. Events go from PostBrokerEvent either into the calling
 * thread's innermost CHeldBrokerEvents or straight to the main thread. The holders form a
 * per-thread chain through their outer pointers, so they must end in the reverse order of their
 * creation.
 */
#include "stores/StoreSupport.h"

#include <atomic>
#include <ctime>
#include <utility>
#include <vector>

#include "base/MainThreadPoster.h"
#include "requests/ReplicationQueueInterface.h"
#include "storage/sql/ZbDataSource.h"
#include "stores/StoreChange.h"
#include "stores/StoreSite.h"

namespace stores {

namespace {

// 0: the real clock.
std::atomic<LONG> g_fixedDate{0};

// Maps a thrown code to its string-table id, for example 1110 to 123. There is no default case; a
// value outside the enum gives 0.
UINT MessageOf(EStoreError error) {
  switch (error) {
    case ErrorLoopNotStored:
      return 101;
    case ErrorRemoteLoopNotStored:
      return 106;
    case ErrorLoopStillLoading:
      return 149;
    case ErrorFrameNotStored:
      return 142;
    case ErrorRemoteFrameNotStored:
      return 117;
    case ErrorSubscriberNotStored:
      return 103;
    case ErrorSubscriberNotCreated:
      return 119;
    case ErrorCommentNotStored:
      return 105;
    case ErrorOffline:
      return 123;
  }
  return 0;
}

IReplicationQueue* GetQueue() {
  IStoreSite* site = GetStoreSite();
  return site ? site->GetReplicationQueue() : nullptr;
}

}  // namespace

CServiceException StoreError(EStoreError error) { return CServiceException(error, MessageOf(error)); }

std::shared_ptr<Connection> GetConnection() {
  IStoreSite* site = GetStoreSite();
  std::shared_ptr<CZbDataSource> dataSource = site ? site->GetDataSource() : nullptr;
  // Thrown as an SQLException so that DatabaseCall and LoggedCall translate it like a failed
  // statement.
  if (!dataSource) throw SQLException(SQLITE_INTERNAL);
  return dataSource->GetConnection();
}

CServiceException DatabaseFailure(const SQLException& e) {
  e.log();
  return CServiceException(e.getErrorCode(), e.getMessage());
}

void CheckAdmission() {
  IReplicationQueue* queue = GetQueue();
  if (queue && !queue->CanQueueRequest()) throw StoreError(ErrorOffline);
}

void QueueRequest(KeyedRequest request) {
  IReplicationQueue* queue = GetQueue();
  if (!queue) return;
  // Handing the request to the open change ties it to the row changes: it is not queued for a
  // change that never commits.
  if (CStoreChange* change = CStoreChange::Current()) {
    change->Queue(*queue, std::move(request));
    return;
  }
  queue->AddRequest(request.key, std::move(request.request));
}

IBrokerEvents* GetBrokerEvents() {
  IStoreSite* site = GetStoreSite();
  return site ? site->GetBrokerEvents() : nullptr;
}

CImageCacheManager* ThumbCache() {
  IStoreSite* site = GetStoreSite();
  return site ? site->GetThumbCache() : nullptr;
}

CImageCacheManager* ZoomCache() {
  IStoreSite* site = GetStoreSite();
  return site ? site->GetZoomCache() : nullptr;
}

namespace {

// The events the calling thread holds back (CHeldBrokerEvents), if any.
thread_local std::vector<std::function<void(IBrokerEvents&)>>* t_heldEvents = nullptr;

}  // namespace

CHeldBrokerEvents::CHeldBrokerEvents() : m_outer(t_heldEvents) { t_heldEvents = &m_events; }

CHeldBrokerEvents::~CHeldBrokerEvents() {
  // After Release the thread already points at the outer holder, so this does nothing. Without
  // Release it restores the outer holder, and the waiting events die with m_events.
  if (t_heldEvents == &m_events) t_heldEvents = m_outer;
}

void CHeldBrokerEvents::Release() {
  // The outer holder must be restored first: PostBrokerEvent would otherwise push the events back
  // into this one instead of passing them outward or to the main thread.
  t_heldEvents = m_outer;
  std::vector<std::function<void(IBrokerEvents&)>> events = std::move(m_events);
  for (auto& fire : events) PostBrokerEvent(std::move(fire));
}

void PostBrokerEvent(std::function<void(IBrokerEvents&)> fire) {
  if (t_heldEvents) {
    t_heldEvents->push_back(std::move(fire));
    return;
  }
  // The broker is looked up inside the posted call, not here, because it may come or go before the
  // main thread runs it.
  PostToMainThread([fire = std::move(fire)] {
    if (IBrokerEvents* broker = GetBrokerEvents()) fire(*broker);
  });
}

LONG CurrentDate() {
  // Loaded once, so the test and the result use the same value even if another thread sets the
  // date in between.
  const LONG fixed = g_fixedDate.load();
  return fixed != 0 ? fixed : static_cast<LONG>(std::time(nullptr));
}

std::recursive_mutex& LoopContentsMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

void SetCurrentDateForTesting(LONG date) { g_fixedDate.store(date); }

}  // namespace stores

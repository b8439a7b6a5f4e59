// CReplicaManager: the replication queue. Every change a client makes to
// shared data becomes a keyed request that waits here until the replication
// thread has run it, front first. The queue drops a waiting request when a
// newer one with the same key arrives, admits new local changes only while it
// can hold them, tells the loop store whether a loop still has requests
// waiting, and lets the failure handler drop the requests that depend on a
// creation that failed.
//
// The front request is the one the replication thread is running (or runs
// next). It stays queued while it runs and leaves only after it has run
// (RemoveFrontRequest), and nothing else ever removes or replaces it.
//
// TODO(replication thread issue): the session, the thread itself, its stop
// event and the four components, start and close; the thread takes the front
// with WaitForRequest, runs it without the lock, then RemoveFrontRequest.
//
// Thread rules: any thread; every operation takes the queue's mutex itself
// and none calls back into another while holding it, so an executor running
// on the replication thread may call any of them.
#pragma once

#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/InterruptibleCondition.h"
#include "replication/ReplicationQueueItem.h"
#include "requests/ReplicationQueueInterface.h"
#include "requests/RequestKeys.h"
#include "win32/WinTypes.h"

class CReplicaManager final : public IReplicationQueue {
 public:
  // How many requests may wait while the machine is offline. The queue
  // cannot drain then, so this bounds what a session offline can pile up.
  static constexpr size_t kMaxOfflineRequests = 250;

  CReplicaManager();
  CReplicaManager(const CReplicaManager&) = delete;
  CReplicaManager& operator=(const CReplicaManager&) = delete;
  // Frees the requests still queued without running any of their parts.
  ~CReplicaManager() override;

  // IReplicationQueue
  using IReplicationQueue::AddRequest;
  // A waiting request with the same non-empty key is dropped without running
  // and the new one goes to the back; a running one (the front) is kept, and
  // the new one waits behind it.
  void AddRequest(const std::string& key, const ReplicationExecutor& executor) override;
  // True while fewer than kMaxOfflineRequests are queued (the front counts),
  // otherwise only when the machine is online.
  bool CanQueueRequest() override;
  bool HasPendingRequests(ULONG loopId) override;

  // Removes the waiting requests whose key is `key` (`exact`) or begins with
  // it. Never the front, which may be running; never a request with an empty
  // key, and an empty text removes nothing.
  void RemoveRequests(const std::string& key, bool exact);
  // After a loop's creation failed: every request of the loop that
  // HasPendingRequests looks for (not the creation itself).
  void RemoveLoopRequests(ULONG loopId);
  // After a frame's creation failed: the frame's update and removal and the
  // comments created on it (not its images).
  void RemoveFrameRequests(ULONG loopId, ULONG frameId);

  // For the replication thread. Waits until a request is queued, copies the
  // front into `front` and returns InterruptibleCondition::kNotified; or
  // returns kStopped when `stopEvent` is signalled, or kTimedOut after
  // `milliseconds` (INFINITE: no limit) with the queue still empty. A request
  // added at any moment ends the wait: none is ever missed.
  int WaitForRequest(HANDLE stopEvent, DWORD milliseconds, ReplicationQueueItem& front);
  // For the replication thread, after the front request has run to its end
  // (done or failed): removes it, and its key from the index when the index
  // still names it.
  void RemoveFrontRequest();

  // A copy of the queue, front first; for saving every request at close.
  std::vector<ReplicationQueueItem> GetQueuedRequests() const;

 private:
  using Queue = std::list<ReplicationQueueItem>;
  using KeyIndex = std::map<std::string, Queue::iterator>;

  // Whether the index holds `key` (`exact`) or a key beginning with it. With
  // m_queueMutex held.
  bool FindRequest(const std::string& key, bool exact) const;
  // RemoveRequests for each pattern, with m_queueMutex held.
  void RemoveMatchingRequests(const std::vector<RequestKeyPattern>& patterns);
  // Removes the indexed request and its entry unless it is the front; returns
  // the entry after it. With m_queueMutex held.
  KeyIndex::iterator RemoveIndexedRequest(KeyIndex::iterator entry);

  // m_queueMutex guards the queue and its index.
  mutable std::mutex m_queueMutex;
  // Arrival order; the front is running or runs next.
  Queue m_queue;
  // Non-empty keys to their request. Each entry names the newest queued
  // request with its key, so a request queued behind a running one of the
  // same key can still be found, removed and replaced.
  KeyIndex m_keyIndex;

  // Notified by every add; only the replication thread waits on it. It keeps
  // a notification that finds nobody waiting, so a waiter that releases the
  // mutex before it waits misses nothing.
  InterruptibleCondition m_queueCondition;
};

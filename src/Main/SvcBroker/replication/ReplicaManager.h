// CReplicaManager: the replication queue and the thread that empties it.
// Every change a client makes to shared data becomes a keyed request that
// waits here until the replication thread has run it, front first. The queue
// drops a waiting request when a newer one with the same key arrives, admits
// new local changes only while it can hold them, tells the loop store whether
// a loop still has requests waiting, and lets the failure handler drop the
// requests that depend on a creation that failed.
//
// The front request is the one the replication thread is running (or runs
// next). It stays queued while it runs and leaves only after it has run
// (RemoveFrontRequest), and nothing else ever removes or replaces it.
//
// The thread (Start, Close) creates the session with the service, runs the
// front request until it is done or failed for good (a transport failure or
// a server's "retry later" waits and tries the next server, a refused session
// is created again), and polls for other members' changes between requests
// and whenever the queue is idle. Idle, it sleeps until a request arrives or
// the next poll is due, and nothing else wakes it. Events for the clients
// are posted to the main thread, never fired here.
//
// Each request keeps its stash row while it is queued: with the real request
// stash the row is written when the request is queued, before AddRequest
// returns, and deleted when the request ends (done, failed, replaced by one
// of its key, or dropped by the failure handler), so a crash loses nothing
// the user was told is saved. A request the service accepted deletes its
// row in the one transaction of its local writes (IRequestStash::EndWith),
// so a crash never keeps a row whose answer is stored already. A store's
// change writes its requests' rows in its own transaction (StashRequest)
// and queues them once that has committed (AddStashedRequest), so its item
// and its requests are kept together or not at all. With a test's stand-in
// stash, requests are saved at Close only.
//
// Thread rules: the queue operations are for any thread; each takes the
// queue's mutex itself and none calls back into another while holding it, so
// an executor running on the replication thread may call any of them. The
// setters, Start and Close are for the main thread: the setters before
// Start, Close once after it; what they set is read by the replication
// thread without a lock, which is safe because the thread starts after the
// setters and Close touches it only after the thread has ended.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/InterruptibleCondition.h"
#include "base/ThreadEx.h"
#include "replication/ReplicationComponents.h"
#include "replication/ReplicationQueueItem.h"
#include "requests/ReplicationQueueInterface.h"
#include "requests/RequestKeys.h"
#include "win32/WinTypes.h"

class CImageCacheManager;
class CServerProxy;
class CSessionPolicy;
class CZbDataSource;
class INotificationPoller;

class CReplicaManager;

// Restores the requests still in the stash (a stop's, or those a crash left)
// into the queue, oldest first, each with its row (AddRestoredRequest),
// passing over the rows of requests queued already (QueuedStashRows). Runs
// on the main thread in Start, before the replication thread exists; when
// it fails there because the database cannot be used
// (SQLException::isStorageFailure), it runs again once the replication
// thread finds the database usable, on the main thread (where the stores
// queue their changes, so no request is half queued meanwhile) while that
// thread waits, and the stashed requests go before those queued since.
// Start uses CRequestStash::LoadAll with the real components; with a test's
// factory, only the loader the test sets (none: nothing is restored, so
// rows are never read into a queue whose stash might not save them again).
using StashedRequestLoader = std::function<void(CReplicaManager& queue)>;

class CReplicaManager final : public IReplicationQueue {
 public:
  // How many requests may wait while the machine is offline. The queue
  // cannot drain then, so this bounds what a session offline can pile up.
  static constexpr size_t kMaxOfflineRequests = 250;

  // Milliseconds between notification polls, unless set otherwise.
  static constexpr DWORD kDefaultPollInterval = 60000;
  // The shortest interval: a setting of 0 would otherwise poll without pause.
  static constexpr DWORD kMinPollInterval = 100;

  // An empty queue and no thread; the stop event is not signalled.
  CReplicaManager();
  CReplicaManager(const CReplicaManager&) = delete;
  CReplicaManager& operator=(const CReplicaManager&) = delete;
  // Frees the requests still queued without running any of their parts. A
  // thread that Close did not end is stopped and joined first.
  ~CReplicaManager() override;

  // Setup, on the main thread before Start.

  // Milliseconds between polls, clamped to [kMinPollInterval, INT_MAX].
  void SetPollInterval(DWORD milliseconds);
  DWORD GetPollInterval() const { return m_pollInterval; }
  // The longest any wait of the thread on its stop event lasts (retries,
  // session creation, waiting for a connection); 0: each as long as it is.
  // A machine whose tests stand in for the service sets it to keep its runs
  // short; the queue's own wait follows the poll interval instead.
  void SetWaitLimit(DWORD milliseconds) { m_waitLimit = milliseconds; }
  // For tests: components, a stash loader and a poller of their own in
  // place of the real ones, which Start makes when no factory is set.
  void SetComponentFactory(ReplicationComponentFactory factory);
  void SetStashedRequestLoader(StashedRequestLoader loader);
  void SetNotificationPoller(std::shared_ptr<INotificationPoller> poller);
  // For every manager of the process: each wait of a replication thread on
  // its stop event (retries, session creation) asks `wait` how long to wait
  // for what it would wait; the queue's own wait follows the poll interval
  // instead. Null: the waits as they are. Any thread.
  static void SetWaitForTesting(std::function<DWORD(DWORD milliseconds)> wait);

  // Life cycle, on the main thread.

  // Reads the version tag from the registry, pins the queued uploads' images
  // in the store site's zoom cache (PinQueuedFrameImages), makes the server
  // proxy and the components, restores the stashed requests (a failure
  // there is logged and the thread starts anyway) and starts the thread,
  // which opens its own connection on `dataSource` (none: the thread works
  // without one). Once.
  void Start(std::shared_ptr<CSessionPolicy> session, std::shared_ptr<CZbDataSource> dataSource);
  // Stops the thread between two requests, or within one of its waits, and
  // joins it (when there is one): a request on its way ends within its
  // transport's time-out. Saves every queued request that has no stash row
  // yet through its stash part, front first,
  // drops the components, releases the pinned images, and writes the
  // version tag and the signing counter to the registry. Once, after Start
  // or without it.
  void Close();

  // Keeps every full image whose upload waits in this queue (a frame image
  // request, under its loop's and frame's local ids) in `zoomCache`: the
  // cache never evicts it, nor deletes it to make room after a failed put,
  // as the upload would otherwise find its file gone and the service never
  // get the photo. Until ReleaseFrameImages, Close or the destructor;
  // `zoomCache` must outlive this manager or that call (the caches live as
  // long as the host's module, which closes replication first). Main
  // thread. The cache asks the queue under its own lock: the queue never
  // calls into a cache while it holds its mutex, so the two cannot wait on
  // each other.
  void PinQueuedFrameImages(CImageCacheManager& zoomCache);
  void ReleaseFrameImages();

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
  // With the real stash, the row goes in the caller's transaction; with a
  // test's stand-in, none is written and the request is saved at Close.
  StashRowId StashRequest(const ReplicationExecutor& executor) override;
  void AddStashedRequest(const std::string& key, const ReplicationExecutor& executor, StashRowId row) override;

  // Queues a request rebuilt from the stash row `row`, which it keeps
  // instead of writing one, behind the other restored requests and before
  // every request AddRequest queued. A request of the same key that
  // AddRequest queued is newer and stands for it: it is dropped with its
  // row. For the stash loader, on the main thread while the replication
  // thread runs no request (before it starts, or while it waits for the
  // load).
  void AddRestoredRequest(const std::string& key, const ReplicationExecutor& executor, StashRowId row);
  // The stash rows of the queued requests.
  std::set<StashRowId> QueuedStashRows() const;

  // Whether a request with exactly `key` waits or runs; an empty key never.
  bool IsRequestQueued(const std::string& key) const;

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
  // `milliseconds` (INFINITE: no limit) with the queue still empty; a stop
  // already signalled returns kStopped even with requests queued. A request
  // added at any moment ends the wait: none is ever missed. Each time it
  // waits it logs that the queue is empty and for how long.
  int WaitForRequest(HANDLE stopEvent, DWORD milliseconds, ReplicationQueueItem& front);
  // For the replication thread, after the front request has run to its end
  // (done or failed): removes it, and its key from the index when the index
  // still names it, then deletes its stash row unless `rowEnded` (the
  // request deleted it with its last writes).
  void RemoveFrontRequest(bool rowEnded = false);

  // A copy of the queue, front first; for saving every request at close.
  std::vector<ReplicationQueueItem> GetQueuedRequests() const;

 private:
  using Queue = std::list<ReplicationQueueItem>;
  using KeyIndex = std::map<std::string, Queue::iterator>;
  using Clock = std::chrono::steady_clock;

  // What a round of session creation came to.
  enum class ESession { Ready, Stopped, Failed };

  // The thread (ReplicationThread.cpp).
  void ThreadProc();
  // One look at the queue: runs the front request or waits for one, then
  // polls when a poll is due. `wait` is how long an empty queue may wait,
  // and becomes the wait of the next look; a refused poll clears
  // `sessionReady`. False when the thread must end.
  bool RunCycle(DWORD& wait, bool& sessionReady);
  // Waits up to `wait` for a request and copies the front into `front`
  // (InterruptibleCondition's results). Without the components, requests
  // stay queued and only the stop event or the time ends the wait.
  int WaitForWork(DWORD wait, ReplicationQueueItem& front);
  // Runs one request to its end; true when the thread must end (stop, or a
  // session that cannot be created).
  bool ProcessRequest(const ReplicationQueueItem& item);
  // One run of the request with the proxy connected; a server's "retry
  // later" sets `retryWait`. `rowEnded` tells whether the request's stash
  // row went with its last writes.
  EReplicationStatus RunRequest(const ReplicationQueueItem& item, DWORD& retryWait, bool& rowEnded);
  // After a status 2: waits, then waits for a connection, then takes the
  // next server. False when stopped meanwhile.
  bool PrepareRetry(DWORD retryWait);
  // After a status 3: creates the session again, then waits on the stop
  // event before the request runs again. A failure is reported.
  ESession RecreateSessionForRequest();
  // At the thread's start and after a refused poll: creates the session,
  // also waiting while offline. A failure is reported, after a pause at the
  // thread's start.
  ESession EstablishSession(bool atThreadStart);
  // CreateSession until it is ready or cannot be, waiting between attempts
  // (and, with `waitForConnection`, until the machine is online).
  ESession RetrySessionCreation(bool waitForConnection);
  // Runs the stash loader (Start's, or the one a failed load left waiting)
  // and records whether it must run again: only after a failure of the
  // database itself.
  void LoadStash();
  // For the replication thread while the load waits: once the thread's
  // connection can be had, has the main thread load the stash (or loads it
  // here when no main thread takes posted calls) and waits for it. True
  // when the stash was loaded; false while the database stays unusable, or
  // the stop came.
  bool RestoreStashWhenUsable();
  // Refreshes the server list and saves the key and counter: 1 ready, 0 try
  // again after `retryWait`, -1 the session cannot be created.
  int CreateSession(DWORD& retryWait);
  // The FATAL line, then SystemMessage and ServerShutdown posted to the main
  // thread.
  void ReportSessionFailure();
  // One poll through the poller; true without one.
  bool GetNotifications();
  // Whether a poll is due after the request with `key` ran; when not, `wait`
  // becomes the time left until it is.
  bool PollDueAfterRequest(const std::string& key, DWORD& wait) const;
  // Waits up to `milliseconds` (or what SetWaitForTesting makes of them)
  // for the stop event; true when it is set.
  bool WaitForStop(DWORD milliseconds);
  // Waits `milliseconds` at a time until the machine is online; false when
  // stopped meanwhile.
  bool WaitUntilOnline(DWORD milliseconds, const char* line);
  // The real components on the manager's proxy, and the notification poll
  // on them unless a poller was set; Start's, when no factory was set.
  void MakeComponents();
  // Close's steps.
  void StopThread();
  void SaveQueuedRequests();
  void SaveReplicationState();

  // Queues the request with its stash row (0: none) as AddRequest says;
  // deletes the row of a request it replaces.
  void Enqueue(const std::string& key, const ReplicationExecutor& executor, StashRowId row);
  // Whether Close was asked for.
  bool StopRequested() const;

  // Whether the index holds `key` (`exact`) or a key beginning with it. With
  // m_queueMutex held.
  bool FindRequest(const std::string& key, bool exact) const;
  // RemoveRequests for each pattern, with m_queueMutex held; adds the stash
  // rows of the removed requests to `rows`, for deleting after the mutex.
  void RemoveMatchingRequests(const std::vector<RequestKeyPattern>& patterns, std::vector<StashRowId>& rows);
  // Removes the indexed request and its entry unless it is the front, adding
  // its stash row to `rows`; returns the entry after it. With m_queueMutex
  // held.
  KeyIndex::iterator RemoveIndexedRequest(KeyIndex::iterator entry, std::vector<StashRowId>& rows);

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

  // Set by the setters and Start before the thread starts, dropped by Close
  // after it ended; the thread only reads them.
  std::shared_ptr<CSessionPolicy> m_spSession;
  std::shared_ptr<CZbDataSource> m_spDataSource;
  // Every server request of the thread goes through it: the remote
  // replicator's and the poll's.
  std::shared_ptr<CServerProxy> m_spServerProxy;
  ReplicationComponents m_components;
  // Whether AddRequest writes each request's stash row: the real stash is
  // among the components. Set by Start, cleared by Close, on the main thread.
  bool m_writeAhead = false;
  ReplicationComponentFactory m_componentFactory;
  StashedRequestLoader m_stashLoader;
  // The loader Start used (the test's or the real stash's); set before the
  // thread starts.
  StashedRequestLoader m_activeStashLoader;
  // Whether the stash waits to be loaded: kStashLoaded, kStashWaiting (the
  // load at Start met an unusable database), kStashAsked (the replication
  // thread asked for the load and waits). The replication thread moves it
  // from waiting to asked, the load back to waiting or on to loaded.
  enum EStashState { kStashLoaded, kStashWaiting, kStashAsked };
  std::atomic<int> m_stashState{kStashLoaded};
  // False once Close or the destructor ran: a load posted to the main
  // thread and not run by then does nothing. Main thread only.
  std::shared_ptr<bool> m_spAlive = std::make_shared<bool>(true);
  std::shared_ptr<INotificationPoller> m_spPoller;
  // Whether Start made m_spPoller on its components, which Close drops.
  bool m_bOwnPoller = false;
  DWORD m_pollInterval = kDefaultPollInterval;
  DWORD m_waitLimit = 0;
  // The cache whose images this queue pins, or null. Main thread only.
  CImageCacheManager* m_pPinnedCache = nullptr;

  // Set only by Close (or the destructor); manual-reset, so every wait after
  // the one that saw it sees it too.
  HANDLE m_stopEvent;
  // Empty before Start and after Close.
  std::shared_ptr<thread_ex> m_spThread;

  // The thread's while it runs; the main thread's before Start and after
  // Close's join.
  std::string m_versionTag;
  bool m_hasPolled = false;
  Clock::time_point m_lastPoll;
};

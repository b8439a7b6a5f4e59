/*
 * Checks the queue half of CReplicaManager without its thread: no test here calls Start, so the
 * test body, or a std::thread it makes, plays the replication thread by calling WaitForRequest,
 * running the copied executor and then calling RemoveFrontRequest. The first group drives the
 * manager with hand-written keys and compares what stays queued, what runs and what is logged. The
 * second group plugs a manager into the store fixture, so that the stores and the zoom cache meet
 * the real queue. The connectivity probe is shared by the tests and has to be reset after use,
 * because the lambdas set here refer to locals of the test that set them.
 */
#include "replication/ReplicaManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/LogCapture_test.h"
#include "net/Connectivity.h"
#include "stores/FrameManagerImpl.h"
#include "stores/LoopManagerImpl.h"
#include "stores/StoreFixture_test.h"
#include "win32/Event.h"

namespace {

using zbtest::CLogCapture;
using Keys = std::vector<std::string>;

constexpr int kDebug = ILogger::LevelDebug;

// A request that does nothing, for tests that only look at keys.
const ReplicationExecutor kIdle = [](auto&&...) { return ReplicationDone; };

// Without Start no stash row is written (m_writeAhead stays false), so these tests need neither a
// database nor components. The manager keeps executors that point back at this fixture; they are
// run only from inside a test, while m_ran still exists.
class ReplicaManagerTest : public ::testing::Test {
 protected:
  ~ReplicaManagerTest() override { CloseHandle(m_stop); }

  // Queues a request that, when run, names itself by `tag`.
  void Add(const std::string& key, const std::string& tag = "") {
    // The tag is captured by value because the queue keeps the executor after Add has returned.
    // m_ran has no lock, so requests made here are to be run on the test's own thread.
    m_manager.AddRequest(
        key, [this, tag](const std::shared_ptr<IRemoteReplicator>&, const std::shared_ptr<ILocalReplicator>&,
                         const std::shared_ptr<IFailureHandler>&, const std::shared_ptr<IRequestStash>&, bool) {
          m_ran.push_back(tag);
          return ReplicationDone;
        });
  }

  void AddAll(const Keys& keys) {
    for (const std::string& key : keys) Add(key);
  }

  // Works on the copy GetQueuedRequests returns, so it shows the order at one moment, front first,
  // and changes nothing.
  Keys QueuedKeys() const {
    Keys keys;
    for (const ReplicationQueueItem& item : m_manager.GetQueuedRequests()) keys.push_back(item.key);
    return keys;
  }

  // Runs every queued request, front first, and gives the tags of those run.
  std::vector<std::string> RunQueued() {
    m_ran.clear();
    // Runs copies and removes nothing: the queue is the same afterwards, and a second call would
    // run the same requests again. The null components are fine because the executors made by Add
    // ignore their arguments.
    for (const ReplicationQueueItem& item : m_manager.GetQueuedRequests()) {
      item.executor(nullptr, nullptr, nullptr, nullptr, false);
    }
    return m_ran;
  }

  // What the replication thread does before it runs the front request.
  std::string TakeFront() {
    ReplicationQueueItem front;
    // With a wait of 0 the request must be queued already; on an empty queue this check fails and
    // the returned key is empty. The front stays queued until the test calls RemoveFrontRequest.
    EXPECT_EQ(m_manager.WaitForRequest(m_stop, 0, front), InterruptibleCondition::kNotified);
    return front.key;
  }

  CReplicaManager m_manager;
  // Manual-reset and unsignalled: once set, it ends each later wait too, until ResetEvent.
  HANDLE m_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::vector<std::string> m_ran;
};

TEST_F(ReplicaManagerTest, AWaitingRequestIsReplacedByANewerOneWithItsKeyAtTheBack) {
  // Holds the front, so the update queued next is a waiting request and can be replaced. As the
  // front it would be kept, and both updates would run.
  Add("/LoopItem/CreateLoop/1", "create");
  Add("/LoopItem/UpdateLoop/5", "first update");
  Add("/FrameItem/UpdateFrame/5/7", "frame");
  // Capturing starts after the first three adds, so the expected lines are those of the replacing
  // add alone: first the add, then the removal of the older request.
  CLogCapture log;
  Add("/LoopItem/UpdateLoop/5", "second update");

  EXPECT_EQ(QueuedKeys(), Keys({"/LoopItem/CreateLoop/1", "/FrameItem/UpdateFrame/5/7", "/LoopItem/UpdateLoop/5"}));
  EXPECT_EQ(RunQueued(), Keys({"create", "frame", "second update"}));
  EXPECT_EQ(log.Lines(), std::vector<CLogCapture::Line>({
                             {kDebug, "Adding Replication Request to queue: [/LoopItem/UpdateLoop/5]"},
                             {kDebug, "Removing old request [/LoopItem/UpdateLoop/5]..."},
                         }));
}

TEST_F(ReplicaManagerTest, LogLinesShowOnlyTheFirstFourCharactersOfAJoinTicket) {
  // Again a front of another key, so that the second subscription really replaces the first and
  // the removal line, which shows the key too, gets logged.
  Add("/LoopItem/CreateLoop/1");
  CLogCapture log;
  Add("/SubscribeLoop/SECRETTICKET");
  Add("/SubscribeLoop/SECRETTICKET");
  EXPECT_EQ(log.Texts(), Keys({"Adding Replication Request to queue: [/SubscribeLoop/SECR...]",
                               "Adding Replication Request to queue: [/SubscribeLoop/SECR...]",
                               "Removing old request [/SubscribeLoop/SECR...]..."}));
  // The shortening is for the log only: the queued key keeps the whole ticket, which matching by
  // key depends on.
  EXPECT_EQ(QueuedKeys(), Keys({"/LoopItem/CreateLoop/1", "/SubscribeLoop/SECRETTICKET"}));
}

TEST_F(ReplicaManagerTest, ARequestQueuedBehindItsRunningKeyIsKeptAndStaysVisible) {
  Add("/LoopItem/UpdateLoop/5", "running");
  ASSERT_EQ(TakeFront(), "/LoopItem/UpdateLoop/5");
  Add("/LoopItem/UpdateLoop/6", "other loop");
  CLogCapture log;
  Add("/LoopItem/UpdateLoop/5", "second");
  // Two entries now share a key. The index can name only one of them, and it must be the newer,
  // since the front can be neither replaced nor removed.
  EXPECT_EQ(QueuedKeys(), Keys({"/LoopItem/UpdateLoop/5", "/LoopItem/UpdateLoop/6", "/LoopItem/UpdateLoop/5"}));
  EXPECT_EQ(log.Count("Removing old request [/LoopItem/UpdateLoop/5]..."), 0);

  // The running request finishes; the one behind it keeps its index entry,
  // so it is still pending, and a newer one still replaces it.
  m_manager.RemoveFrontRequest();
  // Removing the front may erase the index entry only if that entry names the front. Erasing by
  // key alone would lose the waiting request here: this check would fail, and the next add would
  // leave both "second" and "third" queued.
  EXPECT_TRUE(m_manager.HasPendingRequests(5));
  Add("/LoopItem/UpdateLoop/5", "third");
  EXPECT_EQ(RunQueued(), Keys({"other loop", "third"}));
  // The count is 1 over both adds: "second" found only the running front and removed nothing,
  // "third" removed "second".
  EXPECT_EQ(log.Count("Removing old request [/LoopItem/UpdateLoop/5]..."), 1);

  m_manager.RemoveLoopRequests(5);
  EXPECT_EQ(QueuedKeys(), Keys({"/LoopItem/UpdateLoop/6"}));
}

TEST_F(ReplicaManagerTest, EmptyKeysAreNeverReplacedFoundOrRemoved) {
  Add("", "first view");
  Add("", "second view");
  Add("/LoopItem/UpdateLoop/5", "update");
  // As a prefix, an empty text would match any key, so it has to be turned away explicitly or this
  // call could empty the queue behind the front.
  m_manager.RemoveRequests("", true);
  m_manager.RemoveRequests("", false);
  EXPECT_EQ(RunQueued(), Keys({"first view", "second view", "update"}));

  // Finishing an unkeyed front leaves the index alone.
  m_manager.RemoveFrontRequest();
  // The second removal takes "second view", which leaves the keyed update as the front; it still
  // counts as pending there.
  m_manager.RemoveFrontRequest();
  EXPECT_TRUE(m_manager.HasPendingRequests(5));
  EXPECT_EQ(QueuedKeys(), Keys({"/LoopItem/UpdateLoop/5"}));
}

TEST_F(ReplicaManagerTest, AFullQueueAdmitsChangesOnlyWhileOnline) {
  struct Row {
    const char* name;
    size_t queued;
    bool online;
    bool admitted;
  } const rows[] = {
      {"249 queued, online", 249, true, true},
      {"249 queued, offline", 249, false, true},
      {"250 queued, online", 250, true, true},
      {"250 queued, offline", 250, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The probe holds a reference to this round's row. Each round replaces it, and the reset after
    // the loop drops the last one before the rows go out of scope.
    SetConnectivityProbeForTesting([&row] { return row.online; });
    CReplicaManager manager;
    // Each key has its own number, so nothing is replaced and the queue holds exactly row.queued
    // requests. With 249 there is room for one more even offline; with 250 the limit is reached
    // and only being online admits a change. AddRequest reports no refusal itself, so callers have
    // to ask CanQueueRequest first.
    for (size_t i = 0; i < row.queued; ++i) manager.AddRequest("/LoopItem/UpdateLoop/" + std::to_string(i), kIdle);
    EXPECT_EQ(manager.CanQueueRequest(), row.admitted);
  }
  SetConnectivityProbeForTesting(nullptr);
}

TEST_F(ReplicaManagerTest, PendingChecksMatchWholeIdsOfTheLoopsOwnRequests) {
  struct Row {
    const char* name;
    Keys queued;
    bool pending;
  } const rows[] = {
      {"update of a frame of loop 5", {"/FrameItem/UpdateFrame/5/7"}, true},
      {"update of a frame of loop 51", {"/FrameItem/UpdateFrame/51/7"}, false},
      {"update of loop 5", {"/LoopItem/UpdateLoop/5"}, true},
      {"update of loop 51", {"/LoopItem/UpdateLoop/51"}, false},
      {"removal of loop 5", {"/LoopItem/RemoveLoop/5"}, true},
      {"new frame", {"/FrameItem/CreateFrame/5/2"}, true},
      {"new thumbnail", {"/FrameItem/SetThumbnailImage/5/2"}, true},
      {"new image", {"/FrameItem/SetFrameImage/5/2"}, true},
      {"removed frame", {"/FrameItem/RemoveFrame/5/2"}, true},
      {"new comment", {"/CommentItem/CreateComment/5/1/9"}, true},
      {"kinds not looked for",
       {"/LoopItem/CreateLoop/5", "/CommentItem/RemoveComment/5", "/Subscriber/Remove5/1", "/SubscribeLoop/5", ""},
       false},
      // Their ids are the service's: loop 5 there is another loop here.
      {"removals restored from the stash",
       {RestoredRemoveLoopKey(5), RestoredRemoveFrameKey(5, 2), RestoredRemoveCommentKey(5),
        RestoredRemoveSubscriberKey(5, 1)},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CReplicaManager manager;
    // In the rows with a single key that request is the front, so these rows also show that a
    // request already running counts as pending.
    for (const std::string& key : row.queued) manager.AddRequest(key, kIdle);
    // The loop id must be compared whole. "/LoopItem/UpdateLoop/5" taken as a prefix would also
    // match loop 51, whereas "/FrameItem/UpdateFrame/5/" with its closing slash does not match
    // "/FrameItem/UpdateFrame/51/7".
    EXPECT_EQ(manager.HasPendingRequests(5), row.pending);
  }
}

TEST_F(ReplicaManagerTest, RemovalsMatchWholeIdsAndNeverTheFront) {
  struct Row {
    const char* name;
    Keys queued;
    std::function<void(CReplicaManager&)> remove;
    Keys left;
  } const rows[] = {
      {"a failed loop creation drops the loop's requests",
       {"/LoopItem/CreateLoop/5", "/LoopItem/UpdateLoop/5", "/LoopItem/RemoveLoop/5", "/FrameItem/CreateFrame/5/1",
        "/FrameItem/SetThumbnailImage/5/1", "/FrameItem/SetFrameImage/5/1", "/FrameItem/UpdateFrame/5/1",
        "/FrameItem/RemoveFrame/5/1", "/CommentItem/CreateComment/5/1/9", "/LoopItem/UpdateLoop/51",
        "/FrameItem/CreateFrame/51/1", "/CommentItem/CreateComment/51/1/9", "/CommentItem/RemoveComment/5",
        "/Subscriber/Remove5/1", ""},
       [](CReplicaManager& m) { m.RemoveLoopRequests(5); },
       {"/LoopItem/CreateLoop/5", "/LoopItem/UpdateLoop/51", "/FrameItem/CreateFrame/51/1",
        "/CommentItem/CreateComment/51/1/9", "/CommentItem/RemoveComment/5", "/Subscriber/Remove5/1", ""}},
      {"a failed frame creation drops the frame's requests",
       {"/FrameItem/CreateFrame/5/1", "/CommentItem/CreateComment/5/1/9", "/CommentItem/CreateComment/5/12/9",
        "/FrameItem/SetFrameImage/5/1", "/FrameItem/SetThumbnailImage/5/1", "/FrameItem/UpdateFrame/5/1",
        "/FrameItem/RemoveFrame/5/1", "/FrameItem/UpdateFrame/5/12"},
       [](CReplicaManager& m) { m.RemoveFrameRequests(5, 1); },
       {"/FrameItem/CreateFrame/5/1", "/CommentItem/CreateComment/5/12/9", "/FrameItem/SetFrameImage/5/1",
        "/FrameItem/SetThumbnailImage/5/1", "/FrameItem/UpdateFrame/5/12"}},
      {"removals restored from the stash are never another loop's",
       {"/LoopItem/CreateLoop/5", RestoredRemoveLoopKey(5), RestoredRemoveFrameKey(5, 1), RestoredRemoveCommentKey(9),
        RestoredRemoveSubscriberKey(5, 1)},
       [](CReplicaManager& m) {
         // The restored keys begin with "/Server", so patterns built from local ids cannot match
         // them, even though the numbers 5 and 1 are the same.
         m.RemoveLoopRequests(5);
         m.RemoveFrameRequests(5, 1);
       },
       {"/LoopItem/CreateLoop/5", "/Server/LoopItem/RemoveLoop/5", "/Server/FrameItem/RemoveFrame/5/1",
        "/Server/CommentItem/RemoveComment/9", "/Server/Subscriber/Remove5/1"}},
      {"a live removal never replaces a restored one",
       {"/LoopItem/UpdateLoop/1", RestoredRemoveLoopKey(5), RestoredRemoveFrameKey(5, 1)},
       [](CReplicaManager& m) {
         // The update of loop 1 holds the front, so the restored removals are waiting and could be
         // replaced if the keys were equal. They differ by the "/Server" prefix, so both kinds
         // stay, the live ones at the back.
         m.AddRequest(RemoveLoopKey(5), kIdle);
         m.AddRequest(RemoveFrameKey(5, 1), kIdle);
       },
       {"/LoopItem/UpdateLoop/1", "/Server/LoopItem/RemoveLoop/5", "/Server/FrameItem/RemoveFrame/5/1",
        "/LoopItem/RemoveLoop/5", "/FrameItem/RemoveFrame/5/1"}},
      {"the front matches exactly",
       {"/LoopItem/UpdateLoop/5", "/LoopItem/UpdateLoop/6"},
       [](CReplicaManager& m) { m.RemoveRequests("/LoopItem/UpdateLoop/5", true); },
       {"/LoopItem/UpdateLoop/5", "/LoopItem/UpdateLoop/6"}},
      {"the front matches a prefix",
       {"/FrameItem/UpdateFrame/5/1", "/FrameItem/UpdateFrame/5/2"},
       [](CReplicaManager& m) { m.RemoveLoopRequests(5); },
       {"/FrameItem/UpdateFrame/5/1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CReplicaManager manager;
    for (const std::string& key : row.queued) manager.AddRequest(key, kIdle);
    // No request has been taken with WaitForRequest at this point, so the front is protected by
    // its place in the queue alone. In the last row both keys match loop 5, yet only the second is
    // removed.
    row.remove(manager);
    Keys left;
    for (const ReplicationQueueItem& item : manager.GetQueuedRequests()) left.push_back(item.key);
    EXPECT_EQ(left, row.left);
  }
}

TEST_F(ReplicaManagerTest, AWaitEndsWithARequestAStopOrItsTime) {
  ReplicationQueueItem front;
  EXPECT_EQ(m_manager.WaitForRequest(m_stop, 0, front), InterruptibleCondition::kTimedOut);
  // The event stays set, so both of the following waits see it, and INFINITE cannot hang the test.
  SetEvent(m_stop);
  EXPECT_EQ(m_manager.WaitForRequest(m_stop, INFINITE, front), InterruptibleCondition::kStopped);
  // A stop ends the wait before a queued request is taken: the thread stops
  // between requests, and the request stays for the stash.
  Add("/LoopItem/UpdateLoop/5");
  EXPECT_EQ(m_manager.WaitForRequest(m_stop, INFINITE, front), InterruptibleCondition::kStopped);
  // A stopped wait leaves the caller's item untouched, so a caller must look at the result before
  // it uses the item.
  EXPECT_EQ(front.key, "");
  EXPECT_EQ(QueuedKeys(), Keys({"/LoopItem/UpdateLoop/5"}));
  ResetEvent(m_stop);
  EXPECT_EQ(m_manager.WaitForRequest(m_stop, INFINITE, front), InterruptibleCondition::kNotified);
  EXPECT_EQ(front.key, "/LoopItem/UpdateLoop/5");
}

TEST_F(ReplicaManagerTest, AnAddNeverMissesTheWaitingThread) {
  constexpr int kRequests = 2000;
  // Far longer than a wake-up takes: a missed add shows as a time-out.
  constexpr DWORD kPatienceMs = 10000;
  std::atomic<int> ran{0};
  // Written only by the replication thread and read after the join, so it needs no lock.
  std::vector<int> results;
  std::thread replication([&] {
    for (int i = 0; i < kRequests; ++i) {
      ReplicationQueueItem front;
      results.push_back(m_manager.WaitForRequest(m_stop, kPatienceMs, front));
      // After a time-out the item has no executor, and calling an empty std::function throws. The
      // check turns a missed add into a wrong entry in the results instead of an exception that
      // ends the process.
      if (front.executor) front.executor(nullptr, nullptr, nullptr, nullptr, false);
      m_manager.RemoveFrontRequest();
    }
  });
  for (int i = 0; i < kRequests; ++i) {
    // One at a time, so that each add meets the thread around its wait.
    while (ran.load() < i) std::this_thread::yield();
    // The counter rises inside the request, before the thread calls RemoveFrontRequest. The next
    // add can therefore land while the old front is still queued, between its removal and the next
    // wait, or during that wait, and each case must wake the thread. The empty key keeps
    // replacement out of it: 2000 adds have to give 2000 runs.
    m_manager.AddRequest("",
                         [&ran](const std::shared_ptr<IRemoteReplicator>&, const std::shared_ptr<ILocalReplicator>&,
                                const std::shared_ptr<IFailureHandler>&, const std::shared_ptr<IRequestStash>&, bool) {
                           ++ran;
                           return ReplicationDone;
                         });
  }
  replication.join();
  EXPECT_EQ(ran.load(), kRequests);
  EXPECT_EQ(results, std::vector<int>(kRequests, InterruptibleCondition::kNotified));
  EXPECT_EQ(QueuedKeys(), Keys());
}

TEST_F(ReplicaManagerTest, ARequestRunningOnTheReplicationThreadMayCallEveryQueueOperation) {
  // What a failed creation's failure part does from inside the request.
  m_manager.AddRequest("/LoopItem/CreateLoop/5",
                       [this](const std::shared_ptr<IRemoteReplicator>&, const std::shared_ptr<ILocalReplicator>&,
                              const std::shared_ptr<IFailureHandler>&, const std::shared_ptr<IRequestStash>&, bool) {
                         // The executor runs on a copy of the front with the queue's mutex free.
                         // That mutex is not recursive, so running a request while holding it
                         // would block at this first call. The call drops the update of loop 5,
                         // and the next one the update of frame 6/1.
                         m_manager.RemoveLoopRequests(5);
                         m_manager.RemoveFrameRequests(6, 1);
                         EXPECT_TRUE(m_manager.CanQueueRequest());
                         // The creation of loop 5 is still queued as the front, but creations are
                         // not among the kinds looked for, so nothing of loop 5 is pending.
                         EXPECT_FALSE(m_manager.HasPendingRequests(5));
                         m_manager.AddRequest("/LoopItem/UpdateLoop/7", kIdle);
                         return ReplicationFailed;
                       });
  Add("/LoopItem/UpdateLoop/5");
  Add("/FrameItem/UpdateFrame/6/1");
  Add("/LoopItem/UpdateLoop/6");
  std::thread replication([this] {
    ReplicationQueueItem front;
    ASSERT_EQ(m_manager.WaitForRequest(m_stop, INFINITE, front), InterruptibleCondition::kNotified);
    EXPECT_EQ(front.executor(nullptr, nullptr, nullptr, nullptr, false), ReplicationFailed);
    m_manager.RemoveFrontRequest();
  });
  replication.join();
  // Of the four requests queued at first, two were dropped from inside the creation and the
  // creation itself left with RemoveFrontRequest. The update of loop 6 remains, followed by the
  // one added during the run.
  EXPECT_EQ(QueuedKeys(), Keys({"/LoopItem/UpdateLoop/6", "/LoopItem/UpdateLoop/7"}));
}

// The stores meet the real queue.
class ReplicaManagerStoresTest : public zbtest::StoreFixture {
 protected:
  // Resets the probe even when a test ends early, so no later test asks a lambda that refers to a
  // finished test's local.
  ~ReplicaManagerStoresTest() override { SetConnectivityProbeForTesting(nullptr); }
};

TEST_F(ReplicaManagerStoresTest, WithAFullQueueOfflineAStoreRefusesAChangeAndWritesNothing) {
  auto manager = std::make_shared<CReplicaManager>();
  UseQueue(manager);
  // 250 distinct keys, exactly kMaxOfflineRequests. The ids start at 1000, so they cannot be
  // confused with the loop the store creates, which gets id 1.
  for (int i = 0; i < 250; ++i) manager->AddRequest("/LoopItem/UpdateLoop/" + std::to_string(1000 + i), kIdle);
  bool online = false;
  SetConnectivityProbeForTesting([&online] { return online; });
  auto loop = std::make_shared<CLoopItem>();

  EXPECT_EQ(zbtest::ServiceFailureOf([&] { CLoopManagerImpl().CreateLoop(loop, true); }).code, 1110);
  // The store has to ask the queue before it writes: a row or an event left by the refused change
  // would show a loop whose creation was never queued.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_LOOP"), 0);
  EXPECT_TRUE(journal.empty());

  online = true;
  // The same change now passes with the queue still full, as the limit applies only offline; its
  // request becomes the 251st.
  CLoopManagerImpl().CreateLoop(loop, true);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_LOOP"), 1);
  EXPECT_EQ(journal, (zbtest::Journal{"LoopCreated(1)"}));
  EXPECT_EQ(manager->GetQueuedRequests().back().key, "/LoopItem/CreateLoop/1");
}

TEST_F(ReplicaManagerStoresTest, AFullImageWaitingForItsUploadStaysInTheZoomCache) {
  auto manager = std::make_shared<CReplicaManager>();
  UseQueue(manager);
  manager->PinQueuedFrameImages(zoomCache);
  // Sized against the 40-byte files below: two fit (80), a third (120) forces one out.
  zoomCache.SetCapacity(100);
  const auto file = [](const std::string& name, size_t size = 40) {
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path;
  };
  StoreLoopRow(4, 40);
  auto frame = std::make_shared<CFrameItem>();
  frame->LOOP_ID = 4;
  CFrameManagerImpl().CreateFrame(frame, file("thumb.jpg"), file("image.jpg"), true);
  const ULONG frameId = frame->LOCAL_ID;
  // The pin goes by this key, made of the local loop and frame ids. Without the request in the
  // queue, the checks below would say nothing about pinning.
  ASSERT_TRUE(manager->IsRequestQueued(SetFrameImageKey(4, frameId)));

  // The frame's image is the oldest, but its upload waits: others go first,
  // also when a put fails and the cache makes room at any cost.
  zoomCache.Put(5, 1, file("a"));
  // Brings the total to 120, so one image must go. By age it would be the frame's; as that one is
  // pinned, 5/1 goes instead.
  zoomCache.Put(5, 2, file("b"));
  EXPECT_TRUE(zoomCache.Exists(4, frameId));
  EXPECT_FALSE(zoomCache.Exists(5, 1));
  // The pinned 40 and the new 80 exceed 100 even with the other images gone, so the put has to
  // fail rather than give up the pinned one.
  EXPECT_EQ(zbtest::ServiceFailureOf([&] { zoomCache.Put(6, 1, file("big", 80)); }).code,
            CImageCacheManager::ErrorPutFailed);
  EXPECT_TRUE(zoomCache.Exists(4, frameId));

  // Sent, it is an image like any other.
  manager->RemoveRequests(SetFrameImageKey(4, frameId), true);
  // RemoveRequests stands in for the finished upload, which works only because the request is not
  // the front. With the pin gone, 40 for the frame's image and 40 each for these two exceed 100,
  // and the oldest goes.
  zoomCache.Put(5, 3, file("c"));
  zoomCache.Put(5, 4, file("d"));
  EXPECT_FALSE(zoomCache.Exists(4, frameId));

  // Released, the cache no longer asks a queue that may be gone.
  manager->ReleaseFrameImages();
  manager.reset();
  UseQueue(nullptr);
  // Images c and d already take 80, so this put must make room, which is when a cache still pinned
  // would ask the queue. Hence the order above: release the pins first, then drop the manager.
  zoomCache.Put(5, 5, file("e"));
}

}  // namespace

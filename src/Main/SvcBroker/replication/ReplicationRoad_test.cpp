// The whole road of a change and of a notification, every part real: a store
// writes locally and queues as a player's call makes it, the replica manager
// with the components it makes itself runs the request on its thread against
// the fake service on loopback, the service's answer is written back into the
// database, and the events reach the main thread's queue. Other members act
// through the fake's control API; what they do comes back by the manager's
// own poll.
//
// The thread's waits on its stop event are recorded and cut to a
// millisecond (unless a test holds them), so retries and session
// re-creation take no real seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Eventually.h"
#include "FakeServiceJson.h"
#include "base/RegistryKey.h"
#include "imaging/ImageTestFiles.h"
#include "net/Connectivity.h"
#include "protocol/NotificationItem.h"
#include "protocol/ServerProxy.h"
#include "protocol/SessionPolicyNetwork.h"
#include "replication/ClientRegistry.h"
#include "replication/ReplicaManager.h"
#include "replication/ReplicationWorld_test.h"
#include "replication/RequestStash.h"
#include "requests/ReplicationRequest.h"
#include "storage/sql/SQLException.h"
#include "storage/sql/ZbDataSource.h"
#include "stores/CommentLogImpl.h"
#include "stores/FrameManagerImpl.h"
#include "stores/LoopManagerImpl.h"

namespace zbtest {
namespace {

using Strings = std::vector<std::string>;

constexpr char kCreateLoopRoute[] = "POST /clients/*/loops/incoming";
constexpr char kUpdateLoopRoute[] = "PUT /clients/*/loops/*/info";
constexpr char kServersRoute[] = "GET /clients/*/servers";
constexpr char kNotificationsRoute[] = "GET /clients/*/notifications";

// The wait before a request is tried again after a transport failure.
constexpr DWORD kTransportRetryWait = 15000;

// The manager, behind a fault point at the moment a store hands it a
// request: after the store's item is written and before the request is.
// `atRequest` runs there, where a kill would end the process.
class CFaultPointQueue final : public IReplicationQueue {
 public:
  CFaultPointQueue(std::shared_ptr<CReplicaManager> manager, std::function<void()> atRequest)
      : m_manager(std::move(manager)), m_atRequest(std::move(atRequest)) {}

  using IReplicationQueue::AddRequest;
  void AddRequest(const std::string& key, const ReplicationExecutor& executor) override {
    m_atRequest();
    m_manager->AddRequest(key, executor);
  }
  StashRowId StashRequest(const ReplicationExecutor& executor) override {
    m_atRequest();
    return m_manager->StashRequest(executor);
  }
  void AddStashedRequest(const std::string& key, const ReplicationExecutor& executor, StashRowId row) override {
    m_manager->AddStashedRequest(key, executor, row);
  }
  bool CanQueueRequest() override { return m_manager->CanQueueRequest(); }
  bool HasPendingRequests(ULONG loopId) override { return m_manager->HasPendingRequests(loopId); }

 private:
  const std::shared_ptr<CReplicaManager> m_manager;
  const std::function<void()> m_atRequest;
};

class ReplicationRoadTest : public ReplicationWorldFixture {
 protected:
  ReplicationRoadTest() {
    SetConnectivityProbeForTesting([] { return true; });
    SetServerListPauseForTesting([](DWORD) {});
    CReplicaManager::SetWaitForTesting([this](DWORD milliseconds) {
      {
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_waits.push_back(milliseconds);
      }
      if (onWait) onWait(milliseconds);
      return holdWaits.load() ? milliseconds : std::min<DWORD>(milliseconds, 1);
    });
    NewManager();
  }

  ~ReplicationRoadTest() override {
    CloseManager();
    CReplicaManager::SetWaitForTesting(nullptr);
    SetServerListPauseForTesting(nullptr);
    SetConnectivityProbeForTesting({});
  }

  // A manager as the host makes one, with nothing of the test's but the
  // poll interval, installed as the stores' queue; the last one is closed.
  void NewManager(DWORD pollInterval = CReplicaManager::kDefaultPollInterval) {
    CloseManager();
    manager = std::make_shared<CReplicaManager>();
    manager->SetPollInterval(pollInterval);
    UseQueue(manager);
    m_closed = false;
  }
  void Start() { manager->Start(session, DataSource()); }
  // For a case of a table: a session as a new run of the program makes it,
  // signing from where the service expects, and the records of the last
  // case forgotten.
  void NewSession() {
    CloseManager();
    session = NewFakeServiceSession(*fake, *fake->GetCredentials(me.clientId));
    fake->ClearRequests();
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_waits.clear();
  }
  void CloseManager() {
    if (!manager || m_closed) return;
    manager->Close();
    m_closed = true;
  }
  // What a crash leaves: the manager ends without its Close, so nothing is
  // saved at a stop; only what the stash holds already survives.
  void CrashManager() {
    m_closed = true;
    UseQueue(nullptr);
    manager.reset();
  }
  int StashRows() { return Count("SELECT COUNT(*) FROM ZB_TAB_REQUEST_STASH"); }
  // Every data server of the service down, or up again.
  void SetServiceReachable(bool reachable) {
    for (const std::string& address : fake->DataAddresses()) fake->SetDataAddressDown(address, !reachable);
  }
  // Count(sql) as another process sees the database, and so as a kill now
  // would leave it: through a connection of another thread, which sees only
  // what is committed.
  int Committed(const std::string& sql) {
    return std::async(std::launch::async,
                      [&] {
                        DataSource()->OpenConnection();
                        const int count = Count(sql);
                        DataSource()->CloseConnection();
                        return count;
                      })
        .get();
  }
  // Until every queued request has run to its end. A request's stash row
  // goes just after it leaves the queue, so both are waited for.
  bool Drained() {
    return Eventually([this] { return manager->GetQueuedRequests().empty() && StashRows() == 0; });
  }

  // A new loop of this user's through the loop store, queued for the service.
  ULONG CreateLoop(const std::string& caption) {
    auto loop = std::make_shared<CLoopItem>();
    loop->CAPTION = caption;
    loop->NOW_PLAYING = 1;
    CLoopManagerImpl().CreateLoop(loop, true);
    return loop->LOCAL_ID;
  }
  void RenameLoop(ULONG loopId, const std::string& caption) {
    auto loop = std::make_shared<CLoopItem>();
    CLoopManagerImpl().GetLoopById(loopId, loop);
    loop->CAPTION = caption;
    CLoopManagerImpl().UpdateLoop(loop, true);
  }
  ULONG ServerLoopId(ULONG loopId) {
    return static_cast<ULONG>(Count("SELECT LOOP_ID FROM ZB_TAB_LOOP WHERE LOCAL_ID = " + std::to_string(loopId)));
  }

  // Each request of `route` the service saw: "<server address> <loop name
  // sent> <status>".
  Strings LoopsSent(const std::string& route) const {
    Strings sent;
    for (const FakeRequest& request : fake->Requests(route)) {
      FakeLoop loop;
      (void)fakejson::ReadLoop(request.body, &loop);
      sent.push_back(request.address + " " + loop.name + " " + std::to_string(request.status));
    }
    return sent;
  }
  // Every request the service saw: "<route> <status>".
  Strings Trail() const {
    Strings trail;
    for (const FakeRequest& request : fake->Requests()) {
      trail.push_back(request.route + " " + std::to_string(request.status));
    }
    return trail;
  }
  // Every route the service saw but the session's and the poll's.
  Strings ChangeRoutes() const {
    Strings routes;
    for (const FakeRequest& request : fake->Requests()) {
      if (request.route != kServersRoute && request.route != kNotificationsRoute) routes.push_back(request.route);
    }
    return routes;
  }

  std::vector<DWORD> Waits() const {
    std::lock_guard<std::mutex> lock(m_waitMutex);
    return m_waits;
  }

  // Runs the posted calls, as the main thread's loop does, until the
  // journal holds `line`; false after kPatienceMs.
  bool RunPostedUntil(const std::string& line) {
    return Eventually([&] {
      RunPosted();
      return std::find(journal.begin(), journal.end(), line) != journal.end();
    });
  }

  std::string Dump() const {
    std::string all;
    for (const std::string& text : log.Texts()) all += text + "\n";
    return all;
  }

  std::shared_ptr<CReplicaManager> manager;
  // Set: the thread's waits last as long as asked (Close ends them).
  std::atomic<bool> holdWaits{false};
  // Called on the replication thread before each of its waits; set before
  // Start.
  std::function<void(DWORD)> onWait;

 private:
  mutable std::mutex m_waitMutex;
  std::vector<DWORD> m_waits;
  bool m_closed = false;
};

TEST_F(ReplicationRoadTest, DoneTheServicesIdIsWrittenBackAndTheUpdateEventPosted) {
  Start();
  const ULONG loopId = CreateLoop("Trip");
  EXPECT_EQ(journal, (Journal{"LoopCreated(" + std::to_string(loopId) + ")"}));
  ASSERT_TRUE(Drained()) << Dump();

  const ULONG serverLoopId = ServerLoopId(loopId);
  ASSERT_NE(serverLoopId, 0u);
  const std::optional<FakeLoop> onService = fake->GetLoop(serverLoopId);
  ASSERT_TRUE(onService);
  EXPECT_EQ(onService->name, "Trip");
  EXPECT_EQ(onService->owner, me.clientId);
  EXPECT_EQ(LoopsSent(kCreateLoopRoute), Strings{"127.0.0.2 Trip 201"});
  EXPECT_EQ(RunPosted(), Journal{"LoopUpdated(" + std::to_string(loopId) + ",1)"});
}

TEST_F(ReplicationRoadTest, FailedTheUserIsToldTheLoopIsUndoneAndItsOtherRequestsDropped) {
  fake->InjectFault(kCreateLoopRoute, FakeFault::ErrorObject(400, 1003, "Bad loop", "The name is taken"));
  const ULONG loopId = CreateLoop("Trip");
  RenameLoop(loopId, "Trip 2");
  journal.clear();

  Start();
  ASSERT_TRUE(Drained()) << Dump();

  EXPECT_EQ(ChangeRoutes(), Strings{kCreateLoopRoute});
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_LOOP"), 0);
  const Journal posted = RunPosted();
  ASSERT_EQ(posted.size(), 2u) << Dump();
  EXPECT_EQ(posted[0].rfind("SystemMessage(Failed to create loop \"Trip\" on the server.", 0), 0u) << posted[0];
  EXPECT_NE(posted[0].find("(Bad loop)"), std::string::npos) << posted[0];
  EXPECT_EQ(posted[1], "LoopRemoved(" + std::to_string(loopId) + ",1)");
}

TEST_F(ReplicationRoadTest, RetriedTheRequestStaysInFrontOnTheNextServerUntilItIsDone) {
  struct Case {
    const char* name;
    FakeFault fault;
    int status;
    DWORD wait;
  } const cases[] = {
      {"dropped connection", FakeFault::Drop(), 0, kTransportRetryWait},
      {"busy service", FakeFault::RetryLater("7"), 503, 7000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewSession();
    NewManager();
    fake->InjectFault(kCreateLoopRoute, c.fault);
    const ULONG first = CreateLoop("First");
    const ULONG second = CreateLoop("Second");

    Start();
    ASSERT_TRUE(Drained()) << Dump();

    EXPECT_EQ(LoopsSent(kCreateLoopRoute),
              (Strings{"127.0.0.2 First " + std::to_string(c.status), "127.0.0.3 First 201", "127.0.0.3 Second 201"}));
    const std::vector<DWORD> waits = Waits();
    EXPECT_EQ(std::count(waits.begin(), waits.end(), c.wait), 1);
    EXPECT_NE(ServerLoopId(first), 0u);
    EXPECT_NE(ServerLoopId(second), 0u);
    EXPECT_NE(ServerLoopId(first), ServerLoopId(second));
  }
}

TEST_F(ReplicationRoadTest, SessionInvalidTheSessionIsCreatedAgainAndTheRequestRunAgain) {
  struct Case {
    const char* name;
    bool newKey;
  } const cases[] = {{"counter out of step", false}, {"key replaced", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewSession();
    NewManager();
    fake->InjectFault(kCreateLoopRoute, FakeFault::Conflict(true, c.newKey));
    const ULONG loopId = CreateLoop("Trip");
    journal.clear();

    Start();
    ASSERT_TRUE(Drained()) << Dump();

    // The session at the start, the refused request, the session again, the
    // request again, and the first poll after it. A key the data server sent
    // is only a candidate: the site refuses the old key first, then accepts
    // the candidate.
    ASSERT_TRUE(fake->WaitForRequests(kNotificationsRoute, 1, kPatienceMs));
    Strings trail{std::string(kServersRoute) + " 200", std::string(kCreateLoopRoute) + " 409"};
    if (c.newKey) trail.push_back(std::string(kServersRoute) + " 409");
    trail.push_back(std::string(kServersRoute) + " 200");
    trail.push_back(std::string(kCreateLoopRoute) + " 201");
    trail.push_back(std::string(kNotificationsRoute) + " 200");
    EXPECT_EQ(Trail(), trail);
    EXPECT_EQ(session->GetSecretKey(), fake->GetCredentials(me.clientId)->secretKey);
    const ULONG serverLoopId = ServerLoopId(loopId);
    ASSERT_NE(serverLoopId, 0u);
    ASSERT_TRUE(fake->GetLoop(serverLoopId));
    EXPECT_EQ(fake->GetLoop(serverLoopId)->name, "Trip");
    EXPECT_EQ(RunPosted(), Journal{"LoopUpdated(" + std::to_string(loopId) + ",1)"});
  }
}

TEST_F(ReplicationRoadTest, RequestsQueuedAtCloseAreStashedAndSentOnceInOrderAfterTheNextStart) {
  fake->InjectFault(kCreateLoopRoute, FakeFault::Drop());
  holdWaits = true;
  const ULONG first = CreateLoop("First");
  RenameLoop(first, "First again");
  const ULONG second = CreateLoop("Second");
  Start();
  // The first creation failed and waits to be tried again; Close ends the
  // wait.
  ASSERT_TRUE(Eventually([this] {
    const std::vector<DWORD> waits = Waits();
    return std::count(waits.begin(), waits.end(), kTransportRetryWait) == 1;
  })) << Dump();
  CloseManager();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_REQUEST_STASH"), 3);
  EXPECT_EQ(ChangeRoutes(), Strings{kCreateLoopRoute});
  EXPECT_EQ(ServerLoopId(first), 0u);

  fake->ClearRequests();
  holdWaits = false;
  NewManager();
  Start();
  ASSERT_TRUE(Drained()) << Dump();

  // Rebuilt from the store: the creation sends the loop as it is now.
  EXPECT_EQ(ChangeRoutes(), (Strings{kCreateLoopRoute, kUpdateLoopRoute, kCreateLoopRoute}));
  EXPECT_EQ(LoopsSent(kCreateLoopRoute), (Strings{"127.0.0.2 First again 201", "127.0.0.2 Second 201"}));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ZB_TAB_REQUEST_STASH"), 0);
  ASSERT_NE(ServerLoopId(first), 0u);
  ASSERT_NE(ServerLoopId(second), 0u);
  EXPECT_EQ(fake->GetLoop(ServerLoopId(first))->name, "First again");
  EXPECT_EQ(fake->GetLoop(ServerLoopId(second))->name, "Second");
}

// Each change is in the stash from its queueing until it has ended, so a
// crash at any moment loses nothing queued: the next start sends what was
// left, once, in order.
TEST_F(ReplicationRoadTest, ACrashLosesNothingQueuedAndTheNextStartSendsItOnce) {
  Start();
  fake->InjectFault(kCreateLoopRoute, FakeFault::Drop());
  holdWaits = true;
  const ULONG first = CreateLoop("First");
  RenameLoop(first, "First renamed");
  RenameLoop(first, "First again");
  const ULONG second = CreateLoop("Second");
  EXPECT_EQ(StashRows(), 3) << "written when queued; a replaced rename's row went with it";
  // The first creation failed and waits to be tried again when the process
  // dies.
  ASSERT_TRUE(Eventually([this] {
    const std::vector<DWORD> waits = Waits();
    return std::count(waits.begin(), waits.end(), kTransportRetryWait) == 1;
  })) << Dump();
  CrashManager();
  EXPECT_EQ(StashRows(), 3);

  fake->ClearRequests();
  holdWaits = false;
  NewManager();
  Start();
  ASSERT_TRUE(Drained()) << Dump();
  EXPECT_EQ(LoopsSent(kCreateLoopRoute), (Strings{"127.0.0.2 First again 201", "127.0.0.2 Second 201"}));
  EXPECT_EQ(fake->GetLoop(ServerLoopId(first))->name, "First again");
  EXPECT_EQ(fake->GetLoop(ServerLoopId(second))->name, "Second");
  EXPECT_EQ(StashRows(), 0) << "each row went with its request";
  EXPECT_EQ(log.Count("Deleting all requests from storage..."), 0);
}

// A creation the service had answered, and whose id was stored, before the
// crash that kept its stash row: restored, it sends nothing again.
TEST_F(ReplicationRoadTest, ARestoredCreationWhoseRowHasItsServiceIdSendsNothing) {
  struct Row {
    const char* name;
    std::function<void()> store;  // the item's rows, then its stash row
  } const rows[] = {
      {"a loop",
       [this] {
         StoreLoop(7, 700);
         CRequestStash::Save("CreateLoop", 7, 0);
       }},
      {"a photo",
       [this] {
         StoreLoop(7, 700);
         StoreFrame(7, 3, 300);
         CacheImage(thumbCache, 7, 3);
         CRequestStash::Save("CreateFrame", 7, 3);
       }},
      {"a comment",
       [this] {
         StoreLoop(7, 700);
         StoreFrame(7, 3, 300);
         Sql("INSERT INTO ZB_TAB_COMMENTS(LOCAL_ID, COMMENT_ID, LOOP_ID, FRAME_ID, COMMENT_TEXT) "
             "VALUES(5, 500, 7, 3, 'Nice')");
         CRequestStash::Save("CreateComment", 7, 5);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    NewSession();
    Sql("DELETE FROM ZB_TAB_COMMENTS");
    Sql("DELETE FROM ZB_TAB_FRAME");
    Sql("DELETE FROM ZB_TAB_LOOP");
    row.store();
    NewManager();
    Start();
    ASSERT_TRUE(Drained()) << Dump();
    EXPECT_EQ(ChangeRoutes(), Strings{});
    EXPECT_EQ(StashRows(), 0);
    EXPECT_EQ(Text("SELECT COMMENT_TEXT FROM ZB_TAB_COMMENTS"),
              row.name == std::string("a comment") ? "Nice" : "<none>");
  }
}

// A stop does not wait for the backlog: the request on its way ends, the
// thread ends before the next, and the rest stays in the stash.
TEST_F(ReplicationRoadTest, AStopWithABacklogEndsAfterTheRequestOnItsWayAndKeepsTheRest) {
  constexpr int kBacklog = 40;
  fake->SetAnswerDelay(kCreateLoopRoute, 300);
  Start();
  for (int n = 0; n < kBacklog; ++n) CreateLoop("Loop " + std::to_string(n));
  ASSERT_TRUE(Eventually([this] { return !fake->Requests(kCreateLoopRoute).empty(); })) << Dump();
  // The one on its way is on the service already; its answer is not.
  const size_t sent = fake->Requests(kCreateLoopRoute).size();
  const auto asked = std::chrono::steady_clock::now();
  CloseManager();
  const auto took = std::chrono::steady_clock::now() - asked;
  std::cout << "Stopped with " << kBacklog << " queued behind a 300 ms answer in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  EXPECT_EQ(fake->Requests(kCreateLoopRoute).size(), sent) << "nothing sent after the stop";
  EXPECT_EQ(StashRows(), kBacklog - static_cast<int>(sent)) << "the one on its way ended, the rest stays stashed";
}

// The id in a creation's answer is stored only when it can be the service's
// id of this loop alone. Anything else is one ERROR line naming it; the
// loop stays as the user made it, nothing of the answer is stored, and the
// creation, which the service accepted, is neither undone nor sent again.
TEST_F(ReplicationRoadTest, ACreationAnsweredWithAnIdThatCannotBeStoredKeepsTheLoopAndIsNotSentAgain) {
  constexpr ULONG kHolder = 90;
  constexpr ULONG kHeldId = 777;
  struct Case {
    const char* name;
    std::string id;
    std::string line;
  } const cases[] = {
      {"zero", "0", "The answer to a creation carries the id 0, which is no id of the service."},
      {"negative", "-5", "The answer to a creation carries the id -5, which is no id of the service."},
      {"a text", "\"12\"", "The answer to a creation carries the id \"12\", which is no id of the service."},
      {"beyond 32 bits", "4294967296",
       "The answer to a creation carries the id 4294967296, which is no id of the service."},
      {"held by another local loop", std::to_string(kHeldId),
       "The answer to a creation carries the id 777, which the local loop 90 already holds."},
  };
  StoreLoop(kHolder, kHeldId);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewSession();
    NewManager();
    fake->InjectFault(kCreateLoopRoute, FakeFault::Status(201, "Created", "{\"id\":" + c.id + ",\"name\":\"Trip\"}"));
    const ULONG loopId = CreateLoop("Trip");
    journal.clear();

    Start();
    ASSERT_TRUE(Drained()) << Dump();

    EXPECT_EQ(LoopsSent(kCreateLoopRoute), Strings{"127.0.0.2 Trip 201"});
    EXPECT_EQ(Text("SELECT CAPTION FROM ZB_TAB_LOOP WHERE LOCAL_ID = " + std::to_string(loopId)), "Trip");
    EXPECT_EQ(ServerLoopId(loopId), 0u);
    EXPECT_EQ(ServerLoopId(kHolder), kHeldId);
    EXPECT_EQ(RunPosted(), Journal{});
    EXPECT_EQ(log.Count("Remote Operation Succeeded, Unusable Answer: 201, " + c.line), 1) << Dump();
  }
}

// A success status says the service holds the new loop, whatever came after
// it: a body that cannot be read leaves the loop in place, reports no
// refusal, undoes nothing and sends nothing again.
TEST_F(ReplicationRoadTest, ASuccessWhoseBodyCannotBeReadLeavesTheLoopAndIsNeitherUndoneNorSentAgain) {
  struct Case {
    const char* name;
    FakeFault fault;
  } const cases[] = {
      {"a 100,000-deep array", FakeFault::Status(201, "Created", std::string(100000, '[') + std::string(100000, ']'))},
      {"over the answer cap", FakeFault::Answer(TestHttpReply::Raw(
                                  "HTTP/1.1 201 Created\r\nContent-Length: 100000000\r\n\r\n{\"id\":", true))},
      {"cut in the middle", FakeFault::ShortBody()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewSession();
    NewManager();
    log.Clear();
    fake->InjectFault(kCreateLoopRoute, c.fault);
    const ULONG loopId = CreateLoop("Trip");
    journal.clear();

    Start();
    ASSERT_TRUE(Drained()) << Dump();

    EXPECT_EQ(fake->Requests(kCreateLoopRoute).size(), 1u);
    EXPECT_EQ(Text("SELECT CAPTION FROM ZB_TAB_LOOP WHERE LOCAL_ID = " + std::to_string(loopId)), "Trip");
    EXPECT_EQ(RunPosted(), Journal{});
    const Strings texts = log.Texts();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& text) {
                              return text.rfind("Remote Operation Succeeded, Unusable Answer: 201, ", 0) == 0;
                            }),
              1)
        << Dump();
    const std::vector<DWORD> waits = Waits();
    EXPECT_EQ(std::count(waits.begin(), waits.end(), kTransportRetryWait), 0);
  }
}

// The service accepted the loop and only writing its id here failed: the
// loop stays, no refusal is shown, and later rounds write the answer kept
// in the request without sending the loop again.
TEST_F(ReplicationRoadTest, ALoopTheServiceAcceptedIsKeptWhenItsIdCannotBeWrittenAndTheIdIsWrittenLater) {
  struct Case {
    const char* name;
    bool storeRecovers;
  } const cases[] = {{"the store recovers", true}, {"the store keeps failing", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewSession();
    NewManager();
    log.Clear();
    Sql("CREATE TRIGGER zb_test_refuse_id BEFORE UPDATE OF LOOP_ID ON ZB_TAB_LOOP "
        "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    if (c.storeRecovers) {
      onWait = [this](DWORD milliseconds) {
        if (milliseconds == kTransportRetryWait) Sql("DROP TRIGGER IF EXISTS zb_test_refuse_id");
      };
    }
    const ULONG loopId = CreateLoop("Trip");
    journal.clear();

    Start();
    ASSERT_TRUE(Drained()) << Dump();
    CloseManager();
    onWait = nullptr;
    Sql("DROP TRIGGER IF EXISTS zb_test_refuse_id");

    EXPECT_EQ(LoopsSent(kCreateLoopRoute), Strings{"127.0.0.2 Trip 201"});
    EXPECT_EQ(Text("SELECT CAPTION FROM ZB_TAB_LOOP WHERE LOCAL_ID = " + std::to_string(loopId)), "Trip");
    const Journal posted = RunPosted();
    if (c.storeRecovers) {
      EXPECT_EQ(log.Count("Local Operation Failed..."), 1);
      EXPECT_NE(ServerLoopId(loopId), 0u);
      EXPECT_EQ(posted, Journal{"LoopUpdated(" + std::to_string(loopId) + ",1)"});
    } else {
      EXPECT_EQ(log.Count("Local Operation Failed..."), CReplicationRequest::kFailedRoundsKept);
      EXPECT_EQ(log.Count("Local Operation Failed 3 times; the change stays as the service accepted it"), 1);
      EXPECT_EQ(ServerLoopId(loopId), 0u);
      EXPECT_EQ(posted, Journal{});
    }
  }
}

// Only the site, over HTTPS with its certificate checked, is trusted with
// the signing key. A data server's plain-HTTP 409 may carry a forged key:
// it is tried with the site, and kept only when the site accepts it.
TEST_F(ReplicationRoadTest, ASigningKeyIsTakenOnlyWhenTheSiteSentItOrAcceptedARequestSignedWithIt) {
  const std::string forged = "AAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  struct Case {
    const char* name;
    const char* route;
    FakeFault fault;
    bool rotated;
  } const cases[] = {
      {"forged by someone on the path to a data server", kCreateLoopRoute,
       FakeFault::Answer(
           TestHttpReply::Status(409, "Conflict").WithHeader("X-ZB-MS", forged).WithHeader("X-ZB-SN", "0")),
       false},
      {"rotated, told by a data server only", kCreateLoopRoute, FakeFault::Conflict(true, true), true},
      {"rotated, told by the site", kServersRoute, FakeFault::Conflict(true, true), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewSession();
    NewManager();
    const std::string before = session->GetSecretKey();
    fake->InjectFault(c.route, c.fault);
    const ULONG loopId = CreateLoop("Trip");

    Start();
    ASSERT_TRUE(Drained()) << Dump();

    const std::string serviceKey = fake->GetCredentials(me.clientId)->secretKey;
    EXPECT_EQ(serviceKey != before, c.rotated);
    EXPECT_EQ(session->GetSecretKey(), serviceKey);
    CRegistryKey player;
    ASSERT_TRUE(player.Open(HKEY_CURRENT_USER, "SOFTWARE\\Zembla Player", KEY_ALL_ACCESS, false));
    EXPECT_EQ(ReadSecretKey(player), serviceKey);
    // The client goes on working: the loop reached the service.
    EXPECT_NE(ServerLoopId(loopId), 0u) << Dump();
  }
}

// This client is "Me"; the other member acts through the fake's control
// API, and what this client sent is read from the fake's state and from the
// other member's own notifications.
TEST_F(ReplicationRoadTest, TwoMembersEachSeeTheOthersChanges) {
  NewManager(CReplicaManager::kMinPollInterval);
  Start();

  // The other member shares a loop with this client and adds a photo.
  FakeLoop holidays;
  holidays.name = "Holidays";
  const uint32_t serverLoop = fake->CreateLoop(other.clientId, holidays);
  fake->AddMember(serverLoop, me.clientId);
  const std::string loopRow = "FROM ZB_TAB_LOOP WHERE LOOP_ID = " + std::to_string(serverLoop);
  ASSERT_TRUE(Eventually([&] { return Count("SELECT COUNT(*) " + loopRow) == 1; })) << Dump();
  const ULONG loopId = static_cast<ULONG>(Count("SELECT LOCAL_ID " + loopRow));
  ASSERT_TRUE(RunPostedUntil("LoopAdded(" + std::to_string(loopId) + ")")) << Dump();

  FakeFrame beach;
  beach.caption = "Beach";
  const uint32_t serverFrame = fake->AddFrame(other.clientId, serverLoop, beach);
  const std::string frameRow = "FROM ZB_TAB_FRAME WHERE FRAME_ID = " + std::to_string(serverFrame);
  ASSERT_TRUE(Eventually([&] { return Count("SELECT COUNT(*) " + frameRow) == 1; })) << Dump();
  const ULONG frameId = static_cast<ULONG>(Count("SELECT LOCAL_ID " + frameRow));
  EXPECT_EQ(Text("SELECT CAPTION " + frameRow), "Beach");
  EXPECT_EQ(Count("SELECT LOOP_ID " + frameRow), static_cast<int>(loopId));
  ASSERT_TRUE(RunPostedUntil("NotifyFrameAdded(" + std::to_string(loopId) + "," + std::to_string(frameId) + ",1,1)"))
      << Dump();

  // This client comments on the photo.
  auto comment = std::make_shared<CCommentItem>();
  comment->LOOP_ID = loopId;
  comment->FRAME_ID = frameId;
  comment->AUTHOR_NAME = "Me";
  comment->COMMENT_TEXT = "Lovely";
  CCommentLogImpl().CreateComment(comment, true);
  ASSERT_TRUE(Drained()) << Dump();

  const std::vector<FakeComment> comments = fake->GetComments(serverLoop);
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0].frameId, serverFrame);
  EXPECT_EQ(comments[0].text, "Lovely");
  EXPECT_EQ(Count("SELECT COMMENT_ID FROM ZB_TAB_COMMENTS WHERE LOCAL_ID = " + std::to_string(comment->LOCAL_ID)),
            static_cast<int>(comments[0].id));

  // The other member hears of it in their own feed.
  auto otherSession = NewFakeServiceSession(*fake, other);
  CServerProxy otherProxy(otherSession);
  std::string tag;
  NotificationList notifications;
  RunConnected(otherProxy, [&] { otherProxy.GetNotifications(tag, notifications); });
  const auto heard = std::count_if(notifications.begin(), notifications.end(), [&](const auto& item) {
    return item->GetKind() == NotificationCommentAdd && item->GetLoopId() == serverLoop &&
           item->GetItemId() == comments[0].id;
  });
  EXPECT_EQ(heard, 1);
}

// A kill between a store's item and its request would keep an item the
// service never gets. At the moment the request is handed over, the
// database as a kill leaves it holds neither the item nor its stash rows;
// once the call has returned it holds both, and after a kill then the next
// start sends the item.
TEST_F(ReplicationRoadTest, AKillBetweenAnItemAndItsRequestKeepsBothOrNeither) {
  Start();
  auto album = std::make_shared<CLoopItem>();
  album->CAPTION = "Album";
  album->COMMENTABLE = 1;
  CLoopManagerImpl().CreateLoop(album, true);
  const ULONG loopId = album->LOCAL_ID;
  ASSERT_TRUE(Drained()) << Dump();
  const uint32_t serverLoop = ServerLoopId(loopId);
  const std::filesystem::path picture = std::filesystem::temp_directory_path() / "kill-point.jpg";
  const imaging_test::Bytes jpeg = imaging_test::EncodeJpeg(16, 12);
  std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  ULONG frameId = 0;

  struct Case {
    const char* name;
    const char* item;  // counts the new item
    size_t requests;
    std::function<void()> change;
    std::function<bool()> onService;
  } const cases[] = {
      {"a loop", "SELECT COUNT(*) FROM ZB_TAB_LOOP WHERE CAPTION = 'Kill point'", 1, [&] { CreateLoop("Kill point"); },
       [&] {
         const ULONG made = static_cast<ULONG>(Count("SELECT LOCAL_ID FROM ZB_TAB_LOOP WHERE CAPTION = 'Kill point'"));
         const auto loop = fake->GetLoop(ServerLoopId(made));
         return loop && loop->name == "Kill point";
       }},
      {"a photo with both its rows", "SELECT COUNT(*) FROM ZB_TAB_FRAME WHERE CAPTION = 'Kill point'", 2,
       [&] {
         auto frame = std::make_shared<CFrameItem>();
         frame->LOOP_ID = loopId;
         frame->CAPTION = "Kill point";
         CFrameManagerImpl().CreateFrame(frame, picture.string(), picture.string(), true);
         frameId = frame->LOCAL_ID;
       },
       [&] {
         const std::vector<FakeFrame> frames = fake->GetFrames(serverLoop);
         return frames.size() == 1 && frames[0].caption == "Kill point" && !frames[0].image.empty();
       }},
      {"a comment", "SELECT COUNT(*) FROM ZB_TAB_COMMENTS WHERE COMMENT_TEXT = 'Kill point'", 1,
       [&] {
         auto comment = std::make_shared<CCommentItem>();
         comment->LOOP_ID = loopId;
         comment->FRAME_ID = frameId;
         comment->AUTHOR_NAME = "Me";
         comment->COMMENT_TEXT = "Kill point";
         CCommentLogImpl().CreateComment(comment, true);
       },
       [&] {
         const std::vector<FakeComment> comments = fake->GetComments(serverLoop);
         return comments.size() == 1 && comments[0].text == "Kill point";
       }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Strings atKill;
    UseQueue(std::make_shared<CFaultPointQueue>(manager, [&] {
      atKill.push_back(std::to_string(Committed(row.item)) + " items, " +
                       std::to_string(Committed("SELECT COUNT(*) FROM ZB_TAB_REQUEST_STASH")) + " rows");
    }));
    // Offline, so that the kill after the call finds the request unsent.
    SetServiceReachable(false);
    row.change();
    EXPECT_EQ(atKill, Strings(row.requests, "0 items, 0 rows"));
    EXPECT_EQ(Committed(row.item), 1);
    EXPECT_EQ(Committed("SELECT COUNT(*) FROM ZB_TAB_REQUEST_STASH"), static_cast<int>(row.requests));

    CrashManager();
    SetServiceReachable(true);
    NewManager();
    Start();
    ASSERT_TRUE(Drained()) << Dump();
    EXPECT_TRUE(row.onService()) << Dump();
  }
}

// Offline, the images of the photos waiting for their upload cannot be
// evicted; more of them than the zoom cache holds still go in, and every
// one is sent once the service can be reached again.
TEST_F(ReplicationRoadTest, MorePhotosOfflineThanTheZoomCacheHoldsAreAllSentOnceBackOnline) {
  Start();
  const ULONG loopId = CreateLoop("Trip");
  ASSERT_TRUE(Drained()) << Dump();
  const uint32_t serverLoop = ServerLoopId(loopId);
  const imaging_test::Bytes jpeg = imaging_test::EncodeJpeg(16, 12);
  const std::filesystem::path thumbnail = std::filesystem::temp_directory_path() / "trip-thumb.jpg";
  const std::filesystem::path photo = std::filesystem::temp_directory_path() / "trip.jpg";
  std::ofstream(thumbnail, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  // The cache holds ten photos, as the default cache holds ten of a
  // camera's 2.9 MB (a tenth of both here, so that a sanitizer build sends
  // them in good time): the picture, then what a decoder reads past.
  constexpr size_t kPhotoBytes = 290 * 1024;
  zoomCache.SetCapacity(static_cast<int>(10 * kPhotoBytes + kPhotoBytes / 2));
  {
    std::ofstream out(photo, std::ios::binary);
    out.write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    out << std::string(kPhotoBytes - jpeg.size(), '\0');
  }
  SetServiceReachable(false);

  constexpr int kPhotos = 16;
  for (int i = 0; i < kPhotos; ++i) {
    auto frame = std::make_shared<CFrameItem>();
    frame->LOOP_ID = loopId;
    frame->CAPTION = "Photo " + std::to_string(i);
    ASSERT_NO_THROW(CFrameManagerImpl().CreateFrame(frame, thumbnail.string(), photo.string(), true)) << i;
  }
  EXPECT_GE(zoomCache.GetUsage(), static_cast<int>(kPhotos * kPhotoBytes)) << "past the limit while the uploads wait";

  SetServiceReachable(true);
  ASSERT_TRUE(Drained()) << Dump();
  const std::vector<FakeFrame> frames = fake->GetFrames(serverLoop);
  ASSERT_EQ(frames.size(), static_cast<size_t>(kPhotos));
  for (const FakeFrame& frame : frames) EXPECT_EQ(frame.image.size(), kPhotoBytes) << frame.caption;
}

// The stores and the next start use a database of the test's own: the
// world's copied away, with garbage in its place until the test puts it
// right under the running manager.
class ReplicationRoadStorageTest : public ReplicationRoadTest {
 protected:
  ~ReplicationRoadStorageTest() override {
    CloseManager();
    if (m_spOwn) m_spOwn->CloseConnection();
  }

  std::shared_ptr<CZbDataSource> GetDataSource() const override {
    return m_spOwn ? m_spOwn : ReplicationRoadTest::GetDataSource();
  }

  // Keeps the world's database as it is now for MendDatabase; from now on
  // the stores see a damaged one.
  void DamageDatabase() {
    std::string folder = (std::filesystem::temp_directory_path() / "zb-road-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    m_file = std::filesystem::path(folder) / "Main.db";
    m_copy = std::filesystem::path(folder) / "copy.db";
    Sql("VACUUM INTO '" + m_copy.string() + "'");
    std::ofstream(m_file, std::ios::binary) << std::string(8192, 'x');
    m_spOwn = std::make_shared<CZbDataSource>();
    m_spOwn->SetRetryInterval(0);
    EXPECT_FALSE(m_spOwn->Open(m_file.c_str()));
    EXPECT_THROW(m_spOwn->OpenConnection(), SQLException);
  }
  void MendDatabase() { std::filesystem::copy_file(m_copy, m_file, std::filesystem::copy_options::overwrite_existing); }
  int OwnStashRows() {
    auto rows = m_spOwn->GetConnection()->createStatement()->executeQuery("SELECT COUNT(*) FROM ZB_TAB_REQUEST_STASH");
    return rows->next() ? rows->getInt(1) : -1;
  }

  std::shared_ptr<CZbDataSource> m_spOwn;

 private:
  std::filesystem::path m_file;
  std::filesystem::path m_copy;
};

TEST_F(ReplicationRoadStorageTest, RequestsStashedOverAnUnusableStartGoOutOnceTheDatabaseIsBackBeforeNewerOnes) {
  Start();
  fake->InjectFault(kCreateLoopRoute, FakeFault::Drop());
  holdWaits = true;
  CreateLoop("First");
  CreateLoop("Second");
  ASSERT_TRUE(Eventually([this] {
    const std::vector<DWORD> waits = Waits();
    return std::count(waits.begin(), waits.end(), kTransportRetryWait) == 1;
  })) << Dump();
  CrashManager();
  EXPECT_EQ(StashRows(), 2);

  DamageDatabase();
  fake->ClearRequests();
  holdWaits = false;
  NewManager(CReplicaManager::kMinPollInterval);
  manager->Start(session, m_spOwn);
  EXPECT_EQ(log.Count("Failed to restore the stashed requests: Service Exception: 26, " +
                      std::string(SQLException::messageForCode(26))),
            1)
      << Dump();
  // The thread runs on, polling, while the database cannot be used.
  ASSERT_TRUE(fake->WaitForRequests(kNotificationsRoute, 2, kPatienceMs)) << Dump();
  EXPECT_TRUE(ChangeRoutes().empty());

  MendDatabase();
  // The user's next change finds the database usable again.
  CreateLoop("Third");
  ASSERT_TRUE(Eventually([this] {
    RunPosted();
    return manager->GetQueuedRequests().empty() && OwnStashRows() == 0;
  })) << Dump();

  EXPECT_EQ(LoopsSent(kCreateLoopRoute),
            (Strings{"127.0.0.2 First 201", "127.0.0.2 Second 201", "127.0.0.2 Third 201"}));
  EXPECT_EQ(log.Count("The database can be used again, restoring the stashed requests..."), 1);
}

}  // namespace
}  // namespace zbtest

// The replication thread against the fake service on loopback: session
// creation, the order of requests and polls, retries on the next server,
// session re-creation, the fatal path, and what Close saves. Requests come
// from the request catalogue and reach the service through the manager's own
// proxy; the waits of the thread on its stop event are recorded and
// shortened, so no test waits for real the seconds the service would.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Eventually.h"
#include "FakeService.h"
#include "base/LogCapture_test.h"
#include "base/MainThreadPoster.h"
#include "base/QueuedPoster_test.h"
#include "base/RegistryKey.h"
#include "net/Connectivity.h"
#include "protocol/HttpException.h"
#include "protocol/ServerProxy.h"
#include "protocol/ServerProxyFixture_test.h"
#include "protocol/SessionException.h"
#include "protocol/SessionPolicy.h"
#include "protocol/SessionPolicyNetwork.h"
#include "protocol/Win32HttpException.h"
#include "replication/ClientRegistry.h"
#include "replication/NotificationPoller.h"
#include "replication/ProxyRemote_test.h"
#include "replication/ReplicaManager.h"
#include "requests/RecordingComponents_test.h"
#include "requests/RequestCatalogue.h"
#include "storage/sql/ZbDataSource.h"
#include "stores/StoreFixture_test.h"
#include "stores/StoreSite.h"
#include "win32/DataProtection.h"

namespace zbtest {
namespace {

using Strings = std::vector<std::string>;
using Waits = std::vector<DWORD>;

constexpr char kServersRoute[] = "GET /clients/*/servers";
constexpr char kNotificationsRoute[] = "GET /clients/*/notifications";
constexpr char kUpdateRoute[] = "PUT /clients/*/loops/*/info";
constexpr char kJoinRoute[] = "POST /clients/*/subscriptions/incoming";
constexpr char kProfileRoute[] = "PUT /clients/*/profile";

constexpr char kIdleLine[] = "Waiting for 60000 ms";
constexpr char kSessionFailure[] = "Failed to create session, Exiting the application";
// A poll that fetches the notifications and applies none: enough for the
// thread's schedule to show at the service. It records the version tag each
// poll starts from.
class CFetchingPoller final : public INotificationPoller {
 public:
  bool GetNotifications(CServerProxy& proxy, std::string& versionTag) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_tags.push_back(versionTag);
    }
    ++polls;
    if (throwOnce.exchange(false)) throw std::runtime_error("broken poll");
    try {
      proxy.Connect(false);
      NotificationList notifications;
      proxy.GetNotifications(versionTag, notifications);
      proxy.Disconnect();
    } catch (const CSessionException& e) {
      proxy.Disconnect();
      return e.GetCode() != 409;
    } catch (const CHttpException&) {
      proxy.Disconnect();
    }
    return true;
  }

  Strings Tags() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tags;
  }

  std::atomic<int> polls{0};
  std::atomic<bool> throwOnce{false};

 private:
  mutable std::mutex m_mutex;
  Strings m_tags;
};

// The store site as far as the thread reaches it with the test's
// components: the broker, recording the events it is posted into `calls`.
// Nothing else: the thread's database is its own, and no store is called.
// Test thread only: the posted calls run there.
class CEventsOnlySite final : public IStoreSite {
 public:
  CEventsOnlySite() : m_previous(GetStoreSite()) { SetStoreSite(this); }
  CEventsOnlySite(const CEventsOnlySite&) = delete;
  CEventsOnlySite& operator=(const CEventsOnlySite&) = delete;
  ~CEventsOnlySite() override { SetStoreSite(m_previous); }

  std::shared_ptr<CZbDataSource> GetDataSource() const override { return nullptr; }
  IReplicationQueue* GetReplicationQueue() override { return nullptr; }
  CImageCacheManager* GetThumbCache() override { return nullptr; }
  CImageCacheManager* GetZoomCache() override { return nullptr; }
  IBrokerEvents* GetBrokerEvents() override { return &m_events; }
  ULONG GetClientId() const override { return 0; }
  std::string GetAdCacheFolder() const override { return std::string(); }
  std::shared_ptr<CSessionPolicy> GetSessionPolicy() const override { return nullptr; }

  Journal calls;

 private:
  CRecordingBrokerEvents m_events{calls};
  IStoreSite* const m_previous;
};

// The REST client's world (the fake service, a session registered with it
// and signing in step), a real database, and a manager made as the host
// makes one, with the test's seams.
class ReplicationThreadTest : public ServerProxyFixture {
 protected:
  void SetUp() override {
    ServerProxyFixture::SetUp();
    SetConnectivityProbeForTesting([this] { return m_online.load(); });
    SetServerListPauseForTesting([](DWORD) {});
    CReplicaManager::SetWaitForTesting([this](DWORD milliseconds) {
      size_t count = 0;
      {
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_waits.push_back(milliseconds);
        count = m_waits.size();
      }
      if (m_afterWait) m_afterWait(count);
      return m_shortWaits.load() ? std::min<DWORD>(milliseconds, 1) : milliseconds;
    });
    (void)RegDeleteTreeA(HKEY_CURRENT_USER, kPlayerKey);
    FakeLoop loop;
    loop.name = "Holidays";
    m_loopId = m_fake->CreateLoop(m_client.clientId, loop);

    std::string folder = (std::filesystem::temp_directory_path() / "thread-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    m_folder = folder;
    m_dataSource = std::make_shared<CZbDataSource>();
    ASSERT_TRUE(m_dataSource->Open((m_folder / "Main.db").c_str()));

    NewManager();
  }

  void TearDown() override {
    CloseManager();
    m_manager.reset();
    CReplicaManager::SetWaitForTesting(nullptr);
    SetServerListPauseForTesting(nullptr);
    SetConnectivityProbeForTesting({});
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
    ServerProxyFixture::TearDown();
  }

  // A manager as the host makes one, with the test's seams; the last one is
  // closed and replaced.
  void NewManager() {
    CloseManager();
    m_manager = std::make_unique<CReplicaManager>();
    m_started = false;
    m_closed = false;
    m_recording = std::make_unique<RecordingComponents>();
    m_manager->SetComponentFactory([this](const std::shared_ptr<CServerProxy>& proxy) {
      return ReplicationComponents{std::make_shared<CProxyRemote>(proxy), m_recording->local, m_recording->failure,
                                   m_recording->stash};
    });
    m_manager->SetNotificationPoller(m_poller);
  }

  void Start() {
    m_manager->Start(m_session, m_dataSource);
    m_started = true;
  }

  void CloseManager() {
    if (!m_manager || m_closed) return;
    m_manager->Close();
    m_closed = true;
  }

  // An update of the test's loop: local id `localId`, new name `name`.
  void QueueUpdate(IReplicationQueue& queue, ULONG localId, const std::string& name) {
    CLoopItem loop;
    loop.LOCAL_ID = localId;
    loop.LOOP_ID = m_loopId;
    loop.CAPTION = name;
    KeyedRequest update = UpdateLoopRequest(loop);
    queue.AddRequest(update.key, update.request);
  }
  void QueueUpdate(ULONG localId, const std::string& name) { QueueUpdate(*m_manager, localId, name); }

  void Queue(KeyedRequest request) { m_manager->AddRequest(request.key, request.request); }

  // A request that runs `run` on the thread, under `key`.
  void QueueCall(const std::string& key, std::function<EReplicationStatus()> run) {
    m_manager->AddRequest(key, [run](auto&&...) { return run(); });
  }

  // Forgets what the last run left: the service's request log, the log
  // lines, the waits and the events.
  void ForgetRecords() {
    m_fake->ClearRequests();
    m_log.Clear();
    m_site.calls.clear();
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_waits.clear();
  }

  Strings Routes() const {
    Strings routes;
    for (const FakeRequest& request : m_fake->Requests()) routes.push_back(request.route);
    return routes;
  }

  Waits RecordedWaits() const {
    std::lock_guard<std::mutex> lock(m_waitMutex);
    return m_waits;
  }

  bool WaitForLine(const std::string& text, int count = 1) {
    return Eventually([&] { return m_log.Count(text) >= count; });
  }

  // What the stash parts recorded; read only after Close, when the thread
  // that wrote the journal has ended.
  const Journal& StashJournal() const { return m_recording->journal; }

  std::string UserValue(const char* name) {
    CRegistryKey key;
    if (!key.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, false)) return "<no key>";
    return key.ReadString(name, "<no value>");
  }

  // The counter the fake expects next, as the registry keeps it.
  std::string ExpectedCounterText() const { return m_fake->GetCredentials(m_client.clientId)->sequenceNumber; }
  static std::string Hex(uint32_t counter) {
    char text[12];
    std::snprintf(text, sizeof text, "%x", counter);
    return text;
  }

  std::string Dump() const {
    std::string all;
    for (const std::string& text : m_log.Texts()) all += text + "\n";
    return all;
  }

  // Declared first: every thread logs into it until the manager is gone.
  CLogCapture m_log;
  uint32_t m_loopId = 0;
  std::filesystem::path m_folder;
  std::shared_ptr<CZbDataSource> m_dataSource;
  std::atomic<bool> m_online{true};
  CQueuedPoster m_poster;
  std::shared_ptr<CFetchingPoller> m_poller = std::make_shared<CFetchingPoller>();
  CEventsOnlySite m_site;
  std::unique_ptr<RecordingComponents> m_recording;

  // The thread's waits on its stop event: recorded, and cut to 1 ms unless
  // a test needs them whole. m_afterWait (set before Start) runs on the
  // thread after each one is recorded, with how many there are.
  mutable std::mutex m_waitMutex;
  Waits m_waits;
  std::atomic<bool> m_shortWaits{true};
  std::function<void(size_t)> m_afterWait;

  std::unique_ptr<CReplicaManager> m_manager;
  bool m_started = false;
  bool m_closed = false;
};

TEST_F(ReplicationThreadTest, StartWithAnEmptyQueueCreatesTheSessionPollsAtOnceAndWaitsTheInterval) {
  {
    CRegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, true));
    ASSERT_TRUE(key.WriteString(kNotificationETagValue, "0"));
  }
  Start();
  ASSERT_TRUE(WaitForLine(kIdleLine)) << Dump();

  EXPECT_EQ(Routes(), Strings({kServersRoute, kNotificationsRoute}));
  EXPECT_EQ(m_poller->Tags(), Strings({"0"}));
  Strings expected = {"Creating Session...",
                      "Checking Replication Queue....",
                      "Replication Queue is empty, waiting for request...",
                      "Waiting for 0 ms",
                      "Checking Replication Queue....",
                      "Replication Queue is empty, waiting for request...",
                      kIdleLine};
  Strings seen;
  for (const std::string& text : m_log.Texts()) {
    if (std::find(expected.begin(), expected.end(), text) != expected.end()) seen.push_back(text);
  }
  EXPECT_EQ(seen, expected);

  // The session saved the key, protected, and the counter the service
  // expected next then: one poll has been signed since.
  EXPECT_EQ(UserValue(kSecretKeyValue).rfind(kProtectedSecretPrefix, 0), 0u);
  EXPECT_EQ(UserValue(kSequenceNumValue), Hex(ExpectedCounter() - 1));

  m_log.Clear();
  CloseManager();
  // The thread closes its database connection as it ends.
  EXPECT_EQ(m_log.Texts(), Strings({"Closing Replication Manager...", "Waiting for Replication thread to terminate...",
                                    "Closing the database...", "ReplicationManager closed..."}));
  EXPECT_EQ(Routes(), Strings({kServersRoute, kNotificationsRoute}));
  EXPECT_EQ(UserValue(kNotificationETagValue), m_fake->NotificationTag(m_client.clientId));
  EXPECT_EQ(UserValue(kSequenceNumValue), ExpectedCounterText());
}

TEST_F(ReplicationThreadTest, RestoredRequestsRunFirstAndTheFirstPollFollowsTheFirstOfThem) {
  m_manager->SetStashedRequestLoader([this](IReplicationQueue& queue) {
    QueueUpdate(queue, 1, "first");
    QueueUpdate(queue, 2, "second");
  });
  Start();
  ASSERT_TRUE(m_fake->WaitForRequests(kUpdateRoute, 2, kPatienceMs));
  ASSERT_TRUE(WaitForLine("Replication request is processed...", 2));
  CloseManager();

  EXPECT_EQ(Routes(), Strings({kServersRoute, kUpdateRoute, kNotificationsRoute, kUpdateRoute}));
  EXPECT_EQ(m_fake->GetLoop(m_loopId)->name, "second");
  EXPECT_EQ(m_poller->polls.load(), 1);
  EXPECT_EQ(StashJournal(), Journal());
}

TEST_F(ReplicationThreadTest, AJoinIsFollowedByAPollAtOnceAndAnUpdateIsNot) {
  const FakeService::Credentials other = m_fake->AddClient("Other");
  FakeLoop shared;
  shared.name = "Shared";
  const uint32_t sharedId = m_fake->CreateLoop(other.clientId, shared);
  Start();
  ASSERT_TRUE(WaitForLine(kIdleLine));

  QueueUpdate(1, "renamed");
  Queue(SubscribeLoopRequest(m_fake->GetLoop(sharedId)->ticket));
  ASSERT_TRUE(m_fake->WaitForRequests(kNotificationsRoute, 2, kPatienceMs));
  CloseManager();

  EXPECT_EQ(Routes(), Strings({kServersRoute, kNotificationsRoute, kUpdateRoute, kJoinRoute, kNotificationsRoute}));
  EXPECT_EQ(m_fake->GetSubscriptions(m_client.clientId).size(), 2u);
}

TEST_F(ReplicationThreadTest, TransportFailuresRetryTheFrontRequestOnTheNextServerAndTheRequestBehindWaits) {
  m_fake->InjectFault(kUpdateRoute, FakeFault::Drop(), 2);
  QueueUpdate(1, "first");
  QueueUpdate(2, "second");
  Start();
  ASSERT_TRUE(m_fake->WaitForRequests(kUpdateRoute, 4, kPatienceMs));
  ASSERT_TRUE(WaitForLine("Replication request is processed...", 2));
  CloseManager();

  Strings attempts;
  for (const FakeRequest& request : m_fake->Requests(kUpdateRoute)) {
    attempts.push_back(request.address + " " + std::to_string(request.status) + " " +
                       (request.body.find("second") != std::string::npos ? "second" : "first"));
  }
  EXPECT_EQ(attempts,
            Strings({"127.0.0.2 0 first", "127.0.0.3 0 first", "127.0.0.4 200 first", "127.0.0.4 200 second"}));
  EXPECT_EQ(RecordedWaits(), Waits({15000, 15000}));
  EXPECT_EQ(m_fake->GetLoop(m_loopId)->name, "second");
}

TEST_F(ReplicationThreadTest, ATransportFailureTheRequestDoesNotMapIsRetriedAsWell) {
  // What a failed connect of the proxy throws, before the request's own
  // handling could map it.
  std::atomic<int> runs{0};
  QueueCall("/LoopItem/UpdateLoop/1", [&runs]() -> EReplicationStatus {
    if (++runs == 1) throw CWin32HttpException(HttpErrorConnect, 12029);
    return ReplicationDone;
  });
  Start();
  ASSERT_TRUE(WaitForLine("Replication request is processed..."));
  CloseManager();

  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ(RecordedWaits(), Waits({15000}));
  EXPECT_EQ(m_session->GetServerHost(), "127.0.0.3");
  EXPECT_EQ(m_log.Count(kSessionFailure), 0);
}

TEST_F(ReplicationThreadTest, CloseDuringARetryWaitReturnsAndStashesTheWaitingRequestsInOrder) {
  m_shortWaits = false;
  m_fake->InjectFault(kUpdateRoute, FakeFault::Drop());
  QueueUpdate(1, "first");
  QueueUpdate(2, "second");
  Start();
  // The thread records its wait just before it waits the whole 15 s.
  ASSERT_TRUE(Eventually([this] { return !RecordedWaits().empty(); }));
  CloseManager();

  EXPECT_EQ(RecordedWaits(), Waits({15000}));
  EXPECT_EQ(m_fake->Requests(kUpdateRoute).size(), 1u);
  EXPECT_EQ(StashJournal(), Journal({"stash.UpdateLoop 1", "stash.UpdateLoop 2"}));
  EXPECT_EQ(m_log.Count("Saving Request [/LoopItem/UpdateLoop/1]..."), 1);
  EXPECT_EQ(m_log.Count("Saving Request [/LoopItem/UpdateLoop/2]..."), 1);
}

TEST_F(ReplicationThreadTest, RetryLaterWaitsWhatTheServiceAsksForOrTheUsualWait) {
  struct Row {
    const char* retryAfter;
    DWORD wait;
    const char* line;
  } rows[] = {
      {"0", 15000, "Retry exception occurred, retry after 0 secs"},
      {"", 15000, "Retry exception occurred, retry after 0 secs"},
      {"30", 30000, "Retry exception occurred, retry after 30 secs"},
      // Milliseconds that 32 bits cannot hold: an hour at most.
      {"2147483647", 3600000, "Retry exception occurred, retry after 2147483647 secs"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.retryAfter);
    NewManager();
    ForgetRecords();
    m_fake->InjectFault(kUpdateRoute, FakeFault::RetryLater(row.retryAfter));
    const std::string name = std::string("retry ") + row.retryAfter;
    QueueUpdate(1, name);
    Start();
    ASSERT_TRUE(m_fake->WaitForRequests(kUpdateRoute, 2, kPatienceMs));
    ASSERT_TRUE(WaitForLine("Replication request is processed..."));
    CloseManager();

    EXPECT_EQ(RecordedWaits(), Waits({row.wait}));
    EXPECT_EQ(m_log.Count(row.line), 1);
    EXPECT_EQ(m_fake->GetLoop(m_loopId)->name, name);
  }
}

// A machine that stands in for the service limits every wait of the thread:
// a busy service that asks for half a minute is asked again at once.
TEST_F(ReplicationThreadTest, TheWaitLimitCutsARetryWaitShort) {
  m_shortWaits = false;
  m_manager->SetWaitLimit(5);
  m_fake->InjectFault(kUpdateRoute, FakeFault::RetryLater("30"));
  QueueUpdate(1, "limited");
  Start();
  ASSERT_TRUE(m_fake->WaitForRequests(kUpdateRoute, 2, kPatienceMs)) << "asked again long before 30 seconds";
  ASSERT_TRUE(WaitForLine("Replication request is processed..."));
  CloseManager();
  EXPECT_EQ(RecordedWaits(), Waits({30000})) << "the wait asked for is still the one logged and recorded";
}

TEST_F(ReplicationThreadTest, AConflictFetchesTheServerListAgainAndRunsTheRequestAgain) {
  Start();
  ASSERT_TRUE(WaitForLine(kIdleLine));
  m_fake->InjectFault(kUpdateRoute, FakeFault::Conflict(true, false));
  QueueUpdate(1, "renamed");
  ASSERT_TRUE(m_fake->WaitForRequests(kUpdateRoute, 2, kPatienceMs));
  ASSERT_TRUE(WaitForLine("Replication request is processed..."));
  CloseManager();

  EXPECT_EQ(Routes(), Strings({kServersRoute, kNotificationsRoute, kUpdateRoute, kServersRoute, kUpdateRoute}));
  // The run after the new session waits on the stop event first.
  EXPECT_EQ(RecordedWaits(), Waits({1000}));
  EXPECT_EQ(m_fake->GetLoop(m_loopId)->name, "renamed");
  EXPECT_EQ(StashJournal(), Journal());
}

// The first server refuses connections: the request that failed to connect
// used a counter the service never saw, so the next server answers 409. The
// new session keeps the thread on that server, where the request goes
// through, instead of sending it back to the one that is down.
TEST_F(ReplicationThreadTest, AConflictAfterAMoveToTheNextServerStaysOnThatServer) {
  m_fake->SetDataAddressDown("127.0.0.2", true);
  QueueUpdate(1, "moved");
  Start();
  ASSERT_TRUE(WaitForLine("Replication request is processed..."));
  CloseManager();

  EXPECT_EQ(m_fake->GetLoop(m_loopId)->name, "moved");
  EXPECT_EQ(m_session->GetServerHost(), "127.0.0.3");
  EXPECT_LE(m_fake->Requests(kUpdateRoute).size(), 2u) << "one conflict at most, then the change";
}

TEST_F(ReplicationThreadTest, AServiceThatKeepsRefusingTheRequestDoesNotHoldClose) {
  m_fake->InjectFault(kUpdateRoute, FakeFault::Conflict(true, false), 1000000);
  QueueUpdate(1, "never");
  Start();
  ASSERT_TRUE(Eventually([this] { return RecordedWaits().size() >= 3; }));
  CloseManager();

  EXPECT_EQ(StashJournal(), Journal({"stash.UpdateLoop 1"}));
  EXPECT_EQ(m_log.Count(kSessionFailure), 0);
}

TEST_F(ReplicationThreadTest, TheProfileGoesToTheSiteAndEveryOtherRequestToTheServerHost) {
  CUserProfile profile;
  profile.Email = "me@example.org";
  Queue(SetUserProfileRequest(profile));
  QueueUpdate(1, "renamed");
  Start();
  ASSERT_TRUE(m_fake->WaitForRequests(kUpdateRoute, 1, kPatienceMs));
  CloseManager();

  Strings where;
  for (const FakeRequest& request : m_fake->Requests()) {
    if (request.route != kProfileRoute && request.route != kUpdateRoute) continue;
    where.push_back(request.route + " " + request.address + (request.secure ? " https" : " http"));
  }
  EXPECT_EQ(where,
            Strings({std::string(kProfileRoute) + " 127.0.0.1 https", std::string(kUpdateRoute) + " 127.0.0.2 http"}));
  EXPECT_NE(m_fake->GetProfile(m_client.clientId).find("me@example.org"), std::string::npos);
}

TEST_F(ReplicationThreadTest, SessionCreationWaitsOutTransportFailuresAndAnOfflineMachine) {
  m_fake->SetSiteDown(true);
  m_online = false;
  // The first wait follows the failure; during the second, offline, the
  // machine and the site come back.
  m_afterWait = [this](size_t count) {
    if (count != 2) return;
    m_fake->SetSiteDown(false);
    m_online = true;
  };
  Start();
  ASSERT_TRUE(WaitForLine(kIdleLine));
  CloseManager();

  EXPECT_EQ(RecordedWaits(), Waits({1000, 1000}));
  Strings seen;
  for (const std::string& text : m_log.Texts()) {
    if (text.rfind("Failed to create session, HttpException occurred: Http Exception:", 0) == 0) {
      seen.push_back("transport failure");
    } else if (text.rfind("Not connected", 0) == 0 || text.rfind("Creating Session", 0) == 0) {
      seen.push_back(text);
    }
  }
  EXPECT_EQ(seen, Strings({"Creating Session...", "transport failure",
                           "Not connected to the internet, waiting for 1000 milli seconds...",
                           "Creating Session (Retry)..."}));
  EXPECT_EQ(m_poller->polls.load(), 1);
}

TEST_F(ReplicationThreadTest, ABusyServiceIsAskedAgainAfterItsRetryAfterWhileTheSessionIsCreated) {
  m_fake->InjectFault(kServersRoute, FakeFault::RetryLater("7"));
  Start();
  ASSERT_TRUE(WaitForLine(kIdleLine));
  CloseManager();

  EXPECT_EQ(RecordedWaits(), Waits({7000}));
  EXPECT_EQ(Routes(), Strings({kServersRoute, kServersRoute, kNotificationsRoute}));
  EXPECT_EQ(m_log.Count("Retry exception occurred, retry after 7 secs"), 1);
  EXPECT_EQ(m_log.Count(kSessionFailure), 0);
}

TEST_F(ReplicationThreadTest, ASessionThatCannotBeCreatedIsReportedAndTheQueueKeptForTheStash) {
  const FakeFault serverError = FakeFault::ErrorObject(500, 500, "ERR_INTERNAL", "the service is down");
  struct Row {
    const char* name;
    bool atStart;
    Waits waits;
  } rows[] = {
      // At the thread's start the report waits a moment for the clients.
      {"at start", true, {2000}},
      {"after a conflict", false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    NewManager();
    ForgetRecords();
    if (row.atStart) {
      m_fake->InjectFault(kServersRoute, serverError);
      QueueUpdate(1, "kept");
      Start();
    } else {
      Start();
      ASSERT_TRUE(WaitForLine(kIdleLine));
      m_fake->InjectFault(kUpdateRoute, FakeFault::Conflict(true, false));
      m_fake->InjectFault(kServersRoute, serverError);
      QueueUpdate(1, "kept");
    }
    ASSERT_TRUE(WaitForLine(kSessionFailure));
    CloseManager();

    EXPECT_EQ(m_log.Count("Failed to create session, Session Exception: Code 500, Msg Internal Server Error"), 1)
        << Dump();
    const std::vector<CLogCapture::Line> lines = m_log.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), CLogCapture::Line{ILogger::LevelFatal, kSessionFailure}), 1);
    m_poster.RunPosted();
    EXPECT_EQ(m_site.calls, Strings({std::string("SystemMessage(") + kSessionFailure + ")", "ServerShutdown()"}));
    EXPECT_EQ(StashJournal(), Journal({"stash.UpdateLoop 1"}));
    EXPECT_EQ(RecordedWaits(), row.waits);
    EXPECT_EQ(m_fake->GetLoop(m_loopId)->name, "Holidays");
  }
}

TEST_F(ReplicationThreadTest, TheThreadsDatabaseConnectionClosesHoweverTheThreadEnds) {
  struct Row {
    const char* name;
    EReplicationStatus status;  // what the request comes to
    bool shortWaits;
    bool serverError;     // the session cannot be created again
    const char* endLine;  // logged once the thread is where Close finds it
  } rows[] = {
      {"stopped while idle", ReplicationDone, true, false, "Replication request is processed..."},
      {"stopped between attempts", ReplicationRetry, false, false, nullptr},
      {"session lost for good", ReplicationSessionInvalid, true, true, kSessionFailure},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    NewManager();
    ForgetRecords();
    m_shortWaits = row.shortWaits;
    std::weak_ptr<Connection> connection;
    std::atomic<bool> ran{false};
    QueueCall("/LoopItem/UpdateLoop/1", [&] {
      // Throws when the thread has no connection of its own.
      connection = m_dataSource->GetConnection();
      if (row.serverError) m_fake->InjectFault(kServersRoute, FakeFault::ErrorObject(500, 500, "ERR", "down"));
      ran = true;
      return row.status;
    });
    Start();
    ASSERT_TRUE(Eventually([&] { return ran.load(); }));
    if (row.endLine) {
      ASSERT_TRUE(WaitForLine(row.endLine));
    } else {
      ASSERT_TRUE(Eventually([this] { return !RecordedWaits().empty(); }));
    }
    CloseManager();

    EXPECT_TRUE(connection.expired());
    EXPECT_EQ(m_log.Count("Closing the database..."), 1);
  }
}

TEST_F(ReplicationThreadTest, AnUnexpectedExceptionIsLoggedAsFatalAndReplicationGoesOn) {
  // A request that throws what no request may is dropped; a poll that throws
  // costs one pause; the update behind both still runs.
  m_poller->throwOnce = true;
  QueueCall("/LoopItem/UpdateLoop/7", []() -> EReplicationStatus { throw std::runtime_error("broken request"); });
  QueueUpdate(1, "renamed");
  Start();
  ASSERT_TRUE(WaitForLine(kIdleLine));
  CloseManager();

  EXPECT_EQ(m_log.Count("Replication request [/LoopItem/UpdateLoop/7] failed with an unexpected exception: broken "
                        "request"),
            1);
  EXPECT_EQ(m_log.Count("Replication thread caught an unexpected exception: broken poll"), 1);
  EXPECT_EQ(RecordedWaits(), Waits({15000}));
  EXPECT_EQ(m_poller->polls.load(), 2);
  EXPECT_EQ(m_fake->GetLoop(m_loopId)->name, "renamed");
  EXPECT_EQ(StashJournal(), Journal());
}

TEST_F(ReplicationThreadTest, ARestoreThatFailsIsLoggedAndReplicationStartsAnyway) {
  m_manager->SetStashedRequestLoader([](IReplicationQueue&) { throw std::runtime_error("stash unreadable"); });
  Start();
  ASSERT_TRUE(WaitForLine(kIdleLine));
  CloseManager();

  EXPECT_EQ(m_log.Count("Failed to restore the stashed requests: stash unreadable"), 1);
  EXPECT_EQ(Routes(), Strings({kServersRoute, kNotificationsRoute}));
}

TEST_F(ReplicationThreadTest, ARefusedPollCreatesTheSessionAgainAndPollsAgainSoon) {
  m_fake->InjectFault(kNotificationsRoute, FakeFault::Conflict(true, false));
  Start();
  ASSERT_TRUE(WaitForLine(kIdleLine));
  CloseManager();

  EXPECT_EQ(Routes(), Strings({kServersRoute, kNotificationsRoute, kServersRoute, kNotificationsRoute}));
  EXPECT_EQ(m_log.Count("Authentication failed, re-creating the session"), 1);
  EXPECT_EQ(m_log.Count("Waiting for 100 ms"), 1);
}

TEST_F(ReplicationThreadTest, CloseWithoutStartHasNoThreadToJoinAndNothingToSave) {
  QueueUpdate(1, "kept");
  m_log.Clear();
  CloseManager();

  // The components come with Start: without them there is no stash either.
  EXPECT_EQ(m_log.Texts(), Strings({"Closing Replication Manager...", "Waiting for Replication thread to terminate...",
                                    "ReplicationManager closed...", "Saving Request [/LoopItem/UpdateLoop/1]...",
                                    "Request [/LoopItem/UpdateLoop/1] is lost: there is no request stash"}));
  EXPECT_EQ(UserValue(kNotificationETagValue), "<no key>");
}

TEST(ReplicaManagerPollInterval, IsClampedToAtLeast100MsAndAtMostTheLargestSignedWait) {
  struct Row {
    DWORD set;
    DWORD got;
  } rows[] = {{0, 100}, {99, 100}, {100, 100}, {60000, 60000}, {0x7FFFFFFFu, 0x7FFFFFFFu}, {0xFFFFFFFFu, 0x7FFFFFFFu}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.set);
    CReplicaManager manager;
    EXPECT_EQ(manager.GetPollInterval(), CReplicaManager::kDefaultPollInterval);
    manager.SetPollInterval(row.set);
    EXPECT_EQ(manager.GetPollInterval(), row.got);
  }
}

}  // namespace
}  // namespace zbtest

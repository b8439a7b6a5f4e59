/*
 * Drives CServerModule through session keys, exit, the image caches, client start-up and the tray
 * icon. Some tests build a module on the stack, others work on the global g_Module; a broker or
 * store finds its module through the host installed last, so the module has to exist first. The
 * client tests seed the registry and a fake service, call InitializeClient, let the replication
 * thread make a signed request, then call PostMessageLoop and compare what was stored with the
 * service's own record. Registry keys, test hooks, the tray and the thread's message queue outlive
 * a single module, so fixtures and helpers reset them.
 */
#include "host/ServerModule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeService.h"
#include "ScopedVariable.h"
#include "TestPki.h"
#include "base/LogCapture_test.h"
#include "base/RegistryKey.h"
#include "base/ServiceException.h"
#include "broker/EventSinks_test.h"
#include "broker/NotificationSink.h"
#include "broker/ServiceBroker.h"
#include "protocol/SessionPolicy.h"
#include "protocol/SessionPolicyNetwork.h"
#include "replication/ClientRegistry.h"
#include "replication/ReplicaManager.h"
#include "storage/cache/ImageCacheManager.h"
#include "stores/ServiceBrokerImpl.h"
#include "stores/StoreSite.h"
#include "ui/Menu.h"
#include "ui/MessageQueue.h"
#include "ui/TrayArea.h"
#include "ui/WindowState.h"
#include "win32/DataProtection.h"

namespace {

namespace fs = std::filesystem;

// Has to be the key ApplySettingChanges reads under HKEY_CURRENT_USER; with another name the 2 MB
// row below would leave the limit at 1 MB and fail.
constexpr char kCacheKey[] = "SOFTWARE\\Zembla Player\\Settings\\Cache";

// The first key is held against a range because the clock may tick during construction, while the
// second is exact: a module built at second 1000 hands out 1000, then 1001.
TEST(ServerModuleSessionKeys, FirstKeyIsTheConstructionTimeAndEachNextKeyFollows) {
  const ULONG before = static_cast<ULONG>(std::time(nullptr));
  CServerModule module;
  const ULONG after = static_cast<ULONG>(std::time(nullptr));

  ULONG first = 0;
  ULONG second = 0;
  module.Connect(&first);
  module.Connect(&second);
  EXPECT_GE(first, before);
  EXPECT_LE(first, after);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(module.m_mapSessionKeys.size(), 2u);
}

// The store is never handed the module: it reaches it through the host that constructing the
// module installed. The key therefore shows up in this module's map after Connect and is gone
// after Disconnect.
TEST(ServerModuleSessionKeys, BrokerStoreReachesTheModuleItWasMadeUnder) {
  CServerModule module;
  module.m_nClientId = 41;
  module.m_strAdCacheFolder = "/ads";
  ASSERT_EQ(GetBrokerHost(), &module);
  ASSERT_EQ(GetStoreSite(), &module);
  EXPECT_EQ(GetStoreSite()->GetClientId(), 41u);
  EXPECT_EQ(GetStoreSite()->GetAdCacheFolder(), "/ads");
  // InitializeClient has not run, so there is no replication manager to offer as the queue; the
  // registration test below sees the manager itself here.
  EXPECT_EQ(GetStoreSite()->GetReplicationQueue(), nullptr);

  CServiceBrokerImpl store;
  ULONG key = 0;
  store.Connect(&key);
  EXPECT_EQ(module.m_mapSessionKeys.count(key), 1u);
  store.Disconnect(key, 0);
  EXPECT_TRUE(module.m_mapSessionKeys.empty());
}

// With an exit flag of 0 a bad key is an error. One key was handed out, so key + 1000 was never
// valid, and the first row's key became invalid with the successful return above.
TEST(ServerModuleSessionKeys, DisconnectOfAKeyNotHandedOutFailsWithInvalidSessionKey) {
  CServerModule module;
  ULONG key = 0;
  module.Connect(&key);
  module.Disconnect(key, 0);  // the first return of a valid key succeeds

  struct Row {
    const char* name;
    ULONG key;
  } rows[] = {{"returned twice", key}, {"never handed out", key + 1000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Caught by hand instead of with EXPECT_THROW because both the code and the message are
    // checked. ADD_FAILURE does not throw, so a row without an exception is recorded and the next
    // one still runs.
    try {
      module.Disconnect(row.key, 0);
      ADD_FAILURE() << "no exception";
    } catch (const CServiceException& e) {
      EXPECT_EQ(e.code, 1052);
      EXPECT_EQ(e.GetMessage(), "Invalid Session Key");
    }
  }
}

// Drains the calling thread's queue and reports whether a quit with exit
// code 0 was among it.
bool TakeQuitMessage() {
  bool quit = false;
  MSG msg;
  // A null window and a 0 to 0 range filter nothing out. The loop goes on past a quit so that
  // nothing stays queued for a later test's message loop.
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT && msg.wParam == 0) quit = true;
    // Removed messages are not dispatched here, so what they carry has to be released by hand.
    FreeMessagePayload(msg);
  }
  return quit;
}

// A broker, made under the module installed last, with a recording sink on
// its ISystemEvent point for as long as it lives.
struct SystemEventClient {
  // The member initialisers have already run, so the broker and sink exist when the body connects
  // them. Advise fills the cookie that the destructor gives back, and that happens before the
  // members release their references.
  SystemEventClient() {
    EXPECT_EQ(broker->FindConnectionPoint(uuidof<ISystemEvent>(), point.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(point->Advise(sink->GetUnknown(), &cookie), S_OK);
  }
  ~SystemEventClient() { point->Unadvise(cookie); }

  ComPtr<CServiceBroker> broker = CServiceBroker::CreateObject();
  ComPtr<zbtest::CRecordingSink> sink = zbtest::CRecordingSink::CreateObject();
  ComPtr<IConnectionPoint> point;
  DWORD cookie = 0;
};

// The same unknown key that throws with a flag of 0 is tolerated with a flag of 1: a request to
// exit must go through whatever key comes with it. The sink is compared with a whole list, so a
// second event would fail the test too.
TEST(ServerModuleExit, DisconnectWithExitAndAnUnknownKeyFiresShutdownAndPostsQuit) {
  SystemEventClient client;

  EXPECT_NO_THROW(g_Module.Disconnect(0xDEADBEEF, 1));

  EXPECT_EQ(client.sink->calls, std::vector<std::string>{"ServerShutdown()"});
  EXPECT_TRUE(TakeQuitMessage());
}

// The assertion guards the premise: a broker left over from an earlier test would take this down
// the path that also fires ServerShutdown.
TEST(ServerModuleExit, ExitWithoutBrokerOnlyPostsQuit) {
  ASSERT_EQ(g_Module.m_pBroker, nullptr);
  g_Module.ExitServer();
  EXPECT_TRUE(TakeQuitMessage());
}

// A megabyte is 1 << 20 bytes, so 30 gives 31457280. 4095 MB, 0xFFF00000 bytes, is the largest
// whole number of megabytes a DWORD holds; 4096 MB would be 2 to the power 32 and wrap to 0, so
// larger sizes stay at the 4095 MB figure.
TEST(ServerModuleCacheLimit, CacheSizeBecomesBytesAndNeverWrapsToNoLimit) {
  struct Row {
    DWORD megabytes;
    DWORD bytes;
  } rows[] = {
      {30, 31457280u},     {1, 1u << 20},       {4095, 0xFFF00000u},
      {4096, 0xFFF00000u}, {8192, 0xFFF00000u}, {0xFFFFFFFFu, 0xFFF00000u},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.megabytes);
    EXPECT_EQ(CServerModule::ComputeZoomCacheLimit(row.megabytes), row.bytes);
  }
}

// Two real caches in the user environment, installed in the module as
// start-up would.
class ServerModuleCacheTest : public testing::Test {
 protected:
  // Each test gets folders of its own through the counter (caches-1, caches-2), so no files carry
  // over. TMPDIR must be set, as getenv returns null otherwise. The module holds plain pointers,
  // which TearDown deletes. The zoom cache opens with a limit of 1048576 bytes.
  void SetUp() override {
    m_root = fs::path(std::getenv("TMPDIR")) / ("caches-" + std::to_string(++s_counter));
    fs::create_directories(m_root / "thumb");
    fs::create_directories(m_root / "zoom");
    g_Module.m_pThumbCache = new CImageCacheManager();
    g_Module.m_pThumbCache->Open((m_root / "thumb").string(), 0);
    g_Module.m_pZoomCache = new CImageCacheManager();
    g_Module.m_pZoomCache->Open((m_root / "zoom").string(), 1 << 20);
    RegDeleteTreeA(HKEY_CURRENT_USER, kCacheKey);
  }
  // Deleting null is allowed, which the test that removes the zoom cache itself relies on. The
  // popup is cleared but not deleted: it lived on the test's stack and is already gone by now.
  void TearDown() override {
    delete g_Module.m_pThumbCache;
    g_Module.m_pThumbCache = nullptr;
    delete g_Module.m_pZoomCache;
    g_Module.m_pZoomCache = nullptr;
    g_Module.m_pPopup = nullptr;
    RegDeleteTreeA(HKEY_CURRENT_USER, kCacheKey);
  }

  // The content is a run of 'x' and not a picture, since these tests depend on sizes alone. The
  // temporary stream closes at the end of its statement, so the file is complete before its path
  // is returned.
  std::string MakeFile(const std::string& name, size_t bytes) {
    const fs::path path = m_root / name;
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    return path.string();
  }

  static int s_counter;
  fs::path m_root;
};
int ServerModuleCacheTest::s_counter = 0;

// Both images use the same ids, so mixing up the two caches would show: counting thumbnails as
// well would give 5700 instead of 700, and clearing both would lose the thumbnail.
TEST_F(ServerModuleCacheTest, UsageCountsTheZoomCacheOnlyAndClearingLeavesThumbnails) {
  g_Module.m_pThumbCache->Put(1, 1, MakeFile("thumb.jpg", 5000));
  g_Module.m_pZoomCache->Put(1, 1, MakeFile("zoom.jpg", 700));

  ULONG size = 0;
  EXPECT_EQ(g_Module.GetCacheUsage(&size), 700u);
  EXPECT_EQ(size, 700u);

  g_Module.ClearCache();
  EXPECT_FALSE(g_Module.m_pZoomCache->Exists(1, 1));
  EXPECT_TRUE(g_Module.m_pThumbCache->Exists(1, 1));
  EXPECT_EQ(g_Module.GetCacheUsage(&size), 0u);
}

// The 42 is a marker that shows the output is left alone when the call throws. ApplySettingChanges
// differs from the other two: having no zoom cache is no error for it.
TEST_F(ServerModuleCacheTest, CacheOperationsWithoutAZoomCacheFailAsAClosedCache) {
  delete g_Module.m_pZoomCache;
  g_Module.m_pZoomCache = nullptr;
  ULONG size = 42;
  try {
    g_Module.GetCacheUsage(&size);
    ADD_FAILURE() << "no exception";
  } catch (const CServiceException& e) {
    EXPECT_EQ(e.code, 1121);
  }
  EXPECT_EQ(size, 42u);
  EXPECT_THROW(g_Module.ClearCache(), CServiceException);
  EXPECT_NO_THROW(g_Module.ApplySettingChanges());
}

// The image is 1572864 bytes, between 1 MB (1048576) and 2 MB (2097152), so whether Put accepts it
// tells which limit is in force. A missing key or a stored 0 keeps the 1 MB limit, while a key
// without the value means the default of 30 MB.
TEST_F(ServerModuleCacheTest, ApplySettingChangesTakesCacheSizeOnlyWhenTheKeyHasANonZeroValue) {
  // The zoom cache starts with a 1 MB limit; a 1.5 MB image fits only once
  // the capacity has grown.
  const std::string image = MakeFile("big.jpg", 1536 * 1024);
  enum class EKey { Missing, NoValue, Value };
  struct Row {
    const char* name;
    EKey key;
    DWORD value;
    bool fits;
  } rows[] = {
      {"key missing", EKey::Missing, 0, false},
      {"value 0", EKey::Value, 0, false},
      {"value missing: 30 MB", EKey::NoValue, 0, true},
      {"value 2 MB", EKey::Value, 2, true},
      {"value 1 MB", EKey::Value, 1, false},
  };
  zbtest::CRecordingPopup popup;
  g_Module.m_pPopup = &popup;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // An earlier row may have raised the limit and stored the image under the same ids, so both
    // are undone before the next row.
    g_Module.m_pZoomCache->SetCapacity(1 << 20);
    g_Module.m_pZoomCache->Clear();
    RegDeleteTreeA(HKEY_CURRENT_USER, kCacheKey);
    // Opening with create set and writing nothing is what makes the NoValue case. The key object
    // goes out of scope before the settings are applied.
    if (row.key != EKey::Missing) {
      CRegistryKey key;
      ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, kCacheKey, KEY_ALL_ACCESS, true));
      if (row.key == EKey::Value) {
        ASSERT_TRUE(key.WriteDWORD("CacheSize", row.value));
      }
    }
    // One popup serves all rows, so the difference is what counts. The reload is expected even
    // where the cache limit stays as it was.
    const int reloadsBefore = popup.reloads;

    g_Module.ApplySettingChanges();

    EXPECT_EQ(popup.reloads, reloadsBefore + 1);
    if (row.fits) {
      EXPECT_NO_THROW(g_Module.m_pZoomCache->Put(2, 2, image));
    } else {
      EXPECT_THROW(g_Module.m_pZoomCache->Put(2, 2, image), CServiceException);
    }
  }
}

// The client's identity and the start of replication, against the fake
// service: the machine settings name its site, the user's connection
// settings a direct connection (with a proxy that must not be used).
class ServerModuleClientTest : public testing::Test {
 protected:
  static constexpr char kServersRoute[] = "GET /clients/*/servers";

  static void SetUpTestSuite() { zbtest::TestPki::Shared().TrustForProcess(); }

  void SetUp() override {
    // Both hooks replace real waiting with an immediate return, so the replication thread does not
    // slow the tests down. They are process-wide, which is why TearDown takes them out again.
    SetServerListPauseForTesting([](DWORD) {});
    CReplicaManager::SetWaitForTesting([](DWORD) { return 1u; });
    (void)RegDeleteTreeA(HKEY_CURRENT_USER, kPlayerKey);
    (void)RegDeleteTreeA(HKEY_LOCAL_MACHINE, kPlayerKey);
    // Made before the machine settings are written, because its ports go into them.
    m_fake = std::make_unique<zbtest::FakeService>();
    CRegistryKey machine;
    ASSERT_TRUE(machine.Open(HKEY_LOCAL_MACHINE, kPlayerKey, KEY_ALL_ACCESS, true));
    ASSERT_TRUE(machine.WriteString("SiteHost", "localhost"));
    ASSERT_TRUE(machine.WriteDWORD("SitePort", m_fake->SitePort()));
    // Start-up does not take the data port from here: LoadConnectionSettings sets it to the
    // constant 80, which the registration test checks.
    ASSERT_TRUE(machine.WriteDWORD("ServerPort", m_fake->DataPort()));
    // Read as the poll interval; the registration test expects the same 1234 back from the
    // replication manager.
    ASSERT_TRUE(machine.WriteDWORD("__Timeout__", 1234));
    CRegistryKey connection;
    ASSERT_TRUE(
        connection.Open(HKEY_CURRENT_USER, "SOFTWARE\\Zembla Player\\Settings\\Connection", KEY_ALL_ACCESS, true));
    ASSERT_TRUE(connection.WriteDWORD("ConnectionType", 0));
    // The .invalid domain is reserved and never resolves, so a request sent through this proxy by
    // mistake would fail.
    ASSERT_TRUE(connection.WriteString("ProxyServer", "proxy.invalid"));
    ASSERT_TRUE(connection.WriteDWORD("ProxyPort", 8080));
  }

  // May run twice in a row: the start-up failure test calls it for each row and the framework
  // calls it once more. Resetting an empty pointer and clearing a cleared hook do nothing.
  void TearDown() override {
    m_fake.reset();
    CReplicaManager::SetWaitForTesting(nullptr);
    SetServerListPauseForTesting(nullptr);
  }

  // A client the service knows, stored as a previous run left it.
  zbtest::FakeService::Credentials StoreClient(bool plainKey, bool withSequence) {
    // These are the credentials as they stand now. The service moves the sequence number on with
    // use, so later checks ask it again instead of using this copy. The checks here are EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    const zbtest::FakeService::Credentials client = m_fake->AddClient("Stored");
    CRegistryKey key;
    EXPECT_TRUE(key.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, true));
    EXPECT_TRUE(key.WriteDWORD(kClientIdValue, client.clientId));
    if (plainKey) {
      EXPECT_TRUE(key.WriteString(kSecretKeyValue, client.secretKey));
    } else {
      EXPECT_TRUE(WriteSecretKey(key, client.secretKey));
    }
    if (withSequence) {
      EXPECT_TRUE(key.WriteString(kSequenceNumValue, client.sequenceNumber));
    }
    return client;
  }

  // Returns the raw stored text. The two markers keep a missing key and a missing value apart from
  // a value that is present but empty, which the notification tag check depends on.
  std::string UserValue(const char* name) {
    CRegistryKey key;
    if (!key.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, false)) return "<no key>";
    return key.ReadString(name, "<no value>");
  }

  // Goes through ReadSecretKey, so it gives the usable key, whereas UserValue shows the protected
  // form that is actually stored.
  std::string StoredKeyText() {
    CRegistryKey key;
    if (!key.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, false)) return "<no key>";
    return ReadSecretKey(key);
  }

  // Waits until the service has seen a correctly signed server-list
  // request: the replication thread's session is in place.
  bool WaitForSession() {
    // Gives up after 10000 sleeps of at least 1 ms, so after ten seconds or more. Requests that
    // were refused or badly signed are passed over, not treated as failure.
    for (int i = 0; i < 10000; ++i) {
      for (const zbtest::FakeRequest& request : m_fake->Requests(kServersRoute)) {
        if (request.signatureValid && request.status == 200) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  std::unique_ptr<zbtest::FakeService> m_fake;
};

TEST_F(ServerModuleClientTest, WithoutAClientIdStartUpRegistersTheClientAndStoresItsIdentity) {
  zbtest::CLogCapture log;
  CServerModule module;
  ASSERT_TRUE(module.InitializeClient());

  const ULONG clientId = module.GetClientId();
  ASSERT_NE(clientId, 0u);
  const auto credentials = m_fake->GetCredentials(clientId);
  ASSERT_TRUE(credentials.has_value());
  EXPECT_EQ(log.Count("Registering Client..."), 1);
  EXPECT_EQ(log.Count("New Client ID: " + std::to_string(clientId)), 1);
  {
    CRegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, false));
    EXPECT_EQ(key.ReadDWORD(kClientIdValue, 0), clientId);
  }
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // stored text begins with the prefix.
  EXPECT_EQ(UserValue(kSecretKeyValue).rfind(kProtectedSecretPrefix, 0), 0u);
  EXPECT_EQ(StoredKeyText(), credentials->secretKey);

  // The settings are in the session before the replication thread starts.
  const std::shared_ptr<CSessionPolicy> session = module.GetSessionPolicy();
  EXPECT_EQ(session->GetClientId(), clientId);
  EXPECT_EQ(session->GetSecretKey(), credentials->secretKey);
  EXPECT_EQ(session->GetUserAgent(), "Zembla/1.0.6");
  EXPECT_EQ(session->GetSiteHost(), "localhost");
  EXPECT_EQ(session->GetSitePort(), m_fake->SitePort());
  EXPECT_EQ(session->GetServerPort(), 80);
  EXPECT_EQ(session->GetConnectionType(), 0);
  EXPECT_EQ(session->GetProxyServer(), "proxy.invalid");
  EXPECT_EQ(session->GetProxyPort(), 8080);
  ASSERT_NE(module.m_pReplicaManager, nullptr);
  EXPECT_EQ(module.m_pReplicaManager->GetPollInterval(), 1234u);
  EXPECT_EQ(GetStoreSite()->GetReplicationQueue(), module.m_pReplicaManager);

  ASSERT_TRUE(WaitForSession());
  (void)module.PostMessageLoop();
  EXPECT_EQ(module.m_pReplicaManager, nullptr);
  // Compared after PostMessageLoop has stopped the thread; before that, another request could move
  // the service's counter on between the two readings.
  EXPECT_EQ(UserValue(kSequenceNumValue), m_fake->GetCredentials(clientId)->sequenceNumber);
  // The thread may have made its first poll before the stop reached it: the
  // tag kept is the one the service last gave, none before a poll.
  const bool polled = !m_fake->Requests("GET /clients/*/notifications").empty();
  EXPECT_EQ(UserValue(kNotificationETagValue), polled ? m_fake->NotificationTag(clientId) : "");
}

TEST_F(ServerModuleClientTest, AStoredIdentityIsTakenAsItStandsAndItsKeyStoredProtectedAgain) {
  struct Row {
    const char* name;
    bool plainKey;
    bool withSequence;
  } rows[] = {
      {"plain key of an older run", true, true},
      {"protected key", false, true},
      {"no sequence number", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    (void)RegDeleteTreeA(HKEY_CURRENT_USER, kPlayerKey);
    // WaitForSession searches all recorded requests, so one left from the previous row would
    // satisfy it before this row's session exists.
    m_fake->ClearRequests();
    const zbtest::FakeService::Credentials client = StoreClient(row.plainKey, row.withSequence);
    zbtest::CLogCapture log;
    CServerModule module;
    ASSERT_TRUE(module.InitializeClient());

    EXPECT_EQ(module.GetClientId(), client.clientId);
    EXPECT_EQ(module.GetSessionPolicy()->GetSecretKey(), client.secretKey);
    EXPECT_EQ(log.Count("Registering Client..."), 0);
    EXPECT_EQ(log.Count("Clients Sequence Number is missing...Recoverable"), row.withSequence ? 0 : 1);
    // Signed with that key, the service accepts the session.
    ASSERT_TRUE(WaitForSession());
    (void)module.PostMessageLoop();

    EXPECT_EQ(UserValue(kSecretKeyValue).rfind(kProtectedSecretPrefix, 0), 0u);
    EXPECT_EQ(StoredKeyText(), client.secretKey);
    EXPECT_EQ(UserValue(kSequenceNumValue), m_fake->GetCredentials(client.clientId)->sequenceNumber);
  }
}

TEST_F(ServerModuleClientTest, StartUpStopsWhenTheClientCannotBeKnown) {
  enum class EFault { NoMachineKey, SiteDown, RegistrationRefused, KeyMissing };
  struct Row {
    const char* name;
    EFault fault;
    const char* line;  // the beginning of the ERROR line
  } rows[] = {
      {"no machine key", EFault::NoMachineKey,
       "Failed top open Registry Key: HKEY_LOCAL_MACHINE\\SOFTWARE\\Zembla Player"},
      {"site unreachable", EFault::SiteDown, "Failed to register client, HttpException occurred: Http Exception:\n"},
      {"registration refused", EFault::RegistrationRefused, "Failed to register client, SessionException occurred"},
      {"key missing", EFault::KeyMissing, "Clients SecretKey is missing..."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs a fresh service and registry, so the fixture's steps are repeated by hand on
    // top of the framework's own call.
    SetUp();
    switch (row.fault) {
      case EFault::NoMachineKey:
        (void)RegDeleteTreeA(HKEY_LOCAL_MACHINE, kPlayerKey);
        break;
      case EFault::SiteDown:
        m_fake->SetSiteDown(true);
        break;
      case EFault::RegistrationRefused:
        m_fake->InjectFault("POST /clients/registrations", zbtest::FakeFault::Status(500, "Internal Server Error"));
        break;
      case EFault::KeyMissing: {
        CRegistryKey key;
        ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, true));
        // An id without a key: the nonzero id makes LoadClientIdentity skip registration, and the
        // empty key then stops the start.
        ASSERT_TRUE(key.WriteDWORD(kClientIdValue, 77));
        break;
      }
    }
    zbtest::CLogCapture log;
    CServerModule module;

    EXPECT_FALSE(module.InitializeClient());

    int errors = 0;
    for (const zbtest::CLogCapture::Line& line : log.Lines()) {
      // Only the beginning is matched, as the HTTP text varies. ReportStartupFailure may log a
      // further "Start-up failed" error, which this prefix check leaves out of the count.
      if (line.level == ILogger::LevelError && line.text.rfind(row.line, 0) == 0) ++errors;
    }
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(module.m_pReplicaManager, nullptr);
    // In the other rows the start ends before an id is assigned; here the stored 77 has already
    // been read into the module.
    if (row.fault != EFault::KeyMissing) {
      EXPECT_EQ(module.GetClientId(), 0u);
    }
    TearDown();
  }
}

TEST_F(ServerModuleClientTest, ASessionThatCannotBeCreatedIsToldToTheClientsThroughTheBroker) {
  StoreClient(false, true);
  m_fake->InjectFault(kServersRoute, zbtest::FakeFault::ErrorObject(500, 500, "ERR_INTERNAL", "down"));
  zbtest::CLogCapture log;
  // The order matters: the client's broker attaches to the module installed last, so the module
  // must be built before it.
  CServerModule module;
  SystemEventClient client;

  // Succeeds despite the fault, because the session is created later on the replication thread.
  // The loop below waits for that thread to log its failure.
  ASSERT_TRUE(module.InitializeClient());
  for (int i = 0; i < 10000 && log.Count("Failed to create session, Exiting the application") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Closing the manager joins its thread: both calls it posts are queued
  // then, and the loop runs them before it takes the quit.
  (void)module.PostMessageLoop();
  // Makes sure the loop returns even if the failure queued nothing; the comparison below then
  // reports it instead of the test hanging.
  PostQuitMessage(0);
  module.RunMessageLoop();

  EXPECT_EQ(client.sink->calls,
            std::vector<std::string>(
                {"SystemMessage(Failed to create session, Exiting the application)", "ServerShutdown()"}));
}

TEST_F(ServerModuleClientTest, StartUpShowsTheTrayIconWithThePopupAndShutdownRemovesThemFirst) {
  // The headless tray area, as a session without a desktop has it: on a
  // developer's desktop the session bus and the display would take the icon
  // to the panel (or hold it until a panel watches).
  zbtest::ScopedVariable noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zbtest-bus");
  zbtest::ScopedVariable noDisplay("DISPLAY", nullptr);
  // With a stored identity, PreMessageLoop has no need to register a client.
  StoreClient(false, true);
  // Icons left by earlier tests would spoil the count of exactly one below.
  CTrayArea::Get().Reset();
  CServerModule module;
  ASSERT_EQ(module.PreMessageLoop(), S_OK);
  ASSERT_NE(module.m_pPopup, nullptr);
  EXPECT_EQ(g_pNotificationPopup, module.m_pPopup);
  std::vector<CTrayArea::SIcon> icons = CTrayArea::Get().GetIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].tip, "Zembla Player");
  EXPECT_FALSE(IsWindowVisible(icons[0].hwnd)) << "the popup starts hidden";

  // The tray menu's Exit ends the loop as a client's exit request does.
  SetMenuHook([](const MenuTrackInfo& menu) -> std::optional<UINT> { return GetMenuItemID(menu.menu, 3); });
  // The hook answers the menu in place of a user, with the id of the item at position 3, the
  // fourth when counting from zero.
  ASSERT_TRUE(CTrayArea::Get().ClickIcon(icons[0].hwnd, icons[0].id, WM_RBUTTONUP));
  module.RunMessageLoop();
  SetMenuHook(nullptr);

  (void)module.PostMessageLoop();
  EXPECT_EQ(g_pNotificationPopup, nullptr);
  EXPECT_EQ(module.m_pPopup, nullptr);
  // Uses the window handle copied before shutdown, since the tray's own list is expected to be
  // empty by now.
  EXPECT_FALSE(IsWindow(icons[0].hwnd));
  EXPECT_TRUE(CTrayArea::Get().GetIcons().empty());
}

}  // namespace

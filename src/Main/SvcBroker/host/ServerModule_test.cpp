#include "host/ServerModule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "broker/EventSinks_test.h"
#include "broker/ServiceBroker.h"
#include "storage/cache/ImageCacheManager.h"
#include "base/RegistryKey.h"
#include "base/ServiceException.h"
#include "stores/ServiceBrokerImpl.h"
#include "stores/StoreSite.h"
#include "ui/MessageQueue.h"

namespace {

namespace fs = std::filesystem;

constexpr char kCacheKey[] = "SOFTWARE\\Zembla Player\\Settings\\Cache";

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

TEST(ServerModuleSessionKeys, BrokerStoreReachesTheModuleItWasMadeUnder) {
  CServerModule module;
  module.m_nClientId = 41;
  module.m_strAdCacheFolder = "/ads";
  ASSERT_EQ(GetBrokerHost(), &module);
  ASSERT_EQ(GetStoreSite(), &module);
  EXPECT_EQ(GetStoreSite()->GetClientId(), 41u);
  EXPECT_EQ(GetStoreSite()->GetAdCacheFolder(), "/ads");
  EXPECT_EQ(GetStoreSite()->GetReplicationQueue(), nullptr);

  CServiceBrokerImpl store;
  ULONG key = 0;
  store.Connect(&key);
  EXPECT_EQ(module.m_mapSessionKeys.count(key), 1u);
  store.Disconnect(key, 0);
  EXPECT_TRUE(module.m_mapSessionKeys.empty());
}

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
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT && msg.wParam == 0) quit = true;
    FreeMessagePayload(msg);
  }
  return quit;
}

TEST(ServerModuleExit, DisconnectWithExitAndAnUnknownKeyFiresShutdownAndPostsQuit) {
  ComPtr<CServiceBroker> broker = CServiceBroker::CreateObject();
  ComPtr<zbtest::CRecordingSink> sink = zbtest::CRecordingSink::CreateObject();
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(broker->FindConnectionPoint(uuidof<ISystemEvent>(), point.ReleaseAndGetAddressOf()), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(sink->GetUnknown(), &cookie), S_OK);

  EXPECT_NO_THROW(g_Module.Disconnect(0xDEADBEEF, 1));

  EXPECT_EQ(sink->calls, std::vector<std::string>{"ServerShutdown()"});
  EXPECT_TRUE(TakeQuitMessage());
  point->Unadvise(cookie);
}

TEST(ServerModuleExit, ExitWithoutBrokerOnlyPostsQuit) {
  ASSERT_EQ(g_Module.m_pBroker, nullptr);
  g_Module.ExitServer();
  EXPECT_TRUE(TakeQuitMessage());
}

TEST(ServerModuleCacheLimit, CacheSizeBecomesBytesAndNeverWrapsToNoLimit) {
  struct Row {
    DWORD megabytes;
    DWORD bytes;
  } rows[] = {
      {30, 31457280u},      {1, 1u << 20},        {4095, 0xFFF00000u},
      {4096, 0xFFF00000u},  {8192, 0xFFF00000u},  {0xFFFFFFFFu, 0xFFF00000u},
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
  void TearDown() override {
    delete g_Module.m_pThumbCache;
    g_Module.m_pThumbCache = nullptr;
    delete g_Module.m_pZoomCache;
    g_Module.m_pZoomCache = nullptr;
    g_Module.m_pPopup = nullptr;
    RegDeleteTreeA(HKEY_CURRENT_USER, kCacheKey);
  }

  std::string MakeFile(const std::string& name, size_t bytes) {
    const fs::path path = m_root / name;
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    return path.string();
  }

  static int s_counter;
  fs::path m_root;
};
int ServerModuleCacheTest::s_counter = 0;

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
    g_Module.m_pZoomCache->SetCapacity(1 << 20);
    g_Module.m_pZoomCache->Clear();
    RegDeleteTreeA(HKEY_CURRENT_USER, kCacheKey);
    if (row.key != EKey::Missing) {
      CRegistryKey key;
      ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, kCacheKey, KEY_ALL_ACCESS, true));
      if (row.key == EKey::Value) {
        ASSERT_TRUE(key.WriteDWORD("CacheSize", row.value));
      }
    }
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

}  // namespace

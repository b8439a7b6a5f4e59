// Test fixture for the broker store and the ad client: the stores' world
// (StoreFixture: the database, the recording queue, the store site), with
// an empty ad folder, a user registry without the player's key, the machine
// online and a host that records what is forwarded to it. StartAdServer
// adds the fake service on loopback as the advertising server.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "FakeService.h"
#include "base/RegistryKey.h"
#include "base/ServiceException.h"
#include "net/Connectivity.h"
#include "storage/sql/Connection.h"
#include "stores/BrokerHost.h"
#include "stores/StoreFixture_test.h"

namespace zbtest {

// The server module as the broker store sees it. Forwarded calls are
// recorded as lines ("Disconnect 5 0"); Disconnect with a key of 0 fails as
// an unknown key does.
class CTestBrokerHost final : public IBrokerHost {
 public:
  static constexpr ULONG kSessionKey = 1234;
  static constexpr ULONG kCacheUsage = 700;

  void Connect(ULONG* sessionKey) override {
    Record("Connect");
    if (onConnect) onConnect();
    *sessionKey = kSessionKey;
  }
  void Disconnect(ULONG sessionKey, LONG bExit) override {
    Record("Disconnect " + std::to_string(sessionKey) + " " + std::to_string(bExit));
    if (sessionKey == 0 && bExit == 0) throw CServiceException(1052, static_cast<UINT>(122));
  }
  ULONG GetCacheUsage(ULONG* size) override {
    Record("GetCacheUsage");
    *size = kCacheUsage;
    return kCacheUsage;
  }
  void ClearCache() override { Record("ClearCache"); }
  void ApplySettingChanges() override { Record("ApplySettingChanges"); }

  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }

  // Runs inside Connect, before the key is handed out.
  std::function<void()> onConnect;

 private:
  void Record(std::string call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::move(call));
  }

  mutable std::mutex m_mutex;
  std::vector<std::string> m_calls;
};

class BrokerStoreFixture : public StoreFixture {
 protected:
  static constexpr char kPlayerKey[] = "SOFTWARE\\Zembla Player";
  // Where the fake service's data listeners answer.
  static constexpr char kAdHost[] = "127.0.0.2";

  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "broker-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_root = pattern;
    adFolder = (m_root / "AdCache").string();
    std::filesystem::create_directory(adFolder);

    (void)RegDeleteTreeA(HKEY_CURRENT_USER, kPlayerKey);
    (void)RegDeleteTreeA(HKEY_LOCAL_MACHINE, kPlayerKey);
    SetConnectivityProbeForTesting([this] { return m_online.load(); });
  }

  void TearDown() override {
    SetConnectivityProbeForTesting({});
    m_fake.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }

  // The fake service becomes the advertising server of ad clients made from
  // now on.
  void StartAdServer() {
    FakeService::Options options;
    options.siteTls = false;
    m_fake = std::make_unique<FakeService>(options);
    CRegistryKey machine;
    ASSERT_TRUE(machine.Open(HKEY_LOCAL_MACHINE, kPlayerKey, KEY_ALL_ACCESS, true));
    ASSERT_TRUE(machine.WriteString("AdHost", kAdHost));
    ASSERT_TRUE(machine.WriteDWORD("AdPort", m_fake->DataPort()));
  }

  // The advertising server answers with the ad `name` (image "<name>.gif").
  void ServeAd(const std::string& name, const std::string& bytes = "GIF89a") {
    m_fake->SetAd("Caption " + name, "http://click.example/" + name, name + ".gif", bytes);
  }

  // The paths of the requests the advertising server saw, oldest first.
  std::vector<std::string> AdRequestPaths() const {
    std::vector<std::string> paths;
    for (const FakeRequest& request : m_fake->Requests()) {
      if (request.path.rfind("/xserver/", 0) == 0) paths.push_back(request.path);
    }
    return paths;
  }

  // Where the ad client keeps the image of ad `name` for `kind`.
  std::string AdFile(const std::string& name, const std::string& kind) const {
    return adFolder + "/" + name + "_" + kind;
  }

  // "kind path" for every ad row, in insertion order.
  std::vector<std::string> AdRows() const {
    std::vector<std::string> rows;
    auto statement = Db().prepareStatement("SELECT AD_TYPE, AD_IMAGE_PATH FROM ZB_TAB_AD_FRAME ORDER BY LOCAL_ID");
    auto result = statement->executeQuery();
    while (result->next()) rows.push_back(result->getString(1) + " " + result->getString(2));
    return rows;
  }

  // The names of the files in the ad folder, sorted.
  std::vector<std::string> AdFolderFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(adFolder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  Connection& Db() const { return *DataSource()->GetConnection(); }

  void Execute(const std::string& sql) const { Db().prepareStatement(sql.c_str())->execute(); }

  std::filesystem::path m_root;
  CRecordingQueue& m_queue = *RecordingQueue();
  CTestBrokerHost m_host;
  std::atomic<bool> m_online{true};
  std::unique_ptr<FakeService> m_fake;
  CLogCapture& m_log = log;
};

}  // namespace zbtest

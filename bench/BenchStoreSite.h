// The process around a bench of the replication side: a temporary user
// environment with the player's registry keys, a database with its schema,
// the fake service on loopback with this client ("Me") registered, a session
// signing for it, and a main thread that only counts what is posted to it.
// While it lives it is the store site (no caches, no broker: posted events
// find none) and the main-thread poster.
//
// Construct on the bench thread, which gets its own database connection.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "FakeService.h"
#include "TempUserEnvironment.h"
#include "TestPki.h"
#include "base/MainThreadPoster.h"
#include "base/RegistryKey.h"
#include "protocol/ServerProxyFixture_test.h"
#include "protocol/SessionPolicy.h"
#include "replication/ClientRegistry.h"
#include "storage/sql/ZbDataSource.h"
#include "stores/StoreSite.h"

namespace zbbench {

// Counts the posted calls and drops them; a bench thread may wait for a
// count. Any thread.
class CCountingPoster final : public IMainThreadPoster {
 public:
  void Post(std::function<void()>) noexcept override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Only the count waited for wakes the waiter, which would otherwise
      // compete with the threads it measures at every post.
      if (++m_posted != m_awaited) return;
    }
    m_changed.notify_all();
  }

  long long Posted() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_posted;
  }
  // One waiter at a time.
  void WaitFor(long long count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_awaited = count;
    m_changed.wait(lock, [&] { return m_posted >= count; });
    m_awaited = -1;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  long long m_posted = 0;
  long long m_awaited = -1;
};

class CBenchStoreSite : public IStoreSite {
 public:
  CBenchStoreSite() {
    zbtest::TestPki::Shared().TrustForProcess();
    CRegistryKey machine;
    machine.Open(HKEY_LOCAL_MACHINE, kPlayerKey, KEY_ALL_ACCESS, true);
    machine.WriteDWORD("ServerPort", fake.DataPort());
    CRegistryKey player;
    player.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, true);
    me = fake.AddClient("Me");

    const std::filesystem::path folder = environment.DataHome() / "Zembla" / "DB";
    std::filesystem::create_directories(folder);
    m_dataSource = std::make_shared<CZbDataSource>();
    m_dataSource->Open((folder / "Main.db").c_str());
    m_dataSource->OpenConnection();
    SetStoreSite(this);
    SetMainThreadPoster(&poster);

    session = zbtest::NewFakeServiceSession(fake, me);
  }
  CBenchStoreSite(const CBenchStoreSite&) = delete;
  CBenchStoreSite& operator=(const CBenchStoreSite&) = delete;
  ~CBenchStoreSite() override {
    SetMainThreadPoster(nullptr);
    SetStoreSite(nullptr);
    m_dataSource->CloseConnection();
  }

  // IStoreSite
  std::shared_ptr<CZbDataSource> GetDataSource() const override { return m_dataSource; }
  IReplicationQueue* GetReplicationQueue() override { return queue; }
  CImageCacheManager* GetThumbCache() override { return nullptr; }
  CImageCacheManager* GetZoomCache() override { return nullptr; }
  IBrokerEvents* GetBrokerEvents() override { return nullptr; }
  ULONG GetClientId() const override { return me.clientId; }
  std::string GetAdCacheFolder() const override { return std::string(); }
  std::shared_ptr<CSessionPolicy> GetSessionPolicy() const override { return session; }

  // Fixed SQL on the bench thread's connection.
  void Sql(const std::string& sql) { m_dataSource->GetConnection()->createStatement()->executeUpdate(sql.c_str()); }

  zbtest::TempUserEnvironment environment;
  zbtest::FakeService fake;
  zbtest::FakeService::Credentials me;
  std::shared_ptr<CSessionPolicy> session;
  CCountingPoster poster;
  // The queue the stores see; none unless a bench sets one.
  IReplicationQueue* queue = nullptr;

 private:
  std::shared_ptr<CZbDataSource> m_dataSource;
};

}  // namespace zbbench

// One notification poll that brings 1,000 mixed notifications: 300 photos
// added, each updated again in the same answer (so added once, from the
// update), 200 comments on them, 100 new members and 100 changes of the
// loop's information, all applied to a real database through the local
// replicator, each posting its event. The bare side is the same answer
// fetched from the fake service on loopback and decoded, without applying
// anything, so the difference is what applying costs. The rows the poll
// wrote are deleted between iterations, outside the timing.
//
// No logger is installed, so log lines are dropped and not measured.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "FakeService.h"
#include "TempUserEnvironment.h"
#include "TestPki.h"
#include "base/MainThreadPoster.h"
#include "base/RegistryKey.h"
#include "protocol/ServerProxy.h"
#include "protocol/ServerProxyFixture_test.h"
#include "protocol/SessionPolicy.h"
#include "replication/ClientRegistry.h"
#include "replication/LocalReplicator.h"
#include "replication/NotificationPoll.h"
#include "requests/RecordingComponents_test.h"
#include "storage/sql/ZbDataSource.h"
#include "stores/StoreSite.h"

namespace {

using zbtest::FakeService;

constexpr int kPhotos = 300;
constexpr int kComments = 200;
constexpr int kMembers = 100;
constexpr int kLoopChanges = 100;
constexpr int kNotifications = 2 * kPhotos + kComments + kMembers + kLoopChanges;
static_assert(kNotifications == 1000, "the answer holds 1,000 notifications");

constexpr ULONG kLoop = 3;
constexpr ULONG kServerLoop = 777;

// Posted events are counted and dropped: the bench has no main thread.
class CCountingPoster final : public IMainThreadPoster {
 public:
  void Post(std::function<void()>) noexcept override { ++posted; }
  long long posted = 0;
};

// The process around the poll: a user environment, a database with the
// client's loop, the fake service with this client, a session signing for
// it. No broker: posted events would find none.
class CBenchWorld : public IStoreSite {
 public:
  CBenchWorld() {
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
    Sql("INSERT INTO ZB_TAB_LOOP(LOCAL_ID, LOOP_ID, CAPTION, LOOP_TYPE, NOW_PLAYING) VALUES(" +
        std::to_string(kLoop) + ", " + std::to_string(kServerLoop) + ", 'Holidays', 2, 1)");

    session = zbtest::NewFakeServiceSession(fake, me);
  }
  ~CBenchWorld() override {
    SetMainThreadPoster(nullptr);
    SetStoreSite(nullptr);
    m_dataSource->CloseConnection();
  }

  // IStoreSite
  std::shared_ptr<CZbDataSource> GetDataSource() const override { return m_dataSource; }
  IReplicationQueue* GetReplicationQueue() override { return nullptr; }
  CImageCacheManager* GetThumbCache() override { return nullptr; }
  CImageCacheManager* GetZoomCache() override { return nullptr; }
  IBrokerEvents* GetBrokerEvents() override { return nullptr; }
  ULONG GetClientId() const override { return me.clientId; }
  std::string GetAdCacheFolder() const override { return std::string(); }
  std::shared_ptr<CSessionPolicy> GetSessionPolicy() const override { return nullptr; }

  void Sql(const std::string& sql) { m_dataSource->GetConnection()->createStatement()->executeUpdate(sql.c_str()); }

  // Queues the answer's notifications for this client; `round` keeps the
  // service's ids of each round apart.
  void QueueAnswer(int round) {
    const std::string loop = "/clients/" + std::to_string(me.clientId) + "/loops/" + std::to_string(kServerLoop);
    const unsigned base = 100000u + static_cast<unsigned>(round) * 10000u;
    for (int i = 0; i < kPhotos; ++i) {
      const std::string id = std::to_string(base + i);
      fake.QueueNotification(me.clientId, "add", loop + "/frames",
                             "[{\"id\":" + id + ",\"caption\":\"photo\",\"author\":\"Other\"}]");
      fake.QueueNotification(me.clientId, "update", loop + "/frames",
                             "[{\"id\":" + id + ",\"caption\":\"photo " + id + "\",\"author\":\"Other\"}]");
    }
    for (int i = 0; i < kComments; ++i) {
      fake.QueueNotification(me.clientId, "add", loop + "/comments",
                             "[{\"id\":" + std::to_string(base + 5000 + i) +
                                 ",\"frame\":" + std::to_string(base + i % kPhotos) + ",\"text\":\"nice\"}]");
    }
    for (int i = 0; i < kMembers; ++i) {
      fake.QueueNotification(me.clientId, "add", loop + "/subscribers",
                             "[{\"id\":" + std::to_string(base + 8000 + i) + ",\"name\":\"Member\",\"date\":6}]");
    }
    for (int i = 0; i < kLoopChanges; ++i) {
      fake.QueueNotification(me.clientId, "update", loop + "/info",
                             "{\"name\":\"Holidays " + std::to_string(i) + "\"}");
    }
  }

  void DeleteApplied() {
    Sql("DELETE FROM ZB_TAB_FRAME");
    Sql("DELETE FROM ZB_TAB_COMMENTS");
    Sql("DELETE FROM ZB_TAB_SUBSCRIBER");
  }

  zbtest::TempUserEnvironment environment;
  FakeService fake;
  FakeService::Credentials me;
  std::shared_ptr<CSessionPolicy> session;
  CCountingPoster poster;

 private:
  std::shared_ptr<CZbDataSource> m_dataSource;
};

CBenchWorld& TheWorld() {
  static CBenchWorld world;
  return world;
}

void BM_PollApplying1000MixedNotifications(benchmark::State& state) {
  CBenchWorld& world = TheWorld();
  CServerProxy proxy(world.session);
  zbtest::RecordingComponents unused;
  CNotificationPoll poll(world.session, unused.remote, std::make_shared<CLocalReplicator>(world.session));
  std::string tag = world.fake.NotificationTag(world.me.clientId);
  int round = 0;
  const long long postedBefore = world.poster.posted;
  for (auto _ : state) {
    state.PauseTiming();
    world.DeleteApplied();
    world.QueueAnswer(++round);
    state.ResumeTiming();
    if (!poll.GetNotifications(proxy, tag)) state.SkipWithError("poll refused");
  }
  state.counters["notifications/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kNotifications, benchmark::Counter::kIsRate);
  state.counters["events/poll"] =
      static_cast<double>(world.poster.posted - postedBefore) / static_cast<double>(state.iterations());
  state.SetLabel("poll: fetch, decode, apply, save");
}
BENCHMARK(BM_PollApplying1000MixedNotifications)->Unit(benchmark::kMillisecond);

void BM_BareFetchOf1000MixedNotifications(benchmark::State& state) {
  CBenchWorld& world = TheWorld();
  CServerProxy proxy(world.session);
  std::string tag = world.fake.NotificationTag(world.me.clientId);
  int round = 1000;
  for (auto _ : state) {
    state.PauseTiming();
    world.QueueAnswer(++round);
    state.ResumeTiming();
    NotificationList notifications;
    proxy.Connect(false);
    proxy.GetNotifications(tag, notifications);
    proxy.Disconnect();
    if (notifications.size() != static_cast<size_t>(kNotifications)) state.SkipWithError("answer incomplete");
  }
  state.counters["notifications/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kNotifications, benchmark::Counter::kIsRate);
  state.SetLabel("bare: fetch and decode only");
}
BENCHMARK(BM_BareFetchOf1000MixedNotifications)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

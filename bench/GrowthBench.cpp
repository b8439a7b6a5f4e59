// The same work at a growing number of stored photos: what a user with a
// large library pays for an ordinary step should be what a new user pays.
//   - a notification poll that adds photos to a loop (fetch, decode, store
//     each photo with an insert that checks for it first, post its event,
//     save the tag);
//   - the list of a loop of 100 photos (GetAllFramesForLoop).
// The other photos sit in a loop of their own. Each measure runs at 100,
// 10,000 and 100,000 stored photos and reports, as "growth", its time per
// run against its time at the smallest size. The CI smoke run
// (ZB_BENCH_SMOKE) keeps the sizes small; the full sizes are run by hand.
//
// No logger is installed, so log lines are dropped and not measured.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BareSqlite.h"
#include "BenchStoreSite.h"
#include "protocol/ServerProxy.h"
#include "replication/LocalReplicator.h"
#include "replication/NotificationPoll.h"
#include "requests/RecordingComponents_test.h"
#include "stores/FrameManagerImpl.h"

namespace {

constexpr ULONG kPolledLoop = 3;
constexpr ULONG kPolledServerLoop = 777;
constexpr ULONG kListedLoop = 4;
constexpr ULONG kOtherLoop = 5;
constexpr int kListedPhotos = 100;

bool Smoke() { return std::getenv("ZB_BENCH_SMOKE") != nullptr; }

// The process around the work: three loops, the listed one with its 100
// photos, and the other loop filled up to each size in turn.
class CBenchWorld : public zbbench::CBenchStoreSite {
 public:
  CBenchWorld() {
    for (const auto& [local, server] :
         {std::pair<ULONG, ULONG>{kPolledLoop, kPolledServerLoop}, {kListedLoop, 778}, {kOtherLoop, 779}}) {
      Sql("INSERT INTO ZB_TAB_LOOP(LOCAL_ID, LOOP_ID, CAPTION, LOOP_TYPE, NOW_PLAYING) VALUES(" +
          std::to_string(local) + ", " + std::to_string(server) + ", 'Loop', 2, 1)");
    }
    AddPhotos(kListedLoop, kListedPhotos);
  }

  // Fills the other loop until `stored` photos are stored in all.
  void StorePhotos(int stored) {
    if (stored > m_stored) AddPhotos(kOtherLoop, stored - m_stored);
  }

  // Queues an answer of `count` photos added to the polled loop; `round`
  // keeps the service's ids of each round apart.
  void QueueAdds(int count, int round) {
    const std::string loop =
        "/clients/" + std::to_string(me.clientId) + "/loops/" + std::to_string(kPolledServerLoop) + "/frames";
    const unsigned base = 10000000u + static_cast<unsigned>(round) * 100000u;
    for (int i = 0; i < count; ++i) {
      fake.QueueNotification(me.clientId, "add", loop,
                             "[{\"id\":" + std::to_string(base + i) + ",\"caption\":\"photo\",\"author\":\"Other\"}]");
    }
  }

  void DeletePolled() { Sql("DELETE FROM ZB_TAB_FRAME WHERE LOOP_ID = " + std::to_string(kPolledLoop)); }

 private:
  void AddPhotos(ULONG loop, int count) {
    const std::string path = (environment.DataHome() / "Zembla" / "DB" / "Main.db").string();
    const int first = m_stored;
    FillRows(path, kInsertBenchFrame, count, [loop, first](sqlite3_stmt* insert, int i) {
      BindBenchFrame(insert, first + i, static_cast<int>(loop), 1000);
    });
    m_stored += count;
  }

  int m_stored = 0;
};

CBenchWorld& TheWorld() {
  static CBenchWorld world;
  return world;
}

// Each measure's time per run at its smallest size, from the last run there
// (the benchmark library runs a function a few times to size it).
std::map<std::string, std::pair<int, double>>& Baselines() {
  static std::map<std::string, std::pair<int, double>> baselines;
  return baselines;
}

void ReportGrowth(benchmark::State& state, const std::string& measure, double seconds, int stored) {
  if (state.iterations() == 0) return;
  const double perRun = seconds / static_cast<double>(state.iterations());
  auto& baseline = Baselines().emplace(measure, std::make_pair(stored, perRun)).first->second;
  if (baseline.first == stored) baseline.second = perRun;
  state.counters["stored"] = stored;
  state.counters["growth"] = perRun / baseline.second;
}

void BM_PollAddingPhotos(benchmark::State& state, int stored, int adds) {
  CBenchWorld& world = TheWorld();
  world.StorePhotos(stored);
  CServerProxy proxy(world.session);
  zbtest::RecordingComponents unused;
  CNotificationPoll poll(world.session, unused.remote, std::make_shared<CLocalReplicator>(world.session));
  std::string tag = world.fake.NotificationTag(world.me.clientId);
  static int round = 0;
  std::chrono::duration<double> timed{0};
  const long long postedBefore = world.poster.Posted();
  for (auto _ : state) {
    state.PauseTiming();
    world.DeletePolled();
    world.QueueAdds(adds, ++round);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (!poll.GetNotifications(proxy, tag)) state.SkipWithError("poll refused");
    timed += std::chrono::steady_clock::now() - start;
  }
  if (world.poster.Posted() - postedBefore < static_cast<long long>(state.iterations()) * adds) {
    state.SkipWithError("not every photo was added");
  }
  world.DeletePolled();
  ReportGrowth(state, "poll", timed.count(), stored);
  state.SetLabel(std::to_string(adds) + " photos added");
}

void BM_ListOfA100PhotoLoop(benchmark::State& state, int stored) {
  CBenchWorld& world = TheWorld();
  world.StorePhotos(stored);
  CFrameManagerImpl store;
  std::chrono::duration<double> timed{0};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto frames = std::make_shared<CFrameArray>();
    store.GetAllFramesForLoop(kListedLoop, frames);
    if (frames->GetCount() != kListedPhotos) state.SkipWithError("wrong number of photos");
    benchmark::DoNotOptimize(frames.get());
    timed += std::chrono::steady_clock::now() - start;
  }
  ReportGrowth(state, "list", timed.count(), stored);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::vector<int> sizes = Smoke() ? std::vector<int>{100, 1000} : std::vector<int>{100, 10000, 100000};
  const int adds = Smoke() ? 200 : 10000;
  // The world grows with the sizes, so each size runs both measures before
  // the next size is stored.
  for (int stored : sizes) {
    benchmark::RegisterBenchmark(("BM_PollAddingPhotos/stored:" + std::to_string(stored)).c_str(), BM_PollAddingPhotos,
                                 stored, adds)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_ListOfA100PhotoLoop/stored:" + std::to_string(stored)).c_str(),
                                 BM_ListOfA100PhotoLoop, stored)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

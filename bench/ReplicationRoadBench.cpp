// Changes per second along the whole road of a loop's creation: queued as
// the loop store queues it, run by the replica manager's thread with the
// components it makes itself, sent to the fake service on loopback, the
// service's id written back into the database and the update event posted.
// An iteration queues a batch and ends when its last event is posted. The
// bare side is the same REST call made directly on the bench thread,
// connecting for each call as the thread does, so the difference is what
// the road adds: the queue, the hand-over to the thread, the write-back and
// the event. Target: the road at least 0.6 times the bare rate.
//
// A second road puts the player's side into the timing too: each loop is
// written by the loop store on the bench thread's connection while the
// replication thread writes back the ones before it on its own, so the two
// connections meet in the database file; every SQLITE_BUSY that costs is
// counted (busy_waits), each the layer's real wait (short steps, for as
// long as the other connection holds the file, 300 ms at most).
//
// The write-back alone is measured too, so the figures show what of the
// road is the database's.
//
// The loop rows are deleted between iterations, outside the timing. No
// logger is installed, so log lines are dropped and not measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "BenchStoreSite.h"
#include "model/LoopItem.h"
#include "net/Connectivity.h"
#include "protocol/ServerProxy.h"
#include "replication/LocalReplicator.h"
#include "replication/ReplicaManager.h"
#include "requests/RequestCatalogue.h"
#include "storage/sql/Connection.h"
#include "stores/LoopManagerImpl.h"
#include "win32/RegistryHive.h"

namespace {

constexpr int kBatch = 50;
constexpr char kNotificationsRoute[] = "GET /clients/*/notifications";

// The process around the road.
class CBenchWorld : public zbbench::CBenchStoreSite {
 public:
  CBenchWorld() {
    SetConnectivityProbeForTesting([] { return true; });
  }
  ~CBenchWorld() override { SetConnectivityProbeForTesting({}); }
};

CBenchWorld& TheWorld() {
  static CBenchWorld world;
  return world;
}

// Starts a manager as the host does (the components it makes itself) on
// the world's session and database, as the stores' queue, and waits until
// its session is made and its first poll is past: the batches meet a thread
// that only runs requests.
class CRunningManager {
 public:
  explicit CRunningManager(CBenchWorld& world) : m_world(world) {
    const size_t polls = world.fake.Requests(kNotificationsRoute).size();
    world.queue = &m_manager;
    m_manager.Start(world.session, world.GetDataSource());
    world.fake.WaitForRequests(kNotificationsRoute, polls + 1, 10000);
  }
  ~CRunningManager() {
    m_manager.Close();
    m_world.queue = nullptr;
  }
  CReplicaManager& Get() { return m_manager; }

 private:
  CBenchWorld& m_world;
  CReplicaManager m_manager;
};

// A new loop of the user's, written by the loop store, and queued for the
// service when `replicate`.
std::shared_ptr<CLoopItem> StoreNewLoop(bool replicate) {
  auto loop = std::make_shared<CLoopItem>();
  loop->CAPTION = "Trip";
  loop->NOW_PLAYING = 1;
  CLoopManagerImpl().CreateLoop(loop, replicate);
  return loop;
}

void SetRoadCounters(benchmark::State& state, uint64_t busyBefore) {
  state.counters["requests/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBatch, benchmark::Counter::kIsRate);
  state.counters["busy_waits"] = static_cast<double>(Connection::BusyWaitsSoFar() - busyBefore);
}

// The loops are stored beforehand, outside the timing; the batch's
// creations are queued as the loop store queues them.
void BM_RoadOfQueuedLoopCreations(benchmark::State& state) {
  CBenchWorld& world = TheWorld();
  CRunningManager manager(world);
  const uint64_t busyBefore = Connection::BusyWaitsSoFar();
  std::vector<KeyedRequest> batch;
  for (auto _ : state) {
    state.PauseTiming();
    world.Sql("DELETE FROM ZB_TAB_LOOP");
    batch.clear();
    for (int i = 0; i < kBatch; ++i) batch.push_back(CreateLoopRequest(*StoreNewLoop(false)));
    const long long done = world.poster.Posted() + kBatch;
    state.ResumeTiming();
    for (const KeyedRequest& request : batch) manager.Get().AddRequest(request.key, request.request);
    world.poster.WaitFor(done);
  }
  SetRoadCounters(state, busyBefore);
  state.SetLabel("road: queue, thread, service, write-back, event");
}
BENCHMARK(BM_RoadOfQueuedLoopCreations)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the player's side in the timing: each loop is written by
// the loop store, on the bench thread's connection, while the replication
// thread writes back the ones before it on its own.
void BM_RoadOfLoopCreationsFromTheStore(benchmark::State& state) {
  CBenchWorld& world = TheWorld();
  CRunningManager manager(world);
  const uint64_t busyBefore = Connection::BusyWaitsSoFar();
  // The player's share: each store call's time, and the registry's syncs to
  // disk made on the player's thread and in the whole process.
  std::vector<double> calls;
  const size_t playerSyncsBefore = registry::CRegistryHive::SyncsOnThisThreadForTesting();
  const size_t syncsBefore = registry::CRegistryHive::SyncsForTesting();
  for (auto _ : state) {
    state.PauseTiming();
    world.Sql("DELETE FROM ZB_TAB_LOOP");
    const long long done = world.poster.Posted() + kBatch;
    state.ResumeTiming();
    for (int i = 0; i < kBatch; ++i) {
      const auto start = std::chrono::steady_clock::now();
      (void)StoreNewLoop(true);
      calls.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    world.poster.WaitFor(done);
  }
  SetRoadCounters(state, busyBefore);
  if (!calls.empty()) {
    const double changes = static_cast<double>(calls.size());
    std::sort(calls.begin(), calls.end());
    state.counters["call_median_ms"] = calls[calls.size() / 2];
    state.counters["player_syncs/change"] =
        static_cast<double>(registry::CRegistryHive::SyncsOnThisThreadForTesting() - playerSyncsBefore) / changes;
    state.counters["all_syncs/change"] =
        static_cast<double>(registry::CRegistryHive::SyncsForTesting() - syncsBefore) / changes;
  }
  state.SetLabel("road from the store: local write, queue, thread, service, write-back, event");
}
BENCHMARK(BM_RoadOfLoopCreationsFromTheStore)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareLoopCreations(benchmark::State& state) {
  CBenchWorld& world = TheWorld();
  CServerProxy proxy(world.session);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      CLoopItem loop;
      loop.CAPTION = "Trip";
      proxy.Connect(false);
      proxy.CreateLoop(loop);
      proxy.Disconnect();
      if (loop.LOOP_ID == 0) state.SkipWithError("no id from the service");
    }
  }
  state.counters["requests/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBatch, benchmark::Counter::kIsRate);
  state.SetLabel("bare: the REST call only");
}
BENCHMARK(BM_BareLoopCreations)->Unit(benchmark::kMillisecond)->UseRealTime();

// The road's own share of the database: the local part of each request (the
// service's copy stored over the row, the row read back for its event)
// alone, on the bench thread. Set beside the two rates above it tells how
// much of the road is the write-back.
void BM_WriteBackAlone(benchmark::State& state) {
  CBenchWorld& world = TheWorld();
  CLocalReplicator local(world.session);
  std::vector<std::shared_ptr<CLoopItem>> batch;
  for (auto _ : state) {
    state.PauseTiming();
    world.Sql("DELETE FROM ZB_TAB_LOOP");
    batch.clear();
    for (int i = 0; i < kBatch; ++i) {
      batch.push_back(StoreNewLoop(false));
      batch.back()->LOOP_ID = 5000 + i;
    }
    state.ResumeTiming();
    for (const auto& loop : batch) local.UpdateLoop(*loop);
  }
  state.counters["requests/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBatch, benchmark::Counter::kIsRate);
  state.SetLabel("the write-back alone");
}
BENCHMARK(BM_WriteBackAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

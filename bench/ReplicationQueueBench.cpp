// The replication queue as the stores meet it. AddRequest is timed with the
// queue idle and while the replication thread is inside a request that runs
// for the whole measurement (an upload that never ends): the two must cost
// the same, since the thread never holds the queue's lock while a request
// runs. Keys cycle over 250 loops, so after the first round every add also
// replaces a waiting request. HasPendingRequests is timed with 250 keys
// queued, for a loop with nothing waiting (all eight look-ups miss) and for
// one whose only request is found by the last look-up; target: under 50 us.
// Each is set against the bare containers under a bare mutex.
//
// No logger is installed, so log lines are dropped and not measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "replication/ReplicaManager.h"
#include "requests/RequestKeys.h"
#include "win32/Event.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr ULONG kLoops = 250;

EReplicationStatus Idle(const std::shared_ptr<IRemoteReplicator>&, const std::shared_ptr<ILocalReplicator>&,
                        const std::shared_ptr<IFailureHandler>&, const std::shared_ptr<IRequestStash>&, bool) {
  return ReplicationDone;
}

// Median, 99th percentile and the worst of the per-call times.
void RecordSpread(benchmark::State& state, std::vector<uint32_t>& samples) {
  if (samples.empty()) return;
  auto at = [&samples](double q) {
    auto nth = samples.begin() + static_cast<long>(q * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), nth, samples.end());
    return static_cast<double>(*nth);
  };
  state.counters["median_ns"] = at(0.5);
  state.counters["p99_ns"] = at(0.99);
  state.counters["max_ns"] = at(1.0);
}

template <class Call>
void TimedCall(std::vector<uint32_t>& samples, Call call) {
  const auto start = Clock::now();
  call();
  samples.push_back(
      static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()));
}

// A replication thread that takes the front request and runs it until
// Finish: the request holds the thread, never the queue.
class CRunningFront {
 public:
  explicit CRunningFront(CReplicaManager& manager) : m_manager(manager) {
    std::promise<void> running;
    std::future<void> isRunning = running.get_future();
    std::shared_future<void> finish = m_finish.get_future().share();
    m_manager.AddRequest(
        "/FrameItem/CreateFrame/0/1",
        [&running, finish](const std::shared_ptr<IRemoteReplicator>&, const std::shared_ptr<ILocalReplicator>&,
                           const std::shared_ptr<IFailureHandler>&, const std::shared_ptr<IRequestStash>&, bool) {
          running.set_value();
          finish.wait();
          return ReplicationDone;
        });
    m_thread = std::thread([this] {
      ReplicationQueueItem front;
      if (m_manager.WaitForRequest(m_stop, INFINITE, front) != InterruptibleCondition::kNotified) return;
      front.executor(nullptr, nullptr, nullptr, nullptr, false);
      m_manager.RemoveFrontRequest();
    });
    isRunning.wait();
  }
  CRunningFront(const CRunningFront&) = delete;
  CRunningFront& operator=(const CRunningFront&) = delete;
  ~CRunningFront() {
    m_finish.set_value();
    m_thread.join();
    CloseHandle(m_stop);
  }

 private:
  CReplicaManager& m_manager;
  HANDLE m_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::promise<void> m_finish;
  std::thread m_thread;
};

std::vector<std::string> UpdateKeys() {
  std::vector<std::string> keys;
  for (ULONG loop = 1; loop <= kLoops; ++loop) keys.push_back(UpdateLoopKey(loop));
  return keys;
}

void BM_AddRequest(benchmark::State& state) {
  const bool frontRuns = state.range(0) != 0;
  const std::vector<std::string> keys = UpdateKeys();
  const ReplicationExecutor executor = Idle;
  std::vector<uint32_t> samples;
  samples.reserve(1 << 20);
  {
    CReplicaManager manager;
    std::unique_ptr<CRunningFront> front;
    if (frontRuns) front = std::make_unique<CRunningFront>(manager);
    size_t n = 0;
    for (auto _ : state) {
      const std::string& key = keys[n++ % keys.size()];
      TimedCall(samples, [&] { manager.AddRequest(key, executor); });
    }
    if (manager.GetQueuedRequests().size() > kLoops + 1) state.SkipWithError("a waiting request was not replaced");
  }
  state.SetLabel(frontRuns ? "front request running" : "queue idle");
  RecordSpread(state, samples);
}
BENCHMARK(BM_AddRequest)->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly();

// The bare alternative: the same list and index under a plain mutex, with
// the same replacement, and no log line or wake-up.
void BM_BareAdd(benchmark::State& state) {
  const std::vector<std::string> keys = UpdateKeys();
  const ReplicationExecutor executor = Idle;
  std::mutex mutex;
  std::list<ReplicationQueueItem> queue;
  std::map<std::string, std::list<ReplicationQueueItem>::iterator> index;
  std::vector<uint32_t> samples;
  samples.reserve(1 << 20);
  size_t n = 0;
  for (auto _ : state) {
    const std::string& key = keys[n++ % keys.size()];
    TimedCall(samples, [&] {
      std::lock_guard<std::mutex> lock(mutex);
      auto added = queue.insert(queue.end(), ReplicationQueueItem(key, executor));
      auto [entry, inserted] = index.emplace(key, added);
      if (!inserted) {
        queue.erase(entry->second);
        entry->second = added;
      }
    });
  }
  RecordSpread(state, samples);
}
BENCHMARK(BM_BareAdd)->Repetitions(5)->ReportAggregatesOnly();

// 250 keys of every kind over 50 loops (never loop 7000 or 7001), and one
// comment creation of loop 7001, which only the last look-up finds.
void FillPending(CReplicaManager& manager) {
  const ReplicationExecutor executor = Idle;
  for (ULONG i = 0; manager.GetQueuedRequests().size() < kLoops - 1; ++i) {
    const ULONG loop = 1 + i % 50;
    const ULONG frame = 1 + i / 50;
    switch (i % 5) {
      case 0:
        manager.AddRequest(UpdateFrameKey(loop, frame), executor);
        break;
      case 1:
        manager.AddRequest(SetThumbnailImageKey(loop, frame), executor);
        break;
      case 2:
        manager.AddRequest(CreateCommentKey(loop, frame, i), executor);
        break;
      case 3:
        manager.AddRequest(RemoveSubscriberKey(loop, i), executor);
        break;
      default:
        manager.AddRequest(UpdateLoopKey(loop), executor);
        break;
    }
  }
  manager.AddRequest(CreateCommentKey(7001, 3, 9), executor);
}

void BM_HasPendingRequests(benchmark::State& state) {
  const bool found = state.range(0) != 0;
  const ULONG loop = found ? 7001 : 7000;
  CReplicaManager manager;
  FillPending(manager);
  if (manager.GetQueuedRequests().size() != kLoops) state.SkipWithError("the queue does not hold 250 requests");
  for (auto _ : state) {
    const bool pending = manager.HasPendingRequests(loop);
    if (pending != found) state.SkipWithError("wrong answer");
    benchmark::DoNotOptimize(pending);
  }
  state.SetLabel(found ? "found by the last look-up" : "nothing pending");
}
BENCHMARK(BM_HasPendingRequests)->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly();

// The bare alternative: the same eight look-ups in the same ordered map of 250
// keys, with the patterns built once outside the loop.
void BM_BarePendingLookups(benchmark::State& state) {
  CReplicaManager manager;
  FillPending(manager);
  std::mutex mutex;
  std::map<std::string, int> index;
  for (const ReplicationQueueItem& item : manager.GetQueuedRequests()) index.emplace(item.key, 0);
  const std::vector<RequestKeyPattern> patterns = LoopRequestPatterns(7000);
  for (auto _ : state) {
    std::lock_guard<std::mutex> lock(mutex);
    bool pending = false;
    for (const RequestKeyPattern& p : patterns) {
      auto entry = index.lower_bound(p.text);
      pending = pending || (entry != index.end() && entry->first.compare(0, p.text.size(), p.text) == 0 &&
                            (!p.exact || entry->first.size() == p.text.size()));
    }
    benchmark::DoNotOptimize(pending);
  }
}
BENCHMARK(BM_BarePendingLookups)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();

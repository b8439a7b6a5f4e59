// Calls across the session bus against the same calls in process, in the same
// run: a small call (two numbers in, one out), one loop's record out (the
// size of GetLoopById's answer) and 1,000 loops' records out (GetAllLoops).
// The service runs on a thread of its own behind a private bus, as in the
// tests; the client is the benchmark's thread. The bus benchmarks report
// what the bus adds to each call as the counter bus_added_us; the target is
// under 100 us for the small calls.
#include <benchmark/benchmark.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "ipc/IpcClient.h"
#include "ipc/IpcTestFixtures_test.h"
#include "model/LoopArray.h"
#include "model/RecordSamples.h"

namespace {

using namespace zbtest;

constexpr char kService[] = "org.zembla.IpcBench";

// The world of the run: a private bus, the server thread and a client.
struct SBusWorld {
  SBusWorld() {
    if (!bus.IsRunning()) return;
    server = std::make_unique<CIpcTestServer>(kService, IpcTestRegistry());
    if (!server->IsServing() || FAILED(client.Open(kService, IpcTestRegistry()))) return;
    client.CreateInstance(kIpcTestProgId, uuidof<ITestRecords>(), remote.ReleaseAndGetVoidAddress());
  }
  ~SBusWorld() {
    remote.Reset();
    client.Close();
    server.reset();
  }

  CPrivateSessionBus bus;
  std::unique_ptr<CIpcTestServer> server;
  CIpcClient client;
  ComPtr<ITestRecords> remote;
};

SBusWorld& World() {
  static SBusWorld world;
  return world;
}

// A loop's record as the loop manager hands it out.
_variant_t LoopRecord(int seed) {
  CLoopItem loop;
  _variant_t record;
  loop.ToVariant(&record);
  FillSampleRecord(&record, seed);
  return record;
}

_variant_t AllLoopsRecord(int count) {
  CLoopArray loops;
  for (int i = 0; i < count; ++i) {
    CLoopItem* loop = loops.CreateElement();
    loop->FromVariant(LoopRecord(i));
    loops.Add(loop);
  }
  _variant_t record;
  loops.ToVariant(&record);
  return record;
}

// Microseconds per call of each in-process benchmark, once it has run.
std::map<std::string, double> g_inProcessUs;

double MicrosecondsPerIteration(const benchmark::State& state, std::chrono::steady_clock::time_point start) {
  const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
  return state.iterations() > 0 ? elapsed.count() / static_cast<double>(state.iterations()) : 0;
}

// Runs `call` against the object in process or through the bus.
template <typename Call>
void RunCalls(benchmark::State& state, const char* name, bool overBus, Call call) {
  ComPtr<ITestRecords> records;
  if (overBus) {
    records = World().remote;
    if (!records) {
      state.SkipWithError("no private session bus");
      return;
    }
  } else {
    records = CIpcTestObject::CreateObject();
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (call(records.Get()) != S_OK) {
      state.SkipWithError("the call failed");
      return;
    }
  }
  const double perCall = MicrosecondsPerIteration(state, start);
  if (!overBus) {
    g_inProcessUs[name] = perCall;
  } else if (g_inProcessUs.count(name)) {
    state.counters["bus_added_us"] = perCall - g_inProcessUs[name];
  }
}

HRESULT SmallCall(ITestRecords* records) {
  LONG sum = 0;
  HRESULT hr = records->Add(40, 2, &sum);
  benchmark::DoNotOptimize(sum);
  return hr;
}

// The bare dependency: a Peer.Ping that sd-bus answers by itself on the
// server's thread, through the same bus, without the adapter.
void BM_BarePingOverBus(benchmark::State& state) {
  if (!World().remote) {
    state.SkipWithError("no private session bus");
    return;
  }
  sd_bus* bus = nullptr;
  sd_bus_open_user(&bus);
  for (auto _ : state) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (sd_bus_call_method(bus, kService, "/", "org.freedesktop.DBus.Peer", "Ping", &error, nullptr, "") < 0) {
      state.SkipWithError("the ping failed");
      break;
    }
  }
  sd_bus_flush_close_unref(bus);
}

void BM_SmallCallInProcess(benchmark::State& state) { RunCalls(state, "small", false, SmallCall); }
void BM_SmallCallOverBus(benchmark::State& state) { RunCalls(state, "small", true, SmallCall); }

template <int Loops>
HRESULT EchoLoops(ITestRecords* records) {
  static _variant_t record = Loops == 1 ? LoopRecord(7) : AllLoopsRecord(Loops);
  _variant_t out;
  return records->Echo(&record, &out);
}

void BM_OneLoopInProcess(benchmark::State& state) { RunCalls(state, "one loop", false, EchoLoops<1>); }
void BM_OneLoopOverBus(benchmark::State& state) { RunCalls(state, "one loop", true, EchoLoops<1>); }
void BM_AllLoopsInProcess(benchmark::State& state) { RunCalls(state, "1000 loops", false, EchoLoops<1000>); }
void BM_AllLoopsOverBus(benchmark::State& state) { RunCalls(state, "1000 loops", true, EchoLoops<1000>); }

BENCHMARK(BM_BarePingOverBus)->UseRealTime();
BENCHMARK(BM_SmallCallInProcess);
BENCHMARK(BM_SmallCallOverBus)->UseRealTime();
BENCHMARK(BM_OneLoopInProcess);
BENCHMARK(BM_OneLoopOverBus)->UseRealTime();
BENCHMARK(BM_AllLoopsInProcess)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllLoopsOverBus)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

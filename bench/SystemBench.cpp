// The whole system against the fake service on loopback, side by side with
// the bare REST call it is built on:
//   - changes per second from a player through the bus, the store, the
//     replication queue and thread and the fake service, until the service
//     holds them (loops created through the client library), with the
//     median and 90th percentile of the player's call;
//   - the time a comment one user makes takes to appear in the other user's
//     database (their server's poll, at its shortest interval, included);
//   - the time from the server's start to the first call it answers;
//   - the bare call: the same loop creation through the REST client alone,
//     signed and answered, on one thread.
// Each user runs the built server with a user environment and a session bus
// of their own, as the whole-system tests do (tests/system/SystemUser.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeService.h"
#include "SystemUser.h"
#include "TempUserEnvironment.h"
#include "broker/CommentLogInterface.h"
#include "broker/FrameManagerInterface.h"
#include "broker/LoopManagerInterface.h"
#include "imaging/ImageTestFiles.h"
#include "model/CommentItem.h"
#include "model/FrameItem.h"
#include "model/LoopItem.h"
#include "protocol/ServerProxy.h"
#include "protocol/ServerProxyFixture_test.h"
#include "protocol/SessionPolicy.h"

namespace {

using zbtest::FakeService;
using zbtest::SystemUser;

constexpr char kCreateLoopRoute[] = "POST /clients/*/loops/incoming";

// Changes per repetition: enough for a steady rate by hand, a few in the CI
// smoke run (ZB_BENCH_SMOKE).
int Batch() { return std::getenv("ZB_BENCH_SMOKE") ? 20 : 400; }

ULONG CreateLoop(ILoopManager& loops, const std::string& caption) {
  CLoopItem loop;
  loop.CAPTION = caption;
  loop.COMMENTABLE = loop.COLLABORATIVE = true;
  _variant_t record;
  loop.ToVariant(&record);
  if (loops.CreateLoop(&record) != S_OK) return 0;
  CLoopItem created;
  created.FromVariant(record);
  return created.LOCAL_ID;
}

// The user's loop manager through their bus (the first call starts the
// server); null when there is no bus or no server.
ComPtr<ILoopManager> LoopsOf(SystemUser& user) {
  ComPtr<ILoopManager> loops;
  if (!user.Ready() || user.Client().CreateInstance("ZbSvcBroker.LoopManager", uuidof<ILoopManager>(),
                                                    loops.ReleaseAndGetVoidAddress()) != S_OK) {
    return ComPtr<ILoopManager>();
  }
  return loops;
}

// The service the users of one benchmark share. The process runs in a user
// environment of its own (main), inside which each user makes theirs.
struct Environment {
  FakeService fake;
};

void BM_ChangesThroughTheSystem(benchmark::State& state) {
  Environment world;
  SystemUser user(world.fake, {true, /*pollInterval=*/60000});
  ComPtr<ILoopManager> loops = LoopsOf(user);
  if (!loops) {
    state.SkipWithError("no private session bus or no server");
    return;
  }
  const int batch = Batch();
  size_t made = 0;
  // How much of each change is the player's call (the bus and the store),
  // the rest being the queue, the thread and the service.
  std::vector<double> calls;
  for (auto _ : state) {
    // The service's log keeps only its last 1,000 requests, fewer than a
    // fast run makes: each batch is counted alone, once the one before it
    // has arrived whole.
    world.fake.ClearRequests();
    for (int n = 0; n < batch; ++n) {
      const auto start = std::chrono::steady_clock::now();
      CreateLoop(*loops, "loop " + std::to_string(made + n));
      calls.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    made += batch;
    if (!world.fake.WaitForRequests(kCreateLoopRoute, batch, 120000)) {
      state.SkipWithError("the changes did not reach the service");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(made));
  if (!calls.empty()) {
    std::sort(calls.begin(), calls.end());
    state.counters["call_median_ms"] = calls[calls.size() / 2];
    state.counters["call_p90_ms"] = calls[calls.size() * 9 / 10];
  }
}
BENCHMARK(BM_ChangesThroughTheSystem)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TimeToAppearAtTheOtherUser(benchmark::State& state) {
  Environment world;
  SystemUser ann(world.fake, {true, /*pollInterval=*/100});
  SystemUser bob(world.fake, {true, /*pollInterval=*/100});
  ComPtr<ILoopManager> annLoops, bobLoops;
  ComPtr<IFrameManager> annFrames;
  ComPtr<ICommentLog> annComments;
  if (!ann.Ready() || !bob.Ready() ||
      ann.Client().CreateInstance("ZbSvcBroker.LoopManager", uuidof<ILoopManager>(),
                                  annLoops.ReleaseAndGetVoidAddress()) != S_OK ||
      bob.Client().CreateInstance("ZbSvcBroker.LoopManager", uuidof<ILoopManager>(),
                                  bobLoops.ReleaseAndGetVoidAddress()) != S_OK ||
      ann.Client().CreateInstance("ZbSvcBroker.FrameManager", uuidof<IFrameManager>(),
                                  annFrames.ReleaseAndGetVoidAddress()) != S_OK ||
      ann.Client().CreateInstance("ZbSvcBroker.CommentLog", uuidof<ICommentLog>(),
                                  annComments.ReleaseAndGetVoidAddress()) != S_OK) {
    state.SkipWithError("no private session bus or no server");
    return;
  }
  // A shared loop with one photo, on both sides.
  const ULONG loopId = CreateLoop(*annLoops, "Shared");
  const std::string serverIdSql = "SELECT LOOP_ID FROM ZB_TAB_LOOP WHERE LOCAL_ID = " + std::to_string(loopId);
  if (!zbtest::WaitUntil([&] { return ann.Query(serverIdSql) != std::vector<std::string>{"0"}; })) {
    state.SkipWithError("the loop did not reach the service");
    return;
  }
  world.fake.AddMember(std::stoul(ann.Query(serverIdSql).at(0)), bob.ClientId());
  const auto image = std::filesystem::temp_directory_path() / "photo.jpg";
  const imaging_test::Bytes jpeg = imaging_test::EncodeJpeg(16, 12);
  std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  CFrameItem frame;
  frame.LOOP_ID = loopId;
  frame.CAPTION = "Harbour";
  _variant_t frameRecord;
  frame.ToVariant(&frameRecord);
  const _bstr_t path(image.string());
  annFrames->CreateFrame(&frameRecord, path.GetBSTR(), path.GetBSTR());
  frame.FromVariant(frameRecord);
  if (!zbtest::WaitUntil([&] { return !bob.Query("SELECT LOCAL_ID FROM ZB_TAB_FRAME").empty(); })) {
    state.SkipWithError("the photo did not reach the other user");
    return;
  }
  int made = 0;
  for (auto _ : state) {
    CCommentItem comment;
    comment.LOOP_ID = loopId;
    comment.FRAME_ID = frame.LOCAL_ID;
    comment.COMMENT_TEXT = "comment " + std::to_string(++made);
    _variant_t record;
    comment.ToVariant(&record);
    annComments->CreateComment(&record);
    const std::string sql = "SELECT LOCAL_ID FROM ZB_TAB_COMMENTS WHERE COMMENT_TEXT = '" + comment.COMMENT_TEXT + "'";
    if (!zbtest::WaitUntil([&] { return !bob.Query(sql).empty(); })) {
      state.SkipWithError("the comment did not reach the other user");
      break;
    }
  }
  state.counters["poll_ms"] = 100;
}
BENCHMARK(BM_TimeToAppearAtTheOtherUser)->Unit(benchmark::kMillisecond)->UseRealTime();

// From the server's start to the first call it answers: the player's first
// call starts the server through the bus and waits for its answer. The user
// is offline with one change queued, so every start restores the request
// stash and empties it, as a start after a day offline does, while the
// server's other threads open their database connections.
void BM_StartToFirstAnsweredCall(benchmark::State& state) {
  Environment world;
  SystemUser user(world.fake, {true, /*pollInterval=*/60000});
  ComPtr<ILoopManager> loops = LoopsOf(user);
  if (!loops) {
    state.SkipWithError("no private session bus or no server");
    return;
  }
  // Registered; offline from here on.
  user.SetOnline(false);
  if (CreateLoop(*loops, "queued while offline") == 0) {
    state.SkipWithError("the change was refused");
    return;
  }
  loops.Reset();
  const int starts = std::getenv("ZB_BENCH_SMOKE") ? 3 : 100;
  std::vector<double> times;
  for (auto _ : state) {
    for (int n = 0; n < starts; ++n) {
      if (!user.StopServer()) {
        state.SkipWithError("the server did not stop");
        return;
      }
      const auto start = std::chrono::steady_clock::now();
      ComPtr<ILoopManager> fresh = LoopsOf(user);
      _variant_t categories;
      if (!fresh || fresh->GetLoopCategories(&categories) != S_OK) {
        state.SkipWithError("the restarted server did not answer");
        return;
      }
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  }
  std::sort(times.begin(), times.end());
  state.counters["starts"] = static_cast<double>(times.size());
  state.counters["median_ms"] = times[times.size() / 2];
  state.counters["max_ms"] = times.back();
  state.counters["over_100ms"] = static_cast<double>(times.end() - std::upper_bound(times.begin(), times.end(), 100.0));
}
BENCHMARK(BM_StartToFirstAnsweredCall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same creation through the REST client alone: signing, transport,
// status check and decoding, nothing else.
void BM_BareRestCall(benchmark::State& state) {
  Environment world;
  auto session = std::make_shared<CSessionPolicy>();
  zbtest::RegisterSession(world.fake, *session);
  CServerProxy proxy(session);
  proxy.Connect(false);
  size_t made = 0;
  for (auto _ : state) {
    CLoopItem loop;
    loop.CAPTION = "bare " + std::to_string(made++);
    proxy.CreateLoop(loop);
    benchmark::DoNotOptimize(loop.LOOP_ID);
  }
  proxy.Disconnect();
  state.SetItemsProcessed(static_cast<int64_t>(made));
}
BENCHMARK(BM_BareRestCall)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// Nothing may touch the real user's folders, and the test authority the
// fake service's certificates chain to lives as long as the process.
int main(int argc, char** argv) {
  zbtest::TempUserEnvironment environment;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

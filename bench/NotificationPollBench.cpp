// One notification poll that brings 1,000 mixed notifications: 300 photos
// added, each updated again in the same answer (so added once, from the
// update), 200 comments on them, 100 new members and 100 changes of the
// loop's information, all applied to a real database through the local
// replicator, each posting its event. The bare side is the same answer
// fetched from the fake service on loopback and decoded, without applying
// anything, so the difference is what applying costs. The rows the poll
// wrote are deleted between iterations, outside the timing.
//
// BM_MemoryOfALargeAnswer polls one answer of about 10 MB and reports the
// process's peak resident memory during the poll and what it still holds
// afterwards, both above what it held before, and in answers' sizes. The fake
// service runs in this process: its building and sending of the answer is in
// the peak (about twice the answer), as the transport's copy is.
//
// No logger is installed, so log lines are dropped and not measured.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "BenchStoreSite.h"
#include "protocol/ServerProxy.h"
#include "replication/LocalReplicator.h"
#include "replication/NotificationPoll.h"
#include "requests/RecordingComponents_test.h"

namespace {

constexpr int kPhotos = 300;
constexpr int kComments = 200;
constexpr int kMembers = 100;
constexpr int kLoopChanges = 100;
constexpr int kNotifications = 2 * kPhotos + kComments + kMembers + kLoopChanges;
static_assert(kNotifications == 1000, "the answer holds 1,000 notifications");

constexpr ULONG kLoop = 3;
constexpr ULONG kServerLoop = 777;

// The process around the poll, with the client's loop stored.
class CBenchWorld : public zbbench::CBenchStoreSite {
 public:
  CBenchWorld() {
    Sql("INSERT INTO ZB_TAB_LOOP(LOCAL_ID, LOOP_ID, CAPTION, LOOP_TYPE, NOW_PLAYING) VALUES(" + std::to_string(kLoop) +
        ", " + std::to_string(kServerLoop) + ", 'Holidays', 2, 1)");
  }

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
  const long long postedBefore = world.poster.Posted();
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
      static_cast<double>(world.poster.Posted() - postedBefore) / static_cast<double>(state.iterations());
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

// Resident memory of this process from /proc/self/status: "VmRSS" now,
// "VmHWM" the peak since the last ResetPeakResident. Bytes.
size_t Resident(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string wanted = std::string(field) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, wanted.size(), wanted) == 0) return std::stoull(line.substr(wanted.size())) * 1024;
  }
  return 0;
}

// The peak starts again from the memory resident now (Linux 4.0 and later).
bool ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// One answer of about `bytes`, in groups of ten notifications like a busy
// shared loop's: four photos added (two of them updated again in the same
// answer), two comments, a member and a change of the loop's information.
// Returns the size of the answer's text.
size_t QueueLargeAnswer(CBenchWorld& world, size_t bytes) {
  const std::string loop = "/clients/" + std::to_string(world.me.clientId) + "/loops/" + std::to_string(kServerLoop);
  const std::string url = "http://images.example.net/loops/" + std::to_string(kServerLoop) + "/frames/";
  size_t queued = 0;
  auto queue = [&](const char* type, const std::string& path, const std::string& data) {
    world.fake.QueueNotification(world.me.clientId, type, path, data);
    // As the fake writes it: {"type":"...","path":"...","visible":true,"data":...} and a comma.
    queued += 42 + std::char_traits<char>::length(type) + path.size() + data.size();
  };
  for (unsigned group = 0; queued < bytes; ++group) {
    const unsigned base = 200000u + group * 10u;
    for (unsigned i = 0; i < 4; ++i) {
      const std::string id = std::to_string(base + i);
      const std::string frame = "{\"id\":" + id + ",\"order\":" + std::to_string(i) + ",\"caption\":\"Photo " + id +
                                " from the trip\",\"author\":\"Other\"" + ",\"thumb\":\"" + url + id +
                                "/thumb\",\"image\":\"" + url + id + "/image\"}";
      queue("add", loop + "/frames", "[" + frame + "]");
      if (i < 2) queue("update", loop + "/frames", "[" + frame + "]");
    }
    for (unsigned i = 0; i < 2; ++i) {
      queue("add", loop + "/comments",
            "[{\"id\":" + std::to_string(base + 5 + i) + ",\"frame\":" + std::to_string(base + i) +
                ",\"text\":\"What a view, we should go there next summer\",\"author\":\"Other\"}]");
    }
    queue("add", loop + "/subscribers",
          "[{\"id\":" + std::to_string(base + 8) + ",\"name\":\"Member " + std::to_string(group) +
              "\",\"date\":1767225600}]");
    queue("update", loop + "/info", "{\"name\":\"Holidays " + std::to_string(group) + "\"}");
  }
  return queued;
}

void BM_MemoryOfALargeAnswer(benchmark::State& state) {
  CBenchWorld& world = TheWorld();
  CServerProxy proxy(world.session);
  zbtest::RecordingComponents unused;
  CNotificationPoll poll(world.session, unused.remote, std::make_shared<CLocalReplicator>(world.session));
  std::string tag = world.fake.NotificationTag(world.me.clientId);
  // A smoke run polls a tenth of the answer.
  const size_t wanted = std::getenv("ZB_BENCH_SMOKE") != nullptr ? (1u << 20) : (10u << 20);
  double answer = 0, peak = 0, kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    world.DeleteApplied();
    answer = static_cast<double>(QueueLargeAnswer(world, wanted));
    const size_t before = Resident("VmRSS");
    if (!ResetPeakResident()) state.SkipWithError("the peak memory cannot be reset");
    state.ResumeTiming();
    if (!poll.GetNotifications(proxy, tag)) state.SkipWithError("poll refused");
    state.PauseTiming();
    peak = static_cast<double>(Resident("VmHWM")) - static_cast<double>(before);
    kept = static_cast<double>(Resident("VmRSS")) - static_cast<double>(before);
    state.ResumeTiming();
  }
  constexpr double kMB = 1024.0 * 1024.0;
  state.counters["answer_MB"] = answer / kMB;
  state.counters["peak_MB"] = peak / kMB;
  state.counters["kept_MB"] = kept / kMB;
  state.counters["peak_per_answer"] = peak / answer;
  state.SetLabel("peak and kept memory above the memory before the poll");
}
BENCHMARK(BM_MemoryOfALargeAnswer)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

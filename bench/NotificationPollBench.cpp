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
    Sql("INSERT INTO ZB_TAB_LOOP(LOCAL_ID, LOOP_ID, CAPTION, LOOP_TYPE, NOW_PLAYING) VALUES(" +
        std::to_string(kLoop) + ", " + std::to_string(kServerLoop) + ", 'Holidays', 2, 1)");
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

}  // namespace

BENCHMARK_MAIN();

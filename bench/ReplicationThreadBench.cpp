// An idle replication thread: what it costs while it waits for the next poll.
// The thread runs against the fake service on loopback with a poll that
// really fetches, and the queue stays empty. Once it has polled, the window
// opens: the thread's own context switches (each one a wake-up) and CPU time
// are read from /proc for the window, with the polls that fell into it, and
// set against a bare thread blocked for the same window in a plain
// condition-variable wait. Target: no wake-up between polls.
//
// The window is 55 s with the 60-s default interval, so no poll falls into
// it, and 10 s with a 1-s interval, which shows what one poll costs. A smoke
// run (ZB_BENCH_SMOKE set) shortens both windows to a fraction of a second.
//
// No logger is installed, so log lines are dropped and not measured.
#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "FakeService.h"
#include "TempUserEnvironment.h"
#include "TestPki.h"
#include "base/RegistryKey.h"
#include "net/Connectivity.h"
#include "protocol/HttpException.h"
#include "protocol/ServerProxy.h"
#include "protocol/SessionException.h"
#include "protocol/SessionPolicy.h"
#include "replication/NotificationPoller.h"
#include "replication/ReplicaManager.h"
#include "requests/RecordingComponents_test.h"

namespace {

using zbtest::FakeService;

// What /proc says of one thread: its context switches (voluntary ones are
// the waits it woke from) and its CPU time.
struct ThreadUsage {
  long long voluntary = 0;
  long long involuntary = 0;
  double cpuMs = 0;
};

ThreadUsage ReadThreadUsage(pid_t tid) {
  ThreadUsage usage;
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream status(task + "/status");
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name == "voluntary_ctxt_switches:") fields >> usage.voluntary;
    if (name == "nonvoluntary_ctxt_switches:") fields >> usage.involuntary;
  }
  // Fields 14 and 15 of stat, after the command name in parentheses.
  std::ifstream statFile(task + "/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long utime = 0;
  long long stime = 0;
  for (int index = 3; rest >> field; ++index) {
    if (index == 14) utime = std::stoll(field);
    if (index == 15) {
      stime = std::stoll(field);
      break;
    }
  }
  usage.cpuMs = static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  return usage;
}

pid_t CurrentTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool Smoke() { return std::getenv("ZB_BENCH_SMOKE") != nullptr; }

// A poll that fetches and applies nothing, and tells which thread polls.
class CCountingPoller final : public INotificationPoller {
 public:
  bool GetNotifications(CServerProxy& proxy, std::string& versionTag) override {
    tid = CurrentTid();
    try {
      proxy.Connect(false);
      NotificationList notifications;
      proxy.GetNotifications(versionTag, notifications);
    } catch (const CSessionException&) {
    } catch (const CHttpException&) {
    }
    proxy.Disconnect();
    ++polls;
    return true;
  }

  std::atomic<pid_t> tid{0};
  std::atomic<int> polls{0};
};

struct World {
  zbtest::TempUserEnvironment environment;
  FakeService fake;

  World() {
    zbtest::TestPki::Shared().TrustForProcess();
    SetConnectivityProbeForTesting([] { return true; });
    CRegistryKey machine;
    machine.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zembla Player", KEY_ALL_ACCESS, true);
    machine.WriteDWORD("ServerPort", fake.DataPort());
  }
};

World& TheWorld() {
  static World world;
  return world;
}

void SetWindow(benchmark::State& state, const ThreadUsage& before, const ThreadUsage& after, double seconds) {
  state.counters["wakeups"] = static_cast<double>(after.voluntary - before.voluntary);
  state.counters["preemptions"] = static_cast<double>(after.involuntary - before.involuntary);
  state.counters["cpu_ms"] = after.cpuMs - before.cpuMs;
  state.counters["window_s"] = seconds;
}

// Args: poll interval (ms), window (s).
void BM_IdleReplicationThread(benchmark::State& state) {
  World& world = TheWorld();
  const FakeService::Credentials client = world.fake.AddClient();
  auto session = std::make_shared<CSessionPolicy>();
  session->SetConnectionType(0);
  session->SetUserAgent("Zembla/1.0.6");
  session->SetSiteHost("localhost");
  session->SetSitePort(world.fake.SitePort());
  session->SetServerHost("localhost");
  session->SetServerPort(80);
  session->SetClientId(client.clientId);
  session->SetSecretKey(client.secretKey);
  session->SetSequenceNumber(client.sequenceNumber);

  auto poller = std::make_shared<CCountingPoller>();
  zbtest::RecordingComponents components;
  CReplicaManager manager;
  manager.SetPollInterval(static_cast<DWORD>(state.range(0)));
  manager.SetNotificationPoller(poller);
  manager.SetComponentFactory([&components](const std::shared_ptr<CServerProxy>&) {
    return ReplicationComponents{components.remote, components.local, components.failure, components.stash};
  });
  manager.Start(session, nullptr);
  while (poller->polls.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Past the first poll's own tail: the thread is in its wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  const double seconds = Smoke() ? 0.3 : static_cast<double>(state.range(1));
  const pid_t tid = poller->tid.load();
  ThreadUsage before;
  ThreadUsage after;
  int polls = 0;
  for (auto _ : state) {
    before = ReadThreadUsage(tid);
    const int pollsBefore = poller->polls.load();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    after = ReadThreadUsage(tid);
    polls = poller->polls.load() - pollsBefore;
  }
  manager.Close();

  SetWindow(state, before, after, seconds);
  state.counters["polls"] = polls;
  state.SetLabel("replication thread, interval " + std::to_string(state.range(0)) + " ms");
}
BENCHMARK(BM_IdleReplicationThread)->Args({60000, 55})->Args({1000, 10})->Iterations(1)->Unit(benchmark::kMillisecond);

// The bare alternative: a thread in one plain timed wait for the window.
void BM_BareIdleThread(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::atomic<pid_t> tid{0};
  std::thread waiter([&] {
    tid = CurrentTid();
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait_for(lock, std::chrono::hours(1), [&] { return stop; });
  });
  while (tid.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  const double seconds = Smoke() ? 0.3 : static_cast<double>(state.range(0));
  ThreadUsage before;
  ThreadUsage after;
  for (auto _ : state) {
    before = ReadThreadUsage(tid.load());
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    after = ReadThreadUsage(tid.load());
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  wake.notify_all();
  waiter.join();

  SetWindow(state, before, after, seconds);
  state.SetLabel("bare condition-variable wait");
}
BENCHMARK(BM_BareIdleThread)->Arg(55)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

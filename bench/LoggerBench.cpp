// What a log call costs its caller, against writing the same line directly on
// the caller's thread (fprintf and fflush to a file), and how fast the writer
// thread empties the queue into a real file. The file logger's per-thread slab
// queue runs beside the plainest queue there is (one buffer under a mutex,
// swapped by the writer), both formatting their lines the same way. Each
// logging run counts the lines in the file after Stop and fails if one is
// missing. BM_TimerOverhead is what timing a call adds to every median.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TempUserEnvironment.h"
#include "base/FileLogger.h"
#include "base/LogLine.h"
#include "win32/Thread.h"
#include "win32/Time.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kMaxThreads = 4;

fs::path LogPath(const char* name) {
  static zbtest::TempUserEnvironment environment;
  return environment.TempDir() / name;
}

size_t CountLines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return static_cast<size_t>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

// Per-call times of every thread of a run; each thread fills its own slot.
std::vector<uint32_t> g_samples[kMaxThreads];

void RecordMedian(benchmark::State& state) {
  std::vector<uint32_t> all;
  for (int t = 0; t < state.threads(); ++t) {
    all.insert(all.end(), g_samples[t].begin(), g_samples[t].end());
    g_samples[t].clear();
  }
  if (all.empty()) return;
  auto at = [&all](double q) {
    auto nth = all.begin() + static_cast<long>(q * static_cast<double>(all.size() - 1));
    std::nth_element(all.begin(), nth, all.end());
    return static_cast<double>(*nth);
  };
  state.counters["median_ns"] = at(0.5);
  state.counters["p99_ns"] = at(0.99);
}

// Times one call and keeps the sample for the median.
template <class Call>
void TimedCall(std::vector<uint32_t>& samples, Call call) {
  const auto start = Clock::now();
  call();
  samples.push_back(
      static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()));
}

// The plainest queue: callers append their line to one buffer under a mutex;
// the writer swaps the buffer for its empty one and writes it in one call.
class CSwapQueueLogger final : public CLoggerBase {
 public:
  CSwapQueueLogger() = default;
  ~CSwapQueueLogger() override { Stop(); }
  void SetLevel(int) override {}
  void SetFileName(const char* path) { m_path = path; }
  bool Start() override {
    m_stopping = false;
    m_writer = std::thread(&CSwapQueueLogger::WriterThread, this);
    return true;
  }
  bool Stop() override {
    if (!m_writer.joinable()) return true;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
    }
    m_wake.notify_one();
    m_writer.join();
    return true;
  }

 private:
  ZB_PRINTF_FORMAT(3, 0) void LogV(int level, const char* format, va_list args) override {
    const CLogLine line(GetLevelName(level), format, args);
    bool wasEmpty;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      wasEmpty = m_pending.empty();
      m_pending.append(line.Data(), line.Size());
    }
    if (wasEmpty) m_wake.notify_one();
  }

  void WriterThread() {
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::string writing;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait(lock, [this] { return !m_pending.empty() || m_stopping; });
        if (m_pending.empty()) break;
        writing.swap(m_pending);
      }
      for (size_t done = 0; done < writing.size();) {
        const ssize_t written = ::write(fd, writing.data() + done, writing.size() - done);
        if (written <= 0) break;
        done += static_cast<size_t>(written);
      }
      writing.clear();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ::close(fd);
  }

  std::string m_path;
  std::thread m_writer;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::string m_pending;
  bool m_stopping = false;
};

template <class Logger>
std::unique_ptr<Logger> g_logger;

template <class Logger>
void BM_LoggerInfo(benchmark::State& state) {
  const fs::path path = LogPath("logger.log");
  if (state.thread_index() == 0) {
    g_logger<Logger> = std::make_unique<Logger>();
    g_logger<Logger>->SetLevel(ILogger::LevelDebug);
    g_logger<Logger>->SetFileName(path.c_str());
    g_logger<Logger>->Start();
  }
  std::vector<uint32_t>& samples = g_samples[state.thread_index()];
  int n = 0;
  for (auto _ : state) {
    TimedCall(samples, [&] { g_logger<Logger>->Info("Replicated item %d of loop %s", ++n, "holiday-2026"); });
  }
  if (state.thread_index() == 0) {
    g_logger<Logger>->Stop();
    g_logger<Logger>.reset();
    RecordMedian(state);
    const size_t expected = static_cast<size_t>(state.iterations()) * state.threads();
    const size_t written = CountLines(path);
    if (written != expected) state.SkipWithError("the log file lacks lines");
    state.counters["lines_lost"] = static_cast<double>(expected - written);
  }
}
BENCHMARK_TEMPLATE(BM_LoggerInfo, CFileLogger)
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK_TEMPLATE(BM_LoggerInfo, CSwapQueueLogger)
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_TimerOverhead(benchmark::State& state) {
  std::vector<uint32_t>& samples = g_samples[state.thread_index()];
  for (auto _ : state) TimedCall(samples, [] {});
  if (state.thread_index() == 0) RecordMedian(state);
}
BENCHMARK(BM_TimerOverhead)->Threads(1)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

std::FILE* g_direct = nullptr;

// The bare alternative: the same line formatted and written on the caller's
// thread, flushed at once.
void BM_DirectWrite(benchmark::State& state) {
  const fs::path path = LogPath("direct.log");
  if (state.thread_index() == 0) g_direct = std::fopen(path.c_str(), "w");
  std::vector<uint32_t>& samples = g_samples[state.thread_index()];
  int n = 0;
  for (auto _ : state) {
    TimedCall(samples, [&] {
      SYSTEMTIME now;
      GetLocalTime(&now);
      std::fprintf(g_direct, "%02d/%02d/%02d %02d:%02d:%02d  %d %s Replicated item %d of loop %s\n", now.wMonth,
                   now.wDay, now.wYear, now.wHour, now.wMinute, now.wSecond, static_cast<int>(GetCurrentThreadId()),
                   "INFO   ", ++n, "holiday-2026");
      std::fflush(g_direct);
    });
  }
  if (state.thread_index() == 0) {
    std::fclose(g_direct);
    RecordMedian(state);
  }
}
BENCHMARK(BM_DirectWrite)->Threads(1)->Threads(4)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

// From the first call to the return of Stop: the writer's drain rate into a
// real file when callers queue faster than it writes.
template <class Logger>
void BM_WriterDrain(benchmark::State& state) {
  constexpr int kLines = 200000;
  const fs::path path = LogPath("drain.log");
  for (auto _ : state) {
    Logger logger;
    logger.SetFileName(path.c_str());
    logger.Start();
    for (int n = 0; n < kLines; ++n) logger.Info("Replicated item %d of loop %s", n, "holiday-2026");
    logger.Stop();
    state.PauseTiming();
    if (CountLines(path) != static_cast<size_t>(kLines)) state.SkipWithError("the log file lacks lines");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK_TEMPLATE(BM_WriterDrain, CFileLogger)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK_TEMPLATE(BM_WriterDrain, CSwapQueueLogger)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();

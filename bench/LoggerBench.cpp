// What a log call costs its caller, against writing the same line directly on
// the caller's thread (fprintf and fflush to a file), and how fast the writer
// thread empties the queue into a real file. Each logging run counts the
// lines in the file after Stop and fails if one is missing. BM_TimerOverhead
// is what timing a call adds to every median; BM_LoggerAgainstDirectWrite
// times both sides in the same stretch of the run and gives their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <utility>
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

// Gathers the samples of the run's threads, emptying their slots.
std::vector<uint32_t> TakeSamples(std::vector<uint32_t>* slots, int threads) {
  std::vector<uint32_t> all;
  for (int t = 0; t < threads; ++t) {
    all.insert(all.end(), slots[t].begin(), slots[t].end());
    slots[t].clear();
  }
  return all;
}

double Quantile(std::vector<uint32_t>& all, double q) {
  auto nth = all.begin() + static_cast<long>(q * static_cast<double>(all.size() - 1));
  std::nth_element(all.begin(), nth, all.end());
  return static_cast<double>(*nth);
}

void RecordMedian(benchmark::State& state) {
  std::vector<uint32_t> all = TakeSamples(g_samples, state.threads());
  if (all.empty()) return;
  state.counters["median_ns"] = Quantile(all, 0.5);
  state.counters["p99_ns"] = Quantile(all, 0.99);
}

// Times one call and keeps the sample for the median.
template <class Call>
void TimedCall(std::vector<uint32_t>& samples, Call call) {
  const auto start = Clock::now();
  call();
  samples.push_back(
      static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()));
}

// The line both sides write.
void LogLine(ILogger& logger, int n) { logger.Info("Replicated item %d of loop %s", n, "holiday-2026"); }

// The bare alternative: the same line formatted and written on the caller's
// thread, flushed at once.
void WriteLineDirectly(std::FILE* file, int n) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::fprintf(file, "%02d/%02d/%02d %02d:%02d:%02d  %d %s Replicated item %d of loop %s\n", now.wMonth, now.wDay,
               now.wYear, now.wHour, now.wMinute, now.wSecond, static_cast<int>(GetCurrentThreadId()), "INFO   ", n,
               "holiday-2026");
  std::fflush(file);
}

// Every line stays in the one file, where the run counts them.
constexpr size_t kNoFileLimit = std::numeric_limits<size_t>::max();

std::unique_ptr<CFileLogger> StartLogger(const fs::path& path) {
  auto logger = std::make_unique<CFileLogger>();
  logger->SetLevel(ILogger::LevelDebug);
  logger->SetFileName(path.c_str());
  logger->SetMaxFileSize(kNoFileLimit);
  logger->Start();
  return logger;
}

// Stops `logger` and fails the run when its file lacks one of `expected` lines.
void StopLogger(benchmark::State& state, std::unique_ptr<CFileLogger> logger, const fs::path& path, size_t expected) {
  logger->Stop();
  logger.reset();
  const size_t written = CountLines(path);
  if (written != expected) state.SkipWithError("the log file lacks lines");
  state.counters["lines_lost"] = static_cast<double>(expected - written);
}

std::unique_ptr<CFileLogger> g_logger;

void BM_LoggerInfo(benchmark::State& state) {
  const fs::path path = LogPath("logger.log");
  if (state.thread_index() == 0) g_logger = StartLogger(path);
  std::vector<uint32_t>& samples = g_samples[state.thread_index()];
  int n = 0;
  for (auto _ : state) TimedCall(samples, [&] { LogLine(*g_logger, ++n); });
  if (state.thread_index() == 0) {
    RecordMedian(state);
    StopLogger(state, std::move(g_logger), path, static_cast<size_t>(state.iterations()) * state.threads());
  }
}
BENCHMARK(BM_LoggerInfo)->Threads(1)->Threads(4)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

void BM_TimerOverhead(benchmark::State& state) {
  std::vector<uint32_t>& samples = g_samples[state.thread_index()];
  for (auto _ : state) TimedCall(samples, [] {});
  if (state.thread_index() == 0) RecordMedian(state);
}
BENCHMARK(BM_TimerOverhead)->Threads(1)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

std::FILE* g_direct = nullptr;

void BM_DirectWrite(benchmark::State& state) {
  const fs::path path = LogPath("direct.log");
  if (state.thread_index() == 0) g_direct = std::fopen(path.c_str(), "w");
  std::vector<uint32_t>& samples = g_samples[state.thread_index()];
  int n = 0;
  for (auto _ : state) TimedCall(samples, [&] { WriteLineDirectly(g_direct, ++n); });
  if (state.thread_index() == 0) {
    std::fclose(g_direct);
    RecordMedian(state);
  }
}
BENCHMARK(BM_DirectWrite)->Threads(1)->Threads(4)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

// Both sides in one run, in alternating blocks of calls, so that both see the
// same machine: other processes, a busy sibling core or a slow disk weigh on
// the two medians alike, and their ratio is what logging saves its caller.
// Blocks keep each side's caches and predictors as warm as in its own run.
void BM_LoggerAgainstDirectWrite(benchmark::State& state) {
  constexpr int kBlock = 256;
  const fs::path loggerPath = LogPath("logger-side.log");
  const fs::path directPath = LogPath("direct-side.log");
  std::unique_ptr<CFileLogger> logger = StartLogger(loggerPath);
  std::FILE* direct = std::fopen(directPath.c_str(), "w");
  std::vector<uint32_t> loggerSamples;
  std::vector<uint32_t> directSamples;
  int n = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; ++i) TimedCall(loggerSamples, [&] { LogLine(*logger, ++n); });
    for (int i = 0; i < kBlock; ++i) TimedCall(directSamples, [&] { WriteLineDirectly(direct, n); });
  }
  std::fclose(direct);
  StopLogger(state, std::move(logger), loggerPath, static_cast<size_t>(state.iterations()) * kBlock);
  const double loggerNs = Quantile(loggerSamples, 0.5);
  const double directNs = Quantile(directSamples, 0.5);
  state.counters["logger_median_ns"] = loggerNs;
  state.counters["direct_median_ns"] = directNs;
  state.counters["direct_over_logger"] = directNs / loggerNs;
}
BENCHMARK(BM_LoggerAgainstDirectWrite)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

// The logger's own formatting of a line against the C library's vsnprintf
// into the same kind of stack buffer behind the same head, in alternating
// blocks of one run. Each block is timed whole, so the clock adds nothing
// to a call.
ZB_PRINTF_FORMAT(2, 3) size_t OwnFormat(const char* levelName, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const CLogLine line(levelName, format, args);
  va_end(args);
  return line.Size();
}

ZB_PRINTF_FORMAT(2, 3) size_t LibraryFormat(char* buffer, const char* format, ...) {
  static const char kHead[] = "12/17/2026 17:30:00  12345 INFO    ";
  std::memcpy(buffer, kHead, sizeof kHead - 1);
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(buffer + sizeof kHead - 1, CLogLine::kStackBytes - sizeof kHead, format, args);
  va_end(args);
  return sizeof kHead - 1 + static_cast<size_t>(length);
}

void BM_OwnFormatAgainstVsnprintf(benchmark::State& state) {
  constexpr int kBlock = 256;
  std::vector<double> own, library;
  char buffer[CLogLine::kStackBytes];
  size_t sink = 0;
  int n = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < kBlock; ++i) sink += OwnFormat("INFO   ", "Replicated item %d of loop %s", ++n, "holiday-2026");
    own.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kBlock);
    start = Clock::now();
    for (int i = 0; i < kBlock; ++i)
      sink += LibraryFormat(buffer, "Replicated item %d of loop %s", ++n, "holiday-2026");
    library.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kBlock);
  }
  benchmark::DoNotOptimize(sink);
  auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const double ownNs = median(own), libraryNs = median(library);
  state.counters["own_ns"] = ownNs;
  state.counters["vsnprintf_ns"] = libraryNs;
  state.counters["vsnprintf_over_own"] = libraryNs / ownNs;
}
BENCHMARK(BM_OwnFormatAgainstVsnprintf)->Repetitions(5)->ReportAggregatesOnly();

// From the first call to the return of Stop: the writer's drain rate into a
// real file when callers queue faster than it writes.
void BM_WriterDrain(benchmark::State& state) {
  constexpr int kLines = 200000;
  const fs::path path = LogPath("drain.log");
  for (auto _ : state) {
    CFileLogger logger;
    logger.SetFileName(path.c_str());
    logger.SetMaxFileSize(kNoFileLimit);
    logger.Start();
    for (int n = 0; n < kLines; ++n) LogLine(logger, n);
    logger.Stop();
    state.PauseTiming();
    if (CountLines(path) != static_cast<size_t>(kLines)) state.SkipWithError("the log file lacks lines");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_WriterDrain)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();

// The zoom-image cache against bare file operations, in the same run:
//   - a steady stream of puts into a full cache (every put evicts one image)
//     and the same file work done bare, copying the file in and deleting the
//     oldest copy, in one folder and in collection folders as the cache keeps
//     them; the three take turns in one loop (see BM_PutBesideBareCopies);
//   - finding and dropping the victim as the policy grows (constant time);
//   - start-up size accounting over 50,000 cached files beside a bare walk
//     of the same tree.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TakingTurns.h"
#include "TempUserEnvironment.h"
#include "storage/cache/FileCacheStore.h"
#include "storage/cache/ImageCacheManager.h"
#include "storage/cache/LruEvictionPolicy.h"

namespace fs = std::filesystem;

namespace {

constexpr int kImageBytes = 100 * 1024;  // a typical zoom image
constexpr int kSources = 16;
// A loop holds tens of photos; each new collection costs a folder, each
// emptied one a folder removal.
constexpr int kItemsPerCollection = 25;

// One temporary user environment for the whole program.
zbtest::TempUserEnvironment& Environment() {
  static zbtest::TempUserEnvironment environment;
  return environment;
}

std::vector<std::string> MakeSources(const fs::path& folder, int count, size_t bytes) {
  fs::create_directories(folder);
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    const fs::path path = folder / std::to_string(i);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(bytes, 'a' + i % 26);
    paths.push_back(path.string());
  }
  return paths;
}

// A zoom-image cache taking one more image per step; once full, each step
// evicts one.
class CachePuts {
 public:
  CachePuts(const fs::path& folder, const std::vector<std::string>& sources, size_t bytes, long capacity)
      : m_sources(sources) {
    fs::create_directories(folder);
    m_cache.Open(folder.string(), static_cast<int>(capacity * static_cast<long>(bytes)));
  }
  ~CachePuts() { m_cache.Close(); }

  void Step() {
    m_cache.Put(static_cast<DWORD>(m_next / kItemsPerCollection), static_cast<DWORD>(m_next),
                m_sources[static_cast<size_t>(m_next % kSources)]);
    ++m_next;
  }

 private:
  const std::vector<std::string>& m_sources;
  CImageCacheManager m_cache;
  long m_next = 0;
};

// The same file-system work without the cache: copy the file in and, once
// `capacity` copies are there, delete the oldest; either all in one folder
// or in collection folders of kItemsPerCollection, a folder made for each new
// collection and removed when its last copy goes, as the cache lays them out.
class BareCopies {
 public:
  BareCopies(const fs::path& folder, const std::vector<std::string>& sources, long capacity, bool collectionFolders)
      : m_root(folder), m_sources(sources), m_capacity(capacity), m_folders(collectionFolders) {
    fs::create_directories(m_root);
  }

  void Step() {
    if (m_folders && m_next % kItemsPerCollection == 0) fs::create_directory(Folder(m_next));
    fs::copy_file(m_sources[static_cast<size_t>(m_next % kSources)], Folder(m_next) / std::to_string(m_next));
    const long oldest = m_next - m_capacity;
    ++m_next;
    if (oldest < 0) return;
    fs::remove(Folder(oldest) / std::to_string(oldest));
    if (m_folders && oldest % kItemsPerCollection == kItemsPerCollection - 1) {
      fs::remove(Folder(oldest));
    }
  }

 private:
  fs::path Folder(long n) const { return m_folders ? m_root / std::to_string(n / kItemsPerCollection) : m_root; }

  const fs::path m_root;
  const std::vector<std::string>& m_sources;
  const long m_capacity;
  const bool m_folders;
  long m_next = 0;
};

// The put and its two bare baselines take turns within one loop (see
// TakingTurns.h: run one after the other, the side that runs later pays the
// write-back of the earlier one's files, and deleting a file already written
// back costs a journal commit where deleting one still in memory does not). Wall time: on ext4 removing a
// folder that was just changed waits for a journal commit, which costs no
// CPU time. The counters give each side's microseconds per step and the
// put's ratio to either baseline; put_vs_folders compares the same folder
// work.
void BM_PutBesideBareCopies(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  const long capacity = static_cast<long>(state.range(1));
  const fs::path base = Environment().TempDir() / "put";
  fs::remove_all(base);
  const std::vector<std::string> sources = MakeSources(base / "sources", kSources, bytes);
  {
    CachePuts cache(base / "cache", sources, bytes, capacity);
    BareCopies oneFolder(base / "bare", sources, capacity, false);
    BareCopies folders(base / "bare-folders", sources, capacity, true);
    // Filled in turns too, so that no side's files are older than another's
    // when the file system writes them back.
    for (long i = 0; i < capacity; ++i) {
      cache.Step();
      oneFolder.Step();
      folders.Step();
    }
    enum { kPut, kBare, kFolders };
    zbbench::CTakingTurns<3> turns({[&] { cache.Step(); }, [&] { oneFolder.Step(); }, [&] { folders.Step(); }});
    for (auto _ : state) turns.Round();
    state.counters["put_us"] = turns.Microseconds(kPut);
    state.counters["bare_us"] = turns.Microseconds(kBare);
    state.counters["bare_folders_us"] = turns.Microseconds(kFolders);
    state.counters["put_vs_bare"] = turns.Ratio(kPut, kBare);
    state.counters["put_vs_folders"] = turns.Ratio(kPut, kFolders);
  }
  fs::remove_all(base);
}
BENCHMARK(BM_PutBesideBareCopies)
    ->ArgNames({"bytes", "images"})
    ->Args({kImageBytes, 50})
    ->Args({1024, 100})
    ->Args({1024, 1000})
    ->UseRealTime();

// Victim lookup, removal and a new store in a policy of n items.
void BM_PolicyEvictOneAndStoreOne(benchmark::State& state) {
  const DWORD items = static_cast<DWORD>(state.range(0));
  CLruEvictionPolicy policy;
  DWORD next = 0;
  for (; next < items; ++next) policy.OnStored(next / kItemsPerCollection, next, "");
  IEvictionPolicy::Pair victim;
  for (auto _ : state) {
    policy.PeekVictim(victim);
    policy.OnRemoved(victim.first, victim.second);
    policy.OnStored(next / kItemsPerCollection, next, "");
    ++next;
  }
}
BENCHMARK(BM_PolicyEvictOneAndStoreOne)->Arg(1000)->Arg(100000)->Arg(1000000);

// 50,000 cached files in 500 collections, made once.
const fs::path& LargeCache() {
  static const fs::path root = [] {
    const fs::path folder = Environment().TempDir() / "large";
    for (int c = 0; c < 500; ++c) {
      const fs::path collection = folder / std::to_string(c);
      fs::create_directories(collection);
      std::ofstream(collection / kCollectionMarkerFileName).flush();  // as the store makes them
      for (int i = 0; i < 100; ++i) {
        std::ofstream(collection / std::to_string(i), std::ios::binary) << std::string(64, 'z');
      }
    }
    return folder;
  }();
  return root;
}

void BM_OpenMeasuresFiftyThousandFiles(benchmark::State& state) {
  const std::string root = LargeCache().string();
  for (auto _ : state) {
    CFileCacheStore store(root, 0);
    benchmark::DoNotOptimize(store.GetSize());
  }
}
BENCHMARK(BM_OpenMeasuresFiftyThousandFiles)->Unit(benchmark::kMillisecond);

void BM_BareWalkOfFiftyThousandFiles(benchmark::State& state) {
  const fs::path root = LargeCache();
  for (auto _ : state) {
    uintmax_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) total += entry.file_size();
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_BareWalkOfFiftyThousandFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

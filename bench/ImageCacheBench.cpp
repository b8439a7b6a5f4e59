// The zoom-image cache against bare file operations, in the same run:
//   - a steady stream of puts into a full cache (every put evicts one image)
//     beside copying the same file and deleting the oldest copy directly,
//     in one folder and in collection folders as the cache keeps them;
//   - finding and dropping the victim as the policy grows (constant time);
//   - start-up size accounting over 50,000 cached files beside a bare walk
//     of the same tree.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "storage/cache/FileCacheStore.h"
#include "storage/cache/ImageCacheManager.h"
#include "storage/cache/LruEvictionPolicy.h"
#include "TempUserEnvironment.h"

namespace fs = std::filesystem;

namespace {

constexpr int kImageBytes = 100 * 1024;  // a typical zoom image
constexpr int kCachedImages = 50;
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

void BM_PutIntoFullZoomCache(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  const int capacity = static_cast<int>(state.range(1));
  const fs::path base = Environment().TempDir() / "put";
  fs::remove_all(base);
  const std::vector<std::string> sources = MakeSources(base / "sources", kSources, bytes);
  fs::create_directories(base / "cache");
  CImageCacheManager cache;
  cache.Open((base / "cache").string(), capacity * static_cast<int>(bytes));
  DWORD next = 0;
  for (; next < static_cast<DWORD>(capacity); ++next) {
    cache.Put(next / kItemsPerCollection, next, sources[next % kSources]);
  }
  for (auto _ : state) {
    cache.Put(next / kItemsPerCollection, next, sources[next % kSources]);
    ++next;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  cache.Close();
  fs::remove_all(base);
}
BENCHMARK(BM_PutIntoFullZoomCache)
    ->ArgNames({"bytes", "images"})
    ->Args({kImageBytes, kCachedImages})
    ->Args({1024, 100})
    ->Args({1024, 1000})
    ->Args({1024, 10000});

// The same file-system work without the cache: copy the file in, delete the
// oldest copy.
void BM_BareCopyAndDeleteOldest(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  const int capacity = static_cast<int>(state.range(1));
  const fs::path base = Environment().TempDir() / "bare";
  fs::remove_all(base);
  const std::vector<std::string> sources = MakeSources(base / "sources", kSources, bytes);
  const fs::path target = base / "copies";
  fs::create_directories(target);
  long next = 0;
  for (; next < capacity; ++next) {
    fs::copy_file(sources[next % kSources], target / std::to_string(next));
  }
  for (auto _ : state) {
    fs::copy_file(sources[next % kSources], target / std::to_string(next));
    fs::remove(target / std::to_string(next - capacity));
    ++next;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  fs::remove_all(base);
}
BENCHMARK(BM_BareCopyAndDeleteOldest)
    ->ArgNames({"bytes", "images"})
    ->Args({kImageBytes, kCachedImages})
    ->Args({1024, 100});

// The same work laid out as the cache lays it out: the copies sit in
// collection folders of kItemsPerCollection, a folder is made for each new
// collection and removed when its last copy goes. On ext4 removing a folder
// that was just changed waits for a journal commit, which costs wall time
// but no CPU time: compare the put with this baseline.
void BM_BareCopyAndDeleteOldestInCollectionFolders(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  const long capacity = static_cast<long>(state.range(1));
  const fs::path base = Environment().TempDir() / "bare-folders";
  fs::remove_all(base);
  const std::vector<std::string> sources = MakeSources(base / "sources", kSources, bytes);
  const fs::path target = base / "copies";
  fs::create_directories(target);
  auto folder = [&](long n) { return target / std::to_string(n / kItemsPerCollection); };
  auto copyIn = [&](long n) {
    if (n % kItemsPerCollection == 0) fs::create_directory(folder(n));
    fs::copy_file(sources[n % kSources], folder(n) / std::to_string(n));
  };
  long next = 0;
  for (; next < capacity; ++next) copyIn(next);
  for (auto _ : state) {
    copyIn(next);
    const long oldest = next - capacity;
    fs::remove(folder(oldest) / std::to_string(oldest));
    if (oldest % kItemsPerCollection == kItemsPerCollection - 1) fs::remove(folder(oldest));
    ++next;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  fs::remove_all(base);
}
BENCHMARK(BM_BareCopyAndDeleteOldestInCollectionFolders)
    ->ArgNames({"bytes", "images"})
    ->Args({kImageBytes, kCachedImages})
    ->Args({1024, 100});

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

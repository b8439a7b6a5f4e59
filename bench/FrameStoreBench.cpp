// The frame store's list against the bare work it does, on the same file in
// the same run: GetAllFramesForLoop reads a loop of 200 frames, every one
// with its thumbnail in a warm thumbnail cache, into a new array; the bare
// side prepares the same SELECT, steps it, reads every column of every row
// and makes the file-existence checks that find a frame's thumbnail cached
// (the file, its loop's folder and the folder's ownership marker). Target:
// the store within 1.2 times the bare work.
//
// No logger is installed, so log lines are dropped and not measured.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BareSqlite.h"
#include "storage/cache/FileCacheStore.h"
#include "storage/cache/ImageCacheManager.h"
#include "storage/sql/ZbDataSource.h"
#include "stores/FrameManagerImpl.h"
#include "stores/StoreSite.h"

namespace {

namespace fs = std::filesystem;

constexpr ULONG kLoopId = 4;
constexpr int kFrames = 200;

const char kSelectFrames[] = "SELECT * FROM ZB_TAB_FRAME WHERE LOOP_ID = ? ORDER BY ORDER_NUM";

// The run's database and thumbnail cache in one folder, removed at exit; the
// bench thread is the only one that touches them.
class CFrameBenchWorld : public IStoreSite {
 public:
  CFrameBenchWorld() : m_folder(fs::temp_directory_path() / ("zb-frame-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(m_folder / "ThumbCache");
    m_path = (m_folder / "Main.db").string();
    m_source = std::make_shared<CZbDataSource>();
    m_source->Open(m_path.c_str());
    m_source->OpenConnection();
    FillFrames();
    m_thumbs.Open((m_folder / "ThumbCache").string(), 0);
    const fs::path image = m_folder / "thumb.jpg";
    std::ofstream(image, std::ios::binary) << std::string(4096, 'x');
    for (ULONG frame = 1; frame <= kFrames; ++frame) {
      m_thumbs.Put(kLoopId, frame, image.string());
      std::string cached;
      m_thumbs.Get(kLoopId, frame, cached);
      thumbnailPaths.push_back(cached);
    }
    SetStoreSite(this);
  }
  ~CFrameBenchWorld() override {
    SetStoreSite(nullptr);
    m_thumbs.Close();
    m_source->CloseConnection();
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
  }

  const std::string& DatabasePath() const { return m_path; }

  // IStoreSite
  std::shared_ptr<CZbDataSource> GetDataSource() const override { return m_source; }
  IReplicationQueue* GetReplicationQueue() override { return nullptr; }
  CImageCacheManager* GetThumbCache() override { return &m_thumbs; }
  CImageCacheManager* GetZoomCache() override { return nullptr; }
  IBrokerEvents* GetBrokerEvents() override { return nullptr; }
  ULONG GetClientId() const override { return 0; }
  std::string GetAdCacheFolder() const override { return std::string(); }
  std::shared_ptr<CSessionPolicy> GetSessionPolicy() const override { return nullptr; }

  // The cached thumbnail of frame i + 1, as the cache reports it.
  std::vector<std::string> thumbnailPaths;

 private:
  void FillFrames() {
    FillRows(m_path, kInsertBenchFrame, kFrames,
             [](sqlite3_stmt* insert, int i) { BindBenchFrame(insert, i, kLoopId, kFrames); });
  }

  fs::path m_folder;
  std::string m_path;
  std::shared_ptr<CZbDataSource> m_source;
  CImageCacheManager m_thumbs;
};

CFrameBenchWorld& World() {
  static CFrameBenchWorld world;
  return world;
}

void BM_GetAllFramesForLoop(benchmark::State& state) {
  World();
  CFrameManagerImpl store;
  for (auto _ : state) {
    auto frames = std::make_shared<CFrameArray>();
    store.GetAllFramesForLoop(kLoopId, frames);
    if (frames->GetCount() != kFrames || frames->GetAt(0)->ThumbImagePath.empty()) {
      state.SkipWithError("wrong frames");
    }
    benchmark::DoNotOptimize(frames.get());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_GetAllFramesForLoop)->Unit(benchmark::kMicrosecond);

void BM_GetAllFramesForLoopBare(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(World().DatabasePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  const std::vector<std::string>& paths = World().thumbnailPaths;
  const std::string folder = fs::path(paths.front()).parent_path().string();
  const std::string marker = folder + '/' + kCollectionMarkerFileName;
  for (auto _ : state) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, kSelectFrames, -1, &select, nullptr);
    sqlite3_bind_int(select, 1, kLoopId);
    int rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      ReadColumns(select, 17);
      const std::string& thumbnail = paths[static_cast<size_t>(sqlite3_column_int(select, 0) - 1)];
      struct stat st {};
      benchmark::DoNotOptimize(::lstat(thumbnail.c_str(), &st));
      benchmark::DoNotOptimize(::lstat(folder.c_str(), &st));
      benchmark::DoNotOptimize(::lstat(marker.c_str(), &st));
      ++rows;
    }
    sqlite3_finalize(select);
    if (rows != kFrames) state.SkipWithError("wrong number of frames");
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_GetAllFramesForLoopBare)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

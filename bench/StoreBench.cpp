// The stores against the bare SQLite statements they run, on the same file in
// the same run. GetAllLoops reads a table of 1,000 and of 16,380 loops (the
// most a loop list can hold) into a new array; the bare side prepares the
// same SELECT, steps it and reads every column of every row. CreateComment
// runs with replication on (admission check, insert, event fired at a real
// broker without clients, request queued on a real replication queue); the
// bare side prepares, binds and runs the same INSERT and reads the new row
// id. Inserts run as the stores run them, each its own transaction on a
// connection with synchronous writing off, and again inside one enclosing
// transaction, where the file's journal no longer hides the stores' own
// work. Target: each store operation within 1.10 times its bare statements.
//
// No logger is installed, so log lines are dropped and not measured.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "BareSqlite.h"
#include "broker/ServiceBroker.h"
#include "replication/ReplicaManager.h"
#include "storage/sql/ZbDataSource.h"
#include "stores/CommentLogImpl.h"
#include "stores/LoopManagerImpl.h"
#include "stores/StoreSite.h"
#include "win32/Event.h"

namespace {

namespace fs = std::filesystem;

const char kSelectLoops[] = "SELECT * FROM ZB_TAB_LOOP ORDER BY CREATION_DATE";
const char kInsertComment[] =
    "INSERT INTO ZB_TAB_COMMENTS(COMMENT_ID, LOOP_ID, FRAME_ID, AUTHOR_NAME, COMMENT_TEXT, CREATION_DATE) "
    "VALUES(?,?,?,?,?,?)";
const char kInsertLoop[] =
    "INSERT INTO ZB_TAB_LOOP(LOOP_ID, OWNER_NAME, CAPTION, DESCRIPTION, KEYWORDS, PUBLIC, COLLABORATIVE, "
    "SHAREABLE, COMMENTABLE, TYPE, MAX_FRAMES, CREATION_DATE, MODIFIED_DATE, LOOP_TYPE, NOW_PLAYING, "
    "USER_CATEGORY) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

// The requests a comment creation queues are drained this often, outside
// the timing, so the queue stays below the size where admission asks
// whether the machine is online.
constexpr int kDrainEvery = 100;

// One folder for the run's databases, removed at exit; the bench thread is
// the only one that touches them.
class CBenchWorld : public IStoreSite {
 public:
  CBenchWorld() : m_folder(fs::temp_directory_path() / ("zb-store-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(m_folder);
    SetStoreSite(this);
  }
  ~CBenchWorld() override {
    SetStoreSite(nullptr);
    for (auto& [name, source] : m_sources) source->CloseConnection();
    m_sources.clear();
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
  }

  // A database holding `loops` loops, made on first use; the stores use it
  // from now on.
  std::string Use(int loops) {
    const std::string name = "loops-" + std::to_string(loops) + ".db";
    const std::string path = (m_folder / name).string();
    auto& source = m_sources[name];
    if (!source) {
      source = std::make_shared<CZbDataSource>();
      source->Open(path.c_str());
      source->OpenConnection();
      FillLoops(path, loops);
    }
    m_current = source;
    return path;
  }

  // IStoreSite
  std::shared_ptr<CZbDataSource> GetDataSource() const override { return m_current; }
  IReplicationQueue* GetReplicationQueue() override { return &queue; }
  CImageCacheManager* GetThumbCache() override { return nullptr; }
  CImageCacheManager* GetZoomCache() override { return nullptr; }
  IBrokerEvents* GetBrokerEvents() override { return broker.Get(); }
  ULONG GetClientId() const override { return 0; }
  std::string GetAdCacheFolder() const override { return std::string(); }
  std::shared_ptr<CSessionPolicy> GetSessionPolicy() const override { return nullptr; }

  CReplicaManager queue;
  ComPtr<CServiceBroker> broker = CServiceBroker::CreateObject();

 private:
  static void FillLoops(const std::string& path, int loops) {
    FillRows(path, kInsertLoop, loops, [loops](sqlite3_stmt* insert, int i) {
      const std::string caption = "Summer holiday by the sea " + std::to_string(i);
      const char* texts[] = {
          "Ann Lee",  caption.c_str(), "Two weeks of sand, sun and far too many photos", "sea sand sun family",
          "standard", "Trips"};
      sqlite3_bind_int(insert, 1, 100000 + i);
      sqlite3_bind_text(insert, 2, texts[0], -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, texts[1], -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, texts[2], -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 5, texts[3], -1, SQLITE_TRANSIENT);
      for (int flag = 6; flag <= 9; ++flag) sqlite3_bind_int(insert, flag, (i + flag) % 2);
      sqlite3_bind_text(insert, 10, texts[4], -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 11, 200);
      // Dates out of row order, so the ORDER BY has work to do.
      sqlite3_bind_int(insert, 12, 1200000000 + (i * 7919) % loops);
      sqlite3_bind_int(insert, 13, 1200000000 + i);
      sqlite3_bind_int(insert, 14, 1 + i % 2);
      sqlite3_bind_int(insert, 15, i % 3 == 0);
      sqlite3_bind_text(insert, 16, texts[5], -1, SQLITE_TRANSIENT);
    });
  }

  fs::path m_folder;
  std::map<std::string, std::shared_ptr<CZbDataSource>> m_sources;
  std::shared_ptr<CZbDataSource> m_current;
};

CBenchWorld& World() {
  static CBenchWorld world;
  return world;
}

// The stores' statements are compiled once per connection and kept, so the
// bare side compiles each once and resets it after each run.
sqlite3* OpenBare(const std::string& path) { return OpenBareConnection(path); }

void BM_GetAllLoops(benchmark::State& state) {
  const int loops = static_cast<int>(state.range(0));
  World().Use(loops);
  CLoopManagerImpl store;
  for (auto _ : state) {
    auto array = std::make_shared<CLoopArray>();
    store.GetAllLoops(array);
    if (array->GetCount() != loops) state.SkipWithError("wrong number of loops");
    benchmark::DoNotOptimize(array.get());
  }
  state.SetItemsProcessed(state.iterations() * loops);
}
BENCHMARK(BM_GetAllLoops)->Arg(1000)->Arg(16380)->Unit(benchmark::kMillisecond);

void BM_GetAllLoopsBare(benchmark::State& state) {
  const int loops = static_cast<int>(state.range(0));
  sqlite3* db = OpenBare(World().Use(loops));
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, kSelectLoops, -1, &select, nullptr);
  for (auto _ : state) {
    int rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      ++rows;
      ReadColumns(select, 17);
    }
    sqlite3_reset(select);
    if (rows != loops) state.SkipWithError("wrong number of loops");
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * loops);
}
BENCHMARK(BM_GetAllLoopsBare)->Arg(1000)->Arg(16380)->Unit(benchmark::kMillisecond);

std::shared_ptr<CCommentItem> BenchComment() {
  auto comment = std::make_shared<CCommentItem>();
  comment->LOOP_ID = 4;
  comment->FRAME_ID = 17;
  comment->AUTHOR_NAME = "Ann Lee";
  comment->COMMENT_TEXT = "What a view, we have to go there next summer!";
  comment->CREATION_DATE = 1200000000;
  return comment;
}

// Runs `statement` on the store's connection (BEGIN, ROLLBACK).
void OnStoreConnection(const char* statement) {
  World().GetDataSource()->GetConnection()->createStatement()->executeUpdate(statement);
}

void DrainQueue(CReplicaManager& queue) {
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ReplicationQueueItem front;
  while (queue.WaitForRequest(stop, 0, front) == InterruptibleCondition::kNotified) queue.RemoveFrontRequest();
  CloseHandle(stop);
}

void BM_CreateComment(benchmark::State& state) {
  const bool enclosed = state.range(0) != 0;
  World().Use(0);
  CReplicaManager& queue = World().queue;
  CCommentLogImpl store;
  const std::shared_ptr<CCommentItem> comment = BenchComment();
  if (enclosed) OnStoreConnection("BEGIN");
  int n = 0;
  for (auto _ : state) {
    store.CreateComment(comment, true);
    if (++n % kDrainEvery == 0) {
      state.PauseTiming();
      DrainQueue(queue);
      state.ResumeTiming();
    }
  }
  DrainQueue(queue);
  if (enclosed) OnStoreConnection("ROLLBACK");
  state.SetLabel(enclosed ? "in one transaction" : "each its own transaction");
}
BENCHMARK(BM_CreateComment)->Arg(0)->Arg(1);

void BM_CreateCommentBare(benchmark::State& state) {
  const bool enclosed = state.range(0) != 0;
  sqlite3* db = OpenBare(World().Use(0));
  const std::shared_ptr<CCommentItem> c = BenchComment();
  if (enclosed) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, kInsertComment, -1, &insert, nullptr);
  int n = 0;
  for (auto _ : state) {
    sqlite3_bind_int(insert, 1, static_cast<int>(c->COMMENT_ID));
    sqlite3_bind_int(insert, 2, static_cast<int>(c->LOOP_ID));
    sqlite3_bind_int(insert, 3, static_cast<int>(c->FRAME_ID));
    sqlite3_bind_text(insert, 4, c->AUTHOR_NAME.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 5, c->COMMENT_TEXT.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 6, c->CREATION_DATE);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
    benchmark::DoNotOptimize(sqlite3_changes(db));
    sqlite3_reset(insert);
    benchmark::DoNotOptimize(sqlite3_last_insert_rowid(db));
    // The same pause as the store's, so both carry its cost alike.
    if (++n % kDrainEvery == 0) {
      state.PauseTiming();
      state.ResumeTiming();
    }
  }
  sqlite3_finalize(insert);
  if (enclosed) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  state.SetLabel(enclosed ? "in one transaction" : "each its own transaction");
}
BENCHMARK(BM_CreateCommentBare)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();

// The SQLite layer against the bare SQLite calls it wraps, on the same file
// in the same run: one insert, and one point select by row id, each prepared,
// bound and run per operation as the stores do. The layer keeps each text's
// compiled statement for the next prepare, so the bare side compiles its
// statement once and resets it after each run: the same work, done the
// fastest way SQLite offers.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "BareSqlite.h"
#include "storage/sql/Connection.h"

namespace {

const char kCreate[] = "CREATE TABLE IF NOT EXISTS B (ID INTEGER PRIMARY KEY, NAME TEXT, N INTEGER)";
const char kInsert[] = "INSERT INTO B (NAME, N) VALUES (?, ?)";
const char kSelect[] = "SELECT NAME, N FROM B WHERE ID = ?";
const int kRows = 1000;

// One database file for the whole run, removed at exit.
class BenchDatabase {
 public:
  BenchDatabase()
      : m_path((std::filesystem::temp_directory_path() / ("zb-sqlite-bench-" + std::to_string(::getpid()) + ".db"))
                   .string()) {
    Connection connection;
    connection.open(m_path.c_str());
    connection.createStatement()->executeUpdate(kCreate);
    connection.createStatement()->executeUpdate("BEGIN");
    for (int i = 0; i < kRows; ++i) {
      auto insert = connection.prepareStatement(kInsert);
      insert->setString(1, "row " + std::to_string(i));
      insert->setInt(2, i);
      insert->execute();
    }
    connection.createStatement()->executeUpdate("COMMIT");
  }
  ~BenchDatabase() { std::filesystem::remove(m_path); }
  const char* Path() const { return m_path.c_str(); }

 private:
  std::string m_path;
};

const BenchDatabase& Database() {
  static BenchDatabase database;
  return database;
}

sqlite3* OpenBare() { return OpenBareConnection(Database().Path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE); }

void BM_InsertLayer(benchmark::State& state) {
  Connection connection;
  connection.open(Database().Path());
  connection.createStatement()->executeUpdate("PRAGMA synchronous=OFF");
  const std::string name = "inserted row";
  // One transaction around the loop, so that the file's journal does not
  // drown the cost of the layer.
  connection.createStatement()->executeUpdate("BEGIN");
  int n = 0;
  for (auto _ : state) {
    auto insert = connection.prepareStatement(kInsert);
    insert->setString(1, name);
    insert->setInt(2, ++n);
    benchmark::DoNotOptimize(insert->execute());
  }
  connection.createStatement()->executeUpdate("ROLLBACK");
}
BENCHMARK(BM_InsertLayer);

void BM_InsertBare(benchmark::State& state) {
  sqlite3* db = OpenBare();
  const std::string name = "inserted row";
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, kInsert, -1, &statement, nullptr);
  int n = 0;
  for (auto _ : state) {
    sqlite3_bind_text(statement, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(statement, 2, ++n);
    if (sqlite3_step(statement) != SQLITE_DONE) state.SkipWithError("insert failed");
    benchmark::DoNotOptimize(sqlite3_changes(db));
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}
BENCHMARK(BM_InsertBare);

void BM_PointSelectLayer(benchmark::State& state) {
  Connection connection;
  connection.open(Database().Path());
  int id = 0;
  for (auto _ : state) {
    auto select = connection.prepareStatement(kSelect);
    select->setInt(1, id++ % kRows + 1);
    auto rows = select->executeQuery();
    if (!rows->next()) state.SkipWithError("row missing");
    std::string name = rows->getString(1);
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(rows->getInt(2));
  }
}
BENCHMARK(BM_PointSelectLayer);

void BM_PointSelectBare(benchmark::State& state) {
  sqlite3* db = OpenBare();
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, kSelect, -1, &statement, nullptr);
  int id = 0;
  for (auto _ : state) {
    sqlite3_bind_int(statement, 1, id++ % kRows + 1);
    if (sqlite3_step(statement) != SQLITE_ROW) state.SkipWithError("row missing");
    const unsigned char* text = sqlite3_column_text(statement, 0);
    std::string name(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(statement, 0)));
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(sqlite3_column_int(statement, 1));
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
}
BENCHMARK(BM_PointSelectBare);

}  // namespace

BENCHMARK_MAIN();

// The bare SQLite work the store benchmarks share: filling a table with the
// rows to read, outside the timing, and reading a row's columns the way the
// stores read them, inside it.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

// Opens the database at `path` the way the layer opens each thread's
// connection: no SQLite mutex (one thread per connection), synchronous
// writing off.
inline sqlite3* OpenBareConnection(const std::string& path, int flags = SQLITE_OPEN_READWRITE) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  return db;
}

// Runs `insert` `rows` times on the database at `path` in one transaction;
// `bind(statement, i)` binds row i.
template <typename Bind>
void FillRows(const std::string& path, const char* insert, int rows, Bind bind) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, insert, -1, &statement, nullptr);
  for (int i = 0; i < rows; ++i) {
    bind(statement, i);
    sqlite3_step(statement);
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// The frame store's INSERT, and a typical photo's row for it: photo `n` of
// loop `loop`, its position one of `positions`, out of row order.
constexpr char kInsertBenchFrame[] =
    "INSERT INTO ZB_TAB_FRAME(FRAME_ID, LOOP_ID, CAPTION, ORDER_NUM, ROTATION, URL, CREATION_DATE, "
    "EXPIRATION_DATE, SAVEABLE, MY_FRAME, AUTHOR_NAME, THUMB_IMAGE_URL, ZOOM_IMAGE_URL, ZOOM_AD_URL, VIEW_COUNT, "
    "THUMB_IMAGE_WIDTH ) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

inline void BindBenchFrame(sqlite3_stmt* insert, int n, int loop, int positions) {
  const std::string caption = "Sunset over the bay, evening " + std::to_string(n);
  const std::string url = "http://photos.example/frames/" + std::to_string(5000 + n);
  sqlite3_bind_int(insert, 1, 5000 + n);
  sqlite3_bind_int(insert, 2, loop);
  sqlite3_bind_text(insert, 3, caption.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(insert, 4, (n * 7919) % positions);
  sqlite3_bind_int(insert, 5, 0);
  sqlite3_bind_text(insert, 6, url.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(insert, 7, 1200000000 + n);
  sqlite3_bind_int(insert, 8, 0);
  sqlite3_bind_int(insert, 9, 1);
  sqlite3_bind_int(insert, 10, n % 5 == 0);
  sqlite3_bind_text(insert, 11, "Ann Lee", -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert, 12, (url + "/thumb").c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert, 13, (url + "/zoom").c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert, 14, "", -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(insert, 15, n);
  sqlite3_bind_int(insert, 16, 96);
}

// Reads each of the first `columns` columns of the current row: a text with
// its length, anything else as an integer.
inline void ReadColumns(sqlite3_stmt* select, int columns) {
  for (int column = 0; column < columns; ++column) {
    if (sqlite3_column_type(select, column) == SQLITE_TEXT) {
      benchmark::DoNotOptimize(sqlite3_column_text(select, column));
      benchmark::DoNotOptimize(sqlite3_column_bytes(select, column));
    } else {
      benchmark::DoNotOptimize(sqlite3_column_int(select, column));
    }
  }
}

// The bare SQLite work the store benchmarks share: filling a table with the
// rows to read, outside the timing, and reading a row's columns the way the
// stores read them, inside it.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

// Runs `insert` `rows` times on the database at `path` in one transaction;
// `bind(statement, i)` binds row i.
template <typename Bind>
void FillRows(const std::string& path, const char* insert, int rows, Bind bind) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < rows; ++i) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, insert, -1, &statement, nullptr);
    bind(statement, i);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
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

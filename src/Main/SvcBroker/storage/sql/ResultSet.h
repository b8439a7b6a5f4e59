// ResultSet: walks the rows of one query. It owns the compiled statement and
// finalizes it when destroyed, so every result set must be gone before its
// connection closes. Columns are numbered from 1. One thread: the one that
// owns the connection.
#pragma once

#include <memory>
#include <string>

#include "storage/sql/ResultSetMetaData.h"
#include "storage/sql/StatementHandle.h"

class ResultSet {
 public:
  // Takes the statement and makes the first step, waiting out SQLITE_BUSY.
  // Throws SQLException "NULL statement object" (code 0) for a null
  // statement, or with the step's result when it is neither a row nor done;
  // the statement is finalized all the same.
  explicit ResultSet(StatementHandle statement);
  ResultSet(const ResultSet&) = delete;
  ResultSet& operator=(const ResultSet&) = delete;

  // Moves to the next row; false once the rows are exhausted (and on every
  // later call, without stepping again). Throws SQLException on a failed step.
  bool next();

  // The column of the current row. Each throws SQLException "Invalid column
  // number" (code 0) for a column below 1; a column past the last, or a read
  // without a current row, reads as NULL: "", 0, false.
  std::string getString(int column) const;
  int getInt(int column) const;
  // True only when the column's integer value is exactly 1.
  bool getBoolean(int column) const;

  // The columns' names and declared types ("VARIANT" for an expression).
  std::shared_ptr<ResultSetMetaData> getMetaData() const;

 private:
  // The zero-based SQLite column, or -1 when the column reads as NULL.
  int ColumnIndex(int column) const;
  int Step(const char* busyLine);

  StatementHandle m_statement;
  int m_columnCount = 0;
  // Read from the statement on first request: most callers never ask, and
  // the names and types do not change while the statement lives.
  mutable std::shared_ptr<ResultSetMetaData> m_columns;
  int m_lastStep = 0;
  bool m_firstRowPending = false;
};

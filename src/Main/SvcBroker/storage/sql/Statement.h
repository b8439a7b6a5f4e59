// Statement: runs plain SQL text on a connection. Callers pass fixed texts
// only; anything that comes from outside goes through a PreparedStatement's
// parameters. One thread: the one that owns the connection.
#pragma once

#include <sqlite3.h>

#include <memory>

#include "storage/sql/ResultSet.h"

class Statement {
 public:
  // `database` is the connection's handle; not owned. The connection must
  // stay open while this statement is used.
  explicit Statement(sqlite3* database);

  // Runs the whole text, waiting out SQLITE_BUSY silently, and returns the
  // number of rows changed by its last statement. Throws SQLException.
  int executeUpdate(const char* sql);

  // Compiles the first statement of the text, waiting out SQLITE_BUSY
  // silently, and hands it to a new ResultSet. Throws SQLException.
  std::shared_ptr<ResultSet> executeQuery(const char* sql);

 private:
  sqlite3* const m_database;
};

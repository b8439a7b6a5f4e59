/*
 * Runs SQL text directly through SQLite, turning failure codes into SQLException.
 */
#include "storage/sql/Statement.h"

#include <utility>

#include "storage/sql/Connection.h"
#include "storage/sql/SQLException.h"

Statement::Statement(sqlite3* database) : m_database(database) {}

int Statement::executeUpdate(const char* sql) {
  const int rc = Connection::RunWaitingWhileBusy(
      nullptr, [&] { return sqlite3_exec(m_database, sql, nullptr, nullptr, nullptr); });
  if (rc != SQLITE_OK) throw SQLException(rc);
  // After CREATE or DROP this still gives the count of an earlier INSERT, UPDATE or DELETE.
  return sqlite3_changes(m_database);
}

std::shared_ptr<ResultSet> Statement::executeQuery(const char* sql) {
  sqlite3_stmt* compiled = nullptr;
  const int rc = Connection::RunWaitingWhileBusy(
      nullptr, [&] { return sqlite3_prepare_v2(m_database, sql, -1, &compiled, nullptr); });
  // Owned before the check; a failed prepare leaves null, for which unique_ptr skips the
  // finalizer.
  StatementHandle statement(compiled);
  if (rc != SQLITE_OK) throw SQLException(rc);
  return std::make_shared<ResultSet>(std::move(statement));
}

#include "storage/sql/Statement.h"

#include <utility>

#include "storage/sql/Connection.h"
#include "storage/sql/SQLException.h"

Statement::Statement(sqlite3* database) : m_database(database) {}

int Statement::executeUpdate(const char* sql) {
  int rc;
  while ((rc = sqlite3_exec(m_database, sql, nullptr, nullptr, nullptr)) == SQLITE_BUSY) {
    Connection::WaitAfterBusy();
  }
  if (rc != SQLITE_OK) throw SQLException(rc);
  return sqlite3_changes(m_database);
}

std::shared_ptr<ResultSet> Statement::executeQuery(const char* sql) {
  int rc;
  sqlite3_stmt* compiled = nullptr;
  while ((rc = sqlite3_prepare_v2(m_database, sql, -1, &compiled, nullptr)) == SQLITE_BUSY) {
    Connection::WaitAfterBusy();
  }
  StatementHandle statement(compiled);
  if (rc != SQLITE_OK) throw SQLException(rc);
  return std::make_shared<ResultSet>(std::move(statement));
}

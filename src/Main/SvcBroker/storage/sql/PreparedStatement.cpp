#include "storage/sql/PreparedStatement.h"

#include <utility>

#include "base/ProcessLogger.h"
#include "storage/sql/Connection.h"
#include "storage/sql/SQLException.h"

PreparedStatement::PreparedStatement(sqlite3* database, StatementHandle statement)
    : m_database(database), m_statement(std::move(statement)) {}

void PreparedStatement::CheckBinding(int rc) const {
  if (rc != SQLITE_OK) throw SQLException(rc);
}

void PreparedStatement::setString(int index, const char* text) {
  CheckBinding(sqlite3_bind_text(m_statement.get(), index, text, -1, SQLITE_TRANSIENT));
}

void PreparedStatement::setString(int index, const std::string& text) {
  CheckBinding(
      sqlite3_bind_text(m_statement.get(), index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
}

void PreparedStatement::setShort(int index, short value) {
  CheckBinding(sqlite3_bind_int(m_statement.get(), index, value));
}

void PreparedStatement::setInt(int index, int value) {
  CheckBinding(sqlite3_bind_int(m_statement.get(), index, value));
}

void PreparedStatement::setBoolean(int index, bool value) {
  CheckBinding(sqlite3_bind_int(m_statement.get(), index, value ? 1 : 0));
}

int PreparedStatement::execute() {
  const int rc = Connection::RunWaitingWhileBusy("PreparedStatement::execute SQLITE_BUSY....Waiting for 300ms...",
                                                 [this] { return sqlite3_step(m_statement.get()); });
  if (rc == SQLITE_DONE) {
    const int changes = sqlite3_changes(m_database);
    m_statement.reset();
    return changes;
  }
  GetProcessLogger()->Error("PreparedStatement::execute error, retcode: %d", rc);
  m_statement.reset();
  throw SQLException(rc);
}

std::shared_ptr<ResultSet> PreparedStatement::executeQuery() {
  return std::make_shared<ResultSet>(std::move(m_statement));
}

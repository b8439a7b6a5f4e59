/*
 * Steps a query and reads its current row. The constructor already takes the first step, so a
 * query that fails does so there, and the first next() only reveals the row found. Step() records
 * each result in m_lastStep, which next() uses to know whether to go on and ColumnIndex() to know
 * whether there is a row to read.
 */
#include "storage/sql/ResultSet.h"

#include <utility>
#include <vector>

#include "base/ProcessLogger.h"
#include "storage/sql/Connection.h"
#include "storage/sql/SQLException.h"

namespace {

// Copies the texts, so the metadata does not depend on the statement's memory. SQLite gives a null
// declared type for an expression, hence "VARIANT".
std::shared_ptr<ResultSetMetaData> ReadColumns(sqlite3_stmt* statement) {
  const int count = sqlite3_column_count(statement);
  std::vector<ResultSetMetaData::Column> columns;
  columns.reserve(count);
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(statement, i);
    const char* type = sqlite3_column_decltype(statement, i);
    columns.push_back({name ? name : "", type ? type : "VARIANT"});
  }
  return std::make_shared<ResultSetMetaData>(std::move(columns));
}

}  // namespace

ResultSet::ResultSet(StatementHandle statement) : m_statement(std::move(statement)) {
  if (!m_statement) throw SQLException("NULL statement object");
  const int rc = Step("ResultSet::ResultSet: SQLITE_BUSY....Waiting for 300ms...");
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    GetProcessLogger()->Debug("ResultSet::ResultSet, retcode: %d", rc);
    // m_statement is a member already built, so unwinding finalizes it and
    // the connection can still close.
    throw SQLException(rc);
  }
  m_firstRowPending = true;
  m_columnCount = sqlite3_column_count(m_statement.get());
}

std::shared_ptr<ResultSetMetaData> ResultSet::getMetaData() const {
  if (!m_columns) m_columns = ReadColumns(m_statement.get());
  return m_columns;
}

bool ResultSet::next() {
  // Guards against stepping a finished statement, which SQLite may run again from the start. For
  // two rows: the constructor steps to row 1, next() returns true without a step, the second call
  // steps to row 2, the third steps to done and returns false, and later calls stop here.
  if (m_lastStep != SQLITE_ROW) return false;
  if (m_firstRowPending) {
    m_firstRowPending = false;
    return true;
  }
  const int rc = Step("ResultSet::next: SQLITE_BUSY....Waiting for 300ms...");
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  GetProcessLogger()->Debug("ResultSet::next, retcode: %d", rc);
  throw SQLException(rc);
}

int ResultSet::Step(const char* busyLine) {
  const int rc = Connection::RunWaitingWhileBusy(busyLine, [this] { return sqlite3_step(m_statement.get()); });
  // Stored before the caller judges it: after a failed step, next() returns false and columns read
  // as NULL.
  m_lastStep = rc;
  return rc;
}

// A column below 1 throws even when there is no row. With two columns, 2 gives 1 and 3 gives -1.
int ResultSet::ColumnIndex(int column) const {
  if (column < 1) throw SQLException("Invalid column number");
  // SQLite leaves reads without a current row undefined; give NULL instead.
  if (m_lastStep != SQLITE_ROW || column > m_columnCount) return -1;
  return column - 1;
}

std::string ResultSet::getString(int column) const {
  const int index = ColumnIndex(column);
  if (index < 0) return std::string();
  // The text is fetched before its length, since this call may convert the value and the byte
  // count must be that of the converted text.
  const unsigned char* text = sqlite3_column_text(m_statement.get(), index);
  if (!text) return std::string();
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(m_statement.get(), index)));
}

int ResultSet::getInt(int column) const {
  const int index = ColumnIndex(column);
  return index < 0 ? 0 : sqlite3_column_int(m_statement.get(), index);
}

bool ResultSet::getBoolean(int column) const {
  const int index = ColumnIndex(column);
  // The full 64-bit value, so that 2^32 + 1 is not taken for 1.
  return index >= 0 && sqlite3_column_int64(m_statement.get(), index) == 1;
}

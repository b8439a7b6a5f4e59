// PreparedStatement: one compiled SQL statement with `?` parameters bound by
// position (from 1). It serves one execute() or one executeQuery(), never
// both and never twice: execute() finalizes the statement, executeQuery()
// hands it to the ResultSet. A statement never run (say, after a failed
// binding) is finalized when this object is destroyed, which must happen
// before the connection closes. One thread: the one that owns the connection.
// Finalizing here means the handle's giving up: a statement from
// Connection::prepareStatement goes back to the connection for its next
// prepare of the same text (StatementHandle.h). Such a statement may still
// hold the values its last user bound: a parameter left unbound here runs as
// NULL all the same, as on a statement just compiled.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

#include "storage/sql/ResultSet.h"
#include "storage/sql/StatementHandle.h"

class PreparedStatement {
 public:
  // `database` is the connection's handle; not owned, and it must outlive
  // this object.
  PreparedStatement(sqlite3* database, StatementHandle statement);
  PreparedStatement(const PreparedStatement&) = delete;
  PreparedStatement& operator=(const PreparedStatement&) = delete;

  // The setters bind a value to the parameter `index`; SQLite copies texts.
  // Each throws SQLException with SQLite's code when the binding fails (25
  // for an index past the last parameter) and never retries.
  // Inline: the stores bind every parameter of every statement they run.
  void setString(int index, const char* text) {
    CheckBinding(sqlite3_bind_text(m_statement.get(), index, text, -1, SQLITE_TRANSIENT), index);
  }
  void setString(int index, const std::string& text) {
    CheckBinding(
        sqlite3_bind_text(m_statement.get(), index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT),
        index);
  }
  void setShort(int index, short value) { CheckBinding(sqlite3_bind_int(m_statement.get(), index, value), index); }
  void setInt(int index, int value) { CheckBinding(sqlite3_bind_int(m_statement.get(), index, value), index); }
  void setBoolean(int index, bool value) {
    CheckBinding(sqlite3_bind_int(m_statement.get(), index, value ? 1 : 0), index);
  }

  // Runs a statement that returns no rows, waiting out SQLITE_BUSY, and
  // returns the number of rows changed. Any other result than done (a row
  // included) throws SQLException with it. The statement is finalized either way.
  int execute();

  // Hands the statement to a new ResultSet, which then owns it.
  std::shared_ptr<ResultSet> executeQuery();

 private:
  // Throws for a failed binding; else notes parameter `index` as bound.
  void CheckBinding(int rc, int index) {
    if (rc != SQLITE_OK) ThrowBindingFailure(rc);
    if (index <= kNotedParameters) m_bound |= uint64_t{1} << index;
  }
  [[noreturn]] static void ThrowBindingFailure(int rc);
  // Binds NULL to each parameter not bound since this object was made.
  void BindNullToTheUnbound();

  // Parameters past this many are not noted: a statement with more has its
  // old values cleared when this object is made.
  static constexpr int kNotedParameters = 63;

  sqlite3* const m_database;
  StatementHandle m_statement;
  const int m_parameterCount;
  // Bit i: parameter i was bound through this object.
  uint64_t m_bound = 0;
};

/*
 * Runs one compiled statement a single time, with NULL in place of parameters the caller left
 * unbound. The setters in the header mark what they bind in m_bound; execute() and executeQuery()
 * use those marks to fill the gaps, then either step the statement here or pass it on to a
 * ResultSet.
 */
#include "storage/sql/PreparedStatement.h"

#include <utility>

#include "base/ProcessLogger.h"
#include "storage/sql/Connection.h"
#include "storage/sql/SQLException.h"

namespace {

// A kept statement's slot knows the count already.
int ParameterCount(const StatementHandle& statement) {
  const StatementCache::Slot* slot = statement.get_deleter().slot;
  return slot ? slot->parameterCount : sqlite3_bind_parameter_count(statement.get());
}

}  // namespace

// The count is taken from the member, not from the moved-out argument, so m_statement must stay
// declared before m_parameterCount.
PreparedStatement::PreparedStatement(sqlite3* database, StatementHandle statement)
    : m_database(database), m_statement(std::move(statement)), m_parameterCount(ParameterCount(m_statement)) {
  if (m_parameterCount > kNotedParameters) sqlite3_clear_bindings(m_statement.get());
}

void PreparedStatement::ThrowBindingFailure(int rc) { throw SQLException(rc); }

void PreparedStatement::BindNullToTheUnbound() {
  if (m_parameterCount == 0 || m_parameterCount > kNotedParameters) return;
  // Bits 1 to m_parameterCount: 3 parameters give (8 - 1) << 1 = 14. With only 1 and 3 bound,
  // m_bound is 10, so the loop binds NULL to 2.
  const uint64_t all = ((uint64_t{1} << m_parameterCount) - 1) << 1;
  if ((m_bound & all) == all) return;
  for (int index = 1; index <= m_parameterCount; ++index) {
    if (!(m_bound & (uint64_t{1} << index))) sqlite3_bind_null(m_statement.get(), index);
  }
}

int PreparedStatement::execute() {
  if (m_statement) BindNullToTheUnbound();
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
  if (m_statement) BindNullToTheUnbound();
  return std::make_shared<ResultSet>(std::move(m_statement));
}

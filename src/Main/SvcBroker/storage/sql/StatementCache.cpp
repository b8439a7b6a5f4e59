#include "storage/sql/StatementCache.h"

#include <utility>

#include "storage/sql/StatementHandle.h"

void StatementFinalizer::operator()(sqlite3_stmt* statement) const noexcept {
  if (std::shared_ptr<StatementCache> owner = cache.lock()) {
    owner->Give(statement);
  } else {
    sqlite3_finalize(statement);
  }
}

sqlite3_stmt* StatementCache::Take(std::string_view sql) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_idle.find(sql);
  if (found == m_idle.end() || found->second.empty()) return nullptr;
  sqlite3_stmt* statement = found->second.back();
  found->second.pop_back();
  --m_count;
  return statement;
}

void StatementCache::Give(sqlite3_stmt* statement) noexcept {
  if (!statement) return;
  // The result of the last step was reported already; the reset only ends
  // the statement's run, which releases its locks.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  const char* sql = sqlite3_sql(statement);
  try {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (sql && m_count < kMaxIdle) {
      // Looked up by the text as it is: a text seen before (every text, but
      // the first time) costs no copy of it.
      auto found = m_idle.find(std::string_view(sql));
      if (found == m_idle.end()) found = m_idle.emplace(sql, std::vector<sqlite3_stmt*>()).first;
      found->second.push_back(statement);
      ++m_count;
      return;
    }
  } catch (...) {
    // Out of memory: finalized below like any statement not kept.
  }
  sqlite3_finalize(statement);
}

void StatementCache::Clear() noexcept {
  std::map<std::string, std::vector<sqlite3_stmt*>, std::less<>> idle;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    idle.swap(m_idle);
    m_count = 0;
  }
  for (auto& [sql, statements] : idle) {
    for (sqlite3_stmt* statement : statements) sqlite3_finalize(statement);
  }
}

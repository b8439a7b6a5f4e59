// StatementCache: the compiled statements of one connection that are not in
// use, by SQL text, so that running the same text again skips compiling it.
// Compiling costs about as much as running a small statement, and the stores
// run the same few fixed texts over and over.
//
// It holds code, never rows: a statement comes back reset (its read or write
// transaction ended) and with its bindings cleared, and SQLite compiles it
// again by itself when the schema changed. Each connection has its own, as
// each thread has its own connection.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class StatementCache {
 public:
  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { Clear(); }

  // An idle statement compiled from `sql`, now the caller's; null when none.
  sqlite3_stmt* Take(std::string_view sql);

  // Takes back a statement the caller is done with: reset and kept for its
  // text, or finalized when the cache is full.
  void Give(sqlite3_stmt* statement) noexcept;

  // Finalizes every idle statement, as the connection must before it closes.
  void Clear() noexcept;

 private:
  // More idle statements than the program has fixed texts means texts are
  // being built on the fly; those are not worth keeping.
  static constexpr size_t kMaxIdle = 128;

  std::mutex m_mutex;
  std::map<std::string, std::vector<sqlite3_stmt*>, std::less<>> m_idle;
  size_t m_count = 0;
};

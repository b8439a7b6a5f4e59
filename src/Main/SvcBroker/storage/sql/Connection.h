// Connection: one open SQLite database file and the statements made on it.
// Each thread uses its own connection (CZbDataSource hands them out); when
// another thread's connection holds the file locked, compiling, running and
// stepping wait and try again, without limit, so callers never see
// SQLITE_BUSY from them. Each wait lasts only as long as the lock does: the
// call is tried again in short steps, for at most 300 ms, after which the
// busy line is logged again and the next wait begins. Opening, closing, binding, reading columns and
// loading the schema list never wait: busy is an ordinary failure there.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "storage/sql/DatabaseMetaData.h"
#include "storage/sql/PreparedStatement.h"
#include "storage/sql/Statement.h"
#include "storage/sql/StatementCache.h"

class Connection {
 public:
  Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Closes a handle still open. Never throws: statements still alive keep
  // the database until the last of them is finalized.
  ~Connection();

  // Opens (creating it, readable by the user only, when missing) the database
  // file at `path`, closing an open handle first, and loads the schema list.
  // Throws SQLException with SQLite's code; a failed close keeps the old handle.
  void open(const char* path);

  // Reads the schema objects from sqlite_master into a new DatabaseMetaData.
  void loadMetaData();

  // Closes the handle. Every statement and result set of the connection must
  // be gone first; otherwise throws SQLException 5 and stays open.
  void close();

  // Both throw SQLException; prepareStatement waits out SQLITE_BUSY. A text
  // prepared before is not compiled again: its statement comes back from the
  // connection's cache once the last user of it is done.
  std::shared_ptr<Statement> createStatement();
  std::shared_ptr<PreparedStatement> prepareStatement(const char* sql);

  // The schema list loaded by the last successful open; empty while none.
  std::shared_ptr<DatabaseMetaData> getMetaData() const { return m_metaData; }

  // The row id of the last row inserted through this connection.
  int64_t getLastInsertRowId() const;

  bool isOpen() const { return m_database != nullptr; }
  // Whether a transaction begun on this connection is still open.
  bool inTransaction() const { return m_database && sqlite3_get_autocommit(m_database) == 0; }

  // How many texts prepareStatement compiled rather than took from the cache.
  uint64_t CompilesForTesting() const { return m_compiles; }

  // Runs `attempt` (one compile, run or step) and, while it answers
  // SQLITE_BUSY, waits and runs it again; returns its first other answer.
  // Each wait logs `busyLine` at DEBUG (none when null) and tries the call
  // again in short steps until it is no longer busy, for at most 300 ms.
  template <typename Attempt>
  static int RunWaitingWhileBusy(const char* busyLine, const Attempt& attempt) {
    const int rc = attempt();
    return rc == SQLITE_BUSY ? WaitWhileBusy(busyLine, attempt) : rc;
  }
  // Replaces each whole wait (say, by releasing the other connection's lock
  // at once): the call is tried again once after it. An empty function
  // restores the real wait.
  static void SetBusyWaitForTesting(std::function<void()> wait);
  // How many waits after SQLITE_BUSY this process has begun, for
  // measurements.
  static uint64_t BusyWaitsSoFar();

 private:
  // RunWaitingWhileBusy after `attempt` answered SQLITE_BUSY.
  static int WaitWhileBusy(const char* busyLine, const std::function<int()>& attempt);

  sqlite3* m_database = nullptr;
  std::shared_ptr<DatabaseMetaData> m_metaData;
  // Retires the cache in place of deleting it (StatementCache::Retire).
  struct StatementCacheRetirer {
    void operator()(StatementCache* cache) const noexcept { cache->Retire(); }
  };
  // Lends statements to the prepared statements, which hand them back;
  // emptied before every close.
  std::unique_ptr<StatementCache, StatementCacheRetirer> m_statements{new StatementCache()};
  uint64_t m_compiles = 0;
};

// One write transaction on a connection. It begins at construction with
// BEGIN IMMEDIATE, which takes the file's write lock at once (waiting, as
// every call does, while another connection holds it), so that no statement
// inside it meets a busy database halfway. Commit makes its changes one;
// leaving the scope without Commit undoes them, whatever ended it. Both the
// begin and Commit throw SQLException. One at a time on a connection, on the
// connection's own thread.
class WriteTransaction {
 public:
  explicit WriteTransaction(Connection& connection);
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  // Rolls back a transaction not committed. Never throws.
  ~WriteTransaction();

  void Commit();

 private:
  Connection& m_connection;
  bool m_open = false;
};

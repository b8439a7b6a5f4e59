#include "storage/sql/Connection.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/ProcessLogger.h"
#include "storage/sql/SQLException.h"

namespace {

// One wait after SQLITE_BUSY lasts at most this long; within it the call is
// tried again after steps that start at 50 us and double up to 8 ms, so a
// lock held for a moment (another thread's commit, which in the write-ahead
// log takes tens of microseconds, or its opening of its connection) costs
// about that moment.
const auto kBusyWaitBound = std::chrono::milliseconds(300);
const auto kFirstBusyStep = std::chrono::microseconds(50);
const auto kLongestBusyStep = std::chrono::milliseconds(8);

std::atomic<uint64_t> g_busyWaits{0};

// The wait a test installed in place of the sleep; guarded by its mutex.
struct BusyWaitForTesting {
  std::mutex mutex;
  std::function<void()> wait;
};

BusyWaitForTesting& TheBusyWaitForTesting() {
  static BusyWaitForTesting instance;
  return instance;
}

// SQLite would create a missing file with the process's default mode; the
// database holds the user's data, so a missing file is made first, for the
// user only (SQLite gives its log and index files the database's mode).
//
// An existing database is never opened here: POSIX record locks belong to
// the process, so closing any descriptor of the file drops the locks every
// connection of this process holds on it. Another process (a shell, a backup)
// that then opened and closed the database would find itself its last user,
// checkpoint it and delete the write-ahead log this process still commits
// into. So the file is made under a name of its own, closed, and only then
// linked into place, where a file already there wins. Names that are not
// files (a memory or temporary database, a URI) are left to SQLite, and so is
// reporting any failure here.
void CreatePrivateFile(const char* path) {
  if (!path || !*path || std::strcmp(path, ":memory:") == 0 || std::strncmp(path, "file:", 5) == 0) {
    return;
  }
  if (::access(path, F_OK) == 0) return;
  std::string made = std::string(path) + ".new-XXXXXX";
  const int fd = ::mkostemp(made.data(), O_CLOEXEC);
  if (fd < 0) return;
  ::close(fd);
  if (::link(made.c_str(), path) != 0 && errno != EEXIST) {
    // A file system without hard links: a file made in place, exclusively,
    // is one this call made a moment ago, never an existing database.
    const int direct = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (direct >= 0) ::close(direct);
  }
  ::unlink(made.c_str());
}

}  // namespace

Connection::Connection() = default;

Connection::~Connection() {
  // sqlite3_close_v2 never fails: with statements still alive it defers the
  // close to the last finalize, where sqlite3_close would leave the handle
  // leaked. A destructor has nobody to report to.
  m_statements->Clear();
  if (m_database) sqlite3_close_v2(m_database);
  m_metaData.reset();
}

void Connection::open(const char* path) {
  close();
  CreatePrivateFile(path);
  sqlite3* database = nullptr;
  // One thread per connection, always: SQLite's own lock around each call
  // would guard nothing, and a long list read calls it several times a row.
  const int rc =
      sqlite3_open_v2(path, &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    if (database) {
      const int closed = sqlite3_close(database);
      if (closed != SQLITE_OK) {
        m_database = database;
        throw SQLException(closed);
      }
    }
    throw SQLException(rc);
  }
  m_database = database;
  loadMetaData();
}

void Connection::loadMetaData() {
  // A connection opened while another one commits meets the lock here
  // first; like every other call it waits, or the thread opening it would
  // go on without its connection.
  constexpr char kBusyLine[] = "Connection::open: SQLITE_BUSY....Waiting for 300ms...";
  sqlite3_stmt* compiled = nullptr;
  int rc = RunWaitingWhileBusy(kBusyLine, [&] {
    return sqlite3_prepare_v2(m_database, "select type,name,sql from sqlite_master", -1, &compiled, nullptr);
  });
  StatementHandle statement(compiled);
  if (rc != SQLITE_OK) throw SQLException(rc);
  auto metaData = std::make_shared<DatabaseMetaData>();
  auto text = [&statement](int column) {
    const unsigned char* value = sqlite3_column_text(statement.get(), column);
    return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
  };
  while ((rc = RunWaitingWhileBusy(kBusyLine, [&] { return sqlite3_step(statement.get()); })) == SQLITE_ROW) {
    metaData->addObject({text(1), text(0), text(2)});
  }
  if (rc != SQLITE_DONE) throw SQLException(rc);
  m_metaData = std::move(metaData);
}

void Connection::close() {
  if (!m_database) return;
  m_statements->Clear();
  const int rc = sqlite3_close(m_database);
  if (rc != SQLITE_OK) throw SQLException(rc);
  m_database = nullptr;
}

std::shared_ptr<Statement> Connection::createStatement() { return std::make_shared<Statement>(m_database); }

std::shared_ptr<PreparedStatement> Connection::prepareStatement(const char* sql) {
  StatementCache* cache = m_statements.get();
  StatementCache::Slot* slot = sql ? cache->Find(sql) : nullptr;
  if (sqlite3_stmt* cached = slot ? cache->Take(slot) : nullptr) {
    return std::allocate_shared<PreparedStatement>(StatementCache::Allocator<PreparedStatement>(cache), m_database,
                                                   StatementHandle(cached, StatementFinalizer(cache, slot)));
  }
  ++m_compiles;
  sqlite3_stmt* compiled = nullptr;
  const int rc = RunWaitingWhileBusy("Connection::prepareStatement: SQLITE_BUSY....Waiting for 300ms...",
                                     [&] { return sqlite3_prepare_v2(m_database, sql, -1, &compiled, nullptr); });
  StatementHandle statement(compiled);
  if (rc != SQLITE_OK) {
    GetProcessLogger()->Error("Connection::prepareStatement error, retcode: %d", rc);
    throw SQLException(rc);
  }
  // Kept for reuse only when the statement is the whole text, which is what
  // the next Find looks it up by.
  const char* compiledText = compiled ? sqlite3_sql(compiled) : nullptr;
  if (compiledText && std::strcmp(compiledText, sql) == 0) {
    if (!slot) slot = cache->Add(sql, compiled);
    if (slot) {
      statement.release();
      cache->Lend();
      statement = StatementHandle(compiled, StatementFinalizer(cache, slot));
    }
  }
  return std::allocate_shared<PreparedStatement>(StatementCache::Allocator<PreparedStatement>(cache), m_database,
                                                 std::move(statement));
}

int64_t Connection::getLastInsertRowId() const { return m_database ? sqlite3_last_insert_rowid(m_database) : 0; }

int Connection::WaitWhileBusy(const char* busyLine, const std::function<int()>& attempt) {
  int rc = SQLITE_BUSY;
  while (rc == SQLITE_BUSY) {
    ++g_busyWaits;
    if (busyLine) GetProcessLogger()->Debug("%s", busyLine);
    std::function<void()> testWait;
    {
      BusyWaitForTesting& seam = TheBusyWaitForTesting();
      std::lock_guard<std::mutex> lock(seam.mutex);
      testWait = seam.wait;
    }
    if (testWait) {
      testWait();
      rc = attempt();
      continue;
    }
    const auto end = std::chrono::steady_clock::now() + kBusyWaitBound;
    auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kFirstBusyStep);
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= end) break;
      std::this_thread::sleep_for(std::min(step, end - now));
      rc = attempt();
      if (rc != SQLITE_BUSY) break;
      step = std::min<std::chrono::steady_clock::duration>(step * 2, kLongestBusyStep);
    }
  }
  return rc;
}

uint64_t Connection::BusyWaitsSoFar() { return g_busyWaits.load(); }

void Connection::SetBusyWaitForTesting(std::function<void()> wait) {
  BusyWaitForTesting& seam = TheBusyWaitForTesting();
  std::lock_guard<std::mutex> lock(seam.mutex);
  seam.wait = std::move(wait);
}

WriteTransaction::WriteTransaction(Connection& connection) : m_connection(connection) {
  (void)m_connection.prepareStatement("BEGIN IMMEDIATE")->execute();
  m_open = true;
}

WriteTransaction::~WriteTransaction() {
  if (!m_open) return;
  try {
    (void)m_connection.prepareStatement("ROLLBACK")->execute();
  } catch (const SQLException& e) {
    // SQLite has rolled back already when a failure inside ended the
    // transaction; either way nothing of it stays.
    GetProcessLogger()->Debug("WriteTransaction: rollback answered %d", e.getErrorCode());
  }
}

void WriteTransaction::Commit() {
  (void)m_connection.prepareStatement("COMMIT")->execute();
  m_open = false;
}

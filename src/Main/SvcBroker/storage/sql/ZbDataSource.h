// CZbDataSource: the owner of the database file. It checks and upgrades the
// schema once at start-up (Open), then hands out one Connection per thread:
// a thread that touches the database opens its connection when it starts
// (OpenConnection), every database user asks for the calling thread's
// connection (GetConnection), and the thread closes it when it ends
// (CloseConnection).
//
// Any thread may call the connection operations: the map is guarded by
// m_mutex, held only for the map operation and never while SQL runs. Open
// runs on the main thread before any other thread exists.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "storage/sql/Connection.h"
#include "win32/WinTypes.h"

class CZbDataSource {
 public:
  CZbDataSource();
  CZbDataSource(const CZbDataSource&) = delete;
  CZbDataSource& operator=(const CZbDataSource&) = delete;
  ~CZbDataSource();

  // Stores the path, opens a connection on it, creates missing tables,
  // upgrades old ones, and closes it again. False (and logged) when the
  // database cannot be opened or checked; false without a line for a null or
  // empty path.
  //
  // After a failed check the database is unusable, not given up: a thread's
  // OpenConnection or GetConnection checks it again, at most once every
  // retry interval, so a damaged file that is put right or a disk that has
  // space again brings the database back without a restart. A check only
  // reads a file SQLite cannot use, so a damaged database is never written
  // over.
  bool Open(const char* path);

  // Opens the calling thread's connection on the stored path, with
  // synchronous writing off. Throws SQLException when the open fails, or
  // while the database is unusable and its next check is not due or fails
  // (the check's code). A thread that already has a connection keeps it.
  void OpenConnection();

  // The calling thread's connection. For a thread whose OpenConnection
  // failed, its connection once the database can be used again (see Open),
  // else the SQLException that keeps it unusable; SQLException 2 for a
  // thread that never opened one.
  std::shared_ptr<Connection> GetConnection();

  // Closes and forgets the calling thread's connection. A failed close is
  // logged and the connection stays; a thread without one only logs.
  void CloseConnection();

  // True once the check has passed; false while the database is unusable.
  bool IsUsable() const { return m_usable.load(); }

  // The result code of the last failed check (SQLITE_NOTADB for a damaged
  // file, SQLITE_FULL for a full disk...); 0 when none failed.
  int GetLastOpenError() const { return m_lastOpenError.load(); }

  // The shortest time between two checks of an unusable database.
  void SetRetryInterval(DWORD milliseconds) { m_retryInterval.store(milliseconds); }
  static constexpr DWORD kDefaultRetryInterval = 3000;

  // The schema. None of these needs the data source's state; they work on the
  // connection they are given, from one thread.

  // The version recorded for a table; 1 when it has no row or cannot be read.
  static DWORD GetTableVersion(Connection& connection, const char* tableName);
  // Records a table's version; a failure is only logged.
  static void SetTableVersion(Connection& connection, const char* tableName, DWORD version);

  // Each creates its table and records its version; throws SQLException.
  static void CreateVersionTable(Connection& connection);
  static void CreateLoopTable(Connection& connection);
  static void CreateFrameTable(Connection& connection);
  static void CreateSubscriberTable(Connection& connection);
  static void CreateContactTable(Connection& connection);
  static void CreateCommentTable(Connection& connection);
  static void CreateAdFrameTable(Connection& connection);
  static void CreateRequestStashTable(Connection& connection);

  // Brings a version-1 frame table to version 2 (the THUMB_IMAGE_WIDTH
  // column); true when the column was added. Throws SQLException.
  static bool UpgradeFrameTable(Connection& connection);

  // Creates the missing tables, upgrades old ones and compacts the file after
  // an upgrade. Uses the schema list loaded when `connection` was opened.
  // Throws SQLException.
  static void CheckMetadata(Connection& connection);

 private:
  // Checks the database again when it is unusable and the retry interval
  // has passed; true when it is usable (now or already). Only one thread
  // checks at a time: the others find it busy and go on unusable.
  bool CheckAgainIfDue();
  // Opens the thread's connection on a usable database.
  void OpenUsableConnection();
  // Runs the check of Open on m_path; records its result.
  bool Check();

  // Set by Open on the main thread before other threads start; read-only after.
  std::string m_path;

  std::atomic<bool> m_usable{false};
  std::atomic<bool> m_checked{false};  // Open has run its check at least once
  std::atomic<int> m_lastOpenError{0};
  std::atomic<DWORD> m_retryInterval{kDefaultRetryInterval};
  // m_checkMutex is held by the one thread checking an unusable database
  // again, while its SQL runs, and guards m_lastCheck. Never taken with
  // m_mutex held.
  std::mutex m_checkMutex;
  std::chrono::steady_clock::time_point m_lastCheck;
  // Threads whose OpenConnection failed: their GetConnection tries again.
  // Guarded by m_mutex.
  std::set<DWORD> m_waitingThreads;

  // m_mutex guards m_connections: one entry per thread, keyed by its system
  // thread id, each touched only by its own thread.
  std::mutex m_mutex;
  std::map<DWORD, std::shared_ptr<Connection>> m_connections;
};

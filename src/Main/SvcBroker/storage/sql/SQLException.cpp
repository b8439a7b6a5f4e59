/*
 * Turns a SQLite result code into a fixed message and sorts codes into failures of the database
 * itself and all others. An exception gets its message once, when constructed, and log() writes
 * that stored text with the code.
 */
#include "storage/sql/SQLException.h"

#include <sqlite3.h>

#include "base/ProcessLogger.h"

SQLException::SQLException(const char* message) : m_message(message ? message : ""), m_code(0) {}

SQLException::SQLException(int code) : m_message(messageForCode(code)), m_code(code) {}

void SQLException::log() const { GetProcessLogger()->Error("SQLException: %d - %s", m_code, m_message.c_str()); }

const char* SQLException::messageForCode(int code) {
  // Indexed by the SQLite primary result code. The texts are shown to users
  // as they stand (spelling included).
  static const char* const kMessages[] = {
      nullptr,
      "SQL error or missing database",
      "An internal logic error in the database",
      "Access permission denied",
      "Callback routine requested an abort",
      "The database file is locked",
      "A table in the database is locked",
      "A memory allocation failed in the database",
      "Attempt to write a readonly database",
      "Operation terminated by a database interrupt",
      "Some kind of disk I/O error occurred",
      "The database disk image is malformed",
      "Table or record not found",
      "Insertion failed because database is full",
      "Unable to open the database file",
      "Database lock protocol error",
      "Database table is empty",
      "The database schema changed",
      "Too much data for one row of a table",
      "Abort due to contraint violation",
      "Data type mismatch",
      "Library used incorrectly",
      "Uses OS features not supported on host",
      "Authorization denied",
  };
  constexpr int kCount = static_cast<int>(sizeof kMessages / sizeof kMessages[0]);
  // Starting at 1 keeps the null entry at index 0 from being returned. The table has 24 entries,
  // so 23 is the last code with its own text.
  if (code >= 1 && code < kCount) return kMessages[code];
  return "Unknown database error";
}

// Compares the whole value with primary codes, so an extended code such as 261 (5 + 256) is not
// taken for SQLITE_BUSY and gives false. This list is independent of the message table:
// SQLITE_NOTADB (26) counts as a storage failure though its message is "Unknown database error".
bool SQLException::isStorageFailure(int code) {
  switch (code) {
    case SQLITE_INTERNAL:  // the thread has no connection
    case SQLITE_PERM:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_NOTADB:
      return true;
    default:
      return false;
  }
}

// SQLException: every failure of the SQLite layer. It carries the SQLite
// result code (or 0 for the layer's own errors) and a fixed text; the stores
// turn it into a CServiceException with the same code and message, so the
// texts reach users and must not change. A value type: thrown by value,
// caught by const reference.
#pragma once

#include <string>

class SQLException {
 public:
  // The layer's own errors ("Invalid column number", "NULL statement object"): code 0.
  explicit SQLException(const char* message);
  // A SQLite result code; the message is messageForCode(code).
  explicit SQLException(int code);
  SQLException(const SQLException&) = default;
  SQLException& operator=(const SQLException&) = default;

  int getErrorCode() const { return m_code; }
  std::string getMessage() const { return m_message; }

  // One ERROR line "SQLException: %d - %s" through the module's logger.
  void log() const;

  // The fixed text for a SQLite primary result code 1 to 23; "Unknown
  // database error" for any other value (0, 100, 101, extended codes...).
  static const char* messageForCode(int code);

  // Whether a failure with the SQLite result code `code` says the database
  // cannot be used now (a full disk, a damaged or unopenable file, an I/O
  // error, a lock held past the wait, no connection at all) rather than that
  // a statement or its data was refused: the same write may pass once the
  // database is usable again. False for 0, any program code and every other
  // result code. A CServiceException made from a database failure carries
  // the same code.
  static bool isStorageFailure(int code);

 private:
  std::string m_message;
  int m_code;
};

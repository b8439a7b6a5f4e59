#include "storage/sql/SQLException.h"

#include <gtest/gtest.h>

#include "base/LogCapture_test.h"

namespace {

TEST(SQLExceptionTest, ResultCodesGiveTheirFixedMessages) {
  struct Row {
    int code;
    const char* message;
  } const rows[] = {
      {1, "SQL error or missing database"},
      {2, "An internal logic error in the database"},
      {5, "The database file is locked"},
      {11, "The database disk image is malformed"},
      {14, "Unable to open the database file"},
      {19, "Abort due to contraint violation"},
      {21, "Library used incorrectly"},
      {23, "Authorization denied"},
      {0, "Unknown database error"},
      {24, "Unknown database error"},
      {100, "Unknown database error"},
      {101, "Unknown database error"},
      {-1, "Unknown database error"},
      {261, "Unknown database error"},  // an extended code (busy recovery)
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    SQLException e(row.code);
    EXPECT_EQ(e.getErrorCode(), row.code);
    EXPECT_EQ(e.getMessage(), row.message);
  }
}

TEST(SQLExceptionTest, OwnErrorsCarryCodeZeroAndLogOneErrorLine) {
  zbtest::CLogCapture log;
  SQLException own("Invalid column number");
  EXPECT_EQ(own.getErrorCode(), 0);
  SQLException copy(own);
  copy.log();
  SQLException(19).log();
  EXPECT_EQ(log.Lines(), (std::vector<zbtest::CLogCapture::Line>{
                             {ILogger::LevelError, "SQLException: 0 - Invalid column number"},
                             {ILogger::LevelError, "SQLException: 19 - Abort due to contraint violation"},
                         }));
}

// A storage failure may pass once the database is usable again; a statement
// or a value the database refused fails the same way every time, and the
// codes of the program's own errors are never the database's.
TEST(SQLExceptionTest, OnlyFailuresOfTheDatabaseItselfAreStorageFailures) {
  struct Row {
    int code;
    bool storage;
  } const rows[] = {
      {5, true},      // busy past the wait
      {10, true},     // I/O error
      {11, true},     // damaged
      {13, true},     // full disk
      {14, true},     // cannot open
      {26, true},     // not a database
      {0, false},     // the layer's own error
      {1, false},     // a statement the database refused
      {18, false},    // a value too big
      {19, false},    // a constraint
      {20, false},    // a type mismatch
      {1001, false},  // a program code: a loop not stored
      {1101, false},  // a program code: the server could not be reached
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(SQLException::isStorageFailure(row.code), row.storage);
  }
}

}  // namespace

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

}  // namespace

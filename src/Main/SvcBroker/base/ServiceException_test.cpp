/*
 * Pins down what users and log readers see of a CServiceException: the exact message for an id,
 * the composed messages, the printed form and the log line. Wrong argument types are checked while
 * compiling, by the static assertions. The last test covers LoadString, the string-table call that
 * copies into a caller's buffer.
 */
#include "base/ServiceException.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <type_traits>

#include "base/LogCapture_test.h"
#include "win32/StringTable.h"

namespace {

// Compares whole texts, so a change to a table entry, even to its spacing or line ends, fails
// here. Code and id are independent: 0 and 7 come back unchanged, whether or not the id has a
// text.
TEST(ServiceExceptionTest, StringIdsGiveTheirExactMessages) {
  struct Row {
    int code;
    UINT id;
    const char* message;
  } const rows[] = {
      {1001, 101, "The Loop you requested is no longer available"},
      {1003, 106, "Invalid Remote Loop Id"},
      {1011, 142, "The photo you requested may have been deleted.  Please try refreshing the loop"},
      {1021, 103, "Invalid Subscriber Id"},
      {1052, 122, "Invalid Session Key"},
      {1063, 129, "Ad Cache failure"},
      {1110, 123, "This action cannot be performed offline. Make sure you are connected to the Internet."},
      {1124, 138, "Zembla has encountered an error and needs to restart.\r\nRestart Zembla now."},
      {1093, 145,
       "Your disk is running out of space. Zembla requires additional disk space to "
       "perform this operation."},
      {0, 137, "This loop is no longer available."},
      {0, 155, "The maximum loop size has been reached - no more photos may be added to this loop."},
      {7, 104, ""},  // ids without a text give an empty message
      {7, 100, ""},
      {7, 156, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    // `row.id` is a UINT, which selects the constructor that looks the text up.
    CServiceException e(row.code, row.id);
    EXPECT_EQ(e.code, row.code);
    EXPECT_EQ(e.GetMessage(), row.message);
  }
}

// Arguments of the wrong type or order do not compile.
static_assert(!std::is_invocable_v<decltype(&CServiceException::TransportFailure), const char*, int>);
// The number fits the first parameter, but an int does not convert to the std::string that the
// second one takes.
static_assert(!std::is_invocable_v<decltype(&CServiceException::TransportFailure), int, int>);
static_assert(!std::is_invocable_v<decltype(&CServiceException::ServerError), int>);
// SessionFailure takes a single text, so an extra argument is refused.
static_assert(!std::is_invocable_v<decltype(&CServiceException::SessionFailure), const char*, int>);
// The one call that must compile. It shows that ServerError can be invoked this way at all, so the
// refusal of an int above is due to the type.
static_assert(std::is_invocable_v<decltype(&CServiceException::ServerError), std::string>);

// The expected texts show where each argument lands: 12029 and "Cannot connect" end the message as
// "(12029:Cannot connect)". An empty reason leaves its brackets in place, as "()".
TEST(ServiceExceptionTest, ComposedMessagesFormatTheirArguments) {
  struct Row {
    CServiceException exception;
    int code;
    const char* message;
  } const rows[] = {
      {CServiceException::TransportFailure(12029, "Cannot connect"), 1101,
       "Zembla Player cannot communicate with the Zembla Server. Make sure you are connected "
       "to the Internet. If error persists, try again later.\r\n\t(12029:Cannot connect)"},
      {CServiceException::TransportFailure(-1, std::string("reset")), 1101,
       "Zembla Player cannot communicate with the Zembla Server. Make sure you are connected "
       "to the Internet. If error persists, try again later.\r\n\t(-1:reset)"},
      {CServiceException::ServerError("Loop is full"), 1131,
       "The Zembla Server has encountered a problem.\r\n(Loop is full)\r\n\r\nTry again later."},
      {CServiceException::SessionFailure("timed out"), 1132,
       "Zembla has encountered a network problem\r\n(timed out)\r\n\r\nTry again later."},
      // An argument holding format directives is copied, never expanded.
      {CServiceException::SessionFailure("100%s %d"), 1132,
       "Zembla has encountered a network problem\r\n(100%s %d)\r\n\r\nTry again later."},
      {CServiceException::ServerError(""), 1131,
       "The Zembla Server has encountered a problem.\r\n()\r\n\r\nTry again later."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    EXPECT_EQ(row.exception.code, row.code);
    EXPECT_EQ(row.exception.GetMessage(), row.message);
  }
}

// Each of the three lines ends with a newline, the last one included.
TEST(ServiceExceptionTest, PrintWritesThreeLines) {
  std::ostringstream out;
  CServiceException(1021, 103u).Print(out);
  EXPECT_EQ(out.str(), "ServiceException:\n\tError Code: 1021\n\tError Msg : Invalid Subscriber Id\n");
}

// The second row carries %s, %d and %n in its message. They must reach the log unchanged, which
// holds only while the message is an argument of the log call and not its format.
TEST(ServiceExceptionTest, LogWritesOneErrorLineWithTheMessageAsAnArgument) {
  struct Row {
    CServiceException exception;
    const char* line;
  } const rows[] = {
      {CServiceException(1021, 103u), "ServiceException: 1021 - Invalid Subscriber Id"},
      {CServiceException(19, "constraint %s failed at %d%n"), "ServiceException: 19 - constraint %s failed at %d%n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // Made anew for each row, so the list compared below holds that row's line alone. A second
    // line or another level would fail the comparison.
    zbtest::CLogCapture capture;
    row.exception.Log();
    EXPECT_EQ(capture.Lines(), (std::vector<zbtest::CLogCapture::Line>{{ILogger::LevelError, row.line}}));
  }
}

// The size counts the terminating zero: 8 bytes hold 7 characters, so "Ad Cache failure" becomes
// "Ad Cach" and the result is 7.
TEST(StringTableTest, LoadStringTruncatesToTheBuffer) {
  char buffer[8];
  EXPECT_EQ(LoadString(129, buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "Ad Cach");
  // An id without a text returns 0 and also empties the buffer, which still held "Ad Cach" from
  // the call before.
  EXPECT_EQ(LoadString(104, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  // A null buffer gives 0, even for an id that has a text.
  EXPECT_EQ(LoadString(129, nullptr, 8), 0);
}

}  // namespace

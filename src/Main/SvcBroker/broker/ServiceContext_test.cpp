/*
 * Captures what the module logs and compares text, level and order. The objects are made-up
 * addresses, which works because they are printed and not followed.
 */
#include "broker/ServiceContext.h"

#include <gtest/gtest.h>

#include <string>

#include "base/LogCapture_test.h"
#include "win32/Thread.h"

namespace {

TEST(ServiceContext, MethodOpensWithEqualsProcessingAndTheLowHalfOfTheObjectAddress) {
  zbtest::CLogCapture capture;
  // The upper half, 00007F12, is masked away, which leaves ABCD0042 in the log.
  const void* object = reinterpret_cast<const void*>(static_cast<uintptr_t>(0x00007F12ABCD0042ull));

  LogServiceCall("GetAllLoops", object);

  const std::string context =
      "Service context: ThreadId [" + std::to_string(GetCurrentThreadId()) + "], Object [ABCD0042]";
  EXPECT_EQ(capture.Lines(), (std::vector<zbtest::CLogCapture::Line>{
                                 {ILogger::LevelInfo, std::string(52, '=')},
                                 {ILogger::LevelInfo, "Processing GetAllLoops"},
                                 {ILogger::LevelDebug, context},
                             }));
}

TEST(ServiceContext, SmallAddressesArePaddedToEightDigits) {
  zbtest::CLogCapture capture;
  // With %08X, BEEF is filled up with four zeros, so object ids line up.
  LogServiceContext(reinterpret_cast<const void*>(static_cast<uintptr_t>(0xBEEF)));
  ASSERT_EQ(capture.Texts().size(), 1u);
  EXPECT_NE(capture.Texts()[0].find("Object [0000BEEF]"), std::string::npos);
}

}  // namespace

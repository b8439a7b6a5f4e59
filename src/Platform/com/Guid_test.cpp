/*
 * Checks GUID text both ways: upper-case output, lower-case input, and refusal of malformed text
 * without touching the target.
 */
#include "com/Guid.h"

#include <gtest/gtest.h>

namespace {

TEST(GuidTest, RegistryFormRoundTrips) {
  const GUID g = {0x1A2B3C4D, 0x5E6F, 0x7081, {0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8, 0x09}};
  EXPECT_EQ(GuidToString(g), "{1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809}");
  GUID parsed{};
  ASSERT_TRUE(GuidFromString("{1a2b3c4d-5e6f-7081-92a3-b4c5d6e7f809}", parsed));
  EXPECT_EQ(parsed, g);
}

TEST(GuidTest, MalformedTextsAreRefusedAndLeaveTheTargetAlone) {
  // In order: empty, no braces, a non-hex digit in the last byte, a missing dash at the full 38
  // characters, no closing brace.
  for (const char* text : {"", "1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809", "{1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F8G9}",
                           "{1A2B3C4D-5E6F-7081-92A3B4C5D6E7F8090}", "{1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809"}) {
    SCOPED_TRACE(text);
    GUID g = GUID_NULL;
    EXPECT_FALSE(GuidFromString(text, g));
    EXPECT_EQ(g, GUID_NULL);
  }
}

}  // namespace

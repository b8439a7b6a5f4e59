/*
 * Checks the UTF-8 and UTF-16 conversions against tables of paired texts: valid ones in both
 * directions and through a BSTR, malformed UTF-8 from the narrow side. Unpaired surrogates have
 * their own test, and SCOPED_TRACE names the table row that fails.
 */
#include "com/TextConversion.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

TEST(TextConversionTest, ValidTextRoundTrips) {
  const Case cases[] = {
      {"empty", "", u""},
      {"ascii", "Loop 1", u"Loop 1"},
      {"two byte", "caf\xC3\xA9", u"caf\u00E9"},
      {"three byte", "\xE2\x82\xAC", u"\u20AC"},
      {"non-BMP", "\xF0\x9F\x98\x80", std::u16string{0xD83D, 0xDE00}},
      {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    BSTR b = Utf8ToBstr(c.utf8);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::u16string(b, SysStringLen(b)), c.utf16);
    EXPECT_EQ(BstrToUtf8(b), c.utf8);
    SysFreeString(b);
  }
}

TEST(TextConversionTest, InvalidUtf8BecomesReplacementCharacters) {
  // The number of U+FFFD follows the maximal invalid subparts: E2 82 is a valid beginning and
  // yields one, while ED admits only 80 to 9F next, so ED A0 80 yields one per byte, three in all.
  const Case cases[] = {
      {"lone continuation", "a\x80z", u"a\uFFFDz"},
      {"truncated at end", "a\xE2\x82", u"a\uFFFD"},
      {"truncated before ascii", "\xE2\x82z", u"\uFFFDz"},
      {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead", "\xF5\xFF", u"\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
  }
}

TEST(TextConversionTest, UnpairedSurrogatesBecomeReplacementCharacters) {
  // The expected literal is split because the hex escape would otherwise take the following a as
  // another digit.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD800, u'a'}),
            "\xEF\xBF\xBD"
            "a");
  EXPECT_EQ(Utf16ToUtf8(std::u16string{u'a', 0xDC00}), "a\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xDE00, 0xD83D}), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(BstrToUtf8(nullptr), "");
}

}  // namespace

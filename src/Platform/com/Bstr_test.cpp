/*
 * Checks the BSTR functions and their owning wrapper together: null against empty, lengths in
 * bytes and characters, and who owns a block after a copy, move, detach or attach.
 */
#include "com/Bstr.h"

#include <gtest/gtest.h>

#include "com/TextConversion.h"

namespace {

TEST(BstrTest, NullAndEmptyStayDistinct) {
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_FALSE(BstrEquals(empty, nullptr));
  EXPECT_TRUE(BstrEquals(nullptr, nullptr));
  SysFreeString(empty);
  SysFreeString(nullptr);

  const _bstr_t null;
  const _bstr_t copyOfNull(null);
  EXPECT_TRUE(copyOfNull.IsNull());
  const _bstr_t copyOfEmpty(_bstr_t::Empty());
  EXPECT_FALSE(copyOfEmpty.IsNull());
  EXPECT_NE(null, copyOfEmpty);

  // Empty texts share one block: freeing it, as any owner of an empty text
  // does, leaves it whole for the next, and a copy is the caller's own.
  for (int i = 0; i < 2; ++i) {
    _bstr_t shared = _bstr_t::Empty();
    BSTR own = shared.Copy();
    EXPECT_NE(own, shared.GetBSTR());
    SysFreeString(own);
    // Detach leaves the wrapper null, so its destructor does not free the text a second time.
    SysFreeString(shared.Detach());
  }
  const _bstr_t after = _bstr_t::Empty();
  EXPECT_EQ(after.length(), 0u);
  EXPECT_EQ(after.GetBSTR()[0], 0);
  EXPECT_EQ(after, copyOfEmpty);
}

TEST(BstrTest, LengthsCountCharactersAndBytesIncludingEmbeddedNuls) {
  const char16_t text[] = {u'a', 0, u'b'};
  BSTR b = SysAllocStringLen(text, 3);
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(SysStringByteLen(b), 6u);
  EXPECT_EQ(b[3], 0);  // terminated for readers of C strings
  const _bstr_t copy = _bstr_t::FromBstr(b);
  EXPECT_EQ(copy.length(), 3u);
  EXPECT_TRUE(BstrEquals(copy.GetBSTR(), b));
  SysFreeString(b);

  BSTR odd = SysAllocStringByteLen("abc", 3);
  EXPECT_EQ(SysStringByteLen(odd), 3u);
  EXPECT_EQ(SysStringLen(odd), 1u);
  SysFreeString(odd);

  // The length limit refuses this before any multiplication, so the test does not depend on how
  // much memory is free.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(BstrTest, WrapperCopiesDeeplyAndMovesOwnership) {
  _bstr_t a(std::string_view("héllo"));
  _bstr_t b(a);
  // Different addresses with equal text show that the copy has a block of its own.
  EXPECT_NE(a.GetBSTR(), b.GetBSTR());
  EXPECT_EQ(a, b);
  EXPECT_EQ(b.ToUtf8(), "héllo");
  _bstr_t c(std::move(a));
  EXPECT_TRUE(a.IsNull());
  EXPECT_EQ(c, b);
  c = c;
  EXPECT_EQ(c, b);
  // Until Attach takes it back, raw belongs to the test alone; getting the same address afterwards
  // shows that nothing was copied.
  BSTR raw = c.Detach();
  EXPECT_TRUE(c.IsNull());
  c.Attach(raw);
  EXPECT_EQ(c.GetBSTR(), raw);
}

}  // namespace

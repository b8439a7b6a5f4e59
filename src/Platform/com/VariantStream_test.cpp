/*
 * Checks the persisted form of a VARIANT through in-memory streams: round trips, the exact bytes
 * of a text, truncated input and malformed input. Persist captures the bytes a write produces, and
 * StreamOf wraps bytes in a fresh stream, so reading does not depend on where writing left the
 * position.
 */
#include "com/VariantStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "com/ComPtr.h"
#include "com/MemoryStream.h"

namespace {

ComPtr<IStream> StreamOf(const std::vector<BYTE>& bytes) {
  ComPtr<IStream> stream;
  EXPECT_EQ(CMemoryStream::Create(bytes.data(), static_cast<ULONG>(bytes.size()), stream.ReleaseAndGetAddressOf()),
            S_OK);
  return stream;
}

std::vector<BYTE> Persist(const VARIANT& value) {
  ComPtr<IStream> stream = StreamOf({});
  EXPECT_EQ(WriteVariantToStream(stream.Get(), value), S_OK);
  // Returns a copy of the bytes, since the local reference to the stream is released on return.
  return *MemoryStreamBytes(stream.Get());
}

_variant_t Make(VARTYPE vt, LONGLONG bits) {
  _variant_t v;
  v.vt = vt;
  v.llVal = bits;
  return v;
}

_variant_t MakeText(const char16_t* text, UINT length) {
  _variant_t v;
  v.vt = VT_BSTR;
  // A null pointer makes a null BSTR, while u"" makes an allocated one of length 0; the rows below
  // need both.
  v.bstrVal = text == nullptr ? nullptr : SysAllocStringLen(text, length);
  return v;
}

TEST(VariantStreamTest, ValuesRoundTripWithTheirTypes) {
  struct Row {
    const char* name;
    _variant_t value;
    size_t size;
  };
  // Sizes include the 2 type bytes. The empty text takes 2 + 4 + 2 = 8; the non-BMP one has three
  // UTF-16 units plus the terminator, so 2 + 4 + 8 = 14.
  const Row rows[] = {
      {"empty", Make(VT_EMPTY, 0), 2},
      {"null", Make(VT_NULL, 0), 2},
      {"I2", Make(VT_I2, 0xFFFF), 4},
      {"I4", Make(VT_I4, 0x80000001), 6},
      {"UI4", Make(VT_UI4, 0xFFFFFFFF), 6},
      {"BOOL", Make(VT_BOOL, 0xFFFF), 4},
      {"ERROR", Make(VT_ERROR, 0x8007000E), 6},
      {"I8", Make(VT_I8, 0x0102030405060708), 10},
      {"null text", MakeText(nullptr, 0), 6},
      {"empty text", MakeText(u"", 0), 8},
      {"non-BMP text", MakeText(u"a\U0001F600", 3), 14},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<BYTE> bytes = Persist(row.value);
    EXPECT_EQ(bytes.size(), row.size);
    ComPtr<IStream> stream = StreamOf(bytes);
    _variant_t read;
    ASSERT_EQ(ReadVariantFromStream(stream.Get(), &read), S_OK);
    EXPECT_EQ(read.vt, row.value.vt);
    if (row.value.vt == VT_BSTR) {
      // Compared apart from the contents, so that a null text coming back as an empty one is
      // noticed.
      EXPECT_EQ(read.bstrVal == nullptr, row.value.bstrVal == nullptr);
      EXPECT_TRUE(BstrEquals(read.bstrVal, row.value.bstrVal));
    } else {
      // Only the persisted value bytes are compared: 4 for I4, none for the empty and null types.
      EXPECT_EQ(std::memcmp(&read.llVal, &row.value.llVal, row.size - 2), 0);
    }
  }
}

TEST(VariantStreamTest, TextLayoutIsCountThenTerminatedCharacters) {
  const std::vector<BYTE> expected = {VT_BSTR, 0, 4, 0, 0, 0, 'a', 0, 0, 0};
  EXPECT_EQ(Persist(MakeText(u"a", 1)), expected);
}

TEST(VariantStreamTest, EveryTruncationFailsAndLeavesTheValueEmpty) {
  // The whole is 2 + 4 + 8 = 14 bytes, so the cuts from 0 to 13 fall in the type, the count and
  // the characters.
  const std::vector<BYTE> whole = Persist(MakeText(u"abc", 3));
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    ComPtr<IStream> stream = StreamOf(std::vector<BYTE>(whole.begin(), whole.begin() + cut));
    // Starts with a text, so a failure that kept the old value would show.
    _variant_t read = MakeText(u"previous", 8);
    EXPECT_EQ(ReadVariantFromStream(stream.Get(), &read), STG_E_READFAULT);
    EXPECT_EQ(read.vt, VT_EMPTY);
  }
}

TEST(VariantStreamTest, MalformedContentIsRefused) {
  struct Row {
    const char* name;
    std::vector<BYTE> bytes;
    HRESULT expected;
  };
  // The huge length, 0xFFFFFFF0, is even and passes the parity check; the read then fails because
  // only two bytes follow. The array type is 0x200C, VT_ARRAY with VT_VARIANT.
  const Row rows[] = {
      {"huge text length", {VT_BSTR, 0, 0xF0, 0xFF, 0xFF, 0xFF, 'a', 0}, STG_E_READFAULT},
      {"odd text length", {VT_BSTR, 0, 3, 0, 0, 0, 'a', 0, 0}, STG_E_DOCFILECORRUPT},
      {"unknown type", {0x34, 0x12, 0, 0}, DISP_E_BADVARTYPE},
      {"array type", {0x0C, 0x20, 0, 0}, DISP_E_BADVARTYPE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ComPtr<IStream> stream = StreamOf(row.bytes);
    _variant_t read;
    EXPECT_EQ(ReadVariantFromStream(stream.Get(), &read), row.expected);
    EXPECT_EQ(read.vt, VT_EMPTY);
  }
  ComPtr<IStream> stream = StreamOf({});
  // The writer refuses by type alone, so a null interface is enough here.
  EXPECT_EQ(WriteVariantToStream(stream.Get(), Make(VT_UNKNOWN, 0)), DISP_E_BADVARTYPE);
}

}  // namespace

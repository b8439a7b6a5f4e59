/*
 * Drives CMemoryStream through the IStream interface: reading and writing with a shared position,
 * gaps, refused seeks and interface queries. Each test makes its own stream, so positions don't
 * carry over from one to another.
 */
#include "com/MemoryStream.h"

#include <gtest/gtest.h>

#include "com/ComPtr.h"

namespace {

ComPtr<IStream> NewStream(const void* data = nullptr, ULONG size = 0) {
  ComPtr<IStream> stream;
  EXPECT_EQ(CMemoryStream::Create(data, size, stream.ReleaseAndGetAddressOf()), S_OK);
  return stream;
}

// Expects the seek to succeed and returns the new position, counted from the start. A move of 0
// from STREAM_SEEK_CUR reads the position without changing it.
ULONGLONG SeekTo(IStream* stream, LONGLONG move, DWORD origin) {
  ULARGE_INTEGER position = {0};
  EXPECT_EQ(stream->Seek(LARGE_INTEGER{move}, origin, &position), S_OK);
  return position.QuadPart;
}

TEST(MemoryStreamTest, WritesReadBackAfterSeeking) {
  ComPtr<IStream> stream = NewStream();
  ULONG written = 0;
  ASSERT_EQ(stream->Write("abcdef", 6, &written), S_OK);
  EXPECT_EQ(written, 6u);
  EXPECT_EQ(SeekTo(stream.Get(), 2, STREAM_SEEK_SET), 2u);
  // Relative to the position 2 just set, giving 3, so the read below gets bytes 3 to 5, "def".
  EXPECT_EQ(SeekTo(stream.Get(), 1, STREAM_SEEK_CUR), 3u);
  char buffer[8] = {};
  ULONG read = 0;
  ASSERT_EQ(stream->Read(buffer, sizeof(buffer), &read), S_OK);
  EXPECT_EQ(read, 3u);  // short at the end, still S_OK
  EXPECT_EQ(std::string(buffer, read), "def");
  EXPECT_EQ(stream->Read(buffer, 1, &read), S_OK);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(SeekTo(stream.Get(), -1, STREAM_SEEK_END), 5u);

  STATSTG stat = {};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 6u);
}

// Two bytes, then a write at 4: offsets 2 and 3 were never written and must read as zero.
TEST(MemoryStreamTest, WritingPastTheEndFillsTheGapWithZeros) {
  ComPtr<IStream> stream = NewStream("ab", 2);
  EXPECT_EQ(SeekTo(stream.Get(), 4, STREAM_SEEK_SET), 4u);
  ASSERT_EQ(stream->Write("z", 1, nullptr), S_OK);
  const std::vector<BYTE> expected = {'a', 'b', 0, 0, 'z'};
  EXPECT_EQ(*MemoryStreamBytes(stream.Get()), expected);
}

TEST(MemoryStreamTest, SeekingBeforeTheStartFailsAndKeepsThePosition) {
  ComPtr<IStream> stream = NewStream("abc", 3);
  EXPECT_EQ(SeekTo(stream.Get(), 1, STREAM_SEEK_SET), 1u);
  // From position 1 a move of -2 would give -1.
  EXPECT_EQ(stream->Seek(LARGE_INTEGER{-2}, STREAM_SEEK_CUR, nullptr), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Seek(LARGE_INTEGER{0}, 7, nullptr), STG_E_INVALIDFUNCTION);
  // Still 1 after both a negative target and an unknown origin.
  EXPECT_EQ(SeekTo(stream.Get(), 0, STREAM_SEEK_CUR), 1u);
}

TEST(MemoryStreamTest, AnswersForItsInterfacesOnly) {
  ComPtr<IStream> stream = NewStream();
  void* object = nullptr;
  ASSERT_EQ(stream->QueryInterface(uuidof<ISequentialStream>(), &object), S_OK);
  // Gives back the reference the successful query added.
  static_cast<IUnknown*>(object)->Release();
  const IID other = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  EXPECT_EQ(stream->QueryInterface(other, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
}

}  // namespace

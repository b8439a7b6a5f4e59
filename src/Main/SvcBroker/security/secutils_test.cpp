/*
 * Checks the base64 encoder and decoder on padding, size limits and malformed text. Encoding goes
 * through a helper that copies the result at once, because the encoder returns a per-thread buffer
 * that its next call overwrites. Decoding is judged on three separate results: the bytes written,
 * the count returned and the error flag.
 */
#include "security/secutils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "security/secclient.h"

namespace {

std::string Encode(const std::string& bytes) {
  int length = static_cast<int>(bytes.size());
  const char* text = EncodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()), &length);
  // '<' is outside the base64 alphabet, so this text cannot be mistaken for a real encoding.
  if (!text) return "<null>";
  EXPECT_EQ(static_cast<size_t>(length), std::string(text).size());
  return text;
}

TEST(SecUtilsTest, EncodeWritesStandardBase64WithPadding) {
  // The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, which covers both
  // non-alphanumeric characters. A null text means only the length is checked.
  struct Row {
    std::string bytes;
    const char* text;
  } const rows[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
      {std::string(20, '\0'), "AAAAAAAAAAAAAAAAAAAAAAAAAAA="},
      {std::string(93, 'a'), nullptr},  // exactly 124 characters: fits
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes.size());
    const std::string text = Encode(row.bytes);
    if (row.text) {
      EXPECT_EQ(text, row.text);
    } else {
      EXPECT_EQ(text.size(), 124u);
    }
  }
}

TEST(SecUtilsTest, EncodeRefusesWhatDoesNotFitTheBuffer) {
  // (94 + 2) / 3 * 4 = 128 exceeds the limit of 126, whereas 93 bytes give 31 * 4 = 124.
  std::string bytes(94, 'a');  // 128 characters
  int length = static_cast<int>(bytes.size());
  EXPECT_EQ(EncodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()), &length), nullptr);
  // A refusal must leave the caller's length alone.
  EXPECT_EQ(length, 94);
  EXPECT_EQ(EncodeBase64(nullptr, &length), nullptr);
}

TEST(SecUtilsTest, EachThreadEncodesIntoItsOwnBuffer) {
  const unsigned char a[] = "aaa";
  int length = 3;
  const char* mine = EncodeBase64(a, &length);
  std::string theirs;
  std::thread([&] {
    const unsigned char b[] = "bbb";
    int n = 3;
    // Copied into a string inside the thread, since the thread's buffer ends with it.
    theirs = EncodeBase64(b, &n);
  }).join();
  // Read only after the other thread has encoded: with a shared buffer this would now show "YmJi".
  EXPECT_STREQ(mine, "YWFh");
  EXPECT_EQ(theirs, "YmJi");
}

TEST(SecUtilsTest, DecodeCountsBytesAndFlagsMalformedTexts) {
  struct Row {
    const char* text;
    std::string bytes;  // what the destination holds afterwards
    // Counts the bytes the text decodes to. In "Z\nm9v" the line break counts as six zero bits, so
    // Z, break, m, 9 give 64 09 bd, and the final v opens a group that never ends, hence the
    // error.
    size_t count;
    bool error;
  } const rows[] = {
      {"Zm9v", "foo", 3, false},
      {"Zm8=", "fo", 2, false},
      {"Zg==", "f", 1, false},
      {"Zg==Zm9v", "f", 1, false},  // padding ends the data
      {"Zm9vYg", "foob", 4, true},  // ends inside a group
      {"Zm9", "fo", 2, true},
      {"Z===", "", 0, true},   // padding in the second place
      {"=Zm9", "", 0, true},   // padding in the first place
      {"Zm=v", "f", 1, true},  // single "=" in the third place
      {"Zm=", "f", 1, true},
      {"Z\nm9v", "\x64\x09\xbd", 3, true},  // the line break takes a place
      {"Zm\x01v", std::string("f\x60\x2f", 3), 3, false},
      {"", "", 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    unsigned char out[16] = {0};
    // Starts as the opposite of the expected value, so the row fails if the decoder does not write
    // the flag.
    bool error = !row.error;
    EXPECT_EQ(DecodeBase64(row.text, out, sizeof(out), &error), row.count);
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), row.bytes.size()), row.bytes);
  }
}

TEST(SecUtilsTest, DecodeNeverWritesPastTheCapacity) {
  unsigned char out[8];
  // The 0xEE filler makes a write beyond the four allowed bytes visible in out[4] and out[5].
  std::memset(out, 0xEE, sizeof(out));
  bool error = false;
  // 6 bytes of text, room for 4.
  EXPECT_EQ(DecodeBase64("Zm9vYmFy", out, 4, &error), 6u);
  EXPECT_TRUE(error);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "foob");
  EXPECT_EQ(out[4], 0xEE);
  EXPECT_EQ(out[5], 0xEE);
}

}  // namespace

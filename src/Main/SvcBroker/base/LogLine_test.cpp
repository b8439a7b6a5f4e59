#include "base/LogLine.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// The message part of a line formatted at level INFO: what follows the head
// (whose columns the file logger's tests check).
ZB_PRINTF_FORMAT(1, 2) std::string Message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const CLogLine line("INFO   ", format, args);
  va_end(args);
  const std::string text(line.Data(), line.Size());
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const size_t head = text.find(" INFO    ");
  EXPECT_NE(head, std::string::npos) << text;
  return text.substr(head + 9, text.size() - head - 10);
}

// What printf makes of the same format and arguments.
ZB_PRINTF_FORMAT(1, 2) std::string Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.pop_back();
  return text;
}

// Every conversion gives the text printf gives, whether the logger writes it
// itself or leaves it to the C library.
#define EXPECT_AS_PRINTF(...)                             \
  do {                                                    \
    SCOPED_TRACE(#__VA_ARGS__);                           \
    EXPECT_EQ(Message(__VA_ARGS__), Printf(__VA_ARGS__)); \
  } while (0)

TEST(LogLineTest, MessagesReadAsPrintfWritesThem) {
  const std::string longText(3000, 'y');
  // Through a volatile, so the build does not flag the null it can see.
  const char* volatile noText = nullptr;
  EXPECT_AS_PRINTF("plain text");
  EXPECT_AS_PRINTF("%s", "");
  EXPECT_AS_PRINTF("Replicated item %d of loop %s", 42, "holiday-2026");
  EXPECT_AS_PRINTF("%d %i %d %d", 0, -7, INT_MAX, INT_MIN);
  EXPECT_AS_PRINTF("%u %u", 0u, UINT_MAX);
  EXPECT_AS_PRINTF("%d %d %d %d %d %d %d", 9, 10, 99, 100, 101, 1000000, -4294967);
  EXPECT_AS_PRINTF("%ld %li %lu", LONG_MIN, LONG_MAX, ULONG_MAX);
  EXPECT_AS_PRINTF("%lld %llu", LLONG_MIN, ULLONG_MAX);
  EXPECT_AS_PRINTF("%zu %zd", SIZE_MAX, static_cast<ssize_t>(-3));
  EXPECT_AS_PRINTF("%c%c%%%c", 'a', '%', 0xe9);
  EXPECT_AS_PRINTF("%s|%s|%s|%s|%s|%s|%s|%s|%s|%s", "a", "ab", "abc", "abcd", "abcde", "abcdefg", "abcdefgh",
                   "abcdefghijklmno", "abcdefghijklmnop", "abcdefghijklmnopq");
  EXPECT_AS_PRINTF("a%sab%sabc%sabcd%sabcdefgh%sabcdefghijklmnop%sabcdefghijklmnopq", "", "", "", "", "", "");
  EXPECT_AS_PRINTF("%s", "100%s %d %n %%");  // directives in an argument are text
  EXPECT_AS_PRINTF("null text: %s", noText);
  // Conversions the C library formats.
  EXPECT_AS_PRINTF("%08X %x %.1f %5d|%-5s|%+d", 0xbeefu, 255u, 5.0, 42, "ab", 3);
  EXPECT_AS_PRINTF("%hd %hhu %p %e %g %o", short{-2}, static_cast<unsigned char>(300), static_cast<void*>(nullptr), 1.5,
                   0.25, 8u);
  EXPECT_AS_PRINTF("%.3s|%10s", "abcdef", "right");
  EXPECT_AS_PRINTF("%s and %d after a long one", longText.c_str(), 7);
  EXPECT_AS_PRINTF("%s %.1f", longText.c_str(), 2.0);
  EXPECT_AS_PRINTF("%s%s%s%s%s%s%s%s", longText.c_str(), longText.c_str(), longText.c_str(), longText.c_str(),
                   longText.c_str(), longText.c_str(), longText.c_str(), "end");
}

}  // namespace

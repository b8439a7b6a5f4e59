#include "base/LogLine.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "win32/Thread.h"

namespace {

// Level names are 7 characters; a longer one is cut here rather than allowed
// to crowd out the message.
constexpr size_t kLongestLevelName = 16;

// "MM/DD/YYYY hh:mm:ss  <thread id> <level name> " for one second, one level
// and one thread. A line's head is then one copy of a fixed size, which the
// compiler inlines; a change of level only swaps the name.
struct LineHead {
  time_t second = -1;
  size_t prefixLength = 0;          // up to the level name
  const char* levelName = nullptr;  // one of GetLevelName's constant texts
  size_t length = 0;
  char text[64] = {};
};

const LineHead& CurrentHead(const char* levelName) {
  thread_local LineHead cached;
  const time_t now = ::time(nullptr);
  if (now != cached.second) {
    std::tm local{};
    ::localtime_r(&now, &local);
    const int length = std::snprintf(cached.text, sizeof cached.text, "%02d/%02d/%02d %02d:%02d:%02d  %d ",
                                     local.tm_mon + 1, local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min,
                                     local.tm_sec, static_cast<int>(GetCurrentThreadId()));
    // Real dates and thread ids take at most 33 characters; anything longer
    // is cut so that the name and its blank still fit.
    constexpr size_t kLongestPrefix = sizeof cached.text - kLongestLevelName - 1;
    cached.prefixLength = length > 0 ? std::min(static_cast<size_t>(length), kLongestPrefix) : 0;
    cached.second = now;
    cached.levelName = nullptr;
  }
  if (levelName != cached.levelName) {
    const size_t nameLength = ::strnlen(levelName, kLongestLevelName);
    std::memcpy(cached.text + cached.prefixLength, levelName, nameLength);
    cached.text[cached.prefixLength + nameLength] = ' ';
    cached.length = cached.prefixLength + nameLength + 1;
    cached.levelName = levelName;
  }
  return cached;
}

// Copies `length` bytes, sizeof(Word) to 2 * sizeof(Word), as two words that
// may overlap.
template <class Word>
void CopyAsTwoWords(char* out, const char* in, size_t length) {
  Word first, last;
  std::memcpy(&first, in, sizeof first);
  std::memcpy(&last, in + length - sizeof last, sizeof last);
  std::memcpy(out, &first, sizeof first);
  std::memcpy(out + length - sizeof last, &last, sizeof last);
}

// Copies `length` bytes. Most copies in a line are a few bytes long, and
// these stay inline instead of calling the C library.
inline void CopyBytes(char* out, const char* in, size_t length) {
  if (length > 16) {
    std::memcpy(out, in, length);
  } else if (length >= 8) {
    CopyAsTwoWords<uint64_t>(out, in, length);
  } else if (length >= 4) {
    CopyAsTwoWords<uint32_t>(out, in, length);
  } else if (length > 0) {
    out[0] = in[0];
    out[length / 2] = in[length / 2];
    out[length - 1] = in[length - 1];
  }
}

// Writes `value` in decimal at `out`, which has room for `end - out` bytes.
// Returns the end of the digits, or nullptr when they do not fit.
char* PutDecimal(char* out, char* end, unsigned long long value, bool negative) {
  char digits[24];
  char* first = digits + sizeof digits;
  // Most values fit 32 bits, whose division by 10 is the cheaper one.
  while (value > UINT32_MAX) {
    *--first = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  // Two digits per division: each division waits for the one before it.
  static const char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  auto small = static_cast<uint32_t>(value);
  while (small >= 100) {
    first -= 2;
    std::memcpy(first, kPairs + 2 * (small % 100), 2);
    small /= 100;
  }
  if (small >= 10) {
    first -= 2;
    std::memcpy(first, kPairs + 2 * small, 2);
  } else {
    *--first = static_cast<char>('0' + small);
  }
  if (negative) *--first = '-';
  const size_t length = static_cast<size_t>(digits + sizeof digits - first);
  if (length > static_cast<size_t>(end - out)) return nullptr;
  CopyBytes(out, first, length);
  return out + length;
}

char* PutSigned(char* out, char* end, long long value) {
  // Negated as unsigned, which also holds the most negative value.
  const unsigned long long magnitude =
      value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  return PutDecimal(out, end, magnitude, value < 0);
}

// vsnprintf costs the caller more than the rest of a log call together, and
// log formats use a handful of conversions. This writes the message itself
// when every conversion is %s, %c, %d, %i or %u (bare, or with l, ll or z) or
// %%, with the same output as printf. Returns the end of the message, or
// nullptr when the format holds anything else (a flag, width or precision,
// another conversion) or the message does not fit before `end`; `args` is
// then partly read, and the caller formats again from a copy.
char* FormatCommon(char* out, char* end, const char* format, va_list args) {
  for (const char* f = format;; ++f) {
    // The text up to the next conversion, in one copy.
    const char* percent = ::strchrnul(f, '%');
    const size_t run = static_cast<size_t>(percent - f);
    if (run > static_cast<size_t>(end - out)) return nullptr;
    CopyBytes(out, f, run);
    out += run;
    if (*percent == '\0') return out;
    f = percent + 1;
    enum { kInt, kLong, kLongLong, kSize } size = kInt;
    if (*f == 'l') {
      ++f;
      size = kLong;
      if (*f == 'l') {
        ++f;
        size = kLongLong;
      }
    } else if (*f == 'z') {
      ++f;
      size = kSize;
    }
    switch (*f) {
      case 'd':
      case 'i':
        switch (size) {
          case kInt:
            out = PutSigned(out, end, va_arg(args, int));
            break;
          case kLong:
            out = PutSigned(out, end, va_arg(args, long));
            break;
          case kLongLong:
            out = PutSigned(out, end, va_arg(args, long long));
            break;
          case kSize:
            out = PutSigned(out, end, va_arg(args, ssize_t));
            break;
        }
        break;
      case 'u':
        switch (size) {
          case kInt:
            out = PutDecimal(out, end, va_arg(args, unsigned), false);
            break;
          case kLong:
            out = PutDecimal(out, end, va_arg(args, unsigned long), false);
            break;
          case kLongLong:
            out = PutDecimal(out, end, va_arg(args, unsigned long long), false);
            break;
          case kSize:
            out = PutDecimal(out, end, va_arg(args, size_t), false);
            break;
        }
        break;
      case 's': {
        if (size != kInt) return nullptr;
        const char* text = va_arg(args, const char*);
        if (text == nullptr) text = "(null)";  // as the C library prints it
        const size_t length = std::strlen(text);
        if (length > static_cast<size_t>(end - out)) return nullptr;
        CopyBytes(out, text, length);
        out += length;
        break;
      }
      case 'c':
        if (size != kInt || out == end) return nullptr;
        *out++ = static_cast<char>(static_cast<unsigned char>(va_arg(args, int)));
        break;
      case '%':
        if (size != kInt || out == end) return nullptr;
        *out++ = '%';
        break;
      default:
        return nullptr;
    }
    if (out == nullptr) return nullptr;
  }
}

}  // namespace

CLogLine::CLogLine(const char* levelName, const char* format, va_list args) {
  static_assert(sizeof LineHead::text < kStackBytes / 2, "a head leaves most of the line to the message");
  const LineHead& cached = CurrentHead(levelName);
  std::memcpy(m_stack, cached.text, sizeof cached.text);
  const size_t head = cached.length;

  va_list again;
  va_copy(again, args);
  // One byte stays free for the line end.
  char* end = FormatCommon(m_stack + head, m_stack + kStackBytes - 1, format, again);
  va_end(again);
  if (end != nullptr) {
    *end++ = '\n';
    m_size = static_cast<size_t>(end - m_stack);
    return;
  }

  va_copy(again, args);
  const int formatted = std::vsnprintf(m_stack + head, kStackBytes - head, format, args);
  if (formatted >= 0) {
    const size_t length = head + static_cast<size_t>(formatted) + 1;
    if (length > kStackBytes) {
      // The last byte takes the terminating NUL until the line end replaces it.
      m_heap.reset(new (std::nothrow) char[length]);
      m_data = m_heap.get();
      if (m_data != nullptr) {
        std::memcpy(m_data, m_stack, head);
        std::vsnprintf(m_data + head, length - head, format, again);
      }
    }
    if (m_data != nullptr) {
      m_data[length - 1] = '\n';
      m_size = length;
    }
  }
  va_end(again);
}

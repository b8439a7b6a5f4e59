#include "security/secutils.h"

#include "security/secclient.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One output buffer per thread: the two threads that sign requests each get
// their own, so a digest is never overwritten by the other thread's.
struct Buffer64 {
  char text[ZBS_BASE64_MAX_TEXT + 1];
  bool locked;
};
thread_local Buffer64 _buffer64 = {{0}, false};

// The value of a base64 character, or -1 for any other character.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

char* EncodeBase64(const unsigned char* data, int* length) {
  if (!data || !length || *length < 0) {
    return ZBS_REPORT("data && length && *length >= 0"), nullptr;
  }
  if (_buffer64.locked) return ZBS_REPORT("!_buffer64.locked"), nullptr;
  const size_t in = static_cast<size_t>(*length);
  if ((in + 2) / 3 * 4 > ZBS_BASE64_MAX_TEXT) {
    return ZBS_REPORT("(len + 2) / 3 * 4 <= ZBS_BASE64_MAX_TEXT"), nullptr;
  }
  _buffer64.locked = true;
  char* out = _buffer64.text;
  size_t i = 0;
  for (; i + 3 <= in; i += 3) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = kAlphabet[v & 63];
  }
  if (in - i == 1) {
    const unsigned v = data[i] << 16;
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = '=';
    *out++ = '=';
  } else if (in - i == 2) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = '=';
  }
  *out = '\0';
  *length = static_cast<int>(out - _buffer64.text);
  _buffer64.locked = false;
  return _buffer64.text;
}

size_t DecodeBase64(const char* text, unsigned char* dst, size_t capacity, bool* error) {
  bool failed = false;
  size_t decoded = 0;
  if (!text) {
    if (error) *error = true;
    return 0;
  }
  // Each place of a group completes at most one byte; bytes are written as
  // they complete, so nothing partial ever lands in the destination.
  unsigned bits = 0;
  int place = 0;
  auto emit = [&](unsigned byte) {
    if (dst && decoded < capacity) dst[decoded] = static_cast<unsigned char>(byte);
    ++decoded;
  };
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  for (; *p; ++p) {
    if (*p == '=') {
      // Padding ends the data. "==" may start in the third place, a single
      // "=" only in the fourth.
      if (place < 2 || (place == 2 && p[1] != '=')) failed = true;
      place = 0;
      break;
    }
    const int value = Base64Value(*p);
    bits = (bits << 6) | static_cast<unsigned>(value < 0 ? 0 : value);
    switch (place) {
      case 1:
        emit((bits >> 4) & 0xFF);
        break;
      case 2:
        emit((bits >> 2) & 0xFF);
        break;
      case 3:
        emit(bits & 0xFF);
        break;
      default:
        break;
    }
    place = (place + 1) % 4;
  }
  if (place != 0) failed = true;
  if (decoded > capacity) failed = true;
  if (error) *error = failed;
  return decoded;
}

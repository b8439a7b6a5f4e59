#include "com/TextConversion.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Texts up to this many code units are converted through a buffer on the
// stack in one pass; longer ones are measured first and written in place.
constexpr size_t kStackUnits = 256;

// One UTF-8 byte yields at most one UTF-16 unit (a four-byte sequence yields
// two), and one UTF-16 unit at most three UTF-8 bytes (a pair yields four).
constexpr size_t kMaxUtf8BytesPerUnit = 3;

// ASCII, most of every text the program handles, is copied eight bytes (four
// UTF-16 units) at a time while a whole block is ASCII, then byte by byte up
// to the next character that needs decoding.
constexpr uint64_t kUtf8NonAscii = 0x8080808080808080ull;
constexpr uint64_t kUtf16NonAscii = 0xFF80FF80FF80FF80ull;

template <typename From, typename To>
size_t CopyAscii(const From* data, size_t i, size_t n, To*& next) {
  constexpr size_t kBlock = sizeof(uint64_t) / sizeof(From);
  constexpr uint64_t kNonAscii = sizeof(From) == 1 ? kUtf8NonAscii : kUtf16NonAscii;
  To* out = next;
  while (n - i >= kBlock) {
    uint64_t block = 0;
    std::memcpy(&block, data + i, sizeof(block));
    if (block & kNonAscii) break;
    // Widened or narrowed from a local copy, so the compiler knows the
    // output cannot overlap the input.
    From chars[kBlock];
    std::memcpy(chars, &block, sizeof(block));
    for (size_t k = 0; k < kBlock; ++k) out[k] = static_cast<To>(chars[k]);
    out += kBlock;
    i += kBlock;
  }
  while (i < n && static_cast<std::make_unsigned_t<From>>(data[i]) < 0x80) *out++ = static_cast<To>(data[i++]);
  next = out;
  return i;
}

char16_t* PutUtf16(char16_t* out, char32_t cp) {
  if (cp < 0x10000) {
    *out++ = static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
    *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
  return out;
}

char* PutUtf8(char* out, char32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

size_t Utf16Units(char32_t cp) { return cp < 0x10000 ? 1 : 2; }

size_t Utf8Bytes(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Decodes the sequence that starts with the non-ASCII byte text[i] into `cp`
// (U+FFFD for a maximal invalid subpart) and returns the index after it.
inline size_t DecodeUtf8Sequence(const char* text, size_t i, size_t n, char32_t* cp) {
  const auto byte = [text](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  // The lead byte fixes how many continuation bytes follow and the range of
  // the first one, which rules out overlong forms, surrogates and values
  // above U+10FFFF; the others are 0x80 to 0xBF.
  int need = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    *cp = kReplacement;
    return i + 1;
  }
  *cp = kReplacement;
  size_t j = i + 1;
  if (j == n || byte(j) < low || byte(j) > high) return j;
  value = (value << 6) | (byte(j++) & 0x3F);
  for (int got = 1; got < need; ++got) {
    if (j == n || (byte(j) & 0xC0) != 0x80) return j;
    value = (value << 6) | (byte(j++) & 0x3F);
  }
  *cp = value;
  return j;
}

// Decodes UTF-8 and hands every code point (U+FFFD for each maximal invalid
// subpart) to `emit`. ASCII, most of every text the program handles, takes
// the shortest path.
template <typename Emit>
void DecodeUtf8(std::string_view text, Emit&& emit) {
  const char* data = text.data();
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char byte = static_cast<unsigned char>(data[i]);
    if (byte < 0x80) {
      emit(byte);
      ++i;
    } else {
      char32_t cp = 0;
      i = DecodeUtf8Sequence(data, i, n, &cp);
      emit(cp);
    }
  }
}

// Decodes UTF-16 and hands every code point (U+FFFD for an unpaired
// surrogate) to `emit`.
template <typename Emit>
void DecodeUtf16(std::u16string_view text, Emit&& emit) {
  const char16_t* data = text.data();
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t unit = data[i];
    if (unit < 0xD800 || unit > 0xDFFF) {
      emit(unit);
    } else if (unit <= 0xDBFF && i + 1 < n && data[i + 1] >= 0xDC00 && data[i + 1] <= 0xDFFF) {
      emit(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (data[i + 1] - 0xDC00));
      ++i;
    } else {
      emit(kReplacement);
    }
  }
}

// Writes the UTF-16 form of `text` to `out`, which has room for text.size()
// units; returns the units written. Runs of ASCII, most of every text the
// program handles, are widened in a tight loop; the decoder takes the rest.
size_t WriteUtf16(std::string_view text, char16_t* out) {
  const char* data = text.data();
  const size_t n = text.size();
  size_t i = 0;
  char16_t* next = out;
  while (i < n) {
    i = CopyAscii(data, i, n, next);
    if (i == n) break;
    char32_t cp = 0;
    i = DecodeUtf8Sequence(data, i, n, &cp);
    next = PutUtf16(next, cp);
  }
  return static_cast<size_t>(next - out);
}

// Writes the UTF-8 form of `text` to `out`, which has room for
// kMaxUtf8BytesPerUnit bytes per unit; returns the bytes written.
size_t WriteUtf8(std::u16string_view text, char* out) {
  const char16_t* data = text.data();
  const size_t n = text.size();
  size_t i = 0;
  char* next = out;
  while (i < n) {
    i = CopyAscii(data, i, n, next);
    if (i == n) break;
    const char16_t unit = data[i++];
    char32_t cp = unit;
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      if (unit <= 0xDBFF && i < n && data[i] >= 0xDC00 && data[i] <= 0xDFFF) {
        cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (data[i] - 0xDC00);
        ++i;
      } else {
        cp = kReplacement;
      }
    }
    next = PutUtf8(next, cp);
  }
  return static_cast<size_t>(next - out);
}

size_t MeasureUtf16(std::string_view text) {
  size_t units = 0;
  DecodeUtf8(text, [&](char32_t cp) { units += Utf16Units(cp); });
  return units;
}

size_t MeasureUtf8(std::u16string_view text) {
  size_t bytes = 0;
  DecodeUtf16(text, [&](char32_t cp) { bytes += Utf8Bytes(cp); });
  return bytes;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out(MeasureUtf16(text), u'\0');
  WriteUtf16(text, out.data());
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out(MeasureUtf8(text), '\0');
  WriteUtf8(text, out.data());
  return out;
}

BSTR Utf8ToBstr(std::string_view text) {
  // Short texts, the usual case, are converted once into a local buffer and
  // copied into a BSTR of the exact length.
  if (text.size() <= kStackUnits) {
    char16_t buffer[kStackUnits];
    return SysAllocStringLen(buffer, static_cast<UINT>(WriteUtf16(text, buffer)));
  }
  // Longer ones are measured first, so the BSTR is allocated once and filled
  // in place.
  const size_t units = MeasureUtf16(text);
  if (units > 0x3FFFFF00u) return nullptr;
  BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(units));
  if (out == nullptr) return nullptr;
  WriteUtf16(text, out);
  return out;
}

std::string BstrToUtf8(const OLECHAR* text) {
  std::string out;
  BstrToUtf8(text, out);
  return out;
}

void BstrToUtf8(const OLECHAR* text, std::string& out) {
  const std::u16string_view wide(text != nullptr ? text : u"", SysStringLen(text));
  if (wide.size() <= kStackUnits) {
    char buffer[kStackUnits * kMaxUtf8BytesPerUnit];
    out.assign(buffer, WriteUtf8(wide, buffer));
    return;
  }
  out.resize(MeasureUtf8(wide));
  WriteUtf8(wide, out.data());
}

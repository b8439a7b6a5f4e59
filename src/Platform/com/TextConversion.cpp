#include "com/TextConversion.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes UTF-8 and hands every code point (U+FFFD for each maximal invalid
// subpart) to `emit`.
template <typename Emit>
void DecodeUtf8(std::string_view text, Emit&& emit) {
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      emit(lead);
      ++i;
      continue;
    }
    // The lead byte fixes how many continuation bytes follow and the range of
    // the first one, which rules out overlong forms, surrogates and values
    // above U+10FFFF.
    int need = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      cp = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      cp = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      emit(kReplacement);
      ++i;
      continue;
    }
    size_t j = i + 1;
    int got = 0;
    while (got < need && j < n) {
      const unsigned char b = static_cast<unsigned char>(text[j]);
      if (b < low || b > high) break;
      cp = (cp << 6) | (b & 0x3F);
      low = 0x80;
      high = 0xBF;
      ++j;
      ++got;
    }
    emit(got == need ? cp : kReplacement);
    i = j;
  }
}

// Decodes UTF-16 and hands every code point (U+FFFD for an unpaired
// surrogate) to `emit`.
template <typename Emit>
void DecodeUtf16(std::u16string_view text, Emit&& emit) {
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      emit(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      emit(kReplacement);
    } else {
      emit(unit);
    }
  }
}

size_t Utf16Units(char32_t cp) { return cp < 0x10000 ? 1 : 2; }

size_t Utf8Bytes(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  DecodeUtf8(text, [&](char32_t cp) { AppendUtf16(out, cp); });
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  DecodeUtf16(text, [&](char32_t cp) { AppendUtf8(out, cp); });
  return out;
}

BSTR Utf8ToBstr(std::string_view text) {
  // Measured first, so the BSTR is allocated once and filled in place.
  size_t units = 0;
  DecodeUtf8(text, [&](char32_t cp) { units += Utf16Units(cp); });
  if (units > 0x3FFFFF00u) return nullptr;
  BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(units));
  if (out == nullptr) return nullptr;
  OLECHAR* next = out;
  DecodeUtf8(text, [&](char32_t cp) {
    if (cp < 0x10000) {
      *next++ = static_cast<OLECHAR>(cp);
    } else {
      cp -= 0x10000;
      *next++ = static_cast<OLECHAR>(0xD800 + (cp >> 10));
      *next++ = static_cast<OLECHAR>(0xDC00 + (cp & 0x3FF));
    }
  });
  return out;
}

std::string BstrToUtf8(const OLECHAR* text) {
  if (text == nullptr) return std::string();
  const std::u16string_view wide(text, SysStringLen(text));
  size_t bytes = 0;
  DecodeUtf16(wide, [&](char32_t cp) { bytes += Utf8Bytes(cp); });
  std::string out;
  out.reserve(bytes);
  DecodeUtf16(wide, [&](char32_t cp) { AppendUtf8(out, cp); });
  return out;
}

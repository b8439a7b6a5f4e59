/*
 * Converts GUIDs to and from their braced registry text. Parsing checks the fixed layout first,
 * then reads each hex group at a known offset into a temporary, which reaches the caller only when
 * every group was valid.
 */
#include "com/Guid.h"

#include <cctype>
#include <cstdio>

std::string GuidToString(REFGUID g) {
  // 38 characters and the terminating null.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

namespace {

// The caller guarantees that pos + digits lies inside the text. Eight digits at most fit `value`;
// "5E" gives 5 * 16 + 14 = 94.
bool ParseHex(const std::string& text, size_t pos, size_t digits, uint32_t& value) {
  value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = text[pos + i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    value = value * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                   ? c - '0'
                                                   : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
  }
  return true;
}

}  // namespace

bool GuidFromString(const std::string& text, GUID& guid) {
  // The length test comes first, so the fixed indexes after it are in range.
  if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' || text[19] != '-' ||
      text[24] != '-') {
    return false;
  }
  GUID parsed{};
  uint32_t value = 0;
  if (!ParseHex(text, 1, 8, value)) return false;
  parsed.Data1 = value;
  if (!ParseHex(text, 10, 4, value)) return false;
  parsed.Data2 = static_cast<uint16_t>(value);
  if (!ParseHex(text, 15, 4, value)) return false;
  parsed.Data3 = static_cast<uint16_t>(value);
  // The step from 22 to 25 skips the dash at 24.
  static const size_t kBytePositions[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t i = 0; i < 8; ++i) {
    if (!ParseHex(text, kBytePositions[i], 2, value)) return false;
    parsed.Data4[i] = static_cast<uint8_t>(value);
  }
  guid = parsed;
  return true;
}

/*
 * Folds, compares, splits and bounds registry names and key paths. AppendKeyPath turns a path into
 * names and is where the bounds are checked; JoinKeyPath goes the other way. The comparisons rest
 * on FoldChar, which changes only A to Z, so the bytes of UTF-8 letters must match exactly.
 */
#include "win32/RegistryNames.h"

#include <cstring>

namespace registry {

char FoldChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Fold(const std::string& text) {
  std::string folded(text);
  for (char& c : folded) c = FoldChar(c);
  return folded;
}

bool NamesEqual(const std::string& a, const char* b) {
  const size_t length = std::strlen(b);
  if (a.size() != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  }
  return true;
}

EKeyPath AppendKeyPath(const char* path, std::vector<std::string>& parts) {
  if (path == nullptr) return EKeyPath::Valid;
  // Counts what parts already holds as if joined: {"A", "bc"} is 1 separator and 3 characters, so
  // 4, and a further "d" makes it 6.
  size_t pathLength = parts.empty() ? 0 : parts.size() - 1;
  for (const std::string& part : parts) pathLength += part.size();
  const char* start = path;
  for (const char* p = path;; ++p) {
    if (*p == '\\' || *p == '\0') {
      if (p > start) {
        const size_t length = static_cast<size_t>(p - start);
        pathLength += (parts.empty() ? 0 : 1) + length;
        if (length > kMaxKeyNameLength || parts.size() == kMaxKeyDepth || pathLength > kMaxKeyPathLength) {
          return EKeyPath::OutOfBounds;
        }
        for (const char* c = start; c < p; ++c) {
          // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
          // be refused as control characters.
          if (static_cast<unsigned char>(*c) < 0x20) return EKeyPath::BadName;
        }
        parts.emplace_back(start, p);
      }
      if (*p == '\0') return EKeyPath::Valid;
      start = p + 1;
    }
  }
}

std::string JoinKeyPath(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) {
    if (!path.empty()) path += '\\';
    path += part;
  }
  return path;
}

bool IsRootName(const std::string& name) {
  return NamesEqual(name, "HKEY_CURRENT_USER") || NamesEqual(name, "HKEY_LOCAL_MACHINE");
}

bool SectionRoundTrips(const std::vector<std::string>& parts) {
  return parts.empty() || (parts[0][0] != '-' && !IsRootName(parts[0]));
}

bool NameFitsTextForm(const std::string& name) { return name.find_first_of("\r\n") == std::string::npos; }

}  // namespace registry

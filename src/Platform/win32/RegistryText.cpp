/*
 * Turns hive text into a key tree and a tree back into text. Reading joins continued lines, then
 * takes the result as a comment, a section or a value; a section sets the key that the following
 * values go to, until the next section. Printing walks the tree in path order and writes a value
 * as quoted text or dword where that gives back the same type and bytes, and as hex otherwise. The
 * two directions depend on each other: an escape, prefix or wrap changed in one must be changed in
 * the other.
 */
#include "win32/RegistryText.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "win32/RegistryNames.h"

namespace registry {

namespace {

// ---------------------------------------------------------------------------
// Printing

void AppendQuoted(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

// A REG_SZ is written as a quoted text when that gives back the same bytes:
// exactly one terminating zero, and nothing that would break the line.
bool HasPlainTextForm(const RegValue& value) {
  if (value.type != REG_SZ || value.data.empty() || value.data.back() != 0) return false;
  // The final zero is left out of the check. A zero before it is below 0x20 too, so a text with an
  // embedded zero goes to hex.
  for (size_t i = 0; i + 1 < value.data.size(); ++i) {
    if (value.data[i] < 0x20) return false;
  }
  return true;
}

// lineLength is what the line already holds, name and "=" included, so that the wrap counts the
// whole line.
void AppendHex(std::string& out, const RegValue& value, size_t lineLength) {
  char piece[24];
  if (value.type == REG_BINARY) {
    std::snprintf(piece, sizeof piece, "hex:");
  } else {
    std::snprintf(piece, sizeof piece, "hex(%x):", static_cast<unsigned>(value.type));
  }
  out += piece;
  lineLength += std::strlen(piece);
  // Long values wrap with a trailing "\", as the usual editors write them.
  for (size_t i = 0; i < value.data.size(); ++i) {
    if (i > 0) {
      out += ',';
      ++lineLength;
      // Checked after the comma, so a broken line ends in ",\" and no byte is split. For "Blob"
      // the line starts at 7 + 4 = 11 characters and each byte adds 3: after 22 bytes it is 77 and
      // wraps. The next lines start at 2 and take 25 bytes.
      if (lineLength > 76) {
        out += "\\\n  ";
        lineLength = 2;
      }
    }
    std::snprintf(piece, sizeof piece, "%02x", value.data[i]);
    out += piece;
    lineLength += 2;
  }
}

void AppendValueLine(std::string& out, const RegValue& value) {
  const size_t lineStart = out.size();
  if (value.name.empty()) {
    out += '@';
  } else {
    AppendQuoted(out, value.name);
  }
  out += '=';
  if (HasPlainTextForm(value)) {
    // The terminating zero is not printed; ParseValueLine adds it again.
    AppendQuoted(out, std::string(value.data.begin(), value.data.end() - 1));
  } else if (value.type == REG_DWORD && value.data.size() == 4) {
    // The lowest byte comes first: 1e 00 00 80 prints as dword:8000001e. A REG_DWORD of another
    // size has no such number and goes to hex(4).
    const DWORD number = static_cast<DWORD>(value.data[0]) | (static_cast<DWORD>(value.data[1]) << 8) |
                         (static_cast<DWORD>(value.data[2]) << 16) | (static_cast<DWORD>(value.data[3]) << 24);
    char digits[24];
    std::snprintf(digits, sizeof digits, "dword:%08x", static_cast<unsigned>(number));
    out += digits;
  } else {
    AppendHex(out, value, out.size() - lineStart);
  }
  out += '\n';
}

// ---------------------------------------------------------------------------
// Reading

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool StartsWithFolded(const std::string& text, size_t pos, const char* prefix) {
  const size_t length = std::strlen(prefix);
  // pos must not be past the end, or the unsigned subtraction wraps. Only the text is folded, so
  // prefix must be given in lower case.
  if (text.size() - pos < length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (FoldChar(text[pos + i]) != prefix[i]) return false;
  }
  return true;
}

// Reads a quoted text starting at text[pos] == '"'; only \\ and \" are
// escapes, any other backslash stands for itself.
bool ParseQuoted(const std::string& text, size_t& pos, std::string& out) {
  for (++pos; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '\\' && pos + 1 < text.size() && (text[pos + 1] == '\\' || text[pos + 1] == '"')) {
      out += text[++pos];
    } else if (c == '"') {
      ++pos;
      return true;
    } else {
      out += c;
    }
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = FoldChar(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Parses 1 to `maxDigits` hex digits, surrounded by blanks, filling the whole range.
bool ParseHexNumber(const std::string& text, size_t begin, size_t end, size_t maxDigits, DWORD& number) {
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  if (begin == end || end - begin > maxDigits) return false;
  number = 0;
  for (size_t i = begin; i < end; ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) return false;
    number = (number << 4) | static_cast<DWORD>(digit);
  }
  return true;
}

bool ParseHexBytes(const std::string& text, size_t pos, std::vector<BYTE>& data) {
  size_t end = text.size();
  while (end > pos && IsBlank(text[end - 1])) --end;
  if (end == pos) return true;  // an empty value
  // The bound includes end so that a trailing comma gets one more pass, over an empty piece, and
  // fails: "1," has end 2 and pos 2 after the first byte. Without a trailing comma pos ends at end
  // + 1.
  while (pos <= end) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos || comma > end) comma = end;
    DWORD byte = 0;
    if (!ParseHexNumber(text, pos, comma, 2, byte)) return false;
    data.push_back(static_cast<BYTE>(byte));
    pos = comma + 1;
  }
  return true;
}

// One `"name"=data` or `@=data` line. Deletions ("name"=-) and lines that do
// not parse are skipped.
bool ParseValueLine(const std::string& line, RegValue& value) {
  size_t pos = 0;
  if (line[0] == '@') {
    pos = 1;
  } else if (!ParseQuoted(line, pos, value.name)) {
    return false;
  }
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  if (pos >= line.size() || line[pos] != '=') return false;
  ++pos;
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  if (pos >= line.size()) return false;
  if (line[pos] == '"') {
    std::string text;
    if (!ParseQuoted(line, pos, text)) return false;
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    if (pos != line.size()) return false;
    value.type = REG_SZ;
    value.data.assign(text.begin(), text.end());
    value.data.push_back(0);
    return true;
  }
  if (StartsWithFolded(line, pos, "dword:")) {
    DWORD number = 0;
    if (!ParseHexNumber(line, pos + 6, line.size(), 8, number)) return false;
    value.type = REG_DWORD;
    value.data = {static_cast<BYTE>(number), static_cast<BYTE>(number >> 8), static_cast<BYTE>(number >> 16),
                  static_cast<BYTE>(number >> 24)};
    return true;
  }
  if (StartsWithFolded(line, pos, "hex:")) {
    value.type = REG_BINARY;
    return ParseHexBytes(line, pos + 4, value.data);
  }
  if (StartsWithFolded(line, pos, "hex(")) {
    const size_t close = line.find("):", pos);
    if (close == std::string::npos) return false;
    // The type is in hex: hex(b) is type 11.
    if (!ParseHexNumber(line, pos + 4, close, 8, value.type)) return false;
    return ParseHexBytes(line, close + 2, value.data);
  }
  return false;
}

// The path of a section "[path]", without a leading root name. A path that
// would not print as itself is a bad one.
EKeyPath ParseSectionPath(const std::string& name, std::vector<std::string>& parts) {
  const char* path = name.c_str();
  const char* first = path;
  while (*first == '\\') ++first;
  const char* end = first;
  while (*end != '\0' && *end != '\\') ++end;
  // The "\" left before the rest is skipped by AppendKeyPath. Only one root name goes: in
  // HKEY_CURRENT_USER\HKEY_LOCAL_MACHINE the second stays and makes the path a bad one, because it
  // would be dropped on the next reading.
  if (IsRootName(std::string(first, end))) path = end;
  const EKeyPath result = AppendKeyPath(path, parts);
  if (result != EKeyPath::Valid) return result;
  return SectionRoundTrips(parts) ? EKeyPath::Valid : EKeyPath::BadName;
}

}  // namespace

CRegistryTree ParseRegistryText(const std::string& text, DroppedKeys* dropped) {
  CRegistryTree tree;
  DroppedKeys drops;
  CRegistryTree::CKey* current = nullptr;
  size_t pos = 0;
  size_t nextLine = 1;
  std::string line;
  while (pos < text.size()) {
    const size_t lineNumber = nextLine;
    line.clear();
    // Join continued lines: a line ending in "\" goes on, after indentation, on the next.
    for (bool more = true; more && pos < text.size(); ++nextLine) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      size_t begin = pos;
      pos = end + 1;
      if (!line.empty()) {
        while (begin < end && IsBlank(text[begin])) ++begin;
      }
      while (end > begin && (text[end - 1] == '\r' || IsBlank(text[end - 1]))) --end;
      line.append(text, begin, end - begin);
      // Blanks and a carriage return are cut off first, so a "\" followed by them still continues
      // the line.
      more = !line.empty() && line.back() == '\\';
      if (more) line.pop_back();
    }
    size_t first = 0;
    while (first < line.size() && IsBlank(line[first])) ++first;
    line.erase(0, first);
    if (line.empty() || line[0] == ';' || line == "REGEDIT4") continue;
    if (line[0] == '[') {
      // Cleared before the path is checked, so values under a refused or deleted section go
      // nowhere instead of into the section before.
      current = nullptr;
      // The last "]" closes the section, so a name may hold one: [a]b] is the key a]b.
      const size_t close = line.rfind(']');
      if (close == std::string::npos || line.compare(0, 2, "[-") == 0) continue;  // deletions are skipped
      std::vector<std::string> parts;
      const EKeyPath path = ParseSectionPath(line.substr(1, close - 1), parts);
      if (path == EKeyPath::Valid) {
        current = &tree.Ensure(parts, nullptr);
      } else if (path == EKeyPath::OutOfBounds && drops.count++ == 0) {
        drops.firstLine = lineNumber;
      }
      continue;
    }
    RegValue value{};
    // Lines are split at "\n", but a carriage return can still sit inside a quoted name.
    if (current != nullptr && ParseValueLine(line, value) && NameFitsTextForm(value.name)) {
      current->SetValue(std::move(value));
    }
  }
  if (dropped != nullptr) *dropped = drops;
  return tree;
}

std::string FormatRegistryText(const CRegistryTree& tree) {
  std::string out = "REGEDIT4\n";
  tree.VisitInPathOrder([&out](const std::string& path, const CRegistryTree::CKey& key) {
    // An empty path is the root. With values it prints as "[]", which ParseSectionPath reads back
    // as no names, that is, the root again.
    if (path.empty() && key.Values().empty()) return;
    out += "\n[" + path + "]\n";
    for (const RegValue& value : key.Values()) AppendValueLine(out, value);
  });
  return out;
}

}  // namespace registry

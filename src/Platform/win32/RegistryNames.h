// The rules for registry names and key paths, shared by the calls and the
// text form of the hive files: names compare without regard to ASCII case, a
// key path is names joined by "\", and a path has bounds. Pure functions;
// safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace registry {

// Bounds on a key path, as Windows sets them for its own registry: a key's
// name is at most 255 characters and a key at most 512 levels below its
// hive's root. The whole path within the hive (names joined by "\") is at
// most 32767 characters, the most a Windows counted string can name. They
// keep a hand-edited hive file from costing memory out of proportion to its
// size: a key beyond them is refused by the calls and dropped from a file.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxKeyDepth = 512;
constexpr size_t kMaxKeyPathLength = 32767;

char FoldChar(char c);
std::string Fold(const std::string& text);

// Whether two names are the same name, ignoring ASCII case.
bool NamesEqual(const std::string& a, const char* b);

enum class EKeyPath {
  Valid,
  BadName,      // a name holds a control character
  OutOfBounds,  // a name, the depth or the whole path is beyond the bounds above
};

// Appends the names of the "\"-separated key path `path` (null for none) to
// `parts`, which may already hold the path of a parent key: the bounds apply
// to the whole. Empty names (a leading, doubled or trailing "\") are skipped.
// On failure `parts` holds some of the names.
EKeyPath AppendKeyPath(const char* path, std::vector<std::string>& parts);

std::string JoinKeyPath(const std::vector<std::string>& parts);

// "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE", in any case.
bool IsRootName(const std::string& name);

// Whether a key path can be written as a section of the text form and read
// back as itself: "[-path]" is a deletion, and a leading root name is dropped
// on reading.
bool SectionRoundTrips(const std::vector<std::string>& parts);

// Whether a value name can be written in the text form: a line break inside
// it would end its line.
bool NameFitsTextForm(const std::string& name);

}  // namespace registry

/*
 * Builds the message in one left-to-right pass that searches only the original text, so inserted
 * values are never scanned.
 */
#include "requests/MessageText.h"

namespace {

constexpr char kPlaceholder[] = "%s";
constexpr std::string::size_type kPlaceholderLength = sizeof kPlaceholder - 1;

void AppendWithoutNul(std::string& out, const std::string& value) {
  for (char c : value) {
    if (c != '\0') out.push_back(c);
  }
}

}  // namespace

std::string FillPlaceholders(const std::string& text, const std::vector<std::string>& values) {
  std::string filled;
  std::string::size_type from = 0;
  for (const std::string& value : values) {
    const std::string::size_type slot = text.find(kPlaceholder, from);
    if (slot == std::string::npos) break;
    filled.append(text, from, slot - from);
    AppendWithoutNul(filled, value);
    from = slot + kPlaceholderLength;
  }
  // Copies what follows the last filled slot: for "%s/%s" with the single value "a", `from` is 2
  // and "/%s" is appended.
  filled.append(text, from, std::string::npos);
  return filled;
}

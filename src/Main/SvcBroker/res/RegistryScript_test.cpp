/*
 * Runs Replace over a table of texts with known, unknown, adjacent and unpaired percent signs.
 */
#include "res/RegistryScript.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

TEST(RegistryScript, ReplaceSubstitutesKnownPlaceholdersOnly) {
  // The second replacement contains a placeholder itself, so a scan that went over its own output
  // would give "/bin/x{A}" for "%MODULE%".
  const std::map<std::string, std::string> replacements = {{"%APPID%", "{A}"}, {"%MODULE%", "/bin/x%APPID%"}};
  struct Row {
    const char* text;
    const char* expected;
  } rows[] = {
      {"%MODULE%", "/bin/x%APPID%"},  // a replacement is not scanned again
      {"AppID\\%APPID%", "AppID\\{A}"},     {"%APPID%%APPID%", "{A}{A}"}, {"100% sure", "100% sure"},
      {"%UNKNOWN%%APPID%", "%UNKNOWN%{A}"}, {"50%%APPID%", "50%{A}"},     {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(CRegistryScript::Replace(row.text, replacements), row.expected);
  }
}

}  // namespace

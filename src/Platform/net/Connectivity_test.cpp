/*
 * Runs one table of variable and probe combinations through InternetGetConnectedState, then checks
 * that a state file is read again on each call. Both the variable and the probe are global to the
 * process, so each step sets what it needs and clears the probe afterwards.
 */
#include "net/Connectivity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(ConnectivityTest, ProbeOrVariableDecidesTheState) {
  // A running process follows the file the variable names.
  const std::filesystem::path stateFile = std::filesystem::temp_directory_path() / "connectivity";
  const std::string fromFile = "file:" + stateFile.string();
  std::ofstream(stateFile) << "online\n";
  const std::filesystem::path missing = std::filesystem::temp_directory_path() / "no-such-file";
  const std::string fromMissingFile = "file:" + missing.string();
  // Rows with both settings show that the probe wins: "online" with probe 0 is offline, and
  // "offline" with probe 1 is online. "OFFLINE" shows that case is ignored.
  struct Case {
    const char* variable;  // null: unset
    int probe;             // -1: the real probe
    BOOL online;
  } cases[] = {
      {"offline", -1, FALSE},       {"online", -1, TRUE},
      {"OFFLINE", -1, FALSE},       {"online", 0, FALSE},
      {"offline", 1, TRUE},         {nullptr, 0, FALSE},
      {fromFile.c_str(), -1, TRUE}, {fromMissingFile.c_str(), -1, FALSE},
      {fromFile.c_str(), 0, FALSE},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(testing::Message() << (row.variable ? row.variable : "unset") << " " << row.probe);
    if (row.variable) {
      ::setenv("ZB_CONNECTIVITY", row.variable, 1);
    } else {
      ::unsetenv("ZB_CONNECTIVITY");
    }
    // Rows with -1 install nothing, so the variable decides.
    if (row.probe >= 0) {
      bool value = row.probe == 1;
      SetConnectivityProbeForTesting([value] { return value; });
    }
    DWORD flags = 0;
    EXPECT_EQ(row.online, InternetGetConnectedState(&flags, 0));
    EXPECT_EQ(row.online ? INTERNET_CONNECTION_LAN : INTERNET_CONNECTION_OFFLINE, flags);
    // Cleared in each round, or the next -1 row would still get this row's answer.
    SetConnectivityProbeForTesting(nullptr);
  }
  ::setenv("ZB_CONNECTIVITY", fromFile.c_str(), 1);
  // The variable stays the same and only the file's content changes; a cached state would still
  // say online.
  std::ofstream(stateFile) << "offline\n";
  EXPECT_FALSE(InternetGetConnectedState(nullptr, 0)) << "the file is read at every probe";
  ::unsetenv("ZB_CONNECTIVITY");
  InternetGetConnectedState(nullptr, 0);  // the real probe runs and needs no flags
}

}  // namespace

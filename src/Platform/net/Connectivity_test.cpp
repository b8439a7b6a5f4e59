#include "net/Connectivity.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(ConnectivityTest, ProbeOrVariableDecidesTheState) {
  struct Case {
    const char* variable;  // null: unset
    int probe;             // -1: the real probe
    BOOL online;
  } cases[] = {
      {"offline", -1, FALSE}, {"online", -1, TRUE},   {"OFFLINE", -1, FALSE},
      {"online", 0, FALSE},   {"offline", 1, TRUE},   {nullptr, 0, FALSE},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(testing::Message() << (row.variable ? row.variable : "unset") << " " << row.probe);
    if (row.variable) {
      ::setenv("ZB_CONNECTIVITY", row.variable, 1);
    } else {
      ::unsetenv("ZB_CONNECTIVITY");
    }
    if (row.probe >= 0) {
      bool value = row.probe == 1;
      SetConnectivityProbeForTesting([value] { return value; });
    }
    DWORD flags = 0;
    EXPECT_EQ(row.online, InternetGetConnectedState(&flags, 0));
    EXPECT_EQ(row.online ? INTERNET_CONNECTION_LAN : INTERNET_CONNECTION_OFFLINE, flags);
    SetConnectivityProbeForTesting(nullptr);
  }
  ::unsetenv("ZB_CONNECTIVITY");
  InternetGetConnectedState(nullptr, 0);  // the real probe runs and needs no flags
}

}  // namespace

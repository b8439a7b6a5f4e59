// The built server on a private session bus, as the whole-process tests that
// call it across the bus start from: registered for the test's user (so the
// bus starts it on a client's first call) with a fake service to register
// with, and the helpers that run it and find it. The including test defines
// ZB_SERVER_BINARY, the built server's path.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "FakeService.h"
#include "TestPki.h"
#include "ipc/IpcTestFixtures_test.h"
#include "res/Resource.h"

extern char** environ;

namespace zbtest {

// Runs the server with `switches` to its end; its exit status, -1 when it
// could not be run or died by a signal.
inline int RunServer(const std::vector<std::string>& switches) {
  std::vector<std::string> args{ZB_SERVER_BINARY};
  args.insert(args.end(), switches.begin(), switches.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The process that owns the service's bus name; -1 when none does.
inline pid_t ServerPid() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return -1;
  sd_bus_creds* creds = nullptr;
  pid_t pid = -1;
  if (sd_bus_get_name_creds(bus, kBrokerBusName, SD_BUS_CREDS_PID, &creds) >= 0) sd_bus_creds_get_pid(creds, &pid);
  sd_bus_creds_unref(creds);
  sd_bus_flush_close_unref(bus);
  return pid;
}

// A private session bus that starts the registered server on a client's
// first call, and a fake service the server registers with when it starts.
class ServerBusTest : public testing::Test {
 protected:
  void SetUp() override {
    // The bus starts the server with the bus's own environment, so the trust
    // comes first.
    zbtest::TestPki::Shared().TrustForProcess();
    m_bus.emplace();
    if (!m_bus->IsRunning()) GTEST_SKIP() << "dbus-daemon is not available";
    ASSERT_TRUE(m_service.WriteMachineSettings());
    ASSERT_EQ(RunServer({"-RegServer"}), 0);
  }

  zbtest::FakeService m_service;
  std::optional<zbtest::CPrivateSessionBus> m_bus;
};

}  // namespace zbtest

// One user of the whole-system tests: a user environment of their own (XDG
// folders, registry hives, temporary folder), a private session bus started
// inside it (so the server the bus starts runs there too), the server
// registered for that user against the fake service, and a client library
// connection to that bus, as a player of that user holds one.
//
// The server's connectivity follows a file the user switches (SetOnline),
// and it polls for notifications every `pollInterval` milliseconds.
//
// Each user changes the process environment and gives it back when it is
// destroyed, so users are made and destroyed in nested order; every call
// after construction works on the user's own paths and bus, whichever user
// was made last. The test thread only.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../ServerBus_test.h"
#include "FakeService.h"
#include "TempUserEnvironment.h"
#include "TestPki.h"
#include "broker/ServiceInterfaceTables.h"
#include "ipc/IpcClient.h"
#include "ipc/IpcTestFixtures_test.h"
#include "res/Resource.h"
#include "win32/Registry.h"

namespace zbtest {

namespace fs = std::filesystem;

class SystemUser {
 public:
  struct Options {
    bool online = true;
    DWORD pollInterval = 200;
    // The longest any retry or session wait of the server's replication
    // thread lasts, so that a fault costs the run milliseconds.
    DWORD waitLimit = 50;
  };

  SystemUser(const FakeService& service, Options options) {
    if (const char* saved = std::getenv("ZB_CONNECTIVITY")) m_savedConnectivity = saved;
    SetOnline(options.online);
    ::setenv("ZB_CONNECTIVITY", ("file:" + ConnectivityFile().string()).c_str(), 1);
    // The bus starts the server with the bus's own environment, so the trust
    // and the connectivity come first.
    TestPki::Shared().TrustForProcess();
    m_bus.emplace();
    if (!m_bus->IsRunning()) return;
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) m_busAddress = address;
    if (!service.WriteMachineSettings() || !WriteReplicationSettings(options)) return;
    if (RunServer({"-RegServer"}) != 0) return;
    if (m_client.Open(kBrokerBusName, GetServiceIpcInterfaces()) != S_OK) return;
    // Long enough for any start-up, including the registration with the
    // service; a call that hangs would show as a time-out.
    m_client.SetCallTimeouts(20 * 1000 * 1000, 20 * 1000 * 1000);
    m_ready = true;
  }
  SystemUser(const SystemUser&) = delete;
  SystemUser& operator=(const SystemUser&) = delete;
  ~SystemUser() {
    m_client.Close();
    StopServer();
    m_bus.reset();
    if (m_savedConnectivity) {
      ::setenv("ZB_CONNECTIVITY", m_savedConnectivity->c_str(), 1);
    } else {
      ::unsetenv("ZB_CONNECTIVITY");
    }
  }

  // False when the bus or the registration could not be had; the caller
  // skips (no dbus-daemon) or fails.
  bool Ready() const { return m_ready; }
  CIpcClient& Client() { return m_client; }

  // An object of the class `progId` through the user's bus; the first one
  // starts the server.
  template <typename Interface>
  ComPtr<Interface> Create(const char* progId) {
    ComPtr<Interface> object;
    const HRESULT hr = m_client.CreateInstance(progId, uuidof<Interface>(), object.ReleaseAndGetVoidAddress());
    EXPECT_EQ(hr, S_OK) << progId;
    return object;
  }

  // What the server's connectivity probe reads from now on.
  void SetOnline(bool online) const { std::ofstream(ConnectivityFile()) << (online ? "online\n" : "offline\n"); }

  // The process that owns the service's name on this user's bus; -1 when
  // none does.
  pid_t ServerPid() const {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return -1;
    pid_t pid = -1;
    if (sd_bus_set_address(bus, m_busAddress.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
        sd_bus_start(bus) >= 0) {
      sd_bus_creds* creds = nullptr;
      if (sd_bus_get_name_creds(bus, kBrokerBusName, SD_BUS_CREDS_PID, &creds) >= 0) {
        sd_bus_creds_get_pid(creds, &pid);
      }
      sd_bus_creds_unref(creds);
    }
    sd_bus_flush_close_unref(bus);
    return pid;
  }
  // Ends the server with `signal` and waits until it is gone and the bus
  // knows it (the name has left it), so that the next call starts a new
  // one; true when there was one and it ended.
  bool StopServer(int signal = SIGTERM) const {
    const pid_t server = ServerPid();
    if (server <= 0) return false;
    ::kill(server, signal);
    return WaitUntil([&] { return ProcessEnded(server) && ServerPid() != server; });
  }
  void KillServer() const { EXPECT_TRUE(StopServer(SIGKILL)); }

  // The client id the server registered under (0 before its first start).
  uint32_t ClientId() const {
    std::ifstream hive(m_environment.ConfigHome() / "Zembla" / "user.reg");
    const std::string name = "\"ClientId\"=dword:";
    std::string line;
    while (std::getline(hive, line)) {
      if (line.compare(0, name.size(), name) == 0)
        return static_cast<uint32_t>(std::stoul(line.substr(name.size()), nullptr, 16));
    }
    return 0;
  }

  // The first column of every row `sql` gives in the user's database, as
  // text (NULL as ""); read with a connection of its own while the server
  // may be writing.
  std::vector<std::string> Query(const std::string& sql) const {
    std::vector<std::string> column;
    sqlite3* db = nullptr;
    const std::string path = (m_environment.DataHome() / "Zembla" / "DB" / "Main.db").string();
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 5000);
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
          const unsigned char* text = sqlite3_column_text(statement, 0);
          column.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
      } else {
        ADD_FAILURE() << sqlite3_errmsg(db) << ": " << sql;
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return column;
  }

  // The server's log as it stands.
  std::string Log() const {
    std::ifstream log(m_environment.DataHome() / "Zembla" / "Logs" / "server.log");
    std::stringstream text;
    text << log.rdbuf();
    return text.str();
  }

 private:
  fs::path ConnectivityFile() const { return m_environment.Root() / "connectivity"; }

  static bool WriteReplicationSettings(const Options& options) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zembla Player", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
      return false;
    }
    const auto write = [key](const char* name, DWORD value) {
      return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
             ERROR_SUCCESS;
    };
    const bool written = write("__Timeout__", options.pollInterval) && write("__WaitLimit__", options.waitLimit);
    RegCloseKey(key);
    return written;
  }

  TempUserEnvironment m_environment;
  std::optional<std::string> m_savedConnectivity;
  std::optional<CPrivateSessionBus> m_bus;
  std::string m_busAddress;
  CIpcClient m_client;
  bool m_ready = false;
};

}  // namespace zbtest

// The built server as a whole process: registration switches, one server per
// session, start-up and shutdown with their log lines, and the exit status.
// Every test runs in a fresh user environment with a private session bus of
// its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "FakeService.h"
#include "ScopedVariable.h"
#include "SmallDisk.h"
#include "TempUserEnvironment.h"
#include "TestPki.h"
#include "base/RegistryKey.h"
#include "ipc/IpcTestFixtures_test.h"
#include "replication/ClientRegistry.h"
#include "win32/Registry.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string kStars(52, '*');
constexpr auto kProcessTimeout = std::chrono::seconds(30);

// Starts `argv` with the test's environment; returns its pid, -1 on failure.
pid_t Spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// The exit status, or nullopt when the process did not end by itself in
// time (it is then killed) or died by a signal.
std::optional<int> WaitForExit(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kProcessTimeout;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// "LEVEL   message" from one log line "MM/DD/YYYY hh:mm:ss  <tid> <LEVEL  > <message>",
// after checking the columns; nullopt when they do not match.
std::optional<std::string> ParseLogLine(const std::string& raw) {
  auto digits = [&](size_t from, size_t count) {
    for (size_t i = from; i < from + count; ++i) {
      if (i >= raw.size() || !std::isdigit(static_cast<unsigned char>(raw[i]))) return false;
    }
    return true;
  };
  if (raw.size() < 21 || !digits(0, 2) || raw[2] != '/' || !digits(3, 2) || raw[5] != '/' || !digits(6, 4) ||
      raw[10] != ' ' || !digits(11, 2) || raw[13] != ':' || !digits(14, 2) || raw[16] != ':' || !digits(17, 2) ||
      raw.compare(19, 2, "  ") != 0) {
    return std::nullopt;
  }
  size_t tidEnd = 21;
  while (tidEnd < raw.size() && std::isdigit(static_cast<unsigned char>(raw[tidEnd]))) ++tidEnd;
  if (tidEnd == 21 || tidEnd + 9 > raw.size() || raw[tidEnd] != ' ' || raw[tidEnd + 8] != ' ') return std::nullopt;
  return raw.substr(tidEnd + 1);
}

// The log's lines as "LEVEL   message" (date, time and thread id dropped).
Lines ReadLog(const fs::path& path) {
  Lines messages;
  std::istringstream text(ReadFile(path));
  std::string raw;
  while (std::getline(text, raw)) messages.push_back(ParseLogLine(raw).value_or("<unparsed> " + raw));
  return messages;
}

bool Contains(const Lines& lines, const std::string& wanted) {
  for (const std::string& line : lines) {
    if (line == wanted) return true;
  }
  return false;
}

// Every key below `key`, as "Parent\Child" paths.
void CollectKeys(HKEY key, const std::string& path, std::set<std::string>& keys) {
  for (DWORD index = 0;; ++index) {
    char name[512];
    DWORD length = sizeof(name);
    if (RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    const std::string child = path.empty() ? name : path + "\\" + name;
    keys.insert(child);
    HKEY sub = nullptr;
    if (RegOpenKeyExA(key, name, 0, KEY_READ, &sub) == ERROR_SUCCESS) {
      CollectKeys(sub, child, keys);
      RegCloseKey(sub);
    }
  }
}

std::set<std::string> ClassKeys() {
  RegDropCachedHivesForTesting();
  std::set<std::string> keys;
  CollectKeys(HKEY_CLASSES_ROOT, "", keys);
  return keys;
}

// Every key below the user's "SOFTWARE\Zembla Player".
std::set<std::string> PlayerKeys() {
  RegDropCachedHivesForTesting();
  std::set<std::string> keys;
  HKEY player = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Zembla Player", 0, KEY_READ, &player) != ERROR_SUCCESS) return keys;
  CollectKeys(player, "", keys);
  RegCloseKey(player);
  return keys;
}

// The names of the values of a key below HKEY_CURRENT_USER.
std::set<std::string> UserValueNames(const char* path) {
  std::set<std::string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  for (DWORD index = 0;; ++index) {
    char name[512];
    DWORD length = sizeof(name);
    if (RegEnumValueA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.insert(name);
  }
  RegCloseKey(key);
  return names;
}

std::string ReadClassValue(const std::string& key, const char* name) {
  CRegistryKey open;
  if (!open.Open(HKEY_CLASSES_ROOT, key.c_str(), KEY_READ, false)) return "<no key>";
  return open.ReadString(name, "<no value>");
}

// An idle replication thread sleeps until the next poll is due.
const std::string kIdleLine = "DEBUG   Waiting for 60000 ms";

class ServerProcessTest : public testing::Test {
 protected:
  // The servers this test starts trust the fake service's site through the
  // environment they inherit. A session bus for this test alone; its address
  // reaches every child.
  static void SetUpTestSuite() { zbtest::TestPki::Shared().TrustForProcess(); }

  void SetUp() override {
    m_environment.emplace();
    m_bus.emplace();
    if (!m_bus->IsRunning()) GTEST_SKIP() << "dbus-daemon is not available";
    StartService();
  }
  void TearDown() override {
    m_service.reset();
    m_bus.reset();
    m_environment.reset();
  }

  // The service a server registers with and replicates to, named by the
  // machine settings of this test's environment.
  void StartService() {
    m_service = std::make_unique<zbtest::FakeService>();
    ASSERT_TRUE(m_service->WriteMachineSettings());
  }

  std::unique_ptr<zbtest::FakeService> m_service;

  fs::path AppData() const { return m_environment->DataHome(); }
  fs::path EnvironmentRoot() const { return m_environment->Root(); }
  fs::path ConfigHome() const { return m_environment->ConfigHome(); }
  fs::path LogPath() const { return AppData() / "Zembla" / "Logs" / "server.log"; }

  // Every server's standard error goes to one file, read by ServerErrors.
  pid_t StartServer(const std::vector<std::string>& switches = {}) {
    std::vector<std::string> args{ZB_SERVER_BINARY};
    args.insert(args.end(), switches.begin(), switches.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string errors = ErrorsPath().string();
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = Spawn(args, &actions);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  fs::path ErrorsPath() const { return m_environment->Root() / "server-stderr.txt"; }
  std::string ServerErrors() const { return ReadFile(ErrorsPath()); }

  // No session bus at all: the address names a socket that does not exist.
  void LoseTheBus() { ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zbtest-bus", 1); }

  // Runs the server with `switches` to its end; its exit status.
  std::optional<int> RunServer(const std::vector<std::string>& switches = {}) {
    pid_t pid = StartServer(switches);
    if (pid <= 0) return std::nullopt;
    return WaitForExit(pid);
  }

  // Waits until the log holds `message` (level and text).
  bool WaitForLogLine(const std::string& message) {
    const auto deadline = std::chrono::steady_clock::now() + kProcessTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Contains(ReadLog(LogPath()), message)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Start-up is done and replication has gone idle: the server logs nothing
  // more until it is told to stop.
  bool WaitUntilReady(pid_t pid) {
    return WaitForLogLine("INFO    Server Ready, ThreadId [" + std::to_string(pid) + "]...") &&
           WaitForLogLine(kIdleLine);
  }

  // The id of the server whose log says it is ready; -1 when none gets there.
  pid_t WaitForReadyServer() {
    const auto deadline = std::chrono::steady_clock::now() + kProcessTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string& line : ReadLog(LogPath())) {
        int pid = -1;
        if (std::sscanf(line.c_str(), "INFO    Server Ready, ThreadId [%d]", &pid) == 1) return pid;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

  std::optional<int> Terminate(pid_t pid) {
    ::kill(pid, SIGTERM);
    return WaitForExit(pid);
  }

 private:
  std::optional<zbtest::TempUserEnvironment> m_environment;
  std::optional<zbtest::CPrivateSessionBus> m_bus;
};

// The end of every log whose shutdown ran with a database.
const Lines kShutdownLines = {
    "INFO    " + kStars,
    "INFO    " + kStars,
    "INFO    Shutdown sequence initiated...",
    "INFO    Closing the database...",
    "INFO    Closing cache subsystem...",
    "INFO    Server stopped.",
    "INFO    " + kStars,
};

// Before the shutdown lines: the replication manager stops its thread,
// which closes its own database connection.
// The popup goes first at shutdown: its ad worker closes its own connection.
const Lines kAdWorkerCloseLines = {
    "INFO    Closing the database...",
};

const Lines kReplicationCloseLines = {
    "INFO    Closing Replication Manager...",
    "INFO    Waiting for Replication thread to terminate...",
    "INFO    Closing the database...",
    "INFO    ReplicationManager closed...",
};

Lines Tail(const Lines& lines, size_t count) {
  return lines.size() < count ? lines : Lines(lines.end() - static_cast<long>(count), lines.end());
}

Lines Concat(Lines first, const Lines& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST_F(ServerProcessTest, NormalRunStoppedBySignalLogsStartAndShutdownAndExitsZero) {
  // COM's own start switch matches no registration switch and starts the
  // server; SIGTERM and SIGINT both ask for the ordered shutdown.
  struct Row {
    std::vector<std::string> switches;
    int signal;
  } rows[] = {{{}, SIGTERM}, {{"-Embedding"}, SIGINT}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.switches.empty() ? "no switch" : row.switches[0]);
    pid_t pid = StartServer(row.switches);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntilReady(pid));

    ::kill(pid, row.signal);
    EXPECT_EQ(WaitForExit(pid), 0);

    const Lines log = ReadLog(LogPath());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "INFO    Server Initializing...");
    const Lines closing = Concat(Concat(kAdWorkerCloseLines, kReplicationCloseLines), kShutdownLines);
    EXPECT_EQ(Tail(log, closing.size()), closing);
    // An idle server logs nothing between going idle and shutting down: its
    // replication thread sleeps through to the next poll.
    ASSERT_GT(log.size(), closing.size());
    EXPECT_EQ(log[log.size() - closing.size() - 1], kIdleLine);
    EXPECT_EQ(std::count(log.begin(), log.end(), kIdleLine), 1);
    for (const char* folder : {"DB/Main.db", "ThumbCache", "ZoomCache", "AdCache"}) {
      EXPECT_TRUE(fs::exists(AppData() / "Zembla" / folder)) << folder;
    }
  }
}

TEST_F(ServerProcessTest, SecondServerEndsWithoutTouchingTheLog) {
  pid_t first = StartServer();
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitUntilReady(first));
  struct stat before {};
  ASSERT_EQ(::stat(LogPath().c_str(), &before), 0);
  const std::string logBefore = ReadFile(LogPath());

  std::optional<int> second = RunServer();

  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*second, 0);
  struct stat after {};
  ASSERT_EQ(::stat(LogPath().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadFile(LogPath()), logBefore);
  // One line, as every failed start: the reason, and nothing after it.
  const std::string errors = ServerErrors();
  EXPECT_EQ(errors.rfind("zbsvcbroker: a server already runs for this user", 0), 0u) << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_EQ(::kill(first, 0), 0) << "the first server still runs";
  EXPECT_EQ(Terminate(first), 0);
}

TEST_F(ServerProcessTest, WithoutASessionBusASecondServerStillEndsWithoutTouchingTheLog) {
  LoseTheBus();
  pid_t first = StartServer();
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitUntilReady(first));
  const std::string logBefore = ReadFile(LogPath());

  std::optional<int> second = RunServer();

  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*second, 0);
  EXPECT_EQ(ReadFile(LogPath()), logBefore) << "the second server truncated or wrote the first one's log";
  EXPECT_NE(ServerErrors().find("zbsvcbroker: a server already runs for this user"), std::string::npos)
      << ServerErrors();
  EXPECT_EQ(Terminate(first), 0);
  // The lock went with the first server: a new one starts.
  pid_t third = StartServer();
  ASSERT_GT(third, 0);
  EXPECT_TRUE(WaitUntilReady(third));
  EXPECT_EQ(Terminate(third), 0);
}

// One started from the desktop, one over ssh or from cron: the second sees
// no runtime folder and no bus, but the same data, and is refused by it.
TEST_F(ServerProcessTest, AServerStartedWithoutTheDesktopsRuntimeFolderIsRefusedBesideOneStartedFromIt) {
  pid_t first = StartServer();
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitUntilReady(first));
  const std::string logBefore = ReadFile(LogPath());

  std::optional<int> second;
  {
    zbtest::ScopedVariable runtime("XDG_RUNTIME_DIR", nullptr);
    zbtest::ScopedVariable bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    second = RunServer();
  }

  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*second, 0);
  EXPECT_EQ(ReadFile(LogPath()), logBefore) << "the second server wrote the first one's log";
  EXPECT_EQ(ServerErrors().rfind("zbsvcbroker: a server already runs for this user", 0), 0u) << ServerErrors();
  EXPECT_EQ(Terminate(first), 0);
}

TEST_F(ServerProcessTest, AServerWithoutASessionBusSaysSoOnStandardErrorInOneLineAndRuns) {
  LoseTheBus();
  pid_t pid = StartServer();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntilReady(pid));

  const std::string errors = ServerErrors();
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_EQ(errors.rfind("zbsvcbroker: no session bus, so no client can reach this server (", 0), 0u) << errors;
  EXPECT_NE(errors.find("dbus-run-session"), std::string::npos) << errors;
  EXPECT_NE(errors.find(" (the log: " + LogPath().string() + ")\n"), std::string::npos) << errors;
  EXPECT_EQ(Terminate(pid), 0);
}

TEST_F(ServerProcessTest, ARegistryFileTrimmedAtStartIsReportedInTheLog) {
  // A hand-edited hive with a key nested deeper than any registry allows:
  // the server drops the key, starts, and says so where the user looks.
  std::string path = "SOFTWARE";
  for (int i = 0; i < 600; ++i) path += "\\K";
  const fs::path hive = ConfigHome() / "Zembla" / "user.reg";
  fs::create_directories(hive.parent_path());
  std::ofstream(hive) << "REGEDIT4\n\n[" << path << "]\n\"Deep\"=\"1\"\n";

  pid_t pid = StartServer();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntilReady(pid));
  EXPECT_EQ(Terminate(pid), 0);

  bool reported = false;
  for (const std::string& line : ReadLog(LogPath())) {
    reported |= line.rfind("WARNING ", 0) == 0 && line.find(hive.string()) != std::string::npos;
  }
  EXPECT_TRUE(reported) << ReadFile(LogPath());
}

TEST_F(ServerProcessTest, StartUpThatCannotLogSaysWhyOnStandardError) {
  // The data folder is a file: there is nowhere to put the log.
  fs::create_directories(AppData());
  std::ofstream(AppData() / "Zembla") << "not a folder";

  std::optional<int> status = RunServer();

  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(ServerErrors().find("zbsvcbroker: cannot create the log folder " + AppData().string() + "/Zembla/Logs"),
            std::string::npos)
      << ServerErrors();
}

TEST_F(ServerProcessTest, DatabaseThatCannotBeOpenedIsLoggedAndTheServerStillRuns) {
  // A folder where the database file should be: neither the check nor the
  // main thread's connection can open it.
  fs::create_directories(AppData() / "Zembla" / "DB" / "Main.db");
  pid_t pid = StartServer();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntilReady(pid));

  EXPECT_EQ(Terminate(pid), 0);

  const Lines log = ReadLog(LogPath());
  EXPECT_TRUE(Contains(log, "ERROR   Couldn't open the database connection of the main thread"));
  EXPECT_EQ(Tail(log, kShutdownLines.size()), kShutdownLines);
}

// The keys one registration writes below HKEY_CLASSES_ROOT. Class ids, the
// library id and the application id are frozen: the player is built with them.
std::set<std::string> RegistrationKeys() {
  const char* classes[][2] = {
      {"LoopManager", "{2A000F34-638D-4B6D-9033-CAE53E4C015D}"},
      {"FrameManager", "{085B24F3-E48E-4FC4-982D-A10537D67CB7}"},
      {"CommentLog", "{19A375B6-64DD-4200-8C2C-4E02A1FC92ED}"},
      {"SubscriptionList", "{266A408E-8C47-4087-BA3F-48929922E9B5}"},
      {"AddressBook", "{4AEB9EBD-98FC-4C33-866A-546E2EF0A303}"},
      {"ServiceBroker", "{CC51ACCF-C874-45F9-BC28-A9077D859A51}"},
  };
  std::set<std::string> keys = {
      "AppID\\{D19A7705-AF4A-4C08-A7D6-109F715A8B65}",
      "AppID\\ZbSvcBroker.EXE",
      "TypeLib\\{16EAC109-8BE4-45EC-9394-BEA7525917BB}",
      "TypeLib\\{16EAC109-8BE4-45EC-9394-BEA7525917BB}\\1.0",
      "TypeLib\\{16EAC109-8BE4-45EC-9394-BEA7525917BB}\\1.0\\0",
      "TypeLib\\{16EAC109-8BE4-45EC-9394-BEA7525917BB}\\1.0\\0\\linux",
      "TypeLib\\{16EAC109-8BE4-45EC-9394-BEA7525917BB}\\1.0\\FLAGS",
  };
  for (const auto& [name, clsid] : classes) {
    const std::string progId = std::string("ZbSvcBroker.") + name;
    const std::string classKey = std::string("CLSID\\") + clsid;
    for (const std::string& key : {progId, progId + "\\CLSID", progId + "\\CurVer", progId + ".1", progId + ".1\\CLSID",
                                   classKey, classKey + "\\ProgID", classKey + "\\VersionIndependentProgID",
                                   classKey + "\\LocalServer32", classKey + "\\TypeLib"}) {
      keys.insert(key);
    }
  }
  return keys;
}

TEST_F(ServerProcessTest, RegistrationSwitchesWriteAndRemoveExactlyTheirKeys) {
  // Another program's registration under the shared roots must survive both.
  for (const char* foreign : {"CLSID\\{11111111-2222-3333-4444-555555555555}\\LocalServer32",
                              "AppID\\{11111111-2222-3333-4444-555555555555}", "TypeLib\\Other"}) {
    CRegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_CLASSES_ROOT, foreign, KEY_ALL_ACCESS, true));
  }
  const std::set<std::string> foreignKeys = ClassKeys();
  std::set<std::string> registeredKeys = foreignKeys;
  for (const std::string& key : RegistrationKeys()) registeredKeys.insert(key);
  // The user's settings keys, as an installer makes them: registration
  // creates them empty and keeps what a user wrote; unregistration leaves
  // them, user data and all.
  const char* const general = "SOFTWARE\\Zembla Player\\Settings\\General";
  const char* const cache = "SOFTWARE\\Zembla Player\\Settings\\Cache";
  const char* const connection = "SOFTWARE\\Zembla Player\\Settings\\Connection";
  {
    CRegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, general, KEY_ALL_ACCESS, true));
    ASSERT_TRUE(key.WriteString("LastUser", "ann"));
  }
  const std::set<std::string> settingsKeys = {"Settings", "Settings\\Cache", "Settings\\Connection",
                                              "Settings\\General"};
  const fs::path activationFile = AppData() / "dbus-1" / "services" / "org.zembla.SvcBroker.service";
  const std::string binary = fs::canonical(ZB_SERVER_BINARY).string();

  struct Row {
    const char* reg;
    const char* unreg;
  } rows[] = {{"-RegServer", "-UnregServer"}, {"/regserver", "/UNREGSERVER"}, {"-rEgSeRvEr", "/unRegServer"}};
  // News is on after the first registration; a user who turned it off
  // keeps it off through the next ones.
  DWORD notify = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reg);
    EXPECT_EQ(RunServer({row.reg}), 0);
    EXPECT_EQ(ClassKeys(), registeredKeys);
    EXPECT_EQ(PlayerKeys(), settingsKeys);
    EXPECT_EQ(UserValueNames(general), (std::set<std::string>{"LastUser", "NotifyUpdates"}));
    {
      CRegistryKey key;
      ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, general, KEY_ALL_ACCESS, false));
      EXPECT_EQ(key.ReadDWORD("NotifyUpdates", 99), notify);
      notify = 0;
      ASSERT_TRUE(key.WriteDWORD("NotifyUpdates", notify));
    }
    EXPECT_TRUE(UserValueNames(cache).empty());
    EXPECT_TRUE(UserValueNames(connection).empty());
    const std::string classKey = "CLSID\\{CC51ACCF-C874-45F9-BC28-A9077D859A51}";
    EXPECT_EQ(ReadClassValue(classKey + "\\LocalServer32", ""), binary);
    EXPECT_EQ(ReadClassValue(classKey, ""), "CoServiceBroker Class");
    EXPECT_EQ(ReadClassValue(classKey, "AppID"), "{D19A7705-AF4A-4C08-A7D6-109F715A8B65}");
    EXPECT_EQ(ReadClassValue("ZbSvcBroker.ServiceBroker\\CurVer", ""), "ZbSvcBroker.ServiceBroker.1");
    EXPECT_EQ(ReadClassValue("AppID\\ZbSvcBroker.EXE", "AppID"), "{D19A7705-AF4A-4C08-A7D6-109F715A8B65}");
    EXPECT_EQ(ReadClassValue("AppID\\{D19A7705-AF4A-4C08-A7D6-109F715A8B65}", ""), "ZbSvcBroker");
    EXPECT_NE(ReadFile(activationFile).find("Name=org.zembla.SvcBroker\nExec='" + binary + "'"), std::string::npos);

    EXPECT_EQ(RunServer({row.unreg}), 0);
    EXPECT_EQ(ClassKeys(), foreignKeys);
    EXPECT_EQ(PlayerKeys(), settingsKeys);
    EXPECT_EQ(UserValueNames(general), (std::set<std::string>{"LastUser", "NotifyUpdates"}));
    EXPECT_FALSE(fs::exists(activationFile));

    EXPECT_FALSE(fs::exists(LogPath())) << "a registration switch never starts the server";
  }
}

TEST_F(ServerProcessTest, RegisteredServerIsStartedByTheBusWhenAClientAsksForIt) {
  ASSERT_EQ(RunServer({"-RegServer"}), 0);

  // The bus starts the server in its own environment: the machine settings
  // it inherited, then those named in its activation environment, as the
  // README tells a user whose settings live elsewhere.
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "settings named in the activation environment" : "settings the bus inherited");
    if (named) {
      const fs::path elsewhere = EnvironmentRoot() / "elsewhere.reg";
      fs::rename(std::getenv("ZB_MACHINE_REGISTRY"), elsewhere);
      ASSERT_EQ(zbtest::RunToEnd({"dbus-update-activation-environment", "ZB_MACHINE_REGISTRY=" + elsewhere.string()},
                                 EnvironmentRoot() / "update.out", EnvironmentRoot() / "update.err"),
                0)
          << zbtest::ReadTextFile(EnvironmentRoot() / "update.err");
      fs::remove(LogPath());
    }

    // What a client's first call does: the bus starts the server from the
    // activation file and answers once the server owns its name.
    sd_bus* bus = nullptr;
    ASSERT_GE(sd_bus_open_user(&bus), 0);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int result = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "StartServiceByName", &error, &reply, "su", "org.zembla.SvcBroker", 0u);
    EXPECT_GE(result, 0) << (error.message ? error.message : "");
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_unref(bus);
    ASSERT_GE(result, 0);

    // The started server is the bus's child: its log names it.
    const pid_t pid = WaitForReadyServer();
    ASSERT_GT(pid, 0) << ReadFile(LogPath());
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(WaitForLogLine("INFO    Server stopped."));
    EXPECT_TRUE(zbtest::WaitUntil([&] { return zbtest::ProcessEnded(pid); })) << "the activated server ended";
  }
}

TEST_F(ServerProcessTest, AClientThatCannotRegisterEndsStartUpAndShutsDown) {
  m_service->SetSiteDown(true);

  std::optional<int> status = RunServer();

  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  const Lines log = ReadLog(LogPath());
  EXPECT_TRUE(Contains(log, "INFO    Registering Client..."));
  bool reported = false;
  for (const std::string& line : log) {
    reported |= line.rfind("ERROR   Failed to register client, HttpException occurred: Http Exception:", 0) == 0;
    EXPECT_EQ(line.find("Server Ready"), std::string::npos);
  }
  EXPECT_TRUE(reported) << ReadFile(LogPath());
  EXPECT_EQ(Tail(log, kShutdownLines.size()), kShutdownLines);
}

TEST_F(ServerProcessTest, StartUpThatCannotCreateAFolderShutsDownAndExitsWithFailure) {
  struct Row {
    const char* folder;
    const char* error;  // followed by the folder and "]"
    bool database;      // the data source exists, so shutdown closes it
  } rows[] = {
      {"DB", "Couldn't create DB Folder at [", false},
      {"ThumbCache", "Couldn't create Thumbnail Cache Folder at [", true},
      {"ZoomCache", "Couldn't create Zoom Cache Folder at [", true},
      {"AdCache", "Couldn't create Ad Cache Folder at [", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    fs::remove_all(AppData() / "Zembla");
    fs::create_directories(AppData() / "Zembla");
    // A file where the folder should be.
    const fs::path blocked = AppData() / "Zembla" / row.folder;
    std::ofstream(blocked) << "not a folder";

    std::optional<int> status = RunServer();

    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    const Lines log = ReadLog(LogPath());
    EXPECT_TRUE(Contains(log, std::string("ERROR   ") + row.error + blocked.string() + "]"));
    for (const std::string& line : log) EXPECT_EQ(line.find("Server Ready"), std::string::npos);
    Lines shutdown = kShutdownLines;
    if (!row.database) shutdown.erase(shutdown.begin() + 3);
    EXPECT_EQ(Tail(log, shutdown.size()), shutdown);
  }
}

// The one line a failed start leaves on standard error: the reason, then
// where the log is. Empty when there is not exactly one such line.
std::string StartupLine(const std::string& errors, const fs::path& log) {
  const std::string tail = " (the log: " + log.string() + ")\n";
  if (std::count(errors.begin(), errors.end(), '\n') != 1 || errors.rfind("zbsvcbroker: ", 0) != 0 ||
      errors.size() < tail.size() || errors.compare(errors.size() - tail.size(), tail.size(), tail) != 0) {
    return std::string();
  }
  return errors;
}

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(ServerProcessTest, AStartThatFailsSaysWhyOnStandardErrorAndWhereTheLogIs) {
  enum class EFault { NoMachineSettings, ServiceUnreachable, KeyFileLost };
  struct Row {
    const char* name;
    EFault fault;
    std::string reason;  // what the line says
  } rows[] = {
      {"no machine settings", EFault::NoMachineSettings,
       "the machine settings (" + std::string(std::getenv("ZB_MACHINE_REGISTRY")) +
           ") have no key [SOFTWARE\\Zembla Player] naming the service's site"},
      {"service unreachable", EFault::ServiceUnreachable, "cannot reach the service at localhost:"},
      {"key file lost", EFault::KeyFileLost, "the stored secret key of client "},
  };
  const fs::path keyFile = ConfigHome() / "Zembla" / "master.key";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(ErrorsPath());
    (void)RegDeleteTreeA(HKEY_CURRENT_USER, "SOFTWARE\\Zembla Player");
    StartService();
    switch (row.fault) {
      case EFault::NoMachineSettings:
        fs::remove(std::getenv("ZB_MACHINE_REGISTRY"));
        break;
      case EFault::ServiceUnreachable:
        m_service->SetSiteDown(true);
        break;
      case EFault::KeyFileLost: {
        const zbtest::FakeService::Credentials client = m_service->AddClient("Lost");
        CRegistryKey key;
        ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, "SOFTWARE\\Zembla Player", KEY_ALL_ACCESS, true));
        ASSERT_TRUE(key.WriteDWORD("ClientId", client.clientId));
        ASSERT_TRUE(WriteSecretKey(key, client.secretKey));
        ASSERT_TRUE(key.WriteString("SequenceNum", client.sequenceNumber));
        ASSERT_TRUE(fs::remove(keyFile));
        break;
      }
    }
    const std::string settingsBefore = FileBytes(ConfigHome() / "Zembla" / "user.reg");

    EXPECT_EQ(RunServer(), 1);

    const std::string line = StartupLine(ServerErrors(), LogPath());
    EXPECT_NE(line.find(row.reason), std::string::npos) << ServerErrors();
    if (row.fault == EFault::KeyFileLost) {
      // Said what cannot be read, which file, and what to do; and nothing
      // stored changed: no new key, no new registration.
      EXPECT_NE(line.find("the key file " + keyFile.string() + " is missing"), std::string::npos) << line;
      EXPECT_NE(line.find("Put the file back from a backup"), std::string::npos) << line;
      EXPECT_FALSE(fs::exists(keyFile));
      EXPECT_EQ(FileBytes(ConfigHome() / "Zembla" / "user.reg"), settingsBefore);
      EXPECT_TRUE(m_service->Requests("POST /clients/registrations").empty());
    }
  }
}

TEST_F(ServerProcessTest, ADamagedDatabaseIsSaidAndNeverWrittenOver) {
  const fs::path database = AppData() / "Zembla" / "DB" / "Main.db";
  fs::create_directories(database.parent_path());
  const std::string damaged(8192, '\x5a');
  std::ofstream(database, std::ios::binary) << damaged;
  pid_t pid = StartServer();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForLogLine("INFO    Server Ready, ThreadId [" + std::to_string(pid) + "]..."));

  const std::string errors = ServerErrors();
  EXPECT_NE(errors.find("zbsvcbroker: the database " + database.string() +
                        " cannot be used (file is not a database); every call fails until it can"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("move it aside"), std::string::npos) << errors;
  EXPECT_EQ(Terminate(pid), 0);
  EXPECT_EQ(FileBytes(database), damaged);
}

// A database another process holds locked: the start waits for it a bounded
// time (here __WaitLimit__), hearing the stop signal meanwhile.
TEST_F(ServerProcessTest, ADatabaseLockedByAnotherProcessIsWaitedForABoundedTime) {
  const fs::path database = AppData() / "Zembla" / "DB" / "Main.db";
  fs::create_directories(database.parent_path());
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(holder, "CREATE TABLE T (A); BEGIN EXCLUSIVE; INSERT INTO T VALUES (1);", nullptr, nullptr, nullptr),
      SQLITE_OK);
  struct Row {
    const char* name;
    DWORD waitLimit;
    bool stop;
  } rows[] = {{"bound passes", 1500, false}, {"stopped while waiting", 0, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(ErrorsPath());
    fs::remove(LogPath());  // the line waited for is this server's
    {
      CRegistryKey machine;
      ASSERT_TRUE(machine.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zembla Player", KEY_ALL_ACCESS, false));
      ASSERT_TRUE(machine.WriteDWORD("__WaitLimit__", row.waitLimit));
    }
    pid_t pid = StartServer();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(
        WaitForLogLine("WARNING The database [" + database.string() + "] is locked by another process, waiting..."));
    if (row.stop) {
      EXPECT_EQ(Terminate(pid), 0);
      EXPECT_EQ(ServerErrors(), "");
    } else {
      EXPECT_EQ(WaitForExit(pid), 1);
      EXPECT_NE(StartupLine(ServerErrors(), LogPath())
                    .find("the database " + database.string() + " stayed locked by another process for 1.5 seconds"),
                std::string::npos)
          << ServerErrors();
    }
    for (const std::string& line : ReadLog(LogPath())) EXPECT_EQ(line.find("Server Ready"), std::string::npos);
  }
  sqlite3_close(holder);
}

TEST_F(ServerProcessTest, AFullDiskAtTheFirstStartRegistersNothingAndTheStartAfterSpaceReturnsServes) {
  zbtest::CSmallDisk disk(EnvironmentRoot() / "disk");
  if (!disk.IsMounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const fs::path data = EnvironmentRoot() / "disk" / "data";
  const fs::path config = EnvironmentRoot() / "disk" / "config";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  RegDropCachedHivesForTesting();
  ASSERT_EQ(RunServer({"-RegServer"}), 0);
  const fs::path log = data / "Zembla" / "Logs" / "server.log";
  disk.Fill();

  EXPECT_EQ(RunServer(), 1);

  // The failed start's one line says why, and nothing says the server runs
  // on: the database's "tried again when a call needs it" is for a server
  // that runs. (The log writer's own line that it cannot write may come
  // first: the disk is full for it too.)
  const std::string errors = ServerErrors();
  EXPECT_NE(errors.find("zbsvcbroker: not registering with the service: this computer's registration could not be "
                        "kept"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("free some disk space and start again"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("cannot be used"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("tried again"), std::string::npos) << errors;
  EXPECT_TRUE(m_service->Requests("POST /clients/registrations").empty());

  disk.Free();
  pid_t pid = StartServer();
  ASSERT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + kProcessTimeout;
  bool ready = false;
  while (!ready && std::chrono::steady_clock::now() < deadline) {
    ready = Contains(ReadLog(log), "INFO    Server Ready, ThreadId [" + std::to_string(pid) + "]...");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(ready) << ReadFile(log);
  EXPECT_EQ(Terminate(pid), 0);
  EXPECT_EQ(m_service->Requests("POST /clients/registrations").size(), 1u);
  EXPECT_TRUE(Contains(ReadLog(log), "INFO    Database ready..."));
}

}  // namespace

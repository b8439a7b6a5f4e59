// The developer's scripts as a person runs them: scripts/run again and again
// for one user, each run's loop reaching the stand-in that run started, and
// scripts/check-format on a file git does not track yet. The scripts run
// from the source tree against this build (ZB_SOURCE_DIR, ZB_BUILD_DIR).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ScopedVariable.h"
#include "TempUserEnvironment.h"
#include "ipc/IpcTestFixtures_test.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One process in a process group of its own (as a terminal's foreground
// job is), its output in files; killed with its group if still running.
class CProcess {
 public:
  CProcess(const std::vector<std::string>& args, const fs::path& out, const fs::path& err,
           const fs::path& folder = fs::path()) {
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawnp(&m_pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) m_pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  CProcess(const CProcess&) = delete;
  CProcess& operator=(const CProcess&) = delete;
  ~CProcess() {
    if (m_pid <= 0) return;
    ::kill(-m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }

  bool Started() const { return m_pid > 0; }
  // Ctrl-C in the terminal: SIGINT to the whole group.
  void Interrupt() const { ::kill(-m_pid, SIGINT); }
  // Its exit status once it ended; -1 when it did not end in time or died.
  int Wait() {
    int status = 0;
    const bool ended = zbtest::WaitUntil([&] { return m_pid <= 0 || ::waitpid(m_pid, &status, WNOHANG) == m_pid; });
    if (!ended || m_pid <= 0) return -1;
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t m_pid = -1;
};

int RunToEnd(const std::vector<std::string>& args, const fs::path& out, const fs::path& err,
             const fs::path& folder = fs::path()) {
  CProcess process(args, out, err, folder);
  return process.Wait();
}

TEST(RunScriptTest, EveryRunForOneUserReplicatesToItsOwnStandInAndLeavesTheUsersSettingsAlone) {
  zbtest::TempUserEnvironment environment;
  zbtest::CPrivateSessionBus bus;
  if (!bus.IsRunning()) GTEST_SKIP() << "dbus-daemon is not available";
  const fs::path run = environment.Root() / "run";
  zbtest::ScopedVariable built("ZB_RUN_BUILT", "1");
  zbtest::ScopedVariable build("ZB_RUN_BUILD", ZB_BUILD_DIR);
  zbtest::ScopedVariable folder("ZB_RUN_FOLDER", run.c_str());
  const fs::path out = environment.Root() / "run.out";
  const fs::path err = environment.Root() / "run.err";
  const std::string zbctl = std::string(ZB_BUILD_DIR) + "/tools/zbctl/zbctl";

  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("run " + std::to_string(round));
    CProcess script({std::string(ZB_SOURCE_DIR) + "/scripts/run"}, out, err);
    ASSERT_TRUE(script.Started());
    ASSERT_TRUE(zbtest::WaitUntil([&] { return ReadFile(out).find("run: the service is ready") != std::string::npos; }))
        << ReadFile(out) << ReadFile(err);
    EXPECT_NE(ReadFile(out).find("the service's user environment is " + run.string() + "/home"), std::string::npos)
        << ReadFile(out);

    const fs::path ctlOut = environment.Root() / "zbctl.out";
    EXPECT_EQ(RunToEnd({zbctl, "call", "LoopManager", "CreateLoop", "CAPTION=Run" + std::to_string(round)}, ctlOut,
                       environment.Root() / "zbctl.err"),
              0)
        << ReadFile(ctlOut);
    // The loop reached this run's stand-in, which knows this run's client.
    const fs::path requests = run / "devservice.log";
    EXPECT_TRUE(zbtest::WaitUntil([&] {
      const std::string log = ReadFile(requests);
      return log.find("/loops/incoming -> 201") != std::string::npos;
    })) << ReadFile(requests);
    EXPECT_EQ(ReadFile(requests).find(" -> 404 "), std::string::npos) << ReadFile(requests);

    script.Interrupt();
    EXPECT_EQ(script.Wait(), 0) << ReadFile(err);
  }
  // The stand-in's client never went into the developer's own settings.
  EXPECT_FALSE(fs::exists(environment.ConfigHome() / "Zembla" / "user.reg"));
  EXPECT_FALSE(fs::exists(environment.DataHome() / "Zembla"));
}

TEST(CheckFormatTest, AFileGitDoesNotTrackYetIsCheckedAndFixedAndAnIgnoredOneIsNot) {
  zbtest::TempUserEnvironment environment;
  const fs::path repo = environment.Root() / "repo";
  fs::create_directories(repo / "scripts");
  for (const char* file : {".clang-format", "scripts/check-format", "scripts/setup"}) {
    fs::copy_file(fs::path(ZB_SOURCE_DIR) / file, repo / file);
  }
  const fs::path out = environment.Root() / "out";
  const fs::path err = environment.Root() / "err";
  ASSERT_EQ(RunToEnd({"git", "init", "-q"}, out, err, repo), 0) << ReadFile(err);
  std::ofstream(repo / ".gitignore") << "build/\n";
  fs::create_directories(repo / "tools" / "newtool");
  fs::create_directories(repo / "build");
  const std::string unformatted = "int  main( ){return 0;}\n";
  std::ofstream(repo / "tools" / "newtool" / "main.cpp") << unformatted;
  std::ofstream(repo / "build" / "generated.cpp") << unformatted;

  EXPECT_EQ(RunToEnd({"scripts/check-format"}, out, err, repo), 1);
  EXPECT_NE(ReadFile(err).find("check-format: not formatted: tools/newtool/main.cpp\n"), std::string::npos)
      << ReadFile(err);
  EXPECT_EQ(ReadFile(err).find("generated.cpp"), std::string::npos) << ReadFile(err);

  EXPECT_EQ(RunToEnd({"scripts/check-format", "--fix"}, out, err, repo), 0) << ReadFile(err);
  EXPECT_NE(ReadFile(repo / "tools" / "newtool" / "main.cpp"), unformatted);
  EXPECT_EQ(ReadFile(repo / "build" / "generated.cpp"), unformatted);
  EXPECT_EQ(RunToEnd({"scripts/check-format"}, out, err, repo), 0) << ReadFile(err);
  EXPECT_EQ(ReadFile(out), "check-format: 1 files follow .clang-format\n");
}

}  // namespace

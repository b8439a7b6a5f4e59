// The developer's scripts as a person runs them: scripts/run again and again
// for one user, each run's loop reaching the stand-in that run started, and
// scripts/check-format on a file git does not track yet. The scripts run
// from the source tree against this build (ZB_SOURCE_DIR, ZB_BUILD_DIR).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ScopedVariable.h"
#include "TempUserEnvironment.h"
#include "ipc/IpcTestFixtures_test.h"

namespace {

namespace fs = std::filesystem;

using zbtest::ChildProcess;
using zbtest::ReadTextFile;
using zbtest::RunToEnd;

TEST(RunScriptTest, EveryRunForOneUserReplicatesToItsOwnStandInAndLeavesTheUsersSettingsAlone) {
  zbtest::TempUserEnvironment environment;
  zbtest::CPrivateSessionBus bus;
  if (!bus.IsRunning()) GTEST_SKIP() << "dbus-daemon is not available";
  const fs::path run = environment.Root() / "run";
  // The variables have to be set before the script starts, since a child process takes its
  // environment at that moment. They stay in scope for the three rounds.
  zbtest::ScopedVariable built("ZB_RUN_BUILT", "1");
  zbtest::ScopedVariable build("ZB_RUN_BUILD", ZB_BUILD_DIR);
  zbtest::ScopedVariable folder("ZB_RUN_FOLDER", run.c_str());
  const fs::path out = environment.Root() / "run.out";
  const fs::path err = environment.Root() / "run.err";
  const std::string zbctl = std::string(ZB_BUILD_DIR) + "/tools/zbctl/zbctl";

  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("run " + std::to_string(round));
    // As a terminal runs it: its own process group, which Ctrl-C reaches.
    ChildProcess script({std::string(ZB_SOURCE_DIR) + "/scripts/run"}, out, err, {fs::path(), true});
    ASSERT_TRUE(script.Started());
    ASSERT_TRUE(zbtest::WaitUntil([&] {
      return ReadTextFile(out).find("run: the service is ready") != std::string::npos;
    })) << ReadTextFile(out)
        << ReadTextFile(err);
    // The service's home lies inside the run folder, not in the user's own directories; the checks
    // after the loop depend on this separation.
    EXPECT_NE(ReadTextFile(out).find("the service's user environment is " + run.string() + "/home"), std::string::npos)
        << ReadTextFile(out);

    const fs::path ctlOut = environment.Root() / "zbctl.out";
    EXPECT_EQ(RunToEnd({zbctl, "call", "LoopManager", "CreateLoop", "CAPTION=Run" + std::to_string(round)}, ctlOut,
                       environment.Root() / "zbctl.err"),
              0)
        << ReadTextFile(ctlOut);
    // The loop reached this run's stand-in, which knows this run's client.
    const fs::path requests = run / "devservice.log";
    EXPECT_TRUE(zbtest::WaitUntil([&] {
      const std::string log = ReadTextFile(requests);
      return log.find("/loops/incoming -> 201") != std::string::npos;
    })) << ReadTextFile(requests);
    // Checked only after the 201 has appeared, so the requests that led up to it are already in
    // the log.
    EXPECT_EQ(ReadTextFile(requests).find(" -> 404 "), std::string::npos) << ReadTextFile(requests);

    // Waiting for the exit keeps the rounds from overlapping: the next script starts in the same
    // folder only when this one has ended, and with status 0.
    script.Interrupt();
    EXPECT_EQ(script.Wait(), 0) << ReadTextFile(err);
  }
  // The stand-in's client never went into the developer's own settings.
  EXPECT_FALSE(fs::exists(environment.ConfigHome() / "Zembla" / "user.reg"));
  EXPECT_FALSE(fs::exists(environment.DataHome() / "Zembla"));
}

// Sets up a small repository with its own copy of the scripts and two equally unformatted sources,
// one merely untracked and one under an ignored folder. The script then runs three times: a check
// that fails, a --fix that rewrites, and a check that passes.
TEST(CheckFormatTest, AFileGitDoesNotTrackYetIsCheckedAndFixedAndAnIgnoredOneIsNot) {
  zbtest::TempUserEnvironment environment;
  const fs::path repo = environment.Root() / "repo";
  fs::create_directories(repo / "scripts");
  for (const char* file : {".clang-format", "scripts/check-format", "scripts/setup"}) {
    fs::copy_file(fs::path(ZB_SOURCE_DIR) / file, repo / file);
  }
  const fs::path out = environment.Root() / "out";
  const fs::path err = environment.Root() / "err";
  // Nothing is added or committed after this, so both sources are unknown to git and differ only
  // in that .gitignore covers build/.
  ASSERT_EQ(RunToEnd({"git", "init", "-q"}, out, err, {repo}), 0) << ReadTextFile(err);
  std::ofstream(repo / ".gitignore") << "build/\n";
  fs::create_directories(repo / "tools" / "newtool");
  fs::create_directories(repo / "build");
  const std::string unformatted = "int  main( ){return 0;}\n";
  std::ofstream(repo / "tools" / "newtool" / "main.cpp") << unformatted;
  std::ofstream(repo / "build" / "generated.cpp") << unformatted;

  // The exact status 1 is expected, so a script that breaks off with some other error code does
  // not count as having found the bad file.
  EXPECT_EQ(RunToEnd({"scripts/check-format"}, out, err, {repo}), 1);
  EXPECT_NE(ReadTextFile(err).find("check-format: not formatted: tools/newtool/main.cpp\n"), std::string::npos)
      << ReadTextFile(err);
  EXPECT_EQ(ReadTextFile(err).find("generated.cpp"), std::string::npos) << ReadTextFile(err);

  EXPECT_EQ(RunToEnd({"scripts/check-format", "--fix"}, out, err, {repo}), 0) << ReadTextFile(err);
  EXPECT_NE(ReadTextFile(repo / "tools" / "newtool" / "main.cpp"), unformatted);
  // Being left out of the report is not enough: --fix must also leave the ignored file's bytes as
  // they were.
  EXPECT_EQ(ReadTextFile(repo / "build" / "generated.cpp"), unformatted);
  EXPECT_EQ(RunToEnd({"scripts/check-format"}, out, err, {repo}), 0) << ReadTextFile(err);
  // The count is 1 because main.cpp is the only C++ source that is not ignored. The whole output
  // is compared, so any further line on stdout fails the test.
  EXPECT_EQ(ReadTextFile(out), "check-format: 1 files follow .clang-format\n");
}

}  // namespace

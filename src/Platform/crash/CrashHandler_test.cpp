/*
 * Exercises the crash handler with real fatal signals, raised in forked children so that the test
 * process survives. A child installs the handler and crashes; the parent then checks the wait
 * status and the files in the log folder. Exit codes 2 and 3 mark a failed install or uninstall,
 * which the parent notices because the child was not killed by a signal. The last test installs in
 * the test process itself and uninstalls before it ends.
 */
#include "crash/CrashHandler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr char kUrl[] = "https://crash.example.test/report";

// Runs `body` in a child process with core dumps off and returns the status
// it ended with.
int RunChild(const std::function<void()>& body) {
  // The child works on its own copy of the handler's global state, so each row can install afresh
  // while the parent stays without a handler.
  const pid_t child = ::fork();
  if (child == 0) {
    struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // If the body returns, the child leaves through _exit, which skips the exit handlers and
    // static destructors inherited from the test program.
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // This is the raw wait status, to be taken apart with WIFSIGNALED and WTERMSIG.
  return status;
}

// Returns the text of the last file visited and the number of files in `count`. A missing folder
// counts as 0 files, so callers need not check for it.
std::string ReadReport(const fs::path& folder, int* count) {
  *count = 0;
  std::string text;
  if (!fs::exists(folder)) return text;
  for (const auto& entry : fs::directory_iterator(folder)) {
    ++*count;
    std::ifstream in(entry.path());
    std::stringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(entry.path().filename().string().rfind("crash-", 0), 0u) << entry.path();
    EXPECT_EQ(entry.path().extension(), ".txt");
  }
  return text;
}

class CrashHandlerTest : public testing::Test {
 protected:
  // A folder that does not exist yet: the handler makes it.
  fs::path m_folder = fs::path(std::getenv("TMPDIR")) / ("crash-test-" + std::to_string(::getpid())) /
                      testing::UnitTest::GetInstance()->current_test_info()->name() / "Logs";
  // Two levels above "Logs" is the "crash-test-<pid>" folder, so the whole tree goes, including
  // the folders made for single rows.
  void TearDown() override { fs::remove_all(m_folder.parent_path().parent_path()); }
};

TEST_F(CrashHandlerTest, FatalSignalLeavesAReportAndKillsTheProcessWithIt) {
  struct Row {
    const char* name;
    int signal;
    // The line that tells the two kinds of signal apart: raise() and abort() give an si_code that
    // is not positive, so the report names the sender, while a real page fault gives the address.
    const char* origin;
    std::function<void()> crash;
  } rows[] = {
      {"raised SIGSEGV", SIGSEGV, "Sent by process: ", [] { ::raise(SIGSEGV); }},
      {"abort", SIGABRT, "Sent by process: ", [] { std::abort(); }},
      {"SIGFPE", SIGFPE, "Sent by process: ", [] { ::raise(SIGFPE); }},
      {"SIGILL", SIGILL, "Sent by process: ", [] { ::raise(SIGILL); }},
      {"SIGBUS", SIGBUS, "Sent by process: ", [] { ::raise(SIGBUS); }},
      {"read of an inaccessible page", SIGSEGV, "Fault address: 0x",
       [] {
         // PROT_NONE maps the page but forbids access, so the read faults; volatile keeps the
         // compiler from dropping a read whose result is unused.
         void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         (void)*static_cast<volatile char*>(page);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row has its own folder, so exactly one report is expected in it. The name is needed
    // besides the number because two rows use SIGSEGV.
    const fs::path folder = m_folder / std::to_string(row.signal) / row.name;
    const int status = RunChild([&] {
      if (!InstallCrashHandler(kUrl, folder.c_str())) ::_exit(2);
      row.crash();
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), row.signal);
    int reports = 0;
    const std::string report = ReadReport(folder, &reports);
    EXPECT_EQ(reports, 1);
    EXPECT_NE(report.find("Signal: " + std::to_string(row.signal) + " ("), std::string::npos) << report;
    EXPECT_NE(report.find(row.origin), std::string::npos) << report;
    EXPECT_NE(report.find(std::string("Report URL: ") + kUrl + "\n"), std::string::npos) << report;
    const size_t backtrace = report.find("Backtrace:\n");
    ASSERT_NE(backtrace, std::string::npos) << report;
    // The heading "Backtrace:\n" is 11 characters long, so with no frames the end line would start
    // at backtrace + 11 and fail this check.
    EXPECT_GT(report.find("End of report"), backtrace + 12) << "no frame written";
  }
}

TEST_F(CrashHandlerTest, UninstalledOrDecliningHandlerWritesNothingButTheSignalStillKills) {
  struct Row {
    const char* name;
    bool uninstall;
    CrashCallback callback;
  } rows[] = {{"uninstalled", true, nullptr}, {"callback declines", false, [](void*) { return false; }}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path folder = m_folder / row.name;
    const int status = RunChild([&] {
      // The handler that uninstalling puts back: the default one (a
      // sanitizer build has its own in place).
      ::signal(SIGSEGV, SIG_DFL);
      HCRASHHANDLER handle = InstallCrashHandler(kUrl, folder.c_str(), row.callback);
      if (!handle) ::_exit(2);
      // After uninstalling, the raise below meets the default action set above. In the other row
      // the handler stays installed and its callback returns false.
      if (row.uninstall && !UninstallCrashHandler(handle)) ::_exit(3);
      ::raise(SIGSEGV);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    int reports = 0;
    ReadReport(folder, &reports);
    // Holds for a folder that was never created, too: the handler makes it only while writing a
    // report, after the callback has agreed.
    EXPECT_EQ(reports, 0);
  }
}

TEST_F(CrashHandlerTest, OnlyOneHandlerAtATimeAndOnlyItsHandleUninstalls) {
  EXPECT_EQ(InstallCrashHandler(kUrl, ""), nullptr);
  HCRASHHANDLER handle = InstallCrashHandler(kUrl, m_folder.c_str());
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(InstallCrashHandler(kUrl, m_folder.c_str()), nullptr);
  // The address of a local variable serves as a non-null handle that is not the installed one. The
  // refusal must leave the handler in place, as the next line shows.
  EXPECT_FALSE(UninstallCrashHandler(reinterpret_cast<HCRASHHANDLER>(&handle)));
  EXPECT_TRUE(UninstallCrashHandler(handle));
  // The same handle is refused the second time because the first uninstall cleared the installed
  // flag.
  EXPECT_FALSE(UninstallCrashHandler(handle));
  EXPECT_FALSE(fs::exists(m_folder));  // nothing is written until a crash
}

}  // namespace

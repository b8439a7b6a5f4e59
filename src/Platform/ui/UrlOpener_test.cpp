/*
 * Checks which addresses may open, how ShellExecute maps outcomes to result codes, and what the
 * started program really receives. The first two tests start no process: one only asks about
 * addresses, the other puts a recording function in the opener's place. The rest run a script
 * named xdg-open, found through a changed PATH, which reports its arguments, signals and
 * descriptors in a file that the test then reads.
 */
#include "ui/UrlOpener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(UrlOpenerTest, OnlyWebAddressesAreOpenable) {
  struct Row {
    const char* url;
    bool openable;
  } rows[] = {
      {"http://ads.example.com/", true},   {"https://ads.example.com/offer?id=7&x=$(id);`id`|y", true},
      {"HTTPS://ADS.EXAMPLE.COM", true},   {"https://", false},
      {"ftp://example.com/file", false},   {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},      {"-https://example.com", false},
      {"https://example.com/a b", false},  {"https://example.com/\n--help", false},
      {"https://example.com/\x7f", false}, {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(CUrlOpener::IsOpenableUrl(row.url), row.openable);
  }
}

TEST(UrlOpenerTest, ShellExecuteOpensOnlyPlainWebAddresses) {
  std::vector<std::string> opened;
  bool succeed = true;
  // The function refers to this test's local variables, so it has to be taken out again before the
  // test ends.
  CUrlOpener::SetOpenerForTesting([&](const std::string& url) {
    opened.push_back(url);
    return succeed;
  });
  // The verb is checked first, then the parameters and the address, and the opener runs last. An
  // empty parameter string counts as none.
  struct Row {
    const char* name;
    const char* verb;
    const char* file;
    const char* parameters;
    bool openerWorks;
    uintptr_t result;  // 33 for success
  } rows[] = {
      {"open", "Open", "https://ads.example.com/", nullptr, true, 33},
      {"default verb", nullptr, "http://ads.example.com/", "", true, 33},
      {"another verb", "print", "https://ads.example.com/", nullptr, true, SE_ERR_NOASSOC},
      {"parameters", "open", "https://ads.example.com/", "--new-window", true, SE_ERR_ACCESSDENIED},
      {"a file", "open", "/bin/sh", nullptr, true, SE_ERR_ACCESSDENIED},
      {"the opener fails", "open", "https://ads.example.com/", nullptr, false, SE_ERR_FNF},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    opened.clear();
    succeed = row.openerWorks;
    const uintptr_t result =
        reinterpret_cast<uintptr_t>(ShellExecute(nullptr, row.verb, row.file, row.parameters, nullptr, SW_SHOW));
    EXPECT_EQ(result, row.result);
    // A failed start has still reached the opener once, while a refused verb, parameter or address
    // must never get that far.
    EXPECT_EQ(opened.size(), row.result == 33 || row.result == SE_ERR_FNF ? 1u : 0u);
  }
  CUrlOpener::SetOpenerForTesting(nullptr);
}

// Puts a fake xdg-open first on PATH: it writes its arguments and what it
// inherited (blocked and ignored signals, standard input, open descriptors)
// to a file.
class FakeXdgOpenTest : public testing::Test {
 protected:
  void SetUp() override {
    m_folder = fs::path(std::getenv("TMPDIR")) / "fake-bin";
    fs::create_directories(m_folder);
    m_output = m_folder / "opened.txt";
    // A file left by an earlier test would otherwise pass for this one's result.
    fs::remove(m_output);
    // The script writes to a ".part" file and renames it at the end, so once opened.txt exists it
    // is complete.
    const fs::path script = m_folder / "xdg-open";
    // The shell reads its own state with builtins before it forks or
    // redirects anything, since both change its mask and descriptors.
    std::ofstream(script) << "#!/bin/sh\n"
                             "fds=''\n"
                             "for f in /proc/$$/fd/*; do fds=\"$fds ${f##*/}\"; done\n"
                             "signals=''\n"
                             "while IFS= read -r line; do\n"
                             "  case \"$line\" in Sig*) signals=\"$signals$line\n\";; esac\n"
                             "done < /proc/$$/status\n"
                             "out=\""
                          << m_output.string()
                          << "\"\n"
                             "{\n"
                             "  printf 'argc=%s\\n' \"$#\"\n"
                             "  printf 'arg=%s\\n' \"$1\"\n"
                             "  printf '%s\\n' \"$signals\"\n"
                             "  printf 'stdin=%s\\n' \"$(readlink /proc/$$/fd/0)\"\n"
                             "  printf 'fds=%s \\n' \"$fds\"\n"
                             "} > \"$out.part\"\n"
                             "mv \"$out.part\" \"$out\"\n";
    // Without the execute permission the script could not be started as a program.
    fs::permissions(script, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    m_savedPath = path ? path : "";
    // Put in front of the old PATH, not in its place, because the script still needs readlink and
    // mv from there.
    setenv("PATH", (m_folder.string() + ":" + m_savedPath).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", m_savedPath.c_str(), 1); }

  std::string ReadOutput() {
    std::ifstream in(m_output);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Returns the rest of the line after the first occurrence of `name`, without leading blanks: for
  // "SigBlk:\t0000000000000000" and the name "SigBlk:" that is the sixteen zeros. A name that does
  // not occur gives "<missing>", which no check mistakes for a value.
  static std::string Field(const std::string& text, const std::string& name) {
    const size_t at = text.find(name);
    if (at == std::string::npos) return "<missing>";
    const size_t start = at + name.size();
    std::string value = text.substr(start, text.find('\n', start) - start);
    value.erase(0, value.find_first_not_of(" \t"));
    return value;
  }

  fs::path m_folder;
  fs::path m_output;
  std::string m_savedPath;
};

TEST_F(FakeXdgOpenTest, TheOpenerGetsTheAddressAsOneArgumentAndAClearSignalState) {
  // What the server does to itself: SIGTERM and SIGINT blocked, a signal
  // ignored, and a descriptor that is not close-on-exec.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigset_t savedMask;
  // A child inherits the mask of the thread that starts it, so blocking the signals here is enough
  // to put the spawn to the test.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &savedMask), 0);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction savedUsr2 = {};
  // Ignored signals stay ignored across exec unless they are reset, whereas a handler would go
  // back to the default by itself.
  sigaction(SIGUSR2, &ignore, &savedUsr2);
  // Far from the low descriptors the shell opens for itself.
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 3);
  // dup2 leaves close-on-exec off on the new descriptor, so 57 would reach the script if the spawn
  // did not close it.
  const int leaked = ::dup2(opened, 57);
  ::close(opened);
  ASSERT_EQ(leaked, 57);

  const std::string url = "https://ads.example.com/offer?id=7&x=$(id);`id`|y";
  const pid_t pid = CUrlOpener::SpawnXdgOpen(url);

  // The mask, the signal and the descriptor are put back before the first ASSERT that follows,
  // since a failing ASSERT leaves the test at once and would pass them on to later ones.
  pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
  sigaction(SIGUSR2, &savedUsr2, nullptr);
  ::close(leaked);
  ASSERT_GT(pid, 0);
  int status = 0;
  // SpawnXdgOpen leaves the reaping to its caller. Waiting for the exit also means the output file
  // is finished when it is read below.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const std::string output = ReadOutput();
  EXPECT_EQ(Field(output, "argc="), "1");
  // Had a shell seen the address, $(id) and the backquotes would have been replaced and the &
  // would have cut it short.
  EXPECT_EQ(Field(output, "arg="), url);  // nothing in it was run
  EXPECT_EQ(Field(output, "SigBlk:"), "0000000000000000");
  EXPECT_EQ(Field(output, "SigIgn:"), "0000000000000000");
  EXPECT_EQ(Field(output, "stdin="), "/dev/null");
  // Field strips the leading blank, so it is put back here, and the script ends the list with one.
  // Every number then stands between blanks, and searching for " 57 " cannot match 157 or 570.
  const std::string fds = " " + Field(output, "fds=");
  EXPECT_EQ(fds.find(" " + std::to_string(leaked) + " "), std::string::npos) << fds;
}

TEST_F(FakeXdgOpenTest, OpenStartsTheOpenerOnlyForWebAddressesAndDoesNotWait) {
  // Refused before any process is started, so the output file can only come from the call below.
  EXPECT_FALSE(CUrlOpener::Open("file:///etc/passwd"));
  EXPECT_TRUE(CUrlOpener::Open("https://ads.example.com/"));
  // The opener runs on its own; wait for what it writes, as a person would
  // wait for the browser.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Checks every 5 ms and gives up after 20 seconds; if the file never comes, the check below
  // fails with "<missing>".
  while (!fs::exists(m_output) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(Field(ReadOutput(), "arg="), "https://ads.example.com/");

  // With no xdg-open to be found the spawn itself fails and Open reports it. TearDown restores the
  // saved PATH.
  setenv("PATH", "/nonexistent", 1);
  EXPECT_FALSE(CUrlOpener::Open("https://ads.example.com/"));  // no opener to start
}

}  // namespace

// A program the tests start as a person would from a terminal, with its
// standard output and error in files: a tool, a script. It may lead a
// process group of its own, as a terminal's foreground job does, so that an
// interrupt reaches everything it started. Killed (with its group) if it
// still runs when destroyed. The test's own thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zbtest {

// The whole file as text; empty when it cannot be read.
std::string ReadTextFile(const std::filesystem::path& path);

class ChildProcess {
 public:
  struct Options {
    std::filesystem::path folder;  // its working folder; empty: the test's
    bool ownGroup = false;         // leads a process group of its own
  };

  // Starts `args` (the program found on PATH when it names no folder) with
  // the test's environment; `out` and `err` are made afresh.
  ChildProcess(const std::vector<std::string>& args, const std::filesystem::path& out, const std::filesystem::path& err,
               const Options& options);
  ChildProcess(const std::vector<std::string>& args, const std::filesystem::path& out, const std::filesystem::path& err)
      : ChildProcess(args, out, err, Options()) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  bool Started() const { return m_pid > 0; }
  // Ctrl-C in its terminal: SIGINT to its group (or to it alone).
  void Interrupt() const;
  // Its exit status once it ended; -1 when it did not end within `limit`,
  // died by a signal or never started.
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  void Kill(int signal) const;

  pid_t m_pid = -1;
  bool m_ownGroup = false;
};

// Runs `args` to its end; its exit status as Wait gives it.
int RunToEnd(const std::vector<std::string>& args, const std::filesystem::path& out, const std::filesystem::path& err,
             const ChildProcess::Options& options = ChildProcess::Options());

}  // namespace zbtest

/*
 * Spawns a program with its two output streams sent to files, then signals and reaps it. m_pid
 * carries the state: positive while the child is unreaped, -1 if it never started or Wait has
 * collected it. Kill, Wait and the destructor test it first, so a reaped pid, which the system may
 * reuse, gets no signal.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace zbtest {

std::string ReadTextFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ChildProcess::ChildProcess(const std::vector<std::string>& args, const std::filesystem::path& out,
                           const std::filesystem::path& err, const Options& options)
    : m_ownGroup(options.ownGroup) {
  // argv needs writable char pointers, so they point into this copy, which must stay unchanged
  // until the spawn.
  std::vector<std::string> words = args;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!options.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (m_ownGroup) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's pid its group id, so Kill can reach the group through -m_pid.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  // The closing null counts, so a size below 2 means empty args.
  if (argv.size() < 2 || posix_spawnp(&m_pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) m_pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
  if (m_pid <= 0) return;
  Kill(SIGKILL);
  ::waitpid(m_pid, nullptr, 0);
}

void ChildProcess::Kill(int signal) const {
  if (m_pid > 0) ::kill(m_ownGroup ? -m_pid : m_pid, signal);
}

void ChildProcess::Interrupt() const { Kill(SIGINT); }

int ChildProcess::Wait(std::chrono::milliseconds limit) {
  if (m_pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(m_pid, &status, WNOHANG) != m_pid) {
    // A timeout keeps m_pid, so the caller can still Interrupt or Wait again.
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  m_pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunToEnd(const std::vector<std::string>& args, const std::filesystem::path& out, const std::filesystem::path& err,
             const ChildProcess::Options& options) {
  // If Wait times out, leaving this scope kills the child.
  ChildProcess process(args, out, err, options);
  return process.Wait();
}

}  // namespace zbtest

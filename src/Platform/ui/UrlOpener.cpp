#include "ui/UrlOpener.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <thread>

extern char** environ;

namespace {

struct OpenerHolder {
  std::mutex mutex;
  CUrlOpener::Opener opener;
};
OpenerHolder& Holder() {
  static OpenerHolder* holder = new OpenerHolder();
  return *holder;
}

bool StartsWithScheme(const std::string& url, const char* scheme) {
  const size_t length = std::char_traits<char>::length(scheme);
  return url.size() > length && ::strncasecmp(url.c_str(), scheme, length) == 0;
}

// Every signal whose handling a process may set, for the child's defaults.
// The set is written bit by bit because sigfillset and sigaddset leave out
// the C library's two internal signals, and glibc's spawn helper ignores
// any signal missing from the set: an ignored signal would survive exec.
sigset_t CatchableSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  auto* words = reinterpret_cast<unsigned long*>(&signals);
  constexpr int kBitsPerWord = static_cast<int>(sizeof(unsigned long) * 8);
  static_assert(sizeof(sigset_t) * 8 >= NSIG - 1, "a sigset_t holds a bit for every signal");
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    words[(signal - 1) / kBitsPerWord] |= 1UL << ((signal - 1) % kBitsPerWord);
  }
  return signals;
}

HINSTANCE ShellResult(uintptr_t code) { return reinterpret_cast<HINSTANCE>(code); }

}  // namespace

bool CUrlOpener::IsOpenableUrl(const std::string& url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  for (const char* scheme : {"http://", "https://"}) {
    if (StartsWithScheme(url, scheme)) return true;
  }
  return false;
}

pid_t CUrlOpener::SpawnXdgOpen(const std::string& url) {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  if (posix_spawnattr_init(&attributes) != 0) return -1;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attributes);
    return -1;
  }
  sigset_t none;
  sigemptyset(&none);
  const sigset_t all = CatchableSignals();
  bool ready = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
               posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
               posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
               posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // The opener gets none of the server's files, sockets or bus connections.
  ready = ready && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
#endif
  pid_t pid = -1;
  if (ready) {
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    if (posix_spawnp(&pid, "xdg-open", &actions, &attributes, argv, environ) != 0) pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

bool CUrlOpener::Open(const std::string& url) {
  if (!IsOpenableUrl(url)) return false;
  Opener opener;
  {
    OpenerHolder& holder = Holder();
    std::lock_guard<std::mutex> lock(holder.mutex);
    opener = holder.opener;
  }
  if (opener) return opener(url);
  const pid_t pid = SpawnXdgOpen(url);
  if (pid < 0) return false;
  // xdg-open may outlive the click by a while: reap it off the caller's
  // thread so the window thread never waits.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

void CUrlOpener::SetOpenerForTesting(Opener opener) {
  OpenerHolder& holder = Holder();
  std::lock_guard<std::mutex> lock(holder.mutex);
  holder.opener = std::move(opener);
}

HINSTANCE ShellExecute(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR, int) {
  if (verb && ::strcasecmp(verb, "open") != 0) return ShellResult(SE_ERR_NOASSOC);
  if (!file || (parameters && *parameters) || !CUrlOpener::IsOpenableUrl(file)) {
    return ShellResult(SE_ERR_ACCESSDENIED);
  }
  return CUrlOpener::Open(file) ? ShellResult(33) : ShellResult(SE_ERR_FNF);
}

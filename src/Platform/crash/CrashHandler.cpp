#include "crash/CrashHandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Everything the handler needs is prepared at install time in fixed
// buffers: in signal context there is no allocation, no locale and no stdio.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr size_t kPathSize = 4096;
constexpr size_t kUrlSize = 2048;
constexpr size_t kAltStackSize = 64 * 1024;
constexpr int kMaxFrames = 64;

struct CrashState {
  bool installed = false;
  char folder[kPathSize] = {};
  char url[kUrlSize] = {};
  CrashCallback callback = nullptr;
  void* context = nullptr;
  struct sigaction previous[kSignalCount] = {};
  stack_t previousStack = {};
  bool stackInstalled = false;
};

CrashState g_state;
// A stack for the handler of the installing thread, so a stack overflow
// there can still be reported.
alignas(16) char g_altStack[kAltStackSize];
volatile sig_atomic_t g_reporting = 0;

const HCRASHHANDLER kHandle = reinterpret_cast<HCRASHHANDLER>(&g_state);

void CopyText(char* target, size_t size, const char* text) {
  if (!text) text = "";
  std::strncpy(target, text, size - 1);
  target[size - 1] = '\0';
}

// Async-signal-safe text building.
class SignalSafeText {
 public:
  SignalSafeText(char* buffer, size_t size) : m_buffer(buffer), m_size(size) { m_buffer[0] = '\0'; }
  SignalSafeText& Add(const char* text) {
    while (*text && m_length + 1 < m_size) m_buffer[m_length++] = *text++;
    m_buffer[m_length] = '\0';
    return *this;
  }
  SignalSafeText& AddNumber(unsigned long long value, unsigned base = 10) {
    char digits[32];
    int count = 0;
    do {
      digits[count++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value && count < 32);
    char reversed[33];
    for (int i = 0; i < count; ++i) reversed[i] = digits[count - 1 - i];
    reversed[count] = '\0';
    return Add(reversed);
  }
  const char* Get() const { return m_buffer; }
  size_t Length() const { return m_length; }

 private:
  char* m_buffer;
  size_t m_size;
  size_t m_length = 0;
};

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "?";
  }
}

void WriteAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, std::strlen(text)); }

// mkdir for each component of the folder; existing ones are fine.
void CreateFolders(const char* folder) {
  char partial[kPathSize];
  for (size_t i = 1; folder[i - 1] != '\0' && i < kPathSize; ++i) {
    if (folder[i] == '/' || folder[i] == '\0') {
      std::memcpy(partial, folder, i);
      partial[i] = '\0';
      ::mkdir(partial, 0700);
    }
  }
}

void WriteReport(int signal, const siginfo_t* info) {
  struct timespec now = {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const pid_t pid = ::getpid();

  char pathBuffer[kPathSize + 64];
  SignalSafeText path(pathBuffer, sizeof(pathBuffer));
  path.Add(g_state.folder).Add("/crash-").AddNumber(static_cast<unsigned long long>(now.tv_sec)).Add("-");
  path.AddNumber(static_cast<unsigned long long>(pid)).Add(".txt");

  CreateFolders(g_state.folder);
  const int fd = ::open(path.Get(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;

  char headerBuffer[kUrlSize + 512];
  SignalSafeText header(headerBuffer, sizeof(headerBuffer));
  header.Add("Crash report\nSignal: ").AddNumber(static_cast<unsigned>(signal)).Add(" (").Add(SignalName(signal));
  header.Add(")\n");
  if (info && info->si_code > 0) {
    // Raised by the hardware: the address is the faulting one.
    header.Add("Fault address: 0x").AddNumber(reinterpret_cast<uintptr_t>(info->si_addr), 16).Add("\n");
  } else if (info) {
    header.Add("Sent by process: ").AddNumber(static_cast<unsigned long long>(info->si_pid)).Add("\n");
  }
  header.Add("Process: ").AddNumber(static_cast<unsigned long long>(pid));
  header.Add("\nThread: ").AddNumber(static_cast<unsigned long long>(::syscall(SYS_gettid)));
  header.Add("\nTime: ").AddNumber(static_cast<unsigned long long>(now.tv_sec));
  header.Add("\nReport URL: ").Add(g_state.url).Add("\nBacktrace:\n");
  WriteAll(fd, header.Get(), header.Length());

  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  ::backtrace_symbols_fd(frames, count, fd);
  WriteText(fd, "End of report\n");
  ::fsync(fd);
  ::close(fd);
}

void OnFatalSignal(int signal, siginfo_t* info, void*) {
  const int savedErrno = errno;
  // One report: a second fault (in the report itself, or on another thread)
  // goes straight to the default action.
  if (!g_reporting) {
    g_reporting = 1;
    if (!g_state.callback || g_state.callback(g_state.context)) WriteReport(signal, info);
  }
  struct sigaction defaultAction = {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  ::sigaction(signal, &defaultAction, nullptr);
  errno = savedErrno;
  // The signal is blocked while this handler runs, so it is delivered, with
  // the default action, as soon as the handler returns. A hardware fault
  // would also strike again on return; raising covers raise() and kill().
  ::raise(signal);
}

}  // namespace

HCRASHHANDLER InstallCrashHandler(const char* reportUrl, const char* logFolder, CrashCallback callback, void* context) {
  if (g_state.installed || !logFolder || !*logFolder) return nullptr;
  CopyText(g_state.url, sizeof(g_state.url), reportUrl);
  CopyText(g_state.folder, sizeof(g_state.folder), logFolder);
  size_t length = std::strlen(g_state.folder);
  while (length > 1 && g_state.folder[length - 1] == '/') g_state.folder[--length] = '\0';
  g_state.callback = callback;
  g_state.context = context;
  g_reporting = 0;

  // backtrace() loads its unwinder on first use, which allocates: do it now,
  // not in the handler.
  void* warmUp[2];
  ::backtrace(warmUp, 2);

  stack_t stack = {};
  stack.ss_sp = g_altStack;
  stack.ss_size = sizeof(g_altStack);
  g_state.stackInstalled = ::sigaltstack(&stack, &g_state.previousStack) == 0;

  struct sigaction action = {};
  action.sa_sigaction = &OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &action, &g_state.previous[i]);
  g_state.installed = true;
  return kHandle;
}

BOOL UninstallCrashHandler(HCRASHHANDLER handle) {
  if (!g_state.installed || handle != kHandle) return FALSE;
  for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &g_state.previous[i], nullptr);
  if (g_state.stackInstalled) ::sigaltstack(&g_state.previousStack, nullptr);
  g_state.installed = false;
  return TRUE;
}

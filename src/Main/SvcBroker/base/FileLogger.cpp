#include "base/FileLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "base/LogLine.h"
#include "win32/Event.h"

namespace {

// After a write the writer lets the queue fill this long before it takes it
// again. Under a burst, callers and writer then stop trading the queue line
// by line (each trade moves memory between processor caches, which callers
// pay for); an isolated line is still written at once.
constexpr auto kGatherTime = std::chrono::microseconds(100);

// The queue and the writer's buffer start with room for a few hundred lines,
// and keep what they grow to up to kKeptCapacity: growing means copying under
// the lock and touching fresh pages, which the callers would pay for each
// time. A buffer that grew beyond in a burst is given back once written.
constexpr size_t kStartCapacity = 64 * 1024;
constexpr size_t kKeptCapacity = 1024 * 1024;

#if defined(__x86_64__)
bool HasPrefetchForWriting() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 8)) != 0;
}
const bool kHasPrefetchForWriting = HasPrefetchForWriting();
#endif

// Asks for the cache line at `address` in the state a write needs. A plain
// prefetch brings a line another core holds as shared, and the write then
// waits for that core to give it up: on x86 only PREFETCHW asks for it
// outright, and the compiler emits it only for processors it was told have
// it. A hint only: nothing is read, and a stale address costs nothing.
inline void PrefetchForWriting(const char* address) {
#if defined(__x86_64__)
  if (kHasPrefetchForWriting) asm volatile("prefetchw %0" : : "m"(*address));
#else
  __builtin_prefetch(address, 1);
#endif
}

// Creates or empties the log file. Only the user may read it: lines can carry
// paths and server answers.
int OpenLogFile(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

// Writes all of `size` bytes at `text`; a failed write drops the rest.
// Returns the bytes written, and in `*error` 0 or the errno of the failure (a
// write that made no progress counts as a full disk).
size_t WriteAll(int fd, const char* text, size_t size, int* error) {
  size_t done = 0;
  *error = 0;
  while (done < size) {
    const ssize_t written = ::write(fd, text + done, size - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      *error = written < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(written);
  }
  return done;
}

// A log that cannot be written leaves nothing anywhere to tell why, so the
// writer says it once on standard error, where a person starting the server
// by hand (or the session's journal) sees it.
void ReportUnwritableLog(const std::string& path, const char* what, int error) {
  std::fprintf(stderr, "%s: cannot %s the log %s: %s\n", program_invocation_short_name, what, path.c_str(),
               std::strerror(error));
}

// The writer's file: opened afresh, kept within its limit by moving it aside
// once ("<name>.1") and starting a new one, so that a busy or long-running
// service cannot fill the disk. Belongs to the writer thread.
class CLogFile {
 public:
  CLogFile(const std::string& path, size_t limit) : m_path(path), m_limit(limit) { Open(); }
  CLogFile(const CLogFile&) = delete;
  CLogFile& operator=(const CLogFile&) = delete;
  ~CLogFile() {
    if (m_fd >= 0) ::close(m_fd);
  }

  // Writes whole lines (each with its line end), moving the file aside at a
  // line boundary when the next line would take it past the limit. Without
  // a file the lines are dropped: logging never fails its callers.
  void Write(const std::string& lines) {
    size_t at = 0;
    while (at < lines.size() && m_fd >= 0) {
      size_t end = lines.size();
      const size_t room = m_size < m_limit ? m_limit - m_size : 0;
      if (m_canMoveAside && end - at > room) {
        // The whole lines that still fit; none, and the file is moved aside
        // unless it is empty (a line longer than the limit goes alone).
        const size_t lastEnd = room > 0 ? lines.rfind('\n', at + room - 1) : std::string::npos;
        if (lastEnd != std::string::npos && lastEnd >= at) {
          end = lastEnd + 1;
        } else if (m_size > 0) {
          MoveAside();
          continue;
        } else {
          const size_t lineEnd = lines.find('\n', at);
          end = lineEnd == std::string::npos ? lines.size() : lineEnd + 1;
        }
      }
      int error = 0;
      m_size += WriteAll(m_fd, lines.data() + at, end - at, &error);
      if (error != 0 && !m_writeFailureReported) ReportUnwritableLog(m_path, "write", error);
      m_writeFailureReported |= error != 0;
      at = end;
    }
  }

 private:
  void Open() {
    m_fd = OpenLogFile(m_path);
    m_size = 0;
    if (m_fd < 0) {
      ReportUnwritableLog(m_path, "open", errno);
      return;
    }
    // Only a plain file is moved aside: a log sent to a device or a pipe
    // grows nothing on disk.
    struct stat info {};
    m_canMoveAside = ::fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode);
  }

  // The file before keeps its lines under the older name; when it cannot
  // be renamed, it is emptied all the same, as the disk matters more.
  void MoveAside() {
    ::close(m_fd);
    m_fd = -1;
    if (::rename(m_path.c_str(), (m_path + ".1").c_str()) != 0 && !m_moveFailureReported) {
      ReportUnwritableLog(m_path, "move aside", errno);
      m_moveFailureReported = true;
    }
    Open();
  }

  const std::string& m_path;  // the logger's file name, unchanged while the writer runs
  const size_t m_limit;
  int m_fd = -1;
  size_t m_size = 0;  // bytes in the current file
  bool m_canMoveAside = false;
  bool m_writeFailureReported = false;
  bool m_moveFailureReported = false;
};

}  // namespace

CFileLogger::CFileLogger() {
  m_queue.reserve(kStartCapacity);
  m_hStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (m_hStopEvent == nullptr) {
    throw std::system_error(ENOMEM, std::generic_category(), "CFileLogger: cannot create the stop event");
  }
}

CFileLogger::~CFileLogger() {
  // Lines logged after Stop were never written; they go with the logger.
  Stop();
  CloseHandle(m_hStopEvent);
}

void CFileLogger::SetLevel(int level) { m_level = level; }

void CFileLogger::SetFileName(const char* path) { m_fileName = path != nullptr ? path : ""; }

void CFileLogger::SetMaxFileSize(size_t bytes) { m_maxFileSize = bytes; }

bool CFileLogger::Start() {
  if (m_fileName.empty() || m_spWriter) return false;
  ResetEvent(m_hStopEvent);
  try {
    m_spWriter = std::make_shared<thread_ex>(mem_func_thread_adapter<CFileLogger>(&CFileLogger::WriterThread, this));
  } catch (const std::system_error&) {
    return false;  // no thread to be had: lines stay queued, as before a start
  }
  return true;
}

bool CFileLogger::Stop() {
  if (!m_spWriter) return true;
  SetEvent(m_hStopEvent);
  m_spWriter->join();
  m_spWriter.reset();
  return true;
}

void CFileLogger::LogV(int level, const char* format, va_list args) {
  if (m_level > level) return;
  // The queue's next bytes were last read by the writer on another core;
  // asking for them now, to be written, lets that transfer run while the
  // line is formatted.
  if (const char* next = m_appendHint.load(std::memory_order_relaxed)) {
    for (int ahead = 0; ahead < 256; ahead += 64) PrefetchForWriting(next + ahead);
  }
  const CLogLine line(GetLevelName(level), format, args);
  // A line that cannot be formatted or queued is dropped: logging never fails
  // its caller.
  if (line.Size() == 0) return;
  bool wasEmpty = false;
  try {
    std::lock_guard<std::mutex> lock(m_mutex);
    wasEmpty = m_queue.empty();
    m_queue.append(line.Data(), line.Size());
    m_appendHint.store(m_queue.data() + m_queue.size(), std::memory_order_relaxed);
  } catch (const std::bad_alloc&) {
    return;
  }
  // Only the line that finds the queue empty wakes the writer: the writer
  // sleeps only after taking an empty queue, and takes every line appended
  // behind this one together with it. Notifying after the unlock loses
  // nothing: a notification is kept until the next wait, and the writer
  // takes the queue under the mutex after its wait ends.
  if (wasEmpty) m_condition.notify_all();
}

bool CFileLogger::TakeQueue(std::string* taken) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_queue.swap(*taken);
  m_appendHint.store(m_queue.data(), std::memory_order_relaxed);
  return !taken->empty();
}

void CFileLogger::WriterThread() {
  CLogFile file(m_fileName, m_maxFileSize);
  // The writer takes every queued line at once and hands them to the system
  // in one write, so each batch reaches the system before the writer looks
  // at the queue again: a process that dies leaves the file complete up to
  // the last written line. Lines still queued then are lost, as with a
  // writer taking one line at a time; gathering keeps that window well under
  // a millisecond.
  std::string lines;
  lines.reserve(kStartCapacity);
  bool stopping = false;
  for (;;) {
    if (!TakeQueue(&lines)) {
      if (stopping) break;
      // A stop is looked at only with an empty queue, and the queue is taken
      // once more after it: every line queued before Stop is written.
      if (m_condition.TimedWait(m_hStopEvent, INFINITE) == InterruptibleCondition::kStopped) {
        stopping = true;
      }
      continue;
    }
    file.Write(lines);
    if (lines.capacity() > kKeptCapacity) {
      std::string().swap(lines);
    } else {
      lines.clear();
    }
    if (!stopping) std::this_thread::sleep_for(kGatherTime);
  }
}

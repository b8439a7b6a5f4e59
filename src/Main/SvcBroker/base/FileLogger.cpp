#include "base/FileLogger.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <system_error>
#include <thread>

#include "base/LogLine.h"
#include "win32/Event.h"

namespace {

// Queued lines are carved out of slabs, one slab at a time per thread: a
// caller then writes its line into memory that follows its previous line,
// instead of into a block just freed by the writer on another processor, and
// allocates nothing in the common case. A slab is freed when its owner thread
// has moved on from it and the writer has released every line carved from
// it; its reference count starts at kSlabBias and loses one per released line
// and kSlabBias minus the number of lines carved when the owner moves on.
struct Slab {
  std::atomic<int64_t> refs{kSlabBias};

  static constexpr int64_t kSlabBias = int64_t{1} << 40;
  static constexpr size_t kBytes = 64 * 1024 - 64;  // room for lines

  char* Data() { return reinterpret_cast<char*>(this + 1); }
};

// Lines larger than this get a block of their own.
constexpr size_t kLargestCarved = Slab::kBytes / 8;

void ReleaseFromSlab(Slab* slab, int64_t count) {
  if (slab->refs.fetch_sub(count, std::memory_order_acq_rel) == count) {
    slab->~Slab();
    ::operator delete(slab);
  }
}

// The calling thread's current slab; moved on from when the thread ends.
class ThreadSlab {
 public:
  ThreadSlab() = default;
  ThreadSlab(const ThreadSlab&) = delete;
  ThreadSlab& operator=(const ThreadSlab&) = delete;
  ~ThreadSlab() {
    MoveOn();
    m_ended = true;
  }

  // `bytes` (a multiple of 16) from the current or a new slab; nullptr when
  // the line is too large for a slab or no slab can be had.
  void* Carve(size_t bytes, Slab** slab) {
    if (bytes > kLargestCarved || m_ended) return nullptr;
    if (m_slab == nullptr || m_used + bytes > Slab::kBytes) {
      MoveOn();
      void* memory = ::operator new(sizeof(Slab) + Slab::kBytes, std::nothrow);
      if (memory == nullptr) return nullptr;
      m_slab = new (memory) Slab;
    }
    void* carved = m_slab->Data() + m_used;
    m_used += bytes;
    ++m_carved;
    *slab = m_slab;
    return carved;
  }

 private:
  void MoveOn() {
    if (m_slab != nullptr) ReleaseFromSlab(m_slab, Slab::kSlabBias - m_carved);
    m_slab = nullptr;
    m_used = 0;
    m_carved = 0;
  }

  Slab* m_slab = nullptr;
  size_t m_used = 0;
  int64_t m_carved = 0;
  // Set once the thread's own clean-up has run; a line logged later (from
  // another thread-local object's destructor) gets a block of its own.
  bool m_ended = false;
};

}  // namespace

// One queued line: the header, then the text with its line end.
struct CFileLogger::QueuedLine {
  QueuedLine* next;
  Slab* slab;  // nullptr for a line in a block of its own
  size_t length;

  char* Text() { return reinterpret_cast<char*>(this + 1); }

  static QueuedLine* New(size_t length) {
    thread_local ThreadSlab threadSlab;
    const size_t bytes = (sizeof(QueuedLine) + length + 15) & ~size_t{15};
    Slab* slab = nullptr;
    void* memory = threadSlab.Carve(bytes, &slab);
    if (memory == nullptr) memory = ::operator new(bytes, std::nothrow);
    if (memory == nullptr) return nullptr;
    return new (memory) QueuedLine{nullptr, slab, length};
  }

  // Releases a list of lines; consecutive lines from one slab are released
  // together, which keeps the writer off the slab's counter between them.
  static void DeleteList(QueuedLine* line) {
    Slab* slab = nullptr;
    int64_t count = 0;
    while (line != nullptr) {
      QueuedLine* next = line->next;
      if (line->slab != slab) {
        if (count > 0) ReleaseFromSlab(slab, count);
        slab = line->slab;
        count = 0;
      }
      if (line->slab != nullptr) {
        ++count;
      } else {
        ::operator delete(line);
      }
      line = next;
    }
    if (count > 0) ReleaseFromSlab(slab, count);
  }
};

namespace {

// Lines handed to the system per write call; the writer allocates nothing.
constexpr int kLinesPerWrite = 256;

// After a write the writer lets the queue fill this long before it takes it
// again. Under a burst, callers and writer then stop trading the queue line
// by line (each trade moves memory between processor caches, which callers
// pay for); an isolated line is still written at once.
constexpr auto kGatherTime = std::chrono::microseconds(100);

// Creates or empties the log file. Only the user may read it: lines can carry
// paths and server answers.
int OpenLogFile(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

// Writes all of `parts`; a failed write drops the rest (nothing is reported).
void WriteAll(int fd, iovec* parts, int count) {
  while (count > 0) {
    ssize_t written = ::writev(fd, parts, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    // Skips what was written, possibly ending inside a part.
    while (count > 0 && static_cast<size_t>(written) >= parts->iov_len) {
      written -= static_cast<ssize_t>(parts->iov_len);
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + written;
      parts->iov_len -= static_cast<size_t>(written);
    }
  }
}

}  // namespace

CFileLogger::CFileLogger() {
  m_hStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (m_hStopEvent == nullptr) {
    throw std::system_error(ENOMEM, std::generic_category(), "CFileLogger: cannot create the stop event");
  }
}

CFileLogger::~CFileLogger() {
  Stop();
  // Lines logged after Stop were never written; they go with the logger.
  QueuedLine::DeleteList(TakeQueue());
  CloseHandle(m_hStopEvent);
}

void CFileLogger::SetLevel(int level) { m_level = level; }

void CFileLogger::SetFileName(const char* path) { m_fileName = path != nullptr ? path : ""; }

bool CFileLogger::Start() {
  if (m_fileName.empty() || m_spWriter) return false;
  ResetEvent(m_hStopEvent);
  try {
    m_spWriter = std::make_shared<thread_ex>(
        mem_func_thread_adapter<CFileLogger>(&CFileLogger::WriterThread, this));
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
  const CLogLine text(GetLevelName(level), format, args);
  // A line that cannot be queued is dropped: logging never fails its caller.
  if (text.Size() == 0) return;
  QueuedLine* line = QueuedLine::New(text.Size());
  if (line == nullptr) return;
  std::memcpy(line->Text(), text.Data(), text.Size());
  Enqueue(line);
}

void CFileLogger::Enqueue(QueuedLine* line) {
  QueuedLine* newest = m_queue.load(std::memory_order_relaxed);
  do {
    line->next = newest;
    // Sequentially consistent, as is the writer's take: the condition skips
    // a notify while an older one is pending, and the writer clears that one
    // just before it takes the queue. Were this append allowed to be ordered
    // after the take while the notify still saw the old notification, the
    // line would wait in the queue with no wake-up coming (until Stop).
  } while (!m_queue.compare_exchange_weak(newest, line, std::memory_order_seq_cst,
                                          std::memory_order_relaxed));
  // Only the line that finds the queue empty wakes the writer: the writer
  // sleeps only after taking an empty queue, and takes every line appended
  // behind this one together with it.
  if (newest == nullptr) m_condition.notify_all();
}

void CFileLogger::WriteLines(int fd, QueuedLine* line) {
  iovec parts[kLinesPerWrite];
  while (line != nullptr) {
    int count = 0;
    for (; line != nullptr && count < kLinesPerWrite; line = line->next) {
      parts[count++] = {line->Text(), line->length};
    }
    WriteAll(fd, parts, count);
  }
}

CFileLogger::QueuedLine* CFileLogger::TakeQueue() {
  // Sequentially consistent: see Enqueue.
  QueuedLine* newestFirst = m_queue.exchange(nullptr, std::memory_order_seq_cst);
  QueuedLine* oldestFirst = nullptr;
  while (newestFirst != nullptr) {
    QueuedLine* next = newestFirst->next;
    newestFirst->next = oldestFirst;
    oldestFirst = newestFirst;
    newestFirst = next;
  }
  return oldestFirst;
}

void CFileLogger::WriterThread() {
  const int fd = OpenLogFile(m_fileName);
  // The writer takes every queued line at once and hands them to the system
  // in a few large writes, so each batch reaches the system before the writer
  // looks at the queue again: a process that dies leaves the file complete up to the
  // last written line. Lines still queued then are lost, as with a writer
  // taking one line at a time; gathering keeps that window well under a
  // millisecond.
  bool stopping = false;
  for (;;) {
    QueuedLine* line = TakeQueue();
    if (line == nullptr) {
      if (stopping) break;
      // A stop is looked at only with an empty queue, and the queue is taken
      // once more after it: every line queued before Stop is written.
      if (m_condition.TimedWait(m_hStopEvent, INFINITE) == InterruptibleCondition::kStopped) {
        stopping = true;
      }
      continue;
    }
    // Without a file the lines are dropped: logging never fails its callers.
    if (fd >= 0) WriteLines(fd, line);
    QueuedLine::DeleteList(line);
    if (!stopping) std::this_thread::sleep_for(kGatherTime);
  }
  if (fd >= 0) ::close(fd);
}

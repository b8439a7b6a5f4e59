// CFileLogger: the service's one log file, written asynchronously. Callers
// format their line on their own thread (CLogLine gives the format) and
// append it to a queue; one writer thread takes the lines off in order and
// writes them to the file, so a caller never waits for the disk.
//
// Thread rules: the five level operations may be called from any thread at
// any time. SetLevel and SetFileName are called by the owner (the server
// module, on the main thread) before other threads log; Start and Stop by the
// owner while other threads may go on logging.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "base/InterruptibleCondition.h"
#include "base/Logger.h"
#include "base/ThreadEx.h"
#include "win32/WinTypes.h"

class CFileLogger : public CLoggerBase {
 public:
  // Creates the stop event; throws std::system_error when it cannot be made.
  // The threshold starts at LevelDebug (everything is logged).
  CFileLogger();
  CFileLogger(const CFileLogger&) = delete;
  CFileLogger& operator=(const CFileLogger&) = delete;
  // Stops a writer that still runs (writing every queued line) before the
  // object goes away; the writer thread uses this object's data.
  ~CFileLogger() override;

  // ILogger
  // A call at level L writes a line only when `level` <= L.
  void SetLevel(int level) override;
  // Starts the writer, which creates (mode 0600) or empties the file named by
  // SetFileName. False, and nothing started, when no file name is set, a
  // writer already runs or no thread can be created. A stopped logger may be started again.
  bool Start() override;
  // Returns once every line queued before the call is in the file and the
  // file is closed. Lines logged afterwards stay queued until a next Start.
  // True; a logger that is not running is left as it is.
  bool Stop() override;

  // The file used by the next Start.
  virtual void SetFileName(const char* path);

  // The size the file is kept within, from the next Start on: when the next
  // lines would take it past `bytes`, the writer moves it aside to the same
  // name with ".1" (replacing the file moved aside before) and goes on in a
  // new one, so a long run keeps at most twice this on disk. A single line
  // longer than the limit is written whole, alone in its file.
  void SetMaxFileSize(size_t bytes);

  static constexpr size_t kDefaultMaxFileSize = 10 * 1024 * 1024;

 private:
  // CLoggerBase: formats the line on the calling thread and queues it.
  void LogV(int level, const char* format, va_list args) override ZB_PRINTF_FORMAT(3, 0);
  // Swaps the queue for `taken`, which must be empty; returns whether any
  // line was queued.
  bool TakeQueue(std::string* taken);
  void WriterThread();

  // Set by the owner before Start; read by callers and the writer without a
  // lock.
  int m_level = LevelDebug;
  std::string m_fileName;
  size_t m_maxFileSize = kDefaultMaxFileSize;

  std::shared_ptr<thread_ex> m_spWriter;  // empty while no writer runs

  // m_mutex guards m_queue: the queued lines, oldest first, each with its
  // line end, in one buffer. A caller holds the lock only to append its
  // formatted line; the writer only to swap the buffer for its own empty
  // one. Both buffers keep their capacity, so neither side allocates once
  // the log runs.
  std::mutex m_mutex;
  std::string m_queue;
  // Where the next line will go, for a hint to the processor only: read
  // without the lock, it may be stale, and nothing is read or written there.
  std::atomic<char*> m_appendHint{nullptr};

  // Notified when a line enters an empty queue.
  InterruptibleCondition m_condition;
  // Manual-reset; set by Stop, reset by Start.
  HANDLE m_hStopEvent = nullptr;
};

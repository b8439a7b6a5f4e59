// CFileLogger: the service's one log file, written asynchronously. Callers
// format their line on their own thread and append it to a queue; one writer
// thread takes the lines off in order and writes them to the file, so a
// caller never waits for the disk.
//
// Line format (log readers rely on the columns):
//   "MM/DD/YYYY hh:mm:ss  <thread id> <7-character level> <message>"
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

 private:
  struct QueuedLine;

  // CLoggerBase: formats the line on the calling thread and queues it.
  void LogV(int level, const char* format, va_list args) override ZB_PRINTF_FORMAT(3, 0);
  void Enqueue(QueuedLine* line);
  // Takes every queued line, oldest first, as a list the caller owns.
  QueuedLine* TakeQueue();
  void WriterThread();
  static void WriteLines(int fd, QueuedLine* lines);

  // Set by the owner before Start; read by callers without a lock.
  int m_level = LevelDebug;
  std::string m_fileName;

  std::shared_ptr<thread_ex> m_spWriter;  // empty while no writer runs

  // The queued lines, newest first; each holds its line end. A lock-free
  // list: a caller appends with one compare-and-swap, so callers on several
  // threads never queue up behind one another, and the writer takes the whole
  // list with one exchange. Lines enter the file in the order of their
  // appends.
  std::atomic<QueuedLine*> m_queue{nullptr};

  // Notified when a line enters an empty queue.
  InterruptibleCondition m_condition;
  // Manual-reset; set by Stop, reset by Start.
  HANDLE m_hStopEvent = nullptr;
};

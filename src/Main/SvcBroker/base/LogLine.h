// CLogLine: one log line, formatted on the calling thread before it is
// queued, with its line end:
//   "MM/DD/YYYY hh:mm:ss  <thread id> <7-character level> <message>\n"
// (log readers rely on the columns). The message has printf semantics and no
// length limit.
//
// Thread rules: a line belongs to the thread that formats it. The date, time
// and thread id are converted once per second per thread and reused, as local
// time conversion is costly and serialised inside the C library. The clock
// is the one time() reads, which the system advances at each tick: a line
// logged in the first milliseconds of a second may carry the second before.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <memory>

#include "base/Logger.h"

class CLogLine {
 public:
  // Formats `format` with `args` behind the current time, the calling
  // thread's id and `levelName`, a constant text (GetLevelName's): each
  // thread reuses the head it made for the last name it saw in the same
  // second. Allocates only for a line longer than kStackBytes.
  CLogLine(const char* levelName, const char* format, va_list args) ZB_PRINTF_FORMAT(3, 0);
  CLogLine(const CLogLine&) = delete;
  CLogLine& operator=(const CLogLine&) = delete;

  // The text with its line end; Size() is 0 when the message could not be
  // formatted (an encoding error, or no memory for a long line).
  const char* Data() const { return m_data; }
  size_t Size() const { return m_size; }

  static constexpr size_t kStackBytes = 512;

 private:
  char m_stack[kStackBytes];
  std::unique_ptr<char[]> m_heap;  // only for a line longer than m_stack
  char* m_data = m_stack;
  size_t m_size = 0;
};

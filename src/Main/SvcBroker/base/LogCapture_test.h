// Test helper: while alive, the process logger is one that keeps every line
// (level and formatted text) in memory; the previous logger comes back when
// it is destroyed. Lines may come from any thread.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/ProcessLogger.h"

namespace zbtest {

class CLogCapture {
 public:
  struct Line {
    int level;
    std::string text;
    bool operator==(const Line& other) const { return level == other.level && text == other.text; }
  };

  // m_previous is read in the initializer list, before the body installs the new logger; the other
  // way round, the capture would restore itself.
  CLogCapture() : m_logger(std::make_shared<CCapturingLogger>()), m_previous(GetProcessLogger()) {
    SetProcessLogger(m_logger);
  }
  CLogCapture(const CLogCapture&) = delete;
  CLogCapture& operator=(const CLogCapture&) = delete;
  // Nested captures must end in reverse order, or an outer one's logger is put back after its
  // capture has gone.
  ~CLogCapture() { SetProcessLogger(m_previous); }

  // Returns a copy made under the lock, so callers can walk it while other threads go on logging.
  std::vector<Line> Lines() const {
    std::lock_guard<std::mutex> lock(m_logger->mutex);
    return m_logger->lines;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Line& line : Lines()) texts.push_back(line.text);
    return texts;
  }
  // Counts exact matches of the whole text, at any level.
  int Count(const std::string& text) const {
    int count = 0;
    for (const Line& line : Lines()) count += line.text == text ? 1 : 0;
    return count;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_logger->mutex);
    m_logger->lines.clear();
  }

 private:
  class CCapturingLogger final : public CLoggerBase {
   public:
    void SetLevel(int) override {}
    bool Start() override { return true; }
    bool Stop() override { return true; }

    ZB_PRINTF_FORMAT(3, 0) void LogV(int level, const char* format, va_list args) override {
      // Formatted before the lock is taken, into the caller's own stack; text beyond 4095
      // characters is cut.
      char buffer[4096];
      std::vsnprintf(buffer, sizeof buffer, format, args);
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back({level, buffer});
    }

    mutable std::mutex mutex;
    std::vector<Line> lines;
  };

  // Held here as well, so the lines stay readable even if a test installs another logger
  // meanwhile.
  std::shared_ptr<CCapturingLogger> m_logger;
  std::shared_ptr<ILogger> m_previous;
};

}  // namespace zbtest

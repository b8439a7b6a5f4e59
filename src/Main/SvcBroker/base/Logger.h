// ILogger: the program's one logging interface. Any thread may call the five
// level operations; implementations format on the calling thread and never
// report a failure to the caller.
//
// Texts that come from outside the program (server answers, paths, exception
// messages, item fields) are always arguments of a fixed format, never the
// format itself: the format attribute makes the build fail otherwise.
#pragma once

#include <cstdarg>

#define ZB_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))

class ILogger {
 public:
  // Level numbers; they index the level-name table and are compared with the
  // threshold.
  enum ELevel { LevelDebug = 0, LevelInfo = 1, LevelWarning = 2, LevelError = 3, LevelFatal = 4 };

  virtual ~ILogger() = default;

  virtual void Debug(const char* format, ...) ZB_PRINTF_FORMAT(2, 3) = 0;
  virtual void Info(const char* format, ...) ZB_PRINTF_FORMAT(2, 3) = 0;
  virtual void Warning(const char* format, ...) ZB_PRINTF_FORMAT(2, 3) = 0;
  virtual void Error(const char* format, ...) ZB_PRINTF_FORMAT(2, 3) = 0;
  virtual void Fatal(const char* format, ...) ZB_PRINTF_FORMAT(2, 3) = 0;

  virtual void SetLevel(int level) = 0;
  virtual bool Start() = 0;
  virtual bool Stop() = 0;

  // The 7-character name of a level 0 to 4 ("DEBUG  ", "INFO   ", "WARNING",
  // "ERROR  ", "FATAL  ").
  virtual const char* GetLevelName(int level);
};

// CLoggerBase: the five level operations written once over LogV, so that a
// logger handles one va_list and never repeats the variadic boilerplate. Every
// logger derives from it.
class CLoggerBase : public ILogger {
 public:
  void Debug(const char* format, ...) final ZB_PRINTF_FORMAT(2, 3);
  void Info(const char* format, ...) final ZB_PRINTF_FORMAT(2, 3);
  void Warning(const char* format, ...) final ZB_PRINTF_FORMAT(2, 3);
  void Error(const char* format, ...) final ZB_PRINTF_FORMAT(2, 3);
  void Fatal(const char* format, ...) final ZB_PRINTF_FORMAT(2, 3);

 protected:
  // One call of a level operation, on the calling thread; `level` is 0 to 4.
  // A logger with a threshold applies it here, before formatting anything.
  virtual void LogV(int level, const char* format, va_list args) ZB_PRINTF_FORMAT(3, 0) = 0;
};

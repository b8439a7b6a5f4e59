// ILogger: the program's one logging interface. Any thread may call the five
// level operations; implementations format on the calling thread and never
// report a failure to the caller.
//
// Texts that come from outside the program (server answers, paths, exception
// messages, item fields) are always arguments of a fixed format, never the
// format itself: the format attribute makes the build fail otherwise.
#pragma once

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

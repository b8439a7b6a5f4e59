/*
 * Funnels the five variadic level calls into one LogV call each, and maps a level number to its
 * fixed-width name.
 */
#include "base/Logger.h"

const char* ILogger::GetLevelName(int level) {
  // Each name is exactly 7 characters: log readers rely on the columns.
  static const char* const kNames[] = {"DEBUG  ", "INFO   ", "WARNING", "ERROR  ", "FATAL  "};
  return (level >= LevelDebug && level <= LevelFatal) ? kNames[level] : "";
}

// Needs a parameter named `format` in the function that uses it. The va_list ends once LogV
// returns, so LogV must not keep it.
#define ZB_LOG_V(level)          \
  do {                           \
    va_list args;                \
    va_start(args, format);      \
    LogV((level), format, args); \
    va_end(args);                \
  } while (0)

void CLoggerBase::Debug(const char* format, ...) { ZB_LOG_V(LevelDebug); }
void CLoggerBase::Info(const char* format, ...) { ZB_LOG_V(LevelInfo); }
void CLoggerBase::Warning(const char* format, ...) { ZB_LOG_V(LevelWarning); }
void CLoggerBase::Error(const char* format, ...) { ZB_LOG_V(LevelError); }
void CLoggerBase::Fatal(const char* format, ...) { ZB_LOG_V(LevelFatal); }

#undef ZB_LOG_V

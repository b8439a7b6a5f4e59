#include "base/Logger.h"

const char* ILogger::GetLevelName(int level) {
  // Each name is exactly 7 characters: log readers rely on the columns.
  static const char* const kNames[] = {"DEBUG  ", "INFO   ", "WARNING", "ERROR  ", "FATAL  "};
  return (level >= LevelDebug && level <= LevelFatal) ? kNames[level] : "";
}

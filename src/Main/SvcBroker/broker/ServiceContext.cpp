/*
 * Writes the opening log lines of a COM method and shortens object addresses to the 32 bits they
 * print.
 */
#include "broker/ServiceContext.h"

#include "base/ProcessLogger.h"
#include "win32/Thread.h"

uint32_t GetObjectLogId(const void* object) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object) & 0xFFFFFFFFu);
}

void LogServiceCall(const char* method, const void* object) {
  // Passed through "%s" so that the rule is not itself read as a format.
  GetProcessLogger()->Info("%s", kOperationRule);
  GetProcessLogger()->Info("Processing %s", method);
  LogServiceContext(object);
}

void LogServiceContext(const void* object) {
  GetProcessLogger()->Debug("Service context: ThreadId [%d], Object [%08X]", static_cast<int>(GetCurrentThreadId()),
                            GetObjectLogId(object));
}

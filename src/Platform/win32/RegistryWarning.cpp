/*
 * Keeps the callback in one atomic pointer, so it may be swapped while other threads report, and
 * formats a line for standard error when it is null.
 */
#include "win32/RegistryWarning.h"

#include <atomic>
#include <cstdio>

#include "win32/Registry.h"

namespace {

std::atomic<RegWarningCallback> g_callback{nullptr};

}  // namespace

void RegSetWarningCallback(RegWarningCallback callback) { g_callback.store(callback); }

namespace registry {

void ReportWarning(const std::string& message) {
  const RegWarningCallback callback = g_callback.load();
  if (callback != nullptr) {
    callback(message.c_str());
  } else {
    std::fprintf(stderr, "WARNING registry: %s\n", message.c_str());
  }
}

}  // namespace registry

#include "base/ProcessLogger.h"

#include <utility>

namespace {

// Stands in for the file logger until start-up sets one, so that code running
// before start-up (and tests that need no log) can log unconditionally.
class CNullLogger final : public CLoggerBase {
 public:
  void SetLevel(int) override {}
  bool Start() override { return false; }
  bool Stop() override { return true; }

 private:
  void LogV(int, const char*, va_list) override {}
};

// Both never destroyed: objects freed at process exit may still log after
// function-local statics are gone.
std::shared_ptr<ILogger>& NullLogger() {
  static auto* logger = new std::shared_ptr<ILogger>(std::make_shared<CNullLogger>());
  return *logger;
}

std::shared_ptr<ILogger>& InstalledLogger() {
  static auto* logger = new std::shared_ptr<ILogger>();
  return *logger;
}

}  // namespace

std::shared_ptr<ILogger> GetProcessLogger() {
  const std::shared_ptr<ILogger>& installed = InstalledLogger();
  return installed ? installed : NullLogger();
}

void SetProcessLogger(std::shared_ptr<ILogger> logger) { InstalledLogger() = std::move(logger); }

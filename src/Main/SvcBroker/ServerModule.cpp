#include "ServerModule.h"

namespace {

// Stands in for the file logger until start-up sets one, so that code running
// before start-up (and tests that need no log) can log unconditionally.
class CNullLogger final : public ILogger {
 public:
  void Debug(const char*, ...) override {}
  void Info(const char*, ...) override {}
  void Warning(const char*, ...) override {}
  void Error(const char*, ...) override {}
  void Fatal(const char*, ...) override {}
  void SetLevel(int) override {}
  bool Start() override { return false; }
  bool Stop() override { return true; }
};

}  // namespace

CServerModule g_Module;

CServerModule::CServerModule() = default;

CServerModule::~CServerModule() = default;

std::shared_ptr<ILogger> CServerModule::GetLogger() const {
  if (m_spLogger) return m_spLogger;
  static const std::shared_ptr<ILogger> nullLogger = std::make_shared<CNullLogger>();
  return nullLogger;
}

void CServerModule::SetLogger(std::shared_ptr<ILogger> logger) {
  m_spLogger = std::move(logger);
}

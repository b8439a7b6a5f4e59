#include "desktop/DesktopSession.h"

#include "ui/MessageBox.h"

CDesktopSession::CDesktopSession(LogFunction log) : m_log(std::move(log)) {}

CDesktopSession::~CDesktopSession() { Stop(); }

void CDesktopSession::Start() {
  if (m_display || m_tray) return;
  // A box that no display can show is at least written down.
  SetMessageBoxLog(m_log);
  std::string error;
  m_display = CXcbDisplay::Open(&error);
  if (m_display) {
    m_display->Attach();
  } else if (m_log) {
    m_log("No display (" + error + "): windows stay headless");
  }
  auto tray = std::make_shared<CStatusNotifierTray>(m_log);
  if (tray->Start()) {
    CTrayArea::Get().SetShell(tray);
    m_tray = std::move(tray);
  }
}

void CDesktopSession::Stop() {
  SetMessageBoxLog(nullptr);
  if (m_tray) {
    CTrayArea::Get().SetShell(nullptr);
    m_tray->Stop();
    m_tray.reset();
  }
  if (m_display) {
    m_display->Detach();
    m_display.reset();  // windows still shown keep the connection until they go
  }
}

// CDesktopSession: puts the window layer in front of a person when the
// session has a desktop: top-level windows on the X display (CXcbDisplay)
// and tray icons on the session bus's tray (CStatusNotifierTray). What the
// session lacks is said in one log line each, and the headless layer then
// serves that part alone, so the program runs the same either way. While it
// runs, a message box that no display shows is written to the same log.
//
// Thread rules: the thread that owns the program's windows and whose loop
// serves the bus (the main thread); started before its windows are made.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "desktop/StatusNotifierTray.h"
#include "desktop/XcbDisplay.h"

class CDesktopSession {
 public:
  using LogFunction = std::function<void(const std::string& line)>;

  explicit CDesktopSession(LogFunction log);
  CDesktopSession(const CDesktopSession&) = delete;
  CDesktopSession& operator=(const CDesktopSession&) = delete;
  ~CDesktopSession();

  void Start();
  // Windows made from now on stay headless and the tray keeps its icons to
  // itself. Safe to repeat.
  void Stop();

  bool HasDisplay() const { return m_display != nullptr; }
  bool HasTray() const { return m_tray != nullptr; }

 private:
  const LogFunction m_log;
  std::shared_ptr<CXcbDisplay> m_display;
  std::shared_ptr<CStatusNotifierTray> m_tray;
};

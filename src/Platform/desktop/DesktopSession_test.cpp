#include "desktop/DesktopSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ScopedVariable.h"
#include "desktop/DesktopTestFixtures_test.h"
#include "ipc/IpcTestFixtures_test.h"
#include "ui/Paint.h"
#include "ui/WindowState.h"

namespace {

using zbtest::CPrivateSessionBus;
using zbtest::CUiThread;
using zbtest::CVirtualDisplay;
using zbtest::ScopedVariable;

struct SOutcome {
  std::vector<std::string> log;
  bool hasDisplay = false;
  bool hasTray = false;
  bool windowPixelsReadBack = false;
  bool iconAdded = false;
};

// Starts a session on a UI thread, makes a window and a tray icon there as
// the program does, and reports what came of it.
SOutcome StartSessionAndShowAWindow() {
  CUiThread ui;
  SOutcome outcome;
  ui.Run([&] {
    CDesktopSession session([&](const std::string& line) { outcome.log.push_back(line); });
    session.Start();
    outcome.hasDisplay = session.HasDisplay();
    outcome.hasTray = session.HasTray();
    CWindowObject window;
    HWND hwnd = window.Create(nullptr, RECT{10, 10, 50, 40}, "News", WS_POPUP | WS_VISIBLE);
    UpdateWindow(hwnd);
    CImage pixels;
    outcome.windowPixelsReadBack = CaptureWindow(hwnd, &pixels) && pixels.GetWidth() == 40;
    NOTIFYICONDATA data;
    data.hWnd = hwnd;
    data.uID = 202;
    data.uFlags = NIF_TIP;
    outcome.iconAdded = Shell_NotifyIcon(NIM_ADD, &data) != FALSE;
    Shell_NotifyIcon(NIM_DELETE, &data);
    window.Destroy();
    session.Stop();
    return 0;
  });
  CTrayArea::Get().Reset();
  return outcome;
}

TEST(DesktopSessionTest, WithoutDisplayOrWatcherEachIsOneLogLineAndTheWindowsStayHeadless) {
  CPrivateSessionBus bus;
  if (!bus.IsRunning()) GTEST_SKIP() << "dbus-daemon is not installed";
  ScopedVariable display("DISPLAY", nullptr);

  const SOutcome outcome = StartSessionAndShowAWindow();

  EXPECT_EQ(outcome.log, (std::vector<std::string>{
                             "No display (DISPLAY is not set): windows stay headless",
                             "No StatusNotifierWatcher on the session bus: the tray icon shows once one starts"}));
  EXPECT_FALSE(outcome.hasDisplay);
  EXPECT_TRUE(outcome.hasTray);
  EXPECT_TRUE(outcome.windowPixelsReadBack);
  // No tray to show it in: the add fails, and its owner tries again when
  // a watcher comes.
  EXPECT_FALSE(outcome.iconAdded);
}

TEST(DesktopSessionTest, WithADisplayAndNoSessionBusTheTrayStaysHeadless) {
  CVirtualDisplay server;
  if (!server.IsRunning()) GTEST_SKIP() << "Xvfb is not installed";
  ScopedVariable bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zbtest-bus");

  const SOutcome outcome = StartSessionAndShowAWindow();

  ASSERT_EQ(outcome.log.size(), 1u);
  EXPECT_EQ(outcome.log[0].rfind("No session bus for the tray icon (", 0), 0u) << outcome.log[0];
  EXPECT_TRUE(outcome.hasDisplay);
  EXPECT_FALSE(outcome.hasTray);
  // The window's pixels are still the layer's to read back, display or not.
  EXPECT_TRUE(outcome.windowPixelsReadBack);
  EXPECT_TRUE(outcome.iconAdded);
}

}  // namespace

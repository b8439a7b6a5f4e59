// Test helpers for the desktop backends: a thread with a message loop that
// plays the program's main thread (windows, tray and bus are served there
// while the test talks to them from outside, as a desktop would), and a
// tray owner window that treats its icon as the program's tray icon does.
// Also a virtual X display of the test's own. Header-only, without gtest.
#pragma once

#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ipc/IpcTestFixtures_test.h"
#include "ui/Menu.h"
#include "ui/MessageQueue.h"
#include "ui/TrayArea.h"
#include "ui/Window.h"
#include "win32/Thread.h"

namespace zbtest {

// An Xvfb server on a free display number, named by DISPLAY while it runs,
// with a black screen; not running when Xvfb is not installed.
class CVirtualDisplay : public CTestServerProcess {
 public:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 480;

  CVirtualDisplay()
      : CTestServerProcess({"Xvfb", "-displayfd", std::to_string(kAddressFd), "-screen", "0",
                            std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24", "-br", "-nolisten", "tcp"},
                           "DISPLAY", ":") {}
};

// A thread running a message loop until destroyed; Run hands it work and
// waits for the result.
class CUiThread {
 public:
  static constexpr UINT kRunMessage = WM_APP + 0x31;

  CUiThread() {
    std::promise<DWORD> started;
    std::future<DWORD> threadId = started.get_future();
    m_thread = std::thread([this, &started] { Main(started); });
    m_threadId = threadId.get();
  }
  CUiThread(const CUiThread&) = delete;
  CUiThread& operator=(const CUiThread&) = delete;
  ~CUiThread() {
    PostThreadMessage(m_threadId, WM_QUIT, 0, 0);
    m_thread.join();
  }

  DWORD GetThreadId() const { return m_threadId; }

  template <typename Work>
  auto Run(Work work) -> decltype(work()) {
    using Result = decltype(work());
    std::packaged_task<Result()> task(std::move(work));
    std::future<Result> result = task.get_future();
    auto call = std::make_unique<std::function<void()>>([&task] { task(); });
    PostThreadPayload(m_threadId, kRunMessage, 0, std::move(call));
    return result.get();
  }

 private:
  void Main(std::promise<DWORD>& started) {
    GetThreadMessageQueue();
    started.set_value(GetCurrentThreadId());
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) == TRUE) {
      if (msg.message == kRunMessage && !msg.hwnd) {
        if (auto work = TakeMessagePayload<std::function<void()>>(msg)) (*work)();
        FreeMessagePayload(msg);
        continue;
      }
      DispatchMessage(&msg);
    }
    DiscardThreadMessages();
  }

  std::thread m_thread;
  DWORD m_threadId = 0;
};

// The tray menu the owner shows: resource 202, one popup of four entries.
constexpr UINT kTrayIconId = 202;
constexpr UINT kTrayCallback = 0x800A;
constexpr UINT kOpenCommand = 0x8002;
constexpr UINT kShowCommand = 0x8005;
constexpr UINT kExitCommand = 0x8003;

inline void RegisterTrayMenu() {
  RegisterMenuResource(MAKEINTRESOURCE(kTrayIconId), {{"POP_UP",
                                                       0,
                                                       MF_POPUP,
                                                       {{"Open Player...", kOpenCommand},
                                                        {"Show Notifications", kShowCommand},
                                                        {"", 0, MF_SEPARATOR},
                                                        {"Exit", kExitCommand}}}});
}

// A window that owns one tray icon as the program does: it adds it again
// when the taskbar is re-created, shows menu 202 with its first entry as
// the default on a right click, runs that entry on a double click, and
// records every command it gets. Lives on its UI thread.
class CTrayOwner : public CWindowObject {
 public:
  explicit CTrayOwner(HICON icon) : m_icon(icon) {}

  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    result = 0;
    if (message == RegisterWindowMessage(kTaskbarCreatedMessageName)) {
      ++taskbarCreated;
      added = Add();
      return TRUE;
    }
    if (message == kTrayCallback && wParam == kTrayIconId) {
      if (lParam == WM_RBUTTONUP) ShowMenu(hwnd);
      if (lParam == WM_LBUTTONDBLCLK) SendMessage(hwnd, WM_COMMAND, kOpenCommand, 0);
      return TRUE;
    }
    if (message == WM_COMMAND) {
      commands.push_back(LOWORD(wParam));
      return TRUE;
    }
    return FALSE;
  }

  NOTIFYICONDATA Data(UINT flags) const {
    NOTIFYICONDATA data;
    data.hWnd = GetHwnd();
    data.uID = kTrayIconId;
    data.uFlags = flags;
    data.uCallbackMessage = kTrayCallback;
    data.hIcon = m_icon;
    std::strncpy(data.szTip, "Zembla Player", sizeof(data.szTip) - 1);
    return data;
  }
  bool Add() {
    NOTIFYICONDATA data = Data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
    return Shell_NotifyIcon(NIM_ADD, &data) != FALSE;
  }

  bool added = false;
  int taskbarCreated = 0;
  std::vector<UINT> commands;

 private:
  void ShowMenu(HWND hwnd) {
    HMENU menu = LoadMenu(nullptr, MAKEINTRESOURCE(kTrayIconId));
    HMENU popup = GetSubMenu(menu, 0);
    if (popup) {
      SetMenuDefaultItem(popup, 0, TRUE);
      TrackPopupMenu(popup, 0, 0, 0, 0, hwnd, nullptr);
    }
    DestroyMenu(menu);
  }

  HICON m_icon;
};

}  // namespace zbtest

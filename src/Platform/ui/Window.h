// Window objects: a C++ object behind an HWND, owned by the thread that
// created it, with the visibility, minimized and foreground states a popup
// relies on. Messages reach it through ProcessWindowMessage: sent messages
// at once on its own thread, posted ones through the thread's message loop
// (GetMessage, then DispatchMessage).
//
//   class CPopup : public CWindowObject {
//     BOOL ProcessWindowMessage(HWND, UINT message, WPARAM, LPARAM, LRESULT& result) override;
//   };
//   CPopup popup;  popup.Create();  ...  popup.Destroy();
//
// Thread rules: a window is created, sent messages, shown and destroyed on
// its own thread; PostMessage, IsWindow and the state queries work from any
// thread.
#pragma once

#include "ui/MessageQueue.h"

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;

class CWindowObject {
 public:
  CWindowObject() = default;
  CWindowObject(const CWindowObject&) = delete;
  CWindowObject& operator=(const CWindowObject&) = delete;
  // Removes the window if it still exists. By then the derived object is
  // gone, so its procedure no longer sees WM_DESTROY: a class that handles
  // WM_DESTROY calls Destroy() in its own destructor.
  virtual ~CWindowObject();

  // Makes the window on the calling thread (hidden), then sends it
  // WM_CREATE; a result of -1 from WM_CREATE destroys it again and gives a
  // null handle. Null also when this object already has a window.
  HWND Create();
  // Sends WM_DESTROY and removes the window; FALSE when there is none or the
  // caller is not its thread.
  BOOL Destroy();

  HWND GetHwnd() const { return m_hwnd; }

  // The window procedure: handle `message` and set `result`, returning
  // TRUE; FALSE leaves the message to DefWindowProc.
  virtual BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

 private:
  friend LRESULT CallWindowObject(CWindowObject* window, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  HWND m_hwnd = nullptr;
};

// The default handling: WM_CLOSE destroys the window; everything else gives 0.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

BOOL IsWindow(HWND hwnd);
BOOL DestroyWindow(HWND hwnd);
// The thread that owns `hwnd`; 0 for an unknown window.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);

// Calls the window's procedure at once on the caller's thread, which must be
// the window's. Another thread's window or an unknown one gives 0.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Queues a message for the window on its thread. FALSE for an unknown
// window or a full queue.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The same with an owned payload in lParam, freed at once when the post fails.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, PayloadDeleter deleter);

template <typename T>
BOOL PostWindowPayload(HWND hwnd, UINT message, WPARAM wParam, std::unique_ptr<T> payload) {
  if (!payload) return PostMessage(hwnd, message, wParam, 0);
  return PostMessage(hwnd, message, wParam, reinterpret_cast<LPARAM>(payload.release()), PayloadDeleterFor<T>());
}

// Hands a window message to its window's procedure (the payload, if any, is
// lent to it and freed afterwards). A thread message, or a message for a
// window that is gone, is dropped and its payload freed. Returns the
// procedure's result, else 0.
LRESULT DispatchMessage(MSG* msg);

// Visibility and minimized state; ShowWindow returns whether the window was
// visible before, and sends WM_SHOWWINDOW when visibility changes.
BOOL ShowWindow(HWND hwnd, int command);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
// One foreground window per process; destroying it clears it.
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();

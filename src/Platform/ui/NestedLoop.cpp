/*
 * Pumps the thread's queue until the caller's condition holds or GetMessage yields no further
 * message, handing window-less messages to their handlers.
 */
#include "ui/NestedLoop.h"

#include "ui/Window.h"

bool RunNestedLoop(const std::function<bool()>& done) {
  for (;;) {
    if (done()) return true;
    MSG msg;
    if (GetMessage(&msg, NestedLoopMessages(), 0, 0) != TRUE) return false;
    if (!msg.hwnd) {
      GetThreadMessageQueue().RunHandler(msg);
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
}

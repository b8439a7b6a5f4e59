#include "ui/NestedLoop.h"

#include "ui/Window.h"

bool RunNestedLoop(const std::function<bool()>& done) {
  for (;;) {
    if (done()) return true;
    MSG msg;
    if (GetMessage(&msg, WindowMessagesOnly(), 0, 0) != TRUE) return false;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
}

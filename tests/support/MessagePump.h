// Running the calling thread's message loop in a test until something has
// happened there: a worker's posted answer reached its window, say. Header
// only; the thread whose queue it runs.
#pragma once

#include <chrono>

#include "ui/MessageQueue.h"

namespace zbtest {

// Dispatches this thread's messages until `done` holds; false when it still
// does not after twenty seconds.
template <typename Condition>
bool PumpMessagesUntil(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MSG msg;
    if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessage(&msg);
    } else {
      WaitMessage(100);
    }
  }
  return true;
}

}  // namespace zbtest

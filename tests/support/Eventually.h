// Waits for something another thread does: polls `done` every millisecond
// until it holds. The patience is far longer than any step of a test takes,
// so only a test whose thread is stuck waits it out. Header only.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zbtest {

constexpr int kPatienceMs = 10000;

// True as soon as `done` holds; false after `patienceMs`.
inline bool Eventually(const std::function<bool()>& done, int patienceMs = kPatienceMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zbtest

// A main thread for tests: calls posted through IMainThreadPoster wait in a
// queue until the test runs them, on its own thread, as the message loop
// would run them later on the main thread.
//
// Post is for any thread; RunPosted for the test thread.
#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "base/MainThreadPoster.h"

namespace zbtest {

class CQueuedPoster final : public IMainThreadPoster {
 public:
  void Post(std::function<void()> call) noexcept override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::move(call));
  }

  // Runs the calls posted so far, in order, and forgets them.
  void RunPosted() {
    std::vector<std::function<void()>> calls;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      calls.swap(m_calls);
    }
    for (const auto& call : calls) call();
  }

 private:
  std::mutex m_mutex;
  std::vector<std::function<void()>> m_calls;
};

}  // namespace zbtest

// Test helper: the main thread's queue as a test holds it. Posted calls wait
// until the test runs them (RunPosted), as the main thread's loop would run
// them after the call that posted them. Post from any thread; RunPosted on
// the test thread.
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

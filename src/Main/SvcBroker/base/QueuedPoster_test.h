// Test helper: the main thread's queue as a test sees it. Posted calls wait
// until the test runs them (RunPosted), on the test thread, as the host's
// message loop would run them on the main thread. Installed as the process's
// poster for its lifetime.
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
  CQueuedPoster() : m_previous(GetMainThreadPoster()) { SetMainThreadPoster(this); }
  CQueuedPoster(const CQueuedPoster&) = delete;
  CQueuedPoster& operator=(const CQueuedPoster&) = delete;
  ~CQueuedPoster() override { SetMainThreadPoster(m_previous); }

  void Post(std::function<void()> call) noexcept override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::move(call));
  }

  // Runs the calls posted so far, oldest first.
  void RunPosted() {
    std::vector<std::function<void()>> calls;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      calls.swap(m_calls);
    }
    for (const auto& call : calls) call();
  }

 private:
  IMainThreadPoster* const m_previous;
  std::mutex m_mutex;
  std::vector<std::function<void()>> m_calls;
};

}  // namespace zbtest

#include "base/MainThreadPoster.h"

#include <atomic>
#include <utility>

namespace {

// Atomic because worker threads read it while a test may install another.
std::atomic<IMainThreadPoster*> g_poster{nullptr};

}  // namespace

IMainThreadPoster* GetMainThreadPoster() { return g_poster.load(); }

void SetMainThreadPoster(IMainThreadPoster* poster) { g_poster.store(poster); }

bool PostToMainThread(std::function<void()> call) noexcept {
  IMainThreadPoster* poster = g_poster.load();
  if (!poster) return false;
  poster->Post(std::move(call));
  return true;
}

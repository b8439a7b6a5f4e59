// IMainThreadPoster: how a lower layer hands work to the main thread, whose
// message loop runs it later. Worker threads (replication, the popup's ad
// worker) never call COM clients themselves; they post instead. The host's
// server module implements it and installs itself at construction, so the
// layers below never include the host.
//
// Thread rules: Post and PostToMainThread are for any thread. The installed
// poster is set before any worker thread starts and outlives them all.
#pragma once

#include <functional>

class IMainThreadPoster {
 public:
  virtual ~IMainThreadPoster() = default;

  // Queues `call` for the main thread's loop. Never throws: a call that
  // cannot be queued is dropped, since no poster could do better.
  virtual void Post(std::function<void()> call) noexcept = 0;
};

// The installed poster, or null. Not owned.
IMainThreadPoster* GetMainThreadPoster();
void SetMainThreadPoster(IMainThreadPoster* poster);

// Posts through the installed poster; false when none is installed.
bool PostToMainThread(std::function<void()> call) noexcept;

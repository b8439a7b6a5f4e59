#include "base/InterruptibleCondition.h"

#include <chrono>

namespace {

// Keeps a condition registered with its stop event for the length of a wait.
class ScopedListener {
 public:
  ScopedListener(HANDLE event, IEventListener* listener) : m_event(event), m_listener(listener) {
    AddEventListener(m_event, m_listener);
  }
  ScopedListener(const ScopedListener&) = delete;
  ScopedListener& operator=(const ScopedListener&) = delete;
  ~ScopedListener() { RemoveEventListener(m_event, m_listener); }

 private:
  HANDLE m_event;
  IEventListener* m_listener;
};

}  // namespace

InterruptibleCondition::~InterruptibleCondition() = default;

void InterruptibleCondition::notify_one() { notify_all(); }

void InterruptibleCondition::notify_all() {
  // A notification already pending will end the next wait anyway; this keeps
  // a busy logger's callers off the lock while the writer is writing.
  if (m_notified.load()) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_notified.store(true);
  if (m_waiting) m_wake.notify_one();
}

void InterruptibleCondition::OnEventSignalled() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_stopMaybeSet = true;
  if (m_waiting) m_wake.notify_one();
}

bool InterruptibleCondition::ClaimNotification() {
  if (!m_notified.load()) return false;
  m_notified.store(false);
  return true;
}

int InterruptibleCondition::TimedWait(HANDLE stopEvent, DWORD milliseconds) {
  // Registered before the condition's lock is taken: the event calls us under
  // its own lock, and this order keeps the two locks from crossing.
  ScopedListener listener(stopEvent, this);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);

  std::unique_lock<std::mutex> lock(m_mutex);
  m_stopMaybeSet = true;  // the event may have been set before we listened
  for (;;) {
    if (ClaimNotification()) return kNotified;
    if (m_stopMaybeSet) {
      m_stopMaybeSet = false;
      // Looking at the event takes its lock, so ours is released meanwhile.
      lock.unlock();
      const bool stopped = WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0;
      lock.lock();
      if (stopped) return kStopped;
      continue;  // a notification may have come while unlocked
    }
    m_waiting = true;
    bool timedOut = false;
    if (milliseconds == INFINITE) {
      m_wake.wait(lock);
    } else {
      timedOut = m_wake.wait_until(lock, deadline) == std::cv_status::timeout;
    }
    m_waiting = false;
    if (timedOut && !m_notified.load() && !m_stopMaybeSet) return kTimedOut;
  }
}

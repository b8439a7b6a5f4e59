// InterruptibleCondition: a condition whose timed wait also ends when a stop
// event is signalled, so that a worker thread (the log writer, the replication
// thread) sleeps on "work arrived" and "shut down" at once.
//
// Any thread may notify; one thread at a time waits. A notification that
// finds nobody waiting is kept until the next wait, so the caller needs no
// registration step: it may release its own mutex before TimedWait without
// losing a notify made in between. A wake-up may still find nothing to do
// (a kept notification can be older than the caller's last look at its data).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "win32/Event.h"
#include "win32/WinTypes.h"

class InterruptibleCondition : private IEventListener {
 public:
  // TimedWait results.
  static constexpr int kNotified = 0;
  static constexpr int kStopped = 1;
  static constexpr int kTimedOut = static_cast<int>(WAIT_TIMEOUT);  // 258

  InterruptibleCondition() = default;
  InterruptibleCondition(const InterruptibleCondition&) = delete;
  InterruptibleCondition& operator=(const InterruptibleCondition&) = delete;
  virtual ~InterruptibleCondition();

  // Wakes the waiter, or leaves the notification for the next wait. With one
  // waiter at most, both are the same.
  void notify_one();
  void notify_all();

  // Waits until a notification, until `stopEvent` is signalled, or until
  // `milliseconds` have passed (INFINITE: no limit). Returns kNotified (0),
  // kStopped (1) or kTimedOut (258). A pending notification wins over a
  // signalled stop event; returning kNotified consumes the notification.
  // A signalled auto-reset stop event is consumed by returning kStopped.
  int TimedWait(HANDLE stopEvent, DWORD milliseconds);

 private:
  // IEventListener
  void OnEventSignalled() override;

  bool ClaimNotification();

  // Read without the lock as a fast path: notifying again while a
  // notification is pending needs neither the lock nor a wake-up.
  std::atomic<bool> m_notified{false};

  // m_mutex guards the state below and the writes of m_notified.
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_waiting = false;
  // The stop event may have become signalled since the waiter last looked.
  bool m_stopMaybeSet = false;
};

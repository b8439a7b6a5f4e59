// CBusLoopHook: serves an sd-bus connection from the calling thread's message
// loop. The loop waits on the connection's descriptor for what the bus waits
// for (reading always, writing while messages are queued), and on a timer for
// the bus's own time-outs (the reply time-out of a call in flight, for one),
// so that a reply that never comes is noticed even when nothing else
// happens on the bus.
//
// Code that uses the connection outside the loop's callbacks (a posted event
// that sends a message, a call that waits for its reply) calls Refresh
// afterwards, so the loop waits for what the bus needs now.
//
// Thread rule: the thread whose loop serves the connection only.
#pragma once

#include <functional>

struct sd_bus;

// Handles everything that has arrived on `bus` and writes what is queued.
// 0, or the negative errno of what broke (-ENOTCONN once the connection
// closed).
int ServeBusNow(sd_bus* bus);

class CBusLoopHook {
 public:
  CBusLoopHook() = default;
  CBusLoopHook(const CBusLoopHook&) = delete;
  CBusLoopHook& operator=(const CBusLoopHook&) = delete;
  ~CBusLoopHook();

  // Serves `bus` (borrowed: it stays open until Detach) from this thread's
  // loop. `process` handles whatever the bus has and returns false when the
  // connection is gone; the hook then detaches itself. False when the timer
  // cannot be made or the hook is attached already.
  bool Attach(sd_bus* bus, std::function<bool()> process);
  // Stops serving. Safe to repeat, and from inside `process`.
  void Detach();
  bool IsAttached() const { return m_bus != nullptr; }

  // Re-reads what the bus waits for and when its next time-out falls.
  void Update();
  // Update for the hook that serves `bus` on this thread, if any.
  static void Refresh(sd_bus* bus);

 private:
  void Serve();

  sd_bus* m_bus = nullptr;  // Not owned.
  std::function<bool()> m_process;
  int m_fdCookie = 0;
  int m_timerFd = -1;
  int m_timerCookie = 0;
};

/*
 * Drives InterruptibleCondition::TimedWait through its three results (0 notified, 1 stopped, 258
 * timed out) with real events and threads. The single-threaded tests set up the pending state
 * first and then wait, so their outcome does not depend on scheduling. The threaded ones wait with
 * INFINITE, where a lost wake-up shows as a hang rather than a failed comparison.
 */
#include "base/InterruptibleCondition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "win32/Event.h"

namespace {

// A short time-out: long enough to be a real wait, short enough for a test.
constexpr DWORD kShortMs = 20;

class InterruptibleConditionTest : public ::testing::Test {
 protected:
  // Closing the event before m_condition is destroyed is fine: a condition is registered with an
  // event only while TimedWait runs.
  ~InterruptibleConditionTest() override { CloseHandle(m_stop); }

  // Manual-reset and initially unsignalled: once set, it stays set through any number of waits
  // until ResetEvent.
  HANDLE m_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  InterruptibleCondition m_condition;
};

TEST_F(InterruptibleConditionTest, PendingNotificationAndStopDecideTheResult) {
  struct Row {
    const char* name;
    bool notified;
    bool stopped;
    int result;
  } const rows[] = {
      {"nothing pending times out", false, false, 258},
      {"a notify before the wait is kept", true, false, 0},
      {"a stop set before the wait ends it", false, true, 1},
      {"a notify wins over a stop", true, true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh condition and event per row, so a stop left signalled by one row cannot decide the
    // next.
    InterruptibleCondition condition;
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (row.notified) condition.notify_one();
    if (row.stopped) SetEvent(stop);
    EXPECT_EQ(condition.TimedWait(stop, kShortMs), row.result);
    CloseHandle(stop);
  }
}

TEST_F(InterruptibleConditionTest, AWaitThatTimesOutHasReallyWaitedItsTime) {
  // The replication thread's pauses between retries are such waits; one that
  // returned early would hammer the server. Only the lower bound is checked:
  // a loaded machine may wake the waiter late, never early.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(m_condition.TimedWait(m_stop, kShortMs), 258);
  // TimedWait computes its deadline after `start` was taken, on the same steady clock, so a true
  // time-out cannot measure under 20 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kShortMs));
}

TEST_F(InterruptibleConditionTest, ANotificationIsConsumedByTheWaitItEnds) {
  m_condition.notify_all();
  m_condition.notify_all();  // notifications do not add up
  EXPECT_EQ(m_condition.TimedWait(m_stop, kShortMs), InterruptibleCondition::kNotified);
  // The first wait cleared the single flag both calls had shared, so this one runs its full 20 ms.
  EXPECT_EQ(m_condition.TimedWait(m_stop, kShortMs), InterruptibleCondition::kTimedOut);
}

TEST_F(InterruptibleConditionTest, NotifyWithStopPendingGivesTheNotifyThenTheStop) {
  SetEvent(m_stop);
  m_condition.notify_one();
  EXPECT_EQ(m_condition.TimedWait(m_stop, INFINITE), InterruptibleCondition::kNotified);
  EXPECT_EQ(m_condition.TimedWait(m_stop, INFINITE), InterruptibleCondition::kStopped);
  // Stop is a state here, not a one-time message: looking at a manual-reset event does not clear
  // it.
  EXPECT_EQ(m_condition.TimedWait(m_stop, INFINITE), InterruptibleCondition::kStopped);
}

TEST_F(InterruptibleConditionTest, AnotherThreadEndsAnUnlimitedWait) {
  struct Row {
    const char* name;
    bool stop;
    int result;
  } const rows[] = {{"notify", false, 0}, {"stop", true, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetEvent(m_stop);
    // The waker may run before or during the wait; either order must give the same result, as a
    // notification is kept and the event is looked at on entry.
    std::thread waker([&] {
      if (row.stop) {
        SetEvent(m_stop);
      } else {
        m_condition.notify_one();
      }
    });
    EXPECT_EQ(m_condition.TimedWait(m_stop, INFINITE), row.result);
    waker.join();
  }
}

TEST_F(InterruptibleConditionTest, OneStopEventWakesEveryConditionWaitingOnIt) {
  InterruptibleCondition other;
  // -1 is no TimedWait result, so a slot never written would fail the checks.
  int results[2] = {-1, -1};
  std::thread first([&] { results[0] = m_condition.TimedWait(m_stop, INFINITE); });
  std::thread second([&] { results[1] = other.TimedWait(m_stop, INFINITE); });
  SetEvent(m_stop);
  first.join();
  second.join();
  EXPECT_EQ(results[0], 1);
  EXPECT_EQ(results[1], 1);
}

TEST_F(InterruptibleConditionTest, AnAutoResetStopIsTakenByTheWaitItEnds) {
  // Auto-reset and initially signalled: the first wait's look at the event resets it, leaving the
  // second to time out.
  HANDLE autoStop = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(m_condition.TimedWait(autoStop, kShortMs), InterruptibleCondition::kStopped);
  EXPECT_EQ(m_condition.TimedWait(autoStop, kShortMs), InterruptibleCondition::kTimedOut);
  CloseHandle(autoStop);
}

}  // namespace

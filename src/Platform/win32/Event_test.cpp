/*
 * Drives events through their handles, first on one thread and then with waiters that block in
 * WaitForSingleObject until SetEvent lets them go. Tests that need an event hold it in an
 * EventHandle, which closes it at scope end, so threads must be joined and listeners removed
 * before then.
 */
#include "win32/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Closes the event at the end of a test, whatever it asserts.
struct EventHandle {
  EventHandle(BOOL manualReset, BOOL initialState)
      : handle(CreateEventA(nullptr, manualReset, initialState, nullptr)) {}
  // CloseHandle answers FALSE for null, so this also holds when creation failed.
  ~EventHandle() { CloseHandle(handle); }
  HANDLE handle;
};

TEST(EventTest, WaitsFollowTheResetModeAndInitialState) {
  struct Row {
    const char* name;
    BOOL manualReset;
    BOOL initialState;
    bool setBeforeWaits;
    DWORD firstWait;
    DWORD secondWait;
  } const rows[] = {
      {"manual, initially set: stays set", TRUE, TRUE, false, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {"manual, initially clear", TRUE, FALSE, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {"manual, set: stays set", TRUE, FALSE, true, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {"auto, initially set: one wait takes it", FALSE, TRUE, false, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {"auto, initially clear", FALSE, FALSE, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {"auto, set: one wait takes it", FALSE, FALSE, true, WAIT_OBJECT_0, WAIT_TIMEOUT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EventHandle event(row.manualReset, row.initialState);
    ASSERT_NE(event.handle, nullptr);
    if (row.setBeforeWaits) {
      EXPECT_TRUE(SetEvent(event.handle));
    }
    EXPECT_EQ(WaitForSingleObject(event.handle, 0), row.firstWait);
    // The first wait only looks; this one goes through the timed wait. An auto-reset event that
    // was set is cleared by the first, so this one runs out after a millisecond.
    EXPECT_EQ(WaitForSingleObject(event.handle, 1), row.secondWait);
    EXPECT_TRUE(ResetEvent(event.handle));
    EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_TIMEOUT);
  }
}

TEST(EventTest, NamedEventsAndBadHandlesAreRefused) {
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "Global\\stop"), nullptr);
  EXPECT_FALSE(SetEvent(nullptr));
  EXPECT_FALSE(ResetEvent(nullptr));
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_FALSE(CloseHandle(nullptr));
  int notAnEvent[16] = {};
  // The array is all zeros, so its first word is not the event tag and the handle is refused.
  EXPECT_FALSE(SetEvent(notAnEvent));
}

TEST(EventTest, ManualResetEventWakesEveryWaiter) {
  EventHandle event(TRUE, FALSE);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(event.handle, INFINITE) == WAIT_OBJECT_0) ++woken;
    });
  }
  // Some threads may not be waiting yet. The event stays set, so a late one passes at once.
  SetEvent(event.handle);
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 4);
}

TEST(EventTest, AutoResetEventReleasesOneWaiterPerSet) {
  EventHandle event(FALSE, FALSE);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(event.handle, INFINITE) == WAIT_OBJECT_0) ++woken;
    });
  }
  // Signals are not counted: two sets before a wait leave one flag, one waiter would sleep on and
  // join would hang. So the loop holds back each set until the last one was taken.
  for (int i = 0; i < 3; ++i) {
    SetEvent(event.handle);
    // Each set is taken by exactly one waiter before the next one.
    while (woken.load() < i + 1) std::this_thread::yield();
  }
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_TIMEOUT);
}

TEST(EventTest, ListenersHearSetsUntilRemoved) {
  struct Counter : IEventListener {
    // A plain int is enough, because the call comes on the thread that calls SetEvent, here the
    // test's own.
    void OnEventSignalled() override { ++calls; }
    int calls = 0;
  };
  EventHandle event(TRUE, FALSE);
  Counter first, second;
  ASSERT_TRUE(AddEventListener(event.handle, &first));
  ASSERT_TRUE(AddEventListener(event.handle, &second));
  SetEvent(event.handle);
  RemoveEventListener(event.handle, &first);
  // The event is already set, yet listeners are told again, which is why second reaches 2.
  SetEvent(event.handle);
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 2);
  // Hearing a set does not consume it.
  EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_OBJECT_0);
  RemoveEventListener(event.handle, &second);
  EXPECT_FALSE(AddEventListener(nullptr, &first));
}

}  // namespace

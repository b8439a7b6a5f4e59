/*
 * Exercises the thread message queue through its public calls: posting order, payload ownership,
 * filters, registered numbers, wait descriptors and timers. Most tests post to their own thread
 * and take the messages back there; others start an owner thread, which must make its queue before
 * handing out its id. Payload lifetime is checked with a static destruction counter shared by the
 * tests, so the fixture empties the thread's queue and resets the counter before each one. RunLoop
 * is the model receiver: it runs posted calls, dispatches the rest and ends at the quit.
 */
#include "ui/MessageQueue.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "ui/Window.h"
#include "win32/Thread.h"

namespace {

constexpr UINT kRunCall = 0x8400;

// A posted call that counts its own destruction, run or not.
struct CountedCall {
  // Atomic because a call is destroyed on whichever thread frees it: the receiver's, an ending
  // owner's, or the poster's when the post fails.
  static std::atomic<int> s_destroyed;
  std::function<void()> run;
  ~CountedCall() { ++s_destroyed; }
};
std::atomic<int> CountedCall::s_destroyed{0};

std::unique_ptr<CountedCall> MakeCall(std::function<void()> run) {
  auto call = std::make_unique<CountedCall>();
  // The call is built in place and only the function is moved in, so no temporary CountedCall adds
  // to the counter: one MakeCall gives exactly one destruction.
  call->run = std::move(run);
  return call;
}

// The receiving loop: runs posted calls, dispatches the rest; returns the
// quit message's exit code.
int RunLoop() {
  MSG msg;
  // Compared with TRUE because GetMessage can also return -1, which a plain truth test would take
  // for a message.
  while (GetMessage(&msg, nullptr, 0, 0) == TRUE) {
    if (msg.message == kRunCall) {
      // The unique_ptr lives only for this if statement, so the call is destroyed before the next
      // message is taken.
      if (auto call = TakeMessagePayload<CountedCall>(msg)) call->run();
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  // The loop ended on WM_QUIT, which GetMessage has stored in msg; its wParam is the exit code.
  return static_cast<int>(msg.wParam);
}

class MessageQueueTest : public testing::Test {
 protected:
  void SetUp() override {
    // Discarding comes before the reset, since freeing a leftover call would itself raise the
    // counter.
    DiscardThreadMessages();
    CountedCall::s_destroyed = 0;
  }
  // This frees messages only; a test that adds a timer or a wait descriptor has to remove it
  // itself.
  void TearDown() override { DiscardThreadMessages(); }
};

TEST_F(MessageQueueTest, PostedCallsRunOnTheOwningThreadInOrder) {
  std::promise<DWORD> ready;
  std::vector<int> order;
  std::set<DWORD> ranOn;
  int exitCode = 0;
  std::thread owner([&] {
    // Made before the id is published: a post to a thread without a queue fails, and the
    // ASSERT_TRUE below would trip.
    GetThreadMessageQueue();
    ready.set_value(GetCurrentThreadId());
    exitCode = RunLoop();
  });
  const DWORD ownerId = ready.get_future().get();
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(PostThreadPayload(ownerId, kRunCall, 0, MakeCall([&, i] {
                                    // No lock is needed on order and ranOn: only the owner touches
                                    // them until join, after which the test reads them.
                                    order.push_back(i);
                                    ranOn.insert(GetCurrentThreadId());
                                  })));
  }
  // PostQuitMessage would quit the calling thread's own queue, so the quit goes to the owner as a
  // plain thread message, behind the 50 calls.
  ASSERT_TRUE(PostThreadMessage(ownerId, WM_QUIT, 4, 0));
  owner.join();
  EXPECT_EQ(exitCode, 4);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(ranOn, std::set<DWORD>{ownerId});
  EXPECT_EQ(CountedCall::s_destroyed, 50);
}

TEST_F(MessageQueueTest, QuitIsTakenInOrderAndLaterCallsAreFreedWithoutRunning) {
  std::vector<char> ran;
  const DWORD self = GetCurrentThreadId();
  for (char name : {'a', 'b'}) PostThreadPayload(self, kRunCall, 0, MakeCall([&, name] { ran.push_back(name); }));
  PostQuitMessage(3);
  for (char name : {'c', 'd'}) PostThreadPayload(self, kRunCall, 0, MakeCall([&, name] { ran.push_back(name); }));

  EXPECT_EQ(RunLoop(), 3);
  EXPECT_EQ(ran, (std::vector<char>{'a', 'b'}));
  // Only a and b have been taken and freed; c and d still sit behind the quit, and discarding them
  // brings the count from 2 to 4.
  EXPECT_EQ(CountedCall::s_destroyed, 2);
  EXPECT_EQ(DiscardThreadMessages(), 2u);
  EXPECT_EQ(ran.size(), 2u);
  EXPECT_EQ(CountedCall::s_destroyed, 4);
}

TEST_F(MessageQueueTest, PayloadsThatCannotBeDeliveredAreFreed) {
  // A thread that never made a queue, and one whose queue went with it.
  std::promise<DWORD> noQueueId;
  std::thread noQueue([&] { noQueueId.set_value(GetCurrentThreadId()); });
  const DWORD withoutQueue = noQueueId.get_future().get();
  noQueue.join();

  std::promise<DWORD> ownerId;
  std::promise<void> posted;
  std::thread owner([&] {
    GetThreadMessageQueue();
    ownerId.set_value(GetCurrentThreadId());
    // Keeps the owner and its queue alive until all three posts have succeeded; the queue then
    // frees them as the thread ends.
    posted.get_future().wait();  // ends without taking anything
  });
  const DWORD exiting = ownerId.get_future().get();
  bool ran = false;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(PostThreadPayload(exiting, kRunCall, 0, MakeCall([&] { ran = true; })));
  posted.set_value();
  owner.join();
  EXPECT_EQ(CountedCall::s_destroyed, 3);

  EXPECT_FALSE(PostThreadPayload(withoutQueue, kRunCall, 0, MakeCall([&] { ran = true; })));
  EXPECT_FALSE(PostThreadPayload(exiting, kRunCall, 0, MakeCall([&] { ran = true; })));
  // The 3 calls freed with the queue plus the 2 refused posts, whose payloads are freed at once.
  EXPECT_EQ(CountedCall::s_destroyed, 5);
  EXPECT_FALSE(ran);
}

TEST_F(MessageQueueTest, FullQueueRefusesAPostAndFreesItsPayloadButTakesTheQuit) {
  const DWORD self = GetCurrentThreadId();
  for (size_t i = 0; i < CMessageQueue::kMaxPostedMessages; ++i) ASSERT_TRUE(PostThreadMessage(self, WM_USER, i, 0));
  EXPECT_FALSE(PostThreadPayload(self, kRunCall, 0, MakeCall([] {})));
  EXPECT_EQ(CountedCall::s_destroyed, 1);
  PostQuitMessage(0);
  // The quit does not count towards the limit, so a queue full at 10000 messages ends up holding
  // 10001.
  EXPECT_EQ(GetThreadMessageQueue().GetQueuedCount(), CMessageQueue::kMaxPostedMessages + 1);
}

TEST_F(MessageQueueTest, ThreadMessageLeftToDispatchIsFreedAndNullPayloadIsPostedAsZero) {
  const DWORD self = GetCurrentThreadId();
  PostThreadPayload(self, kRunCall, 0, MakeCall([] {}));
  // A typed null pointer, since the template cannot deduce its payload type from a bare nullptr.
  PostThreadPayload(self, kRunCall, 0, std::unique_ptr<CountedCall>());
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(TakeMessagePayload<int>(msg), nullptr);  // another type takes nothing
  // The mismatched take above left the payload in msg, so dispatching is what frees it.
  DispatchMessage(&msg);
  EXPECT_EQ(CountedCall::s_destroyed, 1);
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.lParam, 0);
  EXPECT_EQ(TakeMessagePayload<CountedCall>(msg), nullptr);
}

TEST_F(MessageQueueTest, PeekHonoursFiltersAndNoRemove) {
  const DWORD self = GetCurrentThreadId();
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  PostThreadPayload(self, WM_USER + 1, 11, MakeCall([] {}));
  PostThreadMessage(self, WM_USER + 2, 22, 0);

  // The range skips the older WM_USER + 1 message, so a filtered peek need not return the head of
  // the queue.
  ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_USER + 2, WM_USER + 2, PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, 22u);
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, 11u);
  EXPECT_EQ(msg.pfnFreePayload, nullptr);  // the queued message keeps it
  EXPECT_FALSE(PeekMessage(&msg, reinterpret_cast<HWND>(0x999990), 0, 0, PM_REMOVE));
  ASSERT_TRUE(PeekMessage(&msg, ThreadMessagesOnly(), WM_USER + 2, WM_USER + 5, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 22u);
  // Only WM_USER + 2 was removed; the first message remains with its payload, hence no destruction
  // yet.
  EXPECT_EQ(GetThreadMessageQueue().GetQueuedCount(), 1u);
  EXPECT_EQ(CountedCall::s_destroyed, 0);
}

TEST(RegisteredMessageTest, NamesGetStableDistinctNumbersFromC000) {
  const UINT taskbar = RegisterWindowMessage("ZbTaskbarCreated");
  const UINT other = RegisterWindowMessage("ZbOtherMessage");
  EXPECT_GE(taskbar, FIRST_REGISTERED_MESSAGE);
  EXPECT_GE(other, FIRST_REGISTERED_MESSAGE);
  EXPECT_NE(taskbar, other);
  EXPECT_EQ(RegisterWindowMessage("ZbTaskbarCreated"), taskbar);
  EXPECT_EQ(RegisterWindowMessage("zbtaskbarcreated"), taskbar);
  UINT fromThread = 0;
  // Registered on another thread to show that the numbers belong to the process, not to the
  // thread.
  std::thread([&] { fromThread = RegisterWindowMessage("ZbOtherMessage"); }).join();
  EXPECT_EQ(fromThread, other);
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
  EXPECT_EQ(RegisterWindowMessage(nullptr), 0u);
}

class WaitFdTest : public MessageQueueTest {
 protected:
  void SetUp() override {
    MessageQueueTest::SetUp();
    m_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(m_fd, 0);
  }
  void TearDown() override {
    ::close(m_fd);
    MessageQueueTest::TearDown();
  }
  // Adds 1 to the eventfd's counter, which keeps the descriptor readable until someone reads it.
  void Signal() {
    const uint64_t one = 1;
    ASSERT_EQ(::write(m_fd, &one, sizeof(one)), static_cast<ssize_t>(sizeof(one)));
  }
  int m_fd = -1;
};

TEST_F(WaitFdTest, ReadyDescriptorRunsItsCallbackInsideTheWait) {
  int calls = 0;
  const int cookie = AddWaitFd(m_fd, POLLIN, [&](int fd, short revents) {
    uint64_t value = 0;
    // Reading resets the eventfd to zero; left unread, it would be reported ready again at the
    // next wait.
    EXPECT_EQ(::read(fd, &value, sizeof(value)), static_cast<ssize_t>(sizeof(value)));
    EXPECT_TRUE(revents & POLLIN);
    ++calls;
    // A callback yields no message of its own, so this quit is what lets RunLoop return.
    PostQuitMessage(9);
  });
  ASSERT_NE(cookie, 0);
  std::thread signaller([&] { Signal(); });
  EXPECT_EQ(RunLoop(), 9);
  signaller.join();
  EXPECT_EQ(calls, 1);

  EXPECT_TRUE(RemoveWaitFd(cookie));
  EXPECT_FALSE(RemoveWaitFd(cookie));
  // The descriptor is readable again, yet the peek, which serves ready descriptors first, must no
  // longer call the removed callback.
  Signal();
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(calls, 1);
}

TEST_F(WaitFdTest, CallbackThatRemovesItselfAndTimedWaitEnds) {
  int calls = 0;
  // Declared ahead of the lambda, which captures it by reference and so sees the cookie assigned
  // after AddWaitFd returns.
  int cookie = 0;
  cookie = AddWaitFd(m_fd, POLLIN, [&](int, short) {
    ++calls;
    // The callback never reads the descriptor, which stays readable; only this removal keeps the
    // second wait from calling it again.
    RemoveWaitFd(cookie);
  });
  Signal();
  EXPECT_TRUE(WaitMessage(0));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(WaitMessage(1));  // nothing left to wake it
  EXPECT_EQ(calls, 1);
}

TEST_F(WaitFdTest, InputTheOwnerAlreadyReadIsServedWithoutWaitingForTheDescriptor) {
  // The owner's library read two events from the descriptor along with a
  // reply: the descriptor stays quiet, and a loop waiting on it alone would
  // sleep on them.
  int buffered = 2;
  int calls = 0;
  const int cookie = AddWaitFd(
      m_fd, POLLIN,
      [&](int, short revents) {
        // The eventfd is never signalled here, so this POLLIN comes from the pending check alone.
        EXPECT_TRUE(revents & POLLIN);
        ++calls;
        // Clears what the pending check looks at; otherwise the next wait would be served at once
        // instead of timing out.
        buffered = 0;
      },
      [&] { return buffered > 0; });
  EXPECT_TRUE(WaitMessage(INFINITE));
  EXPECT_EQ(calls, 1);
  // Nothing buffered, nothing ready: the wait times out.
  EXPECT_FALSE(WaitMessage(1));
  EXPECT_EQ(calls, 1);
  RemoveWaitFd(cookie);
}

TEST_F(MessageQueueTest, TimerComesBackAfterPostedMessagesUntilKilled) {
  const UINT_PTR id = SetTimer(nullptr, 0, 1);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(SetTimer(nullptr, 5, 0), 0u);
  // Posted after the timer was set, yet expected first: a due timer yields to posted messages.
  PostThreadMessage(GetCurrentThreadId(), WM_USER, 1, 0);
  std::vector<UINT> seen;
  MSG msg;
  while (seen.size() < 3 && GetMessage(&msg, nullptr, 0, 0)) {
    seen.push_back(msg.message);
    if (msg.message == WM_TIMER) {
      EXPECT_EQ(msg.wParam, id);
    }
  }
  // The posted message first, then one timer message per interval.
  EXPECT_EQ(seen, (std::vector<UINT>{WM_USER, WM_TIMER, WM_TIMER}));
  EXPECT_TRUE(KillTimer(nullptr, id));
  EXPECT_FALSE(KillTimer(nullptr, id));
  // Waits 2 ms, longer than the 1 ms interval, so a timer still alive would end the wait and
  // return TRUE.
  EXPECT_FALSE(WaitMessage(2));
}

TEST_F(MessageQueueTest, WindowTimerReachesTheWindowAndDiesWithIt) {
  struct CTicking : CWindowObject {
    BOOL ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT&) override {
      if (message == WM_TIMER) ticks.push_back(wParam);
      return FALSE;
    }
    std::vector<WPARAM> ticks;
  } window;
  const HWND hwnd = window.Create();
  ASSERT_EQ(SetTimer(hwnd, 42, 1), 42u);
  // Starts at 1 so that the 0 checked below can only come from the refused SetTimer.
  UINT_PTR fromOtherThread = 1;
  std::thread([&] { fromOtherThread = SetTimer(hwnd, 43, 1); }).join();
  EXPECT_EQ(fromOtherThread, 0u);
  MSG msg;
  ASSERT_TRUE(GetMessage(&msg, hwnd, 0, 0));
  DispatchMessage(&msg);
  EXPECT_EQ(window.ticks, std::vector<WPARAM>{42});
  window.Destroy();
  // Destroying the window has already removed its timer, so there is nothing left to kill.
  EXPECT_FALSE(KillTimer(hwnd, 42));
}

}  // namespace

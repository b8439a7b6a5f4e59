/*
 * Tests the window layer from creation to destruction: sending and posting, show states,
 * subclassing, threads and reflected notifications. Small CWindowObject classes record what
 * reaches them, and the tests compare those records with the exact messages expected, in order.
 * Posted messages wait until DispatchAll or a thread's own loop runs, so many checks come in
 * pairs, before and after dispatch. AdResult counts its destructions, which shows when a posted
 * payload is freed and that it is freed once.
 */
#include "ui/Window.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ui/Reflection.h"
#include "ui/WindowAttributes.h"
#include "ui/WindowGeometry.h"
#include "ui/WindowState.h"
#include "win32/Thread.h"

namespace {

constexpr UINT kPing = WM_USER + 10;
constexpr UINT kAdReady = WM_USER + 11;

struct AdResult {
  static int s_destroyed;
  std::string caption;
  ~AdResult() { ++s_destroyed; }
};
int AdResult::s_destroyed = 0;

class CRecordingWindow : public CWindowObject {
 public:
  // Logs the message before deciding anything, so m_seen also holds those it answers FALSE to and
  // leaves to the procedures below. TRUE ends the handling with `result` as the answer.
  BOOL ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    m_seen.push_back(message);
    switch (message) {
      case WM_CREATE:
        result = m_refuseCreate ? -1 : 0;
        return TRUE;
      case kPing:
        result = static_cast<LRESULT>(wParam * 2);
        return TRUE;
      case kAdReady:
        // The text is copied because the payload is freed once the message has been dispatched;
        // keeping the pointer would leave it dangling.
        m_caption = reinterpret_cast<AdResult*>(lParam)->caption;  // borrowed
        return TRUE;
      case WM_SHOWWINDOW:
        m_shown.push_back(static_cast<BOOL>(wParam));
        return TRUE;
      default:
        return FALSE;
    }
  }
  std::vector<UINT> m_seen;
  std::vector<BOOL> m_shown;
  std::string m_caption;
  // Makes WM_CREATE answer -1, which refuses the creation.
  bool m_refuseCreate = false;
};

class WindowTest : public testing::Test {
 protected:
  // The thread's queue and the static counter both outlive a test. The counter is reset last, so
  // nothing freed while the queue is emptied can count towards the next test.
  void SetUp() override {
    DiscardThreadMessages();
    AdResult::s_destroyed = 0;
  }
  // PeekMessage returns at once when the queue is empty, which ends the loop; GetMessage would
  // block there.
  void DispatchAll() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
};

// The sent ping answers 21 * 2 = 42 before SendMessage returns. The two posts leave the caption
// empty until the loop runs, and then arrive in the order they were posted.
TEST_F(WindowTest, SentMessagesRunAtOnceAndPostedOnesThroughTheLoop) {
  CRecordingWindow window;
  const HWND hwnd = window.Create();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(SendMessage(hwnd, kPing, 21, 0), 42);

  auto ad = std::make_unique<AdResult>();
  ad->caption = "Spring sale";
  ASSERT_TRUE(PostWindowPayload(hwnd, kAdReady, 0, std::move(ad)));
  ASSERT_TRUE(PostMessage(hwnd, kPing, 1, 0));
  EXPECT_EQ(window.m_caption, "");
  DispatchAll();
  EXPECT_EQ(window.m_caption, "Spring sale");
  EXPECT_EQ(AdResult::s_destroyed, 1);
  EXPECT_EQ(window.m_seen, (std::vector<UINT>{WM_CREATE, kPing, kAdReady, kPing}));
}

// Covers both ways a payload can miss its window. One is queued when the window dies, which brings
// the count to 1; the other is posted to a handle already gone, where the failing post still frees
// it and brings the count to 2.
TEST_F(WindowTest, MessagesForAGoneWindowAreDroppedWithTheirPayloads) {
  HWND stale = nullptr;
  {
    CRecordingWindow window;
    stale = window.Create();
    PostWindowPayload(stale, kAdReady, 0, std::make_unique<AdResult>());
  }  // destroyed with a message still queued
  EXPECT_FALSE(IsWindow(stale));
  DispatchAll();
  EXPECT_EQ(AdResult::s_destroyed, 1);
  EXPECT_FALSE(PostWindowPayload(stale, kAdReady, 0, std::make_unique<AdResult>()));
  EXPECT_EQ(AdResult::s_destroyed, 2);
  EXPECT_EQ(SendMessage(stale, kPing, 1, 0), 0);

  CRecordingWindow next;
  EXPECT_NE(next.Create(), stale);  // handles are never reused
}

TEST_F(WindowTest, RefusedCreateAndCloseDestroyTheWindow) {
  CRecordingWindow refused;
  refused.m_refuseCreate = true;
  EXPECT_EQ(refused.Create(), nullptr);
  // The refused window still gets WM_DESTROY, so an object can undo there what it began in
  // WM_CREATE.
  EXPECT_EQ(refused.m_seen, (std::vector<UINT>{WM_CREATE, WM_DESTROY}));

  CRecordingWindow closed;
  const HWND hwnd = closed.Create();
  EXPECT_EQ(closed.Create(), nullptr);  // one window per object
  // CRecordingWindow does not handle WM_CLOSE, so the default procedure below it is what destroys
  // the window.
  SendMessage(hwnd, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(closed.GetHwnd(), nullptr);
  EXPECT_EQ(closed.m_seen.back(), WM_DESTROY);
}

// The rows share one window and build on each other, so their order matters: the second SW_SHOW
// finds the window minimized and leaves it so, and only SW_RESTORE brings it back up.
TEST_F(WindowTest, ShowStatesAndForegroundFollowTheCalls) {
  CRecordingWindow window;
  const HWND hwnd = window.Create();
  EXPECT_FALSE(IsWindowVisible(hwnd));
  struct Row {
    int command;
    BOOL wasVisible;
    BOOL visible;
    BOOL iconic;
  } rows[] = {{SW_SHOW, FALSE, TRUE, FALSE},   {SW_MINIMIZE, TRUE, TRUE, TRUE}, {SW_SHOW, TRUE, TRUE, TRUE},
              {SW_RESTORE, TRUE, TRUE, FALSE}, {SW_HIDE, TRUE, FALSE, FALSE},   {SW_SHOWNORMAL, FALSE, TRUE, FALSE}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    EXPECT_EQ(ShowWindow(hwnd, row.command), row.wasVisible);
    EXPECT_EQ(IsWindowVisible(hwnd), row.visible);
    EXPECT_EQ(IsIconic(hwnd), row.iconic);
  }
  // Six commands give three WM_SHOWWINDOW messages, for the first show, the hide and the last
  // show. Minimizing and restoring leave the window visible, so they send none.
  EXPECT_EQ(window.m_shown, (std::vector<BOOL>{TRUE, FALSE, TRUE}));

  EXPECT_TRUE(SetForegroundWindow(hwnd));
  EXPECT_EQ(GetForegroundWindow(), hwnd);
  window.Destroy();
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  EXPECT_FALSE(SetForegroundWindow(hwnd));
}

// Each row starts from the state the row before left, and the first calls no ShowWindow at all, so
// the window is still hidden as created.
TEST_F(WindowTest, OnlyAShownRestoredWindowComesToTheFrontAndFlashesAreCounted) {
  CRecordingWindow window;
  const HWND hwnd = window.Create(nullptr, RECT{0, 0, 40, 40}, "", WS_POPUP);
  struct Row {
    const char* name;
    int command;  // -1: none
    BOOL foreground;
  } rows[] = {{"hidden", -1, FALSE},
              {"minimized", SW_MINIMIZE, FALSE},
              {"shown minimized", SW_SHOWMINIMIZED, FALSE},
              {"restored", SW_RESTORE, TRUE}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.command >= 0) ShowWindow(hwnd, row.command);
    EXPECT_EQ(SetForegroundWindow(hwnd), row.foreground);
    EXPECT_EQ(GetForegroundWindow() == hwnd, row.foreground != FALSE);
  }
  EXPECT_EQ(GetActiveWindow(), hwnd);
  EXPECT_TRUE(FlashWindow(hwnd, TRUE));  // it was active
  ShowWindow(hwnd, SW_MINIMIZE);         // a minimized window leaves the front
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  // Minimizing took the window from the front but left it active, so FlashWindow still answers
  // TRUE. This is the second flash counted.
  EXPECT_TRUE(FlashWindow(hwnd, TRUE));
  EXPECT_EQ(GetWindowFlashCount(hwnd), 2u);
  // The size messages tell the window it went down and came back.
  window.m_seen.clear();
  ShowWindow(hwnd, SW_RESTORE);
  // No WM_SHOWWINDOW here: the window was visible while minimized, so only its size and position
  // are reported.
  EXPECT_EQ(window.m_seen, (std::vector<UINT>{WM_SIZE, WM_MOVE}));
  // EnableWindow answers whether the window was disabled before, hence FALSE on the first call.
  EXPECT_TRUE(EnableWindow(hwnd, FALSE) == FALSE && !IsWindowEnabled(hwnd));
}

TEST_F(WindowTest, OtherThreadsMayPostButNotSendOrDestroy) {
  CRecordingWindow window;
  const HWND hwnd = window.Create();
  // The starting values differ from the expected answers, so a call that did not run could not
  // pass for the right result.
  LRESULT sent = -5;
  BOOL destroyed = TRUE;
  BOOL posted = FALSE;
  DWORD owner = 0;
  std::thread other([&] {
    sent = SendMessage(hwnd, kPing, 4, 0);
    destroyed = DestroyWindow(hwnd);
    posted = PostMessage(hwnd, kPing, 5, 0);
    owner = GetWindowThreadProcessId(hwnd, nullptr);
  });
  // Joining first makes the locals written by the other thread ready to read here.
  other.join();
  EXPECT_EQ(sent, 0);
  EXPECT_FALSE(destroyed);
  EXPECT_TRUE(posted);
  EXPECT_NE(owner, 0u);
  DispatchAll();
  // One ping only: the posted one, run by this thread's loop. The one sent from the other thread
  // left no trace.
  EXPECT_EQ(window.m_seen, (std::vector<UINT>{WM_CREATE, kPing}));
}

// Records what reaches it and, optionally, hands everything on.
class CLayer : public CWindowObject {
 public:
  // With the default `answerFor` of 0 the layer only logs pings and passes them on, since kPing is
  // not 0.
  CLayer(std::vector<std::string>* log, std::string name, UINT answerFor = 0)
      : m_log(log), m_name(std::move(name)), m_answerFor(answerFor) {}
  BOOL ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    if (message != kPing) return FALSE;
    // The name is logged before the procedure below is asked, so the log reads from the front
    // layer inwards.
    m_log->push_back(m_name);
    if (message == m_answerFor) {
      // Asks the procedure below first, as a subclass that adjusts an answer.
      result = DefWindowProc(message, wParam, lParam) + 100;
      return TRUE;
    }
    return FALSE;
  }

 private:
  // Borrowed from the test, which declares the log before its layers so that it outlives them.
  std::vector<std::string>* m_log;
  std::string m_name;
  UINT m_answerFor;
};

TEST_F(WindowTest, SubclassesSeeMessagesFirstAndHandTheRestOn) {
  std::vector<std::string> log;
  CRecordingWindow base;
  const HWND hwnd = base.Create();
  {
    CLayer inner(&log, "inner");
    CLayer outer(&log, "outer", kPing);
    ASSERT_TRUE(inner.SubclassWindow(hwnd));
    ASSERT_TRUE(outer.SubclassWindow(hwnd));
    EXPECT_FALSE(outer.SubclassWindow(hwnd));  // one window per object
    EXPECT_TRUE(outer.IsSubclassing());
    // outer asks inner, which passes to base (21 * 2), and adds 100.
    EXPECT_EQ(SendMessage(hwnd, kPing, 21, 0), 142);
    EXPECT_EQ(log, (std::vector<std::string>{"outer", "inner"}));

    // Takes a layer out from under another one. The chain closes over the gap: outer now asks base
    // directly, and a ping of 1 gives 1 * 2 + 100 = 102.
    EXPECT_EQ(inner.UnsubclassWindow(), hwnd);
    log.clear();
    EXPECT_EQ(SendMessage(hwnd, kPing, 1, 0), 102);
    EXPECT_EQ(log, std::vector<std::string>{"outer"});
  }  // outer lets go of the window as it goes
  EXPECT_TRUE(IsWindow(hwnd));
  // With both layers gone the plain answer is back: 5 * 2 = 10.
  EXPECT_EQ(SendMessage(hwnd, kPing, 5, 0), 10);

  CLayer late(&log, "late");
  ASSERT_TRUE(late.SubclassWindow(hwnd));
  base.Destroy();
  EXPECT_EQ(late.GetHwnd(), nullptr);  // a destroyed window frees its subclasses
  EXPECT_FALSE(late.SubclassWindow(hwnd));
}

// The child is tied to the top window by WS_CHILD and the other window by ownership, yet GetParent
// names the top window for both, and destroying it takes both.
TEST_F(WindowTest, DestroyTakesChildrenOwnedWindowsAndPendingPostsWithIt) {
  CRecordingWindow top;
  const HWND hwnd = top.Create(nullptr, RECT{0, 0, 100, 100}, "top", WS_POPUP);
  CRecordingWindow child;
  const HWND childHwnd = child.Create(hwnd, RECT{5, 5, 50, 50}, "child", WS_CHILD | WS_VISIBLE, 0, 7);
  CRecordingWindow owned;
  const HWND ownedHwnd = owned.Create(hwnd, RECT{0, 0, 10, 10}, "owned", WS_POPUP);
  ASSERT_TRUE(childHwnd && ownedHwnd);
  EXPECT_EQ(GetParent(childHwnd), hwnd);
  EXPECT_EQ(GetParent(ownedHwnd), hwnd);

  for (HWND target : {hwnd, childHwnd, ownedHwnd}) PostWindowPayload(target, kAdReady, 0, std::make_unique<AdResult>());
  // Belongs to the thread and to no window, so it must survive the purge of the windows' posts.
  PostThreadMessage(GetCurrentThreadId(), WM_USER + 99, 0, 0);

  EXPECT_TRUE(DestroyWindow(hwnd));
  // The posts are freed at once, not when a loop next runs; the thread's own
  // message stays.
  EXPECT_EQ(AdResult::s_destroyed, 3);
  EXPECT_EQ(GetThreadMessageQueue().GetQueuedCount(), 1u);
  for (HWND gone : {hwnd, childHwnd, ownedHwnd}) EXPECT_FALSE(IsWindow(gone));
  EXPECT_EQ(child.m_seen.back(), WM_DESTROY);
  EXPECT_EQ(owned.m_seen.back(), WM_DESTROY);
  EXPECT_EQ(top.GetHwnd(), nullptr);
}

TEST_F(WindowTest, CreationSendsCreateSizeAndMoveThenShows) {
  CRecordingWindow window;
  const HWND hwnd = window.Create(nullptr, RECT{30, 40, 130, 90}, "shown", WS_POPUP | WS_VISIBLE);
  ASSERT_NE(hwnd, nullptr);
  // WM_SHOWWINDOW comes last, so a window knows its size and position before it is shown.
  EXPECT_EQ(window.m_seen, (std::vector<UINT>{WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW}));
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(GetActiveWindow(), hwnd);
  // A child of an unknown window, or without a parent, is refused.
  CRecordingWindow orphan;
  EXPECT_EQ(orphan.Create(nullptr, RECT{0, 0, 5, 5}, "", WS_CHILD), nullptr);
  EXPECT_EQ(CreateWindowEx(0, "NoSuchClass", "", WS_POPUP, 0, 0, 5, 5, nullptr, 0, nullptr, nullptr), nullptr);
}

TEST_F(WindowTest, SendNotifySendsHereAndPostsToOtherThreads) {
  const UINT kNews = RegisterWindowMessage("ZbTestNews");
  CRecordingWindow local;
  const HWND localHwnd = local.Create(nullptr, RECT{0, 0, 10, 10}, "", WS_POPUP);
  std::promise<HWND> remoteHwnd;
  std::promise<void> quit;
  std::vector<UINT> remoteSeen;
  // The remote window lives on its own thread's stack and is handled by that thread's loop. The
  // first promise holds the broadcast back until the window exists; the second keeps the thread,
  // and so its window, alive until the local check is done.
  std::thread remote([&] {
    CRecordingWindow window;
    remoteHwnd.set_value(window.Create(nullptr, RECT{0, 0, 10, 10}, "", WS_POPUP));
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0)) {
      DispatchMessage(&msg);
      if (msg.message == kNews) break;
    }
    // Copied right after kNews was dispatched, so kNews is the last entry. The test reads the copy
    // after the join, when the window itself is gone.
    remoteSeen = window.m_seen;
    quit.get_future().wait();
  });
  const HWND other = remoteHwnd.get_future().get();
  EXPECT_TRUE(SendNotifyMessage(HWND_BROADCAST, kNews, 1, 2));
  EXPECT_EQ(local.m_seen.back(), kNews);  // already handled: sent on this thread
  quit.set_value();
  remote.join();
  EXPECT_EQ(remoteSeen.back(), kNews);  // handled by the other thread's loop
  EXPECT_FALSE(IsWindow(other));
  // A payload has a single owner and cannot be shared among all windows, so a broadcast is refused
  // and the payload freed.
  EXPECT_FALSE(PostWindowPayload(HWND_BROADCAST, kNews, 0, std::make_unique<AdResult>()));
  EXPECT_EQ(AdResult::s_destroyed, 1);
  (void)localHwnd;
}

// A parent that hands its controls' notifications back to them.
class CReflectingParent : public CWindowObject {
 public:
  // `handled` starts as FALSE, and ReflectNotifications sets it through the reference. A message
  // it does not reflect goes on down the chain.
  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    BOOL handled = FALSE;
    result = ReflectNotifications(hwnd, message, wParam, lParam, handled);
    return handled;
  }
};

class CReflectedChild : public CWindowObject {
 public:
  // The control sees its own notifications under OCM_ numbers, so they cannot be mistaken for
  // WM_DRAWITEM or WM_COMMAND messages coming from controls of its own.
  BOOL ProcessWindowMessage(HWND, UINT message, WPARAM, LPARAM lParam, LRESULT& result) override {
    if (message == OCM_DRAWITEM) {
      drawnItem = static_cast<int>(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)->itemID);
      result = TRUE;
      return TRUE;
    }
    if (message == OCM_COMMAND) {
      result = 5;
      return TRUE;
    }
    return FALSE;
  }
  int drawnItem = -1;
};

// Sends the parent what a control would send and checks that the control's answer comes back
// through the parent: TRUE for the drawing, 5 for the command. The low word of the command's
// wParam is the id 33, the high word the code 2.
TEST_F(WindowTest, ReflectedNotificationsReachTheControlThatSentThem) {
  CReflectingParent parent;
  const HWND parentHwnd = parent.Create(nullptr, RECT{0, 0, 50, 50}, "", WS_POPUP);
  CReflectedChild child;
  const HWND childHwnd = child.Create(parentHwnd, RECT{0, 0, 10, 10}, "", WS_CHILD, 0, 33);
  DRAWITEMSTRUCT draw;
  draw.CtlID = 33;
  draw.itemID = 4;
  draw.hwndItem = childHwnd;
  EXPECT_EQ(SendMessage(parentHwnd, WM_DRAWITEM, 33, reinterpret_cast<LPARAM>(&draw)), TRUE);
  EXPECT_EQ(child.drawnItem, 4);
  EXPECT_EQ(SendMessage(parentHwnd, WM_COMMAND, MAKEWPARAM(33, 2), reinterpret_cast<LPARAM>(childHwnd)), 5);
  // A menu command names no control: nothing to reflect.
  EXPECT_EQ(SendMessage(parentHwnd, WM_COMMAND, 0x8002, 0), 0);
}

}  // namespace

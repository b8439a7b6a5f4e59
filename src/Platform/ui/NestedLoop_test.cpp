/*
 * Checks what a nested loop lets through and what it leaves for the loop around it, using popup
 * menus, message boxes and RunNestedLoop itself. The ordering tests post work first, then open a
 * menu or box whose hook keeps it open by returning nullopt and closes it by returning an answer.
 * What runs meanwhile appends to one shared log, so comparing the log checks order as well as
 * content. RunOuterLoop then drains what was left, up to a quit the test has posted.
 */
#include "ui/NestedLoop.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/Menu.h"
#include "ui/MessageBox.h"
#include "ui/Window.h"
#include "ui/WindowState.h"
#include "win32/Thread.h"

namespace {

constexpr UINT kRunCall = 0x8400;
// Posted to the window, where CRecorder logs it, and also to the thread, where nothing takes it
// unless a test sets a handler.
constexpr UINT kNote = WM_USER + 5;

struct Call {
  std::function<void()> run;
};

// A window that records what reaches it.
class CRecorder : public CWindowObject {
 public:
  explicit CRecorder(std::vector<std::string>* log) : m_log(log) {}
  BOOL ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT&) override {
    if (message == kNote) m_log->push_back("window " + std::to_string(wParam));
    if (message == WM_COMMAND) m_log->push_back("command " + std::to_string(LOWORD(wParam)));
    // Reported as not handled even when logged, so recording a message does not replace its normal
    // processing.
    return FALSE;
  }

 private:
  std::vector<std::string>* m_log;
};

// The outer loop, as the server runs it: posted calls run, the rest is
// dispatched; returns at the quit.
void RunOuterLoop(std::vector<std::string>* log) {
  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0) == TRUE) {
    // A window message could carry the same number, so only a message without a window is taken to
    // hold a Call.
    if (msg.message == kRunCall && !msg.hwnd) {
      if (auto call = TakeMessagePayload<Call>(msg)) call->run();
      continue;
    }
    DispatchMessage(&msg);
  }
  // Logged after the loop, so a final "quit" shows both that the loop ended and that nothing ran
  // later.
  log->push_back("quit");
}

class NestedLoopTest : public testing::Test {
 protected:
  void SetUp() override {
    // The tests share one thread and so one queue: a quit or call left by an earlier test would
    // otherwise show up in this one.
    DiscardThreadMessages();
    m_hwnd = m_window.Create(nullptr, RECT{0, 0, 10, 10}, "", WS_POPUP);
    m_menu = CreatePopupMenu();
    AppendMenu(m_menu, MF_STRING, 0x8005, "Show Notifications");
  }
  void TearDown() override {
    // The hooks capture locals of the finished test by reference, so they must not stay set for
    // the next one.
    SetMenuHook(nullptr);
    SetMessageBoxHook(nullptr);
    DestroyMenu(m_menu);
    DiscardThreadMessages();
  }
  void PostCall(const std::string& name) {
    auto call = std::make_unique<Call>();
    // The name is captured by value because the call runs later, from whichever loop takes it,
    // after this function has returned.
    call->run = [this, name] { m_log.push_back("call " + name); };
    ASSERT_TRUE(PostThreadPayload(GetCurrentThreadId(), kRunCall, 0, std::move(call)));
  }
  // Declared before m_window, which holds its address: members are destroyed in reverse order, so
  // the log outlives the window writing to it.
  std::vector<std::string> m_log;
  CRecorder m_window{&m_log};
  HWND m_hwnd = nullptr;
  HMENU m_menu = nullptr;
};

// No handler is set for kRunCall here, so the menu's loop passes over "a" and "b" and dispatches
// only the window's note. The hook is then asked again and chooses. Without TPM_RETURNCMD the
// choice arrives as a WM_COMMAND queued behind both calls, with 0x8005 logged as 32773.
TEST_F(NestedLoopTest, AnOpenMenuServesWindowsAndKeepsPostedCallsInOrder) {
  PostCall("a");
  int asked = 0;
  SetMenuHook([&](const MenuTrackInfo&) -> std::optional<UINT> {
    ++asked;
    if (asked == 1) {
      // While the person looks at the menu, work arrives from other threads
      // and for the window.
      PostCall("b");
      PostMessage(m_hwnd, kNote, 1, 0);
      return std::nullopt;
    }
    m_log.push_back("chosen");
    return 0x8005;
  });
  ASSERT_TRUE(TrackPopupMenu(m_menu, 0, 0, 0, 0, m_hwnd, nullptr));
  PostQuitMessage(0);
  PostCall("after quit");  // freed, never run
  RunOuterLoop(&m_log);
  EXPECT_EQ(m_log, (std::vector<std::string>{"window 1", "chosen", "call a", "call b", "command 32773", "quit"}));
}

TEST_F(NestedLoopTest, AQuitClosesTheMenuAndStillEndsTheOuterLoop) {
  PostCall("a");
  SetMenuHook([&](const MenuTrackInfo&) -> std::optional<UINT> {
    PostQuitMessage(3);
    return std::nullopt;  // never chooses: the quit closes the menu
  });
  // With TPM_RETURNCMD the result is the chosen item's identifier, so 0 means nothing was chosen.
  // The call posted before the quit still runs ahead of it in the outer loop.
  EXPECT_EQ(TrackPopupMenu(m_menu, TPM_RETURNCMD, 0, 0, 0, m_hwnd, nullptr), 0);
  RunOuterLoop(&m_log);
  EXPECT_EQ(m_log, (std::vector<std::string>{"call a", "quit"}));
}

TEST_F(NestedLoopTest, MessageBoxesAreAnsweredByTheHookOrTheirDefaultButton) {
  std::vector<MessageBoxInfo> boxes;
  // The hook reads this variable by reference at each box, so assigning to it sets the next
  // answer. It is filled before each box because an empty answer would leave the box open.
  std::optional<int> answer;
  SetMessageBoxHook([&](const MessageBoxInfo& box) {
    boxes.push_back(box);
    return answer;
  });
  answer = IDOK;
  EXPECT_EQ(MessageBox(m_hwnd, "Unable to open the photo", "Notification", MB_OK), IDOK);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].owner, m_hwnd);
  EXPECT_EQ(boxes[0].text, "Unable to open the photo");
  EXPECT_EQ(boxes[0].caption, "Notification");

  // An answer counts only if the box has that button. MB_YESNO has no OK, so IDOK gives way to the
  // first button, Yes; MB_OKCANCEL has no Retry, so with MB_DEFBUTTON2 the second button, Cancel,
  // is the result.
  struct Row {
    const char* name;
    UINT type;
    std::optional<int> answer;
    int expected;
  } rows[] = {{"yes", MB_YESNO, IDYES, IDYES},
              {"no", MB_YESNO, IDNO, IDNO},
              {"not a button of the box", MB_YESNO, IDOK, IDYES},
              {"second button by default", MB_OKCANCEL | MB_DEFBUTTON2, IDRETRY, IDCANCEL},
              {"retry", MB_RETRYCANCEL | MB_ICONERROR, IDRETRY, IDRETRY}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    answer = row.answer;
    EXPECT_EQ(MessageBox(nullptr, "text", nullptr, row.type), row.expected);
  }
  SetMessageBoxHook(nullptr);
  // With no hook the default button answers, here the third of Yes, No and Cancel.
  EXPECT_EQ(MessageBox(nullptr, "text", "caption", MB_YESNOCANCEL | MB_DEFBUTTON3), IDCANCEL);

  // A box left open while a call is posted: the call waits for the outer loop.
  PostCall("a");
  int asked = 0;
  SetMessageBoxHook([&](const MessageBoxInfo&) -> std::optional<int> {
    if (++asked == 1) {
      PostMessage(m_hwnd, kNote, 2, 0);
      return std::nullopt;
    }
    return IDOK;
  });
  EXPECT_EQ(MessageBox(m_hwnd, "x", "y", MB_OK), IDOK);
  EXPECT_EQ(m_log, std::vector<std::string>{"window 2"});
  PostQuitMessage(0);
  RunOuterLoop(&m_log);
  EXPECT_EQ(m_log, (std::vector<std::string>{"window 2", "call a", "quit"}));

  // Zero is no button's identifier, so the caller can tell a box ended by a quit from an answered
  // one. The quit stays queued until TearDown discards it.
  SetMessageBoxHook([](const MessageBoxInfo&) -> std::optional<int> {
    PostQuitMessage(0);
    return std::nullopt;
  });
  EXPECT_EQ(MessageBox(m_hwnd, "x", "y", MB_OK), 0);  // closed by the quit
}

// The outer loop as the server runs it with its calls' handler set: a box
// or a menu open meanwhile runs them too.
TEST_F(NestedLoopTest, WithAHandlerPostedCallsRunInsideAnOpenBoxInPostingOrder) {
  const auto runCall = [](MSG& msg) {
    if (auto call = TakeMessagePayload<Call>(msg)) call->run();
  };
  // The scope object needs a name so that it lives to the end of the test; its destructor then
  // takes the handler out again.
  const CThreadMessageHandlerScope calls(kRunCall, runCall);
  PostCall("a");
  ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), kNote, 9, 0));  // no handler: stays queued
  int asked = 0;
  SetMessageBoxHook([&](const MessageBoxInfo& box) -> std::optional<int> {
    if (box.text == "second") {
      m_log.push_back("answered second");
      return IDOK;
    }
    // After this first question the queue holds call a, the thread's note 9, call b, the window's
    // note 1, the raising call and call c. The expected log is that order without note 9, with the
    // second box opened and answered inside the raising call. "inner 1" shows its result, as IDOK
    // is 1.
    if (++asked == 1) {
      PostCall("b");
      PostMessage(m_hwnd, kNote, 1, 0);
      // A call that raises a box of its own: shown at once over the first,
      // which stays open until the calls posted after it have run too.
      auto raising = std::make_unique<Call>();
      raising->run = [this] { m_log.push_back("inner " + std::to_string(MessageBox(m_hwnd, "second", "", MB_OK))); };
      PostThreadPayload(GetCurrentThreadId(), kRunCall, 0, std::move(raising));
      PostCall("c");
    }
    // Keeps the first box open until "call c" is the latest entry, which proves that calls posted
    // behind the inner box also ran inside the outer one.
    if (m_log.empty() || m_log.back() != "call c") return std::nullopt;
    m_log.push_back("answered first");
    return IDOK;
  });
  EXPECT_EQ(MessageBox(m_hwnd, "first", "", MB_OK), IDOK);
  EXPECT_EQ(m_log, (std::vector<std::string>{"call a", "call b", "window 1", "answered second", "inner 1", "call c",
                                             "answered first"}));

  // The thread message nobody handles waited, in its place, for the outer
  // loop.
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, kNote);
  EXPECT_EQ(msg.wParam, 9u);
  // Nothing else may remain: each posted call was taken by the box's loop, not left behind.
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(NestedLoopTest, AHandlerScopePutsThePreviousHandlerBack) {
  std::vector<std::string> ran;
  const CThreadMessageHandlerScope outer(kNote,
                                         [&](MSG& msg) { ran.push_back("outer " + std::to_string(msg.wParam)); });
  {
    // Takes over the same message number until the closing brace, where its destructor restores
    // the outer handler.
    const CThreadMessageHandlerScope inner(kNote,
                                           [&](MSG& msg) { ran.push_back("inner " + std::to_string(msg.wParam)); });
    PostThreadMessage(GetCurrentThreadId(), kNote, 1, 0);
    // The condition is false when first asked, so the loop runs one message through the handler
    // and stops once that has added an entry.
    EXPECT_TRUE(RunNestedLoop([&] { return !ran.empty(); }));
  }
  PostThreadMessage(GetCurrentThreadId(), kNote, 2, 0);
  EXPECT_TRUE(RunNestedLoop([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"inner 1", "outer 2"}));
}

TEST_F(NestedLoopTest, WithoutADisplayABoxIsWrittenToTheLogAndAnsweredByDefault) {
  std::vector<std::string> lines;
  // No message box hook is set, so the boxes take the path that logs a line and picks the default
  // button: the second, No, for the first box and OK for the other.
  SetMessageBoxLog([&](const std::string& line) { lines.push_back(line); });
  EXPECT_EQ(MessageBox(m_hwnd, "Loop \"Trips\" deleted by Bo", "Zembla Player Notification", MB_YESNO | MB_DEFBUTTON2),
            IDNO);
  EXPECT_EQ(MessageBox(m_hwnd, "Zembla Player Application is not registered", "Zembla Player Notification", MB_OK),
            IDOK);
  // The callback holds a reference to the local `lines`, so it is removed before the test returns.
  SetMessageBoxLog(nullptr);
  // Quotation marks inside the box's text are written as they are, without escaping.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Message box \"Zembla Player Notification\" with no display to show it: \"Loop \"Trips\" "
                       "deleted by Bo\", answered No",
                       "Message box \"Zembla Player Notification\" with no display to show it: \"Zembla Player "
                       "Application is not registered\", answered OK"}));
  EXPECT_TRUE(IsWindowEnabled(m_hwnd)) << "the owner takes input again";
}

}  // namespace

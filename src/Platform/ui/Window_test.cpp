#include "ui/Window.h"
#include "ui/WindowState.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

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
  bool m_refuseCreate = false;
};

class WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    DiscardThreadMessages();
    AdResult::s_destroyed = 0;
  }
  void DispatchAll() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
};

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
  EXPECT_EQ(refused.m_seen, (std::vector<UINT>{WM_CREATE, WM_DESTROY}));

  CRecordingWindow closed;
  const HWND hwnd = closed.Create();
  EXPECT_EQ(closed.Create(), nullptr);  // one window per object
  SendMessage(hwnd, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(closed.GetHwnd(), nullptr);
  EXPECT_EQ(closed.m_seen.back(), WM_DESTROY);
}

TEST_F(WindowTest, ShowStatesAndForegroundFollowTheCalls) {
  CRecordingWindow window;
  const HWND hwnd = window.Create();
  EXPECT_FALSE(IsWindowVisible(hwnd));
  struct Row {
    int command;
    BOOL wasVisible;
    BOOL visible;
    BOOL iconic;
  } rows[] = {{SW_SHOW, FALSE, TRUE, FALSE},          {SW_MINIMIZE, TRUE, TRUE, TRUE},
              {SW_SHOW, TRUE, TRUE, TRUE},            {SW_RESTORE, TRUE, TRUE, FALSE},
              {SW_HIDE, TRUE, FALSE, FALSE},          {SW_SHOWNORMAL, FALSE, TRUE, FALSE}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    EXPECT_EQ(ShowWindow(hwnd, row.command), row.wasVisible);
    EXPECT_EQ(IsWindowVisible(hwnd), row.visible);
    EXPECT_EQ(IsIconic(hwnd), row.iconic);
  }
  EXPECT_EQ(window.m_shown, (std::vector<BOOL>{TRUE, FALSE, TRUE}));

  EXPECT_TRUE(SetForegroundWindow(hwnd));
  EXPECT_EQ(GetForegroundWindow(), hwnd);
  window.Destroy();
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  EXPECT_FALSE(SetForegroundWindow(hwnd));
}

TEST_F(WindowTest, OtherThreadsMayPostButNotSendOrDestroy) {
  CRecordingWindow window;
  const HWND hwnd = window.Create();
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
  other.join();
  EXPECT_EQ(sent, 0);
  EXPECT_FALSE(destroyed);
  EXPECT_TRUE(posted);
  EXPECT_NE(owner, 0u);
  DispatchAll();
  EXPECT_EQ(window.m_seen, (std::vector<UINT>{WM_CREATE, kPing}));
}

}  // namespace

/*
 * Drives a tooltip window through its messages, with a tool in a popup owner, and checks whether
 * the tip is visible, where it stands and what it draws. Mouse messages are relayed by hand, and
 * the message loop is then served until a timer message has been dispatched, so the tests follow
 * the control's own timers and not a fixed sleep. With the delays set here the show timer comes
 * first, the watch timer next, and the pop timer stays out of reach.
 */
#include "ui/Tooltip.h"

#include <gtest/gtest.h>

#include "PixelProbe.h"
#include "ui/Paint.h"
#include "ui/WindowGeometry.h"
#include "ui/WindowState.h"

namespace {

class TooltipTest : public testing::Test {
 protected:
  void SetUp() override {
    DiscardThreadMessages();
    // A popup without a frame, so its client point (10, 20) is (110, 120) on the screen, which the
    // position checks build on.
    m_owner = m_ownerObject.Create(nullptr, RECT{100, 100, 300, 200}, "", WS_POPUP | WS_VISIBLE);
    m_tip = CreateWindowEx(0, TOOLTIPS_CLASS, nullptr, WS_POPUP, 0, 0, 0, 0, m_owner, 0, nullptr, nullptr);
    ASSERT_NE(m_tip, nullptr);
    TOOLINFO tool;
    tool.hwnd = m_owner;
    tool.uId = 1;
    tool.rect = RECT{0, 0, 50, 50};
    char text[] = "Spring sale & more";
    tool.lpszText = text;
    ASSERT_TRUE(SendMessage(m_tip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&tool)));
    // Short delays keep the test quick; the behaviour is the same.
    SendMessage(m_tip, TTM_SETDELAYTIME, TTDT_INITIAL, 1);
    SendMessage(m_tip, TTM_SETDELAYTIME, TTDT_AUTOPOP, 10000);
  }
  void TearDown() override { DiscardThreadMessages(); }
  void Relay(UINT message, int x, int y) {
    MSG msg;
    msg.hwnd = m_owner;
    msg.message = message;
    msg.lParam = MAKELPARAM(x, y);
    SendMessage(m_tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
  }
  // Serves the loop until the tip's timer has fired.
  void WaitForTimer() {
    // Any timer message of the thread ends the wait, the tip's watch timer and the owner's own
    // included. With no timer running GetMessage would block, so a caller must know that one is
    // due.
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0)) {
      DispatchMessage(&msg);
      if (msg.message == WM_TIMER) break;
    }
  }
  CWindowObject m_ownerObject;
  HWND m_owner = nullptr;
  HWND m_tip = nullptr;
};

TEST_F(TooltipTest, RestingInAToolShowsItsTextNearTheCursorUntilAClick) {
  Relay(WM_MOUSEMOVE, 10, 20);
  EXPECT_FALSE(IsWindowVisible(m_tip));  // not before the initial delay
  WaitForTimer();
  ASSERT_TRUE(IsWindowVisible(m_tip));
  RECT rect;
  GetWindowRect(m_tip, &rect);
  EXPECT_EQ(rect.left, 110);
  EXPECT_EQ(rect.top, 140);  // below the cursor at (110, 120)
  TOOLINFO current;
  EXPECT_TRUE(SendMessage(m_tip, TTM_GETCURRENTTOOL, 0, reinterpret_cast<LPARAM>(&current)));
  EXPECT_EQ(current.uId, 1u);

  UpdateWindow(m_tip);
  CImage image;
  ASSERT_TRUE(CaptureWindow(m_tip, &image));
  // (2, 2) lies inside the one-pixel frame and within the padding of 4, so it is bare background.
  // The ink count skips the outer 3 pixels so that the frame isn't taken for text.
  EXPECT_TRUE(zbtest::Near(zbtest::PixelAt(image, 2, 2), {255, 255, 225}));
  EXPECT_GT(zbtest::CountInk(image, {3, 3, image.GetWidth() - 3, image.GetHeight() - 3}, {255, 255, 225}), 30);

  Relay(WM_LBUTTONDOWN, 10, 20);
  EXPECT_FALSE(IsWindowVisible(m_tip));
}

TEST_F(TooltipTest, LeavingTheToolOrDeactivatingShowsNothing) {
  Relay(WM_MOUSEMOVE, 10, 20);
  Relay(WM_MOUSEMOVE, 80, 20);  // out of the tool before the delay
  SetTimer(m_owner, 99, 5);     // a later timer to wait on
  WaitForTimer();
  EXPECT_FALSE(IsWindowVisible(m_tip));

  SendMessage(m_tip, TTM_ACTIVATE, FALSE, 0);
  Relay(WM_MOUSEMOVE, 10, 20);
  // The move started no timer because the tip is inactive; the owner's repeating timer 99 ends
  // this wait.
  WaitForTimer();
  EXPECT_FALSE(IsWindowVisible(m_tip));
  KillTimer(m_owner, 99);
}

TEST_F(TooltipTest, TheTipGoesWithThePointerAndWithTheToolsWindow) {
  struct Row {
    const char* name;
    void (*leave)(HWND tip, HWND tool);
    bool atOnce;
  } rows[] = {
      {"the pointer left for another window",
       [](HWND tip, HWND tool) { RelayTooltipEvent(tip, tool, WM_MOUSELEAVE, 0, 0); }, true},
      {"the tool's window hidden", [](HWND, HWND tool) { ShowWindow(tool, SW_HIDE); }, false},
      {"the tool's window destroyed", [](HWND, HWND tool) { DestroyWindow(tool); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CWindowObject toolObject;
    // The child lies below the fixture's tool, which ends at y 50. Its messages carry its own
    // handle, which is matched against uId and not against info.hwnd.
    const HWND tool = toolObject.Create(m_owner, RECT{0, 60, 50, 90}, "", WS_CHILD | WS_VISIBLE);
    TOOLINFO info;
    info.uFlags = TTF_IDISHWND;
    info.hwnd = m_owner;
    info.uId = reinterpret_cast<UINT_PTR>(tool);
    char text[] = "Ad";
    info.lpszText = text;
    ASSERT_TRUE(SendMessage(m_tip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&info)));
    RelayTooltipEvent(m_tip, tool, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    WaitForTimer();
    ASSERT_TRUE(IsWindowVisible(m_tip));

    row.leave(m_tip, tool);
    if (row.atOnce) EXPECT_FALSE(IsWindowVisible(m_tip));
    // Otherwise at the tip's next look, a tenth of a second away; the pop
    // after the display time is ten seconds off.
    for (int looks = 0; looks < 3 && IsWindowVisible(m_tip); ++looks) WaitForTimer();
    EXPECT_FALSE(IsWindowVisible(m_tip));
    // Tools are found by their stored handle values, so this works even after the window was
    // destroyed, and the next row starts with the fixture's tool alone.
    SendMessage(m_tip, TTM_DELTOOL, 0, reinterpret_cast<LPARAM>(&info));
  }
}

TEST_F(TooltipTest, ToolsKeepTheirTextsRectanglesAndSettings) {
  TOOLINFO tool;
  tool.hwnd = m_owner;
  tool.uId = 1;
  char updated[] = "New caption";
  tool.lpszText = updated;
  SendMessage(m_tip, TTM_UPDATETIPTEXT, 0, reinterpret_cast<LPARAM>(&tool));
  // Room for 7 characters and the terminator, so the 11 of "New caption" are cut to 7.
  char buffer[8];
  tool.lpszText = buffer;
  EXPECT_EQ(SendMessage(m_tip, TTM_GETTEXT, sizeof(buffer), reinterpret_cast<LPARAM>(&tool)), 7);
  EXPECT_STREQ(buffer, "New cap");

  tool.rect = RECT{100, 0, 200, 50};
  SendMessage(m_tip, TTM_NEWTOOLRECT, 0, reinterpret_cast<LPARAM>(&tool));
  Relay(WM_MOUSEMOVE, 10, 20);  // the old place is no longer the tool
  Relay(WM_MOUSEMOVE, 150, 20);
  WaitForTimer();
  EXPECT_TRUE(IsWindowVisible(m_tip));

  EXPECT_EQ(SendMessage(m_tip, TTM_SETMAXTIPWIDTH, 0, 300), -1);
  EXPECT_EQ(SendMessage(m_tip, TTM_GETMAXTIPWIDTH, 0, 0), 300);
  EXPECT_EQ(SendMessage(m_tip, TTM_GETDELAYTIME, TTDT_AUTOPOP, 0), 10000);
  EXPECT_EQ(SendMessage(m_tip, TTM_GETTOOLCOUNT, 0, 0), 1);
  // This tool's tip is still showing, so deleting the tool must hide the window as well.
  SendMessage(m_tip, TTM_DELTOOL, 0, reinterpret_cast<LPARAM>(&tool));
  EXPECT_EQ(SendMessage(m_tip, TTM_GETTOOLCOUNT, 0, 0), 0);
  EXPECT_FALSE(IsWindowVisible(m_tip));
  DestroyWindow(m_owner);
  EXPECT_FALSE(IsWindow(m_tip));  // owned by the window it serves
}

}  // namespace

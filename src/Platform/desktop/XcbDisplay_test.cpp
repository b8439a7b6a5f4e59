#include "desktop/XcbDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PixelProbe.h"
#include "desktop/DesktopTestFixtures_test.h"
#include "ui/Desktop.h"
#include "ui/GdiObjects.h"
#include "ui/Paint.h"
#include "ui/WindowGeometry.h"
#include "ui/WindowState.h"

namespace {

using zbtest::CScreenPerson;
using zbtest::CUiThread;
using zbtest::CVirtualDisplay;
using zbtest::WaitUntil;

constexpr COLORREF kLeftColour = RGB(200, 30, 30);
constexpr COLORREF kRightColour = RGB(30, 30, 200);
constexpr COLORREF kChildColour = RGB(30, 160, 30);

constexpr std::pair<UINT, const char*> kMouseMessages[] = {
    {WM_MOUSEMOVE, "WM_MOUSEMOVE"},         {WM_LBUTTONDOWN, "WM_LBUTTONDOWN"}, {WM_LBUTTONUP, "WM_LBUTTONUP"},
    {WM_LBUTTONDBLCLK, "WM_LBUTTONDBLCLK"}, {WM_RBUTTONDOWN, "WM_RBUTTONDOWN"}, {WM_RBUTTONUP, "WM_RBUTTONUP"},
};

// A window that paints its left half one colour and its right half another
// and records the mouse messages it gets, as "message x,y"; it hides
// instead of closing, as the news popup does.
class CRecordingWindow : public CWindowObject {
 public:
  explicit CRecordingWindow(COLORREF left, COLORREF right) : m_left(left), m_right(right) {}

  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM, LPARAM lParam, LRESULT& result) override {
    result = 0;
    switch (message) {
      case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(hwnd, &paint);
        RECT client;
        GetClientRect(hwnd, &client);
        RECT left = client;
        left.right = client.right / 2;
        RECT right = client;
        right.left = left.right;
        FillWith(dc, left, m_left);
        FillWith(dc, right, m_right);
        EndPaint(hwnd, &paint);
        return TRUE;
      }
      case WM_CLOSE:
        ShowWindow(hwnd, SW_HIDE);
        Record("WM_CLOSE", 0);
        return TRUE;
      default:
        break;
    }
    for (const auto& [number, name] : kMouseMessages) {
      if (message != number) continue;
      Record(name, lParam);
      return TRUE;
    }
    return FALSE;
  }

  std::vector<std::string> Heard(bool withMoves = false) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> heard;
    for (const std::string& line : m_heard) {
      if (withMoves || line.rfind("WM_MOUSEMOVE", 0) != 0) heard.push_back(line);
    }
    return heard;
  }

 private:
  static void FillWith(HDC dc, const RECT& rect, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
  }
  void Record(const char* name, LPARAM at) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_heard.push_back(std::string(name) + " " + std::to_string(GET_X_LPARAM(at)) + "," +
                      std::to_string(GET_Y_LPARAM(at)));
  }

  const COLORREF m_left;
  const COLORREF m_right;
  std::mutex m_mutex;
  std::vector<std::string> m_heard;
};

// Each test: its own virtual display, the layer's display attached on a UI
// thread, and a connection of the test's own that looks at the screen and
// moves the mouse as a person would.
class XcbDisplayTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!m_server.IsRunning()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(m_ui.Run([this] {
      std::string error;
      m_display = CXcbDisplay::Open(&error);
      if (m_display) m_display->Attach();
      return m_display != nullptr;
    }));
    m_person = std::make_unique<CScreenPerson>();
    ASSERT_TRUE(m_person->IsConnected());
  }
  void TearDown() override {
    if (!m_server.IsRunning()) return;
    m_ui.Run([this] {
      if (m_child) m_child->Destroy();
      if (m_window) m_window->Destroy();
      m_child.reset();
      m_window.reset();
      if (m_display) m_display->Detach();
      m_display.reset();
      return 0;
    });
  }

  // A shown popup window at `rect` on the screen; with a child covering
  // (20, 20)-(120, 80) of its client area when asked.
  void OpenWindow(const RECT& rect, bool withChild) {
    m_window = std::make_unique<CRecordingWindow>(kLeftColour, kRightColour);
    if (withChild) m_child = std::make_unique<CRecordingWindow>(kChildColour, kChildColour);
    m_ui.Run([&] {
      HWND hwnd = m_window->Create(nullptr, rect, "News", WS_POPUP);
      if (m_child) m_child->Create(hwnd, RECT{20, 20, 120, 80}, "", WS_CHILD | WS_VISIBLE);
      ShowWindow(hwnd, SW_SHOWNOACTIVATE);
      UpdateWindow(hwnd);
      return 0;
    });
  }

  bool ShowsAt(POINT at, COLORREF colour) { return m_person->ShowsAt(at, colour); }
  void MoveMouse(POINT at) { m_person->MoveMouse(at); }
  void Click(POINT at, uint8_t button = 1) { m_person->Click(at, button); }

  CVirtualDisplay m_server;
  CUiThread m_ui;
  std::shared_ptr<CXcbDisplay> m_display;
  std::unique_ptr<CScreenPerson> m_person;
  std::unique_ptr<CRecordingWindow> m_window;
  std::unique_ptr<CRecordingWindow> m_child;
};

TEST_F(XcbDisplayTest, OpeningTellsTheDesktopTheScreen) {
  EXPECT_EQ(CDesktop::Get().GetScreenSize().cx, CVirtualDisplay::kWidth);
  EXPECT_EQ(CDesktop::Get().GetScreenSize().cy, CVirtualDisplay::kHeight);
  // No window manager publishes a work area here: it is the whole screen.
  RECT workArea{};
  SystemParametersInfo(SPI_GETWORKAREA, 0, &workArea, 0);
  EXPECT_EQ(workArea.right, CVirtualDisplay::kWidth);
  EXPECT_EQ(workArea.bottom, CVirtualDisplay::kHeight);
}

TEST_F(XcbDisplayTest, WindowShowsWhatItDrewWhereItIsAndFollowsMovesAndHiding) {
  OpenWindow(RECT{100, 50, 300, 170}, false);
  struct Row {
    const char* name;
    POINT at;
    COLORREF colour;
  } shown[] = {
      {"left half", {110, 60}, kLeftColour},
      {"right half", {290, 160}, kRightColour},
      {"just outside", {99, 49}, RGB(0, 0, 0)},
      {"past the corner", {300, 170}, RGB(0, 0, 0)},
  };
  for (const Row& row : shown) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(WaitUntil([&] { return ShowsAt(row.at, row.colour); }));
  }

  m_ui.Run([this] { return SetWindowPos(m_window->GetHwnd(), nullptr, 400, 300, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE); });
  EXPECT_TRUE(WaitUntil([&] {
    return ShowsAt(POINT{410, 310}, kLeftColour) && ShowsAt(POINT{110, 60}, RGB(0, 0, 0));
  }));

  m_ui.Run([this] { return ShowWindow(m_window->GetHwnd(), SW_HIDE); });
  EXPECT_TRUE(WaitUntil([&] { return ShowsAt(POINT{410, 310}, RGB(0, 0, 0)); }));
}

TEST_F(XcbDisplayTest, ClicksDoubleClicksAndMovesReachTheWindowUnderTheMouse) {
  OpenWindow(RECT{100, 50, 300, 170}, true);
  ASSERT_TRUE(WaitUntil([&] { return ShowsAt(POINT{130, 80}, kChildColour); }));

  Click(POINT{130, 80});  // (10, 10) in the child
  Click(POINT{130, 80});
  Click(POINT{250, 150}, 3);  // (150, 100) in the window, off the child
  ASSERT_TRUE(WaitUntil([&] { return m_window->Heard().size() == 2; }));
  ASSERT_TRUE(WaitUntil([&] { return m_child->Heard().size() == 4; }));
  EXPECT_EQ(m_child->Heard(), (std::vector<std::string>{"WM_LBUTTONDOWN 10,10", "WM_LBUTTONUP 10,10",
                                                        "WM_LBUTTONDBLCLK 10,10", "WM_LBUTTONUP 10,10"}));
  EXPECT_EQ(m_window->Heard(), (std::vector<std::string>{"WM_RBUTTONDOWN 150,100", "WM_RBUTTONUP 150,100"}));

  MoveMouse(POINT{140, 90});
  EXPECT_TRUE(WaitUntil([&] {
    const std::vector<std::string> heard = m_child->Heard(true);
    return !heard.empty() && heard.back() == "WM_MOUSEMOVE 20,20";
  }));
  EXPECT_EQ(CDesktop::Get().GetCursorPos().x, 140);
}

TEST_F(XcbDisplayTest, TheWindowManagersCloseIsTheWindowsOwnWmClose) {
  OpenWindow(RECT{100, 50, 300, 170}, false);
  ASSERT_TRUE(WaitUntil([&] { return ShowsAt(POINT{110, 60}, kLeftColour); }));
  const xcb_window_t window = m_person->TopWindow();
  ASSERT_NE(window, XCB_WINDOW_NONE);
  m_person->AskToClose(window);

  EXPECT_TRUE(WaitUntil([&] { return m_window->Heard() == std::vector<std::string>{"WM_CLOSE 0,0"}; }));
  // This window hides on close: it is still there, and off the screen.
  EXPECT_TRUE(m_ui.Run([this] { return IsWindow(m_window->GetHwnd()) && !IsWindowVisible(m_window->GetHwnd()); }));
  EXPECT_TRUE(WaitUntil([&] { return ShowsAt(POINT{110, 60}, RGB(0, 0, 0)); }));
}

}  // namespace

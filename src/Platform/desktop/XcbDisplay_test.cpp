#include "desktop/XcbDisplay.h"

#include <gtest/gtest.h>
#include <xcb/xtest.h>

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
    m_person = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(m_person));
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_person)).data->root;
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
    if (m_person) xcb_disconnect(m_person);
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

  // The screen's pixels in `rect`; an empty image when they cannot be read.
  CImage Screenshot(const RECT& rect) {
    CImage image;
    xcb_get_image_reply_t* reply =
        xcb_get_image_reply(m_person,
                            xcb_get_image(m_person, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, static_cast<int16_t>(rect.left),
                                          static_cast<int16_t>(rect.top), static_cast<uint16_t>(RectWidth(rect)),
                                          static_cast<uint16_t>(RectHeight(rect)), ~0u),
                            nullptr);
    if (reply && xcb_get_image_data_length(reply) == RectWidth(rect) * RectHeight(rect) * 4 &&
        image.Create(RectWidth(rect), RectHeight(rect))) {
      // 24-bit depth comes as 32-bit BGRX pixels, the imaging kit's order.
      std::memcpy(image.GetPixels(), xcb_get_image_data(reply), xcb_get_image_data_length(reply));
      for (int i = 0; i < RectWidth(rect) * RectHeight(rect); ++i) image.GetPixels()[i * 4 + 3] = 0xFF;
    }
    std::free(reply);
    return image;
  }
  // Whether the screen at `at` shows `colour`.
  bool ShowsAt(POINT at, COLORREF colour) {
    CImage pixel = Screenshot(RECT{at.x, at.y, at.x + 1, at.y + 1});
    return pixel.IsValid() && zbtest::Near(zbtest::PixelAt(pixel, 0, 0),
                                           zbtest::Rgb{GetRValue(colour), GetGValue(colour), GetBValue(colour)});
  }

  void MoveMouse(POINT at) {
    xcb_test_fake_input(m_person, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, static_cast<int16_t>(at.x),
                        static_cast<int16_t>(at.y), 0);
    xcb_flush(m_person);
  }
  void Click(POINT at, uint8_t button = 1) {
    MoveMouse(at);
    xcb_test_fake_input(m_person, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, m_root, 0, 0, 0);
    xcb_test_fake_input(m_person, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, m_root, 0, 0, 0);
    xcb_flush(m_person);
  }

  CVirtualDisplay m_server;
  CUiThread m_ui;
  std::shared_ptr<CXcbDisplay> m_display;
  xcb_connection_t* m_person = nullptr;
  xcb_window_t m_root = XCB_WINDOW_NONE;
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
  // The shown X window is the root's last child: no window manager here.
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_person, xcb_query_tree(m_person, m_root), nullptr);
  ASSERT_TRUE(tree && xcb_query_tree_children_length(tree) > 0);
  const xcb_window_t window = xcb_query_tree_children(tree)[xcb_query_tree_children_length(tree) - 1];
  std::free(tree);

  auto intern = [this](const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        m_person, xcb_intern_atom(m_person, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
  };
  xcb_client_message_event_t close{};
  close.response_type = XCB_CLIENT_MESSAGE;
  close.format = 32;
  close.window = window;
  close.type = intern("WM_PROTOCOLS");
  close.data.data32[0] = intern("WM_DELETE_WINDOW");
  xcb_send_event(m_person, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&close));
  xcb_flush(m_person);

  EXPECT_TRUE(WaitUntil([&] { return m_window->Heard() == std::vector<std::string>{"WM_CLOSE 0,0"}; }));
  // This window hides on close: it is still there, and off the screen.
  EXPECT_TRUE(m_ui.Run([this] { return IsWindow(m_window->GetHwnd()) && !IsWindowVisible(m_window->GetHwnd()); }));
  EXPECT_TRUE(WaitUntil([&] { return ShowsAt(POINT{110, 60}, RGB(0, 0, 0)); }));
}

}  // namespace

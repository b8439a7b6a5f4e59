/*
 * Runs the X display layer against a virtual server and checks it from both ends: the pixels that
 * reach the screen and the messages that reach the windows. The windows live on a UI thread and
 * are touched through m_ui.Run, while the test thread plays the person over a connection of its
 * own. The two sides are not in step, so most results are polled for with WaitUntil. The message
 * box tests need a further thread, since the box keeps the UI thread in its own loop until it is
 * answered. Without Xvfb, or openbox where it is needed, the tests are skipped.
 */
#include "desktop/XcbDisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PixelProbe.h"
#include "desktop/DesktopTestFixtures_test.h"
#include "ui/Colors.h"
#include "ui/Desktop.h"
#include "ui/GdiObjects.h"
#include "ui/ListBox.h"
#include "ui/MessageBox.h"
#include "ui/Paint.h"
#include "ui/ScrollBar.h"
#include "ui/WindowAttributes.h"
#include "ui/WindowGeometry.h"
#include "ui/WindowState.h"

namespace {

using zbtest::CScreenPerson;
using zbtest::CUiThread;
using zbtest::CVirtualDisplay;
using zbtest::WaitUntil;

// Three colours that are easy to tell apart, and none of them black, which is what the tests
// expect where no window covers the screen.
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

  // Paints, hides on close and records the listed mouse messages, returning TRUE for those. For
  // anything else FALSE says the message was not handled here.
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
        // The right half starts where the left one ends, so no column is left unpainted; with an
        // odd width the right half gets the extra pixel.
        right.left = left.right;
        FillWith(dc, left, m_left);
        FillWith(dc, right, m_right);
        EndPaint(hwnd, &paint);
        return TRUE;
      }
      case WM_CLOSE:
        // Hidden first and recorded second: once a test reads the WM_CLOSE line, the window is
        // already hidden.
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

  // Returns a copy made under the lock, since the test thread reads while the UI thread records.
  // Moves are left out unless asked for, because how many arrive depends on the mouse's way and
  // not on what a test checks.
  std::vector<std::string> Heard(bool withMoves = false) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> heard;
    for (const std::string& line : m_heard) {
      // Searching backwards from position 0 can match only at the start, so this is a test for the
      // prefix.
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
    // A press at (10, 10) is kept as "WM_LBUTTONDOWN 10,10", in the client coordinates the message
    // carries.
    m_heard.push_back(std::string(name) + " " + std::to_string(GET_X_LPARAM(at)) + "," +
                      std::to_string(GET_Y_LPARAM(at)));
  }

  const COLORREF m_left;
  const COLORREF m_right;
  // Guards m_heard, which the UI thread fills and the test thread reads.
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
    // Open and Attach both run on the UI thread: the display remembers the thread that opened it,
    // and gives X windows only to windows made there.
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
    // This also runs after a skipped SetUp, when there is nothing to undo.
    if (!m_server.IsRunning()) return;
    m_ui.Run([this] {
      // The child goes before its parent, and both before the display that their surfaces hold on
      // to. Detach comes before the last reset because the loop's callbacks point at the display.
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
    // The objects are made on the test thread, but their windows are created inside Run, so that
    // they belong to the UI thread and get X surfaces.
    m_window = std::make_unique<CRecordingWindow>(kLeftColour, kRightColour);
    if (withChild) m_child = std::make_unique<CRecordingWindow>(kChildColour, kChildColour);
    m_ui.Run([&] {
      HWND hwnd = m_window->Create(nullptr, rect, "News", WS_POPUP);
      // Created while the parent is still hidden, so the two appear together.
      if (m_child) m_child->Create(hwnd, RECT{20, 20, 120, 80}, "", WS_CHILD | WS_VISIBLE);
      ShowWindow(hwnd, SW_SHOWNOACTIVATE);
      UpdateWindow(hwnd);
      return 0;
    });
  }

  bool ShowsAt(POINT at, COLORREF colour) { return m_person->ShowsAt(at, colour); }
  void MoveMouse(POINT at) { m_person->MoveMouse(at); }
  void Click(POINT at, uint8_t button = 1) { m_person->Click(at, button); }

  // Declared first, so it is destroyed last: the UI thread, the display and the person's
  // connection all need the server until they are gone.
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
  // Reads back, through the layer's own call, what opening the display stored in the desktop.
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

  // SWP_NOSIZE makes the zero width and height count for nothing. The window moves to (400, 300),
  // so (410, 310) falls in its left half, and the old place must turn black again.
  m_ui.Run([this] { return SetWindowPos(m_window->GetHwnd(), nullptr, 400, 300, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE); });
  EXPECT_TRUE(WaitUntil([&] {
    return ShowsAt(POINT{410, 310}, kLeftColour) && ShowsAt(POINT{110, 60}, RGB(0, 0, 0));
  }));

  m_ui.Run([this] { return ShowWindow(m_window->GetHwnd(), SW_HIDE); });
  EXPECT_TRUE(WaitUntil([&] { return ShowsAt(POINT{410, 310}, RGB(0, 0, 0)); }));
}

TEST_F(XcbDisplayTest, ClicksDoubleClicksAndMovesReachTheWindowUnderTheMouse) {
  OpenWindow(RECT{100, 50, 300, 170}, true);
  // Waits for the child to be on the screen, since a click sent earlier would not land on it.
  ASSERT_TRUE(WaitUntil([&] { return ShowsAt(POINT{130, 80}, kChildColour); }));

  Click(POINT{130, 80});  // (10, 10) in the child
  // The second click follows at once on the same spot, so its press arrives as a double click in
  // place of a second WM_LBUTTONDOWN. Its release stays an ordinary one.
  Click(POINT{130, 80});
  // Button 3 is the right one in X's numbering.
  Click(POINT{250, 150}, 3);  // (150, 100) in the window, off the child
  // Waiting for the full counts first lets the comparisons below see whole lists and not
  // half-delivered ones.
  ASSERT_TRUE(WaitUntil([&] { return m_window->Heard().size() == 2; }));
  ASSERT_TRUE(WaitUntil([&] { return m_child->Heard().size() == 4; }));
  EXPECT_EQ(m_child->Heard(), (std::vector<std::string>{"WM_LBUTTONDOWN 10,10", "WM_LBUTTONUP 10,10",
                                                        "WM_LBUTTONDBLCLK 10,10", "WM_LBUTTONUP 10,10"}));
  EXPECT_EQ(m_window->Heard(), (std::vector<std::string>{"WM_RBUTTONDOWN 150,100", "WM_RBUTTONUP 150,100"}));

  MoveMouse(POINT{140, 90});
  EXPECT_TRUE(WaitUntil([&] {
    const std::vector<std::string> heard = m_child->Heard(true);
    // The child starts at (120, 70) on the screen, so (140, 90) is (20, 20) in it. Only the last
    // move is checked, as earlier ones may have been recorded on the way.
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

  // The whole list is compared, so a second close or a stray click would fail it. The "0,0" is the
  // fixed zero that the window records with WM_CLOSE.
  EXPECT_TRUE(WaitUntil([&] { return m_window->Heard() == std::vector<std::string>{"WM_CLOSE 0,0"}; }));
  // This window hides on close: it is still there, and off the screen.
  EXPECT_TRUE(m_ui.Run([this] { return IsWindow(m_window->GetHwnd()) && !IsWindowVisible(m_window->GetHwnd()); }));
  EXPECT_TRUE(WaitUntil([&] { return ShowsAt(POINT{110, 60}, RGB(0, 0, 0)); }));
}

// A list of 20 entries in a window, six in view, with its scroll bar.
TEST_F(XcbDisplayTest, TheWheelTheArrowsTheTrackAndTheThumbScrollAList) {
  OpenWindow(RECT{100, 50, 400, 250}, false);
  const HWND list = m_ui.Run([this] {
    const HWND hwnd = CreateWindowEx(0, "ListBox", "", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL, 10, 10, 200, 98,
                                     m_window->GetHwnd(), 7, nullptr, nullptr);
    for (int i = 0; i < 20; ++i) SendMessage(hwnd, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("entry"));
    // A selection other than the first entry, so that every step can show that scrolling left it
    // alone.
    SendMessage(hwnd, LB_SETCURSEL, 2, 0);
    UpdateWindow(m_window->GetHwnd());
    return hwnd;
  });
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(m_ui.Run([&] { return SendMessage(list, LB_GETTOPINDEX, 0, 0); }), 0);
  // The bar on the screen: its arrows and the thumb, as it is drawn.
  const auto bar = [&] {
    return m_ui.Run([&] {
      RECT rect{};
      SCROLLINFO info;
      info.fMask = SIF_ALL;
      GetScrollBarRect(list, &rect);
      GetScrollInfo(list, SB_VERT, &info);
      SScrollBarParts parts = LayOutScrollBar(rect, info);
      for (RECT* part : {&parts.upArrow, &parts.downArrow, &parts.track, &parts.thumb}) {
        POINT corner{part->left, part->top};
        ClientToScreen(list, &corner);
        OffsetRect(part, corner.x - part->left, corner.y - part->top);
      }
      return parts;
    });
  };
  const auto centre = [](const RECT& rect) {
    return POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  };
  RECT listOnScreen{};
  m_ui.Run([&] { return GetWindowRect(list, &listOnScreen); });
  // The person can act only once the X window is there.
  ASSERT_TRUE(WaitUntil([&] { return m_person->TopWindow() != XCB_WINDOW_NONE; }));

  // The steps build on each other, so their order matters: the top entry goes 0, 3, 6, 3, 4, 3, 9,
  // 14, 7. With 20 entries and six in view the last possible top is 14.
  struct Step {
    const char* name;
    std::function<void()> act;
    LRESULT top;
  } steps[] = {
      {"a notch of the wheel towards the person", [&] { Click(centre(listOnScreen), 5); }, 3},
      {"another", [&] { Click(centre(listOnScreen), 5); }, 6},
      {"a notch away", [&] { Click(centre(listOnScreen), 4); }, 3},
      {"the down arrow", [&] { Click(centre(bar().downArrow)); }, 4},
      {"the up arrow", [&] { Click(centre(bar().upArrow)); }, 3},
      {"the track below the thumb: a page",
       [&] {
         // Two pixels above the end of the track, which is below the thumb while the list is near
         // its top. A page is the six entries in view, so 3 becomes 9.
         Click(POINT{centre(bar().track).x, bar().track.bottom - 2});
       },
       9},
      {"the thumb dragged past the bottom, off the window",
       [&] {
         const POINT from = centre(bar().thumb);
         m_person->MoveMouse(from);
         m_person->Press();
         // Ten moves of 30 pixels, the last one 270 below the start and thus under the window's
         // bottom edge at 250. The list must go on following the mouse there, and the top must
         // stop at 14.
         for (int y = from.y; y < from.y + 300; y += 30) m_person->MoveMouse(POINT{from.x + 40, y});
         m_person->Release();
       },
       14},
      {"and back up by half the track",
       [&] {
         const SScrollBarParts parts = bar();
         const POINT from = centre(parts.thumb);
         m_person->MoveMouse(from);
         m_person->Press();
         // The thumb can travel the track's height less its own. Half of that, up from the end at
         // 14, is the middle, 7.
         m_person->MoveMouse(POINT{from.x, from.y - (RectHeight(parts.track) - RectHeight(parts.thumb)) / 2});
         m_person->Release();
       },
       7},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    EXPECT_TRUE(WaitUntil([&] {
      return m_ui.Run([&] { return SendMessage(list, LB_GETTOPINDEX, 0, 0); }) == step.top;
    })) << m_ui.Run([&] { return SendMessage(list, LB_GETTOPINDEX, 0, 0); });
    // Scrolling moves the view, never the selection.
    EXPECT_EQ(m_ui.Run([&] { return SendMessage(list, LB_GETCURSEL, 0, 0); }), 2);
  }
  // Asked on the UI thread because the capture belongs to a thread. A capture left behind after
  // the release would keep drawing the mouse to the list.
  EXPECT_TRUE(WaitUntil([&] { return m_ui.Run([] { return GetCapture(); }) == nullptr; }))
      << "the thumb let go of the mouse";
}

// The same with a window manager (openbox) on the display.
class XcbDisplayWithWindowManagerTest : public XcbDisplayTest {
 protected:
  void SetUp() override {
    if (!m_server.IsRunning()) GTEST_SKIP() << "Xvfb is not installed";
    // Started before the base SetUp opens the display, so that the manager is already there when
    // the work area is read.
    m_manager = std::make_unique<zbtest::CWindowManager>();
    if (!m_manager->IsRunning()) GTEST_SKIP() << "openbox is not installed";
    XcbDisplayTest::SetUp();
  }
  void TearDown() override {
    // The windows and the display go while the manager still runs, and the manager itself goes
    // last.
    XcbDisplayTest::TearDown();
    m_manager.reset();
  }

  std::unique_ptr<zbtest::CWindowManager> m_manager;
};

TEST_F(XcbDisplayWithWindowManagerTest, AMessageBoxIsADialogOverItsOwnerAnsweredByTheButtonPressed) {
  m_window = std::make_unique<CRecordingWindow>(kLeftColour, kRightColour);
  const HWND owner = m_ui.Run([&] {
    HWND hwnd = m_window->Create(nullptr, RECT{100, 50, 300, 170}, "News", WS_POPUP | WS_CAPTION | WS_SYSMENU);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    return hwnd;
  });
  const char* text = "Loop \"Trips\" deleted by Bo";
  // The box holds the UI thread in its own loop until it is answered.
  std::future<int> answer = std::async(std::launch::async, [&] {
    return m_ui.Run([&] { return MessageBox(owner, text, "Zembla Player Notification", MB_OKCANCEL); });
  });
  // Should a check fail, the box is cancelled so the UI thread comes back.
  struct SCancelBox {
    std::future<int>& answer;
    ~SCancelBox() {
      // Declared after `answer`, so it is destroyed first: it ends the box before the future's own
      // destructor waits for the task. The message is repeated every 50 ms, as the box may not
      // exist yet at the first try. Once get() has been called the future is no longer valid and
      // nothing is posted.
      while (answer.valid() && answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        PostMessage(FindWindow("#32770", "Zembla Player Notification"), WM_COMMAND, IDCANCEL, 0);
      }
    }
  } cancelBox{answer};

  xcb_window_t box = XCB_WINDOW_NONE;
  ASSERT_TRUE(WaitUntil([&] { return (box = m_person->FindWindow("Zembla Player Notification")) != XCB_WINDOW_NONE; }));
  const xcb_window_t ownerWindow = m_person->FindWindow("News");
  ASSERT_TRUE(WaitUntil([&] {
    // A WM_STATE of 1 is the normal, shown state. A parent other than the root means that the
    // manager has put its frame around the box.
    const std::vector<uint32_t> state = m_person->Property(box, "WM_STATE");
    return !state.empty() && state[0] == 1 && m_person->Parent(box) != m_person->GetRoot();
  })) << "mapped in a frame";
  EXPECT_EQ(m_person->Property(box, "WM_TRANSIENT_FOR"), std::vector<uint32_t>{ownerWindow});
  EXPECT_TRUE(m_person->HasNetState(box, "_NET_WM_STATE_MODAL"));
  EXPECT_FALSE(IsWindowEnabled(owner)) << "modal to its owner";

  // Its text is on the screen, above its buttons.
  const HWND boxHwnd = FindWindow("#32770", "Zembla Player Notification");
  ASSERT_NE(boxHwnd, nullptr);
  char shown[128] = {};
  GetWindowText(GetDlgItem(boxHwnd, -1), shown, sizeof(shown));
  EXPECT_STREQ(shown, text);
  RECT boxClient{};
  RECT okButton{};
  GetWindowRect(boxHwnd, &boxClient);
  GetWindowRect(GetDlgItem(boxHwnd, IDOK), &okButton);
  const RECT onScreen = m_person->ScreenRect(box);
  const CImage screen = m_person->Screenshot(onScreen);
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  // Counts the pixels above the OK button that differ from the dialog's face colour. More than 50
  // of them means that the text was drawn, not merely stored in the control.
  EXPECT_GT(zbtest::CountInk(screen, zbtest::Region{0, 0, RectWidth(onScreen), okButton.top - boxClient.top},
                             zbtest::Rgb{GetRValue(face), GetGValue(face), GetBValue(face)}),
            50);

  // Pressing OK answers it, and the owner takes input again.
  m_person->Click(POINT{onScreen.left + (okButton.left + okButton.right) / 2 - boxClient.left,
                        onScreen.top + (okButton.top + okButton.bottom) / 2 - boxClient.top});
  // Waits with a limit before get(), so that a lost click fails the test instead of blocking it.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get(), IDOK);
  EXPECT_TRUE(m_ui.Run([&] { return IsWindowEnabled(owner) && !IsWindow(boxHwnd); }));
}

}  // namespace

namespace {

// Pixels of the title bar of `frame` (its top `height` rows) that differ
// from their row's most common colour: the frame's icon, buttons and the
// caption's letters.
int TitleInk(const CScreenPerson& person, const RECT& frame, int height) {
  const CImage bar = person.Screenshot(RECT{frame.left, frame.top, frame.right, frame.top + height});
  // A failed screenshot gives -1, which the caller's check for a positive count never accepts.
  if (!bar.IsValid()) return -1;
  int ink = 0;
  // The first and last rows are left out: a height of 20 looks at rows 1 to 18. Each row has its
  // own background colour, so a bar that is shaded from top to bottom doesn't count as ink.
  for (int y = 1; y + 1 < bar.GetHeight(); ++y) {
    std::map<uint32_t, int> counts;
    for (int x = 0; x < bar.GetWidth(); ++x) {
      const zbtest::Rgb pixel = zbtest::PixelAt(bar, x, y);
      // The colour is packed into one key, red highest: (30, 30, 200) becomes 0x1E1EC8. It is
      // taken apart the same way below.
      ++counts[static_cast<uint32_t>(pixel.r << 16 | pixel.g << 8 | pixel.b)];
    }
    const auto common = std::max_element(counts.begin(), counts.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
    const zbtest::Rgb background{static_cast<int>(common->first >> 16), static_cast<int>(common->first >> 8 & 0xFF),
                                 static_cast<int>(common->first & 0xFF)};
    for (int x = 0; x < bar.GetWidth(); ++x) {
      if (!zbtest::Near(zbtest::PixelAt(bar, x, y), background)) ++ink;
    }
  }
  return ink;
}

TEST_F(XcbDisplayWithWindowManagerTest, ABoxShowsItsWholeCaptionAndIsCentredWithItsFrame) {
  const char* caption = "Zembla Player Notification";
  struct Row {
    const char* name;
    const char* text;
  } rows[] = {
      {"a short text", "Unable to open the photo"},
      {"a text wider than any caption",
       "Zembla Player Application is not registered: install the player again, then open this item once more."},
  };
  RECT work{};
  SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0);
  std::vector<int> inks;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::future<int> answer = std::async(
        std::launch::async, [&] { return m_ui.Run([&] { return MessageBox(nullptr, row.text, caption, MB_OK); }); });
    // Unlike the cancelling helper in the test above, this one ends the box on every path: the
    // test never presses OK, so each box is answered as its row's turn of the loop ends, before
    // the next box opens under the same caption.
    struct SAnswerBox {
      std::future<int>& answer;
      const char* caption;
      ~SAnswerBox() {
        while (answer.valid() && answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
          PostMessage(FindWindow("#32770", caption), WM_COMMAND, IDOK, 0);
        }
      }
    } answerBox{answer, caption};

    xcb_window_t box = XCB_WINDOW_NONE;
    ASSERT_TRUE(WaitUntil([&] { return (box = m_person->FindWindow(caption)) != XCB_WINDOW_NONE; }));
    std::vector<uint32_t> extents;
    ASSERT_TRUE(WaitUntil([&] {
      // The four extents are left, right, top and bottom, so extents[2] is the height of the title
      // bar.
      extents = m_person->Property(box, "_NET_FRAME_EXTENTS");
      return extents.size() == 4 && m_person->Parent(box) != m_person->GetRoot();
    }));
    // Climbs until the parent is the root, which gives the outermost frame even when the manager
    // nests several windows.
    xcb_window_t frameWindow = box;
    while (m_person->Parent(frameWindow) != m_person->GetRoot()) frameWindow = m_person->Parent(frameWindow);
    // The person clicks into the box until its title bar is drawn as the
    // active one's, whichever window the window manager gave the focus
    // first. A click that lands while the box is still being placed may
    // reach the desktop, which takes the focus away again, and a busy window
    // manager names the active window a moment before it repaints the
    // frames: so the box must stay active and its title bar hold still for
    // a while, not merely from one look to the next.
    RECT frame{};
    int ink = -1;
    int looks = 0;
    auto stillSince = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] {
      const bool active = m_person->Property(m_person->GetRoot(), "_NET_ACTIVE_WINDOW") == std::vector<uint32_t>{box};
      // Only looks that find the box inactive are counted: the first one clicks, then every 25th
      // after it, which leaves the manager time to react in between.
      if (!active && looks++ % 25 == 0) {
        const RECT client = m_person->ScreenRect(box);
        m_person->Click(POINT{client.left + 3, client.top + 3});
      }
      frame = m_person->ScreenRect(frameWindow);
      const int now = TitleInk(*m_person, frame, static_cast<int>(extents[2]));
      // An inactive box or a changed count starts the 300 ms again. The first look at an active
      // box starts them too, since `ink` begins at -1.
      if (!active || now != ink) {
        ink = now;
        stillSince = std::chrono::steady_clock::now();
        return false;
      }
      return ink > 0 && std::chrono::steady_clock::now() - stillSince >= std::chrono::milliseconds(300);
    }));
    inks.push_back(ink);
    // The outer frame is measured, not the box within it, and two pixels are allowed for halving
    // odd sizes.
    EXPECT_NEAR((frame.left + frame.right) / 2, (work.left + work.right) / 2, 2) << "centred across, frame and all";
    EXPECT_NEAR((frame.top + frame.bottom) / 2, (work.top + work.bottom) / 2, 2) << "centred down, frame and all";
  }
  // The caption's letters are the same in the box sized for it as in the
  // one its text made wide: none were cut.
  ASSERT_EQ(inks.size(), 2u);
  // Both bars hold the same icon, buttons and letters and differ only in width, which adds
  // background and no ink. Letters cut from the narrower one would lower its count; a twentieth is
  // allowed, so 50 for a count of 1000.
  EXPECT_NEAR(inks[0], inks[1], inks[1] / 20);
}

}  // namespace

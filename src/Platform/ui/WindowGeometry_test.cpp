/*
 * Checks rectangles, coordinate conversion, moving, sizing and reparenting on real windows. A
 * small window class records each WM_SIZE and WM_MOVE it receives, so the tests compare both what
 * the query functions return and what the window was told. The numbers differ on purpose between
 * position and size, and between window and client area, so that a mix-up of coordinate systems
 * shows.
 */
#include "ui/WindowGeometry.h"

#include <gtest/gtest.h>

#include <vector>

#include "ui/ScrollBar.h"
#include "ui/WindowState.h"

namespace {

class CSizedWindow : public CWindowObject {
 public:
  BOOL ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT&) override {
    // Sizes are read as unsigned words and positions as signed ones, because a position can be
    // negative.
    if (message == WM_SIZE) sizes.push_back({static_cast<int>(wParam), LOWORD(lParam), HIWORD(lParam)});
    if (message == WM_MOVE) moves.push_back({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    return FALSE;
  }
  struct SSize {
    int kind, width, height;
    bool operator==(const SSize& o) const { return kind == o.kind && width == o.width && height == o.height; }
  };
  struct SMove {
    int x, y;
    bool operator==(const SMove& o) const { return x == o.x && y == o.y; }
  };
  std::vector<SSize> sizes;
  std::vector<SMove> moves;
};

bool Same(const RECT& a, const RECT& b) { return EqualRect(&a, &b) != FALSE; }

TEST(WindowGeometryTest, ChildFramesTakeFromTheClientAreaAndPointsMapThroughParents) {
  CSizedWindow top;
  const HWND topHwnd = top.Create(nullptr, RECT{100, 50, 400, 250}, "", WS_POPUP);
  // Each row gives the same child rectangle, {10, 20, 110, 80}, another frame. The client area is
  // 100 by 60 less that frame: in the last row two border pixels and a 17-pixel scroll bar leave
  // 81 of the width, while the origin moves by the left and top border alone.
  struct Row {
    const char* name;
    DWORD style;
    DWORD exStyle;
    bool scrollBar;
    RECT client;         // size of the client area
    POINT clientOrigin;  // on the screen
  } rows[] = {
      {"plain", 0, 0, false, {0, 0, 100, 60}, {110, 70}},
      {"border", WS_BORDER, 0, false, {0, 0, 98, 58}, {111, 71}},
      {"client edge", 0, WS_EX_CLIENTEDGE, false, {0, 0, 96, 56}, {112, 72}},
      {"border and scroll bar", WS_BORDER | WS_VSCROLL, 0, true, {0, 0, 81, 58}, {111, 71}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSizedWindow child;
    const HWND hwnd = child.Create(topHwnd, RECT{10, 20, 110, 80}, "", WS_CHILD | row.style, row.exStyle, 5);
    ASSERT_NE(hwnd, nullptr);
    // The style alone does not reserve room for the bar; it has to be shown first.
    if (row.scrollBar) ShowScrollBar(hwnd, SB_VERT, TRUE);
    RECT rect;
    ASSERT_TRUE(GetClientRect(hwnd, &rect));
    EXPECT_TRUE(Same(rect, row.client));
    ASSERT_TRUE(GetWindowRect(hwnd, &rect));
    // The window rectangle ignores the child's own frame, so it is the same for each row: the
    // child's numbers plus the popup's corner (100, 50).
    EXPECT_TRUE(Same(rect, RECT{110, 70, 210, 130}));
    POINT point{0, 0};
    ClientToScreen(hwnd, &point);
    EXPECT_EQ(point.x, row.clientOrigin.x);
    EXPECT_EQ(point.y, row.clientOrigin.y);
    ScreenToClient(hwnd, &point);
    EXPECT_EQ(point.x, 0);
    POINT mapped{1, 2};
    MapWindowPoints(hwnd, topHwnd, &mapped, 1);
    // Subtracting the popup's corner turns the expected screen origin into the popup's client
    // coordinates; the 1 and 2 are the point itself.
    EXPECT_EQ(mapped.x, row.clientOrigin.x - 100 + 1);
    EXPECT_EQ(mapped.y, row.clientOrigin.y - 50 + 2);
    // The last size message carries the client area after the frame.
    ASSERT_FALSE(child.sizes.empty());
    EXPECT_EQ(child.sizes.back().width, row.client.right);
  }
}

TEST(WindowGeometryTest, SetWindowPosMovesSizesShowsAndHidesAsItsFlagsSay) {
  CSizedWindow window;
  const HWND hwnd = window.Create(nullptr, RECT{0, 0, 200, 100}, "", WS_POPUP);
  // Creation may already have sent messages, and the move check below compares the complete list.
  window.sizes.clear();
  window.moves.clear();

  // SWP_NOSIZE makes the two zeros meaningless, so the window stays 200 by 100.
  EXPECT_TRUE(SetWindowPos(hwnd, nullptr, 50, 60, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_HIDEWINDOW));
  RECT rect;
  GetWindowRect(hwnd, &rect);
  EXPECT_TRUE(Same(rect, RECT{50, 60, 250, 160}));
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_EQ(window.moves, (std::vector<CSizedWindow::SMove>{{50, 60}}));

  // Here the position is what gets ignored. SWP_NOACTIVATE is left out, so showing the window also
  // makes it active.
  EXPECT_TRUE(SetWindowPos(hwnd, nullptr, 0, 0, 300, 120, SWP_NOMOVE | SWP_SHOWWINDOW));
  GetWindowRect(hwnd, &rect);
  EXPECT_TRUE(Same(rect, RECT{50, 60, 350, 180}));
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(GetActiveWindow(), hwnd);
  EXPECT_EQ(window.sizes.back(), (CSizedWindow::SSize{static_cast<int>(SIZE_RESTORED), 300, 120}));

  EXPECT_TRUE(MoveWindow(hwnd, 1, 2, 30, 40, TRUE));
  GetClientRect(hwnd, &rect);
  EXPECT_TRUE(Same(rect, RECT{0, 0, 30, 40}));
  ShowWindow(hwnd, SW_MINIMIZE);
  // Minimizing reports a zero size under its own kind, whatever size the window had.
  EXPECT_EQ(window.sizes.back(), (CSizedWindow::SSize{static_cast<int>(SIZE_MINIMIZED), 0, 0}));
}

TEST(WindowGeometryTest, SetParentMakesAChildTopLevelAndBack) {
  CSizedWindow parent;
  const HWND parentHwnd = parent.Create(nullptr, RECT{100, 100, 200, 200}, "", WS_POPUP);
  CSizedWindow window;
  const HWND hwnd = window.Create(parentHwnd, RECT{10, 10, 20, 20}, "", WS_CHILD);
  EXPECT_EQ(SetParent(hwnd, nullptr), parentHwnd);
  RECT rect;
  GetWindowRect(hwnd, &rect);
  EXPECT_TRUE(Same(rect, RECT{10, 10, 20, 20}));  // its numbers are now screen positions
  EXPECT_EQ(GetParent(hwnd), nullptr);
  // Null is both the previous parent and the failure value, so this return alone cannot tell the
  // two apart.
  EXPECT_EQ(SetParent(hwnd, nullptr), nullptr);  // already top-level: nothing changes
  EXPECT_EQ(SetParent(hwnd, parentHwnd), nullptr);
  GetWindowRect(hwnd, &rect);
  // The unchanged numbers count from the parent's corner again: 10 + 100 = 110.
  EXPECT_TRUE(Same(rect, RECT{110, 110, 120, 120}));
  // Destroying the parent reaches the window only if SetParent put it back among the parent's
  // children.
  parent.Destroy();
  EXPECT_FALSE(IsWindow(hwnd));
}

}  // namespace

/*
 * Follows painting from invalidation to pixels: message order, clipping, waking another thread's
 * loop, child frames and PNG output. CPainter windows fill themselves with one colour and log
 * their name, while windows of a plain class show the default drawing. Pump or UpdateWindow must
 * run before pixels are compared, since a capture reads only what has been drawn so far.
 */
#include "ui/Paint.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "PixelProbe.h"
#include "ui/ScrollBar.h"
#include "ui/WindowClass.h"
#include "ui/WindowGeometry.h"
#include "ui/WindowState.h"
#include "win32/Thread.h"

namespace {

using zbtest::AllNear;
using zbtest::Rgb;

// Fills its client area with one colour when painted, and records it.
class CPainter : public CWindowObject {
 public:
  CPainter(std::vector<std::string>* log, std::string name, COLORREF color)
      : m_log(log), m_name(std::move(name)), m_color(color) {}
  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM, LPARAM, LRESULT& result) override {
    if (message != WM_PAINT) return FALSE;
    m_log->push_back(m_name);
    PAINTSTRUCT paint;
    // Also clears the window's need to paint; without it the loop would offer WM_PAINT again and
    // again, and Pump would not end.
    HDC hdc = BeginPaint(hwnd, &paint);
    lastPaint = paint.rcPaint;
    HBRUSH brush = CreateSolidBrush(m_color);
    RECT client;
    GetClientRect(hwnd, &client);
    FillRect(hdc, &client, brush);  // clipped to what needs painting
    DeleteObject(brush);
    EndPaint(hwnd, &paint);
    result = 0;
    return TRUE;
  }
  RECT lastPaint{};

 private:
  std::vector<std::string>* m_log;
  std::string m_name;
  COLORREF m_color;
};

class PaintTest : public testing::Test {
 protected:
  void SetUp() override { DiscardThreadMessages(); }
  void TearDown() override { DiscardThreadMessages(); }
  // Runs the loop until nothing is left to do.
  std::vector<UINT> Pump() {
    std::vector<UINT> seen;
    MSG msg;
    // Takes painting as well as posted messages, and the returned list keeps the order in which
    // they came.
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      seen.push_back(msg.message);
      DispatchMessage(&msg);
    }
    return seen;
  }
  std::vector<std::string> m_log;
};

TEST_F(PaintTest, PaintComesAfterPostedMessagesParentsFirstAndOnlyWhenShown) {
  CPainter top(&m_log, "top", RGB(0, 0, 255));
  const HWND hwnd = top.Create(nullptr, RECT{0, 0, 100, 80}, "", WS_POPUP);
  CPainter child(&m_log, "child", RGB(255, 0, 0));
  const HWND childHwnd = child.Create(hwnd, RECT{10, 10, 40, 40}, "", WS_CHILD | WS_VISIBLE);
  EXPECT_TRUE(Pump().empty());  // hidden: nothing paints
  EXPECT_TRUE(m_log.empty());

  ShowWindow(hwnd, SW_SHOW);
  // Posted after the window is shown, yet expected ahead of both WM_PAINTs, one for the parent and
  // one for the child.
  PostMessage(hwnd, WM_USER, 0, 0);
  EXPECT_EQ(Pump(), (std::vector<UINT>{WM_USER, WM_PAINT, WM_PAINT}));
  EXPECT_EQ(m_log, (std::vector<std::string>{"top", "child"}));

  CImage image;
  ASSERT_TRUE(CaptureWindow(hwnd, &image));
  EXPECT_EQ(image.GetWidth(), 100);
  // The parent's capture includes the child's pixels, at the child's place in the parent.
  EXPECT_TRUE(AllNear(image, {10, 10, 40, 40}, {255, 0, 0}));
  EXPECT_TRUE(AllNear(image, {40, 0, 100, 80}, {0, 0, 255}));
  ASSERT_TRUE(CaptureWindow(childHwnd, &image));
  EXPECT_EQ(image.GetWidth(), 30);

  // Only the invalid part repaints; the child over it repaints too.
  m_log.clear();
  const RECT corner{0, 0, 20, 20};
  InvalidateRect(hwnd, &corner, TRUE);
  EXPECT_TRUE(WaitMessage(0));  // a pending paint counts as a message
  Pump();
  EXPECT_EQ(m_log, (std::vector<std::string>{"top", "child"}));
  EXPECT_TRUE(EqualRect(&top.lastPaint, &corner));
  // The child starts at (10, 10), so the corner ending at (20, 20) covers its first 10 by 10
  // pixels in its own coordinates.
  const RECT childPart{0, 0, 10, 10};
  EXPECT_TRUE(EqualRect(&child.lastPaint, &childPart));

  ShowWindow(hwnd, SW_MINIMIZE);
  m_log.clear();
  InvalidateRect(hwnd, nullptr, TRUE);
  Pump();
  EXPECT_TRUE(m_log.empty());  // a minimized window shows nothing to paint
  ShowWindow(hwnd, SW_RESTORE);
  // The restored window still has its painting pending, and this paints parent and child without
  // running the loop.
  EXPECT_TRUE(UpdateWindow(hwnd));
  EXPECT_EQ(m_log, (std::vector<std::string>{"top", "child"}));
  RECT update;
  EXPECT_FALSE(GetUpdateRect(hwnd, &update, FALSE));
}

TEST_F(PaintTest, InvalidationFromAnotherThreadWakesTheWindowsLoop) {
  CPainter top(&m_log, "top", RGB(0, 128, 0));
  const HWND hwnd = top.Create(nullptr, RECT{0, 0, 20, 20}, "", WS_POPUP | WS_VISIBLE);
  // Uses up the first paint, so the wait below can succeed only through the other thread's
  // invalidation.
  Pump();
  m_log.clear();
  std::thread([hwnd] { InvalidateRect(hwnd, nullptr, FALSE); }).join();
  EXPECT_TRUE(WaitMessage(5000));  // woken, though nothing was posted
  MSG msg;
  ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_PAINT);
  DispatchMessage(&msg);
  EXPECT_EQ(m_log, std::vector<std::string>{"top"});
}

TEST_F(PaintTest, ChildFramesAndTheDefaultBackgroundAreDrawn) {
  // No window procedure is given, so the background seen later comes from the default handling of
  // the class brush.
  WNDCLASS faced;
  faced.lpszClassName = "ZbFaced";
  faced.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  RegisterClass(&faced);
  const HWND hwnd =
      CreateWindowEx(0, "ZbFaced", "", WS_POPUP | WS_VISIBLE, 0, 0, 120, 100, nullptr, 0, nullptr, nullptr);
  const HWND framed = CreateWindowEx(0, "ZbFaced", "", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL, 10, 10, 60, 80,
                                     hwnd, 1, nullptr, nullptr);
  ShowScrollBar(framed, SB_VERT, TRUE);
  SCROLLINFO info;
  info.fMask = SIF_ALL;
  // A page of 5 in positions 0 to 9 makes the thumb half the track. The arrows leave 44 pixels
  // between them, so the thumb takes 22, from y 28 to 50 in the capture.
  info.nMax = 9;
  info.nPage = 5;
  info.nPos = 0;
  SetScrollInfo(framed, SB_VERT, &info, TRUE);
  ASSERT_TRUE(UpdateWindow(hwnd));

  CImage image;
  ASSERT_TRUE(CaptureWindow(hwnd, &image));
  const Rgb face{240, 240, 240};
  EXPECT_TRUE(AllNear(image, {0, 0, 120, 10}, face));
  EXPECT_TRUE(AllNear(image, {10, 10, 70, 11}, {160, 160, 160}));  // the border's top
  // The child spans {10, 10, 70, 90}. A 1-pixel border all round and the 17-pixel bar on the right
  // leave {11, 11, 52, 89}.
  EXPECT_TRUE(AllNear(image, {11, 11, 52, 89}, face));             // the child's client area
  // The bar: an arrow at each end (17 pixels square), the thumb over the
  // first half of the track between them, the rest of the track below it.
  EXPECT_TRUE(AllNear(image, {52, 50, 69, 72}, {205, 205, 205}));  // the bar's lower track
  // The thumb is drawn 2 pixels in from each side of the bar, so 13 by 22 gives 286 pixels; the
  // limit of 250 leaves some tolerance.
  EXPECT_GT(zbtest::CountPixels(image, {54, 28, 67, 50}, [](const Rgb& p) { return p.r == 160; }), 250);  // its thumb
  for (const zbtest::Region arrow : {zbtest::Region{52, 11, 69, 28}, zbtest::Region{52, 72, 69, 89}}) {
    // An arrow in a 17-pixel button has rows of 2, 4, 6 and 8 dark pixels, 20 in all, well above
    // the limit.
    EXPECT_GT(zbtest::CountPixels(image, arrow, [](const Rgb& p) { return p.r < 40; }), 5);  // its arrows' glyphs
  }
  EXPECT_TRUE(DestroyWindow(hwnd));
}

TEST_F(PaintTest, SavedPngHoldsTheClientArea) {
  CPainter top(&m_log, "top", RGB(10, 200, 30));
  const HWND hwnd = top.Create(nullptr, RECT{0, 0, 32, 24}, "", WS_POPUP | WS_VISIBLE);
  // Painted first, so that the surface holds the colour before it is saved.
  UpdateWindow(hwnd);
  const std::string path = std::string(getenv("TMPDIR")) + "/paint.png";
  ASSERT_TRUE(SaveWindowPng(hwnd, path.c_str()));
  CImage loaded;
  ASSERT_TRUE(loaded.Load(path.c_str()));
  EXPECT_EQ(loaded.GetWidth(), 32);
  EXPECT_EQ(loaded.GetHeight(), 24);
  EXPECT_TRUE(AllNear(loaded, {0, 0, 32, 24}, {10, 200, 30}));
  // A path that cannot be written must come back as FALSE.
  EXPECT_FALSE(SaveWindowPng(hwnd, "/nonexistent-folder/x.png"));
}

}  // namespace

/*
 * Creates a real button inside a recording parent window and drives it with messages, without a
 * mouse. The first test compares the WM_COMMAND values the parent received with the expected
 * clicks, and the second captures the painted parent and probes areas of the image. Probe
 * positions follow from the windows' rectangles and probe colours from GetSysColor, so a change to
 * either needs new numbers here.
 */
#include "ui/Button.h"

#include <gtest/gtest.h>

#include <vector>

#include "PixelProbe.h"
#include "ui/Paint.h"
#include "ui/WindowState.h"

namespace {

using zbtest::AllNear;
using zbtest::Rgb;

class CParent : public CWindowObject {
 public:
  BOOL ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT&) override {
    // wParam packs the control's id in the low word and the notification in the high word, so a
    // click from id 2 is recorded as 2.
    if (message == WM_COMMAND) commands.push_back(static_cast<UINT>(wParam));
    return FALSE;
  }
  std::vector<UINT> commands;
};

class ButtonTest : public testing::Test {
 protected:
  void SetUp() override {
    m_parentHwnd = m_parent.Create(nullptr, RECT{0, 0, 200, 120}, "", WS_POPUP | WS_VISIBLE);
    m_button = CreateWindowEx(0, "Button", "Close", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 10, 75, 23, m_parentHwnd,
                              IDCANCEL_ID, nullptr, nullptr);
  }
  static constexpr int IDCANCEL_ID = 2;
  CParent m_parent;
  HWND m_parentHwnd = nullptr;
  HWND m_button = nullptr;
};

TEST_F(ButtonTest, APressAndReleaseInsideClicksAndOutsideDoesNot) {
  const UINT clicked = static_cast<UINT>(MAKEWPARAM(IDCANCEL_ID, BN_CLICKED));
  struct Row {
    const char* name;
    bool press;
    LPARAM releaseAt;
    // Positions are relative to the button, which is 75 by 23, so (5, 5) lies inside and (100, 5)
    // beyond its right edge.
    size_t clicks;
  } rows[] = {{"inside", true, MAKELPARAM(5, 5), 1},
              {"released outside", true, MAKELPARAM(100, 5), 0},
              {"release without press", false, MAKELPARAM(5, 5), 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    m_parent.commands.clear();
    if (row.press) {
      SendMessage(m_button, WM_LBUTTONDOWN, 0, MAKELPARAM(5, 5));
      EXPECT_EQ(SendMessage(m_button, BM_GETSTATE, 0, 0), BST_PUSHED);
    }
    SendMessage(m_button, WM_LBUTTONUP, 0, row.releaseAt);
    EXPECT_EQ(m_parent.commands.size(), row.clicks);
    if (row.clicks) {
      EXPECT_EQ(m_parent.commands[0], clicked);
    }
    EXPECT_EQ(SendMessage(m_button, BM_GETSTATE, 0, 0), 0);
  }
  m_parent.commands.clear();
  SendMessage(m_button, BM_CLICK, 0, 0);
  // Disabled after the first BM_CLICK, so the single recorded command must come from the enabled
  // button.
  EnableWindow(m_button, FALSE);
  SendMessage(m_button, BM_CLICK, 0, 0);  // a disabled button does not click
  EXPECT_EQ(m_parent.commands, std::vector<UINT>{clicked});
}

TEST_F(ButtonTest, PushButtonsPaintTheirFaceAndGroupBoxesOnlyTheirFrame) {
  const HWND group = CreateWindowEx(0, "Button", " Sponsored by ", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 100, 10, 90,
                                    100, m_parentHwnd, 0, nullptr, nullptr);
  HBRUSH green = CreateSolidBrush(RGB(0, 160, 0));
  HDC dc = GetDC(m_parentHwnd);
  const RECT all{0, 0, 200, 120};
  FillRect(dc, &all, green);  // what the parent shows through an empty group box
  ReleaseDC(m_parentHwnd, dc);
  // Drops the parent's own pending paint, so that UpdateWindow does not paint over the green.
  ValidateRect(m_parentHwnd, nullptr);
  InvalidateRect(m_button, nullptr, TRUE);
  InvalidateRect(group, nullptr, TRUE);
  UpdateWindow(m_parentHwnd);

  CImage image;
  ASSERT_TRUE(CaptureWindow(m_parentHwnd, &image));
  const Rgb face{240, 240, 240};
  // The button covers x 10 to 85 and y 10 to 33, with right and bottom exclusive. The top row is
  // therefore frame, and the face probe stays clear of the one-pixel ring.
  EXPECT_TRUE(AllNear(image, {10, 10, 85, 11}, {105, 105, 105}));           // the button's frame
  EXPECT_TRUE(AllNear(image, {12, 12, 20, 32}, face));                      // its face
  EXPECT_GT(zbtest::CountInk(image, {20, 12, 75, 31}, face), 10);           // its caption
  // Still green because the group box fills nothing. Its window spans x 100 to 190 and y 10 to
  // 110, and starting at y 60 keeps the probe away from the caption.
  EXPECT_TRUE(AllNear(image, {102, 60, 188, 108}, {0, 160, 0}));            // the group box's inside
  EXPECT_TRUE(AllNear(image, {100, 60, 101, 110}, {160, 160, 160}));        // its left edge
  EXPECT_GT(zbtest::CountInk(image, {108, 10, 180, 24}, {0, 160, 0}), 20);  // its caption
  DeleteObject(green);
}

}  // namespace

/*
 * Draws real static controls on a test parent and checks the captured pixels, then the click
 * reports. CParent answers WM_CTLCOLORSTATIC with its own brush and text colour and records each
 * WM_COMMAND, so one object serves both halves of the test.
 */
#include "ui/Static.h"

#include <gtest/gtest.h>

#include <vector>

#include "PixelProbe.h"
#include "ui/Paint.h"
#include "ui/WindowGeometry.h"

namespace {

using zbtest::AllNear;
using zbtest::InkBounds;
using zbtest::Rgb;

// A parent that paints its statics on a colour of its own.
class CParent : public CWindowObject {
 public:
  BOOL ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT& result) override {
    if (message == WM_COMMAND) commands.push_back(static_cast<UINT>(wParam));
    // A recorded WM_COMMAND still goes on as unhandled, and so does a colour request while no
    // brush is set.
    if (message != WM_CTLCOLORSTATIC || !m_brush) return FALSE;
    SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 160));
    // Transparent, so the parent's brush shows behind the letters.
    SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
    result = reinterpret_cast<LRESULT>(m_brush);
    return TRUE;
  }
  HBRUSH m_brush = nullptr;
  std::vector<UINT> commands;
};

TEST(StaticTest, TextsAndRectanglesDrawInTheirParentsColours) {
  CParent parent;
  parent.m_brush = CreateSolidBrush(RGB(255, 240, 200));
  const HWND parentHwnd = parent.Create(nullptr, RECT{0, 0, 300, 100}, "", WS_POPUP | WS_VISIBLE);
  struct Row {
    const char* name;
    DWORD style;
    int id;
  } rows[] = {{"left", SS_LEFT, 1}, {"centre", SS_CENTER, 2}, {"black rectangle", SS_BLACKRECT, 3}};
  std::vector<HWND> statics;
  for (size_t i = 0; i < std::size(rows); ++i) {
    statics.push_back(CreateWindowEx(0, "Static", "Sponsor", WS_CHILD | WS_VISIBLE | rows[i].style,
                                     static_cast<int>(i) * 100, 0, 100, 30, parentHwnd, rows[i].id, nullptr, nullptr));
  }
  UpdateWindow(parentHwnd);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    CImage image;
    ASSERT_TRUE(CaptureWindow(statics[i], &image));
    if (rows[i].style == SS_BLACKRECT) {
      EXPECT_TRUE(AllNear(image, {0, 0, 100, 30}, {100, 100, 100}));
      continue;
    }
    // The bottom ten rows lie below a single line of text and must show only the parent's brush.
    EXPECT_TRUE(AllNear(image, {0, 20, 100, 30}, {255, 240, 200}));
    const zbtest::Region ink = InkBounds(image, {0, 0, 100, 30}, {255, 240, 200});
    ASSERT_GT(ink.right, ink.left);
    // Counts pixels near the text colour (0, 0, 160); the background's red of 255 keeps it out.
    EXPECT_GT(zbtest::CountPixels(image, {0, 0, 100, 30}, [](const Rgb& p) { return p.b > 120 && p.r < 80; }), 5);
    if (rows[i].style == SS_CENTER) {
      // The ink's middle must fall within 3 pixels of the middle of the 100-pixel control.
      EXPECT_NEAR((ink.left + ink.right) / 2, 50, 3);
    } else {
      EXPECT_LE(ink.left, 2);
    }
  }

  // Only a static with SS_NOTIFY reports clicks.
  SendMessage(statics[0], WM_LBUTTONDOWN, 0, 0);
  EXPECT_TRUE(parent.commands.empty());
  // Not visible, which is enough here: the click is sent straight to the window.
  const HWND notifying =
      CreateWindowEx(0, "Static", "", WS_CHILD | SS_NOTIFY, 0, 40, 10, 10, parentHwnd, 9, nullptr, nullptr);
  SendMessage(notifying, WM_LBUTTONDOWN, 0, 0);
  EXPECT_EQ(parent.commands, std::vector<UINT>{static_cast<UINT>(MAKEWPARAM(9, STN_CLICKED))});
  DeleteObject(parent.m_brush);
}

}  // namespace

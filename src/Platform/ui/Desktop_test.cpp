/*
 * Exercises the desktop through both the Win32-style calls and CDesktop, often setting a value on
 * one side and reading it back on the other. The fixture resets the shared desktop around each
 * test, and a small listener window records which setting changes are broadcast.
 */
#include "ui/Desktop.h"

#include <gtest/gtest.h>

#include <vector>

#include "ui/Window.h"

namespace {

class CSettingsListener : public CWindowObject {
 public:
  BOOL ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT&) override {
    if (message == WM_SETTINGCHANGE) changes.push_back(static_cast<UINT>(wParam));
    // FALSE even for the recorded message: the listener observes it without claiming to have
    // handled it.
    return FALSE;
  }
  std::vector<UINT> changes;
};

class DesktopTest : public testing::Test {
 protected:
  // The desktop is one object for the whole process, so without a reset a changed screen size or
  // taskbar would leak into the next test.
  void SetUp() override { CDesktop::Get().Reset(); }
  void TearDown() override { CDesktop::Get().Reset(); }
};

TEST_F(DesktopTest, MetricsFollowTheScreenAndIconsAreFixed) {
  struct Row {
    int index;
    int value;
  } rows[] = {{SM_CXSCREEN, 1280}, {SM_CYSCREEN, 1024}, {SM_CXICON, 32},    {SM_CYICON, 32},
              {SM_CXSMICON, 16},   {SM_CYSMICON, 16},   {SM_CXVSCROLL, 17}, {999, 0}};
  // The last row, 999, is an index with no case of its own and must give 0.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    EXPECT_EQ(GetSystemMetrics(row.index), row.value);
  }
  CDesktop::Get().SetScreenSize(1920, 1080);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
}

TEST_F(DesktopTest, WorkAreaAndAnimationAreReadAndAChangeIsAnnounced) {
  RECT area;
  ASSERT_TRUE(SystemParametersInfo(SPI_GETWORKAREA, 0, &area, 0));
  EXPECT_EQ(area.bottom, 984);
  CSettingsListener listener;
  // Created without a parent as a popup, so it is a top-level window that the broadcast reaches.
  listener.Create(nullptr, RECT{0, 0, 5, 5}, "", WS_POPUP);
  RECT moved{0, 40, 1280, 1024};
  ASSERT_TRUE(SystemParametersInfo(SPI_SETWORKAREA, 0, &moved, SPIF_SENDCHANGE));
  SystemParametersInfo(SPI_GETWORKAREA, 0, &area, 0);
  EXPECT_EQ(area.top, 40);
  // Comparing with a one-element list checks both the action in wParam and that it was announced
  // exactly once.
  EXPECT_EQ(listener.changes, std::vector<UINT>{SPI_SETWORKAREA});

  ANIMATIONINFO animation;
  ASSERT_TRUE(SystemParametersInfo(SPI_GETANIMATION, sizeof(animation), &animation, 0));
  EXPECT_EQ(animation.iMinAnimate, 1);
  animation.iMinAnimate = 0;
  ASSERT_TRUE(SystemParametersInfo(SPI_SETANIMATION, sizeof(animation), &animation, 0));
  EXPECT_FALSE(CDesktop::Get().GetMinimizeAnimation());
  EXPECT_EQ(listener.changes.size(), 1u);  // not announced without SPIF_SENDCHANGE
  // Any size other than that of ANIMATIONINFO must be refused, even for a known action.
  animation.cbSize = 4;
  EXPECT_FALSE(SystemParametersInfo(SPI_GETANIMATION, 4, &animation, 0));
  EXPECT_FALSE(SystemParametersInfo(0x1234, 0, &animation, 0));
}

TEST_F(DesktopTest, TheTaskbarAnswersOnlyWhenThereIsOneAndAnimationsAreRecorded) {
  APPBARDATA data;
  EXPECT_FALSE(SHAppBarMessage(ABM_GETTASKBARPOS, &data));
  CDesktop::Get().SetTaskbar(ABE_LEFT, RECT{0, 0, 60, 1024});
  ASSERT_TRUE(SHAppBarMessage(ABM_GETTASKBARPOS, &data));
  EXPECT_EQ(data.uEdge, ABE_LEFT);
  EXPECT_EQ(data.rc.right, 60);
  // A taskbar is present by now, so only the unsupported message can cause the failure.
  EXPECT_FALSE(SHAppBarMessage(1, &data));

  const RECT from{10, 10, 100, 100};
  const RECT to{1200, 990, 1260, 1020};
  EXPECT_TRUE(DrawAnimatedRects(nullptr, IDANI_CAPTION, &from, &to));
  const std::vector<CDesktop::SAnimation> animations = CDesktop::Get().GetAnimations();
  ASSERT_EQ(animations.size(), 1u);
  EXPECT_EQ(animations[0].kind, IDANI_CAPTION);
  EXPECT_EQ(animations[0].to.left, 1200);

  SetCursorPos(640, 1000);
  POINT cursor;
  ASSERT_TRUE(GetCursorPos(&cursor));
  EXPECT_EQ(cursor.x, 640);
  EXPECT_EQ(cursor.y, 1000);
}

}  // namespace

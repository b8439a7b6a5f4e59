/*
 * Drives a tray icon and the tray animation helpers through a desktop and a notification area that
 * the tests can set up, make fail and inspect. The fixture's owner window receives the shell's
 * messages and passes them to the icon, so most steps start on the shell's side, go through the
 * message queue and end in the owner's flags or its recorded commands. Tray and desktop are shared
 * by the whole process, so they are reset around each test, and table-driven tests reset the
 * desktop again between independent rows. The last tests need no icon and check the tray rectangle
 * and the animations into and out of it.
 */
#include "tray/TrayIcon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tray/TrayResources.h"
#include "ui/Desktop.h"
#include "ui/Menu.h"
#include "ui/WindowClass.h"
#include "ui/WindowState.h"

namespace {

constexpr UINT kCallback = WM_TRAY_CALLBACK;
// The icon id doubles as the resource id of the menu: the icon loads its menu by this number, so
// with an id that names no menu a right click would return 0.
constexpr UINT kIconId = IDR_TRAYMENU;

// A window that owns a tray icon the way the popup does, and records the
// commands that reach it.
class CIconOwner : public CWindowObject, public CTrayIcon {
 public:
  BOOL ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    result = 0;
    // The message number is registered at run time, so it cannot be a case label; hence a chain of
    // comparisons instead of a switch.
    if (message == TaskbarCreatedMessage()) {
      OnTaskbarCreated();
    } else if (message == kCallback) {
      result = OnIconMessage(wParam, lParam);
    } else if (message == WM_SETTINGCHANGE) {
      OnSettingChange(wParam);
    } else if (message == WM_COMMAND) {
      // The low word of wParam holds the command id; the high word carries a notification code.
      commands.push_back(LOWORD(wParam));
    } else {
      return FALSE;
    }
    return TRUE;
  }
  std::vector<UINT> commands;
};

// Drains the queue and returns once it is empty, where GetMessage would block. Tests call it after
// a shell event so that posted messages have arrived before the results are checked.
void PumpMessages() {
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
}

class TrayIconTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterTrayResources();
    CTrayArea::Get().Reset();
    CDesktop::Get().Reset();
    m_hwnd = m_owner.Create(nullptr, RECT{0, 0, 100, 100}, "owner", WS_POPUP | WS_VISIBLE);
    ASSERT_NE(m_hwnd, nullptr);
    CImage pixels;
    pixels.Create(16, 16);
    m_icon = CreateIconFromImage(pixels);
  }
  void TearDown() override {
    // The hook captures locals of the test body by reference, and those are gone by now.
    SetMenuHook(nullptr);
    // The icon is deleted while its window still exists, because the shell identifies it by window
    // and id. The owner's destructor calls Delete again, which then returns early since the icon
    // is already marked removed.
    m_owner.Delete();
    m_owner.Destroy();
    DestroyIcon(m_icon);
    DiscardThreadMessages();
    CTrayArea::Get().Reset();
    CDesktop::Get().Reset();
  }
  BOOL AddIcon(const char* tip = "Zembla Player") {
    BOOL added = m_owner.Add(m_hwnd, kCallback, tip, m_icon, kIconId);
    // Position 0 is already the default of a new icon, so on a fresh owner this returns at once
    // without loading the menu. It comes after Add because the menu is looked up by the id that
    // Add stores.
    m_owner.SetDefaultItem(0, TRUE);
    return added;
  }
  // Asks the notification area itself, not the owner's flags, so that a test can compare the two.
  bool IconShown(CTrayArea::SIcon* icon = nullptr) {
    CTrayArea::SIcon found;
    bool shown = CTrayArea::Get().FindIcon(m_hwnd, kIconId, &found);
    if (icon) *icon = found;
    return shown;
  }

  CIconOwner m_owner;
  HWND m_hwnd = nullptr;
  HICON m_icon = nullptr;
};

// The rows form one sequence: each starts in the state the previous one left, so their order
// matters. A refusal is armed in one row and used up by the next add, which is why arming it
// changes neither flag.
TEST_F(TrayIconTest, FailedAddsAreOwedUntilTheTaskbarOrWorkAreaBringsThemBack) {
  enum EStep { AddStep, FailNextAdd, RecreateTaskbar, WorkAreaChanged, OtherSetting, DeleteStep };
  struct Row {
    const char* name;
    EStep step;
    bool inTray;
    bool pending;
  } rows[] = {
      {"the shell refuses the first add", FailNextAdd, false, false},
      {"add fails", AddStep, false, true},
      {"another setting changes nothing", OtherSetting, false, true},
      {"the work area changes: retried", WorkAreaChanged, true, false},
      {"taskbar re-created: added again", RecreateTaskbar, true, false},
      {"the shell refuses again", FailNextAdd, true, false},
      {"taskbar re-created while the shell fails", RecreateTaskbar, false, true},
      {"the next re-creation succeeds", RecreateTaskbar, true, false},
      {"deleted", DeleteStep, false, false},
      {"a deleted icon stays away after a re-creation", RecreateTaskbar, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    switch (row.step) {
      case AddStep:
        EXPECT_EQ(AddIcon(), row.inTray ? TRUE : FALSE);
        break;
      case FailNextAdd:
        CTrayArea::Get().FailNextAdds(1);
        break;
      case RecreateTaskbar:
        CTrayArea::Get().RecreateTaskbar();
        break;
      case WorkAreaChanged: {
        RECT area = CDesktop::Get().GetWorkArea();
        // The area is written back unchanged; what counts is the broadcast WM_SETTINGCHANGE, whose
        // wParam SPI_SETWORKAREA triggers the retry.
        SystemParametersInfo(SPI_SETWORKAREA, 0, &area, SPIF_SENDCHANGE);
        break;
      }
      case OtherSetting:
        SendMessage(m_hwnd, WM_SETTINGCHANGE, SPI_SETANIMATION, 0);
        break;
      case DeleteStep:
        EXPECT_TRUE(m_owner.Delete());
        break;
    }
    PumpMessages();
    EXPECT_EQ(m_owner.IsInTray(), row.inTray);
    EXPECT_EQ(m_owner.IsAddPending(), row.pending);
    CTrayArea::SIcon icon;
    EXPECT_EQ(IconShown(&icon), row.inTray);
    // A retried add reuses the flags of the creation, so tip and callback message must be the same
    // after each return.
    if (row.inTray) {
      EXPECT_EQ(icon.tip, "Zembla Player");
      EXPECT_EQ(icon.callbackMessage, kCallback);
    }
  }
}

TEST_F(TrayIconTest, TipIsCutTo127Bytes) {
  const std::string tip(200, 'x');
  ASSERT_TRUE(AddIcon(tip.c_str()));
  CTrayArea::SIcon icon;
  ASSERT_TRUE(IconShown(&icon));
  EXPECT_EQ(icon.tip, std::string(127, 'x'));
}

TEST_F(TrayIconTest, RightClickShowsTheFourEntryMenuAndTheChoiceReachesTheWindow) {
  ASSERT_TRUE(AddIcon());
  CDesktop::Get().SetCursorPos(POINT{1200, 1000});
  struct Entry {
    std::string text;
    UINT id;
    UINT state;
  };
  std::vector<Entry> shown;
  MenuTrackInfo info;
  // The entries are copied inside the hook because the menu is destroyed as soon as tracking ends.
  // Afterwards only the owner and the position are read from the saved info.
  SetMenuHook([&](const MenuTrackInfo& menu) -> std::optional<UINT> {
    info = menu;
    for (int i = 0; i < GetMenuItemCount(menu.menu); ++i) {
      char text[64] = {};
      GetMenuString(menu.menu, static_cast<UINT>(i), text, sizeof(text), MF_BYPOSITION);
      shown.push_back(
          {text, GetMenuItemID(menu.menu, i), GetMenuState(menu.menu, static_cast<UINT>(i), MF_BYPOSITION)});
    }
    // Plays the user's choice, which reaches the owner as WM_COMMAND.
    return ID_EXIT;
  });
  ASSERT_TRUE(CTrayArea::Get().ClickIcon(m_hwnd, kIconId, WM_RBUTTONUP));
  PumpMessages();

  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].text, "Open Player...");
  EXPECT_EQ(shown[0].id, ID_OPEN_PLAYER);
  EXPECT_TRUE(shown[0].state & MF_DEFAULT) << "the default entry is drawn in bold";
  EXPECT_EQ(shown[1].text, "Show Notifications");
  EXPECT_EQ(shown[1].id, ID_SHOW_NOTIFICATIONS);
  EXPECT_FALSE(shown[1].state & MF_DEFAULT);
  EXPECT_TRUE(shown[2].state & MF_SEPARATOR);
  EXPECT_EQ(shown[3].text, "Exit");
  EXPECT_EQ(shown[3].id, ID_EXIT);
  EXPECT_EQ(info.owner, m_hwnd);
  EXPECT_EQ(info.at.x, 1200);
  EXPECT_EQ(info.at.y, 1000);
  EXPECT_EQ(m_owner.commands, std::vector<UINT>{ID_EXIT});
}

TEST_F(TrayIconTest, DoubleClickSendsTheDefaultCommandAndOtherIconsAreIgnored) {
  ASSERT_TRUE(AddIcon());
  ASSERT_TRUE(CTrayArea::Get().ClickIcon(m_hwnd, kIconId, WM_LBUTTONDBLCLK));
  PumpMessages();
  EXPECT_EQ(m_owner.commands, std::vector<UINT>{ID_OPEN_PLAYER});

  // The default chosen by command id is sent as it stands.
  m_owner.SetDefaultItem(ID_SHOW_NOTIFICATIONS, FALSE);
  // No pumping is needed here: the command is sent, not posted, so it is recorded before the call
  // returns.
  EXPECT_EQ(m_owner.OnIconMessage(kIconId, WM_LBUTTONDBLCLK), 1);
  EXPECT_EQ(m_owner.commands, (std::vector<UINT>{ID_OPEN_PLAYER, ID_SHOW_NOTIFICATIONS}));

  EXPECT_EQ(m_owner.OnIconMessage(kIconId + 1, WM_LBUTTONDBLCLK), 0);
  // Other mouse messages for the icon count as handled but send no command, so the list stays at
  // two.
  EXPECT_EQ(m_owner.OnIconMessage(kIconId, WM_MOUSEMOVE), 1);
  EXPECT_EQ(m_owner.commands.size(), 2u);
}

// A window of a registered class, standing in for the shell's own.
HWND MakeShellWindow(const char* className, HWND parent, RECT rect) {
  WNDCLASS windowClass;
  windowClass.lpszClassName = className;
  RegisterClass(&windowClass);
  // A child's rectangle is relative to its parent, a popup's to the screen.
  const DWORD style = parent ? WS_CHILD | WS_VISIBLE : WS_POPUP | WS_VISIBLE;
  return CreateWindowEx(0, className, "", style, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                        parent, 0, nullptr, nullptr);
}

bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Text(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// In the first row the clock starts at 1100 + 120 = 1220 and ends level with the notify area, so
// it cuts the right edge. In the second it ends at 900 + 30 = 930, well above the bottom at 1024,
// so it cuts the top. Without a shell window the strip runs from 100 to 16 pixels before the
// taskbar's end: 1024 gives 924 to 1008.
TEST_F(TrayIconTest, TrayRectangleFollowsTheShellWindowTheTaskbarOrTheWorkArea) {
  enum ESource { ShellWindow, Taskbar, WorkArea };
  struct Row {
    const char* name;
    ESource source;
    RECT bar;     // the shell window or the taskbar, on the screen
    RECT notify;  // the notify area, in the bar
    RECT clock;   // the clock, in the notify area
    UINT edge;
    RECT expected;
  } rows[] = {
      {"clock beside the icons",
       ShellWindow,
       {0, 984, 1280, 1024},
       {1100, 0, 1280, 40},
       {120, 0, 180, 40},
       0,
       {1100, 984, 1220, 1024}},
      {"clock above the icons",
       ShellWindow,
       {1200, 0, 1280, 1024},
       {0, 900, 80, 1024},
       {0, 0, 80, 30},
       0,
       {1200, 930, 1280, 1024}},
      {"taskbar on the left edge", Taskbar, {0, 0, 60, 1024}, {}, {}, ABE_LEFT, {0, 924, 60, 1008}},
      {"taskbar on the bottom edge", Taskbar, {0, 984, 1280, 1024}, {}, {}, ABE_BOTTOM, {1180, 984, 1264, 1024}},
      {"no shell at all", WorkArea, {}, {}, {}, 0, {1130, 954, 1280, 984}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CDesktop::Get().Reset();
    HWND bar = nullptr;
    if (row.source == ShellWindow) {
      bar = MakeShellWindow("Shell_TrayWnd", nullptr, row.bar);
      HWND notify = MakeShellWindow("TrayNotifyWnd", bar, row.notify);
      ASSERT_NE(MakeShellWindow("TrayClockWClass", notify, row.clock), nullptr);
    } else if (row.source == Taskbar) {
      CDesktop::Get().SetTaskbar(row.edge, row.bar);
    }
    RECT tray{};
    GetTrayRect(&tray);
    EXPECT_TRUE(tray == row.expected) << Text(tray);
    // The shell window is looked up first, so one left over would hide the taskbar and work area
    // cases from later rows. Its children go with it.
    if (bar) DestroyWindow(bar);
  }
}

TEST_F(TrayIconTest, AnimationRunsOnlyWhenMinimizeAnimationIsOn) {
  for (bool animate : {true, false}) {
    SCOPED_TRACE(animate ? "animation on" : "animation off");
    CDesktop::Get().Reset();
    CDesktop::Get().SetMinimizeAnimation(animate);
    AnimateToTray(m_hwnd);
    EXPECT_FALSE(IsWindowVisible(m_hwnd));
    ShowFromTray(m_hwnd, FALSE);
    EXPECT_TRUE(IsWindowVisible(m_hwnd));
    EXPECT_EQ(GetForegroundWindow(), m_hwnd);
    const auto animations = CDesktop::Get().GetAnimations();
    ASSERT_EQ(animations.size(), animate ? 2u : 0u);
    if (animate) {
      EXPECT_EQ(animations[0].kind, IDANI_CAPTION);
      EXPECT_TRUE(animations[0].to == animations[1].from) << "out to the tray and back from it";
    }
  }
  // Minimized: shown on the taskbar without animation, never in front.
  CDesktop::Get().Reset();
  AnimateToTray(m_hwnd);
  // Counted after hiding, since that step may itself have added an animation.
  const size_t before = CDesktop::Get().GetAnimations().size();
  ShowFromTray(m_hwnd, TRUE);
  EXPECT_TRUE(IsIconic(m_hwnd));
  EXPECT_EQ(CDesktop::Get().GetAnimations().size(), before);

  // Shown from the tray again, a minimized or hidden-while-minimized window
  // comes back restored and in front, with or without the animation.
  for (bool animate : {true, false}) {
    for (bool hiddenFirst : {false, true}) {
      SCOPED_TRACE(std::string(animate ? "animation on" : "animation off") + (hiddenFirst ? ", hidden" : ""));
      CDesktop::Get().SetMinimizeAnimation(animate);
      ShowFromTray(m_hwnd, TRUE);
      // Hiding keeps the minimized state, so the next show must restore the window and not merely
      // make it visible.
      if (hiddenFirst) AnimateToTray(m_hwnd);
      ShowFromTray(m_hwnd, FALSE);
      EXPECT_TRUE(IsWindowVisible(m_hwnd));
      EXPECT_FALSE(IsIconic(m_hwnd));
      EXPECT_EQ(GetForegroundWindow(), m_hwnd);
    }
  }
}

}  // namespace

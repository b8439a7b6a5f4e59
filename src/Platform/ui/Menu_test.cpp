/*
 * Drives the menu functions against a registered resource and against menus built in code, and
 * checks what they report. The fixture registers the resource and creates an owner window before
 * each test; that window records the command ids it receives. Where a menu is tracked, a hook
 * stands in for the person and returns the chosen id, which the tests then look for either in the
 * return value or, once the thread's messages are dispatched, in the window's record. The hook and
 * the message queue outlive a single test, so the fixture clears both afterwards.
 */
#include "ui/Menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr UINT kOpen = 0x8002;
constexpr UINT kShow = 0x8005;
constexpr UINT kExit = 0x8003;

// A tray-style menu resource: one popup with four entries.
void RegisterTrayMenu() {
  // The separator takes up a position of its own: it is 2, so Exit is 3 and the grayed entry 4.
  // The position checks below rely on this order.
  RegisterMenuResource(MAKEINTRESOURCE(202), {{"POP_UP",
                                               0,
                                               0,
                                               {{"Open Player...", kOpen},
                                                {"Show Notifications", kShow},
                                                {"", 0, MF_SEPARATOR},
                                                {"Exit", kExit},
                                                {"Disabled", 0x8009, MF_GRAYED}}}});
}

class CCommandWindow : public CWindowObject {
 public:
  BOOL ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT&) override {
    // The command id is the low word of wParam. Returning FALSE even for a recorded command leaves
    // the message marked as unhandled.
    if (message == WM_COMMAND) commands.push_back(LOWORD(wParam));
    return FALSE;
  }
  std::vector<UINT> commands;
};

class MenuTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterTrayMenu();
    m_hwnd = m_window.Create(nullptr, RECT{0, 0, 10, 10}, "", WS_POPUP);
  }
  // A test's hook captures that test's locals by reference, so it must be gone before the next
  // test runs. Messages still queued are dropped rather than delivered to a later window.
  void TearDown() override {
    SetMenuHook(nullptr);
    DiscardThreadMessages();
  }
  void DispatchAll() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  CCommandWindow m_window;
  HWND m_hwnd = nullptr;
};

TEST_F(MenuTest, ALoadedMenuHasItsEntriesAndItsDefault) {
  HMENU menu = LoadMenu(nullptr, MAKEINTRESOURCE(202));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(LoadMenu(nullptr, "#202") != nullptr, true);  // the same resource by text
  EXPECT_EQ(LoadMenu(nullptr, MAKEINTRESOURCE(203)), nullptr);
  EXPECT_EQ(GetMenuItemCount(menu), 1);
  // An entry that opens a submenu has no command id, so the answer is -1, not 0, which is what a
  // separator gives.
  EXPECT_EQ(GetMenuItemID(menu, 0), static_cast<UINT>(-1));  // a submenu
  HMENU popup = GetSubMenu(menu, 0);
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(GetSubMenu(menu, 1), nullptr);

  struct Row {
    int position;
    UINT id;
    const char* text;
    UINT state;
  } rows[] = {{0, kOpen, "Open Player...", 0},
              {1, kShow, "Show Notifications", 0},
              {2, 0, "", MF_SEPARATOR},
              {3, kExit, "Exit", 0},
              {4, 0x8009, "Disabled", MF_GRAYED}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.position);
    EXPECT_EQ(GetMenuItemID(popup, row.position), row.id);
    char text[32];
    GetMenuString(popup, static_cast<UINT>(row.position), text, sizeof(text), MF_BYPOSITION);
    EXPECT_STREQ(text, row.text);
    EXPECT_EQ(GetMenuState(popup, static_cast<UINT>(row.position), MF_BYPOSITION), row.state);
  }
  // The second argument picks the form of the answer: TRUE gives a position, FALSE a command id.
  // Until a default is set, the answer is -1.
  EXPECT_EQ(GetMenuDefaultItem(popup, TRUE, 0), static_cast<UINT>(-1));
  EXPECT_TRUE(SetMenuDefaultItem(popup, 0, TRUE));
  EXPECT_EQ(GetMenuState(popup, kOpen, MF_BYCOMMAND), MF_DEFAULT);
  EXPECT_EQ(GetMenuState(menu, kOpen, MF_BYCOMMAND), MF_DEFAULT);  // found through the submenu
  EXPECT_EQ(GetMenuDefaultItem(popup, FALSE, 0), kOpen);
  EXPECT_FALSE(SetMenuDefaultItem(popup, 2, TRUE));  // a separator
  // Here the entry is named by its id, and the next line reads it back as a position: kExit sits
  // at 3.
  EXPECT_TRUE(SetMenuDefaultItem(popup, kExit, FALSE));
  EXPECT_EQ(GetMenuDefaultItem(popup, TRUE, 0), 3u);

  EXPECT_TRUE(DestroyMenu(menu));
  EXPECT_FALSE(IsMenu(popup));  // submenus go with their menu
}

TEST_F(MenuTest, TheHooksChoiceReachesTheOwnerAsACommand) {
  HMENU menu = LoadMenu(nullptr, MAKEINTRESOURCE(202));
  HMENU popup = GetSubMenu(menu, 0);
  SetMenuDefaultItem(popup, 0, TRUE);
  std::vector<std::string> shown;
  POINT at{};
  UINT defaultState = 0;
  // The hook captures this by reference, so the table below changes the hook's choice without
  // setting a new hook.
  UINT answer = kShow;
  SetMenuHook([&](const MenuTrackInfo& info) -> std::optional<UINT> {
    for (int i = 0; i < GetMenuItemCount(info.menu); ++i) {
      char text[32] = {};
      GetMenuString(info.menu, static_cast<UINT>(i), text, sizeof(text), MF_BYPOSITION);
      shown.push_back(text);
    }
    at = info.at;
    defaultState = GetMenuState(info.menu, 0, MF_BYPOSITION);
    return answer;
  });
  EXPECT_TRUE(TrackPopupMenu(popup, 0, 640, 1000, 0, m_hwnd, nullptr));
  EXPECT_EQ(shown, (std::vector<std::string>{"Open Player...", "Show Notifications", "", "Exit", "Disabled"}));
  EXPECT_EQ(at.x, 640);
  EXPECT_EQ(defaultState, MF_DEFAULT);
  EXPECT_TRUE(m_window.commands.empty());  // posted, as the menu closes
  DispatchAll();
  EXPECT_EQ(m_window.commands, std::vector<UINT>{kShow});

  // Without TPM_RETURNCMD the result is TRUE even when nothing was chosen; with it, the result is
  // the chosen id, or 0 for none. No row may post a command.
  struct Row {
    const char* name;
    UINT answer;
    UINT flags;
    BOOL result;
    size_t commands;
  } rows[] = {{"dismissed", 0, 0, TRUE, 0},
              {"a command not in the menu", 0x9999, 0, TRUE, 0},
              {"a grayed command", 0x8009, 0, TRUE, 0},
              {"returned, not posted", kExit, TPM_RETURNCMD, static_cast<BOOL>(kExit), 0},
              {"returned dismissal", 0x9999, TPM_RETURNCMD, 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    m_window.commands.clear();
    answer = row.answer;
    EXPECT_EQ(TrackPopupMenu(popup, row.flags, 0, 0, 0, m_hwnd, nullptr), row.result);
    DispatchAll();
    EXPECT_EQ(m_window.commands.size(), row.commands);
  }
  SetMenuHook(nullptr);
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 0, 0, 0, m_hwnd, nullptr), 0);  // nobody chooses
  EXPECT_FALSE(TrackPopupMenu(popup, 0, 0, 0, 0, nullptr, nullptr));
  DestroyMenu(menu);
}

TEST_F(MenuTest, MenusBuiltInCodeOwnTheirSubmenus) {
  HMENU bar = CreateMenu();
  HMENU popup = CreatePopupMenu();
  EXPECT_TRUE(AppendMenu(popup, MF_STRING, 7, "Seven"));
  EXPECT_TRUE(AppendMenu(popup, MF_SEPARATOR, 0, nullptr));
  EXPECT_TRUE(AppendMenu(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), "File"));
  // 0x1234 is not a menu handle, so the append is refused.
  EXPECT_FALSE(AppendMenu(bar, MF_POPUP, 0x1234, "Bad"));
  EXPECT_EQ(GetSubMenu(bar, 0), popup);
  char text[8];
  // Id 7 belongs to the popup, so the lookup goes down from the bar. The result, 5, is the length
  // of "Seven" without its terminator.
  EXPECT_EQ(GetMenuString(bar, 7, text, sizeof(text), MF_BYCOMMAND), 5);
  EXPECT_STREQ(text, "Seven");
  EXPECT_EQ(GetMenuState(bar, 99, MF_BYCOMMAND), static_cast<UINT>(-1));
  EXPECT_TRUE(DestroyMenu(bar));
  // The bar's destruction took the popup with it, so the test destroys only the bar.
  EXPECT_FALSE(IsMenu(popup));
}

}  // namespace

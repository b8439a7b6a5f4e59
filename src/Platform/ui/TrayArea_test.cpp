/*
 * Drives the process's one tray through Shell_NotifyIcon and checks what it keeps, what the owner
 * window receives and what a desktop shell is told. The fixture gives each test a real window and
 * icon and empties the shared tray before and after. Reset leaves the shell in place, so a test
 * that sets one must also take it away.
 */
#include "ui/TrayArea.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr UINT kCallback = 0x800A;
constexpr UINT kIconId = 202;

// Counts the taskbar announcements and keeps each click as an (icon id, mouse message) pair, in
// order of arrival.
class CTrayOwner : public CWindowObject {
 public:
  BOOL ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT&) override {
    // Registering the same name again returns the same number, so this matches the message the
    // tray broadcasts.
    if (message == RegisterWindowMessage(kTaskbarCreatedMessageName)) ++taskbarCreated;
    if (message == kCallback) clicks.push_back({static_cast<UINT>(wParam), static_cast<UINT>(lParam)});
    return FALSE;
  }
  int taskbarCreated = 0;
  std::vector<std::pair<UINT, UINT>> clicks;
};

class TrayAreaTest : public testing::Test {
 protected:
  void SetUp() override {
    CTrayArea::Get().Reset();
    m_hwnd = m_owner.Create(nullptr, RECT{0, 0, 10, 10}, "", WS_POPUP);
    m_icon = CreateIconFromImage(Pixel());
  }
  void TearDown() override {
    // The tray lets go of the icon handle before it is destroyed. Posted messages that no test
    // fetched are thrown away below so that the next test does not meet them.
    CTrayArea::Get().Reset();
    DestroyIcon(m_icon);
    DiscardThreadMessages();
  }
  static CImage Pixel() {
    CImage image;
    image.Create(16, 16);
    return image;
  }
  // Fills the callback, icon and tip whatever `flags` says, so a field that is not flagged still
  // carries a value the tray has to ignore.
  NOTIFYICONDATA Data(UINT flags, const char* tip = "Zembla Player") {
    NOTIFYICONDATA data;
    data.hWnd = m_hwnd;
    data.uID = kIconId;
    data.uFlags = flags;
    data.uCallbackMessage = kCallback;
    data.hIcon = m_icon;
    // Copies up to 127 bytes; the last byte stays the zero that NOTIFYICONDATA starts with, so the
    // tip is terminated.
    std::strncpy(data.szTip, tip, sizeof(data.szTip) - 1);
    return data;
  }
  CTrayOwner m_owner;
  HWND m_hwnd = nullptr;
  HICON m_icon = nullptr;
};

TEST_F(TrayAreaTest, AddFailReAddAndTaskbarRecreation) {
  CTrayArea& tray = CTrayArea::Get();
  // The rows share one tray and build on each other: each starts with the icons the row before
  // left, so their order matters.
  NOTIFYICONDATA data = Data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
  struct Row {
    const char* name;
    int failNext;   // adds told to fail first
    bool recreate;  // the taskbar restarts first
    DWORD message;
    BOOL result;
    size_t iconsAfter;
  } rows[] = {
      {"first add", 0, false, NIM_ADD, TRUE, 1},
      {"the same icon twice", 0, false, NIM_ADD, FALSE, 1},
      {"taskbar re-created", 0, true, NIM_DELETE, FALSE, 0},
      {"add while the shell fails", 1, false, NIM_ADD, FALSE, 0},
      {"the retry", 0, false, NIM_ADD, TRUE, 1},
      {"modify", 0, false, NIM_MODIFY, TRUE, 1},
      {"delete", 0, false, NIM_DELETE, TRUE, 0},
      {"delete again", 0, false, NIM_DELETE, FALSE, 0},
      {"modify a missing icon", 0, false, NIM_MODIFY, FALSE, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.failNext) tray.FailNextAdds(row.failNext);
    if (row.recreate) {
      // Compared with the count before, not with a fixed number, so the check holds wherever the
      // row stands in the table.
      const int before = m_owner.taskbarCreated;
      tray.RecreateTaskbar();
      EXPECT_EQ(m_owner.taskbarCreated, before + 1);  // sent: the window is on this thread
    }
    EXPECT_EQ(Shell_NotifyIcon(row.message, &data), row.result);
    EXPECT_EQ(tray.GetIcons().size(), row.iconsAfter);
  }
  // The last row left the tray empty with no failures pending, so the refusal below can only come
  // from the missing window.
  DestroyWindow(m_hwnd);
  EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &data));  // no window, no icon
}

TEST_F(TrayAreaTest, OnlyTheFlaggedFieldsAreTakenAndTheTipStopsAt127Bytes) {
  const std::string longTip(200, 't');
  NOTIFYICONDATA data = Data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
  std::memset(data.szTip, 't', sizeof(data.szTip));  // no terminator at all
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &data));
  CTrayArea::SIcon icon;
  ASSERT_TRUE(CTrayArea::Get().FindIcon(m_hwnd, kIconId, &icon));
  // All 128 bytes are 't', and the tray reads no further than 127 of them.
  EXPECT_EQ(icon.tip, longTip.substr(0, 127));
  EXPECT_EQ(icon.icon, m_icon);
  EXPECT_EQ(icon.callbackMessage, kCallback);
  EXPECT_FALSE(icon.hidden);

  // The new tip and the null icon below are not flagged, so the modify must leave both stored
  // values alone while it takes the state and the balloon.
  NOTIFYICONDATA change = Data(NIF_STATE | NIF_INFO, "ignored without NIF_TIP");
  change.dwState = NIS_HIDDEN;
  change.dwStateMask = NIS_HIDDEN;
  std::strcpy(change.szInfo, "New photo");
  std::strcpy(change.szInfoTitle, "Holidays");
  change.uTimeout = 10000;
  change.hIcon = nullptr;
  ASSERT_TRUE(Shell_NotifyIcon(NIM_MODIFY, &change));
  ASSERT_TRUE(CTrayArea::Get().FindIcon(m_hwnd, kIconId, &icon));
  EXPECT_TRUE(icon.hidden);
  EXPECT_EQ(icon.tip, longTip.substr(0, 127));
  EXPECT_EQ(icon.icon, m_icon);
  EXPECT_EQ(icon.balloonText, "New photo");
  EXPECT_EQ(icon.balloonTitle, "Holidays");
  EXPECT_EQ(icon.balloonTimeout, 10000u);
}

TEST_F(TrayAreaTest, ClicksArriveAsTheCallbackMessageOfAShownIcon) {
  NOTIFYICONDATA data = Data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &data));
  CTrayArea& tray = CTrayArea::Get();
  EXPECT_TRUE(tray.ClickIcon(m_hwnd, kIconId, WM_RBUTTONUP));
  EXPECT_TRUE(tray.ClickIcon(m_hwnd, kIconId, WM_LBUTTONDBLCLK));
  // No icon with id 7 was added, so nothing is posted for it.
  EXPECT_FALSE(tray.ClickIcon(m_hwnd, 7, WM_RBUTTONUP));
  EXPECT_TRUE(m_owner.clicks.empty());  // posted, as the shell does
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  EXPECT_EQ(m_owner.clicks, (std::vector<std::pair<UINT, UINT>>{{kIconId, WM_RBUTTONUP}, {kIconId, WM_LBUTTONDBLCLK}}));

  // NIF_STATE alone keeps the callback message, so the click below fails because the icon is
  // hidden and not for want of a callback.
  NOTIFYICONDATA hide = Data(NIF_STATE);
  hide.dwState = NIS_HIDDEN;
  hide.dwStateMask = NIS_HIDDEN;
  Shell_NotifyIcon(NIM_MODIFY, &hide);
  EXPECT_FALSE(tray.ClickIcon(m_hwnd, kIconId, WM_RBUTTONUP));
}

// A desktop shell that records what it hears and refuses adds while told to.
class CRecordingShell : public ITrayShell {
 public:
  // Writes the add down before answering, so refused adds show in `heard` too.
  bool AddIcon(const CTrayArea::SIcon& icon) override {
    heard.push_back("add " + icon.tip);
    return accepting;
  }
  void ModifyIcon(const CTrayArea::SIcon& icon) override { heard.push_back("modify " + icon.tip); }
  void DeleteIcon(HWND, UINT id) override { heard.push_back("delete " + std::to_string(id)); }
  bool accepting = true;
  std::vector<std::string> heard;
};

TEST_F(TrayAreaTest, AShellHearsEveryChangeAndARefusedAddKeepsNoIcon) {
  CTrayArea& tray = CTrayArea::Get();
  // The test keeps its own reference, so the record can still be read after the tray has dropped
  // the shell.
  auto shell = std::make_shared<CRecordingShell>();
  tray.SetShell(shell);
  NOTIFYICONDATA data = Data(NIF_MESSAGE | NIF_ICON | NIF_TIP);

  shell->accepting = false;
  EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &data));
  EXPECT_TRUE(tray.GetIcons().empty());
  shell->accepting = true;
  EXPECT_TRUE(Shell_NotifyIcon(NIM_ADD, &data));
  NOTIFYICONDATA tip = Data(NIF_TIP, "Two new photos");
  EXPECT_TRUE(Shell_NotifyIcon(NIM_MODIFY, &tip));
  // The tray holds one icon here, and forgetting it is what gives the shell its single "delete
  // 202".
  tray.RecreateTaskbar();
  EXPECT_TRUE(tray.GetIcons().empty());
  EXPECT_FALSE(Shell_NotifyIcon(NIM_DELETE, &data));  // the shell is not told of what the tray does not hold
  tray.FailNextAdds(1);
  EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &data));  // failed before the shell is asked
  // From here the tray works alone: the add below succeeds without the shell hearing of it.
  tray.SetShell(nullptr);
  EXPECT_TRUE(Shell_NotifyIcon(NIM_ADD, &data));

  // Two adds are listed because the refused one was asked as well. The delete of a missing icon,
  // the add told to fail and the add after the shell was removed leave no entry.
  EXPECT_EQ(shell->heard, (std::vector<std::string>{"add Zembla Player", "add Zembla Player", "modify Two new photos",
                                                    "delete 202"}));
}

}  // namespace

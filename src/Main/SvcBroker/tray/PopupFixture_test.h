// Test fixture for the notification popup: the stores' world with the popup's
// window created on the headless window layer, a message-box hook that
// records every box's text (and checks its caption and owner), and the
// gestures a person makes on the news list.
//
// The test thread only.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "stores/StoreFixture_test.h"
#include "tray/NotificationPopup.h"
#include "tray/TrayResources.h"
#include "ui/Desktop.h"
#include "ui/ListBox.h"
#include "ui/MessageBox.h"
#include "ui/TrayArea.h"
#include "ui/WindowAttributes.h"

namespace zbtest {

// Runs what is queued for the thread.
inline void PumpMessages() {
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
}

class PopupFixture : public StoreFixture {
 protected:
  void SetUp() override {
    CTrayArea::Get().Reset();
    CDesktop::Get().Reset();
    SetMessageBoxHook([this](const MessageBoxInfo& box) -> std::optional<int> {
      EXPECT_EQ(box.caption, "Zembla Player Notification");
      EXPECT_EQ(box.owner, m_popup.GetHwnd());
      boxes.push_back(box.text);
      return IDOK;
    });
    m_popup.SetFlashPauseForTesting(0);
    ASSERT_TRUE(m_popup.CreatePopupWindow());
    m_hwnd = m_popup.GetHwnd();
    m_list = GetDlgItem(m_hwnd, IDC_NEWS_LIST);
  }
  void TearDown() override {
    m_popup.DestroyPopupWindow();
    SetMessageBoxHook(nullptr);
    DiscardThreadMessages();
    CTrayArea::Get().Reset();
    CDesktop::Get().Reset();
  }

  // A person double-clicks entry `index` of the list.
  void DoubleClickEntry(int index) {
    RECT entry{};
    ASSERT_EQ(SendMessage(m_list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&entry)),
              LB_OKAY);
    SendMessage(m_list, WM_LBUTTONDBLCLK, 0, MAKELPARAM(entry.left + 40, entry.top + 5));
    PumpMessages();
  }

  std::vector<std::string> boxes;
  int exits = 0;
  CNotificationPopup m_popup{nullptr, [this] { ++exits; }};
  HWND m_hwnd = nullptr;
  HWND m_list = nullptr;
};

}  // namespace zbtest

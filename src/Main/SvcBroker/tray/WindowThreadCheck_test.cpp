#include "tray/WindowThreadCheck.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(WindowThreadCheckTest, OnlyTheWindowsOwnThreadPassesWhileTheWindowExists) {
  const HWND window = CreateWindowEx(0, "Static", "", WS_POPUP, 0, 0, 10, 10, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(window, nullptr);

  bool elsewhere = true;
  bool elsewhereWithoutWindow = false;
  std::thread other([&] {
    elsewhere = IsOnWindowThread(window);
    elsewhereWithoutWindow = IsOnWindowThread(nullptr);
  });
  other.join();

  EXPECT_TRUE(IsOnWindowThread(window));
  EXPECT_FALSE(elsewhere) << "another thread reaches the window";
  // No window yet, or none any more: there is no thread to hold a call to.
  EXPECT_TRUE(elsewhereWithoutWindow);
  ASSERT_TRUE(DestroyWindow(window));
  EXPECT_TRUE(IsOnWindowThread(window));
}

}  // namespace

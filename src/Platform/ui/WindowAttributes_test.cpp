/*
 * Exercises class registration, top-level lookup, child enumeration, dialog item lookup, text and
 * window longs on one small tree: a popup with two children and one grandchild. The steps share
 * that tree and build on each other, so their order matters. The class is unregistered at the end
 * because the class table outlives the test.
 */
#include "ui/WindowAttributes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/WindowClass.h"

namespace {

TEST(WindowAttributesTest, ClassesNamesTextsAndLongsAreKept) {
  WNDCLASS shellClass;
  shellClass.lpszClassName = "ZbShellLike";
  ASSERT_NE(RegisterClass(&shellClass), 0);
  EXPECT_EQ(RegisterClass(&shellClass), 0);  // taken
  WNDCLASS controlName;
  controlName.lpszClassName = "listbox";
  EXPECT_EQ(RegisterClass(&controlName), 0);  // a control's name, in any case

  const HWND shell = CreateWindowEx(0, "zbshelllike", "Tray", WS_POPUP, 0, 0, 10, 10, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(shell, nullptr);
  const HWND first = CreateWindowEx(0, "Static", "one", WS_CHILD, 0, 0, 5, 5, shell, 11, nullptr, nullptr);
  const HWND inner = CreateWindowEx(0, "Button", "inner", WS_CHILD, 0, 0, 5, 5, first, 13, nullptr, nullptr);
  const HWND second = CreateWindowEx(0, "ListBox", "", WS_CHILD, 0, 0, 5, 5, shell, 12, nullptr, nullptr);

  // Eight bytes hold seven characters and the terminator, so the eleven-letter name comes back as
  // "ZbShell". Its capitals are those of the registration, not those passed to CreateWindowEx.
  char name[8];
  EXPECT_EQ(GetClassName(shell, name, sizeof(name)), 7);  // cut to the buffer
  EXPECT_STREQ(name, "ZbShell");
  GetClassName(first, name, sizeof(name));
  EXPECT_STREQ(name, "Static");

  EXPECT_EQ(FindWindow("ZBSHELLLIKE", nullptr), shell);
  EXPECT_EQ(FindWindow(nullptr, "Tray"), shell);
  EXPECT_EQ(FindWindow("ZbShellLike", "Other"), nullptr);
  EXPECT_EQ(FindWindow("Static", nullptr), nullptr);  // children are not top-level windows

  std::vector<HWND> seen;
  EnumChildWindows(
      shell,
      [](HWND hwnd, LPARAM list) {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&seen));
  // Descendants count, not just direct children: the grandchild is listed, and after its parent.
  EXPECT_EQ(seen, (std::vector<HWND>{first, inner, second}));
  seen.clear();
  EnumChildWindows(
      shell,
      [](HWND hwnd, LPARAM list) {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
        // FALSE ends the walk, so just one of the three handles is collected.
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&seen));
  EXPECT_EQ(seen.size(), 1u);

  EXPECT_EQ(GetDlgItem(shell, 12), second);
  EXPECT_EQ(GetDlgItem(shell, 13), nullptr);  // not a direct child
  EXPECT_EQ(GetDlgCtrlID(inner), 13);

  EXPECT_TRUE(SetWindowText(first, "renamed"));
  char text[32];
  EXPECT_EQ(GetWindowText(first, text, sizeof(text)), 7);
  EXPECT_STREQ(text, "renamed");
  EXPECT_EQ(GetWindowTextLength(first), 7);

  const LONG style = GetWindowLong(first, GWL_STYLE);
  EXPECT_TRUE(style & static_cast<LONG>(WS_CHILD));
  // The return value is the style that was replaced; the next read shows the added bit.
  EXPECT_EQ(SetWindowLong(first, GWL_STYLE, style | 0x100), style);
  EXPECT_EQ(GetWindowLong(first, GWL_STYLE), style | 0x100);
  SetWindowLongPtr(first, GWLP_USERDATA, 77);
  EXPECT_EQ(GetWindowLongPtr(first, GWLP_USERDATA), 77);

  EXPECT_TRUE(DestroyWindow(shell));
  // Destroying the popup takes the whole subtree with it, down to the grandchild.
  EXPECT_FALSE(IsWindow(inner));
  EXPECT_TRUE(UnregisterClass("ZbShellLike", nullptr));
}

}  // namespace

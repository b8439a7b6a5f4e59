/*
 * Checks dialogs from creation to pixels, using one news dialog description and an object that
 * records what it is sent. The first test covers message order, geometry, font and closing, the
 * second a creation that fails halfway, and the third paints the dialog, saves it as PNG and
 * probes the picture. Expected coordinates are the description's units converted at 6 x 13 and
 * rounded down. The dialog objects live on the stack, so tests that make a window destroy it
 * before they return.
 */
#include "ui/Dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "PixelProbe.h"
#include "ui/Button.h"
#include "ui/HyperLink.h"
#include "ui/ListBox.h"
#include "ui/Paint.h"
#include "ui/Reflection.h"
#include "ui/Static.h"
#include "ui/TextDrawing.h"
#include "ui/WindowAttributes.h"
#include "ui/WindowGeometry.h"
#include "ui/WindowState.h"

namespace {

using zbtest::AllNear;
using zbtest::Rgb;

constexpr int kList = 1187;
constexpr int kPicture = 1188;
constexpr int kLink = 201;

// A news dialog laid out like the tray's popup.
DialogTemplate NewsDialog() {
  // WS_VISIBLE is left out of the dialog's own style, so it is made hidden unless a test adds the
  // flag. The list comes first among the items with WS_TABSTOP, which makes it the expected focus
  // window.
  DialogTemplate description;
  description.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;
  description.exStyle = WS_EX_APPWINDOW;
  description.caption = "Messages";
  description.fontFace = "MS Shell Dlg";
  description.pointSize = 8;
  description.cx = 453;
  description.cy = 162;
  const DWORD visible = WS_VISIBLE;
  description.items = {
      {"ListBox", "", kList, 7, 7, 293, 128,
       visible | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_OWNERDRAWFIXED | LBS_NOINTEGRALHEIGHT},
      {"Button", " Sponsored by ", -1, 306, 7, 140, 127, visible | BS_GROUPBOX},
      {"Static", "Double click to see details.", -1, 7, 140, 85, 8, visible | SS_LEFT | WS_GROUP},
      {"Button", "Close", IDCANCEL, 396, 141, 50, 14, visible | WS_TABSTOP},
      {"Static", "", kPicture, 314, 20, 125, 96, visible | SS_BLACKRECT},
      {"Static", "Click Here", kLink, 358, 119, 36, 8, visible | SS_CENTER | WS_GROUP},
  };
  return description;
}

// Records the order of its first messages and draws the list's entries.
class CNewsDialog : public CWindowObject {
 public:
  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    // Both vectors grow together: entry n of listExisted tells whether the list was there when
    // message n of seen arrived. Apart from WM_INITDIALOG these messages still return FALSE and go
    // on to default handling.
    if (message == WM_SIZE || message == WM_MOVE || message == WM_SETFONT || message == WM_INITDIALOG) {
      seen.push_back(message);
      listExisted.push_back(GetDlgItem(hwnd, kList) != nullptr);
    }
    if (message == WM_INITDIALOG) {
      focus = reinterpret_cast<HWND>(wParam);
      initParam = lParam;
      result = 0;
      return TRUE;
    }
    // A command without a control handle is not recorded. The close box passes this test because
    // the description has a control with the id IDCANCEL.
    if (message == WM_COMMAND && lParam) {
      commands.push_back(LOWORD(wParam));
      result = 0;
      return TRUE;
    }
    if (message == WM_DRAWITEM) {
      const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      SetBkColor(draw->hDC, draw->itemID % 2 ? RGB(235, 243, 254) : RGB(244, 250, 255));
      // With no text and ETO_OPAQUE this fills the entry's rectangle with the background colour
      // just set, which the pixel probes later look for.
      ExtTextOut(draw->hDC, 0, 0, ETO_OPAQUE, &draw->rcItem, nullptr, 0, nullptr);
      RECT text = draw->rcItem;
      // Leaves 31 pixels of plain background at the left, so a probe there meets no glyphs.
      text.left += 31;
      DrawText(draw->hDC, "A new photo in \"Holidays\"", -1, &text,
               DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
      result = TRUE;
      return TRUE;
    }
    return FALSE;
  }
  std::vector<UINT> seen;
  std::vector<bool> listExisted;
  std::vector<WORD> commands;
  HWND focus = nullptr;
  LPARAM initParam = 0;
};

bool Same(const RECT& a, const RECT& b) { return EqualRect(&a, &b) != FALSE; }

TEST(DialogTest, ItsWindowComesFirstThenTheFontThenTheControlsThenInitialisation) {
  CNewsDialog dialog;
  const HWND hwnd = CreateDialogIndirectParam(NewsDialog(), nullptr, &dialog, 42);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(dialog.seen, (std::vector<UINT>{WM_SIZE, WM_MOVE, WM_SETFONT, WM_INITDIALOG}));
  EXPECT_EQ(dialog.listExisted, (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(dialog.focus, GetDlgItem(hwnd, kList));
  EXPECT_EQ(dialog.initParam, 42);
  EXPECT_FALSE(IsWindowVisible(hwnd));  // no WS_VISIBLE in the description

  // Dialog units: 6 x 13 base units.
  RECT rect;
  GetClientRect(hwnd, &rect);
  // 453 x 6 / 4 = 679.5 and 162 x 13 / 8 = 263.25, both rounded down.
  EXPECT_TRUE(Same(rect, RECT{0, 0, 679, 263}));
  GetWindowRect(GetDlgItem(hwnd, kList), &rect);
  EXPECT_TRUE(Same(rect, RECT{10, 11, 450, 219}));
  RECT units{396, 141, 446, 155};
  // The units are the Close button's edges: 396 + 50 = 446 and 141 + 14 = 155. Creation and
  // MapDialogRect must round alike for the two rectangles to match.
  MapDialogRect(hwnd, &units);
  GetWindowRect(GetDlgItem(hwnd, IDCANCEL), &rect);
  EXPECT_TRUE(Same(rect, units));

  char name[16];
  GetClassName(hwnd, name, sizeof(name));
  EXPECT_STREQ(name, "#32770");
  GetWindowText(hwnd, name, sizeof(name));
  EXPECT_STREQ(name, "Messages");
  LOGFONT font;
  // Asks the list rather than the dialog, which shows that the font reached the controls.
  GetObject(reinterpret_cast<HGDIOBJ>(SendMessage(GetDlgItem(hwnd, kList), WM_GETFONT, 0, 0)), sizeof(font), &font);
  EXPECT_EQ(font.lfHeight, -11);  // 8 points at 96 dpi
  EXPECT_STREQ(font.lfFaceName, "MS Shell Dlg");

  // The close box and the Close button both come as IDCANCEL.
  SendMessage(hwnd, WM_CLOSE, 0, 0);
  SendMessage(GetDlgItem(hwnd, IDCANCEL), BM_CLICK, 0, 0);
  EXPECT_EQ(dialog.commands, (std::vector<WORD>{IDCANCEL, IDCANCEL}));
  // Both commands were handled without destroying the dialog, so it must still exist here.
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_TRUE(DestroyWindow(hwnd));
}

TEST(DialogTest, AnUnknownControlClassLeavesNothingBehind) {
  DialogTemplate description = NewsDialog();
  description.caption = "Broken";
  // The bad item is last, so six controls already exist when creation fails and have to go with
  // the dialog.
  description.items.push_back({"NoSuchControl", "", 5, 0, 0, 10, 10, WS_VISIBLE});
  CNewsDialog dialog;
  EXPECT_EQ(CreateDialogIndirectParam(description, nullptr, &dialog, 0), nullptr);
  // The caption is changed to one the other tests do not use, so a match could not be their
  // window.
  EXPECT_EQ(FindWindow("#32770", "Broken"), nullptr);
  EXPECT_EQ(dialog.GetHwnd(), nullptr);
  EXPECT_EQ(CreateDialogIndirectParam(description, nullptr, nullptr, 0), nullptr);
}

TEST(DialogTest, TheShownDialogDrawsEveryControlAndSavesAsPng) {
  CNewsDialog dialog;
  DialogTemplate description = NewsDialog();
  description.style |= WS_VISIBLE;
  const HWND hwnd = CreateDialogIndirectParam(description, nullptr, &dialog, 0);
  ASSERT_TRUE(hwnd && IsWindowVisible(hwnd));
  const HWND list = GetDlgItem(hwnd, kList);
  SendMessage(list, LB_SETITEMHEIGHT, 0, 36);
  // Eight entries of 36 pixels need 288, more than the list's height of 208, so the scroll bar has
  // something to scroll.
  for (int i = 0; i < 8; ++i) SendMessage(list, LB_INSERTSTRING, 0, i + 1);
  CHyperLink link;
  ASSERT_TRUE(link.SubclassWindow(GetDlgItem(hwnd, kLink)));
  link.SetHyperLink("https://ads.example.com/");
  // Paints now; the saved picture would otherwise depend on when the pending paint is handled.
  ASSERT_TRUE(UpdateWindow(hwnd));

  const std::string path = std::string(std::getenv("TMPDIR")) + "/news-dialog.png";
  ASSERT_TRUE(SaveWindowPng(hwnd, path.c_str()));
  CImage image;
  ASSERT_TRUE(image.Load(path.c_str()));
  ASSERT_EQ(image.GetWidth(), 679);
  ASSERT_EQ(image.GetHeight(), 263);

  const Rgb face{240, 240, 240};
  EXPECT_TRUE(AllNear(image, {0, 0, 679, 10}, face));                          // the dialog's face
  EXPECT_TRUE(AllNear(image, {10, 11, 450, 12}, {160, 160, 160}));             // the list's border
  EXPECT_TRUE(AllNear(image, {11, 12, 40, 47}, {244, 250, 255}));              // entry 0, before its text
  // Inside the one-pixel border the entries start at y 12 and are 36 high, so entry 1 starts at
  // 48.
  EXPECT_TRUE(AllNear(image, {11, 48, 40, 83}, {235, 243, 254}));              // entry 1
  // Text is checked by a count of differing pixels, since glyph shapes depend on the fonts the
  // machine has. It starts at x 11 + 31 = 42.
  EXPECT_GT(zbtest::CountInk(image, {42, 12, 432, 47}, {244, 250, 255}), 50);  // entry 0's text
  EXPECT_TRUE(AllNear(image, {433, 150, 449, 200}, {205, 205, 205}));          // the scroll bar's track
  EXPECT_GT(zbtest::CountInk(image, {433, 203, 449, 218}, face), 10);          // its down arrow
  EXPECT_TRUE(AllNear(image, {471, 32, 658, 188}, {100, 100, 100}));           // the picture's black rectangle
  EXPECT_TRUE(AllNear(image, {459, 50, 460, 180}, {160, 160, 160}));           // the group box's left edge
  EXPECT_TRUE(AllNear(image, {594, 229, 669, 230}, {105, 105, 105}));          // the Close button's frame
  EXPECT_GT(zbtest::CountInk(image, {10, 227, 137, 240}, face), 30);           // "Double click to see details."
  // The link's box is units 358 to 394 across, so 537 to 591 in pixels; strong blue with little
  // red counts as link colour.
  EXPECT_GT(zbtest::CountPixels(image, {537, 193, 591, 206}, [](const Rgb& p) { return p.b > 150 && p.r < 120; }),
            10);  // the link
  // The window goes while the link and dialog objects attached to it are still alive.
  DestroyWindow(hwnd);
}

}  // namespace

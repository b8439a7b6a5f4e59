/*
 * Drives the list box through window messages alone and checks its replies, the WM_COMMAND codes
 * its parent receives and the pixels it paints. In the fixture, a draw request goes from the list
 * to CParent, which reflects it to COwnerDraw, the subclass that fills the entry with a flat
 * colour. The fixture's sizes make exactly three entries fit, so the tests can step across the
 * point where scrolling starts. The last test builds a plain list that draws its own texts.
 */
#include "ui/ListBox.h"

#include <gtest/gtest.h>

#include <vector>

#include "PixelProbe.h"
#include "ui/Paint.h"
#include "ui/Reflection.h"
#include "ui/TextDrawing.h"
#include "ui/WindowGeometry.h"

namespace {

using zbtest::AllNear;
using zbtest::Rgb;

constexpr int kListId = 1187;
// Without LBS_HASSTRINGS an owner-drawn list keeps only item data, so LB_INSERTSTRING's lParam is
// stored as a number and LB_GETTEXTLEN fails.
constexpr DWORD kOwnerDrawn =
    WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | LBS_NOTIFY | LBS_OWNERDRAWFIXED | LBS_NOINTEGRALHEIGHT;

// A parent that reflects its controls' notifications and records commands.
class CParent : public CWindowObject {
 public:
  // Commands are recorded before reflection, so the tests see them in the order the list sent
  // them, whether or not a control handles them.
  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    if (message == WM_COMMAND) commands.push_back(static_cast<UINT>(wParam));
    BOOL handled = FALSE;
    result = ReflectNotifications(hwnd, message, wParam, lParam, handled);
    return handled;
  }
  std::vector<UINT> commands;
};

// Draws each entry in its own colour: even and odd backgrounds, or the
// selection colour.
class COwnerDraw : public CWindowObject {
 public:
  // Leaving every other message unhandled lets the list box keep its own behaviour under the
  // subclass. The struct is stored by value because lParam's pointer is good only during the
  // message.
  BOOL ProcessWindowMessage(HWND, UINT message, WPARAM, LPARAM lParam, LRESULT& result) override {
    if (message != OCM_DRAWITEM) return FALSE;
    const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    drawn.push_back(*draw);
    // Selection is tested before parity: entry 2, when selected, gets the highlight and not the
    // even colour.
    const COLORREF color = (draw->itemState & ODS_SELECTED) ? GetSysColor(COLOR_HIGHLIGHT)
                           : draw->itemID % 2 == 0          ? RGB(244, 250, 255)
                                                            : RGB(235, 243, 254);
    SetBkColor(draw->hDC, color);
    // With ETO_OPAQUE and no text, this only fills the rectangle with the background colour set
    // above.
    ExtTextOut(draw->hDC, 0, 0, ETO_OPAQUE, &draw->rcItem, nullptr, 0, nullptr);
    result = TRUE;
    return TRUE;
  }
  std::vector<DRAWITEMSTRUCT> drawn;
};

class ListBoxTest : public testing::Test {
 protected:
  void SetUp() override {
    m_parentHwnd = m_parent.Create(nullptr, RECT{0, 0, 300, 240}, "", WS_POPUP | WS_VISIBLE);
    m_list = CreateWindowEx(0, "ListBox", "", kOwnerDrawn, 10, 10, 200, 110, m_parentHwnd, kListId, nullptr, nullptr);
    ASSERT_NE(m_list, nullptr);
    ASSERT_TRUE(m_draw.SubclassWindow(m_list));
    // The border takes one pixel a side, so the client area is 198 x 108, and 3 x 36 = 108 fills
    // it exactly.
    SendMessage(m_list, LB_SETITEMHEIGHT, 0, 36);
  }
  void TearDown() override { DiscardThreadMessages(); }
  // Index -1 appends. Data restarts at 1000 on each call, so Add(3) followed by Add(1) gives the
  // fourth entry 1000 again.
  void Add(int count) {
    for (int i = 0; i < count; ++i) SendMessage(m_list, LB_INSERTSTRING, static_cast<WPARAM>(-1), 1000 + i);
  }
  RECT ItemRect(int index) {
    RECT rect{};
    SendMessage(m_list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&rect));
    return rect;
  }
  CParent m_parent;
  HWND m_parentHwnd = nullptr;
  HWND m_list = nullptr;
  COwnerDraw m_draw;
};

TEST_F(ListBoxTest, EntriesSelectionAndDataMoveTogether) {
  EXPECT_EQ(SendMessage(m_list, LB_INSERTSTRING, 0, 11), 0);
  EXPECT_EQ(SendMessage(m_list, LB_INSERTSTRING, 0, 22), 0);  // newest first
  EXPECT_EQ(SendMessage(m_list, LB_SETCURSEL, 1, 0), 1);
  EXPECT_EQ(SendMessage(m_list, LB_INSERTSTRING, 0, 33), 0);
  EXPECT_EQ(SendMessage(m_list, LB_GETCURSEL, 0, 0), 2);  // the selection moves with its entry
  EXPECT_EQ(SendMessage(m_list, LB_GETITEMDATA, 2, 0), 11);
  EXPECT_EQ(SendMessage(m_list, LB_GETCOUNT, 0, 0), 3);

  // The rows run in order on one list and depend on what earlier rows left. They start from 33,
  // 22, 11 with entry 2 selected; deleting entry 0 moves the selection to 1, and deleting that
  // entry clears it.
  struct Row {
    const char* name;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT expected;
  } rows[] = {
      {"insert past the end", LB_INSERTSTRING, 9, 1, LB_ERR},
      {"data of a missing entry", LB_GETITEMDATA, 3, 0, LB_ERR},
      {"set data", LB_SETITEMDATA, 1, 99, TRUE},
      {"read it back", LB_GETITEMDATA, 1, 0, 99},
      {"strings of a list without them", LB_GETTEXTLEN, 0, 0, LB_ERR},
      {"select a missing entry", LB_SETCURSEL, 5, 0, LB_ERR},
      {"height over a byte", LB_SETITEMHEIGHT, 0, 300, LB_ERR},
      {"height", LB_GETITEMHEIGHT, 0, 0, 36},
      {"delete the first", LB_DELETESTRING, 0, 0, 2},
      {"the selection followed", LB_GETCURSEL, 0, 0, 1},
      {"delete the selected", LB_DELETESTRING, 1, 0, 1},
      {"no selection left", LB_GETCURSEL, 0, 0, LB_ERR},
      {"delete a missing entry", LB_DELETESTRING, 4, 0, LB_ERR},
      {"clearing the selection answers LB_ERR", LB_SETCURSEL, static_cast<WPARAM>(-1), 0, LB_ERR},
      {"reset", LB_RESETCONTENT, 0, 0, 0},
      {"empty", LB_GETCOUNT, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(SendMessage(m_list, row.message, row.wParam, row.lParam), row.expected);
  }
}

TEST_F(ListBoxTest, OwnerDrawnEntriesAreDrawnByTheSubclassThroughTheParent) {
  Add(3);
  SendMessage(m_list, LB_SETCURSEL, 2, 0);
  // Painting happens here, and the count of three below also proves that neither the inserts nor
  // the selection drew anything earlier.
  ASSERT_TRUE(UpdateWindow(m_parentHwnd));
  ASSERT_EQ(m_draw.drawn.size(), 3u);
  const DRAWITEMSTRUCT& last = m_draw.drawn.back();
  EXPECT_EQ(last.CtlType, ODT_LISTBOX);
  EXPECT_EQ(last.CtlID, static_cast<UINT>(kListId));
  EXPECT_EQ(last.itemID, 2u);
  EXPECT_EQ(last.itemData, 1002u);
  EXPECT_EQ(last.itemState & ODS_SELECTED, ODS_SELECTED);
  EXPECT_EQ(last.hwndItem, m_list);

  CImage image;
  ASSERT_TRUE(CaptureWindow(m_list, &image));
  EXPECT_EQ(image.GetWidth(), 198);  // inside the border; all three fit, so no scroll bar
  // Each entry is a band 36 pixels high: even, odd, then the selected one in the highlight colour.
  EXPECT_TRUE(AllNear(image, {0, 0, 198, 36}, {244, 250, 255}));
  EXPECT_TRUE(AllNear(image, {0, 36, 198, 72}, {235, 243, 254}));
  EXPECT_TRUE(AllNear(image, {0, 72, 198, 108}, {38, 105, 196}));
}

TEST_F(ListBoxTest, AScrollBarAppearsWhenEntriesOverflowAndTheSelectionStaysInView) {
  Add(3);
  EXPECT_EQ(ItemRect(0).right, 198);
  Add(1);  // 4 x 36 no longer fits in 108
  // Four entries need 144 pixels, so the bar appears and takes 17 from the width.
  EXPECT_EQ(ItemRect(0).right, 198 - 17);
  EXPECT_EQ(SendMessage(m_list, LB_SETCURSEL, 3, 0), 3);
  // Three entries are visible, so showing entry 3 needs entry 1 at the top; its own top is then (3
  // - 1) x 36 = 72.
  EXPECT_EQ(SendMessage(m_list, LB_GETTOPINDEX, 0, 0), 1);
  EXPECT_EQ(ItemRect(3).top, 72);
  SendMessage(m_list, LB_RESETCONTENT, 0, 0);
  Add(1);
  EXPECT_EQ(ItemRect(0).right, 198);
}

TEST_F(ListBoxTest, ClicksSelectAndADoubleClickNotifiesTheParent) {
  Add(3);
  // y = 46 falls in entry 1 (36 to 71). This single message must both select and report, with
  // LBN_SELCHANGE first.
  SendMessage(m_list, WM_LBUTTONDBLCLK, 0, MAKELPARAM(50, 36 + 10));
  EXPECT_EQ(SendMessage(m_list, LB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(m_parent.commands, (std::vector<UINT>{static_cast<UINT>(MAKEWPARAM(kListId, LBN_SELCHANGE)),
                                                  static_cast<UINT>(MAKEWPARAM(kListId, LBN_DBLCLK))}));
  m_parent.commands.clear();
  SendMessage(m_list, WM_LBUTTONDBLCLK, 0, MAKELPARAM(50, 36 * 3 + 1));  // below the last entry
  EXPECT_TRUE(m_parent.commands.empty());
  // 80 / 36 gives entry 2; a high word of 0 means the point lies on an entry.
  EXPECT_EQ(SendMessage(m_list, LB_ITEMFROMPOINT, 0, MAKELPARAM(5, 80)), MAKELPARAM(2, 0));
}

TEST(ListBoxStringsTest, AListWithStringsDrawsItsTextsAndItsSelection) {
  CParent parent;
  const HWND parentHwnd = parent.Create(nullptr, RECT{0, 0, 200, 100}, "", WS_POPUP | WS_VISIBLE);
  // No owner-draw style is given, so the list stores texts even without LBS_HASSTRINGS. It has no
  // border either, so its client area is the full 200 x 100.
  const HWND list =
      CreateWindowEx(0, "ListBox", "", WS_CHILD | WS_VISIBLE, 0, 0, 200, 100, parentHwnd, 5, nullptr, nullptr);
  SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("First entry"));
  SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Second"));
  SendMessage(list, LB_SETCURSEL, 1, 0);
  char text[32];
  EXPECT_EQ(SendMessage(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(text)), 11);
  EXPECT_STREQ(text, "First entry");
  UpdateWindow(parentHwnd);
  CImage image;
  ASSERT_TRUE(CaptureWindow(list, &image));
  // This test sets no height, so it asks for the one in use and places the bands below by it.
  const int height = static_cast<int>(SendMessage(list, LB_GETITEMHEIGHT, 0, 0));
  EXPECT_GT(zbtest::CountInk(image, {0, 0, 200, height}, {255, 255, 255}), 20);  // dark text on white
  // The text covers part of the selected band, so only more than half of its pixels must have the
  // highlight colour.
  EXPECT_GT(zbtest::CountPixels(image, {0, height, 200, 2 * height},
                                [](const Rgb& p) {
                                  return zbtest::Near(p, {38, 105, 196});
                                }),
            200 * height / 2);  // the selection's colour
  EXPECT_TRUE(AllNear(image, {0, 2 * height, 200, 100}, {255, 255, 255}));
}

}  // namespace

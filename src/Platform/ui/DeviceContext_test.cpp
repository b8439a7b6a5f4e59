/*
 * Draws on small in-memory canvases, captures their pixels and compares whole regions, both where
 * colour should appear and where it should not. State handling is checked mostly without pixels,
 * through the getters and the old values that setters and SelectObject return. The canvases are
 * expected to start white, so white marks an area that was not drawn on.
 */
#include "ui/DeviceContext.h"

#include <gtest/gtest.h>

#include "MemoryCanvas.h"
#include "PixelProbe.h"
#include "ui/TextDrawing.h"

namespace {

using zbtest::AllNear;
using zbtest::MemoryCanvas;
using zbtest::PixelAt;
using zbtest::Rgb;

TEST(DeviceContextTest, BrushesFillAndFrameOnlyTheirRectangle) {
  struct Row {
    const char* name;
    HBRUSH brush;
    Rgb color;
  } rows[] = {
      {"solid", CreateSolidBrush(RGB(200, 30, 40)), {200, 30, 40}},
      {"system colour", GetSysColorBrush(COLOR_HIGHLIGHT), {38, 105, 196}},
      {"system colour index plus one",
       reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BTNFACE + 1)),
       {240, 240, 240}},
      {"stock", static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)), {0, 0, 0}},
  };
  // Each kind of brush handle gets a new canvas, so one row's pixels cannot make another row pass.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryCanvas canvas(40, 30);
    const RECT fill{5, 5, 15, 25};
    const RECT frame{20, 5, 35, 25};
    EXPECT_TRUE(FillRect(canvas.dc(), &fill, row.brush));
    EXPECT_TRUE(FrameRect(canvas.dc(), &frame, row.brush));
    const CImage image = canvas.Capture();
    EXPECT_TRUE(AllNear(image, {5, 5, 15, 25}, row.color));
    EXPECT_TRUE(AllNear(image, {15, 0, 20, 30}, {255, 255, 255}));  // between the two
    EXPECT_TRUE(AllNear(image, {20, 5, 35, 6}, row.color));         // the frame's top edge
    EXPECT_TRUE(AllNear(image, {34, 5, 35, 25}, row.color));        // and its right edge
    EXPECT_TRUE(AllNear(image, {21, 6, 34, 24}, {255, 255, 255}));  // nothing inside it
  }
  const RECT any{0, 0, 1, 1};
  MemoryCanvas canvas(2, 2);
  // A hollow brush must report failure, since there is no colour to fill with.
  EXPECT_FALSE(FillRect(canvas.dc(), &any, static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))));
}

TEST(DeviceContextTest, RestoreBringsBackColoursModeAndFont) {
  MemoryCanvas canvas(4, 4);
  HDC dc = canvas.dc();
  LOGFONT bold;
  bold.lfHeight = -20;
  bold.lfWeight = FW_BOLD;
  HFONT font = CreateFontIndirect(&bold);
  const HGDIOBJ stockFont = GetStockObject(DEFAULT_GUI_FONT);

  SetTextColor(dc, RGB(1, 2, 3));
  // This save holds text colour (1, 2, 3), the stock font and the opaque mode; the second one
  // below holds (9, 9, 9) and the changed font, background and mode.
  const int level = SaveDC(dc);
  ASSERT_GT(level, 0);
  EXPECT_EQ(SelectObject(dc, font), stockFont);
  EXPECT_EQ(SetTextColor(dc, RGB(9, 9, 9)), RGB(1, 2, 3));
  SetBkColor(dc, RGB(7, 7, 7));
  EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
  SaveDC(dc);
  SetTextColor(dc, RGB(5, 5, 5));

  // -1 returns to the latest save, which undoes only the change to (5, 5, 5).
  EXPECT_TRUE(RestoreDC(dc, -1));
  EXPECT_EQ(GetTextColor(dc), RGB(9, 9, 9));
  EXPECT_TRUE(RestoreDC(dc, level));
  EXPECT_EQ(GetTextColor(dc), RGB(1, 2, 3));
  EXPECT_EQ(GetBkColor(dc), RGB(255, 255, 255));
  EXPECT_EQ(GetBkMode(dc), OPAQUE);
  // The returned handle reveals what was selected before. The call also selects the font again,
  // which the deletion below relies on.
  EXPECT_EQ(SelectObject(dc, font), stockFont);  // the stock font was back in place
  EXPECT_FALSE(RestoreDC(dc, level));            // that save is used up

  // A deleted font stays usable while selected.
  EXPECT_TRUE(DeleteObject(font));
  SIZE extent{};
  // Measuring text makes the context use the deleted font; a height above 15 fits the 20 pixels
  // asked for.
  EXPECT_TRUE(GetTextExtentPoint32(dc, "W", 1, &extent));
  EXPECT_GT(extent.cy, 15);
  EXPECT_TRUE(DeleteObject(stockFont));  // stock objects ignore deletion
  EXPECT_NE(GetObject(stockFont, 0, nullptr), 0);
}

TEST(DeviceContextTest, BitBltCopiesARegionBetweenBitmaps) {
  MemoryCanvas source(20, 20);
  MemoryCanvas target(30, 30);
  // Larger than the 20 x 20 source on purpose: the fill is cut off at the bitmap's edge.
  const RECT all{0, 0, 30, 30};
  FillRect(source.dc(), &all, CreateSolidBrush(RGB(0, 0, 255)));
  const RECT square{10, 10, 20, 20};
  FillRect(source.dc(), &square, CreateSolidBrush(RGB(255, 0, 0)));

  // Source (5, 5) goes to (2, 3), a shift of (-3, -2), so the red square's corner at (10, 10)
  // lands on (7, 8).
  EXPECT_TRUE(BitBlt(target.dc(), 2, 3, 15, 15, source.dc(), 5, 5, SRCCOPY));
  EXPECT_FALSE(BitBlt(target.dc(), 0, 0, 5, 5, source.dc(), 0, 0, 0x00EE0086));  // only plain copies

  const CImage image = target.Capture();
  EXPECT_TRUE(AllNear(image, {2, 3, 7, 8}, {0, 0, 255}));         // source (5,5)-(10,10)
  EXPECT_TRUE(AllNear(image, {7, 8, 17, 18}, {255, 0, 0}));       // source (10,10)-(20,20)
  EXPECT_TRUE(AllNear(image, {17, 0, 30, 30}, {255, 255, 255}));  // nothing past the copy
  EXPECT_TRUE(AllNear(image, {0, 18, 30, 30}, {255, 255, 255}));
}

TEST(DeviceContextTest, MemoryContextWithoutBitmapDrawsNothingAndWindowlessHandlesFail) {
  HDC dc = CreateCompatibleDC(nullptr);
  const RECT rect{0, 0, 5, 5};
  EXPECT_FALSE(FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));
  EXPECT_EQ(WindowFromDC(dc), nullptr);
  EXPECT_TRUE(DeleteDC(dc));
  // The first call removed the handle from the table, so a second one finds nothing to delete.
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_FALSE(FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));
  // Covers both ends of the size check: a zero side and one above the limit.
  EXPECT_EQ(CreateCompatibleBitmap(nullptr, 0, 10), nullptr);
  EXPECT_EQ(CreateCompatibleBitmap(nullptr, 20000, 10), nullptr);
}

}  // namespace

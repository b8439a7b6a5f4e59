/*
 * Draws text on small in-memory canvases and judges the result by its pixels: how many differ from
 * the background, where they lie and what colour they have. The drawing tests set the context's
 * mode, colours or font, draw, capture the canvas as an image and then count or bound the ink.
 * Prefixes and markup are judged without drawing, by comparing measured widths. Limits leave a few
 * pixels of slack, so the exact shape of a glyph matters little.
 */
#include "ui/TextDrawing.h"

#include <gtest/gtest.h>

#include <string>

#include "MemoryCanvas.h"
#include "PixelProbe.h"

namespace {

using zbtest::CountInk;
using TextCanvas = zbtest::MemoryCanvas;
using zbtest::InkBounds;
using zbtest::Region;
using zbtest::Rgb;

const Rgb kWhite{255, 255, 255};

// Measures with DT_CALCRECT, so nothing is drawn and the canvas may be smaller than the text. The
// call replaces the rectangle's right edge, 1000 here, with the text's extent.
int TextWidth(HDC dc, const std::string& text, UINT format) {
  RECT rect{0, 0, 1000, 100};
  DrawText(dc, text.c_str(), -1, &rect, format | DT_CALCRECT | DT_SINGLELINE);
  return RectWidth(rect);
}

TEST(TextDrawingTest, AlignmentPlacesTheInkInTheRectangle) {
  struct Row {
    const char* name;
    UINT format;
    int expectLeft;     // -1: anywhere
    int expectCentreX;  // -1: anywhere
    int expectCentreY;
  } rows[] = {
      {"left top", DT_SINGLELINE, 10, -1, -1},
      {"centre", DT_SINGLELINE | DT_CENTER, -1, 100, -1},
      {"right", DT_SINGLELINE | DT_RIGHT, -1, -1, -1},
      {"vertical centre", DT_SINGLELINE | DT_VCENTER, 10, -1, 50},
  };
  // The rectangle's centre is (100, 50), from (10 + 190) / 2 and (10 + 90) / 2, which is where the
  // centred rows expect their ink.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TextCanvas canvas(200, 100);
    RECT rect{10, 10, 190, 90};
    SetBkMode(canvas.dc(), TRANSPARENT);
    EXPECT_GT(DrawText(canvas.dc(), "Hello", -1, &rect, row.format), 0);
    const CImage image = canvas.Capture();
    const Region ink = InkBounds(image, {0, 0, 200, 100}, kWhite);
    ASSERT_GT(ink.right, ink.left);
    EXPECT_GE(ink.left, 10);
    EXPECT_LE(ink.right, 190);
    if (row.expectLeft >= 0) {
      EXPECT_LE(ink.left, row.expectLeft + 3);
    }
    if (row.expectCentreX >= 0) {
      EXPECT_NEAR((ink.left + ink.right) / 2, row.expectCentreX, 3);
    }
    if (row.expectCentreY >= 0) {
      EXPECT_NEAR((ink.top + ink.bottom) / 2, row.expectCentreY, 4);
    }
    if (row.format & DT_RIGHT) {
      EXPECT_GE(ink.right, 185);
    }
    if (!(row.format & DT_VCENTER)) {
      EXPECT_LE(ink.top, 16);
    }
  }
}

TEST(TextDrawingTest, EllipsisEndsLongTextInsideItsRectangle) {
  const std::string text = "A caption far too long for the narrow column it is drawn in";
  TextCanvas canvas(300, 30);
  SetBkMode(canvas.dc(), TRANSPARENT);
  const int fullWidth = TextWidth(canvas.dc(), text, 0);
  // The text must be clearly wider than the 100 pixels it gets below, or nothing would be cut and
  // the ellipsis checks would prove nothing.
  ASSERT_GT(fullWidth, 150);

  RECT calc{0, 0, 100, 30};
  DrawText(canvas.dc(), text.c_str(), -1, &calc, DT_SINGLELINE | DT_END_ELLIPSIS | DT_CALCRECT);
  EXPECT_LE(RectWidth(calc), 100);

  RECT rect{10, 0, 110, 30};
  DrawText(canvas.dc(), text.c_str(), -1, &rect, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
  const CImage image = canvas.Capture();
  EXPECT_EQ(CountInk(image, {110, 0, 300, 30}, kWhite), 0);  // nothing past the rectangle
  // The ellipsis: ink in the last few pixels of what was drawn, sitting low
  // like dots, not a cut-off letter filling the line's height.
  const Region ink = InkBounds(image, {10, 0, 110, 30}, kWhite);
  // Takes the last four columns of ink over the full height. With dots there, the bounds are at
  // most 4 pixels tall and start more than 4 below the top of the letters.
  const Region tail = InkBounds(image, {ink.right - 4, 0, ink.right, 30}, kWhite);
  ASSERT_GT(tail.right, tail.left);
  EXPECT_LE(tail.bottom - tail.top, 4);
  EXPECT_GT(tail.top, ink.top + 4);
}

TEST(TextDrawingTest, OpaqueModeFillsTheTextCellsWithTheBackground) {
  for (int mode : {OPAQUE, TRANSPARENT}) {
    SCOPED_TRACE(mode);
    TextCanvas canvas(120, 40);
    SetBkMode(canvas.dc(), mode);
    SetBkColor(canvas.dc(), RGB(255, 255, 0));
    SetTextColor(canvas.dc(), RGB(0, 0, 200));
    RECT rect{5, 5, 115, 35};
    DrawText(canvas.dc(), "Mode", -1, &rect, DT_SINGLELINE);
    const CImage image = canvas.Capture();
    const int yellow = zbtest::CountPixels(image, {5, 5, 115, 35}, [](const Rgb& p) {
      return zbtest::Near(p, {255, 255, 0}, 10);
    });
    // The letters must show in both modes. Red below 60 leaves out the white canvas and the yellow
    // fill, both with red at 255, and the paler edge pixels of the glyphs.
    const int blue = zbtest::CountPixels(image, {5, 5, 115, 35}, [](const Rgb& p) { return p.b > 150 && p.r < 60; });
    EXPECT_GT(blue, 10);
    if (mode == OPAQUE) {
      EXPECT_GT(yellow, 50);
    } else {
      EXPECT_EQ(yellow, 0);
    }
  }
}

TEST(TextDrawingTest, PrefixesAndMarkupAreHandledAsPlainText) {
  TextCanvas canvas(10, 10);
  HDC dc = canvas.dc();
  struct Row {
    const char* name;
    const char* text;
    UINT format;
    const char* sameWidthAs;  // drawn with DT_NOPREFIX
  } rows[] = {
      {"mnemonic dropped", "&File", 0, "File"},
      {"double ampersand draws one", "Tom && Jerry", 0, "Tom & Jerry"},
      {"no prefix keeps it", "Tom & Jerry", DT_NOPREFIX, "Tom & Jerry"},
      {"markup is not read", "<b>x</b>", 0, "<b>x</b>"},
      {"entities are not read", "&amp;", DT_NOPREFIX, "&amp;"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(TextWidth(dc, row.text, row.format), TextWidth(dc, row.sameWidthAs, DT_NOPREFIX));
  }
  // Equal widths would also come out if tags were dropped on both sides, so this shows that the
  // tags take up room: eight characters against one.
  EXPECT_GT(TextWidth(dc, "<b>x</b>", DT_NOPREFIX), 3 * TextWidth(dc, "x", DT_NOPREFIX));
}

TEST(TextDrawingTest, BytesThatAreNotUtf8StillDraw) {
  TextCanvas canvas(120, 30);
  SetBkMode(canvas.dc(), TRANSPARENT);
  // 0xC3 opens a two-byte sequence that 0x28 can't continue, and 0xFF is valid nowhere in UTF-8.
  // The closing 0 serves the call with -1; the count of 5 further down leaves it out.
  const char broken[] = {'A', static_cast<char>(0xC3), static_cast<char>(0x28), 'B', static_cast<char>(0xFF), 0};
  RECT rect{0, 0, 120, 30};
  EXPECT_GT(DrawText(canvas.dc(), broken, -1, &rect, DT_SINGLELINE | DT_NOPREFIX), 0);
  EXPECT_GT(CountInk(canvas.Capture(), {0, 0, 120, 30}, kWhite), 20);
  EXPECT_TRUE(ExtTextOut(canvas.dc(), 0, 0, 0, nullptr, broken, 5, nullptr));
}

TEST(TextDrawingTest, FontWeightSlantAndSizeChangeTheInk) {
  // Draws the same words on a fresh canvas with the given font and returns the amount of ink with
  // its bounds, so two fonts can be compared by either.
  auto inkFor = [](const LOGFONT& font) {
    TextCanvas canvas(200, 40);
    HFONT handle = CreateFontIndirect(&font);
    SelectObject(canvas.dc(), handle);
    SetBkMode(canvas.dc(), TRANSPARENT);
    TextOut(canvas.dc(), 2, 2, "Heavy Type", -1);
    const CImage image = canvas.Capture();
    DeleteObject(handle);
    return std::make_pair(CountInk(image, {0, 0, 200, 40}, kWhite, 100), InkBounds(image, {0, 0, 200, 40}, kWhite));
  };
  LOGFONT normal;
  // A negative height asks for the character height without internal leading, so the -26 below is
  // twice this size.
  normal.lfHeight = -13;
  normal.lfWeight = FW_NORMAL;
  LOGFONT bold = normal;
  bold.lfWeight = FW_BOLD;
  LOGFONT large = normal;
  large.lfHeight = -26;
  LOGFONT italic = normal;
  italic.lfItalic = 1;
  const auto plain = inkFor(normal);
  EXPECT_GT(inkFor(bold).first, plain.first * 5 / 4);
  EXPECT_GT(inkFor(large).second.bottom - inkFor(large).second.top, plain.second.bottom - plain.second.top + 6);
  EXPECT_NE(inkFor(italic).first, plain.first);

  LOGFONT back;
  HFONT handle = CreateFontIndirect(&bold);
  ASSERT_EQ(GetObject(handle, sizeof(back), &back), static_cast<int>(sizeof(LOGFONT)));
  EXPECT_EQ(back.lfWeight, FW_BOLD);
  EXPECT_EQ(back.lfHeight, -13);
  EXPECT_EQ(GetObject(handle, 4, &back), 0);  // too small a buffer
  DeleteObject(handle);
}

TEST(TextDrawingTest, ExtTextOutOpaqueFillsTheRectangleAndClips) {
  TextCanvas canvas(100, 40);
  SetBkColor(canvas.dc(), RGB(235, 243, 254));
  const RECT entry{10, 10, 90, 30};
  EXPECT_TRUE(ExtTextOut(canvas.dc(), 0, 0, ETO_OPAQUE, &entry, nullptr, 0, nullptr));
  CImage image = canvas.Capture();
  EXPECT_TRUE(zbtest::AllNear(image, {10, 10, 90, 30}, {235, 243, 254}));
  EXPECT_TRUE(zbtest::AllNear(image, {0, 0, 100, 10}, kWhite));

  SetBkMode(canvas.dc(), TRANSPARENT);
  const RECT clip{0, 0, 20, 40};
  EXPECT_TRUE(ExtTextOut(canvas.dc(), 5, 12, ETO_CLIPPED, &clip, "WWWWWWWW", 8, nullptr));
  image = canvas.Capture();
  EXPECT_GT(CountInk(image, {5, 10, 20, 30}, {235, 243, 254}), 5);
  // Eight W's from x 5 would run past 20 without the clip. This region lies inside `entry`, so ink
  // is told from the fill colour and not from white.
  EXPECT_EQ(CountInk(image, {20, 10, 90, 30}, {235, 243, 254}), 0);
  const INT advances[] = {1};
  EXPECT_FALSE(ExtTextOut(canvas.dc(), 0, 0, 0, nullptr, "x", 1, advances));
}

}  // namespace

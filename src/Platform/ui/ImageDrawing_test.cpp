/*
 * Draws a four-colour 2 x 2 image onto a 60 x 60 memory canvas and checks the captured pixels. One
 * test covers scaling and alpha; the other covers drawing at the image's own size, the life of an
 * icon and the refusal of empty images.
 */
#include "ui/ImageDrawing.h"

#include <gtest/gtest.h>

#include "MemoryCanvas.h"
#include "PixelProbe.h"
#include "ui/Icon.h"

namespace {

using zbtest::AllNear;
using zbtest::Near;
using zbtest::PixelAt;
using zbtest::Rgb;

// A 2 x 2 image: red, green / blue, half-transparent black.
CImage Quadrants() {
  CImage image;
  image.Create(2, 2);
  // Each pixel is blue, green, red, alpha, so 0, 0, 255, 255 is opaque red.
  const uint8_t pixels[] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 0, 0, 0, 128};
  std::copy(std::begin(pixels), std::end(pixels), image.GetPixels());
  return image;
}

class ImageDrawingTest : public testing::Test {
 protected:
  CImage Capture() { return m_canvas.Capture(); }
  zbtest::MemoryCanvas m_canvas{60, 60};
  // Initialised from m_canvas, which must therefore be declared first.
  HDC m_dc = m_canvas.dc();
};

TEST_F(ImageDrawingTest, ScaledImageFillsItsRectangleAndBlendsByAlpha) {
  ASSERT_TRUE(DrawImage(m_dc, Quadrants(), 10, 10, 40, 40));
  const CImage image = Capture();
  // Between each pixel's centre and the image's edge its colour is pure; the
  // smoothing lies between the centres.
  EXPECT_TRUE(AllNear(image, {10, 10, 20, 20}, {255, 0, 0}, 8));
  EXPECT_TRUE(AllNear(image, {40, 10, 50, 20}, {0, 255, 0}, 8));
  EXPECT_TRUE(AllNear(image, {10, 40, 20, 50}, {0, 0, 255}, 8));
  // Half-transparent black over white is mid grey.
  EXPECT_TRUE(AllNear(image, {40, 40, 50, 50}, {127, 127, 127}, 8));
  // At a scale of 20 the centres of the upper two pixels lie at x = 20 and x = 40. Halfway, at x =
  // 30, red and green each have about half their strength, well above 60.
  const Rgb seam = PixelAt(image, 30, 15);
  EXPECT_GT(seam.r, 60);
  EXPECT_GT(seam.g, 60);
  // Nothing outside the rectangle.
  EXPECT_TRUE(AllNear(image, {0, 0, 60, 10}, {255, 255, 255}));
  EXPECT_TRUE(AllNear(image, {50, 0, 60, 60}, {255, 255, 255}));
}

TEST_F(ImageDrawingTest, OwnSizeIconsAndEmptyImages) {
  ASSERT_TRUE(DrawImage(m_dc, Quadrants(), 0, 0));
  CImage image = Capture();
  EXPECT_TRUE(Near(PixelAt(image, 1, 0), {0, 255, 0}));
  // The image is two pixels wide, so column 2 is the first one it must leave untouched.
  EXPECT_TRUE(Near(PixelAt(image, 2, 0), {255, 255, 255}));

  // The image passed in is a temporary; the icon works later because it holds its own copy.
  HICON icon = CreateIconFromImage(Quadrants());
  ASSERT_NE(icon, nullptr);
  EXPECT_TRUE(DrawIconEx(m_dc, 30, 30, icon, 4, 4, 0, nullptr, DI_NORMAL));
  image = Capture();
  EXPECT_TRUE(Near(PixelAt(image, 30, 30), {255, 0, 0}, 8));
  // The icon covers columns 30 to 33, so 34 is just outside.
  EXPECT_TRUE(Near(PixelAt(image, 34, 30), {255, 255, 255}));
  CImage copy;
  EXPECT_TRUE(GetIconImage(icon, &copy));
  EXPECT_EQ(copy.GetWidth(), 2);
  EXPECT_TRUE(DestroyIcon(icon));
  // The handle is no longer in the icon table, so drawing fails before the context is touched.
  EXPECT_FALSE(DrawIconEx(m_dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));

  EXPECT_FALSE(DrawImage(m_dc, CImage(), 0, 0));
  EXPECT_EQ(CreateIconFromImage(CImage()), nullptr);
}

}  // namespace

// A canvas for drawing tests of the window layer: a memory device context
// with a bitmap of its own, filled white, whose pixels are read back as an
// image of the imaging kit. Header only; one thread.
#pragma once

#include <gtest/gtest.h>

#include "imaging/Image.h"
#include "ui/DeviceContext.h"

namespace zbtest {

class MemoryCanvas {
 public:
  MemoryCanvas(int width, int height)
      : m_dc(CreateCompatibleDC(nullptr)), m_bitmap(CreateCompatibleBitmap(m_dc, width, height)) {
    SelectObject(m_dc, m_bitmap);
    const RECT all{0, 0, width, height};
    FillRect(m_dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  MemoryCanvas(const MemoryCanvas&) = delete;
  MemoryCanvas& operator=(const MemoryCanvas&) = delete;
  ~MemoryCanvas() {
    DeleteDC(m_dc);
    DeleteObject(m_bitmap);
  }

  HDC dc() const { return m_dc; }
  HBITMAP bitmap() const { return m_bitmap; }
  CImage Capture() const {
    CImage image;
    EXPECT_TRUE(CaptureBitmap(m_bitmap, &image));
    return image;
  }

 private:
  HDC m_dc;
  HBITMAP m_bitmap;
};

}  // namespace zbtest

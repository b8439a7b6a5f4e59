// Reading drawn pixels back in tests: a pixel's colour, and counts and
// bounds of pixels in a region, for checks on parts of a picture rather than
// whole images. Works on the imaging kit's straight-alpha BGRA images, as
// the window layer's read-back gives them. Header only; any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "imaging/Image.h"

namespace zbtest {

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
  int a = 255;
  bool operator==(const Rgb& other) const { return r == other.r && g == other.g && b == other.b; }
};

inline Rgb PixelAt(const CImage& image, int x, int y) {
  const uint8_t* p = image.GetPixels() + (static_cast<size_t>(y) * image.GetWidth() + x) * 4;
  return Rgb{p[2], p[1], p[0], p[3]};
}

// Within `tolerance` on each channel (antialiased edges, rounding).
inline bool Near(const Rgb& a, const Rgb& b, int tolerance = 2) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

struct Region {
  int left = 0;
  int top = 0;
  int right = 0;  // exclusive
  int bottom = 0;
};

// Calls `visit` for each pixel of `region` that lies in the image.
inline void ForEachPixel(const CImage& image, Region region, const std::function<void(int, int, const Rgb&)>& visit) {
  region.left = std::max(0, region.left);
  region.top = std::max(0, region.top);
  region.right = std::min(image.GetWidth(), region.right);
  region.bottom = std::min(image.GetHeight(), region.bottom);
  for (int y = region.top; y < region.bottom; ++y) {
    for (int x = region.left; x < region.right; ++x) visit(x, y, PixelAt(image, x, y));
  }
}

inline int CountPixels(const CImage& image, Region region, const std::function<bool(const Rgb&)>& match) {
  int count = 0;
  ForEachPixel(image, region, [&](int, int, const Rgb& pixel) { count += match(pixel) ? 1 : 0; });
  return count;
}

// Pixels that differ from `background` by more than `tolerance`: the ink.
inline int CountInk(const CImage& image, Region region, Rgb background, int tolerance = 40) {
  return CountPixels(image, region, [&](const Rgb& pixel) { return !Near(pixel, background, tolerance); });
}

// Whether every pixel of `region` is near `color`.
inline bool AllNear(const CImage& image, Region region, Rgb color, int tolerance = 2) {
  const int area = (std::min(image.GetWidth(), region.right) - std::max(0, region.left)) *
                   (std::min(image.GetHeight(), region.bottom) - std::max(0, region.top));
  return area > 0 &&
         CountPixels(image, region, [&](const Rgb& pixel) { return Near(pixel, color, tolerance); }) == area;
}

// The bounds of the ink in `region`; an empty region (right <= left) when
// there is none.
inline Region InkBounds(const CImage& image, Region region, Rgb background, int tolerance = 40) {
  Region bounds{region.right, region.bottom, region.left, region.top};
  ForEachPixel(image, region, [&](int x, int y, const Rgb& pixel) {
    if (Near(pixel, background, tolerance)) return;
    bounds.left = std::min(bounds.left, x);
    bounds.top = std::min(bounds.top, y);
    bounds.right = std::max(bounds.right, x + 1);
    bounds.bottom = std::max(bounds.bottom, y + 1);
  });
  return bounds;
}

}  // namespace zbtest

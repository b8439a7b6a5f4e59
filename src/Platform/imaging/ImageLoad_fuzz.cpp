// Feeds arbitrary bytes to every image decoder, by content detection and by
// each format code, and re-encodes whatever loads.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Small images only, so that a header claiming 16384 x 16384 does not
  // spend the fuzzer's memory on one allocation.
  CImage::SetMaxPixelsForTesting(1u << 22);
  static const EImageFormat kFormats[] = {
      ImageFormatUnknown, ImageFormatBmp, ImageFormatGif,  ImageFormatJpeg,
      ImageFormatPng,     ImageFormatIco, ImageFormatWbmp, ImageFormatWmf,
  };
  for (EImageFormat format : kFormats) {
    CImage image;
    if (!image.LoadFromMemory(data, size, format)) continue;
    if (image.GetWidth() <= 0 || image.GetHeight() <= 0 || image.GetWidth() > CImage::kMaxSide ||
        image.GetHeight() > CImage::kMaxSide) {
      __builtin_trap();
    }
    std::vector<uint8_t> bmp;
    if (!image.EncodeBmp(bmp)) __builtin_trap();
    CImage copy;
    if (!copy.LoadFromMemory(bmp.data(), bmp.size(), ImageFormatBmp) || copy.GetWidth() != image.GetWidth() ||
        copy.GetHeight() != image.GetHeight()) {
      __builtin_trap();
    }
    image.Resample(3, 2, ResampleBilinear);
    image.Resample(1, 5, ResampleNearest);
  }
  return 0;
}

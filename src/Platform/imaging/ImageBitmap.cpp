// Our own decoders for the simple formats: BMP (uncompressed or
// run-length encoded, and the bitmaps inside icons), ICO and WBMP. Every
// size and offset read from the file is checked against the file's length
// in 64-bit arithmetic before it is used, and the pixel data must be wholly
// present (a run-length stream walked whole and found sound, and not
// claiming far more pixels than its length allows) before any pixel buffer
// is allocated.
#include <cstring>

#include "imaging/Image.h"
#include "imaging/ImageDecoders.h"

namespace imaging {
namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

bool Fits(uint64_t offset, uint64_t length, size_t size) { return offset <= size && length <= size - offset; }

// One channel of a bit-field pixel, scaled to 8 bits.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  explicit Channel(uint32_t m) : mask(m) {
    if (mask == 0) return;
    while (((mask >> shift) & 1u) == 0) ++shift;
    while (shift + bits < 32 && ((mask >> (shift + bits)) & 1u) != 0) ++bits;
  }

  uint8_t Extract(uint32_t pixel, uint8_t absent) const {
    if (bits == 0) return absent;
    const uint32_t value = (pixel & mask) >> shift;
    const uint32_t max = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
    return static_cast<uint8_t>((static_cast<uint64_t>(value & max) * 255 + max / 2) / max);
  }
};

struct DibInfo {
  int64_t width = 0;
  int64_t height = 0;
  bool topDown = false;
  unsigned bpp = 0;
  uint32_t compression = kBiRgb;
  uint32_t colorsUsed = 0;
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  bool hasMasks = false;
  size_t headerSize = 0;
  size_t masksAfterHeader = 0;  // bytes of masks stored after a 40-byte header
  size_t paletteEntry = 4;
};

bool ReadInfo(const uint8_t* data, size_t size, bool icon, DibInfo& info) {
  if (size < 4) return false;
  const uint32_t headerSize = Le32(data);
  if (headerSize == 12) {
    if (!Fits(0, 12, size)) return false;
    info.width = Le16(data + 4);
    info.height = Le16(data + 6);
    info.bpp = Le16(data + 10);
    info.paletteEntry = 3;
  } else if (headerSize >= 40 && headerSize <= 1024) {
    if (!Fits(0, headerSize, size)) return false;
    info.width = static_cast<int32_t>(Le32(data + 4));
    info.height = static_cast<int32_t>(Le32(data + 8));
    info.bpp = Le16(data + 14);
    info.compression = Le32(data + 16);
    info.colorsUsed = Le32(data + 32);
    if (info.compression == kBiBitfields || info.compression == kBiAlphaBitfields) {
      info.hasMasks = true;
      const size_t count = info.compression == kBiAlphaBitfields ? 4 : 3;
      if (headerSize >= 40 + 4 * count) {
        for (size_t i = 0; i < count; ++i) info.masks[i] = Le32(data + 40 + 4 * i);
      } else {
        info.masksAfterHeader = 4 * count;
        if (!Fits(headerSize, info.masksAfterHeader, size)) return false;
        for (size_t i = 0; i < count; ++i) info.masks[i] = Le32(data + headerSize + 4 * i);
      }
      if (headerSize >= 56) info.masks[3] = Le32(data + 52);
    } else if (info.compression != kBiRgb && info.compression != kBiRle8 && info.compression != kBiRle4) {
      return false;  // embedded JPEG/PNG bitmaps are not supported
    }
  } else {
    return false;
  }
  info.headerSize = headerSize;
  if (info.height < 0) {
    if (icon) return false;
    info.topDown = true;
    info.height = -info.height;
  }
  if (icon) info.height /= 2;  // the XOR image and the AND mask are stacked
  if (info.width <= 0 || info.height <= 0 || info.width > CImage::kMaxSide || info.height > CImage::kMaxSide) {
    return false;
  }
  if (info.compression == kBiRle8 || info.compression == kBiRle4) {
    // Run-length rows are stored bottom row first, and never in an icon.
    return !icon && !info.topDown && info.bpp == (info.compression == kBiRle8 ? 8u : 4u);
  }
  switch (info.bpp) {
    case 1:
    case 4:
    case 8:
    case 24:
      return !info.hasMasks;
    case 16:
    case 32:
      return true;
    default:
      return false;
  }
}

// A palette entry as a BGRA pixel; an index past the palette is black.
void PutIndexed(uint8_t* p, unsigned index, const uint8_t* palette, size_t paletteCount, size_t paletteEntry) {
  if (index < paletteCount) {
    const uint8_t* c = palette + index * paletteEntry;
    p[0] = c[0];
    p[1] = c[1];
    p[2] = c[2];
  }
  p[3] = 0xFF;
}

// Walks a run-length-encoded bitmap of 8 (RLE8) or 4 (RLE4) bits a pixel,
// bottom row first, calling put(x, row, index) for each pixel it sets;
// pixels that it skips (delta, end of line, end of bitmap) are left alone.
// A code is two bytes: a count and a value (the count repeats the value,
// RLE4 alternating its high and low nibbles), or 0 and an escape: 0 ends
// the line, 1 ends the bitmap, 2 moves right and up by the next two bytes,
// and 3 or more copies that many pixels, stored to a 16-bit boundary.
// False for a stream that is not sound: a run past the end of its row, a
// move past the image, or data that ends before the end-of-bitmap code or
// the end of the last row. What follows the last row is ignored.
template <typename Put>
bool WalkRle(const uint8_t* data, size_t size, unsigned bpp, uint64_t width, uint64_t height, Put put) {
  auto pixelOf = [bpp](uint8_t byte, uint64_t i) -> unsigned {
    if (bpp == 8) return byte;
    return i % 2 == 0 ? byte >> 4 : byte & 0x0Fu;
  };
  size_t offset = 0;
  uint64_t x = 0;
  uint64_t row = 0;
  while (row < height) {
    if (size - offset < 2) return row == height - 1 && x == width;
    const uint8_t count = data[offset];
    const uint8_t value = data[offset + 1];
    offset += 2;
    if (count > 0) {
      if (count > width - x) return false;
      for (uint64_t i = 0; i < count; ++i) put(x + i, row, pixelOf(value, i));
      x += count;
    } else if (value == 0) {
      x = 0;
      ++row;
    } else if (value == 1) {
      return true;
    } else if (value == 2) {
      if (size - offset < 2) return false;
      const uint64_t right = data[offset];
      const uint64_t up = data[offset + 1];
      offset += 2;
      if (right > width - x || up >= height - row) return false;
      x += right;
      row += up;
    } else {
      const uint64_t bytes = bpp == 8 ? value : (value + 1u) / 2;
      const uint64_t stored = (bytes + 1) & ~uint64_t{1};
      if (value > width - x || stored > size - offset) return false;
      const uint8_t* src = data + offset;
      for (uint64_t i = 0; i < value; ++i) {
        put(x + i, row, pixelOf(src[bpp == 8 ? i : i / 2], i));
      }
      offset += static_cast<size_t>(stored);
      x += value;
    }
  }
  return true;
}

}  // namespace

bool DecodeDib(const uint8_t* data, size_t size, size_t pixelOffset, bool icon, CImage& image) {
  DibInfo info;
  if (!ReadInfo(data, size, icon, info)) return false;

  // Palette.
  const size_t paletteOffset = info.headerSize + info.masksAfterHeader;
  size_t paletteCount = 0;
  if (info.bpp <= 8) {
    paletteCount = info.colorsUsed != 0 ? info.colorsUsed : (1u << info.bpp);
    if (paletteCount > 256) return false;
  }
  const uint64_t paletteBytes = static_cast<uint64_t>(paletteCount) * info.paletteEntry;
  if (!Fits(paletteOffset, paletteBytes, size)) return false;
  if (pixelOffset == 0) pixelOffset = static_cast<size_t>(paletteOffset + paletteBytes);

  const uint64_t width = static_cast<uint64_t>(info.width);
  const uint64_t height = static_cast<uint64_t>(info.height);
  const uint8_t* palette = data + paletteOffset;

  if (info.compression == kBiRle8 || info.compression == kBiRle4) {
    if (pixelOffset > size) return false;
    const uint8_t* rle = data + pixelOffset;
    const size_t rleSize = size - pixelOffset;
    // Skips and an early end of bitmap cost nearly nothing, so the length
    // alone bounds the claim.
    if (width * height > static_cast<uint64_t>(rleSize) * kMaxPixelsPerByte) return false;
    // Walked once to prove it sound before anything is allocated, then
    // again to draw; skipped pixels stay transparent.
    if (!WalkRle(rle, rleSize, info.bpp, width, height, [](uint64_t, uint64_t, unsigned) {})) {
      return false;
    }
    if (!image.Allocate(static_cast<int>(info.width), static_cast<int>(info.height))) return false;
    const size_t stride = static_cast<size_t>(image.GetStride());
    return WalkRle(rle, rleSize, info.bpp, width, height, [&](uint64_t x, uint64_t row, unsigned index) {
      uint8_t* p = image.GetPixels() + (height - 1 - row) * stride + x * 4;
      PutIndexed(p, index, palette, paletteCount, info.paletteEntry);
    });
  }

  // Pixels, all present before anything is allocated.
  const uint64_t rowBytes = (width * info.bpp + 31) / 32 * 4;
  if (!Fits(pixelOffset, rowBytes * height, size)) return false;
  const uint64_t maskOffset = pixelOffset + rowBytes * height;
  const uint64_t maskRowBytes = (width + 31) / 32 * 4;
  const bool hasAndMask = icon && Fits(maskOffset, maskRowBytes * height, size);

  if (!image.Allocate(static_cast<int>(info.width), static_cast<int>(info.height))) return false;

  uint32_t masks[4] = {info.masks[0], info.masks[1], info.masks[2], info.masks[3]};
  if (!info.hasMasks && info.bpp == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  }
  const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
  const size_t stride = static_cast<size_t>(image.GetStride());
  bool anyAlpha = false;

  for (uint64_t row = 0; row < height; ++row) {
    const uint8_t* src = data + pixelOffset + row * rowBytes;
    const uint64_t y = info.topDown ? row : height - 1 - row;
    uint8_t* out = image.GetPixels() + y * stride;
    for (uint64_t x = 0; x < width; ++x) {
      uint8_t* p = out + x * 4;
      switch (info.bpp) {
        case 1:
        case 4:
        case 8: {
          const uint64_t bit = x * info.bpp;
          const unsigned shift = 8 - info.bpp - static_cast<unsigned>(bit % 8);
          const unsigned index = (src[bit / 8] >> shift) & ((1u << info.bpp) - 1);
          PutIndexed(p, index, palette, paletteCount, info.paletteEntry);
          break;
        }
        case 24:
          p[0] = src[x * 3];
          p[1] = src[x * 3 + 1];
          p[2] = src[x * 3 + 2];
          p[3] = 0xFF;
          break;
        case 16:
        case 32: {
          const uint32_t pixel = info.bpp == 16 ? Le16(src + x * 2) : Le32(src + x * 4);
          if (info.bpp == 32 && !info.hasMasks) {
            std::memcpy(p, src + x * 4, 4);
          } else {
            p[0] = blue.Extract(pixel, 0);
            p[1] = green.Extract(pixel, 0);
            p[2] = red.Extract(pixel, 0);
            p[3] = alpha.Extract(pixel, 0xFF);
          }
          break;
        }
      }
      anyAlpha = anyAlpha || p[3] != 0;
    }
  }
  // The fourth byte of a plain 32-bit bitmap is usually unused and zero: an
  // image with no alpha anywhere is opaque.
  if (info.bpp == 32 && !anyAlpha) {
    for (size_t i = 3; i < stride * height; i += 4) image.GetPixels()[i] = 0xFF;
  }
  // An icon's AND mask marks its transparent pixels, unless the icon has
  // real alpha of its own.
  if (hasAndMask && !(info.bpp == 32 && anyAlpha)) {
    for (uint64_t row = 0; row < height; ++row) {
      const uint8_t* src = data + maskOffset + row * maskRowBytes;
      uint8_t* out = image.GetPixels() + (height - 1 - row) * stride;
      for (uint64_t x = 0; x < width; ++x) {
        if ((src[x / 8] >> (7 - x % 8)) & 1u) out[x * 4 + 3] = 0;
      }
    }
  }
  return true;
}

bool DecodeBmp(const uint8_t* data, size_t size, CImage& image) {
  constexpr size_t kFileHeader = 14;
  if (size < kFileHeader || data[0] != 'B' || data[1] != 'M') return false;
  const uint32_t bitsOffset = Le32(data + 10);
  // A bad pixel offset is tolerated when the pixels follow the palette, as
  // most writers put them.
  size_t pixelOffset = 0;
  if (bitsOffset > kFileHeader && bitsOffset < size) pixelOffset = bitsOffset - kFileHeader;
  return DecodeDib(data + kFileHeader, size - kFileHeader, pixelOffset, false, image);
}

bool DecodeIco(const uint8_t* data, size_t size, CImage& image) {
  if (size < 6 || Le16(data) != 0 || (Le16(data + 2) != 1 && Le16(data + 2) != 2)) return false;
  const size_t count = Le16(data + 4);
  if (count == 0 || !Fits(6, 16 * static_cast<uint64_t>(count), size)) return false;
  // The largest image of the directory.
  size_t best = 0;
  unsigned bestArea = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = data + 6 + 16 * i;
    const unsigned w = entry[0] ? entry[0] : 256;
    const unsigned h = entry[1] ? entry[1] : 256;
    if (w * h > bestArea) {
      bestArea = w * h;
      best = i;
    }
  }
  const uint8_t* entry = data + 6 + 16 * best;
  const uint32_t length = Le32(entry + 8);
  const uint32_t offset = Le32(entry + 12);
  if (length == 0 || !Fits(offset, length, size)) return false;
  const uint8_t* payload = data + offset;
  if (CImage::DetectFormat(payload, length) == ImageFormatPng) {
    return DecodePng(payload, length, image);
  }
  return DecodeDib(payload, length, 0, true, image);
}

bool DecodeWbmp(const uint8_t* data, size_t size, CImage& image) {
  size_t offset = 0;
  auto readNumber = [&](uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      if (offset >= size) return false;
      const uint8_t byte = data[offset++];
      value = (value << 7) | (byte & 0x7Fu);
      if ((byte & 0x80u) == 0) return true;
    }
    return false;
  };
  uint32_t type = 0;
  if (!readNumber(type) || type != 0) return false;
  if (offset >= size || data[offset++] != 0) return false;  // no extension headers
  uint32_t width = 0;
  uint32_t height = 0;
  if (!readNumber(width) || !readNumber(height)) return false;
  if (width == 0 || height == 0 || width > static_cast<uint32_t>(CImage::kMaxSide) ||
      height > static_cast<uint32_t>(CImage::kMaxSide)) {
    return false;
  }
  const uint64_t rowBytes = (static_cast<uint64_t>(width) + 7) / 8;
  if (!Fits(offset, rowBytes * height, size)) return false;
  if (!image.Allocate(static_cast<int>(width), static_cast<int>(height))) return false;
  const size_t stride = static_cast<size_t>(image.GetStride());
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = data + offset + y * rowBytes;
    uint8_t* out = image.GetPixels() + y * stride;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t value = ((src[x / 8] >> (7 - x % 8)) & 1u) ? 0xFF : 0x00;  // 1 is white
      std::memset(out + x * 4, value, 3);
      out[x * 4 + 3] = 0xFF;
    }
  }
  return true;
}

}  // namespace imaging

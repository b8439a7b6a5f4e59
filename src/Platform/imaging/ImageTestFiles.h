// Small image files made in memory with the real encoders (libjpeg, libpng,
// giflib) or written byte by byte (BMP, ICO, WBMP), for tests and seed
// corpora. Test code only; nothing in the program includes this.
#pragma once

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace imaging_test {

using Bytes = std::vector<uint8_t>;

struct Rgb {
  uint8_t r, g, b;
};

// The test pattern: red at the top-left, blue at the bottom-right, a ramp
// in between.
inline Rgb Pattern(int x, int y, int width, int height) {
  if (x == 0 && y == 0) return {255, 0, 0};
  if (x == width - 1 && y == height - 1) return {0, 0, 255};
  return {static_cast<uint8_t>(x * 255 / width), static_cast<uint8_t>(y * 255 / height), 128};
}

enum class JpegCoding { Huffman, Progressive, Arithmetic };

inline Bytes EncodeJpeg(int width, int height, int quality = 90, JpegCoding coding = JpegCoding::Huffman) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr error{};
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // No chroma subsampling, so that a single red pixel stays red.
  cinfo.comp_info[0].h_samp_factor = 1;
  cinfo.comp_info[0].v_samp_factor = 1;
  if (coding == JpegCoding::Progressive) jpeg_simple_progression(&cinfo);
  cinfo.arith_code = coding == JpegCoding::Arithmetic;
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = static_cast<int>(cinfo.next_scanline);
    for (int x = 0; x < width; ++x) {
      const Rgb c = Pattern(x, y, width, height);
      row[x * 3] = c.r;
      row[x * 3 + 1] = c.g;
      row[x * 3 + 2] = c.b;
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// A CMYK JPEG stored inverted, as print software writes it: a red
// top-left pixel, black elsewhere.
inline Bytes EncodeCmykJpeg(int width, int height) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr error{};
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = static_cast<int>(cinfo.next_scanline);
    for (int x = 0; x < width; ++x) {
      const bool red = x < 8 && y < 8;  // a whole block, so that it stays red
      uint8_t* p = row.data() + x * 4;
      p[0] = 255;            // no cyan
      p[1] = red ? 0 : 255;  // full magenta in the red block
      p[2] = red ? 0 : 255;  // full yellow in the red block
      p[3] = red ? 255 : 0;  // full black elsewhere
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

inline void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

inline void PngFlush(png_structp) {}

// RGBA, with the bottom-right pixel half transparent.
inline Bytes EncodePng(int width, int height, bool interlaced = false) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, PngWrite, PngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGBA,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const Rgb c = Pattern(x, y, width, height);
        row[x * 4] = c.r;
        row[x * 4 + 1] = c.g;
        row[x * 4 + 2] = c.b;
        row[x * 4 + 3] = (x == width - 1 && y == height - 1) ? 128 : 255;
      }
      png_write_row(png, row.data());
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

inline int GifWrite(GifFileType* gif, const GifByteType* data, int length) {
  Bytes* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// Where a GIF's frame lies on its logical screen; a negative screen side
// takes the frame's.
struct GifScreen {
  int width = -1;
  int height = -1;
  int left = 0;
  int top = 0;
};

// A four-colour palette image (red, green, blue, white); colour index 3 is
// transparent. Pixel (0,0) is red, the bottom-right pixel blue, the
// top-right pixel transparent.
inline Bytes EncodeGif(int width, int height, bool interlaced = false, GifScreen screen = {}) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, GifWrite, &error);
  GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, screen.width < 0 ? width : screen.width, screen.height < 0 ? height : screen.height, 2, 0,
                    map);
  GraphicsControlBlock control{};
  control.TransparentColor = 3;
  GifByteType extension[4];
  const size_t length = EGifGCBToExtension(&control, extension);
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
  EGifPutImageDesc(gif, screen.left, screen.top, width, height, interlaced, nullptr);
  auto indexAt = [&](int x, int y) -> GifPixelType {
    if (x == 0 && y == 0) return 0;
    if (x == width - 1 && y == height - 1) return 2;
    if (x == width - 1 && y == 0) return 3;
    return static_cast<GifPixelType>(1);
  };
  std::vector<GifPixelType> line(static_cast<size_t>(width));
  std::vector<int> order;
  if (interlaced) {
    const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int p = 0; p < 4; ++p)
      for (int y = start[p]; y < height; y += step[p]) order.push_back(y);
  } else {
    for (int y = 0; y < height; ++y) order.push_back(y);
  }
  for (int y : order) {
    for (int x = 0; x < width; ++x) line[x] = indexAt(x, y);
    EGifPutLine(gif, line.data(), width);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

inline void Le16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

inline void Le32(Bytes& b, uint32_t v) {
  Le16(b, v);
  Le16(b, v >> 16);
}

// A BITMAPINFOHEADER and pixels (no file header), bottom row first. For an
// icon the height is doubled and a fully opaque AND mask follows, except
// that the top-right pixel is masked out.
inline Bytes MakeDib(int width, int height, int bpp, bool icon) {
  Bytes b;
  Le32(b, 40);
  Le32(b, static_cast<uint32_t>(width));
  Le32(b, static_cast<uint32_t>(icon ? height * 2 : height));
  Le16(b, 1);
  Le16(b, static_cast<uint32_t>(bpp));
  Le32(b, 0);
  Le32(b, 0);
  Le32(b, 2835);
  Le32(b, 2835);
  Le32(b, bpp == 8 ? 3 : 0);
  Le32(b, 0);
  if (bpp == 8) {  // palette: red, green, blue
    const uint8_t palette[] = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0};
    b.insert(b.end(), palette, palette + sizeof palette);
  }
  const int bytesPerPixel = bpp / 8;
  const size_t rowBytes = (static_cast<size_t>(width) * bpp + 31) / 32 * 4;
  for (int row = height - 1; row >= 0; --row) {
    Bytes line(rowBytes, 0);
    for (int x = 0; x < width; ++x) {
      uint8_t* p = line.data() + x * bytesPerPixel;
      if (bpp == 8) {
        *p = (x == 0 && row == 0) ? 0 : (x == width - 1 && row == height - 1) ? 2 : 1;
      } else {
        const Rgb c = Pattern(x, row, width, height);
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
        if (bpp == 32) p[3] = 0;  // unused, as most writers leave it
      }
    }
    b.insert(b.end(), line.begin(), line.end());
  }
  if (icon) {
    const size_t maskRow = (static_cast<size_t>(width) + 31) / 32 * 4;
    for (int row = height - 1; row >= 0; --row) {
      Bytes line(maskRow, 0);
      if (row == 0) line[(width - 1) / 8] |= static_cast<uint8_t>(0x80u >> ((width - 1) % 8));
      b.insert(b.end(), line.begin(), line.end());
    }
  }
  return b;
}

inline Bytes EncodeBmp(int width, int height, int bpp) {
  const Bytes dib = MakeDib(width, height, bpp, false);
  Bytes b = {'B', 'M'};
  Le32(b, static_cast<uint32_t>(14 + dib.size()));
  Le32(b, 0);
  Le32(b, 14 + 40 + (bpp == 8 ? 12 : 0));
  b.insert(b.end(), dib.begin(), dib.end());
  return b;
}

// The palette of the run-length bitmaps: red, green, blue, white.
constexpr uint8_t kRlePalette[] = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;

// A bottom-up BMP of 8 or 4 bits a pixel with the four-colour palette above
// and the given run-length stream (RLE8 for 8 bits, RLE4 for 4).
inline Bytes MakeRleBmp(int width, int height, int bpp, const Bytes& stream) {
  constexpr uint32_t kPixelOffset = 14 + 40 + sizeof kRlePalette;
  Bytes b = {'B', 'M'};
  Le32(b, static_cast<uint32_t>(kPixelOffset + stream.size()));
  Le32(b, 0);
  Le32(b, kPixelOffset);
  Le32(b, 40);
  Le32(b, static_cast<uint32_t>(width));
  Le32(b, static_cast<uint32_t>(height));
  Le16(b, 1);
  Le16(b, static_cast<uint32_t>(bpp));
  Le32(b, bpp == 8 ? kBiRle8 : kBiRle4);
  Le32(b, static_cast<uint32_t>(stream.size()));
  Le32(b, 2835);
  Le32(b, 2835);
  Le32(b, 4);
  Le32(b, 0);
  b.insert(b.end(), kRlePalette, kRlePalette + sizeof kRlePalette);
  b.insert(b.end(), stream.begin(), stream.end());
  return b;
}

// The 8-bit test image of MakeDib (red top-left, blue bottom-right, green
// elsewhere) run-length encoded as a writer does it: a run per stretch of
// one colour, an end of line after each row and an end of bitmap.
inline Bytes EncodeRleBmp(int width, int height, int bpp) {
  auto indexAt = [&](int x, int row) -> uint8_t {
    if (x == 0 && row == 0) return 0;
    if (x == width - 1 && row == height - 1) return 2;
    return 1;
  };
  Bytes stream;
  for (int row = height - 1; row >= 0; --row) {
    for (int x = 0; x < width;) {
      const uint8_t index = indexAt(x, row);
      int count = 1;
      while (x + count < width && count < 255 && indexAt(x + count, row) == index) ++count;
      stream.push_back(static_cast<uint8_t>(count));
      stream.push_back(bpp == 8 ? index : static_cast<uint8_t>(index << 4 | index));
      x += count;
    }
    stream.push_back(0);
    stream.push_back(0);
  }
  stream.push_back(0);
  stream.push_back(1);
  return MakeRleBmp(width, height, bpp, stream);
}

// An icon directory with one image: a 24-bit bitmap, or a PNG.
inline Bytes EncodeIco(int width, int height, bool png) {
  const Bytes image = png ? EncodePng(width, height) : MakeDib(width, height, 24, true);
  Bytes b;
  Le16(b, 0);
  Le16(b, 1);
  Le16(b, 1);
  b.push_back(static_cast<uint8_t>(width & 0xFF));
  b.push_back(static_cast<uint8_t>(height & 0xFF));
  b.push_back(0);
  b.push_back(0);
  Le16(b, 1);
  Le16(b, png ? 32 : 24);
  Le32(b, static_cast<uint32_t>(image.size()));
  Le32(b, 22);
  b.insert(b.end(), image.begin(), image.end());
  return b;
}

// Black except a white top-left pixel.
inline Bytes EncodeWbmp(int width, int height) {
  Bytes b = {0, 0};
  auto number = [&](uint32_t v) {
    uint8_t parts[5];
    int n = 0;
    do {
      parts[n++] = static_cast<uint8_t>(v & 0x7F);
      v >>= 7;
    } while (v != 0);
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(parts[i] | (i ? 0x80 : 0)));
  };
  number(static_cast<uint32_t>(width));
  number(static_cast<uint32_t>(height));
  const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
  for (int y = 0; y < height; ++y) {
    Bytes line(rowBytes, 0);
    if (y == 0) line[0] = 0x80;
    b.insert(b.end(), line.begin(), line.end());
  }
  return b;
}

}  // namespace imaging_test

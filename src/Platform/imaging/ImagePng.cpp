// PNG through libpng. Errors come through our error function, which jumps
// back to the setjmp in Decode (libpng's own longjmp); as for JPEG, only the
// library's C frames lie in between and the state lives behind a pointer.
//
// Before the pixels are allocated, the header's size is checked against the
// image data the file holds: deflate turns at most 1032 bytes into one
// (a 258-byte match in two bits), so fewer compressed bytes than that ratio
// allows cannot be a whole image.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>

#include "imaging/Image.h"
#include "imaging/ImageDecoders.h"

namespace imaging {
namespace {

struct PngReader {
  const uint8_t* data;
  size_t size;
  size_t offset;
};

void OnPngRead(png_structp png, png_bytep out, png_size_t length) {
  PngReader* reader = static_cast<PngReader*>(png_get_io_ptr(png));
  if (length > reader->size - reader->offset) png_error(png, "read past the end");
  std::memcpy(out, reader->data + reader->offset, length);
  reader->offset += length;
}

// Deflate's largest expansion, and room for the zlib and block headers.
constexpr uint64_t kMaxDeflateRatio = 1032;
constexpr uint64_t kDeflateOverheadBytes = 64;

uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// The bytes of image data (IDAT chunks) present in the file, counting a
// chunk cut short by the end of the file for what is there.
uint64_t ImageDataBytes(const uint8_t* data, size_t size) {
  constexpr size_t kSignature = 8;
  uint64_t total = 0;
  size_t offset = kSignature;
  while (offset <= size && size - offset >= 8) {
    const uint64_t length = Be32(data + offset);
    const bool imageData = std::memcmp(data + offset + 4, "IDAT", 4) == 0;
    if (std::memcmp(data + offset + 4, "IEND", 4) == 0) break;
    offset += 8;
    const uint64_t present = std::min<uint64_t>(length, size - offset);
    if (imageData) total += present;
    if (present != length || size - offset - present < 4) break;
    offset += static_cast<size_t>(present) + 4;  // and the CRC
  }
  return total;
}

[[noreturn]] void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void OnPngWarning(png_structp, png_const_charp) {
  // Warnings (an unknown chunk, a bad CRC on an ancillary chunk) do not stop
  // the decode and are not reported.
}

struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngReader reader{};
};

bool Decode(PngState* state, CImage* image) {
  png_structp png = state->png;
  png_infop info = state->info;
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_read_fn(png, &state->reader, OnPngRead);
  png_set_user_limits(png, CImage::kMaxSide, CImage::kMaxSide);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (!CImage::IsAllowedSize(width, height)) return false;
  const int colorType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  if (bitDepth == 16) png_set_strip_16(png);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }
  png_set_bgr(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  // Bits per pixel as stored, before our transformations.
  const uint64_t storedBits = static_cast<uint64_t>(png_get_channels(png, info)) * bitDepth;
  const uint64_t rawBytes = (static_cast<uint64_t>(width) * height * storedBits + 7) / 8;
  const uint64_t compressed = ImageDataBytes(state->reader.data, state->reader.size);
  if (rawBytes > (compressed + kDeflateOverheadBytes) * kMaxDeflateRatio) return false;
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4) return false;
  if (!image->Allocate(static_cast<int>(width), static_cast<int>(height))) return false;
  const size_t stride = static_cast<size_t>(image->GetStride());
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, image->GetPixels() + y * stride, nullptr);
    }
  }
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

bool DecodePng(const uint8_t* data, size_t size, CImage& image) {
  PngState state;
  state.reader = PngReader{data, size, 0};
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (state.png == nullptr) return false;
  state.info = png_create_info_struct(state.png);
  bool ok = false;
  if (state.info != nullptr) ok = Decode(&state, &image);
  png_destroy_read_struct(&state.png, state.info ? &state.info : nullptr, nullptr);
  return ok;
}

}  // namespace imaging

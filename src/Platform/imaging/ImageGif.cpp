// GIF through giflib's record-level reader, which reports faults through
// return codes. Only the first frame is decoded, line by line into our own
// buffer, so a file cannot make the library allocate whole frames of a size
// we never checked. The frame is drawn onto the logical screen (clipped);
// pixels it does not cover, and transparent ones, get alpha 0.
#include <cstring>
#include <new>
#include <vector>

#include <gif_lib.h>

#include "imaging/Image.h"
#include "imaging/ImageDecoders.h"

namespace imaging {
namespace {

struct GifReader {
  const uint8_t* data;
  size_t size;
  size_t offset;
};

int OnGifRead(GifFileType* gif, GifByteType* out, int length) {
  GifReader* reader = static_cast<GifReader*>(gif->UserData);
  if (length <= 0) return 0;
  size_t count = static_cast<size_t>(length);
  if (count > reader->size - reader->offset) count = reader->size - reader->offset;
  std::memcpy(out, reader->data + reader->offset, count);
  reader->offset += count;
  return static_cast<int>(count);
}

// Closes the file on every path out of DecodeGif.
struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    int error = 0;
    if (gif != nullptr) DGifCloseFile(gif, &error);
  }
};

bool SkipExtension(GifFileType* gif, int& transparent) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
  if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
    GraphicsControlBlock control{};
    if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
      transparent = control.TransparentColor;
    }
  }
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
  }
  return true;
}

bool DrawFirstFrame(GifFileType* gif, int transparent, CImage& image) {
  if (DGifGetImageDesc(gif) != GIF_OK) return false;
  const GifImageDesc& desc = gif->Image;
  if (desc.Width <= 0 || desc.Height <= 0 || desc.Width > CImage::kMaxSide ||
      desc.Height > CImage::kMaxSide || desc.Left < 0 || desc.Top < 0) {
    return false;
  }
  const ColorMapObject* colors = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (colors == nullptr || colors->Colors == nullptr || colors->ColorCount <= 0) return false;

  // A screen of 0 x 0 (seen in the wild) takes the frame's size.
  const int width = gif->SWidth > 0 ? gif->SWidth : desc.Width;
  const int height = gif->SHeight > 0 ? gif->SHeight : desc.Height;
  if (!image.Allocate(width, height)) return false;  // every pixel starts transparent

  std::vector<GifPixelType> line;
  try {
    line.resize(static_cast<size_t>(desc.Width));
  } catch (const std::bad_alloc&) {
    return false;
  }
  static const int kInterlaceStart[] = {0, 4, 2, 1};
  static const int kInterlaceStep[] = {8, 8, 4, 2};
  const int passes = desc.Interlace ? 4 : 1;
  const size_t stride = static_cast<size_t>(image.GetStride());
  for (int pass = 0; pass < passes; ++pass) {
    const int start = desc.Interlace ? kInterlaceStart[pass] : 0;
    const int step = desc.Interlace ? kInterlaceStep[pass] : 1;
    for (int row = start; row < desc.Height; row += step) {
      if (DGifGetLine(gif, line.data(), desc.Width) != GIF_OK) return false;
      const long y = static_cast<long>(desc.Top) + row;
      if (y >= height) continue;
      uint8_t* out = image.GetPixels() + static_cast<size_t>(y) * stride;
      for (int col = 0; col < desc.Width; ++col) {
        const long x = static_cast<long>(desc.Left) + col;
        if (x >= width) break;
        const int index = line[static_cast<size_t>(col)];
        if (index == transparent || index >= colors->ColorCount) continue;
        const GifColorType& c = colors->Colors[index];
        uint8_t* p = out + static_cast<size_t>(x) * 4;
        p[0] = c.Blue;
        p[1] = c.Green;
        p[2] = c.Red;
        p[3] = 0xFF;
      }
    }
  }
  return true;
}

}  // namespace

bool DecodeGif(const uint8_t* data, size_t size, CImage& image) {
  GifReader reader{data, size, 0};
  int error = 0;
  GifCloser closer{DGifOpen(&reader, OnGifRead, &error)};
  GifFileType* gif = closer.gif;
  if (gif == nullptr) return false;
  if (gif->SWidth < 0 || gif->SHeight < 0 || gif->SWidth > CImage::kMaxSide ||
      gif->SHeight > CImage::kMaxSide) {
    return false;
  }
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) != GIF_OK) return false;
    switch (record) {
      case IMAGE_DESC_RECORD_TYPE: return DrawFirstFrame(gif, transparent, image);
      case EXTENSION_RECORD_TYPE:
        if (!SkipExtension(gif, transparent)) return false;
        break;
      case TERMINATE_RECORD_TYPE: return false;  // no frame at all
      default: return false;
    }
  }
}

}  // namespace imaging

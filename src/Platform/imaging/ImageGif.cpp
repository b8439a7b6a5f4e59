// GIF through giflib's record-level reader, which reports faults through
// return codes. Only the first frame is decoded, line by line into our own
// buffer, so a file cannot make the library allocate whole frames of a size
// we never checked. The image is the first frame clipped to the logical
// screen; its transparent pixels get alpha 0. Pixels are allocated only
// after the frame's data has decoded whole, so a file that claims more than
// it holds fails before any large allocation.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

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

// Calls visit(row) for each row of a frame of `height` rows, in the order
// the rows are stored.
template <typename Visit>
bool ForEachStoredRow(int height, bool interlaced, Visit visit) {
  static const int kInterlaceStart[] = {0, 4, 2, 1};
  static const int kInterlaceStep[] = {8, 8, 4, 2};
  const int passes = interlaced ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int start = interlaced ? kInterlaceStart[pass] : 0;
    const int step = interlaced ? kInterlaceStep[pass] : 1;
    for (int row = start; row < height; row += step) {
      if (!visit(row)) return false;
    }
  }
  return true;
}

bool DrawFirstFrame(GifFileType* gif, int transparent, CImage& image) {
  if (DGifGetImageDesc(gif) != GIF_OK) return false;
  const GifImageDesc& desc = gif->Image;
  if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0 ||
      !CImage::IsAllowedSize(static_cast<uint64_t>(desc.Width), static_cast<uint64_t>(desc.Height))) {
    return false;
  }
  const ColorMapObject* colors = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (colors == nullptr || colors->Colors == nullptr || colors->ColorCount <= 0) return false;

  // The image is the part of the logical screen that the frame covers: the
  // screen is only a claim, and a few bytes can declare one of any size.
  // A screen of 0 x 0 (seen in the wild) takes the frame's size.
  const long frameRight = static_cast<long>(desc.Left) + desc.Width;
  const long frameBottom = static_cast<long>(desc.Top) + desc.Height;
  const long right = gif->SWidth > 0 ? std::min<long>(gif->SWidth, frameRight) : frameRight;
  const long bottom = gif->SHeight > 0 ? std::min<long>(gif->SHeight, frameBottom) : frameBottom;
  if (right <= desc.Left || bottom <= desc.Top) return false;  // nothing of it on the screen
  const int width = static_cast<int>(right - desc.Left);
  const int height = static_cast<int>(bottom - desc.Top);

  // The visible part of each line, kept as it is decoded: the pixels are
  // allocated only once the frame's data has proved to be all there.
  std::vector<GifPixelType> line;
  std::vector<GifPixelType> visible;
  try {
    line.resize(static_cast<size_t>(desc.Width));
    const bool decoded = ForEachStoredRow(desc.Height, desc.Interlace, [&](int row) {
      if (DGifGetLine(gif, line.data(), desc.Width) != GIF_OK) return false;
      if (row < height) visible.insert(visible.end(), line.begin(), line.begin() + width);
      return true;
    });
    if (!decoded) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }

  if (!image.Allocate(width, height)) return false;  // every pixel starts transparent
  const size_t stride = static_cast<size_t>(image.GetStride());
  const GifPixelType* next = visible.data();
  ForEachStoredRow(height, desc.Interlace, [&](int row) {
    uint8_t* out = image.GetPixels() + static_cast<size_t>(row) * stride;
    for (int x = 0; x < width; ++x) {
      const int index = *next++;
      if (index == transparent || index >= colors->ColorCount) continue;
      const GifColorType& c = colors->Colors[index];
      uint8_t* p = out + static_cast<size_t>(x) * 4;
      p[0] = c.Blue;
      p[1] = c.Green;
      p[2] = c.Red;
      p[3] = 0xFF;
    }
    return true;
  });
  return true;
}

}  // namespace

bool DecodeGif(const uint8_t* data, size_t size, CImage& image) {
  GifReader reader{data, size, 0};
  int error = 0;
  GifCloser closer{DGifOpen(&reader, OnGifRead, &error)};
  GifFileType* gif = closer.gif;
  if (gif == nullptr) return false;
  if (gif->SWidth < 0 || gif->SHeight < 0 || gif->SWidth > CImage::kMaxSide || gif->SHeight > CImage::kMaxSide) {
    return false;
  }
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) != GIF_OK) return false;
    switch (record) {
      case IMAGE_DESC_RECORD_TYPE:
        return DrawFirstFrame(gif, transparent, image);
      case EXTENSION_RECORD_TYPE:
        if (!SkipExtension(gif, transparent)) return false;
        break;
      case TERMINATE_RECORD_TYPE:
        return false;  // no frame at all
      default:
        return false;
    }
  }
}

}  // namespace imaging

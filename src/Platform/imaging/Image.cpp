/*
 * Decodes an encoded picture, from a file or from memory, into one block of 4-byte pixels in
 * top-down rows, and can resize that block or write it out as a 24-bit BMP. Loading reads the
 * bytes, works out the format from their first bytes unless the caller names one, and passes them
 * to that format's decoder, which fills the image. Loading and allocating empty the image first,
 * so a failure leaves no old pixels behind. Allocation checks sizes against a pixel limit shared
 * by the whole process.
 */
#include "imaging/Image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "imaging/ImageDecoders.h"

namespace {

// Read at each size check, so a new limit affects later allocations and leaves images already made
// as they are.
std::atomic<uint64_t> g_maxPixels{CImage::kMaxPixels};

// The length is passed in because some signatures contain zero bytes, where strlen would stop
// short.
bool StartsWith(const uint8_t* data, size_t size, const char* magic, size_t length) {
  return size >= length && std::memcmp(data, magic, length) == 0;
}

// A WBMP multi-byte integer: 7 bits a byte, high bit set on every byte but
// the last. Returns the number of bytes used, 0 when malformed.
size_t ReadMultiByte(const uint8_t* data, size_t size, uint32_t& value) {
  value = 0;
  // Bytes 0x81 0x00 give (1 << 7) | 0 = 128 and a return of 2. Stopping after four bytes keeps the
  // value within 28 bits, so the shift loses nothing.
  for (size_t i = 0; i < size && i < 4; ++i) {
    value = (value << 7) | (data[i] & 0x7Fu);
    if ((data[i] & 0x80u) == 0) return i + 1;
  }
  return 0;
}

// WBMP has no signature, so this accepts two zero bytes followed by two well-formed, non-zero
// sizes. So weak a test has to come last in DetectFormat.
bool LooksLikeWbmp(const uint8_t* data, size_t size) {
  if (size < 4 || data[0] != 0 || data[1] != 0) return false;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t used = ReadMultiByte(data + 2, size - 2, width);
  if (used == 0) return false;
  // The first number used at most size - 2 bytes, so the subtraction can't wrap; with nothing
  // left, ReadMultiByte returns 0.
  size_t used2 = ReadMultiByte(data + 2 + used, size - 2 - used, height);
  return used2 != 0 && width != 0 && height != 0;
}

bool ReadWholeFile(const char* path, std::vector<uint8_t>& bytes) {
  if (path == nullptr) return false;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  struct stat st {};
  // The size is taken from the open file, not from the path, so it describes the same file that is
  // read below.
  bool ok = ::fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
            static_cast<uint64_t>(st.st_size) <= CImage::kMaxFileBytes;
  if (ok) {
    try {
      bytes.resize(static_cast<size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  // An empty file succeeds here with no bytes, and LoadFromMemory then refuses it. A file that
  // shrank after fstat gives a short read and fails.
  if (ok && !bytes.empty()) ok = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
  std::fclose(file);
  return ok;
}

// Written byte by byte, so the result doesn't depend on the machine's byte order or on alignment:
// 0x1234 becomes 34 12.
void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
  PutLe16(p, v);
  PutLe16(p + 2, v >> 16);
}

}  // namespace

void CImage::SetMaxPixelsForTesting(uint64_t maxPixels) { g_maxPixels.store(maxPixels, std::memory_order_relaxed); }

EImageFormat CImage::DetectFormat(const uint8_t* data, size_t size) {
  if (data == nullptr) return ImageFormatUnknown;
  if (StartsWith(data, size, "\xFF\xD8\xFF", 3)) return ImageFormatJpeg;
  if (StartsWith(data, size, "\x89PNG\r\n\x1A\n", 8)) return ImageFormatPng;
  if (StartsWith(data, size, "GIF87a", 6) || StartsWith(data, size, "GIF89a", 6)) {
    return ImageFormatGif;
  }
  if (StartsWith(data, size, "BM", 2) && size >= 14) return ImageFormatBmp;
  if (StartsWith(data, size, "\x00\x00\x01\x00", 4) && size >= 6 && (data[4] | data[5]) != 0) {
    return ImageFormatIco;
  }
  // Metafiles are recognised although LoadFromMemory refuses them, so a caller can tell one from
  // unknown data.
  if (StartsWith(data, size, "\xD7\xCD\xC6\x9A", 4) || StartsWith(data, size, "\x01\x00\x09\x00\x00\x03", 6) ||
      StartsWith(data, size, "\x02\x00\x09\x00\x00\x03", 6)) {
    return ImageFormatWmf;
  }
  if (LooksLikeWbmp(data, size)) return ImageFormatWbmp;
  return ImageFormatUnknown;
}

bool CImage::Load(const char* path) { return Load(path, ImageFormatUnknown); }

bool CImage::Load(const char* path, EImageFormat format) {
  Clear();
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes)) return false;
  return LoadFromMemory(bytes.data(), bytes.size(), format);
}

// The data must not point into this image's own pixels, since Clear frees them before decoding. A
// format given by the caller is used without comparing it with the bytes.
bool CImage::LoadFromMemory(const uint8_t* data, size_t size, EImageFormat format) {
  Clear();
  if (data == nullptr || size == 0) return false;
  if (format == ImageFormatUnknown) format = DetectFormat(data, size);
  bool ok = false;
  switch (format) {
    case ImageFormatJpeg:
      ok = imaging::DecodeJpeg(data, size, *this);
      break;
    case ImageFormatPng:
      ok = imaging::DecodePng(data, size, *this);
      break;
    case ImageFormatGif:
      ok = imaging::DecodeGif(data, size, *this);
      break;
    case ImageFormatBmp:
      ok = imaging::DecodeBmp(data, size, *this);
      break;
    case ImageFormatIco:
      ok = imaging::DecodeIco(data, size, *this);
      break;
    case ImageFormatWbmp:
      ok = imaging::DecodeWbmp(data, size, *this);
      break;
    case ImageFormatWmf:  // a metafile is drawing commands, not pixels: never loadable here
    case ImageFormatUnknown:
      ok = false;
      break;
  }
  // A decoder that fails midway may have filled part of the image; clearing it leaves either a
  // whole picture or none.
  if (!ok || !IsValid()) {
    Clear();
    return false;
  }
  // Set only after decoding, because Allocate calls Clear, which resets the format.
  m_format = format;
  return true;
}

bool CImage::IsAllowedSize(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
  const uint64_t pixels = width * height;  // at most 2^28: no overflow
  // The second test keeps the byte count, four per pixel, within size_t where that is 32 bits
  // wide.
  return pixels <= g_maxPixels.load(std::memory_order_relaxed) && pixels <= SIZE_MAX / 4;
}

bool CImage::Allocate(int width, int height) {
  Clear();
  if (width <= 0 || height <= 0 || !IsAllowedSize(static_cast<uint64_t>(width), static_cast<uint64_t>(height))) {
    return false;
  }
  try {
    m_pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
  } catch (const std::bad_alloc&) {
    m_pixels.clear();
    return false;
  }
  // The sizes are set only once the memory is there, so a failed allocation leaves an empty image.
  // The new pixels are all zero, alpha included.
  m_width = width;
  m_height = height;
  return true;
}

bool CImage::Create(int width, int height) {
  if (!Allocate(width, height)) return false;
  // The fourth byte of each pixel is alpha: a 2 by 1 image gets 0xFF at offsets 3 and 7, making it
  // opaque black.
  for (size_t i = 3; i < m_pixels.size(); i += 4) m_pixels[i] = 0xFF;
  return true;
}

void CImage::Clear() {
  m_width = 0;
  m_height = 0;
  m_format = ImageFormatUnknown;
  // Swapping with an empty vector gives the memory back; clear() alone would keep the capacity.
  std::vector<uint8_t>().swap(m_pixels);
}

bool CImage::Resample(int width, int height, EResampleFilter filter) {
  if (!IsValid()) return false;
  // The result is built in a separate image, so a refused size leaves this one untouched.
  CImage target;
  if (!target.Allocate(width, height)) return false;
  const uint64_t srcW = static_cast<uint64_t>(m_width);
  const uint64_t srcH = static_cast<uint64_t>(m_height);
  const uint8_t* src = m_pixels.data();
  uint8_t* dst = target.m_pixels.data();
  const size_t srcStride = static_cast<size_t>(m_width) * 4;

  if (filter == ResampleNearest) {
    for (int y = 0; y < height; ++y) {
      // Going from 4 rows to 2 picks rows 0 and 2; from 2 to 4 picks 0, 0, 1, 1. The quotient
      // stays below srcH.
      const size_t sy = static_cast<size_t>(static_cast<uint64_t>(y) * srcH / height);
      const uint8_t* row = src + sy * srcStride;
      for (int x = 0; x < width; ++x) {
        const size_t sx = static_cast<size_t>(static_cast<uint64_t>(x) * srcW / width);
        std::memcpy(dst, row + sx * 4, 4);
        dst += 4;
      }
    }
  } else {
    const double scaleX = static_cast<double>(m_width) / width;
    const double scaleY = static_cast<double>(m_height) / height;
    for (int y = 0; y < height; ++y) {
      // Maps pixel centres, not corners. From 4 rows to 2, row 0 lands at 0.5 * 2 - 0.5 = 0.5,
      // halfway between source rows 0 and 1. When enlarging, the first rows can fall below 0 and
      // are held at the edge.
      double fy = (y + 0.5) * scaleY - 0.5;
      if (fy < 0) fy = 0;
      const int y0 = std::min(static_cast<int>(fy), m_height - 1);
      // On the last source row both neighbours are the same row, so nothing is read past the end.
      const int y1 = std::min(y0 + 1, m_height - 1);
      const double ty = fy - y0;
      for (int x = 0; x < width; ++x) {
        double fx = (x + 0.5) * scaleX - 0.5;
        if (fx < 0) fx = 0;
        const int x0 = std::min(static_cast<int>(fx), m_width - 1);
        const int x1 = std::min(x0 + 1, m_width - 1);
        const double tx = fx - x0;
        const uint8_t* p00 = src + y0 * srcStride + x0 * 4;
        const uint8_t* p01 = src + y0 * srcStride + x1 * 4;
        const uint8_t* p10 = src + y1 * srcStride + x0 * 4;
        const uint8_t* p11 = src + y1 * srcStride + x1 * 4;
        for (int c = 0; c < 4; ++c) {
          const double top = p00[c] + (p01[c] - p00[c]) * tx;
          const double bottom = p10[c] + (p11[c] - p10[c]) * tx;
          const double v = top + (bottom - top) * ty;
          dst[c] = static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v))));
        }
        dst += 4;
      }
    }
  }
  // Allocate left the target's format unknown, so it is carried over before the move replaces this
  // image.
  target.m_format = m_format;
  *this = std::move(target);
  return true;
}

bool CImage::EncodeBmp(std::vector<uint8_t>& out) const {
  out.clear();
  if (!IsValid()) return false;
  constexpr size_t kHeaderBytes = 14 + 40;
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15, and (15 + 3) & ~3 gives
  // 16.
  const size_t rowBytes = (static_cast<size_t>(m_width) * 3 + 3) & ~static_cast<size_t>(3);
  const uint64_t total = kHeaderBytes + static_cast<uint64_t>(rowBytes) * m_height;
  // The header's file size field has 32 bits.
  if (total > 0xFFFFFFFFull) return false;
  try {
    // The zero fill also supplies the row padding and the header fields not written below, such as
    // compression 0 for plain pixels.
    out.assign(static_cast<size_t>(total), 0);
  } catch (const std::bad_alloc&) {
    out.clear();
    return false;
  }
  uint8_t* h = out.data();
  h[0] = 'B';
  h[1] = 'M';
  PutLe32(h + 2, static_cast<uint32_t>(total));
  PutLe32(h + 10, kHeaderBytes);
  PutLe32(h + 14, 40);
  PutLe32(h + 18, static_cast<uint32_t>(m_width));
  PutLe32(h + 22, static_cast<uint32_t>(m_height));  // positive: bottom row first
  PutLe16(h + 26, 1);
  PutLe16(h + 28, 24);
  PutLe32(h + 34, static_cast<uint32_t>(rowBytes * m_height));
  PutLe32(h + 38, 2835);  // 72 dpi
  PutLe32(h + 42, 2835);
  const size_t stride = static_cast<size_t>(m_width) * 4;
  for (int y = 0; y < m_height; ++y) {
    const uint8_t* src = m_pixels.data() + static_cast<size_t>(m_height - 1 - y) * stride;
    uint8_t* dst = out.data() + kHeaderBytes + static_cast<size_t>(y) * rowBytes;
    for (int x = 0; x < m_width; ++x) {
      // The pixels are already in BMP's blue, green, red order; alpha is dropped.
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
      src += 4;
      dst += 3;
    }
  }
  return true;
}

bool CImage::SaveBmp(const char* path) const {
  if (path == nullptr) return false;
  std::vector<uint8_t> bytes;
  // Encoding comes before opening, so an image that can't be encoded doesn't truncate an existing
  // file.
  if (!EncodeBmp(bytes)) return false;
  // Saved images go where the user's photos are kept: readable by nobody
  // else (a file that exists keeps its mode).
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (file == nullptr) {
    // Without a stream the descriptor is still ours to close; otherwise fclose closes it.
    if (fd >= 0) ::close(fd);
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Buffered bytes may reach the disk only at fclose, so its result counts too. It stands first so
  // that the file is closed even after a failed write.
  ok = (std::fclose(file) == 0) && ok;
  if (!ok) std::remove(path);
  return ok;
}

// CImage: the imaging kit. Loads an image (its format recognised from the
// content or named by a format code), reports its size, resamples it and
// saves it as a 24-bit BMP; the UI layer draws its pixels with cairo.
//
// Pixels are 32-bit BGRA with straight (not premultiplied) alpha, rows top
// first, stride 4 x width: the byte order of a cairo ARGB32 surface on a
// little-endian machine, before premultiplication.
//
// Every file is untrusted: decoders never end the process and check every
// offset they read. Before allocating pixels they refuse a side above
// kMaxSide, a pixel count above kMaxPixels, and a size that the rest of the
// input could not encode even at its format's best compression, so that a
// small file cannot claim a large buffer; a file that ends early stops the
// decode where it ends. One object per thread; different objects may be
// used on different threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Format codes. Values are part of the imaging kit's interface; do not
// renumber.
enum EImageFormat {
  ImageFormatUnknown = -1,
  ImageFormatBmp = 0,
  ImageFormatGif = 1,
  ImageFormatJpeg = 2,
  ImageFormatPng = 3,
  ImageFormatIco = 4,
  ImageFormatWbmp = 5,
  ImageFormatWmf = 6,
};

enum EResampleFilter {
  ResampleNearest = 0,   // each target pixel takes the source pixel at its truncated position
  ResampleBilinear = 1,  // smooth, for display
};

class CImage {
 public:
  static constexpr int kMaxSide = 16384;
  // Largest pixel count of any image: 128 megapixels (for example
  // 16384 x 8192), a 512 MiB buffer. Camera photos stay well below it (the
  // largest sensors give about 100 megapixels); a larger claim is refused
  // whatever the file holds.
  static constexpr uint64_t kMaxPixels = uint64_t{1} << 27;
  // Largest file read into memory for decoding.
  static constexpr uint64_t kMaxFileBytes = 256ull * 1024 * 1024;

  CImage() = default;
  CImage(const CImage&) = default;
  CImage& operator=(const CImage&) = default;
  CImage(CImage&&) = default;
  CImage& operator=(CImage&&) = default;

  // Recognises the format from the first bytes; ImageFormatUnknown when none
  // matches.
  static EImageFormat DetectFormat(const uint8_t* data, size_t size);

  // Load a file, by content or as the named format. On failure the image is
  // left empty and false is returned; WMF is recognised but never loads.
  bool Load(const char* path);
  bool Load(const char* path, EImageFormat format);
  bool LoadFromMemory(const uint8_t* data, size_t size, EImageFormat format = ImageFormatUnknown);

  // A new image of the given size, every pixel opaque black; false (and an
  // empty image) when the size is out of range.
  bool Create(int width, int height);

  bool IsValid() const { return m_width > 0 && m_height > 0; }
  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }
  // The format the image was loaded from; ImageFormatUnknown for a created one.
  EImageFormat GetFormat() const { return m_format; }
  int GetStride() const { return m_width * 4; }
  const uint8_t* GetPixels() const { return m_pixels.data(); }
  uint8_t* GetPixels() { return m_pixels.data(); }

  // Replaces the image by a resampled copy of the given size; false (image
  // unchanged) when it is empty or the size is out of range.
  bool Resample(int width, int height, EResampleFilter filter);

  // Writes a 24-bit bottom-up BMP (alpha dropped); a new file is created
  // with mode 0600. A partly written file is removed; false on any failure.
  bool SaveBmp(const char* path) const;
  bool EncodeBmp(std::vector<uint8_t>& out) const;

  void Clear();

  // Caps the pixel count of any image (default kMaxPixels); tests and
  // fuzzing lower it to keep allocations small. Process-wide.
  static void SetMaxPixelsForTesting(uint64_t maxPixels);

  // Whether width x height is within kMaxSide and the pixel cap; decoders
  // ask before they spend work on a claimed size.
  static bool IsAllowedSize(uint64_t width, uint64_t height);

  // Allocates width x height pixels, all zero (transparent black), after
  // checking the limits; used by the decoders. False when out of range or
  // out of memory.
  bool Allocate(int width, int height);

 private:
  int m_width = 0;
  int m_height = 0;
  EImageFormat m_format = ImageFormatUnknown;
  std::vector<uint8_t> m_pixels;
};

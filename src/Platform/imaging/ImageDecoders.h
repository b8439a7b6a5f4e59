// The decoders behind CImage, one per format. Each takes the whole file in
// memory, fills `image` (through CImage::Allocate, which checks the limits)
// and returns false on any fault, leaving `image` in an unspecified state
// that the caller clears. Safe from any thread (no shared state).
#pragma once

#include <cstddef>
#include <cstdint>

class CImage;

namespace imaging {

// Some encodings can describe pixels almost for free (an arithmetic-coded
// JPEG, a run-length bitmap that skips), so they have no true floor of data
// per pixel. They must hold at least a byte per this many pixels: far less
// than any real image takes, far more than a claim of a few bytes.
constexpr uint64_t kMaxPixelsPerByte = 4096;

bool DecodeJpeg(const uint8_t* data, size_t size, CImage& image);
bool DecodePng(const uint8_t* data, size_t size, CImage& image);
bool DecodeGif(const uint8_t* data, size_t size, CImage& image);
bool DecodeBmp(const uint8_t* data, size_t size, CImage& image);
bool DecodeIco(const uint8_t* data, size_t size, CImage& image);
bool DecodeWbmp(const uint8_t* data, size_t size, CImage& image);

// A device-independent bitmap (info header, optional masks and palette,
// pixels) starting at `data`. `pixelOffset` is the pixels' offset from
// `data`, or 0 when they follow the palette directly. An icon image stores
// twice its height and an AND mask after the pixels.
bool DecodeDib(const uint8_t* data, size_t size, size_t pixelOffset, bool icon, CImage& image);

}  // namespace imaging

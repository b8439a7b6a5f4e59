/*
 * Exercises CImage through its public calls: detecting and loading images from a path or from
 * memory, resampling, size limits and saving as a bitmap. The encoders in ImageTestFiles.h build
 * the inputs in memory, and helpers here patch header fields or cut bytes to make a file's claims
 * false. Results are compared with the pattern the encoders drew, pixel by pixel in blue, green,
 * red, alpha order. Two things outlast a single test: the pixel cap, static state that the test
 * lowering it must put back, and files under fixed names in the temporary folder. The memory test
 * needs Linux's /proc and is skipped where the peak cannot be reset.
 */
#include "imaging/Image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/ImageTestFiles.h"

namespace fs = std::filesystem;
using imaging_test::Bytes;

namespace {

// One encoded image and what loading it must give. The expectations have to match what the encoder
// in ImageTestFiles.h draws, so a change to a pattern there needs a change here.
struct FormatCase {
  const char* name;
  Bytes bytes;
  EImageFormat format;
  int width;
  int height;
  // Widens the colour tolerance in ExpectTopLeftIsRed, since JPEG does not bring back exact
  // values.
  bool lossy;
  // The pixel at the top-right corner: GIF and icons make it transparent.
  bool topRightTransparent;
};

// Encodes the whole set afresh on each call. A format added here is covered by both the loading
// test and the truncation test, so its bytes must load when whole and fail when cut.
std::vector<FormatCase> FormatCases() {
  using namespace imaging_test;
  // The PNG inside an icon comes from EncodePng, whose only translucent pixel is at the
  // bottom-right with alpha 128. That is why "ico-png" expects no transparent corner while
  // "ico-bitmap", with its AND mask, does.
  return {
      {"jpeg", EncodeJpeg(16, 9), ImageFormatJpeg, 16, 9, true, false},
      {"jpeg-progressive", EncodeJpeg(16, 9, 90, JpegCoding::Progressive), ImageFormatJpeg, 16, 9, true, false},
      {"jpeg-arithmetic", EncodeJpeg(16, 9, 90, JpegCoding::Arithmetic), ImageFormatJpeg, 16, 9, true, false},
      {"png", EncodePng(7, 5), ImageFormatPng, 7, 5, false, false},
      {"png-interlaced", EncodePng(9, 10, true), ImageFormatPng, 9, 10, false, false},
      {"gif", EncodeGif(6, 4), ImageFormatGif, 6, 4, false, true},
      {"gif-interlaced", EncodeGif(5, 11, true), ImageFormatGif, 5, 11, false, true},
      {"bmp-24", EncodeBmp(5, 3, 24), ImageFormatBmp, 5, 3, false, false},
      {"bmp-32", EncodeBmp(3, 4, 32), ImageFormatBmp, 3, 4, false, false},
      {"bmp-8", EncodeBmp(4, 2, 8), ImageFormatBmp, 4, 2, false, false},
      {"bmp-rle8", EncodeRleBmp(6, 3, 8), ImageFormatBmp, 6, 3, false, false},
      {"bmp-rle4", EncodeRleBmp(5, 4, 4), ImageFormatBmp, 5, 4, false, false},
      {"ico-bitmap", EncodeIco(8, 8, false), ImageFormatIco, 8, 8, false, true},
      {"ico-png", EncodeIco(6, 6, true), ImageFormatIco, 6, 6, false, false},
      {"wbmp", EncodeWbmp(10, 3), ImageFormatWbmp, 10, 3, false, false},
  };
}

// Replaces a file of the same name left by an earlier row or run. The stream closes when the
// function returns, so the bytes are written out before the caller opens the path.
fs::path WriteFile(const std::string& name, const Bytes& bytes) {
  const fs::path path = fs::temp_directory_path() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Points at the four bytes of one pixel, with y counted from the top. Nothing checks the range, so
// x and y must lie inside a loaded image.
const uint8_t* PixelAt(const CImage& image, int x, int y) {
  return image.GetPixels() + static_cast<size_t>(y) * image.GetStride() + x * 4;
}

// Uses EXPECT rather than ASSERT, so a mismatch is recorded and the caller's loop goes on to its
// next row.
void ExpectTopLeftIsRed(const CImage& image, bool lossy, bool wbmp) {
  const uint8_t* p = PixelAt(image, 0, 0);
  // WBMP holds one bit a pixel and cannot carry red. Its encoder sets only the first bit, so the
  // pixel to the right must be black, which also means the image has to be at least two pixels
  // wide.
  if (wbmp) {  // white on black
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(PixelAt(image, 1, 0)[0], 0);
    return;
  }
  const int tolerance = lossy ? 60 : 0;
  EXPECT_NEAR(p[2], 255, tolerance);  // BGRA
  EXPECT_NEAR(p[1], 0, tolerance);
  EXPECT_NEAR(p[0], 0, tolerance);
  EXPECT_EQ(p[3], 255);
}

TEST(ImageTest, EveryFormatLoadsByContentAndByItsCode) {
  for (const FormatCase& row : FormatCases()) {
    SCOPED_TRACE(row.name);
    const fs::path path = WriteFile(row.name, row.bytes);
    EXPECT_EQ(CImage::DetectFormat(row.bytes.data(), row.bytes.size()), row.format);
    // The first pass leaves the choice to content detection, the second names the decoder. Both
    // must report the real format, so GetFormat may not simply return the ImageFormatUnknown that
    // was passed in.
    for (EImageFormat format : {ImageFormatUnknown, row.format}) {
      CImage image;
      ASSERT_TRUE(image.Load(path.c_str(), format));
      EXPECT_EQ(image.GetFormat(), row.format);
      EXPECT_EQ(image.GetWidth(), row.width);
      EXPECT_EQ(image.GetHeight(), row.height);
      ExpectTopLeftIsRed(image, row.lossy, row.format == ImageFormatWbmp);
      const uint8_t alpha = PixelAt(image, row.width - 1, 0)[3];
      // Compares two truth values, so a corner that is transparent when it should not be fails
      // just as a missing transparency does.
      EXPECT_EQ(alpha == 0, row.topRightTransparent);
    }
  }
}

TEST(ImageTest, CmykJpegIsConvertedFromInvertedInks) {
  const Bytes jpeg = imaging_test::EncodeCmykJpeg(16, 16);
  CImage image;
  ASSERT_TRUE(image.LoadFromMemory(jpeg.data(), jpeg.size()));
  // The encoder fills the 8 x 8 block at the top-left with red and the rest with black. (2, 2)
  // lies inside the first block and (12, 12) inside the last, away from block edges where
  // compression could blur the two.
  const uint8_t* red = PixelAt(image, 2, 2);
  EXPECT_NEAR(red[2], 255, 8);
  EXPECT_NEAR(red[1], 0, 8);
  EXPECT_NEAR(red[0], 0, 8);
  const uint8_t* black = PixelAt(image, 12, 12);
  // The three channels are summed, so 24 allows an average error of 8 for each, the same as for
  // the red pixel.
  EXPECT_NEAR(black[0] + black[1] + black[2], 0, 24);
  EXPECT_EQ(black[3], 255);
}

TEST(ImageTest, AWrongFormatCodeOrAMetafileDoesNotLoad) {
  CImage image;
  const Bytes png = imaging_test::EncodePng(4, 4);
  // Naming a format overrides detection: the bytes are a good PNG, yet the load must fail instead
  // of falling back to the PNG decoder.
  EXPECT_FALSE(image.LoadFromMemory(png.data(), png.size(), ImageFormatJpeg));
  EXPECT_FALSE(image.IsValid());

  // A placeable metafile header: recognised, never loadable.
  Bytes wmf = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 0x40, 0, 0x40, 0, 0x60, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(CImage::DetectFormat(wmf.data(), wmf.size()), ImageFormatWmf);
  const fs::path path = WriteFile("picture.wmf", wmf);
  EXPECT_FALSE(image.Load(path.c_str()));

  const Bytes text = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_FALSE(image.LoadFromMemory(text.data(), text.size()));
  EXPECT_FALSE(image.Load((fs::temp_directory_path() / "absent.png").c_str()));
  EXPECT_FALSE(image.Load(fs::temp_directory_path().c_str()));  // a folder
}

// Sets the two 16-bit big-endian dimensions of a JPEG's frame header
// (baseline, progressive or arithmetic).
Bytes WithJpegSize(Bytes jpeg, int width, int height) {
  // Starts after the two-byte start-of-image marker and looks at each byte rather than walking the
  // segments. The bound keeps the last byte written, i + 8, inside the vector.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    const uint8_t marker = jpeg[i + 1];
    if (jpeg[i] == 0xFF && (marker == 0xC0 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA)) {
      // After the marker's two bytes come a two-byte length and a one-byte precision, so height
      // sits at i + 5 and width at i + 7, height first. A width of 16385 is 0x4001 and is stored
      // as 0x40, 0x01.
      jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<uint8_t>(height);
      jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<uint8_t>(width);
      break;
    }
  }
  return jpeg;
}

// Works on its own copy, so calls can be nested to patch several fields. The four bytes from
// offset on must exist already. In the bitmaps here 18 is the width, 22 the height and 30 the
// compression field.
Bytes WithLe32At(Bytes bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

TEST(ImageTest, OversizeDimensionsAreRefusedBeforeAnyPixelIsAllocated) {
  using namespace imaging_test;
  Bytes png = EncodePng(4, 4);
  png[16] = 0;  // width, big-endian, in the header chunk: 0x00004001 = 16385
  png[17] = 0;
  png[18] = 0x40;
  png[19] = 0x01;
  Bytes gif = EncodeGif(4, 4);
  gif[6] = 0x01;  // logical screen width 0x4001, little-endian
  gif[7] = 0x40;
  // The bitmap height 0x80000000 is the lowest 32-bit signed value, whose negation does not fit in
  // 32 bits. The last row replaces the encoded WBMP entirely: 0x81 0x80 0x01 is one number with
  // seven bits a byte, (1 << 14) + 0 + 1 = 16385, followed by a height of 1.
  const struct {
    const char* name;
    Bytes bytes;
  } rows[] = {
      {"jpeg wide", WithJpegSize(EncodeJpeg(8, 8), 16385, 8)},
      {"jpeg huge", WithJpegSize(EncodeJpeg(8, 8), 65535, 65535)},
      {"png", png},
      {"gif", gif},
      {"bmp wide", WithLe32At(EncodeBmp(4, 4, 24), 18, 16385)},
      {"bmp negative", WithLe32At(EncodeBmp(4, 4, 24), 22, 0x80000000u)},
      {"bmp max with no pixels", WithLe32At(WithLe32At(EncodeBmp(4, 4, 24), 18, 16384), 22, 16384)},
      {"wbmp", EncodeWbmp(1, 1) = {0, 0, 0x81, 0x80, 0x01, 0x01, 0xFF}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CImage image;
    EXPECT_FALSE(image.LoadFromMemory(row.bytes.data(), row.bytes.size()));
    EXPECT_FALSE(image.IsValid());
  }
  // The pixel count is checked in 64 bits, so sides within range whose
  // product passes the cap are refused too.
  CImage::SetMaxPixelsForTesting(100);
  CImage image;
  // 11 x 10 is 110 pixels, over the lowered cap of 100, though both sides are small. Create must
  // apply the same cap as the decoders, and exactly 100 pixels still pass.
  const Bytes small = EncodePng(11, 10);
  EXPECT_FALSE(image.LoadFromMemory(small.data(), small.size()));
  EXPECT_FALSE(image.Create(10, 11));
  EXPECT_TRUE(image.Create(10, 10));
  // The cap is shared by the whole process, so it must be restored here, or later tests that load
  // images over 100 pixels would fail.
  CImage::SetMaxPixelsForTesting(CImage::kMaxPixels);
  EXPECT_FALSE(image.Create(CImage::kMaxSide + 1, 1));
  EXPECT_FALSE(image.Create(0, 1));
}

TEST(ImageTest, PixelCapAdmitsTheLargestCameraPhotosAndNoMore) {
  // 11648 x 8736 is 101,756,928 pixels. IsAllowedSize is asked directly, so no buffer of that size
  // is needed for the check.
  EXPECT_TRUE(CImage::IsAllowedSize(11648, 8736));  // a 100-megapixel medium-format photo
  EXPECT_TRUE(CImage::IsAllowedSize(CImage::kMaxSide, CImage::kMaxSide / 2));
  // Both sides are within kMaxSide here, so only the pixel count can refuse it: one row more than
  // the line above admits.
  EXPECT_FALSE(CImage::IsAllowedSize(CImage::kMaxSide, CImage::kMaxSide / 2 + 1));
  EXPECT_FALSE(CImage::IsAllowedSize(CImage::kMaxSide + 1, 1));
  EXPECT_FALSE(CImage::IsAllowedSize(1, 0));
}

// The CRC-32 that PNG chunks use, worked out bit by bit with the low bit first.
uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only when a one is shifted out.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Sets a PNG's header size and mends the header chunk's CRC, so that only
// the size is wrong.
Bytes WithPngSize(Bytes png, uint32_t width, uint32_t height) {
  // The signature takes 8 bytes and the chunk length 4. The type then starts at 12, the width at
  // 16, the height at 20 and the CRC at 29, which is kHeaderType + 17.
  constexpr size_t kHeaderType = 12;  // after the signature and the chunk length
  for (int i = 0; i < 4; ++i) {
    png[kHeaderType + 4 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
    png[kHeaderType + 8 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
  }
  // The CRC covers the four type bytes and the 13 data bytes but not the length. It has to be
  // computed after the new size is written. With a wrong CRC libpng would reject the header itself
  // and the size check would not be reached.
  const uint32_t crc = Crc32(png.data() + kHeaderType, 4 + 13);
  for (int i = 0; i < 4; ++i) png[kHeaderType + 17 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  return png;
}

// Only the low 16 bits of value are stored, low byte first: 16384 is 0x4000 and becomes 0x00,
// 0x40.
Bytes WithLe16At(Bytes bytes, size_t offset, uint32_t value) {
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
  return bytes;
}

// Reads one "Name:   123 kB" line of /proc/self/status, in bytes.
uint64_t StatusBytes(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Checking for the colon makes this a match on the whole field name rather than on a prefix of
    // a longer one.
    if (line.compare(0, std::strlen(name), name) == 0 && line[std::strlen(name)] == ':') {
      std::istringstream fields(line.substr(std::strlen(name) + 1));
      uint64_t kb = 0;
      fields >> kb;
      return kb * 1024;
    }
  }
  // Zero stands for a field that was not found, which PeakMemoryGrowth treats as a failed
  // measurement.
  return 0;
}

// How far the process's peak resident memory rose while `run` ran. The
// peak is reset first, so memory that earlier tests touched cannot hide the
// rise; resident pages count whichever allocator (ours, a library's or a
// sanitizer's) handed them out, and an allocation that is zero-filled is
// counted in full. False where the peak cannot be reset.
bool PeakMemoryGrowth(const std::function<void()>& run, uint64_t& growth) {
  {
    // Writing 5 to clear_refs sets the peak back to the current resident size. The flush forces
    // the write to happen inside the condition, so a refusal by the kernel is seen here and run is
    // not called at all.
    std::ofstream clear("/proc/self/clear_refs");
    if (!(clear << "5" << std::flush)) return false;
  }
  const uint64_t before = StatusBytes("VmRSS");
  run();
  const uint64_t peak = StatusBytes("VmHWM");
  // Both figures are unsigned, so a peak below the starting value is turned into zero instead of
  // wrapping to a huge growth.
  growth = peak > before ? peak - before : 0;
  return before != 0 && peak != 0;
}

// Small files whose headers claim large images, each worth a pixel buffer of
// 256 MiB to 1 GiB: a claim is checked against the data before anything is
// allocated for it.
TEST(ImageTest, ClaimsBeyondTheDataAreRefusedBeforeAllocatingForThem) {
  using namespace imaging_test;
  // Far below the smallest claim, and above what a sanitizer adds to
  // decoding a small file.
  constexpr uint64_t kMostGrowth = 64u << 20;
  // Only shortens: without the minimum, resize would pad a file shorter than length with zeros.
  auto cut = [](Bytes bytes, size_t length) {
    bytes.resize(std::min(bytes.size(), length));
    return bytes;
  };
  // A GIF's image descriptor starts after the header, the screen, a
  // four-colour table and the transparency extension.
  constexpr size_t kGifFrame = 6 + 7 + 12 + 8;
  // The frame's width and height are at 5 and 7 within its descriptor, after a separator byte and
  // two 16-bit positions. The screen at offsets 6 and 8 is enlarged to match, otherwise the frame
  // would be clipped to 4 x 4 and its claim would no longer be large.
  const Bytes gifHugeFrame =
      WithLe16At(WithLe16At(WithLe16At(WithLe16At(EncodeGif(4, 4), 6, 16384), 8, 8192), kGifFrame + 5, 16384),
                 kGifFrame + 7, 8192);
  // The PNG row shows the kind of check wanted: 8192 x 8192 at 32 bits is 268,435,456 raw bytes,
  // which at 1032 to 1 needs about 260,000 bytes of image data, while an 8 x 8 file holds a few
  // hundred at most. The first GIF row is the one that loads, because its real frame is a single
  // pixel and the screen's size must not drive the allocation.
  const struct {
    const char* name;
    Bytes bytes;
    int width;  // of the image that loads; 0 when it is refused
    int height;
  } rows[] = {
      {"gif screen 16384 x 16384 around a 1 x 1 frame", EncodeGif(1, 1, false, {16384, 16384, 0, 0}), 1, 1},
      {"gif frame 16384 x 8192 with a few bytes of data", gifHugeFrame, 0, 0},
      {"jpeg cut to 2 KB claiming 16384 x 16384", cut(WithJpegSize(EncodeJpeg(256, 256), 16384, 16384), 2048), 0, 0},
      {"jpeg cut to 2 KB claiming 8192 x 8192", cut(WithJpegSize(EncodeJpeg(256, 256), 8192, 8192), 2048), 0, 0},
      {"whole 64 x 64 jpeg claiming 8192 x 8192", WithJpegSize(EncodeJpeg(64, 64), 8192, 8192), 0, 0},
      {"progressive jpeg cut to 2 KB claiming 8192 x 8192",
       cut(WithJpegSize(EncodeJpeg(256, 256, 90, JpegCoding::Progressive), 8192, 8192), 2048), 0, 0},
      {"arithmetic jpeg cut to 2 KB claiming 8192 x 8192",
       cut(WithJpegSize(EncodeJpeg(256, 256, 90, JpegCoding::Arithmetic), 8192, 8192), 2048), 0, 0},
      {"png claiming 8192 x 8192", WithPngSize(EncodePng(8, 8), 8192, 8192), 0, 0},
      {"rle8 bitmap claiming 8192 x 8192, stream cut", MakeRleBmp(8192, 8192, 8, Bytes{255, 1, 255, 1, 0, 0, 255, 1}),
       0, 0},
      {"rle8 bitmap claiming 8192 x 8192, ended at once", MakeRleBmp(8192, 8192, 8, Bytes{0, 1}), 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CImage image;
    bool loaded = false;
    uint64_t growth = 0;
    // Only the decode runs inside the measured span. The file bytes were built beforehand and do
    // not count towards the growth.
    auto load = [&] { loaded = image.LoadFromMemory(row.bytes.data(), row.bytes.size()); };
    if (!PeakMemoryGrowth(load, growth)) {
      // Leaves the whole test, not just this row.
      GTEST_SKIP() << "the peak resident memory cannot be reset here (/proc/self/clear_refs)";
    }
    EXPECT_EQ(loaded, row.width != 0);
    // For a refused row the expected sides are 0, so this also checks that a failed load leaves no
    // size behind.
    EXPECT_EQ(image.GetWidth(), row.width);
    EXPECT_EQ(image.GetHeight(), row.height);
    EXPECT_LT(growth, kMostGrowth);
  }
}

TEST(ImageTest, GifImageIsTheFirstFrameClippedToItsScreen) {
  using imaging_test::EncodeGif;
  const struct {
    const char* name;
    imaging_test::Bytes bytes;
    int width;  // 0 when refused
    int height;
  } rows[] = {
      {"frame inside a larger screen", EncodeGif(3, 2, false, {10, 10, 2, 1}), 3, 2},
      {"frame past the screen's corner", EncodeGif(4, 4, false, {5, 5, 2, 2}), 3, 3},
      {"interlaced frame past the screen's bottom", EncodeGif(3, 11, true, {3, 6, 0, 0}), 3, 6},
      {"screen of 0 x 0", EncodeGif(4, 3, false, {0, 0, 0, 0}), 4, 3},
      {"frame wholly off the screen", EncodeGif(2, 2, false, {5, 5, 6, 0}), 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CImage image;
    ASSERT_EQ(image.LoadFromMemory(row.bytes.data(), row.bytes.size()), row.width != 0);
    if (row.width == 0) continue;
    EXPECT_EQ(image.GetWidth(), row.width);
    EXPECT_EQ(image.GetHeight(), row.height);
    ExpectTopLeftIsRed(image, false, false);
    // Every row came from the frame: colour 1 (green) fills the middle.
    const uint8_t* last = PixelAt(image, 1, row.height - 1);
    // Column 1 avoids the blue pixel in the frame's last column, as the images that load here are
    // at least three wide.
    EXPECT_EQ(last[1], 255);
    EXPECT_EQ(last[3], 255);
  }
}

// Pixels of a decoded run-length bitmap, top row first, one letter each:
// R, G, B, W for the palette, K for opaque black, . for transparent.
std::vector<std::string> Letters(const CImage& image) {
  std::vector<std::string> rows;
  for (int y = 0; y < image.GetHeight(); ++y) {
    std::string letters;
    for (int x = 0; x < image.GetWidth(); ++x) {
      const uint8_t* p = PixelAt(image, x, y);
      // A colour outside the palette stays a question mark, so the comparison fails and the
      // printed rows show where.
      char c = '?';
      // Alpha is tested first, because a skipped pixel counts as transparent whatever its colour
      // bytes hold.
      if (p[3] == 0)
        c = '.';
      else if (p[0] == 0 && p[1] == 0 && p[2] == 0)
        c = 'K';
      else if (p[0] == 0 && p[1] == 0 && p[2] == 255)
        c = 'R';
      else if (p[0] == 0 && p[1] == 255 && p[2] == 0)
        c = 'G';
      else if (p[0] == 255 && p[1] == 0 && p[2] == 0)
        c = 'B';
      else if (p[0] == 255 && p[1] == 255 && p[2] == 255)
        c = 'W';
      letters += c;
    }
    rows.push_back(letters);
  }
  return rows;
}

TEST(ImageTest, RunLengthBitmapsFollowTheirEscapesAndRefuseUnsoundStreams) {
  using imaging_test::Bytes;
  using imaging_test::MakeRleBmp;
  // The delta row traced: 1 0 puts red at x = 0 of the bottom row, 0 2 1 1 moves one right and one
  // up to x = 2 of the middle row, 1 2 puts blue there, 0 0 ends that line and 3 3 fills the top
  // row with white. A stream may stop without 0 1 once its last row is full, but not earlier. The
  // final row keeps 8 bits a pixel and declares RLE4 compression, a pair that is refused.
  const struct {
    const char* name;
    Bytes bytes;
    std::vector<std::string> pixels;  // top row first; empty when refused
  } rows[] = {
      // Streams run bottom row first: count, index; 0 0 ends a line, 0 1 the bitmap.
      {"rle8 2 x 2 runs", MakeRleBmp(2, 2, 8, {2, 1, 0, 0, 1, 0, 1, 2, 0, 0, 0, 1}), {"RB", "GG"}},
      {"rle8 absolute run of odd length, padded to a word",
       MakeRleBmp(4, 1, 8, {0, 3, 0, 1, 2, 0, 1, 3, 0, 1}),
       {"RGBW"}},
      {"rle8 absolute run of even length", MakeRleBmp(5, 1, 8, {0, 4, 3, 2, 1, 0, 1, 1, 0, 1}), {"WBGRG"}},
      {"rle8 delta leaves the pixels it skips transparent",
       MakeRleBmp(3, 3, 8, {1, 0, 0, 2, 1, 1, 1, 2, 0, 0, 3, 3, 0, 1}),
       {"WWW", "..B", "R.."}},
      {"rle8 early end of bitmap", MakeRleBmp(2, 2, 8, {2, 1, 0, 1}), {"..", "GG"}},
      {"rle8 ending with its last row full", MakeRleBmp(2, 1, 8, {2, 3}), {"WW"}},
      {"rle8 index past the palette", MakeRleBmp(1, 1, 8, {1, 9, 0, 1}), {"K"}},
      {"rle4 run alternates its two nibbles", MakeRleBmp(5, 1, 4, {5, 0x01, 0, 1}), {"RGRGR"}},
      {"rle4 absolute run of odd length, padded to a word",
       MakeRleBmp(5, 1, 4, {0, 5, 0x01, 0x23, 0x00, 0x00, 0, 1}),
       {"RGBWR"}},
      {"rle4 absolute run of three", MakeRleBmp(3, 1, 4, {0, 3, 0x12, 0x30, 0, 1}), {"GBW"}},

      {"rle8 run past the row", MakeRleBmp(2, 1, 8, {3, 1, 0, 1}), {}},
      {"rle8 absolute run past the row", MakeRleBmp(2, 1, 8, {0, 3, 1, 1, 1, 0, 0, 1}), {}},
      {"rle4 run past the row", MakeRleBmp(3, 1, 4, {4, 0x12, 0, 1}), {}},
      {"rle8 delta past the right edge", MakeRleBmp(2, 2, 8, {0, 2, 3, 0, 0, 1}), {}},
      {"rle8 delta past the top", MakeRleBmp(2, 2, 8, {0, 2, 0, 2, 0, 1}), {}},
      {"rle8 cut within a row", MakeRleBmp(2, 2, 8, {2, 1, 0, 0, 1, 0}), {}},
      {"rle8 cut after an escape", MakeRleBmp(2, 2, 8, {2, 1, 0}), {}},
      {"rle8 cut within a delta", MakeRleBmp(2, 2, 8, {0, 2, 1}), {}},
      {"rle8 cut within an absolute run", MakeRleBmp(4, 1, 8, {0, 3, 0, 1}), {}},
      {"rle8 absolute run without its padding", MakeRleBmp(3, 1, 8, {0, 3, 0, 1, 2}), {}},
      {"rle8 with no stream", MakeRleBmp(1, 1, 8, {}), {}},
      {"rle8 stored top row first", MakeRleBmp(2, -2, 8, {2, 1, 0, 0, 2, 1, 0, 1}), {}},
      {"rle8 on 4-bit pixels", WithLe32At(MakeRleBmp(2, 1, 8, {2, 1, 0, 1}), 30, imaging_test::kBiRle4), {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path path = WriteFile("rle.bmp", row.bytes);
    CImage image;
    // An empty list of expected rows stands for a refusal, so an image that should load must list
    // at least one row.
    ASSERT_EQ(image.Load(path.c_str()), !row.pixels.empty());
    if (row.pixels.empty()) {
      EXPECT_FALSE(image.IsValid());
      continue;
    }
    EXPECT_EQ(image.GetFormat(), ImageFormatBmp);
    EXPECT_EQ(Letters(image), row.pixels);
    // And it makes a thumbnail like any other bitmap.
    ASSERT_TRUE(image.Resample(1, 1, ResampleNearest));
    std::vector<uint8_t> thumbnail;
    EXPECT_TRUE(image.EncodeBmp(thumbnail));
  }
}

TEST(ImageTest, TruncatedFilesFailCleanly) {
  for (const FormatCase& row : FormatCases()) {
    const size_t full = row.bytes.size();
    // Single bytes and 12 bytes cut into headers, the fractions mostly into pixel data. Short
    // files skip lengths that would not cut them: the 10 x 3 WBMP is 10 bytes long, so it is tried
    // at 1, 3, 5 and 7 but not at 12.
    for (size_t length : {size_t{1}, size_t{12}, full / 3, full / 2, full * 3 / 4}) {
      if (length >= full) continue;
      SCOPED_TRACE(std::string(row.name) + " cut to " + std::to_string(length));
      CImage image;
      // The format is named so that the cut reaches the decoder itself, instead of being turned
      // away because too few bytes are left to detect it.
      EXPECT_FALSE(image.LoadFromMemory(row.bytes.data(), length, row.format));
      EXPECT_FALSE(image.IsValid());
    }
  }
  // A JPEG that ends early is refused rather than padded with grey.
  const Bytes jpeg = imaging_test::EncodeJpeg(64, 64);
  CImage image;
  // The last two bytes are the end-of-image marker, so the compressed data is whole and only the
  // marker is missing. That alone must be enough to refuse the file.
  EXPECT_FALSE(image.LoadFromMemory(jpeg.data(), jpeg.size() - 2));
}

TEST(ImageTest, NearestResamplingTakesTheTruncatedSourcePosition) {
  CImage image;
  ASSERT_TRUE(image.Create(4, 1));
  // Only the blue byte is set, giving 10, 20, 30 and 40 from left to right.
  for (int x = 0; x < 4; ++x) image.GetPixels()[x * 4] = static_cast<uint8_t>(10 * (x + 1));
  ASSERT_TRUE(image.Resample(3, 2, ResampleNearest));
  ASSERT_EQ(image.GetWidth(), 3);
  ASSERT_EQ(image.GetHeight(), 2);
  // Target x takes source x * 4 / 3, truncated: 0, 1, 2.
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(PixelAt(image, 0, y)[0], 10);
    EXPECT_EQ(PixelAt(image, 1, y)[0], 20);
    EXPECT_EQ(PixelAt(image, 2, y)[0], 30);
  }
  // A refused size must be turned down before the old pixels are given up, as the next line relies
  // on the earlier result.
  EXPECT_FALSE(image.Resample(0, 5, ResampleNearest));
  EXPECT_EQ(image.GetWidth(), 3);  // unchanged after a refused size
}

TEST(ImageTest, BilinearResamplingBlendsNeighbours) {
  CImage image;
  ASSERT_TRUE(image.Create(2, 1));
  image.GetPixels()[0] = 0;
  image.GetPixels()[4] = 200;
  // The expected values follow from mapping pixel centres: target x takes source (x + 0.5) * 2 / 4
  // - 0.5, which is -0.25, 0.25, 0.75 and 1.25. The outer two are held to the edge pixels, giving
  // 0 and 200, and the inner two blend to 50 and 150.
  ASSERT_TRUE(image.Resample(4, 2, ResampleBilinear));
  EXPECT_EQ(PixelAt(image, 0, 0)[0], 0);
  EXPECT_EQ(PixelAt(image, 1, 0)[0], 50);
  EXPECT_EQ(PixelAt(image, 2, 1)[0], 150);
  EXPECT_EQ(PixelAt(image, 3, 1)[0], 200);
  // The test sets no alpha itself, so opaque pixels have to come out of Create and Resample.
  EXPECT_EQ(PixelAt(image, 2, 1)[3], 255);
}

TEST(ImageTest, SavedBitmapReloadsWithTheSamePixels) {
  for (int width : {1, 3, 4, 7}) {
    SCOPED_TRACE(width);
    CImage image;
    ASSERT_TRUE(image.Create(width, 3));
    for (int i = 0; i < width * 3 * 4; ++i) {
      // Multiplying by 7 modulo 256 gives each index below 256 its own value, and the largest
      // image here has 84 bytes. Swapped rows, columns or channels therefore show up. Alpha keeps
      // the value Create gave it.
      if (i % 4 != 3) image.GetPixels()[i] = static_cast<uint8_t>(i * 7);
    }
    const fs::path path = fs::temp_directory_path() / "saved.bmp";
    ASSERT_TRUE(image.SaveBmp(path.c_str()));
    CImage loaded;
    ASSERT_TRUE(loaded.Load(path.c_str()));
    EXPECT_EQ(loaded.GetFormat(), ImageFormatBmp);
    ASSERT_EQ(loaded.GetWidth(), width);
    ASSERT_EQ(loaded.GetHeight(), 3);
    // One comparison covers all three rows, which relies on rows of width * 4 bytes with no
    // padding between them. Alpha is included.
    EXPECT_EQ(0, std::memcmp(loaded.GetPixels(), image.GetPixels(), width * 3 * 4));
  }
  CImage empty;
  const fs::path missingFolder = fs::temp_directory_path() / "no-such-folder" / "x.bmp";
  CImage one;
  ASSERT_TRUE(one.Create(1, 1));
  EXPECT_FALSE(one.SaveBmp(missingFolder.c_str()));
  // An image without pixels must be refused before the file is opened for writing, since the next
  // check wants no empty file left behind.
  EXPECT_FALSE(empty.SaveBmp((fs::temp_directory_path() / "empty.bmp").c_str()));
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "empty.bmp"));
}

}  // namespace

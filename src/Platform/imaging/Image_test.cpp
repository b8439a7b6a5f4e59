#include "imaging/Image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "imaging/ImageTestFiles.h"

namespace fs = std::filesystem;
using imaging_test::Bytes;

namespace {

struct FormatCase {
  const char* name;
  Bytes bytes;
  EImageFormat format;
  int width;
  int height;
  bool lossy;
  // The pixel at the top-right corner: GIF and icons make it transparent.
  bool topRightTransparent;
};

std::vector<FormatCase> FormatCases() {
  using namespace imaging_test;
  return {
      {"jpeg", EncodeJpeg(16, 9), ImageFormatJpeg, 16, 9, true, false},
      {"png", EncodePng(7, 5), ImageFormatPng, 7, 5, false, false},
      {"png-interlaced", EncodePng(9, 10, true), ImageFormatPng, 9, 10, false, false},
      {"gif", EncodeGif(6, 4), ImageFormatGif, 6, 4, false, true},
      {"gif-interlaced", EncodeGif(5, 11, true), ImageFormatGif, 5, 11, false, true},
      {"bmp-24", EncodeBmp(5, 3, 24), ImageFormatBmp, 5, 3, false, false},
      {"bmp-32", EncodeBmp(3, 4, 32), ImageFormatBmp, 3, 4, false, false},
      {"bmp-8", EncodeBmp(4, 2, 8), ImageFormatBmp, 4, 2, false, false},
      {"ico-bitmap", EncodeIco(8, 8, false), ImageFormatIco, 8, 8, false, true},
      {"ico-png", EncodeIco(6, 6, true), ImageFormatIco, 6, 6, false, false},
      {"wbmp", EncodeWbmp(10, 3), ImageFormatWbmp, 10, 3, false, false},
  };
}

fs::path WriteFile(const std::string& name, const Bytes& bytes) {
  const fs::path path = fs::temp_directory_path() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

const uint8_t* PixelAt(const CImage& image, int x, int y) {
  return image.GetPixels() + static_cast<size_t>(y) * image.GetStride() + x * 4;
}

void ExpectTopLeftIsRed(const CImage& image, bool lossy, bool wbmp) {
  const uint8_t* p = PixelAt(image, 0, 0);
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
    for (EImageFormat format : {ImageFormatUnknown, row.format}) {
      CImage image;
      ASSERT_TRUE(image.Load(path.c_str(), format));
      EXPECT_EQ(image.GetFormat(), row.format);
      EXPECT_EQ(image.GetWidth(), row.width);
      EXPECT_EQ(image.GetHeight(), row.height);
      ExpectTopLeftIsRed(image, row.lossy, row.format == ImageFormatWbmp);
      const uint8_t alpha = PixelAt(image, row.width - 1, 0)[3];
      EXPECT_EQ(alpha == 0, row.topRightTransparent);
    }
  }
}

TEST(ImageTest, CmykJpegIsConvertedFromInvertedInks) {
  const Bytes jpeg = imaging_test::EncodeCmykJpeg(16, 16);
  CImage image;
  ASSERT_TRUE(image.LoadFromMemory(jpeg.data(), jpeg.size()));
  const uint8_t* red = PixelAt(image, 2, 2);
  EXPECT_NEAR(red[2], 255, 8);
  EXPECT_NEAR(red[1], 0, 8);
  EXPECT_NEAR(red[0], 0, 8);
  const uint8_t* black = PixelAt(image, 12, 12);
  EXPECT_NEAR(black[0] + black[1] + black[2], 0, 24);
  EXPECT_EQ(black[3], 255);
}

TEST(ImageTest, AWrongFormatCodeOrAMetafileDoesNotLoad) {
  CImage image;
  const Bytes png = imaging_test::EncodePng(4, 4);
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

// Sets the two 16-bit big-endian dimensions of a JPEG's frame header.
Bytes WithJpegSize(Bytes jpeg, int width, int height) {
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<uint8_t>(height);
      jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<uint8_t>(width);
      break;
    }
  }
  return jpeg;
}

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
  const Bytes small = EncodePng(11, 10);
  EXPECT_FALSE(image.LoadFromMemory(small.data(), small.size()));
  EXPECT_FALSE(image.Create(10, 11));
  EXPECT_TRUE(image.Create(10, 10));
  CImage::SetMaxPixelsForTesting(static_cast<uint64_t>(CImage::kMaxSide) * CImage::kMaxSide);
  EXPECT_FALSE(image.Create(CImage::kMaxSide + 1, 1));
  EXPECT_FALSE(image.Create(0, 1));
}

TEST(ImageTest, TruncatedFilesFailCleanly) {
  for (const FormatCase& row : FormatCases()) {
    const size_t full = row.bytes.size();
    for (size_t length : {size_t{1}, size_t{12}, full / 3, full / 2, full * 3 / 4}) {
      if (length >= full) continue;
      SCOPED_TRACE(std::string(row.name) + " cut to " + std::to_string(length));
      CImage image;
      EXPECT_FALSE(image.LoadFromMemory(row.bytes.data(), length, row.format));
      EXPECT_FALSE(image.IsValid());
    }
  }
  // A JPEG that ends early is refused rather than padded with grey.
  const Bytes jpeg = imaging_test::EncodeJpeg(64, 64);
  CImage image;
  EXPECT_FALSE(image.LoadFromMemory(jpeg.data(), jpeg.size() - 2));
}

TEST(ImageTest, NearestResamplingTakesTheTruncatedSourcePosition) {
  CImage image;
  ASSERT_TRUE(image.Create(4, 1));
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
  EXPECT_FALSE(image.Resample(0, 5, ResampleNearest));
  EXPECT_EQ(image.GetWidth(), 3);  // unchanged after a refused size
}

TEST(ImageTest, BilinearResamplingBlendsNeighbours) {
  CImage image;
  ASSERT_TRUE(image.Create(2, 1));
  image.GetPixels()[0] = 0;
  image.GetPixels()[4] = 200;
  ASSERT_TRUE(image.Resample(4, 2, ResampleBilinear));
  EXPECT_EQ(PixelAt(image, 0, 0)[0], 0);
  EXPECT_EQ(PixelAt(image, 1, 0)[0], 50);
  EXPECT_EQ(PixelAt(image, 2, 1)[0], 150);
  EXPECT_EQ(PixelAt(image, 3, 1)[0], 200);
  EXPECT_EQ(PixelAt(image, 2, 1)[3], 255);
}

TEST(ImageTest, SavedBitmapReloadsWithTheSamePixels) {
  for (int width : {1, 3, 4, 7}) {
    SCOPED_TRACE(width);
    CImage image;
    ASSERT_TRUE(image.Create(width, 3));
    for (int i = 0; i < width * 3 * 4; ++i) {
      if (i % 4 != 3) image.GetPixels()[i] = static_cast<uint8_t>(i * 7);
    }
    const fs::path path = fs::temp_directory_path() / "saved.bmp";
    ASSERT_TRUE(image.SaveBmp(path.c_str()));
    CImage loaded;
    ASSERT_TRUE(loaded.Load(path.c_str()));
    EXPECT_EQ(loaded.GetFormat(), ImageFormatBmp);
    ASSERT_EQ(loaded.GetWidth(), width);
    ASSERT_EQ(loaded.GetHeight(), 3);
    EXPECT_EQ(0, std::memcmp(loaded.GetPixels(), image.GetPixels(), width * 3 * 4));
  }
  CImage empty;
  const fs::path missingFolder = fs::temp_directory_path() / "no-such-folder" / "x.bmp";
  CImage one;
  ASSERT_TRUE(one.Create(1, 1));
  EXPECT_FALSE(one.SaveBmp(missingFolder.c_str()));
  EXPECT_FALSE(empty.SaveBmp((fs::temp_directory_path() / "empty.bmp").c_str()));
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "empty.bmp"));
}

}  // namespace

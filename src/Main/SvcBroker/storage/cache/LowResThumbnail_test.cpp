/*
 * Tests the low-resolution thumbnail functions against real files in the application-data and
 * temporary folders. The size rule is tested on its own first; then copies are made, reloaded and
 * deleted, sources and folders that cannot work are tried, and the folder routines come last. The
 * tests share the process-wide thumbnail folder, so the one that changes the environment resets it
 * first and puts the variables back before it looks the folder up again. Loop folders are created
 * by hand where a copy is expected, since the code under test leaves them to others.
 */
#include "storage/cache/LowResThumbnail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "imaging/Image.h"
#include "imaging/ImageTestFiles.h"
#include "win32/Paths.h"

namespace fs = std::filesystem;

namespace {

// Builds the expected folder without asking the code under test, so that a wrong
// GetThumbCacheFolderPath shows up as a difference.
fs::path ThumbFolder() { return fs::path(GetAppDataFolder()) / "Zembla" / "ThumbCache"; }

// A BMP thumbnail of the given size in the temporary folder.
std::string MakeSource(int width, int height) {
  // The checks here are EXPECT, not ASSERT, because a fatal assertion can only be used in a
  // function that returns void. The size is part of the name, so sources of different sizes do not
  // overwrite each other.
  CImage image;
  EXPECT_TRUE(image.Create(width, height));
  const fs::path path = fs::temp_directory_path() / ("thumb-" + std::to_string(width) + "x" + std::to_string(height));
  EXPECT_TRUE(image.SaveBmp(path.c_str()));
  return path.string();
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// 50x1000 gives 50 * 0.072 = 3.6, truncated to 3. 165x110 would be exactly 108 in real numbers,
// but the single-precision factor falls just short and truncation gives 107; computing in double
// or rounding would break this row. 1x10000 truncates to 0 and is raised to 1. At a height of 72
// the factor is 1, so the image keeps its size.
TEST(LowResThumbnailTest, SizesAreScaledTo72PixelsHighInSinglePrecision) {
  const struct {
    int width, height, expectedWidth, expectedHeight;
  } rows[] = {
      {640, 480, 96, 72}, {165, 110, 107, 72}, {50, 1000, 3, 72}, {100, 50, 100, 50},
      {10, 72, 10, 72},   {73, 73, 72, 72},    {1, 10000, 1, 72}, {16384, 73, 16159, 72},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
    int width = 0;
    int height = 0;
    ASSERT_TRUE(ComputeLowResSize(row.width, row.height, width, height));
    EXPECT_EQ(width, row.expectedWidth);
    EXPECT_EQ(height, row.expectedHeight);
  }
  int width = 0;
  int height = 0;
  EXPECT_FALSE(ComputeLowResSize(10, 0, width, height));
  EXPECT_FALSE(ComputeLowResSize(0, 10, width, height));
}

TEST(LowResThumbnailTest, CopyIsAValidBitmapWrittenOnceAndDeletedWithItsFrame) {
  ASSERT_TRUE(GetThumbCacheFolder());
  EXPECT_EQ(GetThumbCacheFolderPath(), ThumbFolder().string());
  EXPECT_TRUE(fs::is_directory(ThumbFolder()));
  // CreateLowResThumbnail does not create the loop's folder and still returns true when the save
  // fails, so without this line the copy could not be loaded below.
  fs::create_directories(ThumbFolder() / "12");  // the thumbnail cache's loop folder
  const fs::path copy = ThumbFolder() / "12" / "345_lr";
  EXPECT_EQ(GetLowResThumbnailPath(12, 345), copy.string());

  const struct {
    const char* name;
    std::string source;
    int width, height;
  } rows[] = {
      {"bitmap", MakeSource(640, 480), 96, 72},
      {"small bitmap", MakeSource(100, 50), 100, 50},
      {"jpeg",
       [] {
         const imaging_test::Bytes jpeg = imaging_test::EncodeJpeg(165, 110);
         const fs::path path = fs::temp_directory_path() / "thumb.jpg";
         // The stream is a temporary, closed at the end of this statement, so the bytes are in the
         // file before the path is returned.
         std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
         return path.string();
       }(),
       107, 72},
  };
  // The rows share frame 345 of loop 12, so each must delete its copy before the next one starts;
  // a copy left behind would make the next create return false.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(CreateLowResThumbnail(12, 345, row.source.c_str()));
    CImage saved;
    ASSERT_TRUE(saved.Load(copy.c_str()));
    EXPECT_EQ(saved.GetFormat(), ImageFormatBmp);
    EXPECT_EQ(saved.GetWidth(), row.width);
    EXPECT_EQ(saved.GetHeight(), row.height);

    // An existing copy is never replaced.
    const std::string before = ReadAll(copy);
    // The second source is a good image of another size, so the refusal can only come from the
    // copy that exists, and a replacement would change the bytes.
    EXPECT_FALSE(CreateLowResThumbnail(12, 345, MakeSource(20, 20).c_str()));
    EXPECT_EQ(ReadAll(copy), before);

    DeleteLowResThumbnail(12, 345);
    EXPECT_FALSE(fs::exists(copy));
    DeleteLowResThumbnail(12, 345);  // nothing to delete: nothing happens
  }
}

TEST(LowResThumbnailTest, UnreadableSourcesAndMissingLoopFoldersWriteNothing) {
  ASSERT_TRUE(GetThumbCacheFolder());
  fs::create_directories(ThumbFolder() / "7");
  const fs::path corrupt = fs::temp_directory_path() / "corrupt.jpg";
  // The space after the last escape matters: a hex escape takes in as many hex digits as follow
  // it.
  std::ofstream(corrupt, std::ios::binary) << "\xFF\xD8\xFF\xE0 this is not a picture";
  EXPECT_FALSE(CreateLowResThumbnail(7, 1, corrupt.c_str()));
  EXPECT_FALSE(CreateLowResThumbnail(7, 1, (fs::temp_directory_path() / "absent").c_str()));
  EXPECT_FALSE(fs::exists(ThumbFolder() / "7" / "1_lr"));

  // The thumbnail cache lives elsewhere: the image is scaled, not saved.
  EXPECT_TRUE(CreateLowResThumbnail(8, 1, MakeSource(30, 30).c_str()));
  EXPECT_FALSE(fs::exists(ThumbFolder() / "8"));
}

TEST(LowResThumbnailTest, FolderIsSetOnceAndOnlyWhenTheApplicationDataFolderIsKnown) {
  // Copied into strings before the variables are unset, since the pointers from getenv need not
  // stay valid afterwards. Later on, home is only compared with null.
  const std::string dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  const std::string savedHome = home ? home : "";
  // A folder set by an earlier test would make GetThumbCacheFolder return true without a lookup.
  ResetThumbCacheFolderForTesting();
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  char path[MAX_PATH];
  // The checks up to the restoring of the variables are EXPECT, so a failure among them does not
  // leave the process without its environment.
  EXPECT_LT(GetFolderPath(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), 0);
  EXPECT_FALSE(GetThumbCacheFolder());
  EXPECT_EQ(GetThumbCacheFolderPath(), "");
  EXPECT_FALSE(CreateLowResThumbnail(1, 1, MakeSource(5, 5).c_str()));
  // Returns at the failed folder lookup; the test only asks that the call does no harm.
  DeleteLowResThumbnail(1, 1);
  setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
  if (home) setenv("HOME", savedHome.c_str(), 1);

  EXPECT_EQ(GetFolderPath(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), 0);
  EXPECT_EQ(std::string(path), dataHome);
  EXPECT_LT(GetFolderPath(nullptr, 0x7777, nullptr, SHGFP_TYPE_CURRENT, path), 0);

  // Two first calls at once set the folder once.
  bool results[2] = {false, false};
  // The folder is still unset here, as the failed lookup above stored nothing. Whichever thread
  // gets the lock second finds the folder set and returns true at once. Each thread writes its own
  // element, and both are read only after the joins.
  std::thread first([&] { results[0] = GetThumbCacheFolder(); });
  std::thread second([&] { results[1] = GetThumbCacheFolder(); });
  first.join();
  second.join();
  EXPECT_TRUE(results[0]);
  EXPECT_TRUE(results[1]);
  EXPECT_EQ(GetThumbCacheFolderPath(), ThumbFolder().string());
}

TEST(LowResThumbnailTest, CreateDirectoryPathCreatesEveryMissingFolder) {
  const fs::path a = fs::temp_directory_path() / "A";
  fs::create_directories(a);
  const std::string abc = (a / "B" / "C").string();
  EXPECT_TRUE(CreateDirectoryPath(abc.c_str()));
  EXPECT_TRUE(fs::is_directory(abc));
  EXPECT_TRUE(CreateDirectoryPath(abc.c_str()));            // exists already
  // The "/" ends the prefix ".../D", which is created; the whole path ".../D/" then already exists
  // as a folder and is skipped.
  EXPECT_TRUE(CreateDirectoryPath((abc + "/D/").c_str()));  // a trailing "/"
  EXPECT_TRUE(fs::is_directory(abc + "/D"));

  std::ofstream(a / "file") << "x";
  // The walk stops at the prefix ".../file": mkdir reports that the name exists, but it is no
  // folder, so E is not attempted.
  EXPECT_FALSE(CreateDirectoryPath((a / "file" / "E").c_str()));
  EXPECT_FALSE(CreateDirectoryPath((a / "file").c_str()));  // a file is not a folder
  // The length is checked before the walk, so an overlong path creates none of its folders.
  EXPECT_FALSE(CreateDirectoryPath((a.string() + "/" + std::string(MAX_PATH, 'x')).c_str()));
  EXPECT_FALSE(CreateDirectoryPath(""));
  EXPECT_FALSE(CreateDirectoryPath(nullptr));
}

}  // namespace

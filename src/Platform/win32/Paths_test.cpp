/*
 * Checks folder lookup, the path helpers and temporary files by pointing environment variables at
 * chosen values and comparing what comes back. The lookup tests only read variables and fill
 * buffers; the temporary-file tests make real files under TMPDIR, so it must be set before they
 * run and name a writable folder. ETempFileFailure tells a refused folder from a file that could
 * not be made in an accepted one.
 */
#include "win32/Paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "ScopedVariable.h"

namespace {

constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);

using zbtest::ScopedVariable;

TEST(PathsTest, AppDataFolderComesFromTheDataHomeElseFromHome) {
  // The slash makes it MAX_PATH + 1 characters, before the terminating zero.
  const std::string tooLong = "/" + std::string(MAX_PATH, 'a');
  struct Row {
    const char* name;
    const char* dataHome;
    const char* home;
    int folder;
    HRESULT result;
    std::string path;
  } const rows[] = {
      {"data home", "/data/home", "/home/u", CSIDL_APPDATA, 0, "/data/home"},
      {"local data asks the same", "/data/home", "/home/u", CSIDL_LOCAL_APPDATA, 0, "/data/home"},
      {"empty data home falls back", "", "/home/u", CSIDL_APPDATA, 0, "/home/u/.local/share"},
      {"unset data home falls back", nullptr, "/home/u", CSIDL_APPDATA, 0, "/home/u/.local/share"},
      {"neither variable", nullptr, nullptr, CSIDL_APPDATA, kFail, ""},
      {"another folder id", "/data/home", "/home/u", 0x0005, kFail, ""},
      {"a folder longer than MAX_PATH", tooLong.c_str(), "/home/u", CSIDL_APPDATA, kFail, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedVariable data("XDG_DATA_HOME", row.dataHome);
    ScopedVariable home("HOME", row.home);
    char path[MAX_PATH];
    // Filled so that a failing call must write the empty path itself; an untouched buffer would
    // not read as empty.
    std::memset(path, 'x', sizeof path);
    EXPECT_EQ(SHGetFolderPathA(nullptr, row.folder, nullptr, SHGFP_TYPE_CURRENT, path), row.result);
    EXPECT_EQ(std::string(path), row.path);
  }
}

TEST(PathsTest, AddBackslashAppendsOneSlashWithinMaxPath) {
  // With a slash and the zero, fits takes exactly MAX_PATH places. full fills the buffer with its
  // zero alone, so it must come back unchanged.
  const std::string fits(MAX_PATH - 2, 'a');
  const std::string full(MAX_PATH - 1, 'a');
  struct Row {
    std::string path;
    bool ok;
    std::string result;
  } const rows[] = {
      {"/data/Zembla", true, "/data/Zembla/"},
      {"/data/Zembla/", true, "/data/Zembla/"},
      {fits, true, fits + "/"},
      {full, false, full},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    char buffer[MAX_PATH];
    std::memcpy(buffer, row.path.c_str(), row.path.size() + 1);
    char* end = PathAddBackslashA(buffer);
    EXPECT_EQ(end != nullptr, row.ok);
    EXPECT_EQ(std::string(buffer), row.result);
    if (end != nullptr) {
      EXPECT_EQ(*end, '\0');
    }
  }
}

TEST(PathsTest, TempPathFollowsTheBufferContract) {
  // Eleven characters, so 12 with the slash and 13 with the zero. The folder need not exist, since
  // GetTempPathA only builds text.
  ScopedVariable tmp("TMPDIR", "/var/tmp/zb");
  char buffer[MAX_PATH];
  EXPECT_EQ(GetTempPathA(sizeof buffer, buffer), 12u);
  EXPECT_STREQ(buffer, "/var/tmp/zb/");
  // Too small: the size needed, terminating zero included; the buffer is left alone.
  std::strcpy(buffer, "old");
  // Room for the text but not for its zero, so this is the largest buffer that is still too small.
  EXPECT_EQ(GetTempPathA(12, buffer), 13u);
  EXPECT_STREQ(buffer, "old");
  EXPECT_EQ(GetTempPathA(0, nullptr), 13u);

  ScopedVariable unset("TMPDIR", nullptr);
  EXPECT_EQ(GetTempPathA(sizeof buffer, buffer), 5u);
  EXPECT_STREQ(buffer, "/tmp/");
}

TEST(PathsTest, TempFilesAreNewPrivateAndDistinctInTheUsersOwnFolder) {
  const std::string first = CreateTempFile("zbimg");
  const std::string second = CreateTempFile("zbimg");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  const std::filesystem::path path(first);
  const std::filesystem::path folder =
      std::filesystem::path(std::getenv("TMPDIR")) / ("zembla-" + std::to_string(::geteuid()));
  // equivalent compares what the names lead to, so the trailing slash of GetUserTempFolder does
  // not matter.
  EXPECT_TRUE(std::filesystem::equivalent(path.parent_path(), folder));
  EXPECT_TRUE(std::filesystem::equivalent(GetUserTempFolder(), folder));
  EXPECT_EQ(path.filename().string().rfind("zbimg", 0), 0u);
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(first.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_TRUE(PathFileExistsA(first.c_str()));
  std::filesystem::remove(first);
  std::filesystem::remove(second);
  EXPECT_FALSE(PathFileExistsA(first.c_str()));
}

// A name in the folder's place that is not this user's private folder is
// never used: nothing is made in it or through it, and the caller learns
// which step failed.
TEST(PathsTest, TempFilesAreNeverMadeWhereOthersCouldReachThem) {
  namespace fs = std::filesystem;
  // root, folder and elsewhere are worked out while TMPDIR still has its outer value; below it
  // points at root, which makes folder the very name GetUserTempFolder will try.
  const fs::path root = fs::path(std::getenv("TMPDIR")) / "foreign";
  const fs::path folder = root / ("zembla-" + std::to_string(::geteuid()));
  const fs::path elsewhere = fs::path(std::getenv("TMPDIR")) / "elsewhere";
  struct Row {
    const char* name;
    std::function<void()> arrange;
    ETempFileFailure failure;
  } const rows[] = {
      {"no temporary folder", [&] { fs::remove_all(root); }, ETempFileFailure::Folder},
      {"a file in the folder's place", [&] { std::ofstream(folder) << "x"; }, ETempFileFailure::Folder},
      {"a link in the folder's place", [&] { fs::create_directory_symlink(elsewhere, folder); },
       ETempFileFailure::Folder},
      {"a folder others may enter",
       [&] {
         fs::create_directory(folder);
         // Mode 0750: the group bits 050 survive the mask 077, so the folder is refused although
         // the user owns it.
         fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
       },
       ETempFileFailure::Folder},
      {"a folder the user cannot write to",
       [&] {
         fs::create_directory(folder);
         // Mode 0500 has no group or other bits and passes the folder check, so the failure comes
         // only when the file is made.
         fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
       },
       ETempFileFailure::File},
  };
  fs::create_directories(elsewhere);
  ScopedVariable tmp("TMPDIR", root.c_str());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ignored;
    // A folder without write permission, such as the last row leaves, could keep remove_all from
    // clearing what is in it, so the rights are given back first. Errors are ignored because
    // folder is often not there. remove_all drops a link without following it, so elsewhere stays.
    fs::permissions(folder, fs::perms::owner_all, ignored);
    fs::remove_all(root, ignored);
    fs::create_directories(root);
    row.arrange();
    // Root writes whatever the folder's permissions say.
    if (row.failure == ETempFileFailure::File && ::geteuid() == 0) continue;
    ETempFileFailure failure = ETempFileFailure::None;
    EXPECT_EQ(CreateTempFile("zbimg", &failure), "");
    EXPECT_EQ(failure, row.failure);
    // A file here would have been made through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
  std::error_code ignored;
  fs::permissions(folder, fs::perms::owner_all, ignored);
  fs::remove_all(root, ignored);
}

// The owner removes its file however it goes, and not a file it handed on.
TEST(PathsTest, ATempFileGoesWithItsOwnerUnlessHandedOn) {
  // The paths are copied out here because they are checked after the owners are gone.
  std::string removedPath;
  std::string kept;
  std::string moved;
  {
    CTempFile removed(CreateTempFile("zbimg"));
    removedPath = removed.Path();
    ASSERT_TRUE(PathFileExistsA(removedPath.c_str()));
    CTempFile handedOn(CreateTempFile("zbimg"));
    kept = handedOn.Release();
    EXPECT_EQ(handedOn.Path(), "");
    CTempFile first(CreateTempFile("zbimg"));
    moved = first.Path();
    // first is left empty, so its destructor does not remove the file that second now owns.
    CTempFile second = std::move(first);
    EXPECT_EQ(second.Path(), moved);
    // Assigning over an owner removes what it owned first.
    removed = CTempFile();
    EXPECT_FALSE(PathFileExistsA(removedPath.c_str()));
  }
  EXPECT_TRUE(PathFileExistsA(kept.c_str()));
  EXPECT_FALSE(PathFileExistsA(moved.c_str()));
  // Release made the test the owner, so nothing else removes this file.
  std::filesystem::remove(kept);
}

}  // namespace

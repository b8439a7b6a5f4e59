/*
 * Tests CRegistryKey against a registry kept in two hive files, whose paths come from the
 * environment. The fixture deletes both files before a test, and the test then builds the keys it
 * needs. Besides the results and m_lLastResult, the tests look past the class: at the raw registry
 * calls, the text of the user's file and the number of open handles.
 */
#include "base/RegistryKey.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kPlayerKey[] = "SOFTWARE\\Zembla Player";

// This variable and the one below must be set before the tests run: a std::string cannot be built
// from the null that getenv returns for a missing one.
std::string UserHivePath() { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Zembla/user.reg"; }
std::string MachineHivePath() { return std::getenv("ZB_MACHINE_REGISTRY"); }

// A missing file gives "", just as an empty one does, so a test can compare with "" to show that
// nothing was written.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Asks the registry directly, so the answer does not depend on the class under test. The handle is
// closed again to keep the open-handle count unchanged.
bool KeyExists(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

class RegistryKeyTest : public testing::Test {
 protected:
  // Runs before each test, so the read-only machine file that one test leaves behind does not stay
  // for the next. The results are ignored because either file may be absent.
  void SetUp() override {
    for (const std::string& path : {UserHivePath(), MachineHivePath()}) {
      ::chmod(path.c_str(), 0644);
      ::unlink(path.c_str());
    }
  }
};

// The first block makes the key that two rows expect to find, and its object closes the key on
// leaving the block. The rows run in order on the same hive: the second finds that key under
// different letter case, and the third creates Cache although its parent Settings was never
// created by itself.
TEST_F(RegistryKeyTest, OpenCreatesOrOpensAndReportsHow) {
  {
    CRegistryKey existing;
    ASSERT_TRUE(existing.Open(HKEY_CURRENT_USER, "SOFTWARE\\Zembla Player\\Existing", KEY_ALL_ACCESS, true));
  }
  struct Row {
    const char* name;
    const char* path;
    bool create;
    bool open;
    DWORD disposition;  // 0: left alone
    LONG lastResult;
  } const rows[] = {
      {"existing key", "SOFTWARE\\Zembla Player\\Existing", false, true, REG_OPENED_EXISTING_KEY, ERROR_SUCCESS},
      {"existing key with create", "software\\zembla player\\EXISTING", true, true, REG_OPENED_EXISTING_KEY,
       ERROR_SUCCESS},
      {"missing key with create", "SOFTWARE\\Zembla Player\\Settings\\Cache", true, true, REG_CREATED_NEW_KEY,
       ERROR_SUCCESS},
      {"missing key", "SOFTWARE\\Zembla Player\\Settings\\General", false, false, 0, ERROR_FILE_NOT_FOUND},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CRegistryKey key;
    // Starts at 0, which is neither of the two values a successful Open reports, so the last row
    // can show that a failed Open without `create` leaves it alone.
    DWORD disposition = 0;
    EXPECT_EQ(key.Open(HKEY_CURRENT_USER, row.path, KEY_ALL_ACCESS, row.create, REG_OPTION_NON_VOLATILE, nullptr,
                       &disposition),
              row.open);
    EXPECT_EQ(key.m_bOpen, row.open);
    EXPECT_EQ(key.m_hKey != nullptr, row.open);
    EXPECT_EQ(disposition, row.disposition);
    EXPECT_EQ(key.m_lLastResult, row.lastResult);
    EXPECT_EQ(KeyExists(HKEY_CURRENT_USER, row.path), row.open);
  }
}

// Each call here returns at its check of m_bOpen, before it reaches the registry.
TEST_F(RegistryKeyTest, KeyThatDidNotOpenReadsDefaultsAndWritesNothing) {
  CRegistryKey key;
  ASSERT_FALSE(key.Open(HKEY_CURRENT_USER, "SOFTWARE\\Zembla Player\\Settings\\Connection", KEY_ALL_ACCESS, false));
  EXPECT_EQ(key.ReadDWORD("ProxyPort", 8080), 8080u);
  EXPECT_EQ(key.ReadString("ProxyServer", "none"), "none");
  std::string text = "untouched";
  EXPECT_FALSE(key.QueryString("ProxyServer", text));
  EXPECT_EQ(text, "untouched");
  EXPECT_FALSE(key.WriteString("ProxyServer", "proxy.example"));
  EXPECT_FALSE(key.WriteDWORD("ProxyPort", 3128));
  EXPECT_EQ(key.m_lLastResult, ERROR_FILE_NOT_FOUND);  // the failed open, not the refused writes
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "SOFTWARE\\Zembla Player\\Settings\\Connection"));
  EXPECT_EQ(ReadText(UserHivePath()), "");  // no file was written
}

// The limit counts the terminating zero: 258 characters take 259 bytes and fit, while 259
// characters take 260 and fail with ERROR_MORE_DATA. The rows reuse one value name, so each write
// replaces the text before it.
TEST_F(RegistryKeyTest, TextsReadWholeUpToTheBufferLimit) {
  // The buffer holds kMaxStringBytes bytes including the terminating zero.
  struct Row {
    size_t length;
    bool reads;
    LONG lastResult;
  } const rows[] = {
      {0, true, ERROR_SUCCESS},
      {1, true, ERROR_SUCCESS},
      {CRegistryKey::kMaxStringBytes - 1, true, ERROR_SUCCESS},
      {CRegistryKey::kMaxStringBytes, false, ERROR_MORE_DATA},
      {1000, false, ERROR_MORE_DATA},
  };
  CRegistryKey key;
  ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, true));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    std::string text(row.length, 'x');
    // back() must not be called on an empty string, hence the test for length.
    if (row.length > 0) text.back() = 'y';  // the last character arrives too
    ASSERT_TRUE(key.WriteString("SecretKey", text));
    EXPECT_EQ(key.ReadString("SecretKey", "default"), row.reads ? text : "default");
    // A successful write has just set this to ERROR_SUCCESS, so an error seen here comes from the
    // read.
    EXPECT_EQ(key.m_lLastResult, row.lastResult);
  }
}

// Size decides, not type: the bytes 'a', 'b', 'c', 0 are 0x61, 0x62, 0x63, 0x00 and read lowest
// byte first as 0x00636261. Two and eight bytes both give the default 77.
TEST_F(RegistryKeyTest, ReadDWORDNeedsExactlyFourBytes) {
  CRegistryKey key;
  ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, true));
  struct Row {
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
    DWORD expected;
  } const rows[] = {
      {"number", REG_DWORD, {0x1e, 0, 0, 0}, 30},
      {"all bits", REG_DWORD, {0xff, 0xff, 0xff, 0xff}, 0xFFFFFFFFu},
      {"four bytes of another type", REG_SZ, {'a', 'b', 'c', 0}, 0x00636261u},
      {"two bytes", REG_BINARY, {1, 2}, 77},
      {"eight bytes", REG_BINARY, {1, 2, 3, 4, 5, 6, 7, 8}, 77},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Written with the raw call because WriteDWORD can store nothing but four bytes of type
    // REG_DWORD.
    ASSERT_EQ(RegSetValueExA(key.m_hKey, "Value", 0, row.type, row.data.data(), static_cast<DWORD>(row.data.size())),
              ERROR_SUCCESS);
    EXPECT_EQ(key.ReadDWORD("Value", 77), row.expected);
  }
  EXPECT_EQ(key.ReadDWORD("Missing", 60000), 60000u);
}

// Checks the stored form first, then reads the values back through a second key object.
TEST_F(RegistryKeyTest, WritesReachTheFileAndAnotherKeyObject) {
  {
    CRegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, "SOFTWARE\\Zembla Player\\Settings\\Cache", KEY_ALL_ACCESS, true));
    EXPECT_TRUE(key.WriteDWORD("CacheSize", 30));
    EXPECT_TRUE(key.WriteString("ZoomCacheLocation", "C:\\Zoom \"cache\""));
    EXPECT_TRUE(key.WriteDWORD("Gender", static_cast<DWORD>(-1)));
  }
  // In the file a number is eight hexadecimal digits, so 30 appears as 0000001e and -1 as
  // ffffffff. Backslashes and quotes inside a text each gain a backslash.
  EXPECT_NE(ReadText(UserHivePath())
                .find("[SOFTWARE\\Zembla Player\\Settings\\Cache]\n"
                      "\"CacheSize\"=dword:0000001e\n"
                      "\"ZoomCacheLocation\"=\"C:\\\\Zoom \\\"cache\\\"\"\n"
                      "\"Gender\"=dword:ffffffff\n"),
            std::string::npos);
  // With the cached hives dropped, the reads below have to get their values from the file.
  RegDropCachedHivesForTesting();
  CRegistryKey key;
  ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, "SOFTWARE\\Zembla Player\\Settings\\Cache", KEY_ALL_ACCESS, false));
  EXPECT_EQ(key.ReadDWORD("CacheSize", 0), 30u);
  EXPECT_EQ(key.ReadString("ZoomCacheLocation", ""), "C:\\Zoom \"cache\"");
  // A DWORD has no sign: -1 was stored as 4294967295, and the cast brings it back.
  EXPECT_EQ(static_cast<int32_t>(key.ReadDWORD("Gender", 0)), -1);
}

// The machine hive is written by hand as text, then made read-only. Opening it with full access
// still succeeds; the refusal comes at the write. The number 0000ea60 is 60000.
TEST_F(RegistryKeyTest, ReadOnlyMachineKeyOpensWithFullAccessButRefusesWrites) {
  {
    // The stream must be closed by the end of this block, so that the whole text is on disk before
    // the key is opened.
    std::ofstream out(MachineHivePath());
    out << "REGEDIT4\n\n[SOFTWARE\\Zembla Player]\n\"SiteHost\"=\"site.example\"\n\"__Timeout__\"=dword:0000ea60\n";
  }
  ASSERT_EQ(::chmod(MachineHivePath().c_str(), 0444), 0);
  CRegistryKey key;
  ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, kPlayerKey, KEY_ALL_ACCESS, false));
  EXPECT_EQ(key.ReadString("SiteHost", ""), "site.example");
  EXPECT_EQ(key.ReadDWORD("__Timeout__", 0), 60000u);
  EXPECT_FALSE(key.WriteString("SiteHost", "other"));
  // Checked before the next calls: WriteDWORD would not record its own failure here, and the
  // ReadString after it replaces this result.
  EXPECT_EQ(key.m_lLastResult, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(key.WriteDWORD("SitePort", 8080));
  EXPECT_EQ(key.ReadString("SiteHost", ""), "site.example");
}

// Counts are compared with `before`, not with zero, so handles held elsewhere do not matter.
// Opening twice on one object must still hold one handle, because Open closes the earlier key
// first.
TEST_F(RegistryKeyTest, OpenAgainAndCloseReleaseTheHandle) {
  const size_t before = RegOpenHandleCountForTesting();
  {
    CRegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, true));
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, false));
    EXPECT_FALSE(key.Open(HKEY_CURRENT_USER, "SOFTWARE\\Missing", KEY_ALL_ACCESS, false));
    EXPECT_EQ(RegOpenHandleCountForTesting(), before);  // the failed Open closed the key it had
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, false));
    EXPECT_EQ(RegOpenHandleCountForTesting(), before + 1);
    key.Close();
    EXPECT_FALSE(key.m_bOpen);
    EXPECT_EQ(key.m_hKey, nullptr);
    EXPECT_EQ(RegOpenHandleCountForTesting(), before);
    // A second Close finds m_bOpen false and does not release the handle again.
    key.Close();
    EXPECT_EQ(key.ReadString("Partner", "ZB"), "ZB");
    // Left open on purpose, so that the end of the block tests the destructor.
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, false));
  }
  EXPECT_EQ(RegOpenHandleCountForTesting(), before);  // the destructor closes too
}

}  // namespace

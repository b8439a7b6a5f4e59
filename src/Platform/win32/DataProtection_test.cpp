/*
 * Seals secrets with ProtectSecret, opens them again with UnprotectSecret, and checks what happens
 * when the value or the key file behind it changes. The tests share one real file, the one
 * GetMasterKeyPath names, and a ProtectSecret that finds no key there makes it. Two tests delete
 * that file, so they must run where losing the key does no harm, and each test must end with a
 * usable key or none.
 */
#include "win32/DataProtection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

TEST(DataProtectionTest, ProtectedSecretRoundTripsUnderAPrivateKey) {
  // The explicit length 10 keeps the leading zero byte, at which a plain literal would end: three
  // raw bytes and the seven of " binary".
  const std::string secrets[] = {"", "k", std::string("\0\x01\xff binary", 10), std::string(200, 'x')};
  for (const auto& secret : secrets) {
    SCOPED_TRACE(secret.size());
    std::string stored;
    ASSERT_TRUE(ProtectSecret(secret, &stored));
    EXPECT_EQ(0u, stored.rfind(kProtectedSecretPrefix, 0));
    if (secret.size() >= 8) {
      EXPECT_EQ(std::string::npos, stored.find(secret));
      // Eight base64 characters cover the first six bytes, so a secret that was merely encoded is
      // caught too.
      EXPECT_EQ(std::string::npos, stored.find(Base64Encode(secret).substr(0, 8)));
    }
    std::string back;
    bool wasProtected = false;
    ASSERT_TRUE(UnprotectSecret(stored, &back, &wasProtected));
    EXPECT_TRUE(wasProtected);
    EXPECT_EQ(secret, back);
  }
  struct stat info;
  ASSERT_EQ(0, ::stat(GetMasterKeyPath().c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  EXPECT_EQ(32, info.st_size);
}

TEST(DataProtectionTest, RacingFirstUsesAllEndUpWithOneKey) {
  std::filesystem::remove(GetMasterKeyPath());
  constexpr int kThreads = 8;
  std::vector<std::string> stored(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&stored, i] { ProtectSecret("secret " + std::to_string(i), &stored[i]); });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    std::string back;
    bool wasProtected = false;
    // A thread that had sealed under a key of its own would fail here, since only the key left on
    // disk opens values.
    EXPECT_TRUE(UnprotectSecret(stored[i], &back, &wasProtected));
    EXPECT_EQ("secret " + std::to_string(i), back);
  }
  size_t files = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(GetMasterKeyPath()).parent_path())) {
    files += entry.path().filename().string().rfind("master.key", 0) == 0;
  }
  EXPECT_EQ(1u, files);  // no temporary file left behind
}

TEST(DataProtectionTest, SameSecretProtectsDifferentlyEachTime) {
  std::string first, second;
  ASSERT_TRUE(ProtectSecret("secret", &first));
  ASSERT_TRUE(ProtectSecret("secret", &second));
  EXPECT_NE(first, second);
}

TEST(DataProtectionTest, ChangedOrForeignValueIsRefused) {
  std::string stored;
  ASSERT_TRUE(ProtectSecret("the secret key", &stored));
  std::string sealed;
  ASSERT_TRUE(Base64Decode(stored.substr(5), &sealed));
  // The 14-byte secret gives 12 + 14 + 16 = 42 bytes, so the loop touches nonce, ciphertext and
  // tag in turn.
  for (size_t i = 0; i < sealed.size(); ++i) {
    SCOPED_TRACE(i);
    std::string changed = sealed;
    changed[i] ^= 0x01;
    std::string back = "left over";
    bool wasProtected = false;
    EXPECT_FALSE(UnprotectSecret(kProtectedSecretPrefix + Base64Encode(changed), &back, &wasProtected));
    EXPECT_TRUE(back.empty());
  }
  // Nothing after the prefix, characters outside base64, and five bytes where nonce and tag alone
  // take 28.
  const std::string broken[] = {"zbp1:", "zbp1:@@@@", "zbp1:" + Base64Encode("short")};
  for (const auto& value : broken) {
    SCOPED_TRACE(value);
    std::string back;
    bool wasProtected = false;
    EXPECT_FALSE(UnprotectSecret(value, &back, &wasProtected));
  }
}

TEST(DataProtectionTest, PlainBase64IsReadAsUnprotected) {
  std::string back;
  bool wasProtected = true;
  ASSERT_TRUE(UnprotectSecret(Base64Encode("old secret"), &back, &wasProtected));
  EXPECT_FALSE(wasProtected);
  EXPECT_EQ("old secret", back);
  // Only "abc" has a length that is not a multiple of four; the rest must be refused for their
  // characters or misplaced padding.
  const char* notBase64[] = {"abc", "ab=c", "a b=", "====", "abc\n"};
  for (const char* value : notBase64) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(UnprotectSecret(value, &back, &wasProtected));
  }
}

TEST(DataProtectionTest, ValueFromAnotherUsersKeyIsRefusedAndKeyIsNotReplaced) {
  std::string stored;
  ASSERT_TRUE(ProtectSecret("mine", &stored));
  const std::string path = GetMasterKeyPath();
  const std::string saved = path + ".saved";
  std::filesystem::rename(path, saved);
  std::string back;
  bool wasProtected = false;
  // Without its key the value reads as nothing, and reading makes no key.
  EXPECT_FALSE(UnprotectSecret(stored, &back, &wasProtected));
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::rename(saved, path);
  EXPECT_TRUE(UnprotectSecret(stored, &back, &wasProtected));
  EXPECT_EQ("mine", back);

  // A damaged key file is left alone rather than replaced.
  std::filesystem::resize_file(path, 16);
  EXPECT_FALSE(ProtectSecret("other", &stored));
  EXPECT_EQ(16u, std::filesystem::file_size(path));
  // A 16-byte key left here would make a later ProtectSecret fail; with no file, the next one
  // makes a new key.
  std::filesystem::remove(path);
}

}  // namespace

/*
 * Tests how the service's secret key is kept in the registry. Each test starts from a freshly
 * emptied player key, stores a key text directly or through WriteSecretKey, and judges the result
 * by what ReadSecretKey gives back. An empty result stands for a key that is missing or
 * unreadable.
 */
#include "replication/ClientRegistry.h"

#include <gtest/gtest.h>

#include <string>

#include "base/LogCapture_test.h"
#include "base/RegistryKey.h"
#include "win32/DataProtection.h"

namespace {

// The service's key text: base64 of 20 bytes.
constexpr char kKeyText[] = "AAECAwQFBgcICQoLDA0ODxAREhM=";

class ClientRegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    (void)RegDeleteTreeA(HKEY_CURRENT_USER, kPlayerKey);
    // Creates the key again, since the line above deleted it with whatever an earlier run left.
    ASSERT_TRUE(m_key.Open(HKEY_CURRENT_USER, kPlayerKey, KEY_ALL_ACCESS, true));
  }

  CRegistryKey m_key;
};

TEST_F(ClientRegistryTest, AnOlderPlainKeyAndAProtectedOneGiveTheSameKeyText) {
  ASSERT_TRUE(m_key.WriteString(kSecretKeyValue, kKeyText));
  EXPECT_EQ(ReadSecretKey(m_key), kKeyText);

  ASSERT_TRUE(WriteSecretKey(m_key, kKeyText));
  // Read raw, past ReadSecretKey, to see the form that replaced the plain text under the same
  // value name.
  const std::string stored = m_key.ReadString(kSecretKeyValue, "");
  EXPECT_EQ(stored.rfind(kProtectedSecretPrefix, 0), 0u);
  EXPECT_EQ(stored.find(kKeyText), std::string::npos);
  EXPECT_EQ(ReadSecretKey(m_key), kKeyText);
}

TEST_F(ClientRegistryTest, AKeyThatCannotBeReadCountsAsMissingAndIsNeverLogged) {
  struct Row {
    const char* name;
    std::string stored;
    int warnings;
  } rows[] = {
      {"no value", "", 0},
      {"not base64", "not a key!", 1},
      {"protected, then changed", "", 1},
  };
  std::string sealed;
  ASSERT_TRUE(ProtectSecret(kKeyText, &sealed));
  // A character inside the text: the last ones may carry only padding bits.
  char& changed = sealed[sealed.size() / 2];
  // The swap changes the character whatever it was: 'A' becomes 'B', any other becomes 'A'.
  changed = changed == 'A' ? 'B' : 'A';
  rows[2].stored = sealed;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    (void)RegDeleteValueA(m_key.m_hKey, kSecretKeyValue);
    if (!row.stored.empty()) {
      ASSERT_TRUE(m_key.WriteString(kSecretKeyValue, row.stored));
    }
    zbtest::CLogCapture log;
    EXPECT_EQ(ReadSecretKey(m_key), "");
    // A count of 0 makes an empty list, so a value that is merely absent must log nothing.
    EXPECT_EQ(log.Texts(), std::vector<std::string>(row.warnings, "The stored SecretKey cannot be read"));
  }
}

TEST_F(ClientRegistryTest, AnEmptyKeyTextLeavesTheStoredKeyAlone) {
  ASSERT_TRUE(WriteSecretKey(m_key, kKeyText));
  EXPECT_FALSE(WriteSecretKey(m_key, ""));
  EXPECT_EQ(ReadSecretKey(m_key), kKeyText);
}

}  // namespace

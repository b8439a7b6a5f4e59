/*
 * Checks request signing from outside the module: fixed digests for known counters, agreement with
 * OpenSSL's one-call HMAC, the text forms of counter and key, and the refusals. The fixture hands
 * each of its tests a fresh context with the same key and the counter at 0, and tests set the
 * counter directly when they need another. Tests without the fixture build their own context, or
 * pass none, because they need a state the fixture's setup rules out.
 */
#include "security/secclient.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>

namespace {

// Key bytes 00 to 13 and their base64 text.
const char kKeyText[] = "AAECAwQFBgcICQoLDA0ODxAREhM=";
// The fixed digests below belong to this path, so another text here would invalidate all of them.
const char kPath[] = "/clients/7/servers";

// GoogleTest constructs a new fixture object per test, so a counter or key changed by one test
// does not reach the next.
class SigningContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the key is set: SetSigningKey refuses a context without the magic number.
    // It also zeroes the counter, which the first digest relies on. A failed ASSERT here skips the
    // test body.
    ASSERT_EQ(InitSigningState(&m_context), &m_context);
    ASSERT_EQ(SetSigningKey(&m_context, kKeyText), 0);
  }

  std::string Sign(const char* path = kPath) {
    char digest[ZBS_DIGEST_LEN + 1] = {0};
    const int length = SignMessage(&m_context, path, std::strlen(path), digest);
    // A refused signature returns 0 and so becomes an empty string, which lets tests compare
    // refusals and digests alike.
    return std::string(digest, length > 0 ? static_cast<size_t>(length) : 0);
  }

  SigningContext m_context;
};

TEST_F(SigningContextTest, SignaturesMatchTheKnownAnswers) {
  struct Row {
    uint32_t counter;
    const char* digest;
    // The counter expected after signing. In the last row 0xFFFFFFFE + 1 would be 0xFFFFFFFF,
    // which signing skips, so 0 follows.
    uint32_t next;
  } const rows[] = {
      {0, "uvTc2dUDhSthuuRf+QH75DmXbVk=", 1},
      {1, "pOnwA9dlUIyaxMul24m8kKNUL5E=", 2},
      {0xFFFFFFFE, "wDffR0HfsvJqH1+tkY9AttYFLpU=", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.counter);
    m_context.counter = row.counter;
    EXPECT_EQ(Sign(), row.digest);
    EXPECT_EQ(m_context.counter, row.next);
  }
}

TEST_F(SigningContextTest, ConsecutiveSignaturesUseConsecutiveCounters) {
  EXPECT_EQ(Sign(), "uvTc2dUDhSthuuRf+QH75DmXbVk=");
  // The same digest as the counter 1 row above, so the advanced counter is what the second
  // signature hashes.
  EXPECT_EQ(Sign(), "pOnwA9dlUIyaxMul24m8kKNUL5E=");
  EXPECT_EQ(m_context.counter, 2u);
}

// The prepared key states must give the MAC that one HMAC call gives, for
// messages that end on either side of every SHA-1 block boundary, for the
// zero key a new context signs with, and after the key is replaced.
TEST(SecClientTest, SignaturesEqualOneHmacCallForEveryLengthAndKey) {
  // The rows share one context and their order matters: the zero key exists only until the first
  // SetSigningKey, and the third row needs a key already in place to replace.
  struct Row {
    const char* name;
    const char* keyText;  // null: the new context's zero key
  } const rows[] = {
      {"zero key", nullptr},
      {"key 00..13", kKeyText},
      {"key replaced", "/+7dzLuqmYh3ZlVEMyIRAO/ezbw="},
  };
  SigningContext context;
  ASSERT_EQ(InitSigningState(&context), &context);
  std::string message(ZBS_MSG_SIZE, '\0');
  // Characters run from '!' (33) to 'z' (122) and repeat every 90 bytes, so neighbouring 64-byte
  // blocks differ and a block hashed twice or out of order would change the MAC.
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>('!' + i % 90);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    unsigned char key[ZBS_KEY_SIZE] = {0};
    if (row.keyText) {
      ASSERT_EQ(SetSigningKey(&context, row.keyText), 0);
      // Taken from the context after decoding; for the zero key row the array simply stays zero.
      std::memcpy(key, context.key, sizeof(key));
    }
    // The signed block is 4 + len bytes. At len 51 it has 55 bytes, and SHA-1's 9 bytes of minimum
    // padding still fit the 64-byte block; at len 52 padding spills into another one.
    for (size_t len = 0; len <= ZBS_MSG_SIZE; ++len) {
      // Wraps modulo 2^32. Length 1 gives the memory bytes 04 03 02 01, so a swapped byte order
      // would show.
      const uint32_t counter = static_cast<uint32_t>(0x01020304u * len);
      context.counter = counter;
      char digest[ZBS_DIGEST_LEN + 1] = {0};
      ASSERT_EQ(SignMessage(&context, message.data(), len, digest), static_cast<int>(ZBS_DIGEST_LEN)) << len;

      std::string block(4, '\0');
      std::memcpy(&block[0], &counter, 4);
      block.append(message, 0, len);
      unsigned char mac[EVP_MAX_MD_SIZE];
      unsigned int macLength = 0;
      HMAC(EVP_sha1(), key, sizeof(key), reinterpret_cast<const unsigned char*>(block.data()), block.size(), mac,
           &macLength);
      // 20 MAC bytes become 28 characters, and EVP_EncodeBlock adds a terminating zero: 29 bytes.
      unsigned char expected[ZBS_DIGEST_LEN + 1];
      EVP_EncodeBlock(expected, mac, static_cast<int>(macLength));
      ASSERT_STREQ(digest, reinterpret_cast<const char*>(expected)) << len;
    }
  }
}

TEST_F(SigningContextTest, SequenceTextsLoadAsA32BitStrtoulReadsThem) {
  struct Row {
    const char* text;
    uint32_t counter;
    // Is -1 exactly where the counter ends up as 0xFFFFFFFF. The value is stored even then, so
    // those rows check the counter and the text read back too.
    int result;
    const char* back;
  } const rows[] = {
      {"1a", 26, 0, "1a"},
      {"1A", 26, 0, "1a"},
      {"0x1a", 26, 0, "1a"},
      {"  ff", 255, 0, "ff"},
      {"+10", 16, 0, "10"},
      {"12zz", 18, 0, "12"},
      {"", 0, 0, "0"},
      {"zz", 0, 0, "0"},
      {"--5", 0, 0, "0"},
      {"fffffffe", 0xFFFFFFFE, 0, "fffffffe"},
      {"ffffffff", 0xFFFFFFFF, -1, "ffffffff"},
      {"100000000", 0xFFFFFFFF, -1, "ffffffff"},  // beyond 32 bits saturates
      {"123456789abcdef01", 0xFFFFFFFF, -1, "ffffffff"},
      {"-1", 0xFFFFFFFF, -1, "ffffffff"},
      {"-2", 0xFFFFFFFE, 0, "fffffffe"},  // negated modulo 2^32
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(SetSigningSequence(&m_context, row.text), row.result);
    EXPECT_EQ(m_context.counter, row.counter);
    char buffer[12];
    EXPECT_EQ(GetSigningSequence(&m_context, buffer), static_cast<int>(std::strlen(row.back)));
    EXPECT_STREQ(buffer, row.back);
  }
}

// All three non-empty texts are 28 characters long, seven groups of four. Only the padding tells
// them apart: "=" gives 20 bytes, "==" gives 19 and none gives 21, so the decoded count has to
// decide.
TEST_F(SigningContextTest, KeyTextsOfAnotherLengthAreRefused) {
  struct Row {
    const char* text;
    int result;
  } const rows[] = {
      {kKeyText, 0},
      {"AAECAwQFBgcICQoLDA0ODxAREg==", -1},  // 19 bytes
      {"AAECAwQFBgcICQoLDA0ODxAREhMU", -1},  // 21 bytes
      {"", -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(SetSigningKey(&m_context, row.text), row.result);
  }
  // The 21-byte text left its first 20 bytes, which are the same key.
  m_context.counter = 0;
  // Matches the known answer only if the context still holds key 00 to 13 after the refused texts.
  EXPECT_EQ(Sign(), "uvTc2dUDhSthuuRf+QH75DmXbVk=");
}

TEST_F(SigningContextTest, PathsLongerThanTheMessageFieldAreNotSigned) {
  const std::string longest(ZBS_MSG_SIZE, 'p');
  EXPECT_EQ(Sign(longest.c_str()).size(), ZBS_DIGEST_LEN);
  const std::string tooLong(ZBS_MSG_SIZE + 1, 'p');
  EXPECT_EQ(Sign(tooLong.c_str()), "");
  // The 988-byte path moved the counter from 0 to 1; the refused 989-byte path left it there.
  EXPECT_EQ(m_context.counter, 1u);
  EXPECT_NE(std::string(LastAssertionReportForTesting()).find("len <= ZBS_MSG_SIZE"), std::string::npos);
}

TEST(SecClientTest, ContextsThatAreNotSetUpFailTheirCheck) {
  SigningContext context;
  // Zeroed memory lacks the magic number, which is the only thing that separates this context from
  // one InitSigningState returned.
  std::memset(&context, 0, sizeof(context));
  char buffer[ZBS_DIGEST_LEN + 1] = "untouched";
  EXPECT_EQ(SignMessage(&context, kPath, std::strlen(kPath), buffer), 0);
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(SignMessage(nullptr, kPath, std::strlen(kPath), buffer), 0);
  EXPECT_EQ(SetSigningKey(&context, kKeyText), -1);
  EXPECT_EQ(SetSigningSequence(&context, "1a"), -1);
  EXPECT_EQ(GetSigningSequence(&context, buffer), 0);
  EXPECT_EQ(InitSigningState(nullptr), nullptr);
  EXPECT_EQ(context.counter, 0u);
}

TEST(SecClientTest, ReportsNameTheConditionFileAndLine) {
  EXPECT_EQ(SetSigningKey(nullptr, kKeyText), -1);
  const std::string report = LastAssertionReportForTesting();
  // rfind with position 0 tests for a prefix only. The line number is left out of the comparison,
  // so edits to secclient.cpp do not break it.
  EXPECT_EQ(report.rfind("Assertion failed: sid && sid->magic == CLIENT_MAGIC_NUMBER, file "
                         "secclient.cpp, line ",
                         0),
            0u)
      << report;
}

}  // namespace

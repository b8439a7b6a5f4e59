/*
 * Checks how a CSessionPolicy signs requests, stores its key and sequence texts, walks its server
 * list and guards its server host. The fixture sets hosts and ports, and Register supplies the
 * client id, key and sequence number that a real signature needs. Digest then signs a fresh
 * request, and each such signature moves the session's counter on, so the order of calls within a
 * test decides which digest is expected. The stored sequence text lags behind that counter until
 * SyncSequenceNumber writes the counter back. Two tests run a second thread against the one
 * session to exercise its locking.
 */
#include "protocol/SessionPolicy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/LogCapture_test.h"
#include "protocol/HttpService.h"
#include "protocol/Win32HttpServiceImpl.h"

namespace {

// Key bytes 00 to 13.
const char kKeyText[] = "AAECAwQFBgcICQoLDA0ODxAREhM=";
const char kPath[] = "/clients/7/servers";

class SessionPolicyTest : public ::testing::Test {
 protected:
  SessionPolicyTest() {
    // Opening a service only records where to connect; nothing here is sent.
    m_session.SetServerHost("127.0.0.1");
    m_session.SetServerPort(9);
    m_session.SetSiteHost("localhost");
    m_session.SetSitePort(10);
  }

  // A non-empty digest needs all three values. Starting the sequence at 0 makes the first digest
  // after this call reproducible.
  void Register() {
    m_session.SetClientId(7);
    m_session.SetSecretKey(kKeyText);
    m_session.SetSequenceNumber("0");
  }

  // The digest a fresh request gets for `path`.
  std::string Digest(const char* path = kPath) {
    auto request = m_session.CreateService(false)->CreateRequest();
    m_session.AddSecurityHeaders(*request, path);
    EXPECT_STREQ(request->GetHeader("X-ZB-URI"), path);
    const char* digest = request->GetHeader("X-ZB-DIGEST");
    // The fallback text tells a missing header from an empty one, which is what a request signed
    // before registration carries.
    return digest ? digest : "<none>";
  }

  CSessionPolicy m_session;
};

TEST_F(SessionPolicyTest, SignedRequestsCarryTheKnownDigests) {
  zbtest::CLogCapture log;
  Register();
  EXPECT_EQ(Digest(), "uvTc2dUDhSthuuRf+QH75DmXbVk=");
  EXPECT_EQ(Digest(), "pOnwA9dlUIyaxMul24m8kKNUL5E=");
  // The counter goes from fffffffe straight back to 0 after one signature; ffffffff is skipped.
  m_session.SetSequenceNumber("fffffffe");
  EXPECT_EQ(Digest(), "wDffR0HfsvJqH1+tkY9AttYFLpU=");
  m_session.SyncSequenceNumber();
  EXPECT_EQ(m_session.GetSequenceNumber(), "0");

  EXPECT_EQ(log.Count("AddSecurityHeaders: X-ZB-DIGEST: uvTc2dUDhSthuuRf+QH75DmXbVk="), 1);
  for (const std::string& line : log.Texts()) {
    EXPECT_EQ(line.find(kKeyText), std::string::npos) << line;
  }
}

TEST_F(SessionPolicyTest, RequestsSignedBeforeTheClientIdGoOutWithAnEmptyDigest) {
  m_session.SetSecretKey(kKeyText);
  m_session.SetSequenceNumber("5");
  EXPECT_EQ(Digest(), "");
  EXPECT_EQ(m_session.GetSecretKey(), kKeyText);
  EXPECT_EQ(m_session.GetSequenceNumber(), "5");
  // Syncing before a client id is set leaves the text alone; writing back an unused counter would
  // lose the 5.
  m_session.SyncSequenceNumber();
  EXPECT_EQ(m_session.GetSequenceNumber(), "5");
  // The context starts empty: the texts stored before are applied again.
  Register();
  EXPECT_EQ(Digest(), "uvTc2dUDhSthuuRf+QH75DmXbVk=");
}

TEST_F(SessionPolicyTest, SequenceTextsLoadTheCounter) {
  Register();
  // Text as stored, then the counter it loads: 0x1A and 1a both read as hex 26 and come back as
  // 1a, while zz is no number and loads 0.
  struct Row {
    const char* text;
    const char* synced;
  } const rows[] = {{"1a", "1a"}, {"0x1A", "1a"}, {"zz", "0"}, {"", "0"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    m_session.SetSequenceNumber(row.text);
    const std::string stored = m_session.GetSequenceNumber();
    if (*row.text) {
      EXPECT_EQ(stored, row.text);
    } else {
      // An empty text is stored as one random decimal digit.
      ASSERT_EQ(stored.size(), 1u);
      EXPECT_TRUE(stored[0] >= '0' && stored[0] <= '9') << stored;
    }
    // For the empty text the stored digit is random, yet the counter loads 0, so only the sync
    // makes the two agree.
    m_session.SyncSequenceNumber();
    EXPECT_EQ(m_session.GetSequenceNumber(), row.synced);
  }
}

TEST_F(SessionPolicyTest, AnEmptyKeyKeepsThePreviousOne) {
  Register();
  m_session.SetSecretKey("");
  EXPECT_EQ(m_session.GetSecretKey(), kKeyText);
  EXPECT_EQ(Digest(), "uvTc2dUDhSthuuRf+QH75DmXbVk=");
}

TEST_F(SessionPolicyTest, AKeyThatIsNotTwentyBytesKeepsThePreviousOneWithOneWarning) {
  // A 409 may carry a damaged key header; adopting it would break every
  // later signature until the client registered again.
  for (const char* bad : {"AAAA", "AAECAwQFBgcICQoLDA0ODxAREhMU", "AAECAwQFBgcICQoLDA0ODxAR"}) {
    // The three texts decode to 3, 21 and 18 bytes, so lengths on both sides of the required 20
    // are covered.
    SCOPED_TRACE(bad);
    CSessionPolicy session;
    session.SetServerHost("127.0.0.1");
    session.SetClientId(7);
    session.SetSecretKey(kKeyText);
    session.SetSequenceNumber("0");
    zbtest::CLogCapture log;

    session.SetSecretKey(bad);

    EXPECT_EQ(session.GetSecretKey(), kKeyText);
    auto request = session.CreateService(false)->CreateRequest();
    session.AddSecurityHeaders(*request, kPath);
    EXPECT_STREQ(request->GetHeader("X-ZB-DIGEST"), "uvTc2dUDhSthuuRf+QH75DmXbVk=");
    const auto lines = log.Lines();
    // Signing logs lines too, so only the first line is expected to be the warning.
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, ILogger::LevelWarning);
    EXPECT_EQ(lines[0].text.find(bad), std::string::npos) << lines[0].text;
  }
}

// Every signature must use its own counter value. The order between the threads is free, so the
// digests are compared as sets with those of one context signing 20000 times in sequence.
TEST_F(SessionPolicyTest, TwoThreadsSigningNeverShareACounter) {
  Register();
  constexpr int kPerThread = 10000;
  auto sign = [this](std::vector<std::string>* digests) {
    auto own = m_session.CreateService(false)->CreateRequest();
    for (int i = 0; i < kPerThread; ++i) {
      m_session.AddSecurityHeaders(*own, kPath);
      digests->push_back(own->GetHeader("X-ZB-DIGEST"));
    }
  };
  std::vector<std::string> first, second;
  std::thread a(sign, &first), b(sign, &second);
  a.join();
  b.join();

  // The digests are exactly those of counters 0 to 19999.
  SigningContext context;
  InitSigningState(&context);
  SetSigningKey(&context, kKeyText);
  std::set<std::string> expected;
  char digest[ZBS_DIGEST_LEN + 1];
  for (int i = 0; i < 2 * kPerThread; ++i) {
    SignMessage(&context, kPath, std::strlen(kPath), digest);
    expected.insert(digest);
  }
  std::set<std::string> seen(first.begin(), first.end());
  seen.insert(second.begin(), second.end());
  // A counter used twice would give the same digest twice and make this set smaller than 20000.
  EXPECT_EQ(seen.size(), 2u * kPerThread);
  EXPECT_TRUE(seen == expected);
  m_session.SyncSequenceNumber();
  // Counter 20000 written in hex.
  EXPECT_EQ(m_session.GetSequenceNumber(), "4e20");
}

TEST_F(SessionPolicyTest, NextServerRotatesThroughTheList) {
  EXPECT_EQ(m_session.NextServer(), "");
  m_session.ReplaceServerList({"a", "b", "c"});
  std::vector<std::string> order;
  for (int i = 0; i < 4; ++i) order.push_back(m_session.NextServer());
  // The position moves before the server is read, so the first call on a fresh list gives index 1,
  // and the third wraps to index 0.
  EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a", "b"}));
  // A new list keeps the position.
  m_session.ReplaceServerList({"s1", "s2", "s3"});
  // Position 1 was left by the last b; the next step is index 2.
  EXPECT_EQ(m_session.NextServer(), "s3");
  EXPECT_EQ(m_session.GetServerList(), (std::vector<std::string>{"s1", "s2", "s3"}));
  m_session.ReplaceServerList({});
  EXPECT_EQ(m_session.NextServer(), "");
  // The empty list put the position back at the start.
  m_session.ReplaceServerList({"a", "b", "c"});
  EXPECT_EQ(m_session.NextServer(), "b");
}

TEST_F(SessionPolicyTest, ServicesOpenOnTheChosenHost) {
  auto server = std::dynamic_pointer_cast<CWin32HttpServiceImpl>(m_session.CreateService(false));
  ASSERT_TRUE(server);
  EXPECT_EQ(server->GetConnection()->GetHost(), "127.0.0.1");
  EXPECT_EQ(server->GetConnection()->GetPort(), 9);
  auto site = std::dynamic_pointer_cast<CWin32HttpServiceImpl>(m_session.CreateService(true));
  ASSERT_TRUE(site);
  EXPECT_EQ(site->GetConnection()->GetHost(), "localhost");
  // A changed host applies to services opened from here on.
  m_session.SetServerHost("s2");
  EXPECT_EQ(m_session.GetServerHost(), "s2");
  server = std::dynamic_pointer_cast<CWin32HttpServiceImpl>(m_session.CreateService(false));
  EXPECT_EQ(server->GetConnection()->GetHost(), "s2");
}

TEST_F(SessionPolicyTest, TheServerHostIsGuardedEvenThroughTheSettingsBase) {
  // The replication thread moves the session to another server while the
  // main thread opens services; callers that hold the session as plain
  // settings must take the same lock (the thread-sanitizer build sees it).
  CHttpConnectionSettings& settings = m_session;
  std::thread rotator([&] {
    for (int i = 0; i < 200; ++i) settings.SetServerHost(i % 2 ? "s1" : "s2");
  });
  for (int i = 0; i < 200; ++i) {
    auto service = std::dynamic_pointer_cast<CWin32HttpServiceImpl>(settings.CreateService(false));
    ASSERT_TRUE(service);
    const std::string host = service->GetConnection()->GetHost();
    // A host must come out whole: the first value or one of the two the rotator writes, never a
    // mix.
    EXPECT_TRUE(host == "127.0.0.1" || host == "s1" || host == "s2") << host;
    const std::string read = settings.GetServerHost();
    EXPECT_TRUE(read == "127.0.0.1" || read == "s1" || read == "s2") << read;
  }
  rotator.join();
}

}  // namespace

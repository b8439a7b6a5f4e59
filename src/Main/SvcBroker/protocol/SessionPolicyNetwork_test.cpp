#include "protocol/SessionPolicyNetwork.h"

#include <gtest/gtest.h>

#include <cctype>
#include <vector>

#include "base/LogCapture_test.h"
#include "protocol/ServerProxy.h"
#include "protocol/ServerProxyFixture_test.h"
#include "protocol/SessionException.h"

namespace zbtest {
namespace {

class SessionPolicyNetworkTest : public ServerProxyFixture {
 protected:
  void SetUp() override {
    ServerProxyFixture::SetUp();
    SetServerListPauseForTesting([this](DWORD ms) { m_pauses.push_back(ms); });
  }
  void TearDown() override {
    SetServerListPauseForTesting(nullptr);
    ServerProxyFixture::TearDown();
  }

  std::vector<DWORD> m_pauses;
};

TEST_F(SessionPolicyNetworkTest, RegistrationReadsTheClientIdFromEachLocationForm) {
  const char* kRegistrationError =
      "A client registration was received with a client ID of 0 or an invalid location header.";
  struct Row {
    const char* location;
    bool succeeds;
    const char* message;
  };
  const Row rows[] = {
      {"https://{site}/clients/{id}", true, ""},
      {"http://elsewhere.example/clients/{id}/", true, ""},
      {"/clients/{id}", true, ""},  // a bare path is the path itself
      {"/clients/0", false, kRegistrationError},
      {"/clients/x", false, kRegistrationError},
      {"/clients/{id}/loops/1", false, "A notification was received without a loop suffix."},
      {"/other/{id}", false, "A notification was received without a clients prefix."},
      {"https://{site}", false, kRegistrationError},
      {"", false, kRegistrationError},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.location);
    FakeService::RegistrationForm form;
    form.location = row.location;
    m_fake->SetRegistrationForm(form);
    try {
      ULONG id = RegisterSessionClient(*m_session);
      ASSERT_TRUE(row.succeeds);
      std::optional<FakeService::Credentials> registered = m_fake->GetCredentials(id);
      ASSERT_TRUE(registered.has_value());
      EXPECT_EQ(registered->secretKey, m_session->GetSecretKey());
      EXPECT_EQ(registered->sequenceNumber, m_session->GetSequenceNumber());
    } catch (const CSessionException& error) {
      EXPECT_FALSE(row.succeeds);
      EXPECT_EQ(666, error.GetCode());
      EXPECT_EQ(row.message, error.GetMessage());
    }
  }
  // Registration is not signed and goes over HTTPS to the site.
  for (const FakeRequest& request : m_fake->Requests("POST /clients/registrations")) {
    EXPECT_TRUE(request.secure);
    EXPECT_FALSE(request.HasHeader("X-ZB-DIGEST"));
    EXPECT_TRUE(request.body.empty());
  }
}

TEST_F(SessionPolicyNetworkTest, RegistrationTakesTheKeyFromHeaderOrBodyAndNeverLogsIt) {
  for (bool keyInHeader : {true, false}) {
    SCOPED_TRACE(keyInHeader ? "header" : "body");
    CLogCapture log;
    FakeService::RegistrationForm form;
    form.keyInHeader = keyInHeader;
    m_fake->SetRegistrationForm(form);
    ULONG id = m_session->RegisterClient();
    const std::string key = m_fake->GetCredentials(id)->secretKey;
    EXPECT_EQ(key, m_session->GetSecretKey());
    EXPECT_EQ(28u, key.size());
    ASSERT_FALSE(log.Lines().empty());
    for (const std::string& line : log.Texts()) EXPECT_EQ(std::string::npos, line.find(key)) << line;
  }
}

TEST_F(SessionPolicyNetworkTest, RegistrationWithoutSequenceNumberStoresOneRandomDigit) {
  FakeService::RegistrationForm form;
  form.sendSequence = false;
  m_fake->SetRegistrationForm(form);
  RegisterSessionClient(*m_session);
  ASSERT_EQ(1u, m_session->GetSequenceNumber().size());
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(m_session->GetSequenceNumber()[0])));
}

TEST_F(SessionPolicyNetworkTest, ServerListRetriesAfterConflictsWithAPauseEach) {
  m_fake->InjectFault("GET /clients/*/servers", FakeFault::Conflict(true, false), 2);
  m_session->RefreshServerList();
  EXPECT_EQ(m_fake->DataAddresses(), m_session->GetServerList());
  ASSERT_EQ(2u, m_pauses.size());
  for (DWORD pause : m_pauses) {
    EXPECT_GE(pause, 200u);
    EXPECT_LE(pause, 500u);
  }
  std::vector<FakeRequest> requests = m_fake->Requests("GET /clients/*/servers");
  ASSERT_EQ(3u, requests.size());
  for (const FakeRequest& request : requests) {
    EXPECT_TRUE(request.secure);
    EXPECT_TRUE(request.signatureValid);
  }
}

TEST_F(SessionPolicyNetworkTest, ServerListAdoptsANewKeyFromTheConflict) {
  m_fake->InjectFault("GET /clients/*/servers", FakeFault::Conflict(true, true));
  RefreshSessionServerList(*m_session);
  EXPECT_EQ(m_fake->GetCredentials(m_client.clientId)->secretKey, m_session->GetSecretKey());
  EXPECT_EQ(m_fake->DataAddresses(), m_session->GetServerList());
}

// The service rotated the key and only a data server said so. A refresh that
// began the candidate's trial and then was put off by the site leaves the counter to
// go stale; the next refresh must not take the refusal of that stale
// counter for a refusal of the candidate, or the client would sign with the
// dead key for good.
TEST_F(SessionPolicyNetworkTest, ACandidateWhoseTrialWasCutShortIsTriedAgainWithAFreshCounter) {
  const std::string oldKey = m_session->GetSecretKey();
  m_fake->RotateKey(m_client.clientId);
  const std::string rotated = m_fake->GetCredentials(m_client.clientId)->secretKey;
  ASSERT_NE(rotated, oldKey);
  // The refusal that announced the new key went to a data server's request,
  // whose key only reaches the session as a candidate.
  const FakeService::Credentials stale = m_client;
  RefreshSessionServerList(*NewFakeServiceSession(*m_fake, stale));
  m_session->OfferSecretKey(rotated);

  // The old key is refused; the candidate's request is put off.
  m_fake->InjectFault("GET /clients/*/servers", FakeFault::RetryLater("5"));
  EXPECT_THROW(RefreshSessionServerList(*m_session), CRetryException);
  EXPECT_EQ(m_session->GetSecretKey(), oldKey) << "not adopted without the site's word";
  m_session->SetSequenceNumber("7");

  RefreshSessionServerList(*m_session);
  EXPECT_EQ(m_session->GetSecretKey(), rotated);
  EXPECT_EQ(m_fake->DataAddresses(), m_session->GetServerList());
}

TEST_F(SessionPolicyNetworkTest, FiveConflictsEndWithTheParseStructureMessage) {
  m_fake->InjectFault("GET /clients/*/servers", FakeFault::Conflict(true, false), 5);
  m_session->ReplaceServerList({"kept"});
  try {
    RefreshSessionServerList(*m_session);
    FAIL() << "five conflicts passed";
  } catch (const CAuthException&) {
    FAIL() << "the conflict escaped";
  } catch (const CSessionException& error) {
    EXPECT_EQ(666, error.GetCode());
    EXPECT_EQ("A server list was received with an incorrect parse structure.", error.GetMessage());
  }
  EXPECT_EQ(5u, m_pauses.size());
  EXPECT_EQ(std::vector<std::string>{"kept"}, m_session->GetServerList());
}

TEST_F(SessionPolicyNetworkTest, OtherFailuresOfTheServerListReachTheCaller) {
  m_fake->InjectFault("GET /clients/*/servers", FakeFault::RetryLater("5"));
  EXPECT_THROW(RefreshSessionServerList(*m_session), CRetryException);
  m_fake->InjectFault("GET /clients/*/servers", FakeFault::Status(200, "OK", "{\"a\":1}"));
  try {
    RefreshSessionServerList(*m_session);
    FAIL() << "an object passed as a list";
  } catch (const CSessionException& error) {
    EXPECT_EQ("A server list was received without an array type.", error.GetMessage());
  }
  EXPECT_TRUE(m_pauses.empty());
}

TEST_F(SessionPolicyNetworkTest, ServerListKeepsTheRoundRobinPosition) {
  m_session->ReplaceServerList({"a", "b", "c"});
  EXPECT_EQ("b", m_session->NextServer());
  m_fake->SetServerList({"s1", "s2", "s3"});
  RefreshSessionServerList(*m_session);
  EXPECT_EQ("s3", m_session->NextServer());
}

// The trial of a candidate key ends with the refresh that began it, however
// that refresh ends: a candidate no answer of the site decided never signs
// the requests that follow, and the next refresh tries it again.
TEST_F(SessionPolicyNetworkTest, AKeyTrialCutShortByAnyFailureEndsWithTheRefresh) {
  const struct {
    const char* name;
    FakeFault fault;
  } rows[] = {
      {"reset", FakeFault::Drop()},
      {"503", FakeFault::RetryLater("5")},
      {"500", FakeFault::Status(500, "Internal Server Error")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string oldKey = m_session->GetSecretKey();
    m_fake->RotateKey(m_client.clientId);
    const std::string rotated = m_fake->GetCredentials(m_client.clientId)->secretKey;
    // Another session of the client hears the new key from the site and
    // uses it, so the site names it no more; this one has it only from a
    // data server.
    RefreshSessionServerList(*NewFakeServiceSession(*m_fake, m_client));
    m_session->OfferSecretKey(rotated);
    // The old key is refused; the candidate's request meets the failure.
    m_fake->InjectFault("GET /clients/*/servers", row.fault);
    EXPECT_ANY_THROW(RefreshSessionServerList(*m_session));
    m_fake->ClearRequests();

    // The next request is signed with the key in force, not the candidate.
    NotificationList notifications;
    std::string tag;
    EXPECT_ANY_THROW(RunConnected(*m_proxy, [&] { m_proxy->GetNotifications(tag, notifications); }));
    const std::vector<FakeRequest> requests = m_fake->Requests("GET /clients/*/notifications");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].signatureValid);
    EXPECT_EQ(m_session->GetSecretKey(), oldKey);

    RefreshSessionServerList(*m_session);
    EXPECT_EQ(m_session->GetSecretKey(), rotated);
    m_client = *m_fake->GetCredentials(m_client.clientId);
  }
}

}  // namespace
}  // namespace zbtest

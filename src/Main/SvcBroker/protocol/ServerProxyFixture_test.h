// Test fixture for the REST client: a fake service on loopback (HTTPS site,
// plain-HTTP data servers on 127.0.0.2 to 127.0.0.4 sharing the machine's
// ServerPort), a session registered with it and signing in step, and a
// proxy on that session. The temporary user environment of the test program
// holds the machine registry the port is written to.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "FakeService.h"
#include "TestPki.h"
#include "protocol/ServerProxy.h"
#include "protocol/SessionPolicy.h"
#include "protocol/Win32HttpServiceImpl.h"
#include "base/RegistryKey.h"

namespace zbtest {

// A session on `fake` as `client`, signing in step with it and talking to
// its first data server, with the machine's ServerPort set to the fake's
// data port (the current user environment's machine registry).
inline std::shared_ptr<CSessionPolicy> SessionOnFakeService(const FakeService& fake,
                                                            const FakeService::Credentials& client) {
  CRegistryKey machine;
  EXPECT_TRUE(machine.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zembla Player", KEY_ALL_ACCESS, true));
  EXPECT_TRUE(machine.WriteDWORD("ServerPort", fake.DataPort()));

  auto session = std::make_shared<CSessionPolicy>();
  session->SetConnectionType(0);  // direct: no proxy from the environment
  session->SetUserAgent("Zembla/1.0.6");
  session->SetSiteHost("localhost");
  session->SetSitePort(fake.SitePort());
  session->SetServerHost("127.0.0.2");
  session->SetServerPort(80);
  session->SetClientId(client.clientId);
  session->SetSecretKey(client.secretKey);
  session->SetSequenceNumber(client.sequenceNumber);
  return session;
}

class ServerProxyFixture : public testing::Test {
 protected:
  static void SetUpTestSuite() { TestPki::Shared().TrustForProcess(); }

  void SetUp() override {
    m_fake = std::make_unique<FakeService>();
    m_client = m_fake->AddClient("Me");
    m_session = SessionOnFakeService(*m_fake, m_client);
    m_proxy = std::make_unique<CServerProxy>(m_session);
  }

  void TearDown() override {
    m_proxy.reset();
    m_fake.reset();
    CWin32HttpServiceImpl::SetTimeoutsForTesting(0, 0);
  }

  // The counter the fake expects next, as a number.
  uint32_t ExpectedCounter() const {
    return static_cast<uint32_t>(
        std::strtoul(m_fake->GetCredentials(m_client.clientId)->sequenceNumber.c_str(), nullptr, 16));
  }

  std::unique_ptr<FakeService> m_fake;
  std::shared_ptr<CSessionPolicy> m_session;
  FakeService::Credentials m_client;
  std::unique_ptr<CServerProxy> m_proxy;
};

}  // namespace zbtest

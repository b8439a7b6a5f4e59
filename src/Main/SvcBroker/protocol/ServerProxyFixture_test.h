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

class ServerProxyFixture : public testing::Test {
 protected:
  static void SetUpTestSuite() { TestPki::Shared().TrustForProcess(); }

  void SetUp() override {
    m_fake = std::make_unique<FakeService>();
    CRegistryKey machine;
    ASSERT_TRUE(machine.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zembla Player", KEY_ALL_ACCESS, true));
    ASSERT_TRUE(machine.WriteDWORD("ServerPort", m_fake->DataPort()));

    m_session = std::make_shared<CSessionPolicy>();
    m_session->SetConnectionType(0);  // direct: no proxy from the environment
    m_session->SetUserAgent("Zembla/1.0.6");
    m_session->SetSiteHost("localhost");
    m_session->SetSitePort(m_fake->SitePort());
    m_session->SetServerHost("127.0.0.2");
    m_session->SetServerPort(80);
    m_client = m_fake->AddClient("Me");
    m_session->SetClientId(m_client.clientId);
    m_session->SetSecretKey(m_client.secretKey);
    m_session->SetSequenceNumber(m_client.sequenceNumber);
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

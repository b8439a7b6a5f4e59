// Test fixture for the REST client: a fake service on loopback (HTTPS site,
// plain-HTTP data servers on 127.0.0.2 to 127.0.0.4 sharing the machine's
// ServerPort), a session registered with it and signing in step, and a
// proxy on that session. The temporary user environment of the test program
// holds the machine registry the port is written to.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "FakeService.h"
#include "TestPki.h"
#include "base/RegistryKey.h"
#include "protocol/ServerProxy.h"
#include "protocol/SessionPolicy.h"
#include "protocol/Win32HttpServiceImpl.h"

namespace zbtest {

// Makes `session` sign for `client` of `fake`: direct connections, the
// fake's site, and its first data server.
inline void SignForFakeClient(CSessionPolicy& session, const FakeService& fake,
                              const FakeService::Credentials& client) {
  session.SetConnectionType(0);  // direct: no proxy from the environment
  session.SetUserAgent("Zembla/1.0.6");
  session.SetSiteHost("localhost");
  session.SetSitePort(fake.SitePort());
  session.SetServerHost("127.0.0.2");
  session.SetServerPort(80);
  session.SetClientId(client.clientId);
  session.SetSecretKey(client.secretKey);
  session.SetSequenceNumber(client.sequenceNumber);
}

// A new session signing for `client` of `fake`.
inline std::shared_ptr<CSessionPolicy> NewFakeServiceSession(const FakeService& fake,
                                                             const FakeService::Credentials& client) {
  auto session = std::make_shared<CSessionPolicy>();
  SignForFakeClient(*session, fake, client);
  return session;
}

// Names `fake`'s data servers' port in the machine settings of the current
// user environment and makes `session` a client registered with it, signing
// in step, on its first data server. Throws when the settings cannot be
// written.
inline FakeService::Credentials RegisterSession(FakeService& fake, CSessionPolicy& session) {
  CRegistryKey machine;
  if (!machine.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zembla Player", KEY_ALL_ACCESS, true) ||
      !machine.WriteDWORD("ServerPort", fake.DataPort())) {
    throw std::runtime_error("machine settings not written");
  }
  FakeService::Credentials client = fake.AddClient("Me");
  SignForFakeClient(session, fake, client);
  return client;
}

// Runs `call` with `proxy` connected to the data servers (or the site), and
// disconnects it after, also when the call throws.
template <typename Call>
void RunConnected(CServerProxy& proxy, Call&& call, bool site = false) {
  proxy.Connect(site);
  try {
    call();
  } catch (...) {
    proxy.Disconnect();
    throw;
  }
  proxy.Disconnect();
}

// A session on `fake` as `client` (NewFakeServiceSession), with the
// machine's ServerPort set to the fake's data port in the current user
// environment's machine registry.
inline std::shared_ptr<CSessionPolicy> SessionOnFakeService(const FakeService& fake,
                                                            const FakeService::Credentials& client) {
  CRegistryKey machine;
  EXPECT_TRUE(machine.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zembla Player", KEY_ALL_ACCESS, true));
  EXPECT_TRUE(machine.WriteDWORD("ServerPort", fake.DataPort()));
  return NewFakeServiceSession(fake, client);
}

class ServerProxyFixture : public testing::Test {
 protected:
  static void SetUpTestSuite() { TestPki::Shared().TrustForProcess(); }

  void SetUp() override {
    m_fake = std::make_unique<FakeService>();
    m_session = std::make_shared<CSessionPolicy>();
    m_client = RegisterSession(*m_fake, *m_session);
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

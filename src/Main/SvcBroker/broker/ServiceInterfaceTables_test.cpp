// The broker across the session bus: a client creates it by its ProgID,
// advises a sink on each of its five connection points, and receives what
// the broker fires, in the order fired.
#include "broker/ServiceInterfaceTables.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "broker/EventSinks_test.h"
#include "broker/ServiceBroker.h"
#include "com/ClassFactory.h"
#include "ipc/IpcClient.h"
#include "ipc/IpcTestFixtures_test.h"
#include "res/CoClassTable.h"

namespace {

using zbtest::CRecordingSink;

// Both the test server and the client are given this name, so the client opens exactly what the
// server serves.
constexpr char kService[] = "org.zembla.SvcBrokerBusTest";

// One sink is advised for each of these in turn, so it has to answer for all five interfaces.
const IID* const kEventIids[] = {&uuidof<ILoopEvent>(), &uuidof<IFrameEvent>(), &uuidof<ICommentEvent>(),
                                 &uuidof<ISystemEvent>(), &uuidof<ISubscriberEvent>()};

// The broker belongs to the server thread and the client to the test thread. A test therefore
// touches m_broker only inside m_server->Run and copies out whatever it wants to check.
class ServiceInterfaceTablesTest : public testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp here with m_server still null, and TearDown runs all the same.
    if (!m_bus.IsRunning()) GTEST_SKIP() << "dbus-daemon is not available";
    m_server = std::make_unique<zbtest::CIpcTestServer>(kService, GetServiceIpcInterfaces(), [this](CIpcAdapter&) {
      // The broker's class object as start-up registers it.
      m_broker = CServiceBroker::CreateObject();
      // The factory's lambda captures this copy by value, so it holds its own reference to the
      // broker and does not depend on the fixture's member.
      ComPtr<CServiceBroker> broker = m_broker;
      // Creation is answered by querying the existing broker, so no request makes a second one.
      // TheBrokerIsOneObjectForEveryClientAndRefusesOtherPoints rests on this.
      auto factory = CClassFactory::CreateObject(CClassFactory::EMode::Singleton, [broker](REFIID riid, void** object) {
        return broker->QueryInterface(riid, object);
      });
      const SCoClassInfo* info = FindCoClass(CLSID_CoServiceBroker);
      // Both ProgIDs are registered because the tests create the broker by the versioned name as
      // well as the plain one. TearDown revokes the registration by the cookie stored here.
      CClassTable::Process().Register(*info->clsid, factory.Get(), {info->VersionIndependentProgId(), info->ProgId()},
                                      CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &m_cookie);
    });
    // The client opens the service only once the server is known to be serving.
    ASSERT_TRUE(m_server->IsServing());
    ASSERT_EQ(m_client.Open(kService, GetServiceIpcInterfaces()), S_OK);
  }
  // Takes things down in the reverse of their use: the client closes while the server can still
  // respond, then the adapter closes, the class is revoked and the broker released on the server
  // thread, and only then does that thread stop.
  void TearDown() override {
    m_client.Close();
    if (!m_server) return;
    m_server->Run([this](CIpcAdapter& adapter) {
      adapter.Close();
      CClassTable::Process().Revoke(m_cookie);
      m_broker.Reset();
    });
    m_server->Stop();
  }

  // Declared first and so destroyed last, after the client and the server that use the bus.
  zbtest::CPrivateSessionBus m_bus;
  std::unique_ptr<zbtest::CIpcTestServer> m_server;
  CIpcClient m_client;
  // The server thread's.
  ComPtr<CServiceBroker> m_broker;
  DWORD m_cookie = 0;
};

// A method's description (zbctl methods) names its arguments from its row,
// so a row that names fewer or more than it has would mislabel them.
TEST(ServiceInterfaceNamesTest, EveryRowNamesEachOfItsArguments) {
  const std::vector<const SIpcInterface*>& tables = GetServiceIpcInterfaces().Tables();
  // Without this an empty registry would pass, since the loops below would check nothing.
  ASSERT_FALSE(tables.empty());
  for (const SIpcInterface* table : tables) {
    for (size_t m = 0; m < table->methodCount; ++m) {
      const SIpcMethod& method = table->methods[m];
      SCOPED_TRACE(std::string(table->name) + "." + method.name);
      for (size_t i = 0; i < method.argCount; ++i) EXPECT_NE(IpcArgName(method, i), "") << "argument " << i + 1;
      // Asks for the index one past the end: a method with two arguments must give names for 0 and
      // 1 and an empty one for 2.
      EXPECT_EQ(IpcArgName(method, method.argCount), "") << "a name beyond its arguments";
    }
  }
}

TEST_F(ServiceInterfaceTablesTest, EveryEventReachesTheAdvisedSinksInTheOrderFired) {
  ComPtr<IServiceBroker> broker;
  ASSERT_EQ(
      m_client.CreateInstance("ZbSvcBroker.ServiceBroker", uuidof<IServiceBroker>(), broker.ReleaseAndGetVoidAddress()),
      S_OK);
  ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(broker.As(container), S_OK);
  ComPtr<CRecordingSink> sink = CRecordingSink::CreateObject();
  // The same sink goes to every point, so the calls of all five interfaces land in one list and
  // their relative order can be compared.
  for (const IID* iid : kEventIids) {
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(*iid, point.ReleaseAndGetAddressOf()), S_OK);
    // The cookie is dropped because the test never unadvises.
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sink->GetUnknown(), &cookie), S_OK);
  }

  // Interleaved across the five points: one connection keeps one order.
  m_server->Run([this](CIpcAdapter&) {
    CServiceBroker& b = *m_broker;
    b.Fire_LoopCreated(1);
    b.Fire_FrameCreated(1, 2);
    b.Fire_CommentCreated(1, 2, 3);
    // The line break and the two-byte UTF-8 character check that the text comes back byte for
    // byte.
    b.Fire_SystemMessage("Failed to create comment on the server.\r\nReason: \xC3\xA9");
    b.NotifySubscriberAdded(1, 4);
    b.Fire_LoopUpdated(1, 1);
    b.Fire_LoopRemoved(5, 0);
    // The sink records only the 6 and the 1 of this call; caption and owner do not show in the
    // expected text.
    b.NotifyLoopDeleted(6, "caption", "owner", 1);
    b.Fire_LoopAdded(7);
    b.Fire_AllLoopsPlayed();
    b.Fire_AllLoopsHidden();
    b.Fire_LoopSubscribed(8);
    b.Fire_FrameUpdated(1, 2, 1);
    b.Fire_ThumbnailImageSet(1, 2, 0);
    b.Fire_FrameRemoved(1, 9, 1);
    b.NotifyFrameAdded(1, 10, 0, 0);
    b.NotifyCommentAdded(1, 2, 11, 0);
    b.Fire_CommentRemoved(1, 2, 3);
    // A null message must arrive as null, which the sink records as <null>, and not as an empty
    // text.
    b.Fire_SystemMessage(nullptr);
    b.Fire_SubscriberRemoved(1, 4);
    b.Fire_ServerShutdown();
  });
  const std::vector<std::string> expected = {
      "LoopCreated(1)",        "FrameCreated(1,2)",
      "CommentCreated(1,2,3)", "SystemMessage(Failed to create comment on the server.\r\nReason: \xC3\xA9)",
      "SubscriberAdded(1,4)",  "LoopUpdated(1,1)",
      "LoopRemoved(5,0)",      "LoopDeleted(6,1)",
      "LoopAdded(7)",          "AllLoopsPlayed()",
      "AllLoopsHidden()",      "LoopSubscribed(8)",
      "FrameUpdated(1,2,1)",   "ThumbnailImageSet(1,2,0)",
      "FrameRemoved(1,9,1)",   "FrameAdded(1,10,0)",
      "CommentAdded(1,2,11)",  "CommentRemoved(1,2,3)",
      "SystemMessage(<null>)", "SubscriberRemoved(1,4)",
      "ServerShutdown()",
  };
  // Events are delivered while the client processes its messages. The loop ends once 21 calls are
  // recorded; the limit of 1000 rounds keeps other traffic from holding it forever, and a failed
  // wait ends the test at once.
  for (int i = 0; i < 1000 && sink->calls.size() < expected.size(); ++i) ASSERT_TRUE(m_client.WaitAndProcess(10000));
  EXPECT_EQ(sink->calls, expected);
}

// Creates the broker once by each ProgID, then counts connections on the server side to show that
// both pointers lead to the same object.
TEST_F(ServiceInterfaceTablesTest, TheBrokerIsOneObjectForEveryClientAndRefusesOtherPoints) {
  ComPtr<IServiceBroker> first;
  ComPtr<IServiceBroker> second;
  ASSERT_EQ(m_client.CreateInstance("ZbSvcBroker.ServiceBroker.1", uuidof<IServiceBroker>(),
                                    first.ReleaseAndGetVoidAddress()),
            S_OK);
  ASSERT_EQ(
      m_client.CreateInstance("ZbSvcBroker.ServiceBroker", uuidof<IServiceBroker>(), second.ReleaseAndGetVoidAddress()),
      S_OK);
  // A sink advised through each reaches the one broker.
  ComPtr<CRecordingSink> sink = CRecordingSink::CreateObject();
  // The braces copy both pointers, which holds an extra reference to each until the loop ends.
  for (const ComPtr<IServiceBroker>& broker : {first, second}) {
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(broker.As(container), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(uuidof<ILoopEvent>(), point.ReleaseAndGetAddressOf()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sink->GetUnknown(), &cookie), S_OK);
  }
  size_t objects = 0;
  size_t connections = 0;
  m_server->Run([&](CIpcAdapter& adapter) {
    objects = adapter.GetObjectCount();
    // Read from the fixture's own broker, so the count covers only sinks that reached that very
    // object.
    connections = m_broker->CProxy_ILoopEvent<CServiceBroker>::Point().GetConnectionCount();
  });
  EXPECT_EQ(objects, 2u);
  // One connection from each pointer; had the second creation made another broker, its sink would
  // be missing here.
  EXPECT_EQ(connections, 2u);

  ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(first.As(container), S_OK);
  ComPtr<IConnectionPoint> point;
  // The broker implements IServiceBroker but does not fire it, so there is no connection point for
  // it.
  EXPECT_EQ(container->FindConnectionPoint(uuidof<IServiceBroker>(), point.ReleaseAndGetAddressOf()),
            CONNECT_E_NOCONNECTION);
  ComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(first.As(support), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(uuidof<IServiceBroker>()), S_OK);
  // S_FALSE is a success code, so the exact value is compared; a SUCCEEDED check could not tell
  // the two answers apart.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(uuidof<ILoopEvent>()), S_FALSE);
}

}  // namespace

namespace {

TEST_F(ServiceInterfaceTablesTest, TheBrokersOwnMethodsReachItAndTheirResultsComeBack) {
  ComPtr<IServiceBroker> broker;
  ASSERT_EQ(
      m_client.CreateInstance("ZbSvcBroker.ServiceBroker", uuidof<IServiceBroker>(), broker.ReleaseAndGetVoidAddress()),
      S_OK);
  // This broker was made without a server module behind it: every method
  // reaches it and fails the same way, leaving the results as they were.
  ULONG key = 77;
  EXPECT_EQ(broker->Connect(&key), E_UNEXPECTED);
  // The 77 put in beforehand shows that the failed call wrote nothing, not even a zero.
  EXPECT_EQ(key, 77u);
  BSTR caption = nullptr, clickUrl = nullptr, path = nullptr;
  _bstr_t kind("thumb");
  EXPECT_EQ(broker->GetCachedAdImage(kind.GetBSTR(), &caption, &clickUrl, &path), E_UNEXPECTED);
  EXPECT_EQ(caption, nullptr);
  EXPECT_EQ(broker->SetPrintClick(3), E_UNEXPECTED);
}

}  // namespace

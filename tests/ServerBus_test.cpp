// The built server as a player reaches it: through the client library on a
// private session bus, started by the bus from the activation file that
// registration writes, and heard from until it shuts down.
#include "ServerBus_test.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "broker/AddressBookInterface.h"
#include "broker/CommentLogInterface.h"
#include "broker/EventSinks_test.h"
#include "broker/FrameManagerInterface.h"
#include "broker/ServiceBrokerInterface.h"
#include "broker/ServiceInterfaceTables.h"
#include "ipc/IpcClient.h"
#include "ipc/IpcTestFixtures_test.h"
#include "model/ContactArray.h"
#include "model/ContactItem.h"
#include "res/Resource.h"

namespace {

namespace fs = std::filesystem;
using zbtest::RunServer;
using zbtest::ServerBusTest;
using zbtest::ServerPid;

// Scans the whole log rather than stopping at a match, so every refused call in it is reported as
// a failure of the calling test. Returns the last line that holds "Server stopped.", or an empty
// string when there is none; a log that cannot be opened also gives an empty string, since the
// loop then never runs.
std::string LastLogLine() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  // Building a path from a null pointer is undefined, hence the empty string when the variable is
  // unset.
  std::ifstream log(fs::path(dataHome ? dataHome : "") / "Zembla" / "Logs" / "server.log");
  std::string line;
  std::string last;
  while (std::getline(log, line)) {
    if (line.find("Server stopped.") != std::string::npos) last = line;
    if (line.find("Bus: ") != std::string::npos) ADD_FAILURE() << "the server refused a call: " << line;
  }
  return last;
}

TEST_F(ServerBusTest, APlayersFirstCallStartsTheServerAndItsSinkHearsTheShutdown) {
  CIpcClient client;
  ASSERT_EQ(client.Open(kBrokerBusName, GetServiceIpcInterfaces()), S_OK);
  // Long enough for any start-up; a call that hangs on a stopping server
  // would show as a time-out.
  client.SetCallTimeouts(20 * 1000 * 1000, 20 * 1000 * 1000);
  pid_t previous = -1;
  // The second round reuses the same client after its first server has ended, so CreateInstance
  // must get a new process started behind a connection that has already seen one go.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ComPtr<IServiceBroker> broker;
    ASSERT_EQ(
        client.CreateInstance("ZbSvcBroker.ServiceBroker", uuidof<IServiceBroker>(), broker.ReleaseAndGetVoidAddress()),
        S_OK);
    ULONG key = 0;
    EXPECT_EQ(broker->Connect(&key), S_OK);
    // Asked only after CreateInstance and Connect have succeeded: until a server owns the bus
    // name, ServerPid gives -1.
    const pid_t server = ServerPid();
    ASSERT_GT(server, 0);
    EXPECT_NE(server, previous) << "a new server each time";
    previous = server;

    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(broker.As(container), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(uuidof<ISystemEvent>(), point.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<zbtest::CRecordingSink> sink = zbtest::CRecordingSink::CreateObject();
    DWORD cookie = 0;
    // The sink must be registered before the signal is sent, or the shutdown would have nobody to
    // tell.
    ASSERT_EQ(point->Advise(sink->GetUnknown(), &cookie), S_OK);

    ::kill(server, SIGTERM);
    // Whatever the moment, a call to the stopping server is answered.
    ComPtr<ISupportErrorInfo> support;
    // The signal and this call race, so three results are accepted: answered before the stop,
    // refused during it, or the process already gone. Any other result, a time-out included,
    // fails.
    const HRESULT hr = broker.As(support);
    EXPECT_TRUE(hr == S_OK || hr == CO_E_SERVER_STOPPING || hr == RPC_E_SERVER_DIED) << std::hex << hr;

    // The server's call to the sink is handled while this client processes its connection, so the
    // wait has to pump the client instead of just sleeping.
    EXPECT_TRUE(zbtest::WaitUntil([&] {
      client.WaitAndProcess(10000);
      return !sink->calls.empty();
    }));
    EXPECT_EQ(sink->calls, (std::vector<std::string>{"ServerShutdown()"}));
    // The next round needs this process gone, or its first call could still reach the old server.
    // It also means the log is complete when LastLogLine reads it.
    EXPECT_TRUE(zbtest::WaitUntil([&] { return zbtest::ProcessEnded(server); })) << "the server ended";
    EXPECT_NE(LastLogLine(), "");
  }
}

TEST_F(ServerBusTest, TheCoclassesAnswerAcrossTheBusWithTheirRecordsAndTheirFailures) {
  CIpcClient client;
  ASSERT_EQ(client.Open(kBrokerBusName, GetServiceIpcInterfaces()), S_OK);
  client.SetCallTimeouts(20 * 1000 * 1000, 20 * 1000 * 1000);

  ComPtr<IAddressBook> book;
  ASSERT_EQ(client.CreateInstance("ZbSvcBroker.AddressBook", uuidof<IAddressBook>(), book.ReleaseAndGetVoidAddress()),
            S_OK);
  CContactItem contact;
  contact.NAME = "Ann";
  _variant_t record;
  contact.ToVariant(&record);
  // The record goes both ways: it is sent with only a name set, and the server's version, now with
  // a LOCAL_ID, comes back in the same variant.
  ASSERT_EQ(book->CreateContact(&record), S_OK);
  CContactItem created;
  created.FromVariant(record);
  EXPECT_NE(created.LOCAL_ID, 0u);
  EXPECT_EQ(created.NAME, "Ann");
  _variant_t all;
  ASSERT_EQ(book->GetAllContacts(&all), S_OK);
  CContactArray contacts;
  contacts.FromVariant(all);
  EXPECT_EQ(contacts.GetCount(), 1);
  _variant_t wrong;
  // An integer where a record belongs: the server's own failure code must reach the caller
  // unchanged.
  wrong.vt = VT_I4;
  EXPECT_EQ(book->CreateContact(&wrong), DISP_E_TYPEMISMATCH);

  ComPtr<ICommentLog> comments;
  ASSERT_EQ(
      client.CreateInstance("ZbSvcBroker.CommentLog.1", uuidof<ICommentLog>(), comments.ReleaseAndGetVoidAddress()),
      S_OK);
  _variant_t comment;
  // S_FALSE is a success code, so a SUCCEEDED check would not tell "not found" from "found"; the
  // exact value has to survive the trip, with the variant left empty.
  EXPECT_EQ(comments->GetCommentById(99, &comment), S_FALSE);
  EXPECT_EQ(comment.vt, VT_EMPTY);

  ComPtr<IFrameManager> frames;
  ASSERT_EQ(
      client.CreateInstance("ZbSvcBroker.FrameManager", uuidof<IFrameManager>(), frames.ReleaseAndGetVoidAddress()),
      S_OK);
  _variant_t frame;
  EXPECT_EQ(frames->GetFrameById(99, 1, &frame), S_FALSE);
  EXPECT_EQ(frame.vt, VT_EMPTY);
  // Starts at 7 so that the 0 expected below proves the call wrote the count. Unlike GetFrameById,
  // an unknown id here is plain S_OK with a count of zero.
  ULONG count = 7;
  EXPECT_EQ(frames->GetFrameCount(99, &count), S_OK);
  EXPECT_EQ(count, 0u);

  // The book, comments and frames pointers are still held when the signal goes out, so this also
  // checks that clients' references do not keep the server alive.
  const pid_t server = ServerPid();
  ASSERT_GT(server, 0);
  ::kill(server, SIGTERM);
  EXPECT_TRUE(zbtest::WaitUntil([&] { return zbtest::ProcessEnded(server); })) << "the server ended";
}

}  // namespace

// The adapter and the client library end to end, on a private session bus:
// a test class served from a server thread (or a server process the bus
// starts), called through the client library from the test's thread, from
// a child process that is killed, and with hand-made malformed messages.
#include "ipc/IpcAdapter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ipc/IpcClient.h"
#include "ipc/IpcTestFixtures_test.h"

namespace {

using namespace zbtest;
namespace fs = std::filesystem;

// The adapter makes its paths and interface names from the service name: dots become slashes for
// the root path, "/object/" and an id follow for an object, and a table's name is appended for its
// interface. The raw calls below spell these out by hand, so a change of kService must be carried
// into kObjectPath, kRecordsInterface and the class factory literals.
constexpr char kService[] = "org.zembla.IpcTest";
constexpr char kActivatedService[] = "org.zembla.IpcActivated";
constexpr char kObjectPath[] = "/org/zembla/IpcTest/object/";
constexpr char kRecordsInterface[] = "org.zembla.IpcTest.ITestRecords";

// readlink writes no terminator and returns the length, so the string is cut from that count. An
// unreadable link gives an empty path.
std::string SelfPath() {
  char self[4096] = {};
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  return length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string();
}

// Child roles: this program started again with ZB_IPC_TEST_ROLE set, before
// any test runs.

// Creates two objects in the service, advises a sink, says "ready" on its
// standard output and waits to be killed.
int RunClientRole(const char* service) {
  // Each failing step has its own exit code: 3 for the connection, 4 for the objects and the sink,
  // 5 for the pipe.
  CIpcClient client;
  if (FAILED(client.Open(service, IpcTestRegistry()))) return 3;
  // These locals hold the proxies and the sink for as long as the process waits. SIGKILL runs no
  // destructors, so no release is ever sent and the service has to notice the death by itself.
  ComPtr<ITestRecords> first;
  ComPtr<ITestRecords> second;
  ComPtr<IConnectionPointContainer> container;
  ComPtr<IConnectionPoint> point;
  ComPtr<CTestEventSink> sink = CTestEventSink::CreateObject();
  DWORD cookie = 0;
  // The chain stops at the first failure, so no step uses a pointer that an earlier one failed to
  // fill.
  if (FAILED(client.CreateInstance(kIpcTestProgId, uuidof<ITestRecords>(), first.ReleaseAndGetVoidAddress())) ||
      FAILED(client.CreateInstance(kIpcTestProgId, uuidof<ITestRecords>(), second.ReleaseAndGetVoidAddress())) ||
      FAILED(first.As(container)) ||
      FAILED(container->FindConnectionPoint(uuidof<ITestEvent>(), point.ReleaseAndGetAddressOf())) ||
      FAILED(point->Advise(sink->GetUnknown(), &cookie))) {
    return 4;
  }
  // Written straight to the descriptor, because text left in a stdio buffer would never reach the
  // parent while this process sleeps.
  if (::write(STDOUT_FILENO, "ready\n", 6) != 6) return 5;
  for (;;) ::pause();
}

// The initializer runs while the program's globals are set up, before main. With both variables
// set the process plays its role and exits inside the lambda; without them it returns false and
// the tests run as usual. An unknown role exits with 2.
const bool g_childRole = [] {
  const char* role = std::getenv("ZB_IPC_TEST_ROLE");
  const char* service = std::getenv("ZB_IPC_TEST_SERVICE");
  if (!role || !service) return false;
  int status = 2;
  if (std::strcmp(role, "client") == 0) status = RunClientRole(service);
  if (std::strcmp(role, "server") == 0) status = CIpcTestServer::Serve(service, IpcTestRegistry(), nullptr) ? 0 : 3;
  // _Exit skips the destructors of globals, some of which may not be constructed yet at this
  // point.
  std::_Exit(status);
}();

// Sets the type code only. Callers count on the rest being zero: VT_BSTR alone stands for a null
// text, and VT_ARRAY | VT_VARIANT alone for a null array.
_variant_t MakeVariant(VARTYPE vt) {
  _variant_t value;
  value.vt = vt;
  return value;
}

// The explicit length lets a text carry embedded NULs, and length 0 gives an allocated empty
// string, which is distinct from the null one of MakeVariant(VT_BSTR).
_variant_t Text(const char16_t* text, size_t length) {
  _variant_t value = MakeVariant(VT_BSTR);
  value.bstrVal = SysAllocStringLen(text, static_cast<UINT>(length));
  return value;
}

// A one-dimensional array VARIANT of `vt` elements with `lowerBound`.
_variant_t Array(VARTYPE element, LONG lowerBound, const std::vector<_variant_t>& items) {
  _variant_t value = MakeVariant(VT_ARRAY | element);
  value.parray = SafeArrayCreateVector(element, lowerBound, static_cast<ULONG>(items.size()));
  for (size_t i = 0; i < items.size(); ++i) {
    // Indexes count from the lower bound: with a bound of 3, items 0, 1 and 2 go to indexes 3, 4
    // and 5.
    const LONG index = lowerBound + static_cast<LONG>(i);
    if (element == VT_VARIANT) {
      SafeArrayPutElement(value.parray, &index, &items[i]);
    } else if (element == VT_BSTR) {
      // By the SafeArray convention a BSTR element is passed as the string pointer itself, while
      // other types are passed by the address of their value.
      SafeArrayPutElement(value.parray, &index, items[i].bstrVal);
    } else {
      // The members of the VARIANT's union share one address, so this serves any plain type of up
      // to eight bytes; the array's element size decides how much is copied.
      SafeArrayPutElement(value.parray, &index, &items[i].llVal);
    }
  }
  return value;
}

// A record holding every type code that crosses the bus, the edge values of
// each, and the texts that a careless form would merge: null and empty, an
// embedded NUL, an unpaired surrogate and a character beyond the BMP.
_variant_t EveryKindOfRecord() {
  std::vector<_variant_t> items;
  items.push_back(MakeVariant(VT_EMPTY));
  items.push_back(MakeVariant(VT_NULL));
  // The setter fills the union member that belongs to `vt`. The value is then moved into the list,
  // which owns it from there.
  auto add = [&](VARTYPE vt, auto setter) {
    _variant_t value = MakeVariant(vt);
    setter(value);
    items.push_back(std::move(value));
  };
  add(VT_I1, [](VARIANT& v) { v.cVal = -128; });
  add(VT_UI1, [](VARIANT& v) { v.bVal = 255; });
  add(VT_I2, [](VARIANT& v) { v.iVal = -32768; });
  add(VT_UI2, [](VARIANT& v) { v.uiVal = 65535; });
  add(VT_I4, [](VARIANT& v) { v.lVal = std::numeric_limits<LONG>::min(); });
  add(VT_UI4, [](VARIANT& v) { v.ulVal = 0xFFFFFFFFu; });
  add(VT_I8, [](VARIANT& v) { v.llVal = std::numeric_limits<LONGLONG>::min(); });
  add(VT_UI8, [](VARIANT& v) { v.ullVal = std::numeric_limits<ULONGLONG>::max(); });
  add(VT_INT, [](VARIANT& v) { v.intVal = -1; });
  add(VT_UINT, [](VARIANT& v) { v.uintVal = 7; });
  add(VT_ERROR, [](VARIANT& v) { v.scode = E_FAIL; });
  // A signalling NaN keeps its payload only if nothing converts it.
  add(VT_R4, [](VARIANT& v) { v.ulVal = 0x7F800001u; });
  // Negative zero compares equal to zero, so a lost sign can be seen only in the bits.
  add(VT_R4, [](VARIANT& v) { v.fltVal = -0.0f; });
  // The next double after 1.0 differs from it in the last bit alone, so a detour through float or
  // rounded text would turn it into 1.0.
  add(VT_R8, [](VARIANT& v) { v.dblVal = std::nextafter(1.0, 2.0); });
  add(VT_DATE, [](VARIANT& v) { v.date = 45000.25; });
  add(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; });
  // VARIANT_TRUE is -1. A boolean holding 1 is also true, and would come back as -1 if the value
  // were normalised on the way.
  add(VT_BOOL, [](VARIANT& v) { v.boolVal = 1; });
  add(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_FALSE; });
  items.push_back(MakeVariant(VT_BSTR));  // null text
  items.push_back(Text(u"", 0));
  // Six units: 'a', NUL, 'b', the lone surrogate 0xD800, then the pair 0xD83D 0xDE00, which is one
  // character. The lone one is followed by another high surrogate, so it cannot pair up.
  static const char16_t kOdd[] = {u'a', 0, u'b', 0xD800, 0xD83D, 0xDE00};
  items.push_back(Text(kOdd, 6));
  items.push_back(Array(VT_BSTR, 3, {Text(u"x", 1), MakeVariant(VT_BSTR), Text(u"", 0)}));
  // An array with no elements, which must stay distinct from the null array added last.
  items.push_back(Array(VT_I4, 0, {}));
  _variant_t real = MakeVariant(VT_R8);
  real.dblVal = -2.5;
  items.push_back(Array(VT_R8, -1, {real}));
  // The inner array starts at 5 and the outer at 0, so bounds have to travel with each level of
  // nesting.
  items.push_back(Array(VT_VARIANT, 0, {Array(VT_VARIANT, 5, {MakeVariant(VT_NULL)})}));
  items.push_back(MakeVariant(VT_ARRAY | VT_VARIANT));  // a null array
  return Array(VT_VARIANT, 0, items);
}

// Gives each test its own bus, server, client and one object made through that client. The counts
// in the tests start from this baseline: one object, no advises, one client.
class IpcTest : public testing::Test {
 protected:
  void SetUp() override {
    // A skip here, like a failed ASSERT below, leaves out the test body but still runs TearDown,
    // which therefore checks m_server for null.
    if (!m_bus.IsRunning()) GTEST_SKIP() << "dbus-daemon is not available";
    m_server = std::make_unique<CIpcTestServer>(kService, IpcTestRegistry());
    ASSERT_TRUE(m_server->IsServing());
    ASSERT_EQ(m_client.Open(kService, IpcTestRegistry()), S_OK);
    ASSERT_EQ(Create(m_records), S_OK);
  }
  void TearDown() override {
    // The proxy goes first, while its connection is still open to carry the release; the server
    // stops last, so that it is there to receive it.
    m_records.Reset();
    m_client.Close();
    if (m_server) m_server->Stop();
  }

  // Returns the HRESULT instead of checking it, because some tests expect creation to fail.
  HRESULT Create(ComPtr<ITestRecords>& records) {
    return m_client.CreateInstance(kIpcTestProgId, uuidof<ITestRecords>(), records.ReleaseAndGetVoidAddress());
  }

  ComPtr<IConnectionPoint> EventPoint(const ComPtr<ITestRecords>& records) {
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    // A function that returns a value cannot use ASSERT, so failures are recorded with EXPECT and
    // the caller gets a null point, which it has to check.
    EXPECT_EQ(records.As(container), S_OK);
    if (container) {
      EXPECT_EQ(container->FindConnectionPoint(uuidof<ITestEvent>(), point.ReleaseAndGetAddressOf()), S_OK);
    }
    return point;
  }

  // A new recording sink advised on `records`' event point.
  ComPtr<CTestEventSink> AdviseNewSink(const ComPtr<ITestRecords>& records, ComPtr<IConnectionPoint>* advised = nullptr,
                                       DWORD* cookie = nullptr) {
    // `advised` and `cookie` are needed only by a test that unadvises later. The returned
    // reference keeps the sink's record of calls readable after that.
    ComPtr<IConnectionPoint> point = EventPoint(records);
    ComPtr<CTestEventSink> sink = CTestEventSink::CreateObject();
    DWORD made = 0;
    EXPECT_TRUE(point && point->Advise(sink->GetUnknown(), &made) == S_OK);
    if (advised) *advised = point;
    if (cookie) *cookie = made;
    return sink;
  }

  struct SCounts {
    size_t objects;
    size_t advises;
    size_t clients;
    bool operator==(const SCounts& other) const {
      return objects == other.objects && advises == other.advises && clients == other.clients;
    }
  };
  // The adapter may be used on the server's thread only, so the counts are read there through Run.
  // The lambda writes to a local of this function, so Run must not return before the lambda has
  // finished.
  SCounts ServerCounts() {
    SCounts counts{};
    m_server->Run([&](CIpcAdapter& adapter) {
      counts = {adapter.GetObjectCount(), adapter.GetAdviseCount(), adapter.GetClientCount()};
    });
    return counts;
  }

  // Members are destroyed in reverse order, so the bus, declared first, outlives the server, the
  // client and the proxy that use it.
  CPrivateSessionBus m_bus;
  std::unique_ptr<CIpcTestServer> m_server;
  CIpcClient m_client;
  ComPtr<ITestRecords> m_records;
};

TEST_F(IpcTest, RecordsKeepEveryTypeCodeTheirNullTextsAndTheirBooleansExactly) {
  _variant_t record = EveryKindOfRecord();
  _variant_t echoed;
  ASSERT_EQ(m_records->Echo(&record, &echoed), S_OK);
  // The comparison yields a description of the difference, so a failing test prints what changed
  // and not just that something did.
  EXPECT_EQ(DescribeVariantDifference(record, echoed), "");

  // Texts on their own: null stays null, empty stays empty.
  struct Row {
    const char* name;
    BSTR text;
  } rows[] = {{"null", nullptr}, {"empty", SysAllocString(u"")}, {"text", SysAllocStringLen(u"a\0b", 3)}};
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    // An output argument's old content means nothing to the callee, which must overwrite it
    // without freeing it. `before` keeps the old string so the test can free it; had the call
    // freed it too, that would be a double free.
    BSTR out = SysAllocString(u"garbage the callee must not free");
    BSTR before = out;
    ASSERT_EQ(m_records->EchoText(row.text, &out), S_OK);
    // Checked apart from the text, since COM code commonly treats a null and an empty BSTR as
    // equal.
    EXPECT_EQ(out == nullptr, row.text == nullptr);
    EXPECT_TRUE(BstrEquals(out, row.text));
    SysFreeString(before);
    SysFreeString(out);
    SysFreeString(row.text);
  }

  // In-out arguments come back changed; plain numbers of each width.
  _variant_t stamped = Array(VT_VARIANT, 0, {MakeVariant(VT_EMPTY), Text(u"kept", 4)});
  BSTR text = SysAllocString(u"name");
  ASSERT_EQ(m_records->Stamp(&stamped, &text), S_OK);
  // Read after the call, because an in-out argument may come back as a new array and an earlier
  // pointer would then dangle.
  VARIANT* elements = static_cast<VARIANT*>(stamped.parray->pvData);
  EXPECT_EQ(elements[0].vt, VT_UI4);
  EXPECT_EQ(elements[0].ulVal, 42u);
  EXPECT_EQ(BstrToUtf8(elements[1].bstrVal), "kept");
  EXPECT_EQ(BstrToUtf8(text), "name!");
  SysFreeString(text);
  LONG sum = 0;
  // The sum lands exactly on the largest LONG, 2147483642 + 5 = 2147483647, so both arguments must
  // arrive in full width.
  ASSERT_EQ(m_records->Add(std::numeric_limits<LONG>::max() - 5, SHORT{5}, &sum), S_OK);
  EXPECT_EQ(sum, std::numeric_limits<LONG>::max());
}

TEST_F(IpcTest, FailureComesBackAsSFalseWithTheWholeErrorRecordAndOutputsUntouched) {
  // A value other than 0 shows whether a failed call cleared or overwrote the output.
  ULONG untouched = 77;
  _bstr_t description(std::string_view("Loop not found \xC3\xA9"));
  ASSERT_EQ(m_records->Fail(1001, description.GetBSTR(), &untouched), S_FALSE);
  EXPECT_EQ(untouched, 77u);
  ComPtr<IErrorInfo> record;
  // GetErrorInfo hands over the thread's current record and clears it, so each record can be
  // fetched once.
  ASSERT_EQ(GetErrorInfo(0, record.ReleaseAndGetAddressOf()), S_OK);
  GUID guid = GUID_NULL;
  BSTR source = nullptr;
  BSTR text = nullptr;
  DWORD help = 0;
  record->GetGUID(&guid);
  record->GetSource(&source);
  record->GetDescription(&text);
  record->GetHelpContext(&help);
  // The record is built in the service from the arguments of Fail: the number 1001 returns as the
  // help context and the text as the description, while the GUID names the test class.
  EXPECT_EQ(guid, CLSID_IpcTestObject);
  EXPECT_EQ(BstrToUtf8(source), "CoIpcTest");
  EXPECT_EQ(BstrToUtf8(text), "Loop not found \xC3\xA9");
  EXPECT_EQ(help, 1001u);
  SysFreeString(source);
  SysFreeString(text);

  // A success after a failure leaves no stale record behind.
  LONG sum = 0;
  ASSERT_EQ(m_records->Add(1, 2, &sum), S_OK);
  EXPECT_EQ(GetErrorInfo(0, record.ReleaseAndGetAddressOf()), S_FALSE);

  ComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(m_records.As(support), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(uuidof<ITestRecords>()), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(uuidof<ITestEvent>()), S_FALSE);

  // A method that throws fails the call, not the service.
  EXPECT_EQ(m_records->Throw(), RPC_E_SERVERFAULT);
  // The same object must answer again after its method threw.
  ASSERT_EQ(m_records->Add(2, 2, &sum), S_OK);
  EXPECT_EQ(sum, 4);
}

TEST_F(IpcTest, EventsFiredDuringACallReachTheSinkInOrderBeforeTheCallReturns) {
  ComPtr<IConnectionPoint> point;
  DWORD cookie = 0;
  ComPtr<CTestEventSink> sink = AdviseNewSink(m_records, &point, &cookie);
  ASSERT_TRUE(point);

  _bstr_t done(std::string_view("done"));
  ASSERT_EQ(m_records->FireEvents(3, done.GetBSTR()), S_OK);
  // Marks the moment the first call returned. Events that arrived late, during the second call,
  // would be listed after it and break the expected order.
  sink->calls.push_back("returned");
  ASSERT_EQ(m_records->FireEvents(0, nullptr), S_OK);
  const std::vector<std::string> expected = {"Tick(1)", "Tick(2)", "Tick(3)", "Note(done)", "returned", "Note(<null>)"};
  EXPECT_EQ(sink->calls, expected);

  // Events fired between calls arrive when the client serves its bus.
  sink->calls.clear();
  // FireLater returns before its events are sent, so the client has to serve its connection for
  // the sink to see them.
  ASSERT_EQ(m_records->FireLater(2), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return m_client.WaitAndProcess(1000) && sink->calls.size() == 2; }));
  EXPECT_EQ(sink->calls, (std::vector<std::string>{"Tick(1)", "Tick(2)"}));

  // Through the message loop as well.
  sink->calls.clear();
  ASSERT_TRUE(m_client.AttachToMessageLoop());
  ASSERT_EQ(m_records->FireLater(1), S_OK);
  ASSERT_TRUE(WaitUntil([&] {
    // The loop only takes messages off the queue and dispatches none, so the sink must be reached
    // through the attachment to the loop itself.
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    WaitMessage(10);
    return !sink->calls.empty();
  }));

  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  // The first Unadvise used up the cookie, so repeating it finds no connection.
  EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(m_client.GetSinkCount(), 0u);
  sink->calls.clear();
  ASSERT_EQ(m_records->FireEvents(1, nullptr), S_OK);
  // No waiting is needed: events fired during a call arrive before it returns, so an empty list
  // here is final.
  EXPECT_TRUE(sink->calls.empty());
  EXPECT_EQ(ServerCounts().advises, 0u);
}

TEST_F(IpcTest, ConnectionPointsRefuseWhatTheyDoNotServe) {
  ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(m_records.As(container), S_OK);
  ComPtr<IConnectionPoint> point;
  // ITestRecords is an interface the object implements, but not one it fires events through.
  EXPECT_EQ(container->FindConnectionPoint(uuidof<ITestRecords>(), point.ReleaseAndGetAddressOf()),
            CONNECT_E_NOCONNECTION);
  EXPECT_FALSE(point);

  // A sink that lacks the event interface is refused before anything goes out.
  point = EventPoint(m_records);
  ASSERT_TRUE(point);
  // Made directly in this process and not through the service. It is a valid COM object that
  // merely lacks ITestEvent.
  ComPtr<CIpcTestObject> notASink = CIpcTestObject::CreateObject();
  DWORD cookie = 0;
  EXPECT_EQ(point->Advise(notASink->GetUnknown(), &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(m_client.GetSinkCount(), 0u);
  IID iid = GUID_NULL;
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, uuidof<ITestEvent>());

  // Identity holds across the proxies' interfaces.
  ComPtr<IUnknown> viaRecords;
  ComPtr<IUnknown> viaContainer;
  ASSERT_EQ(m_records.As(viaRecords), S_OK);
  ASSERT_EQ(container.As(viaContainer), S_OK);
  EXPECT_EQ(viaRecords.Get(), viaContainer.Get());
  // An event interface is something the object calls, not something it implements, so
  // QueryInterface refuses it although a connection point exists for it.
  ComPtr<ITestEvent> notOffered;
  EXPECT_EQ(m_records.As(notOffered), E_NOINTERFACE);
}

TEST_F(IpcTest, ReleasedAndKilledClientsLeaveNothingBehindInTheService) {
  // A released proxy releases its object in the service.
  ComPtr<ITestRecords> second;
  ASSERT_EQ(Create(second), S_OK);
  EXPECT_EQ(ServerCounts().objects, 2u);
  second.Reset();
  LONG sum = 0;
  // The call serves as a barrier: messages of one connection are handled in order, so once Add has
  // returned, the release sent before it has been processed.
  ASSERT_EQ(m_records->Add(0, 0, &sum), S_OK);  // after the release, on the same connection
  EXPECT_EQ(ServerCounts().objects, 1u);

  // A client process that dies holding objects and a sink.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe's write end, and the child closes the read end it
  // has no use for.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  // The role variables are added to a full copy of this process's environment, from which the
  // child also learns the address of the private bus.
  std::vector<std::string> environment{"ZB_IPC_TEST_ROLE=client", std::string("ZB_IPC_TEST_SERVICE=") + kService};
  for (char** variable = environ; *variable; ++variable) environment.push_back(*variable);
  // The pointers are taken only once `environment` is complete. A later push_back could move the
  // strings and leave them dangling.
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const std::string self = SelfPath();
  char* argv[] = {const_cast<char*>(self.c_str()), nullptr};
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  // With the parent's write end closed, a child that exits early ends the read with 0 bytes
  // instead of blocking it. Six bytes are written to a pipe in one piece, so a single read gets
  // them all.
  char ready[6] = {};
  const ssize_t got = ::read(pipeFds[0], ready, sizeof(ready));
  ::close(pipeFds[0]);
  ASSERT_EQ(std::string(ready, got > 0 ? static_cast<size_t>(got) : 0), "ready\n");

  // Three objects are the fixture's one and the child's two; the advise is the child's; the
  // clients are this process and the child.
  EXPECT_EQ(ServerCounts(), (SCounts{3, 1, 2}));
  EXPECT_EQ(g_ipcTestObjects.load(), 3);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  // The bus reports the lost connection some time after the kill, so the counts are polled until
  // they are back to the baseline.
  EXPECT_TRUE(WaitUntil([&] { return ServerCounts() == SCounts{1, 0, 1}; }));
  EXPECT_EQ(g_ipcTestObjects.load(), 1);
  // Its sink went with its connection: events reach only the live client.
  ComPtr<CTestEventSink> sink = AdviseNewSink(m_records);
  ASSERT_EQ(m_records->FireEvents(1, nullptr), S_OK);
  EXPECT_EQ(sink->calls, (std::vector<std::string>{"Tick(1)", "Note(<null>)"}));
}

// A raw bus connection that sends what the client library never would.
class RawCaller {
 public:
  // A connection of its own makes this a separate client to the adapter, with its own objects.
  RawCaller() { sd_bus_open_user(&m_bus); }
  ~RawCaller() { sd_bus_flush_close_unref(m_bus); }

  // The error name of the reply to `message` (empty for a method return).
  std::string Send(sd_bus_message* message) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    sd_bus_call(m_bus, message, 0, &error, &reply);
    std::string name = error.name ? error.name : "";
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(message);
    return name;
  }
  sd_bus_message* NewCall(const std::string& path, const char* interface, const char* member) {
    sd_bus_message* message = nullptr;
    sd_bus_message_new_method_call(m_bus, &message, kService, path.c_str(), interface, member);
    return message;
  }
  // Creates a test object and returns its path.
  std::string CreateObject() {
    sd_bus_message* message = NewCall("/org/zembla/IpcTest", "org.zembla.IpcTest.ClassFactory", "CreateInstance");
    const std::string iid = GuidToString(uuidof<ITestRecords>());
    sd_bus_message_append(message, "ss", kIpcTestProgId, iid.c_str());
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::string path;
    if (sd_bus_call(m_bus, message, 0, &error, &reply) >= 0) {
      // The reply is read in its fixed order: the HRESULT, the error record, then the path. The
      // record is skipped by its signature, which has to match the one the service writes. Any
      // failed step leaves the path empty.
      int32_t hr = 0;
      const char* made = nullptr;
      if (sd_bus_message_read(reply, "i", &hr) > 0 && sd_bus_message_skip(reply, "a(s(baq)(baq)u)") >= 0 &&
          sd_bus_message_read(reply, "o", &made) > 0) {
        // `made` points into the reply, so it is copied before the reply is released.
        path = made;
      }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(message);
    return path;
  }

 private:
  sd_bus* m_bus = nullptr;
};

// A VARIANT's tagged form written by hand.
class CTagged {
 public:
  // Values are appended as they lie in memory, in the machine's byte order and without padding.
  CTagged& Code(uint16_t vt) { return Raw(&vt, sizeof(vt)); }
  CTagged& U32(uint32_t value) { return Raw(&value, sizeof(value)); }
  CTagged& Bytes(size_t count, uint8_t value = 0) {
    m_bytes.insert(m_bytes.end(), count, value);
    return *this;
  }
  CTagged& Then(const CTagged& other) {
    m_bytes.insert(m_bytes.end(), other.m_bytes.begin(), other.m_bytes.end());
    return *this;
  }
  // The array head: element count and lower bound 0.
  CTagged& ArrayOf(uint16_t element, uint32_t count) { return Code(VT_ARRAY | element).U32(count).U32(0); }
  std::function<void(sd_bus_message*)> Argument() const {
    // The lambda holds its own copy of the bytes, because the builder is usually a temporary that
    // is gone before the message is made.
    return [bytes = m_bytes](sd_bus_message* m) { sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size()); };
  }

 private:
  CTagged& Raw(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), bytes, bytes + size);
    return *this;
  }
  std::vector<uint8_t> m_bytes;
};

TEST_F(IpcTest, MalformedMessagesGetAnErrorReplyAndTheServiceKeepsServing) {
  RawCaller raw;
  const std::string path = raw.CreateObject();
  ASSERT_FALSE(path.empty());
  CTagged deep = CTagged().Code(VT_EMPTY);
  // The loop runs kIpcMaxArrayDepth + 1 times, each time wrapping the value in one more array, so
  // the result is exactly one level too deep. With a limit of 4, for example, it would be 5 arrays
  // around an empty value.
  for (int i = 0; i <= kIpcMaxArrayDepth; ++i) deep = CTagged().ArrayOf(VT_VARIANT, 1).Then(deep);
  struct Row {
    const char* name;
    const char* member;
    std::function<void(sd_bus_message*)> arguments;
    const char* error;
  } rows[] = {
      {"wrong signature", "Add", [](sd_bus_message* m) { sd_bus_message_append(m, "s", "x"); },
       SD_BUS_ERROR_INVALID_ARGS},
      {"an argument too many", "Add", [](sd_bus_message* m) { sd_bus_message_append(m, "inu", 1, 2, 3); },
       SD_BUS_ERROR_INVALID_ARGS},
      {"a value shorter than its type", "Echo", CTagged().Code(VT_I4).Bytes(2).Argument(), SD_BUS_ERROR_INVALID_ARGS},
      {"bytes after the value", "Echo", CTagged().Code(VT_EMPTY).Bytes(1).Argument(), SD_BUS_ERROR_INVALID_ARGS},
      {"no type code", "Echo", CTagged().Bytes(1).Argument(), SD_BUS_ERROR_INVALID_ARGS},
      {"an interface pointer", "Echo", CTagged().Code(VT_UNKNOWN).Bytes(8).Argument(), SD_BUS_ERROR_INVALID_ARGS},
      {"a reference", "Echo", CTagged().Code(VT_BYREF | VT_I4).Bytes(8).Argument(), SD_BUS_ERROR_INVALID_ARGS},
      {"an unknown type code", "Echo", CTagged().Code(0x0FFF).Argument(), SD_BUS_ERROR_INVALID_ARGS},
      {"an array of nothing", "Echo", CTagged().ArrayOf(VT_EMPTY, 0).Argument(), SD_BUS_ERROR_INVALID_ARGS},
      {"a text longer than its message", "Echo", CTagged().Code(VT_BSTR).U32(1000).Bytes(4).Argument(),
       SD_BUS_ERROR_INVALID_ARGS},
      {"a null text with characters", "EchoText",
       [](sd_bus_message* m) {
         // sd-bus reads a boolean argument through an int pointer, so a C++ bool would be too
         // small here.
         const int isNull = 1;
         const uint16_t units[] = {'x'};
         sd_bus_message_open_container(m, 'r', "baq");
         sd_bus_message_append_basic(m, 'b', &isNull);
         // The size is given in bytes, not elements: 2 for this single unit.
         sd_bus_message_append_array(m, 'q', units, sizeof(units));
         sd_bus_message_close_container(m);
       },
       SD_BUS_ERROR_INVALID_ARGS},
      {"a count beyond the message", "Echo", CTagged().ArrayOf(VT_VARIANT, 0xFFFFFFF0u).Argument(),
       SD_BUS_ERROR_INVALID_ARGS},
      {"a huge plain array", "Echo",
       CTagged().ArrayOf(VT_UI1, kIpcMaxElements + 1).Bytes(kIpcMaxElements + 1).Argument(), SD_BUS_ERROR_INVALID_ARGS},
      // Its first element uses up the rest of the budget; the second is one
      // element too many.
      {"a huge record", "Echo",
       CTagged()
           .ArrayOf(VT_VARIANT, 2)
           .ArrayOf(VT_UI1, kIpcMaxElements - 2)
           .Bytes(kIpcMaxElements - 2)
           .ArrayOf(VT_UI1, 1)
           .Bytes(1)
           .Argument(),
       SD_BUS_ERROR_INVALID_ARGS},
      {"arrays nested too deep", "Echo", deep.Argument(), SD_BUS_ERROR_INVALID_ARGS},
      {"no such method", "Explode", nullptr, SD_BUS_ERROR_UNKNOWN_METHOD},
  };
  // All rows go to the same object over the same connection, so each one also checks that the row
  // before it did no lasting harm.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sd_bus_message* message = raw.NewCall(path, kRecordsInterface, row.member);
    // A row without arguments sends an empty body.
    if (row.arguments) row.arguments(message);
    EXPECT_EQ(raw.Send(message), row.error);
  }

  // Wrong places: an interface the service does not have, a path that names
  // no object, another client's object, a class factory call without its
  // arguments.
  EXPECT_EQ(raw.Send(raw.NewCall(path, "org.zembla.IpcTest.INothing", "Add")), SD_BUS_ERROR_UNKNOWN_INTERFACE);
  // Ids count up from 1 and this test makes two objects, so 999 was never given out.
  EXPECT_EQ(raw.Send(raw.NewCall(std::string(kObjectPath) + "999", kRecordsInterface, "Throw")),
            SD_BUS_ERROR_UNKNOWN_OBJECT);
  // Id 1 is the fixture's object, the first one made. The raw caller gets the same answer as for a
  // missing object, so it cannot tell that the object exists.
  EXPECT_EQ(raw.Send(raw.NewCall(std::string(kObjectPath) + "1", kRecordsInterface, "Throw")),
            SD_BUS_ERROR_UNKNOWN_OBJECT);
  EXPECT_EQ(raw.Send(raw.NewCall("/org/zembla/IpcTest", "org.zembla.IpcTest.ClassFactory", "CreateInstance")),
            SD_BUS_ERROR_INVALID_ARGS);

  // The service still serves, both the raw caller and the client.
  sd_bus_message* add = raw.NewCall(path, kRecordsInterface, "Add");
  sd_bus_message_append(add, "in", 1, 2);
  // An empty name means a method return and no error reply.
  EXPECT_EQ(raw.Send(add), "");
  LONG sum = 0;
  EXPECT_EQ(m_records->Add(20, 22, &sum), S_OK);
  EXPECT_EQ(sum, 42);
}

TEST_F(IpcTest, LongCallsGetTheLongTimeOutAndOthersTimeOutCleanly) {
  // The first limit has to be below the wait of 150 and the second above it, or one of the next
  // two checks fails.
  m_client.SetCallTimeouts(30 * 1000, 10 * 1000 * 1000);
  EXPECT_EQ(m_records->Wait(150), RPC_E_TIMEOUT);
  EXPECT_EQ(m_records->WaitLong(150), S_OK);
  // WaitLong returns only after the service has finished the abandoned Wait, so this call, under
  // the short limit again, finds the service free. It must also not mistake the late reply to Wait
  // for its own.
  LONG sum = 0;
  EXPECT_EQ(m_records->Add(1, 1, &sum), S_OK);
}

TEST_F(IpcTest, AStoppingServerRefusesCallsAtOnceAndReleasesEverything) {
  ComPtr<CTestEventSink> sink = AdviseNewSink(m_records);
  EXPECT_EQ(ServerCounts().advises, 1u);

  // Stops the adapter alone, on its own thread. The server keeps its name and connection, so the
  // calls below are answered with a refusal and do not fail for want of a service.
  m_server->Run([](CIpcAdapter& adapter) { adapter.Stop(); });

  EXPECT_EQ(ServerCounts(), (SCounts{0, 0, 0}));
  EXPECT_EQ(g_ipcTestObjects.load(), 0);
  LONG sum = 0;
  // The proxy's object is already gone, yet the answer is that the server is stopping, not that
  // the object is unknown.
  EXPECT_EQ(m_records->Add(1, 1, &sum), CO_E_SERVER_STOPPING);
  ComPtr<ITestRecords> another;
  EXPECT_EQ(Create(another), CO_E_SERVER_STOPPING);
}

TEST_F(IpcTest, CallsFromAnotherUserAreRefused) {
  // Moves the accepted user away from the real one, so the test needs no second account. The
  // adapter remembers its verdict on each sender it has seen, so the refusal is tested with a new
  // connection and not with m_client.
  m_server->Run([](CIpcAdapter& adapter) { adapter.SetTrustedUidForTesting(::geteuid() + 1); });
  CIpcClient stranger;
  ASSERT_EQ(stranger.Open(kService, IpcTestRegistry()), S_OK);
  ComPtr<ITestRecords> records;
  EXPECT_EQ(stranger.CreateInstance(kIpcTestProgId, uuidof<ITestRecords>(), records.ReleaseAndGetVoidAddress()),
            E_ACCESSDENIED);
  // Only the fixture's object is left: the refused call created nothing.
  EXPECT_EQ(ServerCounts().objects, 1u);
}

TEST_F(IpcTest, CreationFailuresComeBackAsTheirHResults) {
  ComPtr<ITestRecords> records;
  EXPECT_EQ(m_client.CreateInstance("ZbIpcTest.Nothing", uuidof<ITestRecords>(), records.ReleaseAndGetVoidAddress()),
            REGDB_E_CLASSNOTREG);
  ComPtr<IUnknown> unknown;
  // The class exists here but lacks the interface asked for, so the service must not keep the
  // object it may have made on the way.
  EXPECT_EQ(m_client.CreateInstance(kIpcTestProgId, uuidof<IClassFactory>(), unknown.ReleaseAndGetVoidAddress()),
            E_NOINTERFACE);
  EXPECT_EQ(ServerCounts().objects, 1u);

  // A client whose service is gone is told so, and does not hang.
  m_server->Stop();
  LONG sum = 0;
  const HRESULT hr = m_records->Add(1, 1, &sum);
  // Two codes are accepted, as the loss may be noticed in either form; what matters is that the
  // call returns with one of them.
  EXPECT_TRUE(hr == RPC_E_SERVER_DIED || hr == RPC_E_DISCONNECTED) << std::hex << hr;
}

// The service started by the bus from its activation file, as a separate
// process of this program.
class IpcActivationTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(dataHome, nullptr);
    const fs::path services = fs::path(dataHome) / "dbus-1" / "services";
    fs::create_directories(services);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the bus starts. The Exec line goes through env to set the role variables, which make this
    // same program act as the server.
    std::ofstream(services / (std::string(kActivatedService) + ".service"))
        << "[D-BUS Service]\nName=" << kActivatedService << "\nExec=/usr/bin/env ZB_IPC_TEST_ROLE=server "
        << "ZB_IPC_TEST_SERVICE=" << kActivatedService << " '" << SelfPath() << "'\n";
    // Started only now, and held in an optional for that reason, so that the activation file is in
    // place when the bus looks for services.
    m_bus.emplace();
    if (!m_bus->IsRunning()) GTEST_SKIP() << "dbus-daemon is not available";
  }

  std::optional<CPrivateSessionBus> m_bus;
};

TEST_F(IpcActivationTest, AStoppedServiceIsStartedByTheFirstCall) {
  CIpcClient client;
  ASSERT_EQ(client.Open(kActivatedService, IpcTestRegistry()), S_OK);
  ULONG firstPid = 0;
  // The second round shows that one open client reaches a new server process after the first has
  // quit.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // In the second round this also fails if dropping the previous round's proxy started the
    // service again.
    EXPECT_FALSE(CSessionBusName::IsNameOwned(kActivatedService));
    ComPtr<ITestRecords> records;
    ASSERT_EQ(client.CreateInstance(kIpcTestProgId, uuidof<ITestRecords>(), records.ReleaseAndGetVoidAddress()), S_OK);
    ULONG pid = 0;
    ASSERT_EQ(records->GetProcessId(&pid), S_OK);
    EXPECT_NE(pid, static_cast<ULONG>(::getpid()));
    // firstPid is still 0 in the first round, so the comparison has meaning only in the second.
    EXPECT_NE(pid, firstPid) << "a new server each time";
    firstPid = pid;
    ASSERT_EQ(records->Quit(), S_OK);
    // The next round must not begin while the old server still owns the name, or its call would go
    // to that server.
    EXPECT_TRUE(WaitUntil([] { return !CSessionBusName::IsNameOwned(kActivatedService); }));
  }
}

}  // namespace

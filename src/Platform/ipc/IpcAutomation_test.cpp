/*
 * Runs the automation path end to end over a session bus, with publisher and caller on separate
 * threads of one process. CPublishingThread registers a class whose method answers with a text of
 * its arguments, and publishes it until destroyed; the tests create the object by ProgID and
 * compare that text or the HRESULT. One test writes the bus form by hand to get past the proxy's
 * own checks, and the name mapping is tested without a bus.
 */
#include "ipc/IpcAutomation.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "com/Apartment.h"
#include "com/ClassFactory.h"
#include "com/ClassTable.h"
#include "com/SafeArray.h"
#include "com/TextConversion.h"
#include "ipc/IpcClient.h"
#include "ipc/IpcRemoteObject.h"
#include "ipc/IpcTestFixtures_test.h"
#include "ui/MessageQueue.h"

namespace {

constexpr char kProgId[] = "ZbIpcTest.Automation";
// {6C1E6F1A-3B55-4C2B-9E0D-5F7A1B2C3D51}
constexpr CLSID kClsid = {0x6C1E6F1A, 0x3B55, 0x4C2B, {0x9E, 0x0D, 0x5F, 0x7A, 0x1B, 0x2C, 0x3D, 0x51}};
constexpr DISPID kDescribe = 7;

// How the object sees one argument.
std::string Describe(const VARIANT& argument) {
  // A null BSTR and an empty one get different texts, so a test can tell whether the difference
  // survived the bus.
  switch (argument.vt) {
    case VT_UI4:
      return "u:" + std::to_string(argument.ulVal);
    case VT_BSTR:
      return argument.bstrVal ? "s:" + BstrToUtf8(argument.bstrVal) : "s:<null>";
    default:
      return "vt:" + std::to_string(argument.vt);
  }
}

// A thread of its own that publishes kProgId's class, an automation object
// whose method kDescribe answers with a text of its arguments in call order.
class CPublishingThread {
 public:
  // Waits until Main has published or failed, so a test can call the object as soon as the
  // constructor returns. A thread id of 0 stands for failure.
  CPublishingThread() {
    std::promise<DWORD> started;
    std::future<DWORD> threadId = started.get_future();
    m_thread = std::thread([this, &started] { Main(started); });
    m_threadId = threadId.get();
  }
  CPublishingThread(const CPublishingThread&) = delete;
  CPublishingThread& operator=(const CPublishingThread&) = delete;
  ~CPublishingThread() {
    // WM_QUIT ends Main's loop. After a failed start there is no loop to end, but the thread still
    // has to be joined before its std::thread is destroyed.
    if (m_threadId) PostThreadMessage(m_threadId, WM_QUIT, 0, 0);
    m_thread.join();
  }

  bool IsPublished() const { return m_threadId != 0; }

 private:
  static ComPtr<IClassFactory> MakeFactory() {
    return CClassFactory::CreateObject(CClassFactory::EMode::Ordinary, [](REFIID riid, void** object) -> HRESULT {
      ComPtr<CDispatchObject> dispatch = CDispatchObject::CreateObject();
      dispatch->AddMethod("Describe", kDescribe, -1, [](const std::vector<VARIANT*>& arguments, VARIANT* result) {
        std::string text;
        // Describe never returns an empty text, so text is empty only before the first argument.
        // Arguments 7 and "a" give "u:7 s:a", with no leading blank.
        for (const VARIANT* argument : arguments) text += (text.empty() ? "" : " ") + Describe(*argument);
        if (result) {
          result->vt = VT_BSTR;
          result->bstrVal = Utf8ToBstr(text);
        }
        return S_OK;
      });
      return dispatch->QueryInterface(riid, object);
    });
  }

  void Main(std::promise<DWORD>& started) {
    GetThreadMessageQueue();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    DWORD cookie = 0;
    CIpcAutomationPublisher publisher;
    // The class is registered before the name is published, so a client that finds the name also
    // finds the class.
    const bool published =
        SUCCEEDED(CClassTable::Process().Register(kClsid, MakeFactory().Get(), {kProgId}, CLSCTX_LOCAL_SERVER,
                                                  REGCLS_MULTIPLEUSE, &cookie)) &&
        SUCCEEDED(publisher.Publish(kProgId));
    started.set_value(published ? GetCurrentThreadId() : 0);
    // Comparing with TRUE ends the loop both on WM_QUIT (0) and on an error (-1). Messages are not
    // dispatched here, only their payloads are freed.
    MSG msg;
    while (published && GetMessage(&msg, nullptr, 0, 0) == TRUE) FreeMessagePayload(msg);
    // Withdrawn by hand because the publisher's destructor runs only after CoUninitialize. The
    // name goes before the class is revoked, the reverse of the start.
    publisher.Withdraw();
    if (cookie) CClassTable::Process().Revoke(cookie);
    DiscardThreadMessages();
    CoUninitialize();
  }

  std::thread m_thread;
  DWORD m_threadId = 0;
};

_variant_t Ui4(ULONG value) {
  _variant_t v;
  v.vt = VT_UI4;
  v.ulVal = value;
  return v;
}

// A null text stays a VT_BSTR with a null pointer, which is not the same as VT_EMPTY. The
// _variant_t owns the string.
_variant_t Text(const char* text) {
  _variant_t v;
  v.vt = VT_BSTR;
  v.bstrVal = text ? Utf8ToBstr(text) : nullptr;
  return v;
}

class IpcAutomationTest : public testing::Test {
 protected:
  // Skipping in SetUp keeps the test body from running, so the tests need no check of their own.
  void SetUp() override {
    if (!m_bus.IsRunning()) GTEST_SKIP() << "dbus-daemon is not available";
  }

  zbtest::CPrivateSessionBus m_bus;
};

// The rows cover a replaced character, an element led by a digit, an empty element and an empty
// ProgID. The last one is too long: 21 characters of prefix, a dot and 240 more make 262, over the
// limit of 255.
TEST(IpcAutomationBusNameTest, TheNameIsTheProgIdUnderTheAutomationPrefixMadeValidForTheBus) {
  struct Row {
    std::string progId;
    std::string name;
  } rows[] = {
      {"ZbPlayer.Player", "org.zembla.Automation.ZbPlayer.Player"},
      {"Zb-Player.Player.1", "org.zembla.Automation.Zb_Player.Player._1"},
      {"A..b c", "org.zembla.Automation.A._.b_c"},
      {"", ""},
      {std::string(240, 'x'), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.progId);
    EXPECT_EQ(IpcAutomationBusName(row.progId), row.name);
  }
}

// The mixed types would show a swapped order, the text holds a character of several UTF-8 bytes,
// and 0xFFFFFFFF would come back as -1 if it were read as signed.
TEST_F(IpcAutomationTest, InvokeCarriesTheDispatchIdTheArgumentsInCallOrderAndTheResult) {
  CPublishingThread thread;
  ASSERT_TRUE(thread.IsPublished());
  ComPtr<IDispatch> object;
  ASSERT_EQ(IpcCreateAutomationObject(kProgId, object.ReleaseAndGetAddressOf()), S_OK);
  struct Row {
    const char* name;
    std::vector<_variant_t> arguments;
    std::string result;
  } rows[] = {
      {"none", {}, ""},
      {"numbers and texts", {Ui4(7), Text("Ann \xE2\x98\x83"), Ui4(0xFFFFFFFF)}, "u:7 s:Ann \xE2\x98\x83 u:4294967295"},
      {"a null text and an empty one", {Text(nullptr), Text("")}, "s:<null> s:"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    _variant_t result;
    ASSERT_EQ(InvokeByDispId(object.Get(), kDescribe, row.arguments, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(BstrToUtf8(result.bstrVal), row.result);
  }
  // Leaves the result pointer out, so the proxy has to drop the answer it received.
  EXPECT_EQ(InvokeByDispId(object.Get(), kDescribe, {Ui4(1)}), S_OK) << "a call that wants no result";
}

// The refusals arise at different places. Named and surplus arguments are stopped by the proxy's
// first checks, the interface passes those checks and is refused as a type that cannot cross, and
// the unknown dispatch id goes to the object, whose own failure comes back.
TEST_F(IpcAutomationTest, CallsTheBusCannotCarryAreRefusedAndTheObjectsFailuresComeBack) {
  CPublishingThread thread;
  ASSERT_TRUE(thread.IsPublished());
  ComPtr<IDispatch> object;
  ASSERT_EQ(IpcCreateAutomationObject(kProgId, object.ReleaseAndGetAddressOf()), S_OK);

  _variant_t anInterface;
  anInterface.vt = VT_DISPATCH;
  anInterface.pdispVal = object.Get();
  // The variant releases its pointer when destroyed, so it needs a reference of its own.
  object->AddRef();
  DISPID named = 0;
  _variant_t one = Ui4(1);
  std::vector<_variant_t> tooMany(kIpcMaxDispatchArgs + 1, Ui4(1));
  // Plain VARIANTs for DISPPARAMS, copied without ownership; tooMany must stay alive while they
  // are used.
  std::vector<VARIANT> tooManyArgs(tooMany.begin(), tooMany.end());
  struct Row {
    const char* name;
    DISPID id;
    DISPPARAMS params;
    HRESULT hr;
  } rows[] = {
      {"an unknown dispatch id", 99, {nullptr, nullptr, 0, 0}, DISP_E_MEMBERNOTFOUND},
      {"a named argument", kDescribe, {&one, &named, 1, 1}, DISP_E_NONAMEDARGS},
      {"too many arguments",
       kDescribe,
       {tooManyArgs.data(), nullptr, kIpcMaxDispatchArgs + 1, 0},
       DISP_E_BADPARAMCOUNT},
      {"an interface", kDescribe, {&anInterface, nullptr, 1, 0}, DISP_E_BADVARTYPE},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(object->Invoke(row.id, GUID_NULL, 0, DISPATCH_METHOD, &row.params, nullptr, nullptr, nullptr), row.hr);
  }
  // Still serving after every refusal.
  EXPECT_EQ(InvokeByDispId(object.Get(), kDescribe, {}), S_OK);
}

// The well-formed row shows that the handmade call is accepted as such, so the failures of the
// others come from the one value each of them changes.
TEST_F(IpcAutomationTest, AMalformedInvokeFromAnotherClientNeverReachesTheObject) {
  CPublishingThread thread;
  ASSERT_TRUE(thread.IsPublished());
  // A client that writes the bus form itself rather than through the proxy.
  CIpcClient client;
  ASSERT_EQ(client.Open(IpcAutomationBusName(kProgId), GetIpcAutomationInterfaces()), S_OK);
  ComPtr<CIpcRemoteObject> remote;
  ASSERT_EQ(client.CreateRemoteObject(kProgId, uuidof<IDispatch>(), &remote), S_OK);
  const SIpcInterface* table = GetIpcAutomationInterfaces().FindByIid(uuidof<IDispatch>());
  ASSERT_NE(table, nullptr);
  const SIpcMethod* invoke = FindIpcMethodByName(*table, "Invoke");
  ASSERT_NE(invoke, nullptr);

  _variant_t emptyArray;
  emptyArray.vt = VT_ARRAY | VT_VARIANT;
  emptyArray.parray = SafeArrayCreateVector(VT_VARIANT, 0, 0);
  _variant_t tooLong;
  tooLong.vt = VT_ARRAY | VT_VARIANT;
  // 33 elements, one over the limit. The proxy would refuse this count before sending, so only a
  // handmade call brings it to the serving side.
  tooLong.parray = SafeArrayCreateVector(VT_VARIANT, 0, kIpcMaxDispatchArgs + 1);
  _variant_t numbers;
  numbers.vt = VT_ARRAY | VT_UI4;
  numbers.parray = SafeArrayCreateVector(VT_UI4, 0, 2);
  _variant_t notAnArray = Ui4(3);
  struct Row {
    const char* name;
    ULONG flags;
    VARIANT* arguments;
    HRESULT hr;
  } rows[] = {
      {"well formed", DISPATCH_METHOD, &emptyArray, S_OK},
      {"arguments that are no array", DISPATCH_METHOD, &notAnArray, E_INVALIDARG},
      {"an array of numbers", DISPATCH_METHOD, &numbers, E_INVALIDARG},
      {"too many arguments", DISPATCH_METHOD, &tooLong, DISP_E_BADPARAMCOUNT},
      {"a call kind wider than a WORD", 0x10001, &emptyArray, E_INVALIDARG},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    LONG id = kDescribe;
    ULONG locale = 0;
    _variant_t result;
    // Same order as the Invoke row of the table: dispatch id, locale, flags, arguments, result.
    SIpcArgRef refs[] = {{EIpcType::Long, &id},
                         {EIpcType::ULong, &locale},
                         {EIpcType::ULong, &row.flags},
                         {EIpcType::Variant, row.arguments},
                         {EIpcType::Variant, static_cast<VARIANT*>(&result)}};
    EXPECT_EQ(remote->Invoke(*table, invoke->key, refs), row.hr);
  }
}

// Follows one name through its life: not found, published, refused to a second publisher, and not
// found again.
TEST_F(IpcAutomationTest, OnlyAPublishedProgIdIsFoundAndOneProcessPublishesIt) {
  ComPtr<IDispatch> object;
  EXPECT_EQ(IpcCreateAutomationObject(kProgId, object.ReleaseAndGetAddressOf()), REGDB_E_CLASSNOTREG);
  {
    // The end of this block joins the thread, so the withdrawal is complete before the checks
    // after it. The object created inside outlives its publisher on purpose.
    CPublishingThread thread;
    ASSERT_TRUE(thread.IsPublished());
    CIpcAutomationPublisher second;
    EXPECT_EQ(second.Publish(kProgId), RPC_E_DISCONNECTED);
    EXPECT_NE(second.GetErrorText(), "");
    ASSERT_EQ(IpcCreateAutomationObject(kProgId, object.ReleaseAndGetAddressOf()), S_OK);
  }
  // The publisher withdrew: the object it served is gone, and so is the name.
  EXPECT_TRUE(FAILED(InvokeByDispId(object.Get(), kDescribe, {})));
  ComPtr<IDispatch> again;
  EXPECT_EQ(IpcCreateAutomationObject(kProgId, again.ReleaseAndGetAddressOf()), REGDB_E_CLASSNOTREG);
}

}  // namespace

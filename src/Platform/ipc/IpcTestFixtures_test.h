// Test helpers for the bus, shared by the tests and the benchmark: a private
// session bus, a server thread that serves a test class over it, and that
// class with its two interfaces and their tables: records, texts, errors and
// events, as a service's interfaces carry them. Header-only, without gtest.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "com/Apartment.h"
#include "com/ClassTable.h"
#include "com/ComObject.h"
#include "com/ConnectionPoint.h"
#include "com/ErrorInfo.h"
#include "com/SafeArray.h"
#include "com/TextConversion.h"
#include "ipc/IpcAdapter.h"
#include "ipc/IpcInterface.h"
#include "ipc/IpcRemoteObject.h"
#include "ipc/SessionBusName.h"
#include "ui/MessageQueue.h"
#include "win32/Thread.h"

extern char** environ;

namespace zbtest {

// The test class and its interfaces.

// {6C1E6F1A-3B55-4C2B-9E0D-5F7A1B2C3D41}
inline constexpr CLSID CLSID_IpcTestObject = {
    0x6C1E6F1A, 0x3B55, 0x4C2B, {0x9E, 0x0D, 0x5F, 0x7A, 0x1B, 0x2C, 0x3D, 0x41}};
inline constexpr char kIpcTestProgId[] = "ZbIpcTest.Records";

struct ITestEvent : IUnknown {
  // {6C1E6F1A-3B55-4C2B-9E0D-5F7A1B2C3D42}
  static constexpr IID iid = {0x6C1E6F1A, 0x3B55, 0x4C2B, {0x9E, 0x0D, 0x5F, 0x7A, 0x1B, 0x2C, 0x3D, 0x42}};
  virtual HRESULT Tick(ULONG count) = 0;
  virtual HRESULT Note(BSTR text) = 0;
};

struct ITestRecords : IUnknown {
  // {6C1E6F1A-3B55-4C2B-9E0D-5F7A1B2C3D43}
  static constexpr IID iid = {0x6C1E6F1A, 0x3B55, 0x4C2B, {0x9E, 0x0D, 0x5F, 0x7A, 0x1B, 0x2C, 0x3D, 0x43}};
  // Copies `in` into `out`.
  virtual HRESULT Echo(VARIANT* in, VARIANT* out) = 0;
  virtual HRESULT EchoText(BSTR in, BSTR* out) = 0;
  // Writes 42 (VT_UI4) into the record's first element and appends "!" to
  // the text, as a store writes a new item's id back into the caller's record.
  virtual HRESULT Stamp(VARIANT* record, BSTR* text) = 0;
  virtual HRESULT Add(LONG a, SHORT b, LONG* sum) = 0;
  // Fails as the service's classes do: S_FALSE and an error record with
  // `code` as help context; `untouched` is never written.
  virtual HRESULT Fail(ULONG code, BSTR description, ULONG* untouched) = 0;
  // Fires Tick(1) to Tick(count), then Note(text), before returning.
  virtual HRESULT FireEvents(ULONG count, BSTR text) = 0;
  // Fires Tick(1) to Tick(count) from the server's loop after returning.
  virtual HRESULT FireLater(ULONG count) = 0;
  virtual HRESULT Wait(ULONG milliseconds) = 0;
  virtual HRESULT WaitLong(ULONG milliseconds) = 0;
  // Breaks the rule that nothing escapes a COM method.
  virtual HRESULT Throw() = 0;
  virtual HRESULT GetProcessId(ULONG* pid) = 0;
  // Ends the server's loop.
  virtual HRESULT Quit() = 0;
};

inline std::atomic<long> g_ipcTestObjects{0};

class CIpcTestObject : public ComObject<CIpcTestObject, ITestRecords, IConnectionPointContainer, ISupportErrorInfo>,
                       public CEventSource<ITestEvent> {
 public:
  CIpcTestObject() {
    m_points.Add(Point(), this);
    ++g_ipcTestObjects;
  }
  ~CIpcTestObject() override { --g_ipcTestObjects; }

  // ITestRecords
  HRESULT Echo(VARIANT* in, VARIANT* out) override { return VariantCopy(out, in); }
  HRESULT EchoText(BSTR in, BSTR* out) override {
    *out = in ? SysAllocStringLen(in, SysStringLen(in)) : nullptr;
    return S_OK;
  }
  HRESULT Stamp(VARIANT* record, BSTR* text) override {
    const LONG first = 0;
    VARIANT id;
    VariantInit(&id);
    id.vt = VT_UI4;
    id.ulVal = 42;
    HRESULT hr = SafeArrayPutElement(record->parray, &first, &id);
    if (FAILED(hr)) return hr;
    const std::u16string stamped = std::u16string(*text ? *text : u"", SysStringLen(*text)) + u"!";
    SysFreeString(*text);
    *text = SysAllocStringLen(stamped.data(), static_cast<UINT>(stamped.size()));
    return S_OK;
  }
  HRESULT Add(LONG a, SHORT b, LONG* sum) override {
    *sum = a + b;
    return S_OK;
  }
  HRESULT Fail(ULONG code, BSTR description, ULONG*) override {
    SetErrorRecord(CLSID_IpcTestObject, _bstr_t(std::string_view("CoIpcTest")), _bstr_t::FromBstr(description), code);
    return S_FALSE;
  }
  HRESULT FireEvents(ULONG count, BSTR text) override {
    for (ULONG i = 1; i <= count; ++i) FireEvent([i](ITestEvent* sink) { return sink->Tick(i); });
    FireEvent([text](ITestEvent* sink) { return sink->Note(text); });
    return S_OK;
  }
  HRESULT FireLater(ULONG count) override {
    ComPtr<CIpcTestObject> self(this);
    auto fire = std::make_unique<std::function<void()>>([self, count] {
      for (ULONG i = 1; i <= count; ++i) self->FireEvent([i](ITestEvent* sink) { return sink->Tick(i); });
    });
    return PostThreadPayload(GetCurrentThreadId(), kRunMessage, 0, std::move(fire)) ? S_OK : E_FAIL;
  }
  HRESULT Wait(ULONG milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return S_OK;
  }
  HRESULT WaitLong(ULONG milliseconds) override { return Wait(milliseconds); }
  HRESULT Throw() override { throw std::runtime_error("a method that throws"); }
  HRESULT GetProcessId(ULONG* pid) override {
    *pid = static_cast<ULONG>(::getpid());
    return S_OK;
  }
  HRESULT Quit() override {
    PostQuitMessage(0);
    return S_OK;
  }

  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override { return m_points.Enum(points); }
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override { return m_points.Find(riid, point); }

  // ISupportErrorInfo
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == uuidof<ITestRecords>() ? S_OK : S_FALSE; }

  // The thread message whose payload (a std::function<void()>) the test
  // server's loop runs.
  static constexpr UINT kRunMessage = WM_APP + 17;

 private:
  CConnectionPointMap m_points;
};

class CTestEventProxy : public CIpcInterfaceProxy<ITestEvent> {
 public:
  using CIpcInterfaceProxy::CIpcInterfaceProxy;
  HRESULT Tick(ULONG count) override { return Call<&ITestEvent::Tick>(count); }
  HRESULT Note(BSTR text) override { return Call<&ITestEvent::Note>(text); }
};

class CTestRecordsProxy : public CIpcInterfaceProxy<ITestRecords> {
 public:
  using CIpcInterfaceProxy::CIpcInterfaceProxy;
  HRESULT Echo(VARIANT* in, VARIANT* out) override { return Call<&ITestRecords::Echo>(in, out); }
  HRESULT EchoText(BSTR in, BSTR* out) override { return Call<&ITestRecords::EchoText>(in, out); }
  HRESULT Stamp(VARIANT* record, BSTR* text) override { return Call<&ITestRecords::Stamp>(record, text); }
  HRESULT Add(LONG a, SHORT b, LONG* sum) override { return Call<&ITestRecords::Add>(a, b, sum); }
  HRESULT Fail(ULONG code, BSTR description, ULONG* untouched) override {
    return Call<&ITestRecords::Fail>(code, description, untouched);
  }
  HRESULT FireEvents(ULONG count, BSTR text) override { return Call<&ITestRecords::FireEvents>(count, text); }
  HRESULT FireLater(ULONG count) override { return Call<&ITestRecords::FireLater>(count); }
  HRESULT Wait(ULONG milliseconds) override { return Call<&ITestRecords::Wait>(milliseconds); }
  HRESULT WaitLong(ULONG milliseconds) override { return Call<&ITestRecords::WaitLong>(milliseconds); }
  HRESULT Throw() override { return Call<&ITestRecords::Throw>(); }
  HRESULT GetProcessId(ULONG* pid) override { return Call<&ITestRecords::GetProcessId>(pid); }
  HRESULT Quit() override { return Call<&ITestRecords::Quit>(); }
};

inline const SIpcMethod kTestEventMethods[] = {
    IpcMethod<&ITestEvent::Tick, In>("Tick"),
    IpcMethod<&ITestEvent::Note, In>("Note"),
};
inline const SIpcInterface kTestEventTable =
    IpcInterface<ITestEvent, CTestEventProxy>("ITestEvent", kTestEventMethods, kIpcOneWay);

inline const SIpcMethod kTestRecordsMethods[] = {
    IpcMethod<&ITestRecords::Echo, In, Out>("Echo"),
    IpcMethod<&ITestRecords::EchoText, In, Out>("EchoText"),
    IpcMethod<&ITestRecords::Stamp, InOut, InOut>("Stamp"),
    IpcMethod<&ITestRecords::Add, In, In, Out>("Add"),
    IpcMethod<&ITestRecords::Fail, In, In, Out>("Fail"),
    IpcMethod<&ITestRecords::FireEvents, In, In>("FireEvents"),
    IpcMethod<&ITestRecords::FireLater, In>("FireLater"),
    IpcMethod<&ITestRecords::Wait, In>("Wait"),
    IpcMethod<&ITestRecords::WaitLong, In>("WaitLong", kIpcLongCall),
    IpcMethod<&ITestRecords::Throw>("Throw"),
    IpcMethod<&ITestRecords::GetProcessId, Out>("GetProcessId"),
    IpcMethod<&ITestRecords::Quit>("Quit"),
};
inline const SIpcInterface kTestRecordsTable =
    IpcInterface<ITestRecords, CTestRecordsProxy>("ITestRecords", kTestRecordsMethods);

// The test tables; `registry` may already hold others.
inline void AddIpcTestTables(CIpcInterfaceRegistry& registry) {
  registry.Add(kTestRecordsTable);
  registry.Add(kTestEventTable);
}

inline const CIpcInterfaceRegistry& IpcTestRegistry() {
  static const CIpcInterfaceRegistry registry = [] {
    CIpcInterfaceRegistry made;
    AddIpcTestTables(made);
    return made;
  }();
  return registry;
}

// Waits (a few milliseconds at a time) until `done` holds; false after
// thirty seconds.
template <typename Condition>
bool WaitUntil(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// True once process `pid` has ended. A process the bus started is not our
// child: its parent (the bus, or whatever adopted it) reaps it when it gets
// round to it, which on some machines is seconds later. A process that has
// exited (a zombie) has closed its files and its bus connection and
// released its locks, so it counts as ended before it is reaped.
inline bool ProcessEnded(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // "pid (name) state ...": the name may itself hold spaces and brackets.
  const size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos || nameEnd + 2 >= line.size()) return false;
  const char state = line[nameEnd + 2];
  return state == 'Z' || state == 'X';
}

// A sink that records its events as text ("Tick(2)", "Note(<null>)").
class CTestEventSink : public ComObject<CTestEventSink, ITestEvent> {
 public:
  std::vector<std::string> calls;

  HRESULT Tick(ULONG count) override {
    calls.push_back("Tick(" + std::to_string(count) + ")");
    return S_OK;
  }
  HRESULT Note(BSTR text) override {
    calls.push_back(text ? "Note(" + BstrToUtf8(text) + ")" : std::string("Note(<null>)"));
    return S_OK;
  }
};

// Where two VARIANTs differ, in words; empty when they hold the same type
// codes, bits, texts (null apart from empty) and array bounds.
inline std::string DescribeVariantDifference(const VARIANT& a, const VARIANT& b, const std::string& where = "value") {
  if (a.vt != b.vt) return where + ": type " + std::to_string(a.vt) + " != " + std::to_string(b.vt);
  if (a.vt == VT_BSTR) {
    if ((a.bstrVal == nullptr) != (b.bstrVal == nullptr)) return where + ": null text != non-null text";
    return BstrEquals(a.bstrVal, b.bstrVal) ? "" : where + ": texts differ";
  }
  if (a.vt & VT_ARRAY) {
    if (!a.parray || !b.parray) return (a.parray == b.parray) ? "" : where + ": null array != array";
    const SAFEARRAY& x = *a.parray;
    const SAFEARRAY& y = *b.parray;
    if (x.rgsabound[0].lLbound != y.rgsabound[0].lLbound) return where + ": lower bounds differ";
    if (x.rgsabound[0].cElements != y.rgsabound[0].cElements) return where + ": element counts differ";
    for (ULONG i = 0; i < x.rgsabound[0].cElements; ++i) {
      const std::string at = where + "[" + std::to_string(i) + "]";
      std::string difference;
      if ((a.vt & VT_TYPEMASK) == VT_VARIANT) {
        difference =
            DescribeVariantDifference(static_cast<VARIANT*>(x.pvData)[i], static_cast<VARIANT*>(y.pvData)[i], at);
      } else if ((a.vt & VT_TYPEMASK) == VT_BSTR) {
        VARIANT tx{};
        VARIANT ty{};
        tx.vt = ty.vt = VT_BSTR;
        tx.bstrVal = static_cast<BSTR*>(x.pvData)[i];
        ty.bstrVal = static_cast<BSTR*>(y.pvData)[i];
        difference = DescribeVariantDifference(tx, ty, at);
      } else if (std::memcmp(static_cast<char*>(x.pvData) + i * x.cbElements,
                             static_cast<char*>(y.pvData) + i * y.cbElements, x.cbElements) != 0) {
        difference = at + ": values differ";
      }
      if (!difference.empty()) return difference;
    }
    return "";
  }
  const ULONG size = VarTypeValueSize(a.vt);
  return std::memcmp(&a.llVal, &b.llVal, size) == 0 ? "" : where + ": values differ";
}

// A server process of the test's own that says where to reach it in one
// line on descriptor kAddressFd once it serves. While it runs, `variable`
// holds `prefix` and that line; the old value comes back on destruction.
// Not running when the program is not installed or says nothing.
class CTestServerProcess {
 public:
  static constexpr int kAddressFd = 3;

  CTestServerProcess(const std::vector<std::string>& argv, const char* variable, const std::string& prefix)
      : m_variable(variable) {
    if (const char* current = std::getenv(variable)) m_saved = current;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], kAddressFd);
    // Its complaints (about resource limits in a sandbox, say) are no test's
    // business.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string address;
    char c = 0;
    while (m_pid > 0 && ::read(pipeFds[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(pipeFds[0]);
    if (m_pid > 0 && address.empty()) Stop();
    if (m_pid > 0) ::setenv(variable, (prefix + address).c_str(), 1);
  }
  CTestServerProcess(const CTestServerProcess&) = delete;
  CTestServerProcess& operator=(const CTestServerProcess&) = delete;
  ~CTestServerProcess() {
    Stop();
    if (m_saved) {
      ::setenv(m_variable, m_saved->c_str(), 1);
    } else {
      ::unsetenv(m_variable);
    }
  }

  bool IsRunning() const { return m_pid > 0; }

 private:
  void Stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

  const char* const m_variable;
  pid_t m_pid = -1;
  std::optional<std::string> m_saved;
};

// A session bus of its own for the process, removed again on destruction;
// its address replaces the session bus address meanwhile. Activation files
// for it go under $XDG_DATA_HOME/dbus-1/services before it starts.
class CPrivateSessionBus : public CTestServerProcess {
 public:
  CPrivateSessionBus()
      : CTestServerProcess({"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(kAddressFd)},
                           "DBUS_SESSION_BUS_ADDRESS", "") {}
};

// Serves `setUp`'s classes (the test class under kIpcTestProgId, at least)
// from a thread of its own that owns `service` on the session bus.
// Everything on the server's side runs on that thread: the test reaches it
// through Run.
class CIpcTestServer {
 public:
  using SetUp = std::function<void(CIpcAdapter& adapter)>;

  CIpcTestServer(const std::string& service, const CIpcInterfaceRegistry& registry, SetUp setUp = nullptr)
      : m_service(service), m_registry(registry), m_setUp(std::move(setUp)) {
    std::promise<DWORD> started;
    std::future<DWORD> threadId = started.get_future();
    m_thread = std::thread([this, &started] { Main(started); });
    m_threadId = threadId.get();
    if (m_threadId == 0) m_thread.join();
  }
  CIpcTestServer(const CIpcTestServer&) = delete;
  CIpcTestServer& operator=(const CIpcTestServer&) = delete;
  ~CIpcTestServer() { Stop(); }

  bool IsServing() const { return m_threadId != 0; }

  // Runs `work` on the server's thread and waits for it.
  void Run(const std::function<void(CIpcAdapter& adapter)>& work) {
    if (!m_threadId) return;
    std::promise<void> done;
    auto call = std::make_unique<std::function<void()>>([&] {
      work(*m_adapter);
      done.set_value();
    });
    if (!PostThreadPayload(m_threadId, CIpcTestObject::kRunMessage, 0, std::move(call))) return;
    done.get_future().wait();
  }

  // Ends the loop, closes the adapter and gives the name back.
  void Stop() {
    if (!m_threadId) return;
    PostThreadMessage(m_threadId, WM_QUIT, 0, 0);
    m_thread.join();
    m_threadId = 0;
  }

  // Owns `service` and serves the test class under kIpcTestProgId on the
  // calling thread until its loop takes the quit message. `ready` is told
  // the adapter once everything serves, or null when something failed (the
  // loop then does not run). False in that case.
  static bool Serve(const std::string& service, const CIpcInterfaceRegistry& registry,
                    const std::function<void(CIpcAdapter* adapter)>& ready) {
    GetThreadMessageQueue();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CSessionBusName name;
    CIpcAdapter adapter;
    DWORD cookie = 0;
    const bool serving = name.Acquire(service) == CSessionBusName::EResult::Owned && name.AttachToMessageLoop() &&
                         SUCCEEDED(CClassTable::Process().Register(
                             CLSID_IpcTestObject, MakeClassFactory<CIpcTestObject>().Get(), {kIpcTestProgId},
                             CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie)) &&
                         SUCCEEDED(adapter.Attach(name.GetBus(), service, registry));
    if (ready) ready(serving ? &adapter : nullptr);
    if (serving) {
      MSG msg;
      while (GetMessage(&msg, nullptr, 0, 0) == TRUE) {
        if (msg.message == CIpcTestObject::kRunMessage) {
          if (auto work = TakeMessagePayload<std::function<void()>>(msg)) (*work)();
        }
        FreeMessagePayload(msg);
      }
    }
    adapter.Close();
    if (cookie) CClassTable::Process().Revoke(cookie);
    name.Close();
    DiscardThreadMessages();
    CoUninitialize();
    return serving;
  }

 private:
  void Main(std::promise<DWORD>& started) {
    Serve(m_service, m_registry, [&](CIpcAdapter* adapter) {
      m_adapter = adapter;
      if (adapter && m_setUp) m_setUp(*adapter);
      started.set_value(adapter ? GetCurrentThreadId() : 0);
    });
  }

 private:
  const std::string m_service;
  const CIpcInterfaceRegistry& m_registry;
  const SetUp m_setUp;
  std::thread m_thread;
  DWORD m_threadId = 0;
  CIpcAdapter* m_adapter = nullptr;  // the server thread's, while it runs
};

}  // namespace zbtest

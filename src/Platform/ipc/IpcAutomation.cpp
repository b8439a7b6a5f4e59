/*
 * Carries IDispatch calls between processes over the session bus. On the calling side
 * IpcCreateAutomationObject opens a client for the name derived from the ProgID and wraps the
 * remote object in CBusDispatch; its Invoke goes to CDispatchProxy, which packs the arguments into
 * one array and sends the Invoke row of kDispatchTable. On the publishing side
 * CIpcAutomationPublisher owns the name and attaches an adapter with the same table, whose
 * InvokeStub and ServeInvoke unpack the array and call the real object. DISPPARAMS lists arguments
 * last to first and the bus first to last, so both sides reverse them.
 */
#include "ipc/IpcAutomation.h"

#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "com/SafeArray.h"
#include "ipc/IpcClient.h"
#include "ipc/IpcRemoteObject.h"

namespace {

constexpr char kAutomationBusPrefix[] = "org.zembla.Automation";
// The bus's own limit on a name.
constexpr size_t kMaxBusNameLength = 255;

bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The bus form of Invoke: the dispatch id, the locale, the call kind, the
// arguments in call order, and the result.
enum EInvokeArg : size_t { InvokeDispId, InvokeLocale, InvokeFlags, InvokeArguments, InvokeResult, InvokeArgCount };

// Indexed by EInvokeArg, so the entries must keep its order.
constexpr SIpcArg kInvokeArgs[InvokeArgCount] = {
    {EIpcType::Long, EIpcDir::In},    {EIpcType::ULong, EIpcDir::In},    {EIpcType::ULong, EIpcDir::In},
    {EIpcType::Variant, EIpcDir::In}, {EIpcType::Variant, EIpcDir::Out},
};

// Names the Invoke row for the proxy.
constexpr char kInvokeKey = 0;

// Runs an Invoke that arrived on the bus against the real object, its
// arguments turned back into a DISPPARAMS (last argument first).
HRESULT ServeInvoke(IDispatch* target, CIpcFrame& frame) {
  const VARIANT& arguments = frame[InvokeArguments].variant;
  const ULONG flags = frame[InvokeFlags].ulongVal;
  // Checked before the object is reached, since a client can write the bus form without the proxy.
  // The flags arrive as 32 bits but Invoke takes a WORD: 0x10001 would be cut to 1, an ordinary
  // method call.
  if (arguments.vt != (VT_ARRAY | VT_VARIANT) || !arguments.parray || SafeArrayGetDim(arguments.parray) != 1 ||
      flags > 0xFFFF) {
    return E_INVALIDARG;
  }
  LONG lower = 0;
  LONG upper = -1;
  SafeArrayGetLBound(arguments.parray, 1, &lower);
  SafeArrayGetUBound(arguments.parray, 1, &upper);
  // An empty vector has bounds 0 and -1, which gives 0; three elements have 0 and 2, which gives
  // 3.
  const LONG count = upper - lower + 1;
  if (count < 0 || count > static_cast<LONG>(kIpcMaxDispatchArgs)) return DISP_E_BADPARAMCOUNT;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(arguments.parray, &data))) return E_INVALIDARG;
  // Views of the array's elements, which stay its own: the object reads its
  // arguments and never frees them.
  const VARIANT* elements = static_cast<const VARIANT*>(data);
  std::vector<VARIANT> reversed(static_cast<size_t>(count));
  // With three arguments element 0 goes to slot 2 and element 2 to slot 0. The copy is shallow, so
  // both places point at the same strings.
  for (LONG i = 0; i < count; ++i) reversed[static_cast<size_t>(count - 1 - i)] = elements[i];
  DISPPARAMS params;
  params.rgvarg = reversed.empty() ? nullptr : reversed.data();
  params.cArgs = static_cast<UINT>(count);
  EXCEPINFO exception;
  UINT argumentError = 0;
  // The interface id does not cross the bus; GUID_NULL is the one value the proxy lets through.
  // The result is written straight into the frame.
  const HRESULT hr =
      target->Invoke(frame[InvokeDispId].longVal, GUID_NULL, frame[InvokeLocale].ulongVal, static_cast<WORD>(flags),
                     &params, &frame[InvokeResult].variant, &exception, &argumentError);
  ClearExcepInfo(&exception);
  SafeArrayUnaccessData(arguments.parray);
  return hr;
}

HRESULT InvokeStub(void* object, CIpcFrame& frame) {
  try {
    return ServeInvoke(static_cast<IDispatch*>(object), frame);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    // The object broke the rule that nothing escapes it; the caller hears
    // that the call failed and the process goes on serving.
    return RPC_E_SERVERFAULT;
  }
}

// The caller's side: IDispatch forwarded to the remote object.
class CDispatchProxy : public CIpcTearOff<IDispatch> {
 public:
  CDispatchProxy(CIpcRemoteObject& outer, const SIpcInterface& table) : CIpcTearOff(outer), m_table(table) {}

  // IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, void**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    // What the bus form has no place for is refused here, before anything is allocated or sent.
    if (!params) return E_POINTER;
    if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    if (params->cArgs > kIpcMaxDispatchArgs || (params->cArgs && !params->rgvarg)) return DISP_E_BADPARAMCOUNT;
    // Owns the array once it is created, so a later return frees it together with the elements
    // copied so far.
    _variant_t arguments;
    arguments.vt = VT_ARRAY | VT_VARIANT;
    arguments.parray = SafeArrayCreateVector(VT_VARIANT, 0, params->cArgs);
    if (!arguments.parray) {
      // The destructor must not find an array type with no array behind it.
      arguments.vt = VT_EMPTY;
      return E_OUTOFMEMORY;
    }
    VARIANT* elements = nullptr;
    if (FAILED(SafeArrayAccessData(arguments.parray, reinterpret_cast<void**>(&elements)))) return E_OUTOFMEMORY;
    HRESULT copied = S_OK;
    for (UINT i = 0; i < params->cArgs && SUCCEEDED(copied); ++i) {
      // A deep copy, as the array frees its elements while the caller keeps its own. With cArgs 3,
      // element 0 takes rgvarg[2], the first argument in call order.
      copied = VariantCopy(&elements[i], &params->rgvarg[params->cArgs - 1 - i]);
    }
    SafeArrayUnaccessData(arguments.parray);
    if (FAILED(copied)) return copied;

    // Copies in the widths of the bus types: flags grows from a WORD to a ULONG. The refs below
    // must follow EInvokeArg's order.
    LONG dispId = id;
    ULONG callLocale = locale;
    ULONG callFlags = flags;
    _variant_t answer;
    SIpcArgRef refs[InvokeArgCount] = {
        ipcdetail::RefOf(dispId),
        ipcdetail::RefOf(callLocale),
        ipcdetail::RefOf(callFlags),
        ipcdetail::RefOf(static_cast<VARIANT*>(&arguments)),
        ipcdetail::RefOf(static_cast<VARIANT*>(&answer)),
    };
    const HRESULT hr = Outer().Invoke(m_table, &kInvokeKey, refs);
    // The caller's VARIANT is touched only on success. Detach hands over the contents, so the
    // destructor of answer does not free them.
    if (SUCCEEDED(hr) && result) *result = answer.Detach();
    return hr;
  }

 private:
  const SIpcInterface& m_table;
};

const SIpcMethod kDispatchMethods[] = {
    {"Invoke", kInvokeArgs, InvokeArgCount, &InvokeStub, &kInvokeKey, 0, "dispId locale flags arguments result"},
};

const SIpcInterface kDispatchTable = {
    &uuidof<IDispatch>(), "IDispatch", kDispatchMethods, 1, 0, ipcdetail::ProxyFactoryOf<CDispatchProxy>(),
};

// The object a caller gets: the remote object with the connection it calls
// through, which must outlive it.
class CBusDispatch : public ComObject<CBusDispatch, IDispatch> {
 public:
  CBusDispatch(std::unique_ptr<CIpcClient> client, ComPtr<IDispatch> remote)
      : m_client(std::move(client)), m_remote(std::move(remote)) {}

  // IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override { return m_remote->GetTypeInfoCount(count); }
  HRESULT GetTypeInfo(UINT index, LCID locale, void** typeInfo) override {
    return m_remote->GetTypeInfo(index, locale, typeInfo);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override {
    return m_remote->GetIDsOfNames(riid, names, count, locale, ids);
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argumentError) override {
    return m_remote->Invoke(id, riid, locale, flags, params, result, exception, argumentError);
  }

 private:
  // Declared first, so the remote object goes before its connection.
  const std::unique_ptr<CIpcClient> m_client;
  const ComPtr<IDispatch> m_remote;
};

}  // namespace

// Rewrites the ProgID one dotted element at a time. "7zip.App" ends in "._7zip.App", and "A." ends
// in ".A._" because the loop runs once more when start equals the size. Different ProgIDs can
// share a name: "Zb-Player" and "Zb_Player" do.
std::string IpcAutomationBusName(const std::string& progId) {
  if (progId.empty()) return std::string();
  std::string name = kAutomationBusPrefix;
  size_t start = 0;
  while (start <= progId.size()) {
    size_t end = progId.find('.', start);
    if (end == std::string::npos) end = progId.size();
    name += '.';
    // The bus forbids an empty element and one that starts with a digit.
    if (end == start || (progId[start] >= '0' && progId[start] <= '9')) name += '_';
    for (size_t i = start; i < end; ++i) name += IsNameCharacter(progId[i]) ? progId[i] : '_';
    start = end + 1;
  }
  // The prefix and its dot take 22 characters, so a ProgID of one plain element may have 233. A
  // longer name is dropped rather than cut.
  return name.size() <= kMaxBusNameLength ? name : std::string();
}

const CIpcInterfaceRegistry& GetIpcAutomationInterfaces() {
  // Built on the first call and kept until the process exits, since a client needs its registry to
  // outlive it.
  static const CIpcInterfaceRegistry registry = [] {
    CIpcInterfaceRegistry tables;
    tables.Add(kDispatchTable);
    return tables;
  }();
  return registry;
}

HRESULT CIpcAutomationPublisher::Publish(const std::string& progId, std::function<void()> onLost) {
  m_error.clear();
  if (m_name.IsOwned()) return E_UNEXPECTED;
  const std::string busName = IpcAutomationBusName(progId);
  if (busName.empty()) {
    m_error = "the ProgID \"" + progId + "\" gives no bus name";
    return REGDB_E_CLASSNOTREG;
  }
  // The name comes first because the adapter is attached to the bus connection that m_name holds.
  if (m_name.Acquire(busName) != CSessionBusName::EResult::Owned) {
    m_error = m_name.GetErrorText();
    return RPC_E_DISCONNECTED;
  }
  HRESULT hr = m_adapter.Attach(m_name.GetBus(), busName, GetIpcAutomationInterfaces());
  if (SUCCEEDED(hr) && !m_name.AttachToMessageLoop(std::move(onLost))) hr = RPC_E_DISCONNECTED;
  if (FAILED(hr)) {
    m_error = "serving " + busName + " failed";
    // Undoes the steps already taken, so a failed Publish leaves nothing owned; m_error stays for
    // GetErrorText.
    Withdraw();
  }
  return hr;
}

void CIpcAutomationPublisher::Withdraw() {
  // The adapter works on the name's bus, so it closes before that connection does.
  m_adapter.Close();
  m_name.Close();
}

HRESULT IpcCreateAutomationObject(const std::string& progId, IDispatch** object, uint64_t callTimeoutUsec) {
  if (!object) return E_POINTER;
  *object = nullptr;
  const std::string busName = IpcAutomationBusName(progId);
  if (busName.empty()) return REGDB_E_CLASSNOTREG;
  auto client = std::make_unique<CIpcClient>();
  HRESULT hr = client->Open(busName, GetIpcAutomationInterfaces());
  if (FAILED(hr)) return hr;
  // Asked before creating, so that an unpublished ProgID gets a code of its own. A name the bus
  // can start counts as available.
  if (!client->IsServiceAvailable()) return REGDB_E_CLASSNOTREG;
  client->SetCallTimeouts(callTimeoutUsec, callTimeoutUsec);
  ComPtr<IDispatch> remote;
  // The ProgID is sent as given, because its bus name may have lost characters.
  hr = client->CreateInstance(progId.c_str(), uuidof<IDispatch>(), remote.ReleaseAndGetVoidAddress());
  if (FAILED(hr)) return hr;
  *object = CBusDispatch::CreateObject(std::move(client), std::move(remote)).Detach();
  return S_OK;
}

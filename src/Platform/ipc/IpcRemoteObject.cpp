/*
 * Stands in locally for a COM object reached over D-Bus and turns its COM calls into bus calls.
 * QueryInterface hands out tear-offs from ProxyFor, which reuses an earlier proxy or makes one
 * after Answers confirms the interface. Table-driven proxies call back through Invoke, while the
 * connection point and error info proxies use CallObjectOperation, which puts an interface id
 * first in the message. Advise and Unadvise share a map of exported sink paths kept in the remote
 * object, so an export can be withdrawn once its connection ends.
 */
#include "ipc/IpcRemoteObject.h"

#include <systemd/sd-bus.h>

#include "com/ComObject.h"
#include "com/ConnectionPoint.h"
#include "com/ErrorInfo.h"

namespace {

// One connection point of a created object: Advise exports the sink on this
// side and connects it in the service.
class CConnectionPointProxy : public ComObject<CConnectionPointProxy, IConnectionPoint> {
 public:
  CConnectionPointProxy(CIpcRemoteObject* object, REFIID iid) : m_object(object), m_iid(iid) {}

  // IConnectionPoint
  HRESULT GetConnectionInterface(IID* iid) override {
    if (!iid) return E_POINTER;
    *iid = m_iid;
    return S_OK;
  }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override {
    if (!container) return E_POINTER;
    // Goes through the object's own QueryInterface, so the caller gets the container tear-off kept
    // there, with a reference added.
    return m_object->QueryInterface(uuidof<IConnectionPointContainer>(), reinterpret_cast<void**>(container));
  }
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
    if (!sink || !cookie) return E_POINTER;
    CIpcConnection& connection = m_object->GetConnection();
    const SIpcInterface* table = connection.Registry().FindByIid(m_iid);
    if (!table) return CONNECT_E_CANNOTCONNECT;
    void* events = nullptr;
    if (FAILED(sink->QueryInterface(m_iid, &events)) || !events) return CONNECT_E_CANNOTCONNECT;
    // Every interface starts with IUnknown: the interface pointer is one.
    ComPtr<IUnknown> eventSink;
    // Attach takes over the reference QueryInterface just added, so the sink is released on every
    // return path.
    eventSink.Attach(static_cast<IUnknown*>(events));
    std::string path;
    // The export must come first: the path it yields is the argument the service needs to connect
    // the sink.
    HRESULT hr = connection.ExportSink(*table, eventSink.Get(), m_object->GetDestination(), &path);
    if (FAILED(hr)) return hr;
    DWORD made = 0;
    hr = m_object->CallObjectOperation(
        "Advise", m_iid,
        [&](sd_bus_message* call) {
          return sd_bus_message_append_basic(call, 'o', path.c_str()) < 0 ? E_OUTOFMEMORY : S_OK;
        },
        [&](CIpcReader& reader) { return reader.ReadBasic('u', &made); });
    // Any result but S_OK counts as not connected, so the export is withdrawn and the cookie is
    // left unwritten.
    if (hr != S_OK) {
      connection.RevokeSink(path);
      return hr;
    }
    m_object->RecordAdvise(m_iid, made, path);
    *cookie = made;
    return S_OK;
  }
  HRESULT Unadvise(DWORD cookie) override {
    HRESULT hr = m_object->CallObjectOperation("Unadvise", m_iid, [&](sd_bus_message* call) {
      return sd_bus_message_append_basic(call, 'u', &cookie) < 0 ? E_OUTOFMEMORY : S_OK;
    });
    // The record and the export go only after the service confirms. After a failure both remain,
    // so the same cookie can be tried again.
    if (hr == S_OK) m_object->GetConnection().RevokeSink(m_object->TakeAdvise(m_iid, cookie));
    return hr;
  }
  HRESULT EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

 private:
  // A counted reference, unlike a tear-off's plain one: a connection point has its own count and
  // may be the last thing keeping the remote object alive.
  ComPtr<CIpcRemoteObject> m_object;
  const IID m_iid;
};

class CContainerProxy : public CIpcTearOff<IConnectionPointContainer> {
 public:
  using CIpcTearOff::CIpcTearOff;

  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
    if (!point) return E_POINTER;
    *point = nullptr;
    HRESULT hr = Outer().CallObjectOperation("FindConnectionPoint", riid);
    // A success code such as S_FALSE becomes a failure here, so a caller testing with FAILED does
    // not go on to use the null pointer.
    if (hr != S_OK) return FAILED(hr) ? hr : CONNECT_E_NOCONNECTION;
    *point = CConnectionPointProxy::CreateObject(&Outer(), riid).Detach();
    return S_OK;
  }
};

class CErrorSupportProxy : public CIpcTearOff<ISupportErrorInfo> {
 public:
  using CIpcTearOff::CIpcTearOff;

  // ISupportErrorInfo
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return Outer().CallObjectOperation("InterfaceSupportsErrorInfo", riid);
  }
};

}  // namespace

ComPtr<CIpcRemoteObject> CIpcRemoteObject::Create(std::shared_ptr<CIpcConnection> connection, std::string destination,
                                                  std::string path, ERole role) {
  ComPtr<CIpcRemoteObject> object;
  // Attach adopts the count of 1 that m_refs starts with; adding another reference would keep the
  // object from ever being deleted.
  object.Attach(new CIpcRemoteObject(std::move(connection), std::move(destination), std::move(path), role));
  return object;
}

CIpcRemoteObject::CIpcRemoteObject(std::shared_ptr<CIpcConnection> connection, std::string destination,
                                   std::string path, ERole role)
    : m_connection(std::move(connection)),
      m_destination(std::move(destination)),
      m_path(std::move(path)),
      m_role(role) {}

CIpcRemoteObject::~CIpcRemoteObject() {
  // The proxies go first: they are parts of this object.
  m_proxies.clear();
  // Sinks are not released over the bus, and a closed connection has nobody to tell. The result is
  // dropped because a destructor cannot report it.
  if (m_role == ERole::Object && m_connection->IsOpen()) {
    const CIpcConnection::SCall call{m_destination, m_path, m_connection->Names().objectInterface,
                                     "Release",     true,   false};
    (void)m_connection->Call(call, nullptr, nullptr);
  }
}

HRESULT CIpcRemoteObject::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (riid == uuidof<IUnknown>()) {
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  CIpcProxyBase* proxy = nullptr;
  const HRESULT hr = ProxyFor(riid, &proxy);
  if (FAILED(hr)) return hr;
  *object = proxy->GetInterface();
  // Counting on this object also covers the proxy, since a tear-off forwards its Release here.
  AddRef();
  return S_OK;
}

ULONG CIpcRemoteObject::AddRef() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG CIpcRemoteObject::Release() {
  // fetch_sub returns the old value, so the last reference gives 1 - 1 = 0. Acquire-release
  // ordering makes other threads' earlier writes visible before the delete.
  const ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

// Answers takes the first entry that matches, so call this before the interface is first asked
// for: a refusal already recorded would win. For a sink it is the only source of a yes.
void CIpcRemoteObject::AssumeInterface(REFIID iid) { m_answers.emplace_back(iid, true); }

HRESULT CIpcRemoteObject::Answers(REFIID iid) {
  for (const auto& [known, answered] : m_answers) {
    if (known == iid) return answered ? S_OK : E_NOINTERFACE;
  }
  if (m_role != ERole::Object) return E_NOINTERFACE;
  const HRESULT hr = CallObjectOperation("QueryInterface", iid);
  // A failed bus is no answer: it is passed on, and asking again later may
  // still succeed.
  if (hr != S_OK && hr != E_NOINTERFACE) return FAILED(hr) ? hr : E_NOINTERFACE;
  // Refusals are kept as well as acceptances, so repeated queries give the same answer without
  // another bus call.
  m_answers.emplace_back(iid, hr == S_OK);
  return hr;
}

HRESULT CIpcRemoteObject::ProxyFor(REFIID iid, CIpcProxyBase** proxy) {
  for (auto& [known, made] : m_proxies) {
    if (known != iid) continue;
    *proxy = made.get();
    return S_OK;
  }
  const SIpcInterface* table = nullptr;
  // These two have handwritten proxies and need no registry table. For a sink they are looked up
  // like any other interface.
  const bool builtIn =
      m_role == ERole::Object && (iid == uuidof<IConnectionPointContainer>() || iid == uuidof<ISupportErrorInfo>());
  if (!builtIn) {
    table = m_connection->Registry().FindByIid(iid);
    // Checked before Answers, so an interface this side could not proxy anyway costs no bus call.
    if (!table || !table->makeProxy) return E_NOINTERFACE;
  }
  const HRESULT hr = Answers(iid);
  if (FAILED(hr)) return hr;
  std::unique_ptr<CIpcProxyBase> made;
  if (iid == uuidof<IConnectionPointContainer>() && builtIn) {
    made = std::make_unique<CContainerProxy>(*this);
  } else if (builtIn) {
    made = std::make_unique<CErrorSupportProxy>(*this);
  } else {
    made.reset(table->makeProxy(*this, *table));
  }
  // The vector owns proxies through unique_ptr, so growing it moves the pointers but not the
  // proxies, and interface pointers already handed out stay valid.
  m_proxies.emplace_back(iid, std::move(made));
  *proxy = m_proxies.back().second.get();
  return S_OK;
}

HRESULT CIpcRemoteObject::Invoke(const SIpcInterface& table, const void* key, const SIpcArgRef* args) {
  const SIpcMethod* method = FindIpcMethod(table, key);
  if (!method) return E_NOTIMPL;
  return m_connection->Invoke(m_destination, m_path, table, *method, args);
}

HRESULT CIpcRemoteObject::CallObjectOperation(const char* member, REFIID iid,
                                              const CIpcConnection::InputWriter& writeMore,
                                              const CIpcConnection::OutputReader& readOutputs) {
  const CIpcConnection::SCall call{m_destination, m_path, m_connection->Names().objectInterface, member, false, false};
  const std::string iidText = GuidToString(iid);
  return m_connection->Call(
      call,
      [&](sd_bus_message* message) {
        // The id always goes first and writeMore appends after it: Advise sends a string then an
        // object path ('s', 'o'), Unadvise a string then the cookie ('s', 'u').
        if (sd_bus_message_append_basic(message, 's', iidText.c_str()) < 0) return E_OUTOFMEMORY;
        return writeMore ? writeMore(message) : S_OK;
      },
      readOutputs);
}

void CIpcRemoteObject::RecordAdvise(REFIID iid, DWORD cookie, const std::string& sinkPath) {
  // Keyed by interface and cookie together, so cookie 1 of two different interfaces gives two
  // entries. Recording the same pair again replaces its path.
  m_advises[{iid, cookie}] = sinkPath;
}

std::string CIpcRemoteObject::TakeAdvise(REFIID iid, DWORD cookie) {
  auto found = m_advises.find({iid, cookie});
  if (found == m_advises.end()) return std::string();
  // Moved out before the erase, which destroys the stored string.
  std::string path = std::move(found->second);
  m_advises.erase(found);
  return path;
}

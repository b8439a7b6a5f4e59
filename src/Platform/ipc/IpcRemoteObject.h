// CIpcRemoteObject: the local face of a COM object on the other side of the
// bus, and CIpcInterfaceProxy, the base of the per-interface proxies that
// forward its methods. A client holds remote objects for what it created in
// the service; the service holds one for each sink a client advised. The
// remote object is the proxies' identity: they are tear-offs that share its
// reference count, made the first time their interface is asked for, so
// QueryInterface behaves as on the real object.
//
// An interface's proxy is one line a method, driven by the interface's
// table (IpcInterface.h):
//
//   class CLoopEventProxy : public CIpcInterfaceProxy<ILoopEvent> {
//    public:
//     using CIpcInterfaceProxy::CIpcInterfaceProxy;
//     HRESULT LoopCreated(ULONG loop) override { return Call<&ILoopEvent::LoopCreated>(loop); }
//   };
//
// A created object also answers IConnectionPointContainer and
// ISupportErrorInfo when the real one does: Advise exports the sink on the
// client's connection and connects it in the service, so its events arrive
// on the client's thread while it waits for a call or serves its loop.
//
// Thread rule: the thread of the connection the object calls through.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "com/ComPtr.h"
#include "ipc/IpcConnection.h"
#include "ipc/IpcInterface.h"

class CIpcRemoteObject final : public IUnknown {
 public:
  enum class ERole {
    // An object a client created in the service: the service says which
    // interfaces it answers, it may offer connection points, and it is
    // released in the service when its last reference here goes.
    Object,
    // A client's sink as the service sees it: it answers the event
    // interface it was advised for, whose calls go one way.
    Sink,
  };

  // `destination` is the far side's unique bus name, `path` the object's
  // path there.
  static ComPtr<CIpcRemoteObject> Create(std::shared_ptr<CIpcConnection> connection, std::string destination,
                                         std::string path, ERole role);

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // The far side answers `iid` (it was created or advised for it), so it
  // need not be asked.
  void AssumeInterface(REFIID iid);

  // Calls the method of `table` whose row is `key` (see CIpcInterfaceProxy).
  // E_NOTIMPL when the table has no such row.
  HRESULT Invoke(const SIpcInterface& table, const void* key, const SIpcArgRef* args);

  // One of the service's object operations (QueryInterface, Advise...), whose
  // first argument is an interface id. `writeMore` adds the arguments after
  // it and `readOutputs` reads the results (either may be empty).
  HRESULT CallObjectOperation(const char* member, REFIID iid, const CIpcConnection::InputWriter& writeMore = nullptr,
                              const CIpcConnection::OutputReader& readOutputs = nullptr);

  CIpcConnection& GetConnection() const { return *m_connection; }
  const std::string& GetDestination() const { return m_destination; }
  const std::string& GetPath() const { return m_path; }

  // The sinks this side advised through the object's connection points:
  // where each was exported, by interface and cookie.
  void RecordAdvise(REFIID iid, DWORD cookie, const std::string& sinkPath);
  // The sink path of that connection, forgotten; empty when none.
  std::string TakeAdvise(REFIID iid, DWORD cookie);

 private:
  CIpcRemoteObject(std::shared_ptr<CIpcConnection> connection, std::string destination, std::string path, ERole role);
  ~CIpcRemoteObject();

  // S_OK when the far side answers `iid`, E_NOINTERFACE when it does not
  // (asked once, objects only), or the failure of asking.
  HRESULT Answers(REFIID iid);
  // The proxy made for `iid` before, or a new one.
  HRESULT ProxyFor(REFIID iid, CIpcProxyBase** proxy);

  std::atomic<ULONG> m_refs{1};
  const std::shared_ptr<CIpcConnection> m_connection;
  const std::string m_destination;
  const std::string m_path;
  const ERole m_role;
  std::vector<std::pair<IID, bool>> m_answers;
  std::vector<std::pair<IID, std::unique_ptr<CIpcProxyBase>>> m_proxies;
  std::map<std::pair<IID, DWORD>, std::string> m_advises;
};

// The base of a tear-off for interface I: IUnknown is the remote object's.
template <typename I>
class CIpcTearOff : public I, public CIpcProxyBase {
 public:
  explicit CIpcTearOff(CIpcRemoteObject& outer) : m_outer(outer) {}
  CIpcTearOff(const CIpcTearOff&) = delete;
  CIpcTearOff& operator=(const CIpcTearOff&) = delete;

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** object) override { return m_outer.QueryInterface(riid, object); }
  ULONG AddRef() override { return m_outer.AddRef(); }
  ULONG Release() override { return m_outer.Release(); }

  void* GetInterface() override { return static_cast<I*>(this); }

 protected:
  CIpcRemoteObject& Outer() const { return m_outer; }

 private:
  CIpcRemoteObject& m_outer;  // Not owned: owns this tear-off.
};

// The base of an interface's proxy: Call<&I::Method>(arguments...) sends the
// call by the table's row for that method.
template <typename I>
class CIpcInterfaceProxy : public CIpcTearOff<I> {
 public:
  CIpcInterfaceProxy(CIpcRemoteObject& outer, const SIpcInterface& table) : CIpcTearOff<I>(outer), m_table(table) {}

 protected:
  template <auto Method, typename... Args>
  HRESULT Call(Args... args) {
    static_assert(std::is_same_v<std::tuple<Args...>, typename ipcdetail::MethodTraits<decltype(Method)>::Params>,
                  "pass the method's own parameters");
    // One spare slot, so a method without arguments still has an array.
    SIpcArgRef refs[sizeof...(Args) + 1] = {ipcdetail::RefOf(args)...};
    return this->Outer().Invoke(m_table, &ipcdetail::MethodKey<Method>::key, refs);
  }

 private:
  const SIpcInterface& m_table;
};

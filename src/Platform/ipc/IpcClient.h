// CIpcClient: what a player links to reach the service over the session bus.
// It creates the service's classes by ProgID (the bus starts the service from
// its activation file when it is not running) and hands back proxies that
// behave as the objects would in process: a failure comes back as the
// method's HRESULT with the error record set on the calling thread
// (GetErrorInfo), outputs are written only on success, connection points
// take local sinks, and the events the service fires reach those sinks in
// order, those fired during a call before the call returns.
//
//   CIpcClient client;
//   client.Open("org.zembla.SvcBroker", registry);
//   ComPtr<IServiceBroker> broker;
//   client.CreateInstance("ZbSvcBroker.ServiceBroker", uuidof<IServiceBroker>(), broker.ReleaseAndGetVoidAddress());
//   client.AttachToMessageLoop();  // events between calls arrive through the loop
//
// A call made from inside an event waits without serving further events;
// they follow once the event returns.
//
// Thread rule: the thread that opened the client; its proxies belong to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ipc/BusLoopHook.h"
#include "ipc/IpcConnection.h"
#include "ipc/IpcInterface.h"
#include "ipc/IpcRemoteObject.h"

struct sd_bus;

class CIpcClient {
 public:
  CIpcClient();
  CIpcClient(const CIpcClient&) = delete;
  CIpcClient& operator=(const CIpcClient&) = delete;
  // Closes the client.
  ~CIpcClient();

  // Connects to the user's session bus for the service `serviceName`.
  // `registry` holds the tables of the interfaces the client calls and of
  // the event interfaces it receives; it outlives the client.
  // RPC_E_DISCONNECTED when there is no session bus.
  HRESULT Open(const std::string& serviceName, const CIpcInterfaceRegistry& registry);
  bool IsOpen() const { return m_bus != nullptr; }
  // Whether some process owns the service's name now, or the bus can start
  // one from an activation file; false when the bus cannot be asked.
  bool IsServiceAvailable();

  // Creates an object of `progId` in the service and asks it for `iid`.
  // REGDB_E_CLASSNOTREG for a class the service does not have,
  // E_NOINTERFACE for an interface it or this client has no table for,
  // CO_E_SERVER_EXEC_FAILURE when the service cannot be started,
  // CO_E_SERVER_STOPPING when it is shutting down.
  HRESULT CreateInstance(const char* progId, REFIID iid, void** object);
  // The same object as the remote object itself, for a caller that calls
  // its methods by their table rows (CIpcRemoteObject::Invoke) rather than
  // through a compiled interface.
  HRESULT CreateRemoteObject(const char* progId, REFIID iid, ComPtr<CIpcRemoteObject>* object);

  // Serves what has arrived (events) without waiting. False when the
  // connection broke; the client is then closed.
  bool Process();
  // Waits up to `timeoutUsec` for something to arrive, then serves it.
  bool WaitAndProcess(uint64_t timeoutUsec);
  // Serves the connection from this thread's message loop until Close.
  bool AttachToMessageLoop();

  // Time-outs of ordinary calls and of long ones (kIpcLongCall).
  void SetCallTimeouts(uint64_t ordinaryUsec, uint64_t longUsec);
  // The sinks exported for connections that are still advised.
  size_t GetSinkCount() const;

  // Proxies still held fail with RPC_E_DISCONNECTED from now on. Safe to
  // repeat.
  void Close();

 private:
  sd_bus* m_bus = nullptr;
  std::shared_ptr<CIpcConnection> m_connection;
  CBusLoopHook m_hook;
};

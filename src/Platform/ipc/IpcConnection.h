// CIpcConnection: one side's calls over a bus connection. It sends calls to
// remote objects and waits for their replies, serving meanwhile whatever
// else arrives, so that the events a service fires during a call reach
// their sinks before the call returns, in the order they were sent. It
// sends the one-way calls of event interfaces, and serves the event sinks
// this side exported.
//
// Remote objects hold it by shared pointer; Close cuts them all off (their
// calls fail with RPC_E_DISCONNECTED) without waiting for them to go.
//
// Thread rule: the thread that owns the bus connection only.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "com/ComPtr.h"
#include "ipc/IpcDispatch.h"
#include "ipc/IpcInterface.h"
#include "ipc/IpcWire.h"

class CIpcConnection {
 public:
  // Time-outs of calls, in microseconds: ordinary calls, and those of
  // methods that wait on the network (kIpcLongCall), which may hold the
  // service for as long as a download takes.
  static constexpr uint64_t kCallTimeout = 60ull * 1000 * 1000;
  static constexpr uint64_t kLongCallTimeout = 15ull * 60 * 1000 * 1000;

  // `bus` is borrowed (with a reference of its own) until Close; `registry`
  // outlives the connection.
  CIpcConnection(sd_bus* bus, const std::string& serviceName, const CIpcInterfaceRegistry& registry);
  CIpcConnection(const CIpcConnection&) = delete;
  CIpcConnection& operator=(const CIpcConnection&) = delete;
  ~CIpcConnection();

  // Releases the exported sinks and lets go of the bus. Safe to repeat.
  void Close();
  bool IsOpen() const { return m_bus != nullptr; }

  const SIpcNames& Names() const { return m_names; }
  const CIpcInterfaceRegistry& Registry() const { return m_registry; }
  void SetCallTimeouts(uint64_t ordinaryUsec, uint64_t longUsec);

  // The shape of a call: where it goes and what it is.
  struct SCall {
    const std::string& destination;
    const std::string& path;
    const std::string& interface;
    const char* member;
    bool oneWay;
    bool longCall;
  };
  using InputWriter = std::function<HRESULT(sd_bus_message* call)>;
  using OutputReader = std::function<HRESULT(CIpcReader& reader)>;

  // Sends the call with what `writeInputs` adds. A one-way call returns
  // S_OK once sent. Otherwise it waits for the reply: a bus failure gives
  // its HRESULT (IpcHResultFromBusError); an answer gives the method's
  // HRESULT, with the error record it left set on this thread (cleared when
  // it left none) and, on a success without record, `readOutputs` run over
  // the outputs (a malformed reply gives RPC_E_INVALID_DATA). `replySender`,
  // when given, receives the answering connection's unique name.
  HRESULT Call(const SCall& call, const InputWriter& writeInputs, const OutputReader& readOutputs,
               std::string* replySender = nullptr);

  // A method call through its table row: the inputs of `args` go out, and
  // on success the outputs replace the caller's (the old content of an
  // InOut or Out text or VARIANT freed); on failure the caller's arguments
  // are untouched.
  HRESULT Invoke(const std::string& destination, const std::string& path, const SIpcInterface& table,
                 const SIpcMethod& method, const SIpcArgRef* args);

  // Exports `sink`, a pointer to `table`'s interface (one reference is
  // taken), at a new path under the sink prefix, for calls from `sender`
  // only. E_OUTOFMEMORY, or RPC_E_DISCONNECTED after Close.
  HRESULT ExportSink(const SIpcInterface& table, IUnknown* sink, const std::string& sender, std::string* path);
  // Takes the sink at `path` back and releases it; an unknown path is ignored.
  void RevokeSink(const std::string& path);
  size_t GetSinkCount() const { return m_sinks.size(); }

 private:
  struct SSink {
    const SIpcInterface* table;
    ComPtr<IUnknown> sink;
    std::string sender;
  };

  static int OnSinkMessage(sd_bus_message* message, void* userdata, sd_bus_error* error);
  int ServeSinkMessage(sd_bus_message* message);
  // Sends `message` and waits for its answer; a negative errno or 1.
  int Exchange(sd_bus_message* message, uint64_t timeout, sd_bus_error* error, sd_bus_message** reply);
  const std::string& InterfaceName(const SIpcInterface& table);

  sd_bus* m_bus = nullptr;
  const SIpcNames m_names;
  const CIpcInterfaceRegistry& m_registry;
  uint64_t m_callTimeout = kCallTimeout;
  uint64_t m_longCallTimeout = kLongCallTimeout;
  std::unordered_map<const SIpcInterface*, std::string> m_interfaceNames;

  sd_bus_slot* m_sinkSlot = nullptr;
  uint64_t m_nextSinkId = 1;
  std::map<std::string, SSink> m_sinks;
};

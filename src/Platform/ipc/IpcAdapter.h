// CIpcAdapter: serves the process's COM classes to other processes of the
// user's session over the bus connection that owns the service's name.
//
// A client creates an object by ProgID through the process class table and
// gets a path for it; it then calls the object's methods through the
// interface tables the program registered, asks it for other interfaces,
// and advises sinks on its connection points. The objects and sinks a
// client holds are its own: no other client reaches them, and they are
// released when the client releases them or leaves the bus, so nothing
// piles up as players come and go. Every message is checked before it is
// served: the sender must run as this process's user, and a malformed call
// gets an error reply without reaching any object. Stop refuses further
// calls (a client is told the server is stopping) and releases everything
// clients held, while the server still runs its shutdown.
//
// Bus interfaces under the service name N (root path R made from N):
//   R                 N.ClassFactory  CreateInstance(s progId, s iid) -> o path
//   R/object/<id>     N.Object        QueryInterface(s iid), InterfaceSupportsErrorInfo(s iid),
//                                     FindConnectionPoint(s iid), Advise(s iid, o sink) -> u cookie,
//                                     Unadvise(s iid, u cookie), Release()
//                     N.<table name>  the table's methods
// Every reply leads with the HRESULT and the error record (IpcWire.h).
//
// Thread rule: the thread that owns the bus connection (the server's COM
// thread) only.
#pragma once

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "com/ComPtr.h"
#include "com/ConnectionPoint.h"
#include "ipc/IpcConnection.h"
#include "ipc/IpcInterface.h"

class CIpcAdapter {
 public:
  using ProblemReporter = std::function<void(const std::string& problem)>;

  CIpcAdapter();
  CIpcAdapter(const CIpcAdapter&) = delete;
  CIpcAdapter& operator=(const CIpcAdapter&) = delete;
  // Closes the adapter.
  ~CIpcAdapter();

  // Serves on `bus`, which owns `serviceName` and stays open until Close
  // (a reference is kept). `registry` outlives the adapter. Fails when the
  // bus refuses the handlers or the watch on clients leaving.
  HRESULT Attach(sd_bus* bus, const std::string& serviceName, const CIpcInterfaceRegistry& registry);
  bool IsAttached() const { return m_bus != nullptr; }

  // Told of every refused or failed message, for the server's log.
  void SetProblemReporter(ProblemReporter reporter) { m_reporter = std::move(reporter); }

  // Refuses every further call with "<service>.Error.ServerStopping",
  // answers what is already waiting the same way, and releases every
  // client's objects and sinks. Safe to repeat.
  void Stop();
  // Stops, then lets go of the bus (the name stays with its owner).
  void Close();

  // What clients hold now.
  size_t GetClientCount() const;
  size_t GetObjectCount() const { return m_objects.size(); }
  size_t GetAdviseCount() const { return m_advises.size(); }

  // Accepts calls from `uid` only, instead of this process's user.
  void SetTrustedUidForTesting(uid_t uid) { m_trustedUid = uid; }

 private:
  struct SObject {
    std::string owner;
    ComPtr<IUnknown> object;
  };
  struct SAdvise {
    std::string owner;
    ComPtr<IConnectionPoint> point;
    DWORD cookie;
  };

  // A call to the class factory (ServeRoot) or to an object (ServeObject).
  template <void (CIpcAdapter::*Serve)(sd_bus_message*)>
  static int OnCall(sd_bus_message* message, void* userdata, sd_bus_error* error);
  static int OnNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);

  enum class EAdmission {
    NotOurs,  // not a call of this adapter's interfaces: sd-bus answers it
    Refused,  // an error reply went out
    Serve,
  };
  // Checks the message's sender, and that the adapter still serves.
  EAdmission Admit(sd_bus_message* message);
  template <typename Serve>
  static int Guard(void* userdata, sd_bus_message* message, Serve serve);
  bool IsTrusted(const char* sender);
  void ServeRoot(sd_bus_message* message);
  void ServeObject(sd_bus_message* message);
  void ServeCreateInstance(sd_bus_message* message);
  void ServeObjectOperation(sd_bus_message* message, uint64_t id, SObject& object);
  void ServeAdvise(sd_bus_message* message, const IID& iid, SObject& object);
  void ServeUnadvise(sd_bus_message* message, const IID& iid, SObject& object);
  void ServeMethod(sd_bus_message* message, SObject& object);
  void ReleaseClient(const std::string& owner);
  void ReleaseEverything();
  void Drain();
  void Report(const std::string& problem);
  void Refuse(sd_bus_message* message, const char* name, const std::string& text);

  sd_bus* m_bus = nullptr;
  const CIpcInterfaceRegistry* m_registry = nullptr;
  std::shared_ptr<CIpcConnection> m_connection;  // the channel the sinks' events go out on
  std::vector<sd_bus_slot*> m_slots;
  ProblemReporter m_reporter;
  uid_t m_trustedUid;
  bool m_stopping = false;

  // Every sender seen, with whether it runs as the trusted user; forgotten
  // when it leaves the bus.
  std::map<std::string, bool> m_senders;
  uint64_t m_nextObjectId = 1;
  std::map<uint64_t, SObject> m_objects;
  std::vector<SAdvise> m_advises;
};

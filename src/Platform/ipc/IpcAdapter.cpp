/*
 * Offers COM objects to other processes over an sd-bus connection. Incoming calls go through
 * OnCall, which runs Admit under Guard, and then to ServeRoot, which creates objects, or to
 * ServeObject, which works on one already made. Objects and event connections sit in tables marked
 * with the bus name of the client that made them; a client reaches only its own, and they are
 * released when the bus reports that it left. Attach must succeed before anything is served; Stop
 * releases everything but keeps refusing calls, and Close also takes the handlers off the bus.
 */
#include "ipc/IpcAdapter.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <set>
#include <utility>

#include "com/ClassTable.h"
#include "com/ErrorInfo.h"
#include "ipc/BusLoopHook.h"
#include "ipc/IpcDispatch.h"
#include "ipc/IpcRemoteObject.h"

namespace {

constexpr char kBusDriver[] = "org.freedesktop.DBus";
constexpr char kBusDriverPath[] = "/org/freedesktop/DBus";
// The bus's standard interfaces (Peer, Introspectable, Properties), which
// sd-bus answers itself.
constexpr char kStandardInterfaces[] = "org.freedesktop.DBus.";

// The object operations and the signatures they take.
struct SOperation {
  const char* member;
  const char* signature;
};
// Each signature is either empty or starts with "s", because ServeObjectOperation reads an
// interface id first from any that is not empty. A new entry also needs its own branch there: a
// member that no branch names is handled as FindConnectionPoint.
constexpr SOperation kOperations[] = {
    {"QueryInterface", "s"},      {"InterfaceSupportsErrorInfo", "s"},
    {"FindConnectionPoint", "s"}, {"Advise", "so"},
    {"Unadvise", "su"},           {"Release", ""},
};

// Reads the number that follows the prefix and a slash: with prefix "/x", "/x/12" gives 12, while
// "/x", "/x/" and "/x/1a" are rejected. `id` is written only on success.
bool ParseObjectId(const char* path, const std::string& prefix, uint64_t* id) {
  if (!path || std::strncmp(path, prefix.c_str(), prefix.size()) != 0 || path[prefix.size()] != '/') return false;
  const char* digits = path + prefix.size() + 1;
  if (!*digits) return false;
  uint64_t value = 0;
  for (const char* c = digits; *c; ++c) {
    // The limit is tested before the multiplication. The largest value let through is
    // 1844674407370955160, and ten times that plus 9 is 18446744073709551609, which still fits in
    // 64 bits.
    if (*c < '0' || *c > '9' || value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + static_cast<uint64_t>(*c - '0');
  }
  *id = value;
  return true;
}

// The connection point of `object` for `iid`, with the thread's error
// record cleared first (what a failing call leaves there goes to the caller).
HRESULT FindPoint(const ComPtr<IUnknown>& object, REFIID iid, ComPtr<IConnectionPoint>* point) {
  SetErrorInfo(0, nullptr);
  ComPtr<IConnectionPointContainer> container;
  HRESULT hr = object.As(container);
  if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(iid, point->ReleaseAndGetAddressOf());
  return hr;
}

std::string SenderOf(sd_bus_message* message) {
  const char* sender = sd_bus_message_get_sender(message);
  // The getter may return null, from which a std::string must not be built.
  return sender ? sender : "";
}

}  // namespace

CIpcAdapter::CIpcAdapter() : m_trustedUid(::geteuid()) {}

CIpcAdapter::~CIpcAdapter() { Close(); }

// Registers three handlers and changes the adapter's lasting state only once all of them exist, so
// a failed Attach can be tried again. The registry is kept by address and must outlive the
// attachment. A second Attach without a Close in between gives E_UNEXPECTED.
HRESULT CIpcAdapter::Attach(sd_bus* bus, const std::string& serviceName, const CIpcInterfaceRegistry& registry) {
  if (m_bus || !bus) return E_UNEXPECTED;
  auto connection = std::make_shared<CIpcConnection>(bus, serviceName, registry);
  const SIpcNames& names = connection->Names();
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_add_object(bus, &slot, names.rootPath.c_str(), &OnCall<&CIpcAdapter::ServeRoot>, this);
  if (r >= 0) {
    m_slots.push_back(slot);
    // A fallback handler receives calls for every path below the prefix, so objects need no
    // registration of their own. It also receives the bare prefix, which ParseObjectId turns down.
    r = sd_bus_add_fallback(bus, &slot, names.objectPathPrefix.c_str(), &OnCall<&CIpcAdapter::ServeObject>, this);
  }
  if (r >= 0) {
    m_slots.push_back(slot);
    r = sd_bus_match_signal(bus, &slot, kBusDriver, kBusDriverPath, kBusDriver, "NameOwnerChanged", &OnNameOwnerChanged,
                            this);
  }
  if (r < 0) {
    // Only slots already made are in the list; the handler that failed added none.
    for (sd_bus_slot* made : m_slots) sd_bus_slot_unref(made);
    m_slots.clear();
    connection->Close();
    return IpcHResultFromErrno(r);
  }
  m_slots.push_back(slot);
  // Taken only on success, and given back by the unref in Close.
  m_bus = sd_bus_ref(bus);
  m_registry = &registry;
  m_connection = std::move(connection);
  m_stopping = false;
  return S_OK;
}

// The flag goes up before anything is released, so calls that Drain then takes from the queue are
// answered with the stopping error and cannot create new objects. The adapter stays attached, and
// later calls get the same answer until Close.
void CIpcAdapter::Stop() {
  if (!m_bus) return;
  m_stopping = true;
  ReleaseEverything();
  Drain();
}

void CIpcAdapter::Close() {
  if (!m_bus) return;
  Stop();
  // The handlers carry `this` as their user data, so they must be gone before the adapter is. They
  // outlast Stop because draining still needs them to answer calls.
  for (sd_bus_slot* slot : m_slots) sd_bus_slot_unref(slot);
  m_slots.clear();
  m_connection->Close();
  m_connection.reset();
  m_senders.clear();
  sd_bus_unref(m_bus);
  m_bus = nullptr;
}

// Counts distinct owners across both tables: a client with two objects and one event connection
// counts once. One that has called but holds nothing is not counted.
size_t CIpcAdapter::GetClientCount() const {
  std::set<std::string> owners;
  for (const auto& [id, object] : m_objects) owners.insert(object.owner);
  for (const SAdvise& advise : m_advises) owners.insert(advise.owner);
  return owners.size();
}

// Message handlers.

template <typename Serve>
int CIpcAdapter::Guard(void* userdata, sd_bus_message* message, Serve serve) {
  auto* self = static_cast<CIpcAdapter*>(userdata);
  try {
    return serve(self);
  } catch (const std::exception& e) {
    // Nothing may unwind into sd-bus, and one bad call must not end the
    // service: the caller gets a failure and the adapter goes on.
    self->Report(std::string("a bus call failed: ") + e.what());
  } catch (...) {
    self->Report("a bus call failed");
  }
  IpcReplyError(message, SD_BUS_ERROR_FAILED, "the call failed in the server");
  return 1;
}

// Returning 0 tells sd-bus that the message is still unhandled, so it can answer its standard
// interfaces itself. Returning 1 ends the handling; a refused call returns 1 too, because Admit
// has already replied to it.
template <void (CIpcAdapter::*Serve)(sd_bus_message*)>
int CIpcAdapter::OnCall(sd_bus_message* message, void* userdata, sd_bus_error*) {
  return Guard(userdata, message, [message](CIpcAdapter* self) {
    const EAdmission admission = self->Admit(message);
    if (admission == EAdmission::NotOurs) return 0;
    if (admission == EAdmission::Serve) (self->*Serve)(message);
    return 1;
  });
}

int CIpcAdapter::OnNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
  return Guard(userdata, message, [message](CIpcAdapter* self) {
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
    // A connection's unique name losing its owner is that client leaving.
    if (name[0] == ':' && newOwner[0] == '\0') self->ReleaseClient(name);
    // Zero lets other matches on this connection see the signal as well.
    return 0;
  });
}

// The order matters: calls meant for sd-bus are passed on before the sender is looked up, and a
// caller of another user is refused before it can learn that the server is stopping.
CIpcAdapter::EAdmission CIpcAdapter::Admit(sd_bus_message* message) {
  if (sd_bus_message_is_method_call(message, nullptr, nullptr) <= 0) return EAdmission::NotOurs;
  const char* interface = sd_bus_message_get_interface(message);
  // A call without an interface stops here, so the later handlers can compare the interface
  // without testing for null. The prefix ends in a dot and is compared without its terminator:
  // "org.freedesktop.DBus.Peer" matches, "org.freedesktop.DBusX" does not.
  if (!interface || std::strncmp(interface, kStandardInterfaces, sizeof(kStandardInterfaces) - 1) == 0) {
    return EAdmission::NotOurs;
  }
  if (!IsTrusted(sd_bus_message_get_sender(message))) {
    Refuse(message, SD_BUS_ERROR_ACCESS_DENIED, "a caller of another user was refused");
    return EAdmission::Refused;
  }
  if (m_stopping) {
    IpcReplyError(message, m_connection->Names().stoppingError.c_str(), "the server is shutting down");
    return EAdmission::Refused;
  }
  return EAdmission::Serve;
}

// Compares the sender's user id with the one this process had when the adapter was constructed.
// The answer is cached by sender, a failed lookup counting as false, until ReleaseClient or Close
// forgets it.
bool CIpcAdapter::IsTrusted(const char* sender) {
  if (!sender) return false;
  auto found = m_senders.find(sender);
  if (found != m_senders.end()) return found->second;
  // Asked once per client: the bus knows who connected. The session bus
  // admits only its user anyway; this keeps a misconfigured bus from
  // handing the user's data to anyone else.
  bool trusted = false;
  sd_bus_creds* creds = nullptr;
  if (sd_bus_get_name_creds(m_bus, sender, SD_BUS_CREDS_UID | SD_BUS_CREDS_EUID, &creds) >= 0) {
    uid_t uid = 0;
    // The real user id is consulted only when the effective one cannot be had.
    if (sd_bus_creds_get_euid(creds, &uid) >= 0 || sd_bus_creds_get_uid(creds, &uid) >= 0) {
      trusted = uid == m_trustedUid;
    }
  }
  sd_bus_creds_unref(creds);
  m_senders.emplace(sender, trusted);
  return trusted;
}

void CIpcAdapter::ServeRoot(sd_bus_message* message) {
  const SIpcNames& names = m_connection->Names();
  if (names.classFactoryInterface != sd_bus_message_get_interface(message)) {
    Refuse(message, SD_BUS_ERROR_UNKNOWN_INTERFACE, "no such interface on the class factory");
    return;
  }
  if (std::strcmp(sd_bus_message_get_member(message), "CreateInstance") != 0) {
    Refuse(message, SD_BUS_ERROR_UNKNOWN_METHOD, "no such method on the class factory");
    return;
  }
  ServeCreateInstance(message);
}

// Each step runs only if the one before succeeded, so the first failure is the result the client
// receives. Malformed arguments are different: they get a bus error and never reach COM.
void CIpcAdapter::ServeCreateInstance(sd_bus_message* message) {
  const char* progId = nullptr;
  const char* iidText = nullptr;
  IID iid = GUID_NULL;
  // The whole signature is checked before reading, so extra arguments are refused too.
  if (std::strcmp(sd_bus_message_get_signature(message, 1), "ss") != 0 ||
      sd_bus_message_read(message, "ss", &progId, &iidText) < 0 || !GuidFromString(iidText, iid)) {
    Refuse(message, SD_BUS_ERROR_INVALID_ARGS, "CreateInstance takes a ProgID and an interface id");
    return;
  }
  // Only an interface the adapter can serve is worth an object.
  HRESULT hr = iid == uuidof<IUnknown>() || m_registry->FindByIid(iid) ? S_OK : E_NOINTERFACE;
  CLSID clsid = GUID_NULL;
  if (SUCCEEDED(hr)) hr = CLSIDFromProgID(progId, &clsid);
  ComPtr<IUnknown> created;
  if (SUCCEEDED(hr)) {
    // Clears what earlier work on this thread left, so that a record found afterwards belongs to
    // this creation.
    SetErrorInfo(0, nullptr);
    ComPtr<IUnknown> asked;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, iid, asked.ReleaseAndGetVoidAddress());
    // The table keeps the object as IUnknown whichever interface was asked for; ServeMethod
    // queries for the one each call needs.
    if (SUCCEEDED(hr)) hr = asked.As(created);
  }
  ComPtr<IErrorInfo> record = IpcTakeErrorRecord(hr);
  std::string path;
  // A leftover error record keeps the object out of the table even when the result is a success;
  // the object is then let go when this function returns.
  if (SUCCEEDED(hr) && !record) {
    // Ids only count up, so a late call to a released object finds nothing instead of somebody
    // else's newer object. Id 7 becomes the prefix plus "/7", which ParseObjectId reads back as 7.
    const uint64_t id = m_nextObjectId++;
    m_objects.emplace(id, SObject{SenderOf(message), created});
    path = m_connection->Names().objectPathPrefix + "/" + std::to_string(id);
  }
  IpcReply(message, hr, record.Get(), [&](sd_bus_message* reply) {
    return sd_bus_message_append_basic(reply, 'o', path.c_str()) < 0 ? E_OUTOFMEMORY : S_OK;
  });
}

// Finds the object by the number in its path, then chooses by interface: the object interface
// leads to the fixed operations, and any other name is looked up as a registered COM interface.
void CIpcAdapter::ServeObject(sd_bus_message* message) {
  uint64_t id = 0;
  auto found = m_objects.end();
  if (ParseObjectId(sd_bus_message_get_path(message), m_connection->Names().objectPathPrefix, &id)) {
    found = m_objects.find(id);
  }
  // Another client's object is answered as no object at all.
  if (found == m_objects.end() || found->second.owner != SenderOf(message)) {
    Refuse(message, SD_BUS_ERROR_UNKNOWN_OBJECT, "no such object");
    return;
  }
  if (m_connection->Names().objectInterface == sd_bus_message_get_interface(message)) {
    ServeObjectOperation(message, id, found->second);
  } else {
    ServeMethod(message, found->second);
  }
}

// Resolves the call in stages, from bus interface to table, from member to method, and from object
// to interface pointer. Each stage has its own refusal, so the client can tell an unknown
// interface from an unknown method.
void CIpcAdapter::ServeMethod(sd_bus_message* message, SObject& object) {
  const char* tableName = m_connection->Names().TableName(sd_bus_message_get_interface(message));
  const SIpcInterface* table = tableName ? m_registry->FindByName(tableName) : nullptr;
  if (!table) {
    Refuse(message, SD_BUS_ERROR_UNKNOWN_INTERFACE, "no such interface");
    return;
  }
  const SIpcMethod* method = FindIpcMethodByName(*table, sd_bus_message_get_member(message));
  if (!method) {
    Refuse(message, SD_BUS_ERROR_UNKNOWN_METHOD, std::string("no such method of ") + table->name);
    return;
  }
  void* pointer = nullptr;
  if (FAILED(object.object->QueryInterface(*table->iid, &pointer)) || !pointer) {
    Refuse(message, SD_BUS_ERROR_UNKNOWN_INTERFACE, std::string("the object does not implement ") + table->name);
    return;
  }
  // Held for the call: every interface pointer is also its IUnknown.
  ComPtr<IUnknown> held;
  // Attach takes over the reference QueryInterface added, without adding another. It keeps the
  // object alive even if the call leads to its removal from the table.
  held.Attach(static_cast<IUnknown*>(pointer));
  std::string problem;
  if (!IpcServeCall(message, *method, pointer, &problem)) Report("refused a malformed call: " + problem);
}

void CIpcAdapter::ServeObjectOperation(sd_bus_message* message, uint64_t id, SObject& object) {
  const char* member = sd_bus_message_get_member(message);
  const SOperation* operation = nullptr;
  for (const SOperation& known : kOperations) {
    if (std::strcmp(known.member, member) == 0) operation = &known;
  }
  if (!operation) {
    Refuse(message, SD_BUS_ERROR_UNKNOWN_METHOD, "no such object operation");
    return;
  }
  const char* iidText = nullptr;
  IID iid = GUID_NULL;
  // Reading the interface id moves the message on to its second argument, which ServeAdvise and
  // ServeUnadvise then read. They must therefore not read the id again.
  if (std::strcmp(sd_bus_message_get_signature(message, 1), operation->signature) != 0 ||
      (*operation->signature &&
       (sd_bus_message_read_basic(message, 's', &iidText) < 0 || !GuidFromString(iidText, iid)))) {
    Refuse(message, SD_BUS_ERROR_INVALID_ARGS, std::string(member) + " takes \"" + operation->signature + "\"");
    return;
  }

  if (std::strcmp(member, "Release") == 0) {
    // Released after it left the table: its destructor may run any code.
    ComPtr<IUnknown> released = std::move(object.object);
    // `object` refers into the table and is invalid after this. The moved reference lasts until
    // the return, so the reply is handed over before the destructor can run.
    m_objects.erase(id);
    IpcReply(message, S_OK, nullptr, nullptr);
    return;
  }
  if (std::strcmp(member, "Advise") == 0) {
    ServeAdvise(message, iid, object);
    return;
  }
  if (std::strcmp(member, "Unadvise") == 0) {
    ServeUnadvise(message, iid, object);
    return;
  }

  // A reference of its own, since the code called below may come back and remove the table entry.
  ComPtr<IUnknown> target = object.object;
  SetErrorInfo(0, nullptr);
  // Stays the answer for an interface that cannot be served and for an object without
  // ISupportErrorInfo.
  HRESULT hr = E_NOINTERFACE;
  if (std::strcmp(member, "QueryInterface") == 0) {
    // Answered only for what the client can then call.
    const bool servable =
        m_registry->FindByIid(iid) || iid == uuidof<IConnectionPointContainer>() || iid == uuidof<ISupportErrorInfo>();
    // Only the result goes back to the client. The pointer is dropped here, and later calls name
    // the interface on the same object path.
    ComPtr<IUnknown> answered;
    if (servable) hr = target->QueryInterface(iid, answered.ReleaseAndGetVoidAddress());
    if (FAILED(hr)) hr = E_NOINTERFACE;
  } else if (std::strcmp(member, "InterfaceSupportsErrorInfo") == 0) {
    ComPtr<ISupportErrorInfo> support;
    if (SUCCEEDED(target.As(support))) hr = support->InterfaceSupportsErrorInfo(iid);
  } else {
    ComPtr<IConnectionPoint> point;
    hr = FindPoint(target, iid, &point);
  }
  ComPtr<IErrorInfo> record = IpcTakeErrorRecord(hr);
  IpcReply(message, hr, record.Get(), nullptr);
}

void CIpcAdapter::ServeAdvise(sd_bus_message* message, const IID& iid, SObject& object) {
  const char* sinkPath = nullptr;
  if (sd_bus_message_read_basic(message, 'o', &sinkPath) < 0) {
    Refuse(message, SD_BUS_ERROR_INVALID_ARGS, "Advise takes an interface id and a sink path");
    return;
  }
  const std::string owner = SenderOf(message);
  ComPtr<IConnectionPoint> point;
  HRESULT hr = FindPoint(object.object, iid, &point);
  DWORD cookie = 0;
  if (SUCCEEDED(hr)) {
    const SIpcInterface* table = m_registry->FindByIid(iid);
    if (!table || !table->makeProxy) {
      hr = CONNECT_E_CANNOTCONNECT;
    } else {
      ComPtr<CIpcRemoteObject> sink =
          CIpcRemoteObject::Create(m_connection, owner, sinkPath, CIpcRemoteObject::ERole::Sink);
      // Connection points commonly ask a sink for their event interface inside Advise, so the sink
      // is told about it first.
      sink->AssumeInterface(iid);
      hr = point->Advise(sink.Get(), &cookie);
    }
  }
  // The entry holds the point itself, so the connection can be ended later even after its object
  // has left the table.
  if (hr == S_OK) m_advises.push_back(SAdvise{owner, point, cookie});
  ComPtr<IErrorInfo> record = IpcTakeErrorRecord(hr);
  IpcReply(message, hr, record.Get(), [&](sd_bus_message* reply) {
    return sd_bus_message_append_basic(reply, 'u', &cookie) < 0 ? E_OUTOFMEMORY : S_OK;
  });
}

void CIpcAdapter::ServeUnadvise(sd_bus_message* message, const IID& iid, SObject& object) {
  DWORD cookie = 0;
  if (sd_bus_message_read_basic(message, 'u', &cookie) < 0) {
    Refuse(message, SD_BUS_ERROR_INVALID_ARGS, "Unadvise takes an interface id and a cookie");
    return;
  }
  const std::string owner = SenderOf(message);
  ComPtr<IConnectionPoint> point;
  HRESULT hr = FindPoint(object.object, iid, &point);
  if (SUCCEEDED(hr)) {
    // Only the client's own connection: a cookie is easy to guess.
    hr = CONNECT_E_NOCONNECTION;
    for (auto it = m_advises.begin(); it != m_advises.end(); ++it) {
      // Owner, point and cookie must all match, as different points may hand out equal cookies. A
      // client that sends another's cookie gets CONNECT_E_NOCONNECTION.
      if (it->owner != owner || it->point != point || it->cookie != cookie) continue;
      // Erased before the point is called, so code that comes back here no longer finds the entry.
      // The erase invalidates the iterator, hence the break after the call.
      m_advises.erase(it);
      hr = point->Unadvise(cookie);
      break;
    }
  }
  ComPtr<IErrorInfo> record = IpcTakeErrorRecord(hr);
  IpcReply(message, hr, record.Get(), nullptr);
}

// Releasing what clients hold.

void CIpcAdapter::ReleaseClient(const std::string& owner) {
  std::vector<SAdvise> advises;
  for (auto it = m_advises.begin(); it != m_advises.end();) {
    if (it->owner == owner) {
      advises.push_back(std::move(*it));
      it = m_advises.erase(it);
    } else {
      ++it;
    }
  }
  // These references last until the function returns, which is after the loop that disconnects the
  // sinks.
  std::vector<ComPtr<IUnknown>> objects;
  for (auto it = m_objects.begin(); it != m_objects.end();) {
    if (it->second.owner == owner) {
      objects.push_back(std::move(it->second.object));
      it = m_objects.erase(it);
    } else {
      ++it;
    }
  }
  // Without this the cache would keep an entry for each client that ever called.
  m_senders.erase(owner);
  // Out of the tables first: what the objects run as they go may come back
  // here. The sinks go before the objects that fire at them.
  for (SAdvise& advise : advises) advise.point->Unadvise(advise.cookie);
}

// Does for all clients what ReleaseClient does for one, in the same order: tables emptied, sinks
// disconnected, objects dropped on return. The clear calls are needed because a moved-from
// container is not guaranteed to be empty.
void CIpcAdapter::ReleaseEverything() {
  std::vector<SAdvise> advises = std::move(m_advises);
  m_advises.clear();
  std::map<uint64_t, SObject> objects = std::move(m_objects);
  m_objects.clear();
  for (SAdvise& advise : advises) advise.point->Unadvise(advise.cookie);
}

// Answers calls that have already arrived and writes out queued replies. The result is ignored: if
// the connection broke, nobody is left to answer.
void CIpcAdapter::Drain() {
  // From inside a callback the bus cannot be processed; what waits is then
  // answered when the connection closes.
  if (sd_bus_get_current_message(m_bus)) return;
  ServeBusNow(m_bus);
}

void CIpcAdapter::Report(const std::string& problem) {
  if (m_reporter) m_reporter(problem);
}

// The reporter also gets the sender's name; the caller gets the text alone.
void CIpcAdapter::Refuse(sd_bus_message* message, const char* name, const std::string& text) {
  Report(text + " (from " + SenderOf(message) + ")");
  IpcReplyError(message, name, text);
}

/*
 * Connects a process to one service on the user's session bus and creates remote objects there.
 * Open makes the bus connection and a CIpcConnection over it, which the remote objects share;
 * CreateInstance asks the service's class factory for an object and wraps the returned path.
 * Events are served by Process, called directly, after a wait or from the message loop, and a
 * broken connection closes the client.
 */
#include "ipc/IpcClient.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>

#include "ipc/IpcRemoteObject.h"

namespace {

// A list of names as sd-bus hands it out: each name and the list are the
// caller's to free.
void FreeNameList(char** list) {
  for (char** name = list; name && *name; ++name) std::free(*name);
  std::free(list);
}

}  // namespace

CIpcClient::CIpcClient() = default;

CIpcClient::~CIpcClient() { Close(); }

HRESULT CIpcClient::Open(const std::string& serviceName, const CIpcInterfaceRegistry& registry) {
  // One connection at a time; Close resets m_bus, after which Open works again.
  if (m_bus) return E_UNEXPECTED;
  sd_bus* bus = nullptr;
  const int r = sd_bus_open_user(&bus);
  if (r < 0) return RPC_E_DISCONNECTED;
  m_bus = bus;
  m_connection = std::make_shared<CIpcConnection>(bus, serviceName, registry);
  return S_OK;
}

bool CIpcClient::IsServiceAvailable() {
  if (!m_connection) return false;
  const std::string& service = m_connection->Names().service;
  char** owned = nullptr;
  char** activatable = nullptr;
  if (sd_bus_list_names(m_bus, &owned, &activatable) < 0) return false;
  bool available = false;
  for (char** list : {owned, activatable}) {
    for (char** name = list; name && *name; ++name) {
      if (service == *name) available = true;
    }
    // Both lists are freed here, so the search must not leave the loop early on a match.
    FreeNameList(list);
  }
  return available;
}

HRESULT CIpcClient::CreateInstance(const char* progId, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  ComPtr<CIpcRemoteObject> remote;
  const HRESULT hr = CreateRemoteObject(progId, iid, &remote);
  if (FAILED(hr)) return hr;
  // The local reference ends on return, so the object lives on only through the interface handed
  // out.
  return remote->QueryInterface(iid, object);
}

HRESULT CIpcClient::CreateRemoteObject(const char* progId, REFIID iid, ComPtr<CIpcRemoteObject>* object) {
  if (!object) return E_POINTER;
  object->Reset();
  if (!progId) return E_INVALIDARG;
  if (!m_connection) return RPC_E_DISCONNECTED;
  const SIpcNames& names = m_connection->Names();
  const CIpcConnection::SCall call{names.service,    names.rootPath, names.classFactoryInterface,
                                   "CreateInstance", false,          false};
  const std::string iidText = GuidToString(iid);
  std::string path;
  std::string server;
  HRESULT hr = m_connection->Call(
      call,
      [&](sd_bus_message* message) {
        return sd_bus_message_append(message, "ss", progId, iidText.c_str()) < 0 ? E_OUTOFMEMORY : S_OK;
      },
      [&](CIpcReader& reader) {
        const char* made = nullptr;
        HRESULT read = reader.ReadBasic('o', &made);
        // Copied into a string, as the text read belongs to the reply message.
        if (SUCCEEDED(read)) path = made;
        return read;
      },
      &server);
  if (FAILED(hr)) return hr;
  if (path.empty() || server.empty()) return RPC_E_INVALID_DATA;
  *object = CIpcRemoteObject::Create(m_connection, server, path, CIpcRemoteObject::ERole::Object);
  (*object)->AssumeInterface(iid);
  return S_OK;
}

bool CIpcClient::Process() {
  if (!m_bus) return false;
  if (ServeBusNow(m_bus) < 0) {
    Close();
    return false;
  }
  return true;
}

bool CIpcClient::WaitAndProcess(uint64_t timeoutUsec) {
  if (!m_bus) return false;
  const int r = sd_bus_wait(m_bus, timeoutUsec);
  // An interrupted wait is no broken connection, and neither is a time-out, which gives 0; both go
  // on to Process.
  if (r < 0 && r != -EINTR) {
    Close();
    return false;
  }
  return Process();
}

bool CIpcClient::AttachToMessageLoop() {
  if (!m_bus) return false;
  if (m_hook.IsAttached()) return true;
  // The callback holds this client's address, so the hook must be detached before the client goes;
  // Close does that.
  return m_hook.Attach(m_bus, [this] { return Process(); });
}

void CIpcClient::SetCallTimeouts(uint64_t ordinaryUsec, uint64_t longUsec) {
  // Without a connection the values are dropped, so this has to follow Open.
  if (m_connection) m_connection->SetCallTimeouts(ordinaryUsec, longUsec);
}

size_t CIpcClient::GetSinkCount() const { return m_connection ? m_connection->GetSinkCount() : 0; }

void CIpcClient::Close() {
  // The order matters: first no more callbacks, then the connection is closed for the proxies that
  // still share it, and last the bus beneath it. Process can get here from the hook's own
  // callback.
  m_hook.Detach();
  if (m_connection) m_connection->Close();
  m_connection.reset();
  if (m_bus) sd_bus_flush_close_unref(m_bus);
  m_bus = nullptr;
}

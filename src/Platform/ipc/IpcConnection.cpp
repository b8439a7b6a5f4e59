/*
 * Sends method calls over one sd-bus connection and routes the calls that come back for exported
 * sinks. Invoke goes through Call, which writes the message, lets Exchange wait for the answer and
 * decodes it; outputs gather in a frame of Invoke's own and move to the caller at the very end.
 * Sink calls enter by one fallback slot and are looked up by object path in m_sinks. Exchange
 * processes the bus while it waits, so a sink may run, and export, revoke or call again, in the
 * middle of an outer call.
 */
#include "ipc/IpcConnection.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "ipc/BusLoopHook.h"

namespace {

struct SPendingReply {
  bool done = false;
  sd_bus_message* reply = nullptr;
};

int OnReply(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* pending = static_cast<SPendingReply*>(userdata);
  pending->done = true;
  // sd-bus keeps the message only during the callback, so the waiter takes a reference. Error
  // replies and expired time-outs arrive here too.
  pending->reply = sd_bus_message_ref(message);
  return 1;
}

// Moves the outputs read into `from` to the caller's arguments `to`.
void CommitOutputs(const SIpcMethod& method, CIpcFrame& from, const SIpcArgRef* to) {
  for (size_t i = 0; i < method.argCount; ++i) {
    if (method.args[i].dir == EIpcDir::In) continue;
    SIpcValue& value = from[i];
    void* target = to[i].value;
    switch (method.args[i].type) {
      case EIpcType::ULong:
        *static_cast<ULONG*>(target) = value.ulongVal;
        break;
      case EIpcType::Long:
        *static_cast<LONG*>(target) = value.longVal;
        break;
      case EIpcType::Short:
        *static_cast<SHORT*>(target) = value.shortVal;
        break;
      case EIpcType::Text: {
        // An Out text's old value is the caller's garbage by COM's rule;
        // an InOut one is the callee's to free.
        BSTR* text = static_cast<BSTR*>(target);
        if (method.args[i].dir == EIpcDir::InOut) SysFreeString(*text);
        *text = value.text;
        // Ownership has moved: otherwise the frame's destructor would free the caller's string.
        value.text = nullptr;
        break;
      }
      case EIpcType::Variant: {
        VARIANT* variant = static_cast<VARIANT*>(target);
        // Runs for Out as well as InOut, so the caller's VARIANT has to be initialised even for a
        // pure output.
        VariantClear(variant);
        *variant = value.variant;
        VariantInit(&value.variant);
        break;
      }
    }
  }
}

}  // namespace

CIpcConnection::CIpcConnection(sd_bus* bus, const std::string& serviceName, const CIpcInterfaceRegistry& registry)
    : m_bus(sd_bus_ref(bus)), m_names(serviceName), m_registry(registry) {}

CIpcConnection::~CIpcConnection() { Close(); }

void CIpcConnection::Close() {
  if (!m_bus) return;
  // The slot goes first because it holds `this`; once it is gone, no more sink messages reach this
  // object.
  m_sinkSlot = sd_bus_slot_unref(m_sinkSlot);
  m_sinks.clear();
  sd_bus_unref(m_bus);
  m_bus = nullptr;
}

void CIpcConnection::SetCallTimeouts(uint64_t ordinaryUsec, uint64_t longUsec) {
  m_callTimeout = ordinaryUsec;
  m_longCallTimeout = longUsec;
}

const std::string& CIpcConnection::InterfaceName(const SIpcInterface& table) {
  auto found = m_interfaceNames.find(&table);
  // Keyed by the table's address. References into an unordered_map survive rehashing, so one held
  // in an SCall stays valid while a nested call adds a table.
  if (found == m_interfaceNames.end()) found = m_interfaceNames.emplace(&table, m_names.InterfaceName(table)).first;
  return found->second;
}

int CIpcConnection::Exchange(sd_bus_message* message, uint64_t timeout, sd_bus_error* error, sd_bus_message** reply) {
  if (sd_bus_get_current_message(m_bus)) {
    // Called from inside a callback of this bus (a sink that calls back into
    // the service): sd-bus lets no callback process the bus, so wait the
    // plain way. What arrives meanwhile is served after the callback
    // returns, still in order.
    return sd_bus_call(m_bus, message, timeout, error, reply);
  }
  SPendingReply pending;
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_call_async(m_bus, &slot, message, OnReply, &pending, timeout);
  if (r < 0) return r;
  while (!pending.done) {
    r = sd_bus_process(m_bus, nullptr);
    if (r < 0) break;
    if (r > 0) continue;
    // No limit is needed here: sd_bus_wait also wakes for the time-out of a pending call, which
    // the next sd_bus_process turns into an error reply.
    r = sd_bus_wait(m_bus, UINT64_MAX);
    if (r < 0 && r != -EINTR) break;
  }
  // Dropping the slot cancels a call still unanswered, so OnReply cannot write to `pending` after
  // this function returns.
  sd_bus_slot_unref(slot);
  CBusLoopHook::Refresh(m_bus);
  if (!pending.done) return r < 0 ? r : -ECONNRESET;
  if (sd_bus_message_is_method_error(pending.reply, nullptr)) {
    // Gives the same outcome as sd_bus_call above, a filled `error` and a negative errno. The copy
    // comes before the unref, since the message owns the strings.
    r = sd_bus_error_copy(error, sd_bus_message_get_error(pending.reply));
    sd_bus_message_unref(pending.reply);
    return r < 0 ? r : -EIO;
  }
  *reply = pending.reply;
  return 1;
}

HRESULT CIpcConnection::Call(const SCall& call, const InputWriter& writeInputs, const OutputReader& readOutputs,
                             std::string* replySender) {
  if (!m_bus) return RPC_E_DISCONNECTED;
  sd_bus_message* message = nullptr;
  int r = sd_bus_message_new_method_call(m_bus, &message, call.destination.c_str(), call.path.c_str(),
                                         call.interface.c_str(), call.member);
  if (r < 0) return IpcHResultFromErrno(r);
  HRESULT hr = writeInputs ? writeInputs(message) : S_OK;
  if (FAILED(hr)) {
    sd_bus_message_unref(message);
    return hr;
  }
  if (call.oneWay) {
    // Events go to a client's own connection, which the bus cannot start.
    sd_bus_message_set_expect_reply(message, 0);
    sd_bus_message_set_auto_start(message, 0);
    r = sd_bus_send(m_bus, message, nullptr);
    sd_bus_message_unref(message);
    CBusLoopHook::Refresh(m_bus);
    return r < 0 ? IpcHResultFromErrno(r) : S_OK;
  }

  const uint64_t timeout = call.longCall ? m_longCallTimeout : m_callTimeout;
  const auto started = std::chrono::steady_clock::now();
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  r = Exchange(message, timeout, &error, &reply);
  sd_bus_message_unref(message);
  if (r < 0) {
    // A NoReply error does not tell an expired call from a dead server, so the elapsed time
    // decides: with a limit of 60 s, one after 3 s gives RPC_E_SERVER_DIED, one after 60 s
    // RPC_E_TIMEOUT.
    const bool timedOut = std::chrono::steady_clock::now() - started >= std::chrono::microseconds(timeout);
    hr = IpcHResultFromBusError(&error, r, m_names, call.destination[0] == ':', timedOut);
    sd_bus_error_free(&error);
    SetErrorInfo(0, nullptr);
    return hr;
  }

  if (replySender) {
    const char* sender = sd_bus_message_get_sender(reply);
    *replySender = sender ? sender : "";
  }
  CIpcReader reader(reply);
  HRESULT result = S_OK;
  ComPtr<IErrorInfo> record;
  hr = reader.ReadReplyHead(&result, &record);
  // `hr` tells whether the reply could be decoded, `result` what the method returned. Outputs are
  // read under the same condition under which IpcReply writes them.
  if (SUCCEEDED(hr) && SUCCEEDED(result) && !record) hr = readOutputs ? readOutputs(reader) : S_OK;
  if (SUCCEEDED(hr) && !reader.AtEnd()) hr = E_INVALIDARG;
  sd_bus_message_unref(reply);
  if (FAILED(hr)) {
    SetErrorInfo(0, nullptr);
    return hr == E_OUTOFMEMORY ? hr : RPC_E_INVALID_DATA;
  }
  SetErrorInfo(0, record.Get());
  return result;
}

HRESULT CIpcConnection::Invoke(const std::string& destination, const std::string& path, const SIpcInterface& table,
                               const SIpcMethod& method, const SIpcArgRef* args) {
  const bool oneWay = (table.flags & kIpcOneWay) != 0;
  const SCall call{destination, path, InterfaceName(table), method.name, oneWay, (method.flags & kIpcLongCall) != 0};
  CIpcFrame outputs(method.argCount);
  bool read = false;
  HRESULT hr = Call(
      call, [&](sd_bus_message* message) { return IpcWriteInputs(message, method, args); },
      [&](CIpcReader& reader) {
        SIpcArgRef refs[kIpcMaxArgs];
        IpcFrameRefs(method, outputs, refs);
        HRESULT readHr = reader.ReadOutputs(method, refs);
        read = SUCCEEDED(readHr);
        return readHr;
      });
  // Call also succeeds without running the reader, for a one-way call or a success with a record,
  // and then the frame holds nothing but its initial values. `read` can be true with a failed `hr`
  // when data trails the outputs.
  if (read && SUCCEEDED(hr)) CommitOutputs(method, outputs, args);
  return hr;
}

HRESULT CIpcConnection::ExportSink(const SIpcInterface& table, IUnknown* sink, const std::string& sender,
                                   std::string* path) {
  if (!m_bus) return RPC_E_DISCONNECTED;
  // One fallback serves every path below the prefix, so it is added once, with the first sink.
  if (!m_sinkSlot) {
    const int r = sd_bus_add_fallback(m_bus, &m_sinkSlot, m_names.sinkPathPrefix.c_str(), &OnSinkMessage, this);
    if (r < 0) return IpcHResultFromErrno(r);
  }
  *path = m_names.sinkPathPrefix + "/" + std::to_string(m_nextSinkId++);
  // Ids only count up (prefix/1, then prefix/2), so a late event for a revoked sink cannot reach a
  // newer one.
  m_sinks[*path] = SSink{&table, ComPtr<IUnknown>(sink), sender};
  return S_OK;
}

void CIpcConnection::RevokeSink(const std::string& path) {
  auto found = m_sinks.find(path);
  if (found == m_sinks.end()) return;
  // Released after it left the table: its destructor may call back here.
  ComPtr<IUnknown> sink = std::move(found->second.sink);
  m_sinks.erase(found);
}

int CIpcConnection::OnSinkMessage(sd_bus_message* message, void* userdata, sd_bus_error*) {
  try {
    return static_cast<CIpcConnection*>(userdata)->ServeSinkMessage(message);
  } catch (...) {
    // Nothing may unwind into sd-bus; the event is lost.
    IpcReplyError(message, SD_BUS_ERROR_FAILED, "the sink failed");
    // Reporting the message as handled keeps sd-bus from looking for another handler.
    return 1;
  }
}

int CIpcConnection::ServeSinkMessage(sd_bus_message* message) {
  if (sd_bus_message_is_method_call(message, nullptr, nullptr) <= 0) return 0;
  auto found = m_sinks.find(sd_bus_message_get_path(message));
  if (found == m_sinks.end()) return 0;  // sd-bus answers UnknownObject
  // Hold the sink for the call: it may unadvise itself from inside.
  const SSink sink = found->second;
  const char* sender = sd_bus_message_get_sender(message);
  // The comparison is exact: a sink exported for ":1.7" refuses a call from ":1.9".
  if (!sender || sink.sender != sender) {
    IpcReplyError(message, SD_BUS_ERROR_ACCESS_DENIED, "events come from the service only");
    return 1;
  }
  const char* tableName = m_names.TableName(sd_bus_message_get_interface(message));
  if (!tableName || std::strcmp(tableName, sink.table->name) != 0) {
    IpcReplyError(message, SD_BUS_ERROR_UNKNOWN_INTERFACE, "the sink does not take this interface");
    return 1;
  }
  const SIpcMethod* method = FindIpcMethodByName(*sink.table, sd_bus_message_get_member(message));
  if (!method) {
    IpcReplyError(message, SD_BUS_ERROR_UNKNOWN_METHOD, "the sink's interface has no such method");
    return 1;
  }
  std::string problem;
  // The stub casts this pointer straight to the table's interface, without QueryInterface, so
  // ExportSink must have been given exactly that interface's pointer.
  IpcServeCall(message, *method, sink.sink.Get(), &problem);
  return 1;
}

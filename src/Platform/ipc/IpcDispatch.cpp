/*
 * Answers an incoming call from its table row and maps bus failures to HRESULTs for the calling
 * side. IpcServeCall reads the inputs into a frame, invokes the stub, takes the thread's error
 * record and passes the results to IpcReply; a call it cannot read ends in IpcReplyError. The
 * frame has to outlive the reply, because the output writer reads from it through the same refs.
 */
#include "ipc/IpcDispatch.h"

#include <systemd/sd-bus.h>

#include <cstring>

namespace {

// Bus names of failures that carry no HRESULT of their own.
constexpr char kErrorTimeout[] = "org.freedesktop.DBus.Error.Timeout";
constexpr char kErrorTimedOut[] = "org.freedesktop.DBus.Error.TimedOut";
constexpr char kErrorSpawnPrefix[] = "org.freedesktop.DBus.Error.Spawn.";

// A negative result, an error, counts as no reply wanted.
bool Sends(sd_bus_message* call) { return sd_bus_message_get_expect_reply(call) > 0; }

}  // namespace

bool IpcServeCall(sd_bus_message* call, const SIpcMethod& method, void* object, std::string* problem) {
  const char* signature = sd_bus_message_get_signature(call, 1);
  const std::string expected = IpcInputSignature(method);
  // `refs` below has kIpcMaxArgs slots, so a longer row is refused before anything is filled in.
  if (!signature || expected != signature || method.argCount > kIpcMaxArgs) {
    *problem = std::string(method.name) + " takes \"" + expected + "\", not \"" + (signature ? signature : "") + "\"";
    IpcReplyError(call, SD_BUS_ERROR_INVALID_ARGS, *problem);
    return false;
  }
  CIpcFrame frame(method.argCount);
  SIpcArgRef refs[kIpcMaxArgs];
  IpcFrameRefs(method, frame, refs);
  CIpcReader reader(call);
  if (FAILED(reader.ReadInputs(method, refs))) {
    *problem = std::string(method.name) + ": " + reader.GetProblem();
    IpcReplyError(call, SD_BUS_ERROR_INVALID_ARGS, *problem);
    return false;
  }

  SetErrorInfo(0, nullptr);
  const HRESULT hr = method.invoke(object, frame);
  ComPtr<IErrorInfo> record = IpcTakeErrorRecord(hr);
  IpcReply(call, hr, record.Get(), [&](sd_bus_message* reply) { return IpcWriteOutputs(reply, method, refs); });
  return true;
}

void IpcReply(sd_bus_message* call, HRESULT hr, IErrorInfo* record, const IpcOutputWriter& writeOutputs) {
  if (!Sends(call)) return;
  // Each attempt starts a fresh message, so a half-written reply is dropped whole. HRESULT, record
  // and outputs go in the order in which Call reads them.
  auto compose = [&](HRESULT result, IErrorInfo* withRecord, bool withOutputs) -> sd_bus_message* {
    sd_bus_message* reply = nullptr;
    if (sd_bus_message_new_method_return(call, &reply) < 0) return nullptr;
    HRESULT written = sd_bus_message_append_basic(reply, 'i', &result) < 0 ? E_OUTOFMEMORY : S_OK;
    if (SUCCEEDED(written)) written = IpcWriteErrorRecords(reply, withRecord);
    if (SUCCEEDED(written) && withOutputs && writeOutputs) written = writeOutputs(reply);
    if (FAILED(written)) {
      sd_bus_message_unref(reply);
      return nullptr;
    }
    return reply;
  };
  const bool outputs = SUCCEEDED(hr) && !record;
  sd_bus_message* reply = compose(hr, record, outputs);
  // An output with no bus form (an interface in a VARIANT, say) fails the
  // call as a whole rather than sending half a result.
  if (!reply) reply = compose(outputs ? DISP_E_BADVARTYPE : E_OUTOFMEMORY, nullptr, false);
  if (!reply) return;
  // With a null bus, sd-bus sends over the connection the reply was created for.
  sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
}

void IpcReplyError(sd_bus_message* call, const char* name, const std::string& text) {
  if (!Sends(call)) return;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_error_set(&error, name, text.c_str());
  sd_bus_reply_method_error(call, &error);
  sd_bus_error_free(&error);
}

ComPtr<IErrorInfo> IpcTakeErrorRecord(HRESULT hr) {
  ComPtr<IErrorInfo> record;
  // S_FALSE is a success that may still carry a record; IpcReply then leaves the outputs out. For
  // S_OK a stale record is dropped, so that it cannot be taken for a later call's.
  if (hr != S_OK) {
    GetErrorInfo(0, record.ReleaseAndGetAddressOf());
  } else {
    SetErrorInfo(0, nullptr);
  }
  return record;
}

HRESULT IpcHResultFromBusError(const sd_bus_error* error, int negativeErrno, const SIpcNames& names, bool toUniqueName,
                               bool timedOut) {
  const char* name = error && error->name ? error->name : nullptr;
  // Without an error name, only the elapsed time and the errno are left to judge by.
  if (!name) return timedOut ? RPC_E_TIMEOUT : IpcHResultFromErrno(negativeErrno);
  struct Mapping {
    const char* name;
    HRESULT hr;
  };
  static const Mapping kMappings[] = {
      {SD_BUS_ERROR_INVALID_ARGS, E_INVALIDARG},
      {SD_BUS_ERROR_UNKNOWN_OBJECT, RPC_E_DISCONNECTED},
      {SD_BUS_ERROR_UNKNOWN_INTERFACE, E_NOINTERFACE},
      {SD_BUS_ERROR_UNKNOWN_METHOD, E_NOTIMPL},
      {SD_BUS_ERROR_ACCESS_DENIED, E_ACCESSDENIED},
      {SD_BUS_ERROR_NO_MEMORY, E_OUTOFMEMORY},
      {SD_BUS_ERROR_DISCONNECTED, RPC_E_DISCONNECTED},
      {kErrorTimeout, RPC_E_TIMEOUT},
      {kErrorTimedOut, RPC_E_TIMEOUT},
  };
  if (names.stoppingError == name) return CO_E_SERVER_STOPPING;
  // The bus answers NoReply both when the caller's time-out passes and when
  // the server went away with the call unanswered.
  if (std::strcmp(name, SD_BUS_ERROR_NO_REPLY) == 0) return timedOut ? RPC_E_TIMEOUT : RPC_E_SERVER_DIED;
  // The length leaves out the terminating zero, so the prefix matches any name that begins with
  // it, such as one ending in Spawn.ExecFailed. A unique name belongs to a connection that once
  // existed, so its absence means a dead server; a well-known name could have been started.
  if (std::strcmp(name, SD_BUS_ERROR_SERVICE_UNKNOWN) == 0 || std::strcmp(name, SD_BUS_ERROR_NAME_HAS_NO_OWNER) == 0 ||
      std::strncmp(name, kErrorSpawnPrefix, sizeof(kErrorSpawnPrefix) - 1) == 0) {
    return toUniqueName ? RPC_E_SERVER_DIED : CO_E_SERVER_EXEC_FAILURE;
  }
  for (const Mapping& mapping : kMappings) {
    if (std::strcmp(name, mapping.name) == 0) return mapping.hr;
  }
  return E_FAIL;
}

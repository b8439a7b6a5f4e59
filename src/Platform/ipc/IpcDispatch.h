// Serving one incoming call through its method's table row, the replies that
// carry an HRESULT and its error record, and the HRESULT a caller gets for a
// bus failure. Both sides use them: the service for its objects, a client for
// the event sinks it exported.
//
// The thread that owns the bus connection only.
#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <string>

#include "com/ErrorInfo.h"
#include "ipc/IpcInterface.h"
#include "ipc/IpcWire.h"

// Checks the call's signature against the method's inputs, reads them,
// invokes the method on `object` (a pointer to the table's interface) with
// the thread's error record cleared, and replies (unless the caller asked
// for no reply) with the HRESULT, the error record the method left and, on a
// success without one, the outputs. A malformed call gets an InvalidArgs
// error reply instead and the method is not invoked: false, with `problem`
// saying what was wrong.
bool IpcServeCall(sd_bus_message* call, const SIpcMethod& method, void* object, std::string* problem);

// Writes the outputs of a reply; called only for a success without record.
using IpcOutputWriter = std::function<HRESULT(sd_bus_message* reply)>;

// Replies to `call` with `hr`, `record` (may be null) and, when the call
// succeeded without a record, what `writeOutputs` adds (may be empty). An
// output that cannot be written turns the reply into that failure. Nothing
// is sent when the caller asked for no reply.
void IpcReply(sd_bus_message* call, HRESULT hr, IErrorInfo* record, const IpcOutputWriter& writeOutputs);

// An error reply (unless the caller asked for none).
void IpcReplyError(sd_bus_message* call, const char* name, const std::string& text);

// The calling thread's error record, taken (so the slot is clear) when `hr`
// is not S_OK; null otherwise or when there is none.
ComPtr<IErrorInfo> IpcTakeErrorRecord(HRESULT hr);

// What a caller gets for a call that failed on the bus: `error` is the
// error reply or sd-bus's own failure (`negativeErrno` when it set no name),
// `toUniqueName` whether the call went to a connection rather than the
// well-known name (the server that made the object is gone, rather than it
// could not be started), `timedOut` whether the caller's time-out passed.
HRESULT IpcHResultFromBusError(const sd_bus_error* error, int negativeErrno, const SIpcNames& names, bool toUniqueName,
                               bool timedOut);

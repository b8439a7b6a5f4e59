// Win32-shaped events: unnamed manual-reset and auto-reset events behind
// HANDLEs, for signalling between threads of this process (the stop event of
// the log writer and of the replication thread).
//
// Any thread may set, reset, wait on and close an event; a handle must not be
// closed while another thread still uses it.
//
// Besides plain waits, an event tells registered listeners when it becomes
// signalled, so that a condition (InterruptibleCondition) can sleep on its own
// notifications and on a stop event at once. A set manual-reset event wakes
// every listener.
#pragma once

#include "win32/WinTypes.h"

// Creates an event. `security` is ignored. Only unnamed events exist in this
// process-local layer: a non-null `name` fails, as does running out of memory;
// both return nullptr.
HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState, const char* name);

// Signals the event: wakes every waiter of a manual-reset event, or one
// waiter of an auto-reset event (which then falls back to non-signalled).
// FALSE for a null handle or one that is not an event.
BOOL SetEvent(HANDLE event);

BOOL ResetEvent(HANDLE event);

// WAIT_OBJECT_0 when the event is (or becomes) signalled within
// `milliseconds` (INFINITE waits without limit, 0 only looks), WAIT_TIMEOUT
// otherwise, WAIT_FAILED for a bad handle. A satisfied wait on an auto-reset
// event resets it.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Destroys an object created by this layer. FALSE for a null handle.
BOOL CloseHandle(HANDLE handle);

// Hears when an event becomes signalled. OnEventSignalled runs on the thread
// that sets the event, under the event's own lock: it must be short and must
// not call back into that event. It does not consume the signal; the listener
// calls WaitForSingleObject(event, 0) from its own thread to claim it.
class IEventListener {
 public:
  virtual void OnEventSignalled() = 0;

 protected:
  ~IEventListener() = default;
};

// Adds a listener to an event; FALSE for a bad handle. The listener must be
// removed before it is destroyed or the event is closed. Once
// RemoveEventListener returns, the listener is never called again.
BOOL AddEventListener(HANDLE event, IEventListener* listener);
void RemoveEventListener(HANDLE event, IEventListener* listener);

// ISystemEvents: the two events about the service itself that the
// replication thread raises: a message for the user, and the server going
// away. The thread never fires them: it posts a call to the main thread
// (PostToMainThread), which fires them there. The host implements it on the
// broker, so replication never includes the broker or the host; with no
// broker to fire on, an implementation does nothing.
//
// Main thread only: an implementation calls out to COM clients.
#pragma once

#include <string>

#include "win32/WinTypes.h"

class ISystemEvents {
 public:
  virtual ~ISystemEvents() = default;

  // The text form is the one a posted call can hold its own copy of. Each
  // returns the HRESULT of its fire, which no caller looks at.
  virtual HRESULT Fire_SystemMessage(std::string text) = 0;
  virtual HRESULT Fire_ServerShutdown() = 0;
};

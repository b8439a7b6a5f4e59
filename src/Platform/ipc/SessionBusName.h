// CSessionBusName: a well-known name owned on the user's D-Bus session bus.
// Owning the name is how one process per user session says "I am running":
// it is the cross-process side of the running-object table. The request
// never queues, so a second process learns at once that the name is taken
// and can end. The connection stays open while the name is owned (the
// adapter that carries COM calls uses the same connection), its descriptor
// can be served by the thread's message loop, and closing releases the name.
//
// Thread rule: the thread that acquired the name only (sd-bus connections are
// not thread-safe).
#pragma once

#include <functional>
#include <string>

#include "ipc/BusLoopHook.h"

struct sd_bus;

class CSessionBusName {
 public:
  enum class EResult {
    Owned,           // the name is ours
    AlreadyRunning,  // another connection owns it
    Unavailable,     // no session bus, or the request failed (see GetErrorText)
  };

  CSessionBusName();
  CSessionBusName(const CSessionBusName&) = delete;
  CSessionBusName& operator=(const CSessionBusName&) = delete;
  // Releases the name and closes the connection.
  ~CSessionBusName();

  // Connects to the user's session bus and asks for `name` without queueing.
  // On any result other than Owned the connection is closed again. Calling
  // it while a name is owned gives Unavailable.
  EResult Acquire(const std::string& name);

  // Whether any connection on the session bus owns `name` (false when the
  // bus cannot be reached). Uses a short-lived connection of its own.
  static bool IsNameOwned(const std::string& name);

  bool IsOwned() const { return m_bus != nullptr; }
  const std::string& GetName() const { return m_name; }
  // What went wrong in the last Acquire, for the log.
  const std::string& GetErrorText() const { return m_error; }

  // The connection's descriptor and the poll events it waits for now; -1 and
  // 0 when no name is owned.
  int GetFd() const;
  short GetEvents() const;
  // Handles whatever the bus sent (and writes what is pending). False when
  // the connection broke: the name is then lost and the object closed.
  bool Process();

  // Serves the connection from the calling thread's message loop until
  // Close: its descriptor and its time-outs. `onLost`, when given, is told
  // from the loop when the connection broke and the name went with it.
  // False when no name is owned.
  bool AttachToMessageLoop(std::function<void()> onLost = nullptr);

  // The connection, lent to the layer that exports objects on it; valid until
  // Close.
  sd_bus* GetBus() const { return m_bus; }

  // Releases the name, flushes and closes the connection. Safe to repeat.
  void Close();

 private:
  void DetachFromMessageLoop();

  sd_bus* m_bus = nullptr;
  std::string m_name;
  std::string m_error;
  CBusLoopHook m_hook;
};

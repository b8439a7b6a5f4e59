// Automation objects across the session bus: an application publishes the
// IDispatch object its ProgID creates (as a local server would), and another
// process of the user's session calls it by dispatch id.
//
// The bus name comes from the ProgID alone, so both sides find it without
// being told: "org.zembla.Automation." followed by the ProgID's elements,
// each character outside [A-Za-z0-9_] turned into "_" and an element that
// starts with a digit led by "_" (the bus forbids it). "ZbPlayer.Player" is
// published as "org.zembla.Automation.ZbPlayer.Player". An application that
// the bus should start on the first call installs an activation file for
// that name, as the service does for its own.
//
// On the bus an object answers one interface, "IDispatch", with one method:
//   Invoke(i dispId, u locale, u flags, ay arguments) -> ay result
// `arguments` is a VARIANT array (VT_ARRAY | VT_VARIANT) in call order, the
// first argument first, in the tagged form of IpcWire.h: numbers and texts
// cross, interfaces do not. Named arguments, exception information and the
// argument error do not travel (the caller gets the HRESULT and, when the
// object left one, the error record). Type information is not offered.
//
// Thread rule: the thread that publishes, or that created the object, only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "com/Dispatch.h"
#include "ipc/IpcAdapter.h"
#include "ipc/IpcInterface.h"
#include "ipc/SessionBusName.h"

// The most arguments one Invoke carries across the bus.
constexpr UINT kIpcMaxDispatchArgs = 32;

// The bus name `progId`'s object is published under; empty when the ProgID
// gives no valid name (empty, or too long).
std::string IpcAutomationBusName(const std::string& progId);

// The tables both sides need: IDispatch's.
const CIpcInterfaceRegistry& GetIpcAutomationInterfaces();

// Publishes the class the process registered in its class table under a
// ProgID: owns the ProgID's bus name and serves the class's objects to the
// session's other processes from the thread's message loop.
class CIpcAutomationPublisher {
 public:
  CIpcAutomationPublisher() = default;
  CIpcAutomationPublisher(const CIpcAutomationPublisher&) = delete;
  CIpcAutomationPublisher& operator=(const CIpcAutomationPublisher&) = delete;
  // Withdraws.
  ~CIpcAutomationPublisher() { Withdraw(); }

  // E_UNEXPECTED when something is published already; REGDB_E_CLASSNOTREG for a ProgID without a bus name;
  // RPC_E_DISCONNECTED without a session bus or when the name is taken
  // (GetErrorText says which).
  // `onLost`, when given, is told from the message loop when the bus
  // connection broke: the object is no longer published.
  HRESULT Publish(const std::string& progId, std::function<void()> onLost = nullptr);
  bool IsPublished() const { return m_name.IsOwned(); }
  const std::string& GetErrorText() const { return m_error; }

  // Clients' objects are released, the name goes back. Safe to repeat.
  void Withdraw();

 private:
  CSessionBusName m_name;
  CIpcAdapter m_adapter;
  std::string m_error;
};

// Creates `progId`'s object in the process that publishes it (the bus starts
// that process from its activation file when it is not running) and hands
// back its IDispatch, which holds its own bus connection. Calls wait at most
// `callTimeoutUsec`; a process that ends during a call gives
// RPC_E_SERVER_DIED at once.
// REGDB_E_CLASSNOTREG when nothing publishes the ProgID and the bus cannot
// start anything for it; otherwise the failure of connecting, starting or
// creating (CO_E_SERVER_EXEC_FAILURE when the bus could not start it).
HRESULT IpcCreateAutomationObject(const std::string& progId, IDispatch** object,
                                  uint64_t callTimeoutUsec = CIpcConnection::kCallTimeout);

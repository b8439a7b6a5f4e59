// The player's automation object: the player application registers it under
// its ProgID as a local server, and the popup drives it by dispatch id to
// open a photo, a photo's comments or a loop, or just to show itself. What
// the player does with a call is its own matter; only success or failure
// comes back.
//
// The popup looks for the player in the process's class table first, then
// on the session bus, where the player publishes its object under the
// ProgID's bus name "org.zembla.Automation.ZbPlayer.Player" (ipc/IpcAutomation.h)
// and the bus may start it from its activation file.
//
// Main (COM) thread only, as every call of the popup.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "com/ComPtr.h"
#include "com/Dispatch.h"

inline constexpr char kPlayerProgId[] = "ZbPlayer.Player";

// The player's dispatch ids. The player answers to these numbers; they
// never change.
enum EPlayerDispId : DISPID {
  PlayerDispIdOpenPhoto = 2,     // (loop id, frame id)
  PlayerDispIdOpenComments = 3,  // (loop id, frame id)
  PlayerDispIdShow = 4,          // ()
  PlayerDispIdOpenLoop = 5,      // (loop id)
};

// The locale the player's calls carry: the system default.
constexpr LCID kPlayerCallLocale = 0x800;

// How long the popup waits for a player on the bus to start or to answer a
// call, on the main thread. A player that ends during a call is noticed at
// once; this bounds only one that hangs.
constexpr uint64_t kPlayerCallTimeout = 30ull * 1000 * 1000;

enum class EPlayerConnection {
  Connected,
  NotRegistered,  // no class under the ProgID, nor anything on the bus for it
  NotStarted,     // the class would not start, or its object has no IDispatch
};

// A fresh connection to the player's automation object: its ProgID's class,
// created as a local server and asked for IDispatch, in this process or,
// when the class table has no such class, through the session bus. `player`
// is set only when Connected.
EPlayerConnection ConnectToPlayer(ComPtr<IDispatch>* player);

// Calls method `id` with `arguments` (in call order) as VT_UI4 values,
// without named arguments, result or exception information.
HRESULT CallPlayer(IDispatch* player, EPlayerDispId id, std::initializer_list<ULONG> arguments);

/*
 * Finds the player's automation object and sends it method calls by number. The process's class
 * table is asked first, and the session bus only when the ProgID has no class there. Either way
 * the caller's pointer is written only once an IDispatch is in hand.
 */
#include "tray/PlayerAutomation.h"

#include <vector>

#include "com/ClassTable.h"
#include "ipc/IpcAutomation.h"

namespace {

// The player in another process of the session, through the bus.
EPlayerConnection ConnectToPlayerOnBus(ComPtr<IDispatch>* player) {
  ComPtr<IDispatch> dispatch;
  const HRESULT hr = IpcCreateAutomationObject(kPlayerProgId, dispatch.ReleaseAndGetAddressOf(), kPlayerCallTimeout);
  // Without a session bus nothing could have published the player either.
  if (hr == REGDB_E_CLASSNOTREG || hr == RPC_E_DISCONNECTED) return EPlayerConnection::NotRegistered;
  if (FAILED(hr) || !dispatch) return EPlayerConnection::NotStarted;
  *player = dispatch;
  return EPlayerConnection::Connected;
}

}  // namespace

EPlayerConnection ConnectToPlayer(ComPtr<IDispatch>* player) {
  CLSID clsid{};
  if (FAILED(CLSIDFromProgID(kPlayerProgId, &clsid))) return ConnectToPlayerOnBus(player);
  ComPtr<IUnknown> unknown;
  // A class that is known but fails to start ends the search here; the bus is not tried as a
  // second chance.
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, uuidof<IUnknown>(),
                              unknown.ReleaseAndGetVoidAddress())) ||
      !unknown) {
    return EPlayerConnection::NotStarted;
  }
  ComPtr<IDispatch> dispatch;
  if (FAILED(unknown.As(dispatch)) || !dispatch) return EPlayerConnection::NotStarted;
  *player = dispatch;
  return EPlayerConnection::Connected;
}

HRESULT CallPlayer(IDispatch* player, EPlayerDispId id, std::initializer_list<ULONG> arguments) {
  if (!player) return E_POINTER;
  // The last argument first, as Invoke takes them.
  std::vector<VARIANT> reversed(arguments.size());
  size_t slot = arguments.size();
  for (ULONG value : arguments) {
    // Filled from the back: for arguments (7, 9), 7 lands in slot 1 and 9 in slot 0.
    VARIANT& argument = reversed[--slot];
    VariantInit(&argument);
    argument.vt = VT_UI4;
    argument.ulVal = value;
  }
  DISPPARAMS params;
  // The parameters only point into the vector, which therefore has to live until Invoke returns.
  params.rgvarg = reversed.empty() ? nullptr : reversed.data();
  params.cArgs = static_cast<UINT>(reversed.size());
  return player->Invoke(id, GUID_NULL, kPlayerCallLocale, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
}

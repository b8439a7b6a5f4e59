// IBrokerHost: the session, cache and setting operations that the broker
// store's methods hand on to the server module that owns the process. What
// the broker store reads (the database, the queue, the client id, the ad
// folder) it reads through the store site like every store. The host's
// CServerModule implements it and installs itself when it is constructed,
// so the stores never include the host.
//
// Thread rules: the operations run on the main thread only. The installed
// host outlives every store.
#pragma once

#include "win32/WinTypes.h"

class IBrokerHost {
 public:
  virtual ~IBrokerHost() = default;

  // Operations forwarded from the broker (main thread).

  // Hands out the next session key.
  virtual void Connect(ULONG* sessionKey) = 0;
  // With `bExit` non-zero, ends the server; otherwise returns the key
  // (CServiceException 1052 for one never handed out).
  virtual void Disconnect(ULONG sessionKey, LONG bExit) = 0;
  // The zoom cache's usage in bytes, stored into `size` and returned.
  virtual ULONG GetCacheUsage(ULONG* size) = 0;
  virtual void ClearCache() = 0;
  // Re-reads the cache size setting and has the popup re-read its own.
  virtual void ApplySettingChanges() = 0;
};

// The installed host, or null. Not owned.
IBrokerHost* GetBrokerHost();
void SetBrokerHost(IBrokerHost* host);

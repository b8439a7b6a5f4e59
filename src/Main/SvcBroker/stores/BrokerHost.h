// IBrokerHost: what the broker store needs of the server module that owns
// the process: the session, cache and setting operations that the broker's
// methods hand on, and the few process-wide things the profile and the ad
// client read (the database, the replication queue, the client id and the
// ad cache folder). The host's CServerModule implements it and installs
// itself when it is constructed, so the stores never include the host.
//
// Thread rules: the forwarded operations run on the main thread only. The
// readers are for any thread: the host sets what they return on the main
// thread during start-up, before the threads that read it start, and does
// not change it while they run. The installed host outlives every store.
#pragma once

#include <memory>
#include <string>

#include "win32/WinTypes.h"

class Connection;
class CZbDataSource;
class IReplicationQueue;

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

  // What the stores read (any thread).

  // The database; empty before start-up opened it.
  virtual std::shared_ptr<CZbDataSource> GetDataSource() const = 0;
  // The replication queue; null while replication has not started, when
  // changes stay local and nothing is queued. Not owned.
  virtual IReplicationQueue* GetReplicationQueue() const = 0;
  // This installation's client id; 0 before the client is known.
  virtual ULONG GetClientId() const = 0;
  // The folder of the downloaded ad images.
  virtual std::string GetAdCacheFolder() const = 0;
};

// The installed host, or null. Not owned.
IBrokerHost* GetBrokerHost();
void SetBrokerHost(IBrokerHost* host);

// The calling thread's database connection. Throws SQLException: 2 when the
// host has no database yet or the thread has not opened its connection.
std::shared_ptr<Connection> GetStoreConnection(const IBrokerHost& host);

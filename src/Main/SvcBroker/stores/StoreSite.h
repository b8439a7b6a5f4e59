// IStoreSite: what the stores reach of the process around them: the data
// source with the calling thread's connection, the replication queue, the
// two image caches, the broker's events, the client id and ad folder that
// the broker store's ad client reads, and the session on which the few
// calls that need the service's answer at once reach it. The host's server module
// implements it and installs itself when it is constructed, so the stores
// never include the host; a test installs a world of its own.
//
// Thread rules: the site is installed before any other thread starts and
// outlives them all, so any thread may read it. What it hands out follows
// its own rules: the data source, the queue and the caches are for any
// thread; the broker's events are for the main thread only. The session
// guards itself, so any thread may call the service on it. The client id
// and the ad folder are set on the main thread during start-up, before the
// threads that read them start, and do not change while they run.
#pragma once

#include <memory>
#include <string>

#include "win32/WinTypes.h"

class CImageCacheManager;
class CSessionPolicy;
class CZbDataSource;
class IBrokerEvents;
class IReplicationQueue;

class IStoreSite {
 public:
  virtual ~IStoreSite() = default;

  // Empty before start-up has opened the database.
  virtual std::shared_ptr<CZbDataSource> GetDataSource() const = 0;
  // Null while replication is not running: changes then stay local.
  virtual IReplicationQueue* GetReplicationQueue() = 0;
  // Null before start-up has made them.
  virtual CImageCacheManager* GetThumbCache() = 0;
  virtual CImageCacheManager* GetZoomCache() = 0;
  // Null while no broker exists: nothing is fired.
  virtual IBrokerEvents* GetBrokerEvents() = 0;
  // This installation's client id; 0 before the client is known.
  virtual ULONG GetClientId() const = 0;
  // The folder of the downloaded ad images.
  virtual std::string GetAdCacheFolder() const = 0;
  // The one session shared with the replication thread; empty while there
  // is none, and the calls that need the service then fail.
  virtual std::shared_ptr<CSessionPolicy> GetSessionPolicy() const = 0;
};

// The installed site, or null. Not owned: the site outlives every store call.
IStoreSite* GetStoreSite();
void SetStoreSite(IStoreSite* site);

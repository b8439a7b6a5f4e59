// IStoreSite: what the stores reach of the process around them: the data
// source with the calling thread's connection, the replication queue, the
// two image caches and the broker's events. The host's server module
// implements it and installs itself when it is constructed, so the stores
// never include the host; a test installs a world of its own.
//
// Thread rules: the site is installed before any other thread starts and
// outlives them all, so any thread may read it. What it hands out follows
// its own rules: the data source, the queue and the caches are for any
// thread; the broker's events are for the main thread only.
#pragma once

#include <memory>

class CImageCacheManager;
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
};

// The installed site, or null. Not owned: the site outlives every store call.
IStoreSite* GetStoreSite();
void SetStoreSite(IStoreSite* site);

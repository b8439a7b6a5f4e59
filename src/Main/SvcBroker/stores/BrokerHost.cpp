#include "stores/BrokerHost.h"

#include <sqlite3.h>

#include <atomic>

#include "storage/sql/SQLException.h"
#include "storage/sql/ZbDataSource.h"

namespace {

// Atomic because the popup's ad worker may read it while a test installs
// another host.
std::atomic<IBrokerHost*> g_host{nullptr};

}  // namespace

IBrokerHost* GetBrokerHost() { return g_host.load(); }

void SetBrokerHost(IBrokerHost* host) { g_host.store(host); }

std::shared_ptr<Connection> GetStoreConnection(const IBrokerHost& host) {
  std::shared_ptr<CZbDataSource> dataSource = host.GetDataSource();
  // The same failure as a thread that never opened its connection: either
  // way there is no database to work on.
  if (!dataSource) throw SQLException(SQLITE_INTERNAL);
  return dataSource->GetConnection();
}

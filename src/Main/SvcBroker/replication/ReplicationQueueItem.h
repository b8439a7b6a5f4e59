// ReplicationQueueItem: one queued request, its key (may be empty) and the
// executor bound to it. Copies share the request (ReplicationExecutor), so
// the replication thread runs a copy of the front item without holding the
// queue's lock. A value type: one thread at a time.
#pragma once

#include <string>
#include <utility>

#include "requests/ReplicationExecutor.h"

struct ReplicationQueueItem {
  ReplicationQueueItem() = default;
  ReplicationQueueItem(std::string key, ReplicationExecutor executor)
      : key(std::move(key)), executor(std::move(executor)) {}

  std::string key;
  ReplicationExecutor executor;
};

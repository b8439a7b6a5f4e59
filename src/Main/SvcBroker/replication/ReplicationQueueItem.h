// ReplicationQueueItem: one queued request, its key (may be empty) and the
// executor bound to it. Copies share the request (ReplicationExecutor), so
// the replication thread runs a copy of the front item without holding the
// queue's lock. While it waits, a request is also kept as one row of the
// request stash (its id in `stashRow`), so that a crash loses nothing that
// was queued. A value type: one thread at a time.
#pragma once

#include <string>
#include <utility>

#include "requests/ReplicationExecutor.h"
#include "requests/RequestStashInterface.h"
#include "win32/WinTypes.h"

struct ReplicationQueueItem {
  ReplicationQueueItem() = default;
  ReplicationQueueItem(std::string key, ReplicationExecutor executor, StashRowId stashRow = 0)
      : key(std::move(key)), executor(std::move(executor)), stashRow(stashRow) {}

  std::string key;
  ReplicationExecutor executor;
  // The request's stash row, written when it was queued; 0 while it has
  // none (no stash part, a write that failed, a queue without the real
  // stash), in which case the stop saves it.
  StashRowId stashRow = 0;
  // Rebuilt from the stash a run before this one left: it goes before every
  // request this run queued.
  bool restored = false;
};

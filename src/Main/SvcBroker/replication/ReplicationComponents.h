// The four components a queued request runs with, in running order, as the
// replication manager hands them to each executor (ReplicationExecutor).
//
// CReplicaManager::Start makes the real ones itself: CRemoteReplicator on
// the manager's server proxy, CLocalReplicator, CFailureHandler with its back
// pointer to the manager, and CRequestStash. A test gives a factory instead
// (SetComponentFactory); a factory that leaves one out keeps every request
// waiting in the queue.
//
// Set before the replication thread starts and dropped after it ended, so
// the thread reads them without a lock.
#pragma once

#include <functional>
#include <memory>

class CServerProxy;
class IFailureHandler;
class ILocalReplicator;
class IRemoteReplicator;
class IRequestStash;

struct ReplicationComponents {
  std::shared_ptr<IRemoteReplicator> remote;
  std::shared_ptr<ILocalReplicator> local;
  std::shared_ptr<IFailureHandler> failure;
  std::shared_ptr<IRequestStash> stash;

  // Whether a request can run: no part may meet a missing component.
  bool Complete() const { return remote && local && failure && stash; }
};

// Makes the components for a manager whose server requests go through
// `proxy`, which the thread connects before each request and disconnects
// after it.
using ReplicationComponentFactory = std::function<ReplicationComponents(const std::shared_ptr<CServerProxy>& proxy)>;

// ReplicationExecutor: the callable that the replication queue holds for one
// request. It takes the four components in running order (remote replicator,
// local replicator, failure handler, request stash) and the flag `save`, and
// returns the request's status. Copies share the one request they are bound
// to (MakeReplicationExecutor). The notification poll runs callables of the
// same form without queueing them.
#pragma once

#include <functional>
#include <memory>

#include "requests/ReplicationStatus.h"

class IRemoteReplicator;
class ILocalReplicator;
class IFailureHandler;
class IRequestStash;

using ReplicationExecutor = std::function<EReplicationStatus(
    const std::shared_ptr<IRemoteReplicator>& remote, const std::shared_ptr<ILocalReplicator>& local,
    const std::shared_ptr<IFailureHandler>& failure, const std::shared_ptr<IRequestStash>& stash, bool save)>;

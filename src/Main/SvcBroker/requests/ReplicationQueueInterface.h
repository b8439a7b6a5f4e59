// IReplicationQueue: what the stores see of the replication queue. A store
// asks for admission before it changes anything that would queue a request,
// queues the request after its local write, and asks whether a loop still has
// requests waiting before it replaces the loop's contents with the service's.
// The replication layer's CReplicaManager implements it, so the stores never
// depend on the replication engine that writes through them.
//
// Any thread; implementations guard their own state.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "requests/ReplicationExecutor.h"
#include "requests/ReplicationRequest.h"
#include "requests/RequestStashInterface.h"
#include "win32/WinTypes.h"

class IReplicationQueue {
 public:
  virtual ~IReplicationQueue() = default;

  // Queues `executor` under `key` (empty: never replaced, found or removed)
  // and wakes the replication thread. A waiting request with the same key
  // is dropped in its favour.
  virtual void AddRequest(const std::string& key, const ReplicationExecutor& executor) = 0;

  // The form the stores use: binds `request` (not null) to its Execute.
  void AddRequest(const std::string& key, std::shared_ptr<CReplicationRequest> request) {
    AddRequest(key, MakeReplicationExecutor(std::move(request)));
  }

  // The two halves of AddRequest, for a change that must commit its item and
  // its request together. StashRequest writes the request's stash row on the
  // calling thread's connection, inside the transaction the caller holds
  // open, and returns its id (0: this queue keeps no stash). It throws
  // SQLException when the row cannot be written, so that the change is
  // undone rather than kept without its request. Once the caller has
  // committed, AddStashedRequest queues the request with that row.
  virtual StashRowId StashRequest(const ReplicationExecutor& executor) {
    (void)executor;
    return 0;
  }
  virtual void AddStashedRequest(const std::string& key, const ReplicationExecutor& executor, StashRowId row) {
    (void)row;
    AddRequest(key, executor);
  }

  // Whether a new local change may be queued: refused only when the queue is
  // full and the machine is offline, so that changes made offline stay
  // within what the queue can hold.
  virtual bool CanQueueRequest() = 0;

  // Whether any waiting request concerns the loop (`loopId` is local).
  virtual bool HasPendingRequests(ULONG loopId) = 0;
};

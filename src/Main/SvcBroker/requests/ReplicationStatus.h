// EReplicationStatus: what running one replication request came to, and so
// what the replication thread does with it next.
#pragma once

enum EReplicationStatus {
  // Done, or saved to the stash: the request leaves the queue.
  ReplicationDone = 0,
  // The server or the local store refused it and its failure part has told
  // the user: the request leaves the queue.
  ReplicationFailed = 1,
  // The transport failed: the request stays at the front and is tried again
  // later, on the next server.
  ReplicationRetry = 2,
  // The service no longer accepts the session (409): the request stays at the
  // front while the session is created again.
  ReplicationSessionInvalid = 3,
};

// INotificationPoller: one notification poll, as the replication thread runs
// it between requests and whenever the queue is idle: fetch the changes other
// members made since the version tag, apply them to the local store, keep the
// answer's tag.
//
// CNotificationPoll is the poll; the manager makes it itself on the remote
// and local replicators of its real components. A test may give its own; a
// manager with a test's components and no poller polls nothing.
//
// Replication thread only.
#pragma once

#include <string>

class CServerProxy;

class INotificationPoller {
 public:
  virtual ~INotificationPoller() = default;

  // `proxy` is not connected: the poll connects it to the server host and
  // disconnects it. `versionTag` is the tag of the last answer, which the
  // poll replaces once the answer is applied (kept when the local database
  // could not take it, so that it comes again). False only when the service refused the session (409):
  // the thread then creates the session again. Whatever else fails is the
  // poll's to log, and is true.
  virtual bool GetNotifications(CServerProxy& proxy, std::string& versionTag) = 0;
};

// CNotificationPoll: one notification poll. It fetches the changes other
// members made since the version tag, turns each notification into a task
// that applies it through the local replicator (which posts the events), runs
// the tasks in answer order, and saves the answer's tag and the signing
// counter in the registry.
//
// The whole answer becomes tasks before the first one runs. A photo added in
// the answer is looked up once, by its task: added as the answer's later
// updates of it left it, or, when a row holds it already (stored before the
// answer, or by a task before it), that row gets those updates; a later
// new thumbnail or removal of it acts on the row the add stored or found. A
// notification that cannot be applied (missing local rows, unreadable data)
// gives no task, and a task that fails is dropped: neither stops the others,
// and nothing is retried or reported, since the service will not offer the
// change again once the tag has moved.
//
// A failure of the database itself is another matter (a full disk, a damaged
// or unusable file, a lock held past its wait: SQLException::
// isStorageFailure), in a look-up or in a task: the change is not the
// fault, and it would be lost with the tag. The rest of the answer still
// runs, but the tag stays the one the poll was given, so the next poll
// brings the same changes again; the adds find what was stored meanwhile.
//
// Tasks are requests of the catalogue that run at once, never queued; the
// remote part of the two kinds that fetch a loop's information first goes
// through the remote replicator, which must send through the proxy the poll
// is given (the replication manager's).
//
// Replication thread only, with that thread's database connection.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "protocol/NotificationItem.h"
#include "replication/NotificationPoller.h"
#include "requests/ReplicationRequest.h"
#include "stores/CommentLogImpl.h"
#include "stores/FrameManagerImpl.h"
#include "stores/LoopManagerImpl.h"
#include "stores/SubscriptionListImpl.h"

class CSessionPolicy;
class ILocalReplicator;
class IRemoteReplicator;

class CNotificationPoll final : public INotificationPoller {
 public:
  // None may be null. `remote` sends through the proxy GetNotifications is
  // given; `session` is the one the proxy signs with.
  CNotificationPoll(std::shared_ptr<CSessionPolicy> session, std::shared_ptr<IRemoteReplicator> remote,
                    std::shared_ptr<ILocalReplicator> local);
  CNotificationPoll(const CNotificationPoll&) = delete;
  CNotificationPoll& operator=(const CNotificationPoll&) = delete;
  ~CNotificationPoll() override;

  // INotificationPoller
  // A fetch that fails is logged and saves nothing (true); a refused session
  // (409) is false, logged by the thread. Otherwise, after every task has
  // run, the tag and the registry's are the answer's, or stay as they were
  // when the database failed a look-up or a task.
  bool GetNotifications(CServerProxy& proxy, std::string& versionTag) override;

 private:
  // A task; null when there is nothing to do.
  using Task = std::shared_ptr<CReplicationRequest>;

  // The tasks of one answer, in answer order. Each photo added in it has an
  // entry in `frameAdds` (its CreateFrameKey) holding what its task will
  // store, so that later notifications of the same photo in the answer
  // change it or follow it.
  struct TaskList {
    std::vector<Task> tasks;
    std::map<std::string, std::shared_ptr<CFrameAdd>> frameAdds;
  };

  // Fetches the answer's notifications into `notifications`; false, logged
  // unless it was a 409 (`refused`), when the fetch failed. `versionTag` is
  // the answer's once it arrived.
  bool Fetch(CServerProxy& proxy, std::string& versionTag, NotificationList& notifications, bool& refused);
  // Appends the task of one notification, if any, to `list`.
  void AddTask(CServerProxy& proxy, const std::shared_ptr<CNotificationItem>& notification, TaskList& list);
  // Runs every task, in order, each failure logged and passed over; each
  // task is released once it has run.
  void RunTasks(CServerProxy& proxy, std::vector<Task>& tasks);
  // Gives the memory of a large answer back to the system.
  static void ReturnFreedMemory(int notifications);
  // The tag and the signing counter into the registry.
  void SaveState(const std::string& versionTag);

  // The handlers: each turns one notification into its task.
  Task ProcessSubscriptionAdd(const CNotificationItem& notification);
  Task ProcessSubscriptionRemove(const CNotificationItem& notification);
  Task ProcessLoopUpdate(const CNotificationItem& notification);
  // Fetches the loop's information at once, through `proxy`.
  Task ProcessOwnershipChange(CServerProxy& proxy, const CNotificationItem& notification);
  // What the add's task stores; null when there is nothing to add.
  std::shared_ptr<CFrameAdd> ProcessFrameAdd(const CNotificationItem& notification);
  // Writes an update of a photo added earlier in the answer over the add,
  // and keeps it for the photo's row should the add find one.
  static void FoldFrameUpdate(CFrameAdd& add, const std::shared_ptr<CNotificationItem>& update);
  Task ProcessFrameUpdate(const CNotificationItem& notification);
  Task ProcessFrameImage(const CNotificationItem& notification);
  Task ProcessFrameThumbnail(const CNotificationItem& notification);
  Task ProcessFrameRemove(const CNotificationItem& notification);
  Task ProcessCommentAdd(const CNotificationItem& notification);
  Task ProcessCommentRemove(const CNotificationItem& notification);
  Task ProcessSubscriberAdd(const CNotificationItem& notification);
  Task ProcessSubscriberRemove(const CNotificationItem& notification);

  // Local ids by the service's; each throws CServiceException when the row
  // is not stored.
  ULONG LocalLoopId(const CNotificationItem& notification);
  ULONG LocalFrameId(ULONG loopId, const CNotificationItem& notification);

  const std::shared_ptr<CSessionPolicy> m_spSession;
  const std::shared_ptr<IRemoteReplicator> m_spRemote;
  const std::shared_ptr<ILocalReplicator> m_spLocal;
  // Whether the database failed a look-up or a task of the answer being
  // applied.
  bool m_storageFailed = false;
  CLoopManagerImpl m_loops;
  CFrameManagerImpl m_frames;
  CCommentLogImpl m_comments;
  CSubscriptionListImpl m_members;
};

// CLocalReplicator: writes what the service says into the local store. The
// local part of a queued request stores the service's copy of an item after
// the remote part sent it (loops, frames, comments, view counts), and the
// notification poll applies other members' changes through it (loops joined
// or lost, frames, thumbnails, comments, members).
//
// Every write goes through the ordinary stores with replication off, so
// nothing written here is ever queued back to the service. The clients hear
// of each change by one event posted to the main thread (never fired here,
// also when the caller is the main thread itself), and only after the change
// was stored: an operation that fails posts nothing.
//
// A failure of the database itself (SQLException::isStorageFailure: a full
// disk, a damaged file, a lock held too long) is thrown by every operation
// of the notification tasks, as CServiceException with the database's code,
// also by those that log and swallow their other failures: the change was
// not stored, and the notification poll must ask for it again.
//
// Items that come from a notification carry the service's ids in their
// parent references (a frame's LOOP_ID, a comment's LOOP_ID and FRAME_ID, a
// member's LOOP_ID); the operations that take them translate those into
// local ids in place before storing.
//
// No state of its own: the stores are stateless and the session is shared.
// Any thread, each call on the calling thread's database connection (the
// replication thread for requests and notifications, the main thread while a
// loop is synchronised).
#pragma once

#include <memory>

#include "requests/LocalReplicatorInterface.h"
#include "stores/CommentLogImpl.h"
#include "stores/FrameManagerImpl.h"
#include "stores/LoopManagerImpl.h"
#include "stores/SubscriptionListImpl.h"
#include "win32/WinTypes.h"

class CSessionPolicy;

class CLocalReplicator final : public ILocalReplicator {
 public:
  // `session` (not null) is the one the thumbnail of UpdateFrameThumbnailEx
  // is fetched on.
  explicit CLocalReplicator(std::shared_ptr<CSessionPolicy> session);
  CLocalReplicator(const CLocalReplicator&) = delete;
  CLocalReplicator& operator=(const CLocalReplicator&) = delete;
  ~CLocalReplicator() override;

  // ILocalReplicator

  // Stores the service's copy over the row of the loop's LOCAL_ID (looked up
  // by its service id when it has none) with the time of the update as its
  // modified date; the row keeps its own now-playing flag and category,
  // which LoopUpdated reports. A loop that is not stored is logged and
  // posts nothing. A database failure is thrown as CServiceException.
  void UpdateLoop(CLoopItem& loop) override;
  // Stores the service's copy over the frame's row (local ids), keeping its
  // view count and thumbnail width. A frame that is not stored is logged;
  // a loop that vanished meanwhile ends it without an event.
  void UpdateFrame(const CFrameItem& frame) override;
  // Every column of the comment by its LOCAL_ID; no event. Never throws.
  void UpdateCommentEx(const CCommentItem& comment) override;
  // The view count the service holds now; no event. Never throws.
  void IncrementViewCount(ULONG loopId, ULONG frameId, ULONG views) override;

  // A loop the user joined: stored as playing and joined (not owned),
  // whatever the service said; LoopAdded. Failures are logged and rethrown.
  void CreateLoopEx(CLoopItem& loop) override;
  // The loop with its frames, comments and members; NotifyLoopDeleted with
  // copies of its caption and owner. A loop that is not stored is logged.
  void RemoveLoopEx(ULONG loopId) override;
  // Stores the added frame, whose LOOP_ID is the service's; a loop that is
  // not stored is logged and stores nothing. NotifyFrameAdded only for a
  // frame stored now. A frame stored already (same service id in the loop)
  // is left as it is, silently, or, with an update, gets it as UpdateFrame
  // would, FrameUpdated included. The photo is looked up once: by the
  // insert itself when nothing is to be done to a stored row, else by
  // reading the row. Other failures are logged and rethrown.
  void CreateFrameEx(CFrameAdd& add) override;
  // Fetches the frame's thumbnail from the service into the thumbnail
  // cache; ThumbnailImageSet. A transport failure is 1101, a refusal of the
  // service its own code and message; the temporary file never stays.
  void UpdateFrameThumbnailEx(ULONG loopId, ULONG frameId) override;
  // The frame with its images and comments; FrameRemoved. A failure is
  // logged and swallowed.
  void RemoveFrameEx(ULONG loopId, ULONG frameId) override;
  // Stores a comment whose LOOP_ID and FRAME_ID are the service's;
  // NotifyCommentAdded. A failure is logged and swallowed.
  void CreateCommentEx(CCommentItem& comment, bool notify) override;
  // CommentRemoved. A failure is logged and swallowed.
  void RemoveCommentEx(ULONG loopId, ULONG frameId, ULONG commentId) override;
  // Stores a member whose LOOP_ID is the service's; NotifySubscriberAdded.
  // A failure is logged and swallowed.
  void CreateSubscriberEx(CSubscriber& member) override;
  // SubscriberRemoved. A failure is logged and swallowed.
  void RemoveSubscriberEx(ULONG loopId, ULONG memberId) override;

  // The removals that the service's word and the undo of a failed creation
  // share: the item goes from the store with replication off, then its
  // removal event is posted (a frame's with its loop's now-playing flag as
  // stored before). The store's CServiceException passes, and nothing is
  // posted then.
  static void RemoveFrameAndPost(ULONG loopId, ULONG frameId);
  static void RemoveCommentAndPost(ULONG loopId, ULONG frameId, ULONG commentId);

 private:
  // The loop's row, or null (logged by the store) when it is not stored.
  std::shared_ptr<CLoopItem> LoadLoop(ULONG loopId);
  // Downloads the frame's thumbnail into a temporary file and puts it into
  // the thumbnail cache; the file is gone afterwards, whatever happened.
  void FetchThumbnailIntoCache(ULONG loopId, ULONG frameId);

  const std::shared_ptr<CSessionPolicy> m_spSession;
  CLoopManagerImpl m_loops;
  CFrameManagerImpl m_frames;
  CCommentLogImpl m_comments;
  CSubscriptionListImpl m_members;
};

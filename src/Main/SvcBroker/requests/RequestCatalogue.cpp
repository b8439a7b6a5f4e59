/*
 * Builds the replication requests and the notification tasks by binding ids, paths or item copies
 * into the closures of their parts. Nothing is carried out here: the components arrive as
 * arguments when Execute runs a part, so a closure must own what it will use by then. A user's
 * change comes back as a KeyedRequest, a notification task as a bare request without a key. Where
 * the remote and the local part share an item, the local part stores it as the remote part left
 * it.
 */
#include "requests/RequestCatalogue.h"

#include <utility>

#include "requests/RequestKeys.h"

namespace {

template <class Request>
KeyedRequest Keyed(std::string key, std::shared_ptr<Request> request) {
  return {std::move(key), std::move(request)};
}

// A notification task that only changes the local store.
template <class Local>
std::shared_ptr<CReplicationRequest> LocalTask(LocalPart_t<Local> local) {
  // With no remote part, Execute marks the remote step done at once and goes on to the local one.
  // A local part that keeps throwing gives ReplicationRetry twice and ReplicationDone the third
  // time, without reaching the failure part, so NoFailurePart loses nothing.
  return MakeReplicationRequest(NoRemotePart(), NoStashPart(), std::move(local), NoFailurePart());
}

// A notification task that fetches a loop's information into `loop` and
// stores it with `local`.
template <class Local>
std::shared_ptr<CReplicationRequest> FetchLoopTask(ULONG serverLoopId, const std::shared_ptr<CLoopItem>& loop,
                                                   LocalPart_t<Local> local) {
  // `local` must work on the same CLoopItem as `loop`, which is how the fetched data reaches it. A
  // failed fetch keeps the local part from running; a failed local part is run again on the loop
  // already fetched, without a second GetLoopInfo.
  return MakeReplicationRequest(
      RemotePart([serverLoopId, loop](IRemoteReplicator& remote) { remote.GetLoopInfo(serverLoopId, *loop); }),
      NoStashPart(), std::move(local), NoFailurePart());
}

// Deleting an own loop and leaving one differ only in what the service is
// asked and what the stash keeps.
auto RemoveLoopRemote(ULONG serverLoopId, bool ownLoop) {
  // The flag is tested when the part runs. Two separate lambdas would have two types, and a
  // function returning auto can have just one.
  return RemotePart([serverLoopId, ownLoop](IRemoteReplicator& remote) {
    if (ownLoop) {
      remote.RemoveLoopEx(serverLoopId);
    } else {
      remote.DeleteSubscription(serverLoopId);
    }
  });
}

// Needs the same flag as RemoveLoopRemote, so that the operation kept is the one that would have
// been sent.
auto RemoveLoopStash(ULONG serverLoopId, bool ownLoop) {
  return StashPart([serverLoopId, ownLoop](IRequestStash& stash) {
    if (ownLoop) {
      stash.RemoveLoop(serverLoopId);
    } else {
      stash.RemoveLoopSubscription(serverLoopId);
    }
  });
}

// The kinds that bind nothing but a pair of ids, the same two in their
// remote, stash and failure parts; each differs only in its operations.
using RemoteByIds = void (IRemoteReplicator::*)(ULONG, ULONG);
using StashByIds = void (IRequestStash::*)(ULONG, ULONG);
using FailureByIds = void (IFailureHandler::*)(ULONG, ULONG, const std::string&, bool);

// Binds three member functions to one pair of ids, copied into the closures. Both ids are ULONG,
// so the compiler does not notice a swapped pair: for loop 7 and frame 31, RemoveFrameByServerIds
// leads to RemoveFrameEx(7, 31), RemoveFrame(7, 31) and RemoveFrameFailed(7, 31, reason,
// onServer).
KeyedRequest ByIds(std::string key, ULONG first, ULONG second, RemoteByIds remote, StashByIds stash,
                   FailureByIds failure) {
  return Keyed(std::move(key),
               MakeReplicationRequest(
                   RemotePart([=](IRemoteReplicator& component) { (component.*remote)(first, second); }),
                   StashPart([=](IRequestStash& component) { (component.*stash)(first, second); }), NoLocalPart(),
                   FailurePart([=](IFailureHandler& component, const std::string& reason, bool onServer) {
                     (component.*failure)(first, second, reason, onServer);
                   })));
}

// The removals, live or restored from the stash: they differ only in their
// key, and both send the service's ids.
KeyedRequest RemoveFrameByServerIds(std::string key, ULONG serverLoopId, ULONG serverFrameId) {
  return ByIds(std::move(key), serverLoopId, serverFrameId, &IRemoteReplicator::RemoveFrameEx,
               &IRequestStash::RemoveFrame, &IFailureHandler::RemoveFrameFailed);
}

// The key is taken ready-made, because the live removal builds it from `commentId` and the
// restored one from `serverCommentId`.
KeyedRequest RemoveCommentByServerIds(std::string key, ULONG serverLoopId, ULONG serverCommentId) {
  return ByIds(std::move(key), serverLoopId, serverCommentId, &IRemoteReplicator::RemoveCommentEx,
               &IRequestStash::RemoveComment, &IFailureHandler::RemoveCommentFailed);
}

KeyedRequest RemoveSubscriberByServerIds(std::string key, ULONG serverLoopId, ULONG serverMemberId) {
  return ByIds(std::move(key), serverLoopId, serverMemberId, &IRemoteReplicator::RemoveSubscriberEx,
               &IRequestStash::RemoveSubscriber, &IFailureHandler::RemoveSubscriberFailed);
}

// An image of a frame sent from the cache file at `path`.
using RemoteImage = void (IRemoteReplicator::*)(ULONG, ULONG, const std::string&);

// The stash part is given the two ids without the path. `path` is a reference, but [=] copies the
// string it refers to, so the caller's string may end before the request runs.
KeyedRequest ImageUpload(std::string key, ULONG loopId, ULONG frameId, const std::string& path, RemoteImage remote,
                         StashByIds stash, FailureByIds failure) {
  return Keyed(std::move(key),
               MakeReplicationRequest(
                   RemotePart([=](IRemoteReplicator& component) { (component.*remote)(loopId, frameId, path); }),
                   StashPart([=](IRequestStash& component) { (component.*stash)(loopId, frameId); }), NoLocalPart(),
                   FailurePart([=](IFailureHandler& component, const std::string& reason, bool onServer) {
                     (component.*failure)(loopId, frameId, reason, onServer);
                   })));
}

// A task on the row of a photo added earlier in the same answer, run after
// that add: nothing when the add stored no row (or, with `storedOnly`, when
// the row was stored by the add itself).
std::shared_ptr<CReplicationRequest> OnAddedFrameRow(std::shared_ptr<const CFrameAdd> add, bool storedOnly,
                                                     void (ILocalReplicator::*operation)(ULONG, ULONG)) {
  // The add is shared, not copied, and its fields are read when the task runs. When the task is
  // built the earlier add may not have run yet, so LOCAL_ID and wasStored read then could be out
  // of date.
  return LocalTask(LocalPart([add = std::move(add), storedOnly, operation](ILocalReplicator& local) {
    // Returning without a throw ends the task as done. With LOCAL_ID 0 both kinds of task stop
    // here; with LOCAL_ID 12 and wasStored false, a `storedOnly` task stops, while one without it
    // goes on to operate on row 12.
    if (add->frame.LOCAL_ID == 0 || (storedOnly && !add->wasStored)) return;
    (local.*operation)(add->frame.LOOP_ID, add->frame.LOCAL_ID);
  }));
}

}  // namespace

KeyedRequest CreateLoopRequest(const CLoopItem& loop) {
  // A copy of its own, because the request runs later, when the caller's loop may have changed or
  // gone.
  auto item = SharedCopy(loop);
  // Taken before the remote part can touch the item, so the key and the stash part keep the id the
  // loop had when the request was built.
  const ULONG loopId = item->LOCAL_ID;
  return Keyed(
      CreateLoopKey(loopId),
      MakeReplicationRequest(RemotePart([item](IRemoteReplicator& remote) { remote.CreateLoopEx(*item); }),
                             StashPart([loopId](IRequestStash& stash) { stash.CreateLoop(loopId); }),
                             LocalPart([item](ILocalReplicator& local) { local.UpdateLoop(*item); }),
                             FailurePart([item](IFailureHandler& failure, const std::string& reason, bool onServer) {
                               failure.CreateLoopFailed(*item, reason, onServer);
                             })));
}

// Unlike a creation, an update has no local part: once the remote part has run, nothing is left to
// store. The whole item stays bound for UpdateLoopFailed.
KeyedRequest UpdateLoopRequest(const CLoopItem& loop) {
  auto item = SharedCopy(loop);
  const ULONG loopId = item->LOCAL_ID;
  return Keyed(
      UpdateLoopKey(loopId),
      MakeReplicationRequest(RemotePart([item](IRemoteReplicator& remote) { remote.UpdateLoopEx(*item); }),
                             StashPart([loopId](IRequestStash& stash) { stash.UpdateLoop(loopId); }), NoLocalPart(),
                             FailurePart([item](IFailureHandler& failure, const std::string& reason, bool onServer) {
                               failure.UpdateLoopFailed(*item, reason, onServer);
                             })));
}

// `loopId` goes into the key alone, while the parts work with `serverLoopId`. With no failure
// part, a refusal ends the request as ReplicationFailed and nobody is told;
// RestoredRemoveLoopRequest does bind one.
KeyedRequest RemoveLoopRequest(ULONG loopId, ULONG serverLoopId, bool ownLoop) {
  return Keyed(RemoveLoopKey(loopId), MakeReplicationRequest(RemoveLoopRemote(serverLoopId, ownLoop),
                                                             RemoveLoopStash(serverLoopId, ownLoop), NoLocalPart()));
}

// Nothing is stashed, so an invitation still queued at shutdown is lost. A refusal passes on the
// loop's id without the invitation.
KeyedRequest SendInvitationRequest(ULONG loopId, const CInvitation& invitation) {
  auto copy = std::make_shared<const CInvitation>(invitation);
  return Keyed(UnkeyedRequestKey(),
               MakeReplicationRequest(
                   RemotePart([loopId, copy](IRemoteReplicator& remote) { remote.SendInvitationEx(loopId, *copy); }),
                   NoStashPart(), NoLocalPart(),
                   FailurePart([loopId](IFailureHandler& failure, const std::string& reason, bool onServer) {
                     failure.SendInvitationFailed(loopId, reason, onServer);
                   })));
}

KeyedRequest SubscribeLoopRequest(const std::string& ticket) {
  return Keyed(
      SubscribeLoopKey(ticket),
      MakeReplicationRequest(RemotePart([ticket](IRemoteReplicator& remote) { remote.SubscribeLoop(ticket); }),
                             StashPart([ticket](IRequestStash& stash) { stash.SubscribeLoop(ticket); }), NoLocalPart(),
                             FailurePart([ticket](IFailureHandler& failure, const std::string& reason, bool onServer) {
                               failure.SubscribeLoopFailed(ticket, reason, onServer);
                             })));
}

// The thumbnail's path is bound to the remote part alone; the stash part gets the two ids without
// it. Once the remote part has run, UpdateFrame stores the shared item, with whatever
// CreateFrameEx wrote into it.
KeyedRequest CreateFrameRequest(const CFrameItem& frame, const std::string& thumbnailPath) {
  auto item = SharedCopy(frame);
  const ULONG loopId = item->LOOP_ID;
  const ULONG frameId = item->LOCAL_ID;
  return Keyed(
      CreateFrameKey(loopId, frameId),
      MakeReplicationRequest(
          RemotePart([item, thumbnailPath](IRemoteReplicator& remote) { remote.CreateFrameEx(*item, thumbnailPath); }),
          StashPart([loopId, frameId](IRequestStash& stash) { stash.CreateFrame(loopId, frameId); }),
          LocalPart([item](ILocalReplicator& local) { local.UpdateFrame(*item); }),
          FailurePart([item](IFailureHandler& failure, const std::string& reason, bool onServer) {
            failure.CreateFrameFailed(*item, reason, onServer);
          })));
}

// The three operations must be of the same image kind. Those of SetThumbnailImageRequest have the
// same signatures, so a mix of the two would compile and send one image while stashing or
// reporting the other.
KeyedRequest SetFrameImageRequest(ULONG loopId, ULONG frameId, const std::string& imagePath) {
  return ImageUpload(SetFrameImageKey(loopId, frameId), loopId, frameId, imagePath, &IRemoteReplicator::SetFrameImageEx,
                     &IRequestStash::SetFrameImage, &IFailureHandler::SetFrameImageFailed);
}

KeyedRequest UpdateFrameRequest(const CFrameItem& frame) {
  auto item = SharedCopy(frame);
  const ULONG loopId = item->LOOP_ID;
  const ULONG frameId = item->LOCAL_ID;
  return Keyed(
      UpdateFrameKey(loopId, frameId),
      MakeReplicationRequest(RemotePart([item](IRemoteReplicator& remote) { remote.UpdateFrameEx(*item); }),
                             StashPart([loopId, frameId](IRequestStash& stash) { stash.UpdateFrame(loopId, frameId); }),
                             NoLocalPart(),
                             FailurePart([item](IFailureHandler& failure, const std::string& reason, bool onServer) {
                               failure.UpdateFrameFailed(*item, reason, onServer);
                             })));
}

// Four ids of one type, so their order matters: RemoveFrameRequest(3, 8, 701, 915) makes its key
// from 3 and 8 and asks the service to remove frame 915 of loop 701.
KeyedRequest RemoveFrameRequest(ULONG loopId, ULONG frameId, ULONG serverLoopId, ULONG serverFrameId) {
  return RemoveFrameByServerIds(RemoveFrameKey(loopId, frameId), serverLoopId, serverFrameId);
}

KeyedRequest SetThumbnailImageRequest(ULONG loopId, ULONG frameId, const std::string& thumbnailPath) {
  return ImageUpload(SetThumbnailImageKey(loopId, frameId), loopId, frameId, thumbnailPath,
                     &IRemoteReplicator::SetThumbnailImageEx, &IRequestStash::SetThumbnailImage,
                     &IFailureHandler::SetThumbnailImageFailed);
}

KeyedRequest IncrementViewCountRequest(ULONG loopId, ULONG frameId, ULONG viewCount) {
  // One shared cell for both parts. A ULONG captured by value would be a separate constant in each
  // closure, so the local part could not see a count that the remote part had changed.
  auto views = std::make_shared<ULONG>(viewCount);
  return Keyed(UnkeyedRequestKey(),
               MakeReplicationRequest(
                   RemotePart([loopId, frameId, views](IRemoteReplicator& remote) {
                     remote.IncrementViewCount(loopId, frameId, *views);
                   }),
                   NoStashPart(), LocalPart([loopId, frameId, views](ILocalReplicator& local) {
                     local.IncrementViewCount(loopId, frameId, *views);
                   }),
                   FailurePart([loopId, frameId](IFailureHandler& failure, const std::string& reason, bool onServer) {
                     failure.IncrementViewCount(loopId, frameId, reason, onServer);
                   })));
}

// The key is made of the loop, frame and comment ids, the stash entry of the loop and comment ids
// alone.
KeyedRequest CreateCommentRequest(const CCommentItem& comment) {
  auto item = SharedCopy(comment);
  const ULONG loopId = item->LOOP_ID;
  const ULONG commentId = item->LOCAL_ID;
  return Keyed(CreateCommentKey(loopId, item->FRAME_ID, commentId),
               MakeReplicationRequest(
                   RemotePart([item](IRemoteReplicator& remote) { remote.CreateCommentEx(*item); }),
                   StashPart([loopId, commentId](IRequestStash& stash) { stash.CreateComment(loopId, commentId); }),
                   LocalPart([item](ILocalReplicator& local) { local.UpdateCommentEx(*item); }),
                   FailurePart([item](IFailureHandler& failure, const std::string& reason, bool onServer) {
                     failure.CreateCommentFailed(*item, reason, onServer);
                   })));
}

KeyedRequest RemoveCommentRequest(ULONG commentId, ULONG serverLoopId, ULONG serverCommentId) {
  return RemoveCommentByServerIds(RemoveCommentKey(commentId), serverLoopId, serverCommentId);
}

KeyedRequest RemoveSubscriberRequest(ULONG loopId, ULONG memberId, ULONG serverLoopId, ULONG serverMemberId) {
  return RemoveSubscriberByServerIds(RemoveSubscriberKey(loopId, memberId), serverLoopId, serverMemberId);
}

// The remote part stands alone: a refusal does not reach the failure handler, and a profile still
// queued at shutdown is not kept.
KeyedRequest SetUserProfileRequest(const CUserProfile& profile) {
  auto copy = SharedCopy(profile);
  return Keyed(
      SetUserProfileKey(),
      MakeReplicationRequest(RemotePart([copy](IRemoteReplicator& remote) { remote.SetUserProfileEx(*copy); })));
}

KeyedRequest ReportAbuseRequest(ULONG serverLoopId, ULONG serverFrameId, const CAbuseReport& report) {
  auto copy = std::make_shared<const CAbuseReport>(report);
  return Keyed(ReportAbuseKey(),
               MakeReplicationRequest(RemotePart([serverLoopId, serverFrameId, copy](IRemoteReplicator& remote) {
                 remote.ReportAbuseEx(serverLoopId, serverFrameId, *copy);
               })));
}

// RemoveLoopStash keeps the service's id and no local one, so the key is built from that id. The
// stash part is bound anew, so that a second shutdown before the removal is sent keeps it again.
KeyedRequest RestoredRemoveLoopRequest(ULONG serverLoopId, bool ownLoop) {
  return Keyed(RestoredRemoveLoopKey(serverLoopId),
               MakeReplicationRequest(
                   RemoveLoopRemote(serverLoopId, ownLoop), RemoveLoopStash(serverLoopId, ownLoop), NoLocalPart(),
                   FailurePart([serverLoopId](IFailureHandler& failure, const std::string& reason, bool onServer) {
                     failure.RemoveLoopFailed(serverLoopId, reason, onServer);
                   })));
}

KeyedRequest RestoredRemoveFrameRequest(ULONG serverLoopId, ULONG serverFrameId) {
  return RemoveFrameByServerIds(RestoredRemoveFrameKey(serverLoopId, serverFrameId), serverLoopId, serverFrameId);
}

KeyedRequest RestoredRemoveCommentRequest(ULONG serverLoopId, ULONG serverCommentId) {
  return RemoveCommentByServerIds(RestoredRemoveCommentKey(serverCommentId), serverLoopId, serverCommentId);
}

KeyedRequest RestoredRemoveSubscriberRequest(ULONG serverLoopId, ULONG serverMemberId) {
  return RemoveSubscriberByServerIds(RestoredRemoveSubscriberKey(serverLoopId, serverMemberId), serverLoopId,
                                     serverMemberId);
}

// The item starts as the loop passed in and is replaced by the fetch; if that fails, no loop is
// created. CreateLoopEx gets it just as fetched, whereas LoopInfoTask first puts two fields back.
std::shared_ptr<CReplicationRequest> SubscriptionAddedTask(ULONG serverLoopId, const CLoopItem& loop) {
  auto item = SharedCopy(loop);
  return FetchLoopTask(serverLoopId, item, LocalPart([item](ILocalReplicator& local) { local.CreateLoopEx(*item); }));
}

std::shared_ptr<CReplicationRequest> SubscriptionRemovedTask(ULONG loopId) {
  return LocalTask(LocalPart([loopId](ILocalReplicator& local) { local.RemoveLoopEx(loopId); }));
}

std::shared_ptr<CReplicationRequest> LoopUpdatedTask(const CLoopItem& loop) {
  auto item = SharedCopy(loop);
  return LocalTask(LocalPart([item](ILocalReplicator& local) { local.UpdateLoop(*item); }));
}

std::shared_ptr<CReplicationRequest> LoopInfoTask(ULONG serverLoopId, const CLoopItem& loop) {
  auto item = SharedCopy(loop);
  // The fetched copy replaces the whole item, and the service's copy cannot
  // say how this user holds the loop: a joined loop must not become an own
  // one, which the user could then delete for every member.
  const ULONG loopId = loop.LOCAL_ID;
  const SHORT loopType = loop.LOOP_TYPE;
  return FetchLoopTask(serverLoopId, item, LocalPart([item, loopId, loopType](ILocalReplicator& local) {
                         // Has to follow the fetch, hence its place inside the local part. For a
                         // loop with LOCAL_ID 4, UpdateLoop gets 4 again and not the id in the
                         // fetched copy. A repeated round sets the same values once more.
                         item->LOCAL_ID = loopId;
                         item->LOOP_TYPE = loopType;
                         local.UpdateLoop(*item);
                       }));
}

// Takes the caller's object instead of a copy: CreateFrameEx works on the CFrameAdd that
// AddedFrameThumbnailTask and AddedFrameRemovedTask read, so this task has to run before them.
std::shared_ptr<CReplicationRequest> FrameAddedTask(const std::shared_ptr<CFrameAdd>& add) {
  return LocalTask(LocalPart([add](ILocalReplicator& local) { local.CreateFrameEx(*add); }));
}

std::shared_ptr<CReplicationRequest> FrameUpdatedTask(const CFrameItem& frame) {
  auto item = SharedCopy(frame);
  return LocalTask(LocalPart([item](ILocalReplicator& local) { local.UpdateFrame(*item); }));
}

// For a frame whose ids are known when the task is built; a frame added in the same answer needs
// AddedFrameThumbnailTask, which reads the ids when it runs.
std::shared_ptr<CReplicationRequest> FrameThumbnailTask(ULONG loopId, ULONG frameId) {
  return LocalTask(
      LocalPart([loopId, frameId](ILocalReplicator& local) { local.UpdateFrameThumbnailEx(loopId, frameId); }));
}

// Acts when the add itself stored the row (wasStored is true) and skips the row otherwise.
std::shared_ptr<CReplicationRequest> AddedFrameThumbnailTask(const std::shared_ptr<const CFrameAdd>& add) {
  return OnAddedFrameRow(add, /*storedOnly=*/true, &ILocalReplicator::UpdateFrameThumbnailEx);
}

// The removal applies whether or not the add itself stored the row, so wasStored is not asked; a
// LOCAL_ID of 0 still means there is nothing to remove.
std::shared_ptr<CReplicationRequest> AddedFrameRemovedTask(const std::shared_ptr<const CFrameAdd>& add) {
  return OnAddedFrameRow(add, /*storedOnly=*/false, &ILocalReplicator::RemoveFrameEx);
}

std::shared_ptr<CReplicationRequest> FrameRemovedTask(ULONG loopId, ULONG frameId) {
  return LocalTask(LocalPart([loopId, frameId](ILocalReplicator& local) { local.RemoveFrameEx(loopId, frameId); }));
}

std::shared_ptr<CReplicationRequest> CommentAddedTask(const CCommentItem& comment, bool notify) {
  auto item = SharedCopy(comment);
  return LocalTask(LocalPart([item, notify](ILocalReplicator& local) { local.CreateCommentEx(*item, notify); }));
}

// RemoveCommentEx takes loop, frame and comment in this order; all three are ULONG, so a swap
// would compile.
std::shared_ptr<CReplicationRequest> CommentRemovedTask(ULONG loopId, ULONG frameId, ULONG commentId) {
  return LocalTask(LocalPart(
      [loopId, frameId, commentId](ILocalReplicator& local) { local.RemoveCommentEx(loopId, frameId, commentId); }));
}

std::shared_ptr<CReplicationRequest> SubscriberAddedTask(const CSubscriber& member) {
  auto item = SharedCopy(member);
  return LocalTask(LocalPart([item](ILocalReplicator& local) { local.CreateSubscriberEx(*item); }));
}

// Works on the local store alone; RemoveSubscriberRequest is the one that asks the service.
std::shared_ptr<CReplicationRequest> SubscriberRemovedTask(ULONG loopId, ULONG memberId) {
  return LocalTask(
      LocalPart([loopId, memberId](ILocalReplicator& local) { local.RemoveSubscriberEx(loopId, memberId); }));
}

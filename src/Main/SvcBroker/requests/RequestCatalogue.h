// The catalogue of replication requests: for every kind of change, the key it
// is queued under and the four parts it binds. The stores build their
// requests here, the stash rebuilds its rows here and the notification poll
// builds its tasks here, so each binding exists once.
//
// A request that concerns a whole item holds one copy of it, made here and
// shared by its remote, local and failure parts: the remote part writes the
// service's answer into it, the local part stores that answer. The caller's
// item is never touched. Ids are local ids unless named "server" (the item's
// own id column, read before the local rows were deleted).
//
// Plain functions: any thread. The requests they return go to one thread at
// a time (CReplicationRequest).
#pragma once

#include <memory>
#include <string>

#include "model/AbuseReport.h"
#include "model/CommentItem.h"
#include "model/FrameItem.h"
#include "model/Invitation.h"
#include "model/LoopItem.h"
#include "model/Subscriber.h"
#include "model/UserProfile.h"
#include "requests/ReplicationRequest.h"
#include "win32/WinTypes.h"

// A request and the key to queue it under (IReplicationQueue::AddRequest).
struct KeyedRequest {
  std::string key;
  std::shared_ptr<CReplicationRequest> request;
};

// Loops.
KeyedRequest CreateLoopRequest(const CLoopItem& loop);
KeyedRequest UpdateLoopRequest(const CLoopItem& loop);
// Deleting a loop: the user's own (LOOP_TYPE 1, `ownLoop`) is removed on the
// server, any other is left. A refusal is not reported: the loop is gone
// locally already.
KeyedRequest RemoveLoopRequest(ULONG loopId, ULONG serverLoopId, bool ownLoop);
KeyedRequest SendInvitationRequest(ULONG loopId, const CInvitation& invitation);
KeyedRequest SubscribeLoopRequest(const std::string& ticket);

// Frames. The paths are those the caches report for the stored images.
KeyedRequest CreateFrameRequest(const CFrameItem& frame, const std::string& thumbnailPath);
KeyedRequest SetFrameImageRequest(ULONG loopId, ULONG frameId, const std::string& imagePath);
KeyedRequest UpdateFrameRequest(const CFrameItem& frame);
KeyedRequest RemoveFrameRequest(ULONG loopId, ULONG frameId, ULONG serverLoopId, ULONG serverFrameId);
KeyedRequest SetThumbnailImageRequest(ULONG loopId, ULONG frameId, const std::string& thumbnailPath);
// The remote part reads the new count into a cell that the local part
// stores; the cell starts at `viewCount`, the count stored now.
KeyedRequest IncrementViewCountRequest(ULONG loopId, ULONG frameId, ULONG viewCount = 0);

// Comments and members.
KeyedRequest CreateCommentRequest(const CCommentItem& comment);
KeyedRequest RemoveCommentRequest(ULONG commentId, ULONG serverLoopId, ULONG serverCommentId);
KeyedRequest RemoveSubscriberRequest(ULONG loopId, ULONG memberId, ULONG serverLoopId, ULONG serverMemberId);

// The user: sent, never stashed, stored or reported.
KeyedRequest SetUserProfileRequest(const CUserProfile& profile);
KeyedRequest ReportAbuseRequest(ULONG serverLoopId, ULONG serverFrameId, const CAbuseReport& report);

// Requests rebuilt from the stash where they differ from the live ones. A
// stash row of a removal keeps only the server ids, which then make the key
// too; a rebuilt loop removal reports its failure. Every other kind is
// rebuilt with the live function from the reloaded item.
KeyedRequest RestoredRemoveLoopRequest(ULONG serverLoopId, bool ownLoop);
KeyedRequest RestoredRemoveFrameRequest(ULONG serverLoopId, ULONG serverFrameId);
KeyedRequest RestoredRemoveCommentRequest(ULONG serverLoopId, ULONG serverCommentId);
KeyedRequest RestoredRemoveSubscriberRequest(ULONG serverLoopId, ULONG serverMemberId);

// Notification tasks: run at once by the poll, never queued, so they have no
// key; nothing is stashed or reported. Items come as the poll decoded them
// (parent ids are server ids where the local operation translates them).
// A loop that is new here: its information is fetched, then it is stored.
std::shared_ptr<CReplicationRequest> SubscriptionAddedTask(ULONG serverLoopId, const CLoopItem& loop);
std::shared_ptr<CReplicationRequest> SubscriptionRemovedTask(ULONG loopId);
// Loop information that came with the notification, or an ownership change
// whose information the poll fetched already.
std::shared_ptr<CReplicationRequest> LoopUpdatedTask(const CLoopItem& loop);
// Loop information that must be fetched first; the stored loop `loop` keeps
// its local id and its LOOP_TYPE over the fetched copy.
std::shared_ptr<CReplicationRequest> LoopInfoTask(ULONG serverLoopId, const CLoopItem& loop);
// An added photo, stored once (CFrameAdd); the poll may still change `add`
// until the task runs, which fills in what it found.
std::shared_ptr<CReplicationRequest> FrameAddedTask(const std::shared_ptr<CFrameAdd>& add);
std::shared_ptr<CReplicationRequest> FrameUpdatedTask(const CFrameItem& frame);
std::shared_ptr<CReplicationRequest> FrameThumbnailTask(ULONG loopId, ULONG frameId);
// A new thumbnail of a photo added earlier in the same answer, run after
// that add: fetched only when the add found the photo stored already; a
// photo stored now brings its thumbnail with it.
std::shared_ptr<CReplicationRequest> AddedFrameThumbnailTask(const std::shared_ptr<const CFrameAdd>& add);
// The removal of a photo added earlier in the same answer, run after that
// add on the row it stored or found.
std::shared_ptr<CReplicationRequest> AddedFrameRemovedTask(const std::shared_ptr<const CFrameAdd>& add);
std::shared_ptr<CReplicationRequest> FrameRemovedTask(ULONG loopId, ULONG frameId);
std::shared_ptr<CReplicationRequest> CommentAddedTask(const CCommentItem& comment, bool notify);
std::shared_ptr<CReplicationRequest> CommentRemovedTask(ULONG loopId, ULONG frameId, ULONG commentId);
std::shared_ptr<CReplicationRequest> SubscriberAddedTask(const CSubscriber& member);
std::shared_ptr<CReplicationRequest> SubscriberRemovedTask(ULONG loopId, ULONG memberId);

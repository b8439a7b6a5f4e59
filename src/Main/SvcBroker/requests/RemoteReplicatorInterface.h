// IRemoteReplicator: the server side of the replication requests, as the
// request catalogue binds it. Each operation sends one change (or fetches one
// loop) through the REST client and writes what the service answers back
// into the item it was given, for the request's local part to store. Ids
// named "server" are the service's own; the others are local ids that the
// implementation translates.
//
// The replication layer's CRemoteReplicator implements it over CServerProxy
// and the store look-ups. Requests, and the stores that build them, see only
// this interface, so they never depend on the replicators that write through
// the stores.
//
// Replication thread only, with the server proxy connected. Failures are
// thrown as they come (CServiceException, CHttpException, the session
// exceptions); the request's Execute turns them into a status.
#pragma once

#include <string>

#include "model/AbuseReport.h"
#include "model/CommentItem.h"
#include "model/FrameItem.h"
#include "model/Invitation.h"
#include "model/LoopItem.h"
#include "model/UserProfile.h"
#include "win32/WinTypes.h"

class IRemoteReplicator {
 public:
  virtual ~IRemoteReplicator() = default;

  // Loops. CreateLoopEx and GetLoopInfo fill `loop` with the service's copy.
  virtual void CreateLoopEx(CLoopItem& loop) = 0;
  virtual void UpdateLoopEx(const CLoopItem& loop) = 0;
  virtual void RemoveLoopEx(ULONG serverLoopId) = 0;
  virtual void DeleteSubscription(ULONG serverLoopId) = 0;
  virtual void SubscribeLoop(const std::string& ticket) = 0;
  virtual void SendInvitationEx(ULONG loopId, const CInvitation& invitation) = 0;
  virtual void GetLoopInfo(ULONG serverLoopId, CLoopItem& loop) = 0;

  // Frames. CreateFrameEx fills `frame` with the service's copy; the paths
  // name image files in the caches.
  virtual void CreateFrameEx(CFrameItem& frame, const std::string& thumbnailPath) = 0;
  virtual void UpdateFrameEx(const CFrameItem& frame) = 0;
  virtual void RemoveFrameEx(ULONG serverLoopId, ULONG serverFrameId) = 0;
  virtual void SetThumbnailImageEx(ULONG loopId, ULONG frameId, const std::string& thumbnailPath) = 0;
  virtual void SetFrameImageEx(ULONG loopId, ULONG frameId, const std::string& imagePath) = 0;
  // Writes the view count the service now holds into `views`.
  virtual void IncrementViewCount(ULONG loopId, ULONG frameId, ULONG& views) = 0;

  // Comments and members. CreateCommentEx fills `comment` with the service's
  // copy.
  virtual void CreateCommentEx(CCommentItem& comment) = 0;
  virtual void RemoveCommentEx(ULONG serverLoopId, ULONG serverCommentId) = 0;
  virtual void RemoveSubscriberEx(ULONG serverLoopId, ULONG serverMemberId) = 0;

  // The user.
  virtual void SetUserProfileEx(const CUserProfile& profile) = 0;
  virtual void ReportAbuseEx(ULONG serverLoopId, ULONG serverFrameId, const CAbuseReport& report) = 0;
};

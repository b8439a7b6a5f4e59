// IFailureHandler: what a request does when it fails for good, as the
// request catalogue binds it. Each operation tells the user what could not be
// done, and the three creations (loop, frame, comment) also undo the local
// change the service never got. `reason` is the text for the user;
// `onServer` is true when the server side failed and false when storing the
// service's answer locally failed.
//
// The replication layer's CFailureHandler implements it; requests see only
// this interface.
//
// Replication thread only. A request guards every call: whatever an
// operation throws is logged and dropped.
#pragma once

#include <string>

#include "model/CommentItem.h"
#include "model/FrameItem.h"
#include "model/LoopItem.h"
#include "win32/WinTypes.h"

class IFailureHandler {
 public:
  virtual ~IFailureHandler() = default;

  virtual void CreateLoopFailed(const CLoopItem& loop, const std::string& reason, bool onServer) = 0;
  virtual void UpdateLoopFailed(const CLoopItem& loop, const std::string& reason, bool onServer) = 0;
  // Only requests rebuilt from the stash report a failed loop removal.
  virtual void RemoveLoopFailed(ULONG serverLoopId, const std::string& reason, bool onServer) = 0;
  virtual void SendInvitationFailed(ULONG loopId, const std::string& reason, bool onServer) = 0;
  virtual void SubscribeLoopFailed(const std::string& ticket, const std::string& reason, bool onServer) = 0;

  virtual void CreateFrameFailed(const CFrameItem& frame, const std::string& reason, bool onServer) = 0;
  virtual void UpdateFrameFailed(const CFrameItem& frame, const std::string& reason, bool onServer) = 0;
  virtual void SetThumbnailImageFailed(ULONG loopId, ULONG frameId, const std::string& reason, bool onServer) = 0;
  virtual void SetFrameImageFailed(ULONG loopId, ULONG frameId, const std::string& reason, bool onServer) = 0;
  virtual void RemoveFrameFailed(ULONG serverLoopId, ULONG serverFrameId, const std::string& reason, bool onServer) = 0;
  // A view that could not be counted is not worth a message: implementations
  // do nothing here.
  virtual void IncrementViewCount(ULONG loopId, ULONG frameId, const std::string& reason, bool onServer) = 0;

  virtual void CreateCommentFailed(const CCommentItem& comment, const std::string& reason, bool onServer) = 0;
  virtual void RemoveCommentFailed(ULONG serverLoopId, ULONG serverCommentId, const std::string& reason,
                                   bool onServer) = 0;
  virtual void RemoveSubscriberFailed(ULONG serverLoopId, ULONG serverMemberId, const std::string& reason,
                                      bool onServer) = 0;
};

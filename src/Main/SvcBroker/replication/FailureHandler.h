// CFailureHandler: what the replication thread does with a request that
// failed for good. It tells the user what could not be done, as a
// SystemMessage to every client, and for the three creations (loop, frame,
// comment) undoes the local change the service never got: the item goes
// from the store, its event tells the clients, and the requests queued
// behind it that would only fail in turn are dropped. The reason the service
// gave and the item's caption are inserted into the messages as they stand,
// never read as formats.
//
// The messages and events are posted to the main thread (PostToMainThread),
// never fired here. Store writes are made with replication off: an undo must
// never queue a request of its own.
//
// Replication thread only, one request at a time. A request guards every
// call; besides that, the undos swallow the store's failures (the user has
// been told already, and what was undone stays undone).
#pragma once

#include <string>

#include "requests/FailureHandlerInterface.h"
#include "stores/LoopManagerImpl.h"
#include "win32/WinTypes.h"

class CReplicaManager;

class CFailureHandler final : public IFailureHandler {
 public:
  // Where a failed creation's dependants are dropped from. Not owned: the
  // manager makes the handler and outlives every request that holds it.
  // Null: nothing is dropped, the rest of each undo still runs.
  explicit CFailureHandler(CReplicaManager* replicaManager = nullptr);
  CFailureHandler(const CFailureHandler&) = delete;
  CFailureHandler& operator=(const CFailureHandler&) = delete;

  // Posts a SystemMessage with `text` to the main thread, which fires it to
  // every client. Dropped when no poster is installed.
  static void NotifyUser(const std::string& text);

  // IFailureHandler
  void CreateLoopFailed(const CLoopItem& loop, const std::string& reason, bool onServer) override;
  void UpdateLoopFailed(const CLoopItem& loop, const std::string& reason, bool onServer) override;
  void RemoveLoopFailed(ULONG serverLoopId, const std::string& reason, bool onServer) override;
  void SendInvitationFailed(ULONG loopId, const std::string& reason, bool onServer) override;
  void SubscribeLoopFailed(const std::string& ticket, const std::string& reason, bool onServer) override;
  // When the service refused the frame because its loop is full, the user
  // is told so once per installation instead (see ShowFrameLimitOnce).
  void CreateFrameFailed(const CFrameItem& frame, const std::string& reason, bool onServer) override;
  void UpdateFrameFailed(const CFrameItem& frame, const std::string& reason, bool onServer) override;
  void SetThumbnailImageFailed(ULONG loopId, ULONG frameId, const std::string& reason, bool onServer) override;
  void SetFrameImageFailed(ULONG loopId, ULONG frameId, const std::string& reason, bool onServer) override;
  void RemoveFrameFailed(ULONG serverLoopId, ULONG serverFrameId, const std::string& reason, bool onServer) override;
  void IncrementViewCount(ULONG loopId, ULONG frameId, const std::string& reason, bool onServer) override;
  void CreateCommentFailed(const CCommentItem& comment, const std::string& reason, bool onServer) override;
  void RemoveCommentFailed(ULONG serverLoopId, ULONG serverCommentId, const std::string& reason,
                           bool onServer) override;
  void RemoveSubscriberFailed(ULONG serverLoopId, ULONG serverMemberId, const std::string& reason,
                              bool onServer) override;

 private:
  // A failed frame creation's queued requests: those that depend on the
  // frame (its update, removal and comments) and its image uploads, which
  // would find no frame on the service to attach to.
  void DropFrameRequests(ULONG loopId, ULONG frameId);
  // The undos: each removes the item with everything in it and posts its
  // removal event; a store failure ends it silently.
  void UndoLoopCreation(ULONG loopId);
  void UndoFrameCreation(ULONG loopId, ULONG frameId);
  void UndoCommentCreation(const CCommentItem& comment);
  // The message that the service's loop is full, the first time only: the
  // user's Settings\General key records that it was shown. Without that key
  // nothing is shown, and the key is never created here.
  static void ShowFrameLimitOnce();

  CLoopManagerImpl m_loops;
  CReplicaManager* const m_pReplicaManager;
};

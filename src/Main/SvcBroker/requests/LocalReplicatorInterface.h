// ILocalReplicator: the local side of the replication requests and of the
// notification tasks, as the request catalogue binds it. Each operation
// writes what the service said into the local store with replication off, so
// nothing it writes is queued back, and posts the matching events to the
// main thread. Items that come from a notification carry server ids in their
// parent references, which the implementation translates.
//
// The replication layer's CLocalReplicator implements it; requests see only
// this interface.
//
// The replication thread (and the main thread while a loop is synchronised).
// A store failure is thrown as CServiceException where the operation does not
// handle it itself.
#pragma once

#include <functional>

#include "model/CommentItem.h"
#include "model/FrameItem.h"
#include "model/LoopItem.h"
#include "model/Subscriber.h"
#include "win32/WinTypes.h"

// A photo another member added, as one answer of the notification poll gave
// it: what CreateFrameEx stores, and what it found.
struct CFrameAdd {
  // The service's copy, with the answer's later updates of the photo written
  // over it. LOOP_ID is the service's loop id until CreateFrameEx has run,
  // the local one after; LOCAL_ID is the photo's row once known.
  CFrameItem frame;
  // Whether the player announces the photo as news.
  bool notify = false;
  // Writes the answer's later updates of the photo over a stored copy of
  // it; empty when the answer held none.
  std::function<void(CFrameItem&)> update;
  // Whether a later notification of the answer needs the row of a photo
  // stored already (frame.LOCAL_ID).
  bool storedRowWanted = false;
  // Set by CreateFrameEx: a row of the loop held the photo already.
  bool wasStored = false;
};

class ILocalReplicator {
 public:
  virtual ~ILocalReplicator() = default;

  // The local parts of queued requests: store the service's copy. UpdateLoop
  // writes the loop's LOCAL_ID into `loop` when it had none.
  virtual void UpdateLoop(CLoopItem& loop) = 0;
  virtual void UpdateFrame(const CFrameItem& frame) = 0;
  virtual void UpdateCommentEx(const CCommentItem& comment) = 0;
  virtual void IncrementViewCount(ULONG loopId, ULONG frameId, ULONG views) = 0;

  // The notification tasks: apply another member's change.
  virtual void CreateLoopEx(CLoopItem& loop) = 0;
  virtual void RemoveLoopEx(ULONG loopId) = 0;
  virtual void CreateFrameEx(CFrameAdd& add) = 0;
  virtual void UpdateFrameThumbnailEx(ULONG loopId, ULONG frameId) = 0;
  virtual void RemoveFrameEx(ULONG loopId, ULONG frameId) = 0;
  virtual void CreateCommentEx(CCommentItem& comment, bool notify) = 0;
  virtual void RemoveCommentEx(ULONG loopId, ULONG frameId, ULONG commentId) = 0;
  virtual void CreateSubscriberEx(CSubscriber& member) = 0;
  virtual void RemoveSubscriberEx(ULONG loopId, ULONG memberId) = 0;
};

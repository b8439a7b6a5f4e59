// IRequestStash: how a request keeps itself across a shutdown, as the request
// catalogue binds it. Each operation writes one row of ZB_TAB_REQUEST_STASH
// holding the request's kind and the ids (or the ticket) it needs to be
// rebuilt at the next start; the item's fields and image files are taken
// again from the store and the caches then.
//
// The replication layer's CRequestStash implements it, and rebuilds the
// requests from the rows at start; requests see only this interface.
//
// The thread that queues the request, as it queues it; at a stop, the main
// thread after the replication thread has ended, for a request that has no
// row yet. A stash part reads only the ids bound into it, never the item
// copy the other parts share. A request guards every call: whatever an
// operation throws is logged and dropped.
#pragma once

#include <functional>
#include <string>

#include "win32/WinTypes.h"

// The LOCAL_ID of a request's row in ZB_TAB_REQUEST_STASH; 0: no row.
using StashRowId = ULONG;

class IRequestStash {
 public:
  virtual ~IRequestStash() = default;

  virtual void CreateLoop(ULONG loopId) = 0;
  virtual void UpdateLoop(ULONG loopId) = 0;
  virtual void RemoveLoop(ULONG serverLoopId) = 0;
  virtual void RemoveLoopSubscription(ULONG serverLoopId) = 0;
  virtual void SubscribeLoop(const std::string& ticket) = 0;

  virtual void CreateFrame(ULONG loopId, ULONG frameId) = 0;
  virtual void UpdateFrame(ULONG loopId, ULONG frameId) = 0;
  virtual void RemoveFrame(ULONG serverLoopId, ULONG serverFrameId) = 0;
  virtual void SetThumbnailImage(ULONG loopId, ULONG frameId) = 0;
  virtual void SetFrameImage(ULONG loopId, ULONG frameId) = 0;

  virtual void CreateComment(ULONG loopId, ULONG commentId) = 0;
  virtual void RemoveComment(ULONG serverLoopId, ULONG serverCommentId) = 0;
  virtual void RemoveSubscriber(ULONG serverLoopId, ULONG serverMemberId) = 0;

  // Runs `lastWrites`, the local part of a request the service has
  // accepted, and lets go of the request's kept copy with it: a crash keeps
  // both or neither, so a request whose answer is stored is never sent
  // again. Whatever `lastWrites` throws passes on, and then nothing of it is
  // kept and the copy stays. On the replication thread, as the request it
  // runs ends. A stash that keeps no copy of the running request only runs
  // the writes.
  virtual void EndWith(const std::function<void()>& lastWrites) { lastWrites(); }
};

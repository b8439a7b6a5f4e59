// CRequestLoader: rebuilds the requests of the request stash's rows. Each
// row names a kind and the ids (or the ticket) the request was made with;
// the loader looks the item up again in the store and the image in its
// cache, and builds the request from the request catalogue under the key a
// new one would have. A removal's row holds only the service's ids, so its
// request gets the restored key form (requests/RequestKeys.h). Each rebuilt
// request keeps the row it came from, which is deleted when it ends.
//
// A creation whose item already carries the service's id is done: its
// answer was stored, and only the row outlived it (a crash of a version
// that deleted the row after the write). It is passed over here, where the
// item is read anyway, so no creation ever looks its id up again before it
// is sent.
//
// One per load, on the main thread's connection.
#pragma once

#include <string>
#include <vector>

#include "replication/ReplicationQueueItem.h"
#include "requests/RequestCatalogue.h"
#include "stores/CommentLogImpl.h"
#include "stores/FrameManagerImpl.h"
#include "stores/LoopManagerImpl.h"
#include "win32/WinTypes.h"

class CReplicaManager;

class CRequestLoader {
 public:
  CRequestLoader() = default;
  CRequestLoader(const CRequestLoader&) = delete;
  CRequestLoader& operator=(const CRequestLoader&) = delete;

  // Rebuilds the request of the row `row` and keeps it for QueueRestored. A
  // row that cannot be rebuilt is passed over: an item no longer stored (the
  // store's own log line), an image no longer cached (silently), a
  // subscription without its ticket (an ERROR line), a kind not known here
  // (silently), a creation already on the service (an INFO line). A
  // database failure throws CServiceException.
  void Restore(const std::string& kind, ULONG value1, ULONG value2, const std::string& text, StashRowId row = 0);

  // The rows QueueRestored will not queue: those passed over, and those of
  // a request that a later one of the same key replaces.
  std::vector<StashRowId> RowsNotRestored() const;

  // Queues the rebuilt requests in the order they were restored, each with
  // its row; a request with the key of an earlier one replaces it, as a new
  // one would, even when the earlier one would be the queue's front.
  void QueueRestored(CReplicaManager& queue);

 private:
  // The rebuilt request of the row, or an empty one when there is none.
  KeyedRequest Rebuild(const std::string& kind, ULONG value1, ULONG value2, const std::string& text);
  KeyedRequest RebuildCreateFrame(ULONG loopId, ULONG frameId);
  std::shared_ptr<CLoopItem> StoredLoop(ULONG loopId);
  std::shared_ptr<CFrameItem> StoredFrame(ULONG loopId, ULONG frameId);

  CLoopManagerImpl m_loops;
  CFrameManagerImpl m_frames;
  CCommentLogImpl m_comments;
  struct Restored {
    KeyedRequest request;
    StashRowId row;
  };
  // For each restored request, whether it is the last one of its key.
  std::vector<bool> LatestOfTheirKeys() const;

  std::vector<Restored> m_restored;
  std::vector<StashRowId> m_passedOver;
};

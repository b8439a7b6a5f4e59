#include "replication/RequestLoader.h"

#include <map>
#include <memory>
#include <utility>

#include "base/ProcessLogger.h"
#include "base/ServiceException.h"
#include "replication/ReplicaManager.h"
#include "replication/RequestStash.h"
#include "storage/cache/ImageCacheManager.h"
#include "stores/StoreSupport.h"

namespace {

// Whether the lookup failed because the item is gone (the store has logged
// it); any other failure is the database's, which must stop the load.
bool IsItemGone(const CServiceException& e) {
  return e.code == stores::ErrorLoopNotStored || e.code == stores::ErrorFrameNotStored ||
         e.code == stores::ErrorCommentNotStored;
}

// The cached image's path, or false when the cache does not hold it (or
// there is no open cache): the image to send is gone, and so is the request.
bool CachedImage(CImageCacheManager* cache, ULONG loopId, ULONG frameId, std::string& path) {
  if (!cache) return false;
  try {
    return cache->Find(loopId, frameId, path);
  } catch (const CServiceException&) {
    return false;
  }
}

// Whether the creation of `what` `localId` is on the service already: its
// row carries the service's id, written with the answer. Said once, for
// the log.
bool CreatedAlready(const char* what, ULONG localId, ULONG serverId) {
  if (serverId == 0) return false;
  GetProcessLogger()->Info("CRequestLoader: %s %d is on the service already as %d, not sent again", what,
                           static_cast<int>(localId), static_cast<int>(serverId));
  return true;
}

}  // namespace

void CRequestLoader::Restore(const std::string& kind, ULONG value1, ULONG value2, const std::string& text,
                             StashRowId row) {
  KeyedRequest request;
  try {
    request = Rebuild(kind, value1, value2, text);
  } catch (const CServiceException& e) {
    if (!IsItemGone(e)) throw;
  }
  if (request.request) {
    m_restored.push_back({std::move(request), row});
  } else {
    m_passedOver.push_back(row);
  }
}

std::vector<bool> CRequestLoader::LatestOfTheirKeys() const {
  std::map<std::string, size_t> latest;
  for (size_t i = 0; i < m_restored.size(); ++i) {
    if (!m_restored[i].request.key.empty()) latest[m_restored[i].request.key] = i;
  }
  std::vector<bool> result(m_restored.size());
  for (size_t i = 0; i < m_restored.size(); ++i) {
    const std::string& key = m_restored[i].request.key;
    result[i] = key.empty() || latest[key] == i;
  }
  return result;
}

std::vector<StashRowId> CRequestLoader::RowsNotRestored() const {
  std::vector<StashRowId> rows = m_passedOver;
  const std::vector<bool> latest = LatestOfTheirKeys();
  for (size_t i = 0; i < m_restored.size(); ++i) {
    if (!latest[i]) rows.push_back(m_restored[i].row);
  }
  return rows;
}

void CRequestLoader::QueueRestored(CReplicaManager& queue) {
  // A later request replaces an earlier one of its key here, where the queue
  // would keep it: the queue never drops its front, which may be running,
  // but none of these has run yet.
  const std::vector<bool> latest = LatestOfTheirKeys();
  for (size_t i = 0; i < m_restored.size(); ++i) {
    if (!latest[i]) continue;
    Restored& restored = m_restored[i];
    queue.AddRestoredRequest(restored.request.key, MakeReplicationExecutor(std::move(restored.request.request)),
                             restored.row);
  }
  m_restored.clear();
  m_passedOver.clear();
}

KeyedRequest CRequestLoader::Rebuild(const std::string& kind, ULONG value1, ULONG value2, const std::string& text) {
  if (kind == stash_kind::kCreateLoop) {
    std::shared_ptr<CLoopItem> loop = StoredLoop(value1);
    if (CreatedAlready("Loop", loop->LOCAL_ID, loop->LOOP_ID)) return {};
    return CreateLoopRequest(*loop);
  }
  if (kind == stash_kind::kUpdateLoop) return UpdateLoopRequest(*StoredLoop(value1));
  if (kind == stash_kind::kRemoveLoop) return RestoredRemoveLoopRequest(value1, true);
  if (kind == stash_kind::kRemoveLoopSubscription) return RestoredRemoveLoopRequest(value1, false);
  if (kind == stash_kind::kSubscribeLoop) {
    if (!text.empty()) return SubscribeLoopRequest(text);
    GetProcessLogger()->Error("Empty ticket found from Request Stash...");
    return {};
  }
  if (kind == stash_kind::kCreateFrame) return RebuildCreateFrame(value1, value2);
  if (kind == stash_kind::kUpdateFrame) return UpdateFrameRequest(*StoredFrame(value1, value2));
  if (kind == stash_kind::kRemoveFrame) return RestoredRemoveFrameRequest(value1, value2);
  if (kind == stash_kind::kSetThumbnailImage) {
    std::string path;
    if (!CachedImage(stores::ThumbCache(), value1, value2, path)) return {};
    return SetThumbnailImageRequest(value1, value2, path);
  }
  if (kind == stash_kind::kSetFrameImage) {
    std::string path;
    if (!CachedImage(stores::ZoomCache(), value1, value2, path)) return {};
    return SetFrameImageRequest(value1, value2, path);
  }
  if (kind == stash_kind::kCreateComment) {
    auto comment = std::make_shared<CCommentItem>();
    m_comments.GetCommentById(value2, comment);
    if (CreatedAlready("Comment", comment->LOCAL_ID, comment->COMMENT_ID)) return {};
    return CreateCommentRequest(*comment);
  }
  if (kind == stash_kind::kRemoveComment) return RestoredRemoveCommentRequest(value1, value2);
  if (kind == stash_kind::kRemoveSubscriber) return RestoredRemoveSubscriberRequest(value1, value2);
  // A kind this version does not make: nothing to rebuild it into.
  return {};
}

KeyedRequest CRequestLoader::RebuildCreateFrame(ULONG loopId, ULONG frameId) {
  std::shared_ptr<CFrameItem> frame = StoredFrame(loopId, frameId);
  if (CreatedAlready("Frame", frame->LOCAL_ID, frame->FRAME_ID)) return {};
  std::string thumbnailPath;
  if (!CachedImage(stores::ThumbCache(), frame->LOOP_ID, frame->LOCAL_ID, thumbnailPath)) return {};
  return CreateFrameRequest(*frame, thumbnailPath);
}

std::shared_ptr<CLoopItem> CRequestLoader::StoredLoop(ULONG loopId) {
  auto loop = std::make_shared<CLoopItem>();
  m_loops.GetLoopById(loopId, loop);
  return loop;
}

std::shared_ptr<CFrameItem> CRequestLoader::StoredFrame(ULONG loopId, ULONG frameId) {
  auto frame = std::make_shared<CFrameItem>();
  m_frames.GetFrameById(loopId, frameId, frame);
  return frame;
}

// CRequestStash: keeps the queued requests across a shutdown. At close each
// request still queued writes one row of ZB_TAB_REQUEST_STASH through its
// stash part: its kind and the ids (or the ticket) it needs. At the next
// start LoadAll rebuilds every row into a full request, taking the item's
// fields and image files again from the store and the caches
// (CRequestLoader), empties the table and queues the requests in the order
// they were saved, which is the old queue order.
//
// The kind names are in users' databases already and never change.
//
// Main thread only, while the replication thread is not running (before
// its start, after its end), on the main thread's connection.
#pragma once

#include <string>

#include "requests/RequestStashInterface.h"
#include "win32/WinTypes.h"

class IReplicationQueue;

// The kinds of the rows (REQUEST_ID), compared exactly.
namespace stash_kind {
constexpr char kCreateLoop[] = "CreateLoop";
constexpr char kUpdateLoop[] = "UpdateLoop";
constexpr char kRemoveLoop[] = "RemoveLoop";
constexpr char kRemoveLoopSubscription[] = "RemoveLoopSubscription";
constexpr char kSubscribeLoop[] = "SubscribeLoop";
constexpr char kCreateFrame[] = "CreateFrame";
constexpr char kUpdateFrame[] = "UpdateFrame";
constexpr char kRemoveFrame[] = "RemoveFrame";
constexpr char kSetThumbnailImage[] = "SetThumbnailImage";
constexpr char kSetFrameImage[] = "SetFrameImage";
constexpr char kCreateComment[] = "CreateComment";
constexpr char kRemoveComment[] = "RemoveComment";
constexpr char kRemoveSubscriber[] = "RemoveSubscriber";
}  // namespace stash_kind

class CRequestStash final : public IRequestStash {
 public:
  CRequestStash() = default;
  CRequestStash(const CRequestStash&) = delete;
  CRequestStash& operator=(const CRequestStash&) = delete;

  // IRequestStash: each saves its row under its own name; none throws.
  void CreateLoop(ULONG loopId) override;
  void UpdateLoop(ULONG loopId) override;
  void RemoveLoop(ULONG serverLoopId) override;
  void RemoveLoopSubscription(ULONG serverLoopId) override;
  void SubscribeLoop(const std::string& ticket) override;
  void CreateFrame(ULONG loopId, ULONG frameId) override;
  void UpdateFrame(ULONG loopId, ULONG frameId) override;
  void RemoveFrame(ULONG serverLoopId, ULONG serverFrameId) override;
  void SetThumbnailImage(ULONG loopId, ULONG frameId) override;
  void SetFrameImage(ULONG loopId, ULONG frameId) override;
  void CreateComment(ULONG loopId, ULONG commentId) override;
  void RemoveComment(ULONG serverLoopId, ULONG serverCommentId) override;
  void RemoveSubscriber(ULONG serverLoopId, ULONG serverMemberId) override;

  // Inserts one row. Never throws: a row that cannot be written is logged
  // and its request is lost, so that shutdown still saves the others.
  static void Save(const std::string& kind, ULONG value1, ULONG value2, const std::string& text = std::string());

  // Rebuilds every row and queues the requests into `queue`, oldest first,
  // after the rows are deleted; rows that cannot be rebuilt are dropped
  // (CRequestLoader::Restore). A database failure (reading the rows, looking
  // an item up, deleting the rows) throws CServiceException with the
  // database's code and text, after its own log line; then nothing is
  // queued and every row stays for the next start. The form the replica
  // manager takes as its StashedRequestLoader.
  static void LoadAll(IReplicationQueue& queue);
};

#include "replication/RequestStash.h"

#include <vector>

#include "base/ProcessLogger.h"
#include "replication/RequestLoader.h"
#include "stores/StoreSupport.h"

namespace {

// One row as it was saved.
struct StashRow {
  std::string kind;
  ULONG value1;
  ULONG value2;
  std::string text;
};

// Every row in the order it was saved. The rows are read whole and their
// statement finalized before anything else touches the table: the DELETE
// that follows must not meet a reader still open on it.
std::vector<StashRow> ReadRows() {
  std::vector<StashRow> rows;
  std::shared_ptr<ResultSet> result = stores::Query("SELECT * FROM ZB_TAB_REQUEST_STASH ORDER BY LOCAL_ID");
  while (result->next()) {
    rows.push_back({result->getString(2), static_cast<ULONG>(result->getInt(3)), static_cast<ULONG>(result->getInt(4)),
                    result->getString(5)});
  }
  return rows;
}

}  // namespace

void CRequestStash::CreateLoop(ULONG loopId) { Save(stash_kind::kCreateLoop, loopId, 0); }
void CRequestStash::UpdateLoop(ULONG loopId) { Save(stash_kind::kUpdateLoop, loopId, 0); }
void CRequestStash::RemoveLoop(ULONG serverLoopId) { Save(stash_kind::kRemoveLoop, serverLoopId, 0); }
void CRequestStash::RemoveLoopSubscription(ULONG serverLoopId) {
  Save(stash_kind::kRemoveLoopSubscription, serverLoopId, 0);
}
void CRequestStash::SubscribeLoop(const std::string& ticket) { Save(stash_kind::kSubscribeLoop, 0, 0, ticket); }

void CRequestStash::CreateFrame(ULONG loopId, ULONG frameId) { Save(stash_kind::kCreateFrame, loopId, frameId); }
void CRequestStash::UpdateFrame(ULONG loopId, ULONG frameId) { Save(stash_kind::kUpdateFrame, loopId, frameId); }
void CRequestStash::RemoveFrame(ULONG serverLoopId, ULONG serverFrameId) {
  Save(stash_kind::kRemoveFrame, serverLoopId, serverFrameId);
}
void CRequestStash::SetThumbnailImage(ULONG loopId, ULONG frameId) {
  Save(stash_kind::kSetThumbnailImage, loopId, frameId);
}
void CRequestStash::SetFrameImage(ULONG loopId, ULONG frameId) { Save(stash_kind::kSetFrameImage, loopId, frameId); }

void CRequestStash::CreateComment(ULONG loopId, ULONG commentId) {
  Save(stash_kind::kCreateComment, loopId, commentId);
}
void CRequestStash::RemoveComment(ULONG serverLoopId, ULONG serverCommentId) {
  Save(stash_kind::kRemoveComment, serverLoopId, serverCommentId);
}
void CRequestStash::RemoveSubscriber(ULONG serverLoopId, ULONG serverMemberId) {
  Save(stash_kind::kRemoveSubscriber, serverLoopId, serverMemberId);
}

void CRequestStash::Save(const std::string& kind, ULONG value1, ULONG value2, const std::string& text) {
  try {
    const int inserted =
        stores::Execute("INSERT INTO ZB_TAB_REQUEST_STASH(REQUEST_ID, VALUE_1, VALUE_2, TEXT_PARAM) VALUES (?,?,?,?)",
                        kind, value1, value2, text);
    if (inserted == 0) {
      GetProcessLogger()->Error("Failed to persist request[%s, %d, %d]", kind.c_str(), static_cast<int>(value1),
                                static_cast<int>(value2));
    }
  } catch (const SQLException& e) {
    GetProcessLogger()->Error("Failed to persist request, SQLException details:");
    e.log();
  } catch (...) {
    // Shutdown saves every queued request in turn: one that cannot be kept
    // must not cost the others theirs.
    GetProcessLogger()->Error("Failed to persist request[%s, %d, %d]", kind.c_str(), static_cast<int>(value1),
                              static_cast<int>(value2));
  }
}

void CRequestStash::LoadAll(IReplicationQueue& queue) {
  CRequestLoader loader;
  GetProcessLogger()->Info("Loading all queued requests...");
  stores::DatabaseCall([&] {
    for (const StashRow& row : ReadRows()) loader.Restore(row.kind, row.value1, row.value2, row.text);
    GetProcessLogger()->Info("Deleting all requests from storage...");
    stores::Execute("DELETE FROM ZB_TAB_REQUEST_STASH");
  });
  // Only once the rows are gone: a load that failed queues nothing, so the
  // next start finds every row and no request runs twice.
  loader.QueueRestored(queue);
}

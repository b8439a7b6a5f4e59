#include "replication/RequestStash.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/ProcessLogger.h"
#include "replication/ReplicaManager.h"
#include "replication/RequestLoader.h"
#include "stores/StoreSupport.h"

namespace {

// One row as it was saved.
struct StashRow {
  StashRowId id;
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
    rows.push_back({static_cast<StashRowId>(result->getInt(1)), result->getString(2),
                    static_cast<ULONG>(result->getInt(3)), static_cast<ULONG>(result->getInt(4)),
                    result->getString(5)});
  }
  return rows;
}

// Deletes the rows in one statement; throws SQLException. One row, the
// usual case, is bound to one text compiled once; for several, the ids are
// this table's own integers, so the list is written into the text.
void DeleteRows(const std::vector<StashRowId>& rows) {
  if (rows.size() == 1) {
    if (rows.front() != 0) stores::Execute("DELETE FROM ZB_TAB_REQUEST_STASH WHERE LOCAL_ID = ?", rows.front());
    return;
  }
  std::string list;
  for (StashRowId row : rows) {
    if (row == 0) continue;
    list += (list.empty() ? "" : ",") + std::to_string(row);
  }
  if (list.empty()) return;
  const std::string sql = "DELETE FROM ZB_TAB_REQUEST_STASH WHERE LOCAL_ID IN (" + list + ")";
  stores::Execute(sql.c_str());
}

}  // namespace

void CRequestStash::CreateLoop(ULONG loopId) { Write(stash_kind::kCreateLoop, loopId, 0); }
void CRequestStash::UpdateLoop(ULONG loopId) { Write(stash_kind::kUpdateLoop, loopId, 0); }
void CRequestStash::RemoveLoop(ULONG serverLoopId) { Write(stash_kind::kRemoveLoop, serverLoopId, 0); }
void CRequestStash::RemoveLoopSubscription(ULONG serverLoopId) {
  Write(stash_kind::kRemoveLoopSubscription, serverLoopId, 0);
}
void CRequestStash::SubscribeLoop(const std::string& ticket) { Write(stash_kind::kSubscribeLoop, 0, 0, ticket); }

void CRequestStash::CreateFrame(ULONG loopId, ULONG frameId) { Write(stash_kind::kCreateFrame, loopId, frameId); }
void CRequestStash::UpdateFrame(ULONG loopId, ULONG frameId) { Write(stash_kind::kUpdateFrame, loopId, frameId); }
void CRequestStash::RemoveFrame(ULONG serverLoopId, ULONG serverFrameId) {
  Write(stash_kind::kRemoveFrame, serverLoopId, serverFrameId);
}
void CRequestStash::SetThumbnailImage(ULONG loopId, ULONG frameId) {
  Write(stash_kind::kSetThumbnailImage, loopId, frameId);
}
void CRequestStash::SetFrameImage(ULONG loopId, ULONG frameId) { Write(stash_kind::kSetFrameImage, loopId, frameId); }

void CRequestStash::CreateComment(ULONG loopId, ULONG commentId) {
  Write(stash_kind::kCreateComment, loopId, commentId);
}
void CRequestStash::RemoveComment(ULONG serverLoopId, ULONG serverCommentId) {
  Write(stash_kind::kRemoveComment, serverLoopId, serverCommentId);
}
void CRequestStash::RemoveSubscriber(ULONG serverLoopId, ULONG serverMemberId) {
  Write(stash_kind::kRemoveSubscriber, serverLoopId, serverMemberId);
}

void CRequestStash::EndWith(const std::function<void()>& lastWrites) {
  if (m_running == 0) {
    lastWrites();
    return;
  }
  stores::DatabaseCall([&] {
    std::shared_ptr<Connection> connection = stores::GetConnection();
    WriteTransaction transaction(*connection);
    stores::CHeldBrokerEvents events;
    lastWrites();
    DeleteRows({m_running});
    transaction.Commit();
    m_ended = true;
    events.Release();
  });
}

StashRowId CRequestStash::Insert(const std::string& kind, ULONG value1, ULONG value2, const std::string& text) {
  std::shared_ptr<Connection> connection = stores::GetConnection();
  const int inserted = stores::Prepare(*connection,
                                       "INSERT INTO ZB_TAB_REQUEST_STASH(REQUEST_ID, VALUE_1, VALUE_2, TEXT_PARAM) "
                                       "VALUES (?,?,?,?)",
                                       kind, value1, value2, text)
                           ->execute();
  if (inserted == 0) throw SQLException("no stash row was inserted");
  return static_cast<StashRowId>(connection->getLastInsertRowId());
}

StashRowId CRequestStash::Save(const std::string& kind, ULONG value1, ULONG value2, const std::string& text) {
  try {
    return Insert(kind, value1, value2, text);
  } catch (const SQLException& e) {
    GetProcessLogger()->Error("Failed to persist request, SQLException details:");
    e.log();
  } catch (...) {
    // A stop saves every queued request in turn: one that cannot be kept
    // must not cost the others theirs.
    GetProcessLogger()->Error("Failed to persist request[%s, %d, %d]", kind.c_str(), static_cast<int>(value1),
                              static_cast<int>(value2));
  }
  return 0;
}

void CRequestStash::Write(const std::string& kind, ULONG value1, ULONG value2, const std::string& text) {
  if (!m_written) {
    (void)Save(kind, value1, value2, text);
    return;
  }
  try {
    *m_written = Insert(kind, value1, value2, text);
  } catch (const SQLException& e) {
    // Kept for WriteRow's caller: the request's own guard would log it and
    // go on as if the row were written.
    if (m_failure) m_failure->emplace(e);
  }
}

StashRowId CRequestStash::WriteRow(const ReplicationExecutor& executor) {
  StashRowId row = 0;
  std::optional<SQLException> failure;
  CRequestStash noting(&row, &failure);
  // Not owned: the stash part runs within this call. The other components
  // are never looked at when a request only saves itself.
  const std::shared_ptr<IRequestStash> stash(std::shared_ptr<IRequestStash>(), &noting);
  (void)executor(nullptr, nullptr, nullptr, stash, true);
  if (failure) throw *failure;
  return row;
}

StashRowId CRequestStash::TryWriteRow(const ReplicationExecutor& executor) {
  try {
    return WriteRow(executor);
  } catch (const SQLException& e) {
    GetProcessLogger()->Error("Failed to persist request, SQLException details:");
    e.log();
  } catch (...) {
    GetProcessLogger()->Error("Unknown exception occurred while saving the request...");
  }
  return 0;
}

void CRequestStash::EraseRows(const std::vector<StashRowId>& rows) {
  try {
    DeleteRows(rows);
  } catch (const SQLException& e) {
    GetProcessLogger()->Error("Failed to delete stashed requests, SQLException details:");
    e.log();
  } catch (...) {
    GetProcessLogger()->Error("Failed to delete stashed requests");
  }
}

void CRequestStash::LoadAll(CReplicaManager& queue) {
  CRequestLoader loader;
  GetProcessLogger()->Info("Loading all queued requests...");
  // A load after the start finds the rows of the requests queued since.
  const std::set<StashRowId> queued = queue.QueuedStashRows();
  stores::DatabaseCall([&] {
    for (const StashRow& row : ReadRows()) {
      if (queued.count(row.id) == 0) loader.Restore(row.kind, row.value1, row.value2, row.text, row.id);
    }
    // The rows that nothing will run again; the others stay until their
    // requests end. An empty stash costs no write at all.
    const std::vector<StashRowId> dropped = loader.RowsNotRestored();
    if (dropped.empty()) return;
    GetProcessLogger()->Info("Deleting %d requests from storage...", static_cast<int>(dropped.size()));
    DeleteRows(dropped);
  });
  // Only once the dropped rows are gone: a load that failed queues nothing,
  // so the next start finds every row and no request runs twice.
  loader.QueueRestored(queue);
}
